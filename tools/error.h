// SPDX-License-Identifier: BSD-2-Clause
// The tool's error type: one message for the user and the process exit code that goes with it.
#pragma once

#include <stdexcept>
#include <string>

namespace zok_tool {

inline constexpr int exit_failure = 1;  // bad input, I/O failure, codec refusal
inline constexpr int exit_usage = 2;    // unknown option, missing argument

class tool_error : public std::runtime_error {
 public:
  explicit tool_error(const std::string& message, int exit_code = exit_failure)
      : std::runtime_error(message), code_(exit_code) {}
  int exit_code() const { return code_; }

 private:
  int code_;
};

// A mistake on the command line: printed with a pointer to --help.
class usage_error : public tool_error {
 public:
  explicit usage_error(const std::string& message) : tool_error(message, exit_usage) {}
};

}  // namespace zok_tool
