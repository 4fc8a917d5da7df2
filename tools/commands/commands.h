// SPDX-License-Identifier: BSD-2-Clause
// The subcommands. Each takes the words after its name, prints its own --help, and returns
// the process exit code; failures are thrown as tool_error.
#pragma once

#include <span>
#include <string>

namespace zok_tool {

int run_encode(std::span<const std::string> words);
int run_decode(std::span<const std::string> words);
int run_info(std::span<const std::string> words);
int run_compare(std::span<const std::string> words);
int run_demo(std::span<const std::string> words);
int run_bench(std::span<const std::string> words);
int run_remux(std::span<const std::string> words);
int run_rd(std::span<const std::string> words);

}  // namespace zok_tool
