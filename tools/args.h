// SPDX-License-Identifier: BSD-2-Clause
// Command-line parsing for the subcommands: short and long options, "--name=value", "-" as a
// positional argument, "--" to end the options, and the help text built from the same table.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "values.h"

namespace zok_tool {

struct option_info {
  std::string long_name;   // without the dashes: "output"
  char short_name = 0;     // 'o', or 0 for none
  std::string value_name;  // "FILE" for an option that takes a value, empty for a switch
  std::string help;
};

struct command_info {
  std::string name;                  // "encode"
  std::string usage;                 // "INPUT -o OUTPUT.zok [options]"
  std::string summary;               // one line
  std::vector<option_info> options;  // -h/--help is added by the parser
  std::string details;               // paragraphs printed after the options
};

class arguments {
 public:
  bool help_requested() const { return help_; }
  bool has(const std::string& long_name) const;
  std::optional<std::string> value(const std::string& long_name) const;
  std::string value_or(const std::string& long_name, const std::string& fallback) const;
  const std::vector<std::string>& positional() const { return positional_; }

  // Typed access; each throws usage_error naming the option when the value does not parse or
  // lies outside [minimum, maximum].
  std::optional<int64_t> integer(const std::string& long_name, int64_t minimum,
                                 int64_t maximum) const;
  std::optional<double> number(const std::string& long_name, double minimum, double maximum) const;
  // One of the given words.
  std::optional<std::string> choice(const std::string& long_name,
                                    const std::vector<std::string>& words) const;

 private:
  friend arguments parse_arguments(const command_info& command, std::span<const std::string> words);
  bool help_ = false;
  std::map<std::string, std::string> values_;  // switches hold an empty string
  std::vector<std::string> positional_;
};

// words are the arguments after the subcommand name. Throws usage_error for an unknown
// option, a missing value, or a value given to a switch.
arguments parse_arguments(const command_info& command, std::span<const std::string> words);

std::string help_text(const command_info& command);
// The words of text in lines of at most width characters, every line after the first indented.
std::string wrap_text(const std::string& text, size_t indent, size_t width);

}  // namespace zok_tool
