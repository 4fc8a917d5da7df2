// SPDX-License-Identifier: BSD-2-Clause
// Command-line parsing and help text.
#include "args.h"

#include <sstream>

#include "error.h"

namespace zok_tool {
namespace {

// Parsing goes through the words once, looks up each option in the command's table and stores its
// value as text under the long name, whichever spelling was used. The typed accessors convert that
// text only when a command asks for it, so a malformed number goes unreported until then. An
// option that was not given comes back as nullopt, while bad input throws usage_error. The lookups
// return pointers into the command's own table, which must outlive them.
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

bool arguments::has(const std::string& long_name) const { return values_.count(long_name) != 0; }

std::optional<std::string> arguments::value(const std::string& long_name) const {
  const auto it = values_.find(long_name);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

// The fallback stands in only for an option that was not given: "--name=" stores an empty string,
// and that is what comes back.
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
  // Both limits are allowed values: with 1 and 10, "10" is returned and "11" throws.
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
    // A stream prints a limit of 0.5 as "0.5", where std::to_string would give "0.500000".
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
    // After "--" every word lands here, so "-- -x" yields the positional "-x".
    if (options_done || word == "-" || word.empty() || word[0] != '-') {
      out.positional_.push_back(word);
      continue;
    }
    // This has to come before the test for the "--" prefix, which would otherwise look up an
    // option with an empty name.
    if (word == "--") {
      options_done = true;
      continue;
    }
    const option_info* option = nullptr;
    std::optional<std::string> inline_value;
    std::string shown = word;
    if (word.rfind("--", 0) == 0) {
      std::string name = word.substr(2);
      // Only the first '=' splits, so "--name=a=b" gives the value "a=b".
      const size_t eq = name.find('=');
      if (eq != std::string::npos) {
        inline_value = name.substr(eq + 1);
        name = name.substr(0, eq);
      }
      shown = "--" + name;
      // Help needs no entry in the table, and parsing goes on after it, so a later bad option
      // still throws.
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
      // word[1] exists, because "-" and the empty word were taken as positional above.
      option = find_short(command, word[1]);
      shown = word.substr(0, 2);
      // Short switches cannot be bundled: in "-ab" the "b" is the value of "a", and an error if
      // "a" is a switch.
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
      // The next word is taken as it stands, even if it starts with a dash, and advancing i keeps
      // the loop from parsing it again.
      inline_value = words[++i];
    }
    // A repeated option overwrites the earlier value, so the last one wins.
    out.values_[option->long_name] = *inline_value;
  }
  return out;
}

std::string wrap_text(const std::string& text, size_t indent, size_t width) {
  std::string out, line;
  std::istringstream words(text);
  std::string word;
  while (words >> word) {
    // The 1 is the joining space. With indent 2 and width 10, "abc" and "defg" share a line (2 + 3
    // + 1 + 4 = 10), but "defgh" would make 11 and moves down. A word wider than the line is not
    // split.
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
    // A left part of 27 characters still gets one space before the help; from 28 on, the help
    // starts on its own line.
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
        // The last paragraph may already end in a newline, which must not be doubled.
        if (paragraph.back() != '\n') s << '\n';
      } else if (!paragraph.empty()) {
        s << wrap_text(paragraph, 0, 80) << '\n';
      }
      // Skips the blank line; after the last paragraph this passes the end of the text and stops
      // the loop.
      at = end + 2;
    }
  } else {
    s << '\n';
  }
  return s.str();
}

}  // namespace zok_tool
