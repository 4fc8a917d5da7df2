// SPDX-License-Identifier: BSD-2-Clause
// Small value types of the tool's files and options, and the parsers of their text forms,
// for the readers and writers that need them without the command-line parser.
#pragma once

#include <cstdint>
#include <string>

namespace zok_tool {

// A frame rate or any other positive ratio, kept as the two integers a Y4M header stores.
struct rational {
  int64_t numerator = 0;
  int64_t denominator = 1;
  double value() const { return double(numerator) / double(denominator); }
};

// "720x486" (also "720X486" and "720:486").
bool parse_size(const std::string& text, int32_t& width, int32_t& height);
// "30000/1001", "25", "29.97" (decimal values become a ratio over 1000 or 1001 when exact).
bool parse_rational(const std::string& text, rational& out);
bool parse_integer(const std::string& text, int64_t& out);
bool parse_number(const std::string& text, double& out);

}  // namespace zok_tool
