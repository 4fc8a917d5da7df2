// SPDX-License-Identifier: BSD-2-Clause
// The zok command: picks the subcommand and turns failures into one message and an exit code.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "error.h"

namespace {

struct command {
  const char* name;
  int (*run)(std::span<const std::string>);
  const char* summary;
};

constexpr command commands[] = {
    {"encode", zok_tool::run_encode,
     "encode pictures (PNG, Y4M, raw 4:2:2) into a .zok or .mkv file"},
    {"decode", zok_tool::run_decode,
     "decode a .zok or .mkv file into PNG, Y4M or raw 4:2:2 at any size"},
    {"info", zok_tool::run_info, "list (and check) the frames of a .zok or .mkv file"},
    {"remux", zok_tool::run_remux, "move frames unchanged between a raw .zok stream and Matroska"},
    {"compare", zok_tool::run_compare,
     "measure PSNR, SSIM and MS-SSIM between two pictures or sequences"},
    {"demo", zok_tool::run_demo, "encode and decode a built-in test picture, with a table"},
    {"bench", zok_tool::run_bench, "measure encode and decode speed on a picture, as a table"},
    {"rd", zok_tool::run_rd, "measure quality against bit rate, as CSV and a plot (SVG, PNG)"},
};

void print_usage(std::FILE* to) {
  std::fprintf(to,
               "Usage: zok COMMAND [options]\n\n"
               "ZOK: an intra-frame 4:2:2 video codec.\n\nCommands:\n");
  for (const command& c : commands) std::fprintf(to, "  %-9s %s\n", c.name, c.summary);
  std::fprintf(to,
               "\n'zok COMMAND --help' describes a command. Exit status: 0 success, 1 bad "
               "input or failure, 2 bad command line.\n");
}

// Declared ahead because main calls it; the definition in the later unnamed namespace is the same
// function.
int run(std::vector<std::string>& words);

// Flushes and closes standard output; a failed write (a full disk, /dev/full, a closed pipe
// that does not end the process) becomes a message and exit status 1, as a success with lost
// text would mislead whoever reads it.
int close_standard_output(const std::string& who, int status) {
  // The file behind it, when it has a name ("/dev/full", "/srv/out.txt"; not a pipe).
  char target[4096] = {};
  const ssize_t length = ::readlink("/proc/self/fd/1", target, sizeof target - 1);
  const std::string named =
      length > 0 && target[0] == '/' ? " (" + std::string(target, size_t(length)) + ")" : "";
  errno = 0;
  const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
  const int flush_error = errno;
  errno = 0;
  // A standard output that was never open (">&-") and took no text is no failure.
  const bool close_failed = std::fclose(stdout) != 0 && errno != EBADF;
  if (!failed && !close_failed) return status;
  const int error = failed ? flush_error : errno;
  std::fprintf(stderr, "%s: standard output%s: write error%s%s\n", who.c_str(), named.c_str(),
               error != 0 ? ": " : "", error != 0 ? std::strerror(error) : "");
  return status == 0 ? zok_tool::exit_failure : status;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  // rfind with position 0 tests only the first character, so a leading option reports as plain
  // "zok". The name is built before run, which may replace words.
  const std::string who = !words.empty() && words[0].rfind('-', 0) != 0 && words[0] != "help"
                              ? "zok " + words[0]
                              : "zok";
  const int status = run(words);
  return close_standard_output(who, status);
}

namespace {

int run(std::vector<std::string>& words) {
  if (words.empty()) {
    print_usage(stderr);
    return zok_tool::exit_usage;
  }
  std::string name = words[0];
  if (name == "-h" || name == "--help") {
    print_usage(stdout);
    return 0;
  }
  if (name == "--version" || name == "-V") {
    std::printf("zok 1.0.0\n");
    return 0;
  }
  if (name == "help") {
    if (words.size() < 2) {
      print_usage(stdout);
      return 0;
    }
    name = words[1];
    words = {name, "--help"};
  }
  for (const command& c : commands) {
    if (name != c.name) continue;
    try {
      return c.run(std::span<const std::string>(words).subspan(1));
    } catch (const zok_tool::usage_error& e) {
      std::fprintf(stderr, "zok %s: %s (see 'zok %s --help')\n", c.name, e.what(), c.name);
      return e.exit_code();
    } catch (const zok_tool::tool_error& e) {
      std::fprintf(stderr, "zok %s: %s\n", c.name, e.what());
      return e.exit_code();
    } catch (const std::bad_alloc&) {
      std::fprintf(stderr, "zok %s: out of memory\n", c.name);
      return zok_tool::exit_failure;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "zok %s: %s\n", c.name, e.what());
      return zok_tool::exit_failure;
    }
  }
  std::fprintf(stderr,
               "zok: unknown command '%s' (commands: encode, decode, info, compare, "
               "demo, bench, remux, rd)\n",
               name.c_str());
  return zok_tool::exit_usage;
}

}  // namespace
