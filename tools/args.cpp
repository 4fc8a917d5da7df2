// SPDX-License-Identifier: BSD-2-Clause
// Command-line parsing and help text.
#include "args.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "error.h"

namespace zok_tool {
namespace {

const option_info* find_long(const command_info& command, const std::string& name) {
  for (const option_info& o : command.options)
    if (o.long_name == name) return &o;
  return nullptr;
}

const option_info* find_short(const command_info& command, char name) {
  for (const option_info& o : command.options)
    if (o.short_name != 0 && o.short_name == name) return &o;
  return nullptr;
}

std::string dashed(const option_info& o) { return "--" + o.long_name; }

}  // namespace

bool parse_integer(const std::string& text, int64_t& out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end != text.c_str() + text.size()) return false;
  out = v;
  return true;
}

bool parse_number(const std::string& text, double& out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(v)) return false;
  out = v;
  return true;
}

bool parse_size(const std::string& text, int32_t& width, int32_t& height) {
  const size_t cut = text.find_first_of("xX:");
  if (cut == std::string::npos) return false;
  int64_t w = 0, h = 0;
  if (!parse_integer(text.substr(0, cut), w) || !parse_integer(text.substr(cut + 1), h))
    return false;
  if (w <= 0 || h <= 0 || w > 65535 || h > 65535) return false;
  width = int32_t(w);
  height = int32_t(h);
  return true;
}

bool parse_rational(const std::string& text, rational& out) {
  const size_t slash = text.find_first_of("/:");
  if (slash != std::string::npos) {
    int64_t n = 0, d = 0;
    if (!parse_integer(text.substr(0, slash), n) || !parse_integer(text.substr(slash + 1), d))
      return false;
    if (n <= 0 || d <= 0 || n > 1000000000 || d > 1000000000) return false;
    out = {n, d};
    return true;
  }
  double v = 0;
  if (!parse_number(text, v) || v <= 0 || v > 1e6) return false;
  const double whole = std::round(v);
  const double ntsc = std::round(v * 1.001);  // 29.97 and 59.94 mean 30000/1001, 60000/1001
  if (std::fabs(whole - v) < 1e-9) {
    out = {int64_t(whole), 1};
  } else if (std::fabs(ntsc * 1000.0 / 1001.0 - v) < 0.006) {
    out = {int64_t(ntsc) * 1000, 1001};
  } else {
    int64_t n = int64_t(std::llround(v * 1000.0)), d = 1000;
    for (const int64_t p : {2, 5})
      while (n % p == 0 && d % p == 0) n /= p, d /= p;
    if (n <= 0) return false;
    out = {n, d};
  }
  return true;
}

bool arguments::has(const std::string& long_name) const { return values_.count(long_name) != 0; }

std::optional<std::string> arguments::value(const std::string& long_name) const {
  const auto it = values_.find(long_name);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

std::string arguments::value_or(const std::string& long_name, const std::string& fallback) const {
  return value(long_name).value_or(fallback);
}

std::optional<int64_t> arguments::integer(const std::string& long_name, int64_t minimum,
                                          int64_t maximum) const {
  const auto text = value(long_name);
  if (!text) return std::nullopt;
  int64_t v = 0;
  if (!parse_integer(*text, v))
    throw usage_error("--" + long_name + " takes a whole number, not '" + *text + "'");
  if (v < minimum || v > maximum)
    throw usage_error("--" + long_name + " must be between " + std::to_string(minimum) + " and " +
                      std::to_string(maximum) + ", not " + *text);
  return v;
}

std::optional<double> arguments::number(const std::string& long_name, double minimum,
                                        double maximum) const {
  const auto text = value(long_name);
  if (!text) return std::nullopt;
  double v = 0;
  if (!parse_number(*text, v))
    throw usage_error("--" + long_name + " takes a number, not '" + *text + "'");
  if (v < minimum || v > maximum) {
    std::ostringstream range;
    range << "--" << long_name << " must be between " << minimum << " and " << maximum << ", not "
          << *text;
    throw usage_error(range.str());
  }
  return v;
}

std::optional<std::string> arguments::choice(const std::string& long_name,
                                             const std::vector<std::string>& words) const {
  const auto text = value(long_name);
  if (!text) return std::nullopt;
  for (const std::string& w : words)
    if (w == *text) return w;
  std::string list;
  for (size_t i = 0; i < words.size(); ++i) list += (i ? ", " : "") + words[i];
  throw usage_error("--" + long_name + " takes one of " + list + ", not '" + *text + "'");
}

arguments parse_arguments(const command_info& command, std::span<const std::string> words) {
  arguments out;
  bool options_done = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (options_done || word == "-" || word.empty() || word[0] != '-') {
      out.positional_.push_back(word);
      continue;
    }
    if (word == "--") {
      options_done = true;
      continue;
    }
    const option_info* option = nullptr;
    std::optional<std::string> inline_value;
    std::string shown = word;
    if (word.rfind("--", 0) == 0) {
      std::string name = word.substr(2);
      const size_t eq = name.find('=');
      if (eq != std::string::npos) {
        inline_value = name.substr(eq + 1);
        name = name.substr(0, eq);
      }
      shown = "--" + name;
      if (name == "help") {
        out.help_ = true;
        continue;
      }
      option = find_long(command, name);
    } else {
      if (word == "-h") {
        out.help_ = true;
        continue;
      }
      option = find_short(command, word[1]);
      shown = word.substr(0, 2);
      if (word.size() > 2) inline_value = word.substr(2);  // "-oout.zok"
    }
    if (option == nullptr)
      throw usage_error("unknown option " + shown + " for 'zok " + command.name + "'");
    if (option->value_name.empty()) {
      if (inline_value) throw usage_error(shown + " takes no value");
      out.values_[option->long_name] = "";
      continue;
    }
    if (!inline_value) {
      if (i + 1 >= words.size())
        throw usage_error(dashed(*option) + " needs a value (" + option->value_name + ")");
      inline_value = words[++i];
    }
    out.values_[option->long_name] = *inline_value;
  }
  return out;
}

std::string wrap_text(const std::string& text, size_t indent, size_t width) {
  std::string out, line;
  std::istringstream words(text);
  std::string word;
  while (words >> word) {
    if (!line.empty() && indent + line.size() + 1 + word.size() > width) {
      out += line + "\n" + std::string(indent, ' ');
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  return out + line;
}

std::string help_text(const command_info& command) {
  constexpr size_t column = 28;
  std::ostringstream s;
  s << "Usage: zok " << command.name << ' ' << command.usage << "\n\n"
    << wrap_text(command.summary, 0, 80) << "\n\n";
  s << "Options:\n";
  std::vector<option_info> all = command.options;
  all.push_back({"help", 'h', "", "show this help and exit"});
  for (const option_info& o : all) {
    std::string left = "  ";
    left += o.short_name ? std::string("-") + o.short_name + ", " : "    ";
    left += "--" + o.long_name;
    if (!o.value_name.empty()) left += ' ' + o.value_name;
    s << left;
    if (left.size() < column)
      s << std::string(column - left.size(), ' ');
    else
      s << "\n" << std::string(column, ' ');
    s << wrap_text(o.help, column, 80) << '\n';
  }
  // Paragraphs of the details are filled to 80 columns; one that starts with a space (a list
  // or an indented example) is kept as written.
  if (!command.details.empty()) {
    size_t at = 0;
    while (at < command.details.size()) {
      size_t end = command.details.find("\n\n", at);
      if (end == std::string::npos) end = command.details.size();
      const std::string paragraph = command.details.substr(at, end - at);
      s << '\n';
      if (!paragraph.empty() && paragraph[0] == ' ') {
        s << paragraph;
        if (paragraph.back() != '\n') s << '\n';
      } else if (!paragraph.empty()) {
        s << wrap_text(paragraph, 0, 80) << '\n';
      }
      at = end + 2;
    }
  } else {
    s << '\n';
  }
  return s.str();
}

}  // namespace zok_tool
