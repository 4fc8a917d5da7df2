// SPDX-License-Identifier: BSD-2-Clause
// The layering of src/: each subsystem includes only the subsystems its row of the table below
// allows (the table of CONTRIBUTING.md), the include graph of its files has no cycle, and only
// src/api asks which processor it runs on; the tool, the plugin and the Python module include
// no header of src/. Read from the sources, so a new include against the table fails here.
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

// The subsystems of src/ and the other subsystems whose headers each may include. A new
// direction, or a new folder, is a change of this table and of CONTRIBUTING.md's together.
const std::map<std::string, std::set<std::string>> allowed_includes = {
    {"format", {}},
    {"pixel", {"format"}},
    {"reconstruct", {"format"}},
    {"encoder", {"format"}},
    {"decoder", {"format", "pixel", "reconstruct"}},
    {"api", {"format", "pixel", "reconstruct", "encoder", "decoder"}},
};

// The folders outside src/ that use the library only through include/.
constexpr const char* public_header_users[] = {"tools", "gst", "python"};

std::vector<source_file> read_sources(const std::string& folder = "src") {
  std::vector<source_file> out;
  const fs::path root = fs::path(ZOK_SOURCE_DIR) / folder;
  if (!fs::is_directory(root)) return out;
  const std::regex include(R"re(^\s*#\s*include\s+"([a-z_0-9]+/[a-z_0-9]+\.h)")re");
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::string extension = entry.path().extension().string();
    if (extension != ".cpp" && extension != ".h" && extension != ".hpp" && extension != ".c")
      continue;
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

TEST(IncludeGraph, FollowsTheTableOfDirections) {
  const std::vector<source_file> files = read_sources();
  if (files.empty()) GTEST_SKIP() << "no sources at " << ZOK_SOURCE_DIR;
  std::set<std::string> folders;
  for (const source_file& f : files) {
    const std::string from = subsystem(f.name);
    folders.insert(from);
    const auto row = allowed_includes.find(from);
    if (row == allowed_includes.end()) {
      ADD_FAILURE() << "src/" << from << " (" << f.name << ") has no row in the table";
      continue;
    }
    for (const std::string& h : f.includes) {
      const std::string to = subsystem(h);
      EXPECT_TRUE(to == from || row->second.count(to) != 0)
          << f.name << " includes " << h << ", but " << from << " may not include " << to;
    }
  }
  for (const auto& [name, unused] : allowed_includes)
    EXPECT_EQ(folders.count(name), 1u)
        << "the table has a row for src/" << name << ", which holds no source";
}

TEST(IncludeGraph, OutsideUsersIncludeOnlyThePublicHeaders) {
  for (const char* folder : public_header_users) {
    for (const source_file& f : read_sources(folder)) {
      for (const std::string& h : f.includes)
        EXPECT_EQ(allowed_includes.count(subsystem(h)), 0u)
            << folder << "/" << f.name << " includes src/" << h;
    }
  }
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
