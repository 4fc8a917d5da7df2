// SPDX-License-Identifier: BSD-2-Clause
// The layering of src/: the include graph of its files has no cycle, no file outside src/api
// includes src/api, and only src/api asks which processor it runs on. Read from the sources,
// so a new include that closes a cycle fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct source_file {
  std::string name;                   // "decoder/decode_frame.cpp"
  std::vector<std::string> includes;  // the project headers it includes, by the same naming
  std::string text;
};

std::vector<source_file> read_sources() {
  std::vector<source_file> out;
  const fs::path root = fs::path(ZOK_SOURCE_DIR) / "src";
  if (!fs::is_directory(root)) return out;
  const std::regex include(R"re(^\s*#\s*include\s+"([a-z_0-9]+/[a-z_0-9]+\.h)")re");
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    source_file f;
    f.name = fs::relative(entry.path(), root).generic_string();
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      f.text += line + "\n";
      std::smatch m;
      if (std::regex_search(line, m, include)) f.includes.push_back(m[1]);
    }
    out.push_back(std::move(f));
  }
  return out;
}

std::string subsystem(const std::string& name) { return name.substr(0, name.find('/')); }

TEST(IncludeGraph, HasNoCycle) {
  const std::vector<source_file> files = read_sources();
  if (files.empty()) GTEST_SKIP() << "no sources at " << ZOK_SOURCE_DIR;
  std::map<std::string, std::vector<std::string>> edges;
  for (const source_file& f : files) edges[f.name] = f.includes;
  // Depth-first search; a header reached again while still on the path closes a cycle.
  std::map<std::string, int> state;  // 1 on the path, 2 done
  std::vector<std::string> path;
  std::string cycle;
  std::function<void(const std::string&)> visit = [&](const std::string& node) {
    state[node] = 1;
    path.push_back(node);
    for (const std::string& next : edges[node]) {
      if (!cycle.empty()) break;
      if (state[next] == 1) {
        for (auto it = std::find(path.begin(), path.end(), next); it != path.end(); ++it)
          cycle += *it + " -> ";
        cycle += next;
      } else if (state[next] == 0) {
        visit(next);
      }
    }
    path.pop_back();
    state[node] = 2;
  };
  for (const auto& [name, unused] : edges)
    if (state[name] == 0 && cycle.empty()) visit(name);
  EXPECT_EQ(cycle, "");

  // Between subsystems too: a folder that includes another's headers is above it.
  std::map<std::string, std::set<std::string>> above;
  for (const source_file& f : files)
    for (const std::string& h : f.includes)
      if (subsystem(h) != subsystem(f.name)) above[subsystem(f.name)].insert(subsystem(h));
  for (const auto& [low, highs] : above)
    for (const std::string& high : highs)
      EXPECT_EQ(above[high].count(low), 0u) << low << " and " << high << " include each other";
}

TEST(IncludeGraph, OnlyTheApiKnowsTheProcessor) {
  const std::vector<source_file> files = read_sources();
  if (files.empty()) GTEST_SKIP() << "no sources at " << ZOK_SOURCE_DIR;
  const std::regex asks(R"(\b(detect_cpu_level|cpu_has_[a-z0-9]+|__get_cpuid\w*)\b)");
  for (const source_file& f : files) {
    if (subsystem(f.name) == "api") continue;
    for (const std::string& h : f.includes)
      EXPECT_NE(subsystem(h), "api") << f.name << " includes " << h;
    EXPECT_FALSE(std::regex_search(f.text, asks)) << f.name << " asks about the processor";
  }
}

}  // namespace
