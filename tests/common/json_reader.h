// A minimal reader for simple JSON (the vector manifest, the tool's --json output): objects,
// arrays, strings without escapes beyond \" \\ \/ and \n, numbers (kept as their integer
// part), true, false and null.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace zok::test {

// Parses text by recursive descent into a tree of nodes, where `kind` tells which other field
// holds the value. The reader moves one index through its own copy of the text, and value() calls
// itself for members and items. An error clears a shared flag that stays cleared, which stops the
// loops and makes parse() return false, possibly with a partly filled tree. The index is not
// rewound, so one reader serves one parse.
struct json_value {
  enum kind_t { null, boolean, number, string, array, object } kind = null;
  bool flag = false;
  int64_t integer = 0;
  std::string text;
  std::vector<json_value> items;
  std::vector<std::pair<std::string, json_value>> members;

  // The member named `name`, or nullptr.
  const json_value* find(const std::string& name) const {
    // Duplicate keys are all kept in text order, and the first one wins here. A value that is not
    // an object has no members and gives nullptr.
    for (const auto& [key, value] : members) {
      if (key == name) return &value;
    }
    return nullptr;
  }
  int64_t number_or(const std::string& name, int64_t fallback) const {
    const json_value* v = find(name);
    return v != nullptr && v->kind == number ? v->integer : fallback;
  }
  std::string text_or(const std::string& name, const std::string& fallback) const {
    const json_value* v = find(name);
    return v != nullptr && v->kind == string ? v->text : fallback;
  }
};

class json_reader {
 public:
  explicit json_reader(const std::string& text) : s_(text) {}
  // false on malformed input.
  bool parse(json_value& out) {
    ok_ = true;
    out = value();
    skip_space();
    // Only white space may follow the value: "1 2" stops at the 2 and fails.
    return ok_ && i_ == s_.size();
  }

 private:
  void skip_space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t')) ++i_;
  }
  bool take(char c) {
    skip_space();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool take_word(const char* w) {
    const std::string word(w);
    // The caller has skipped white space and checked that i_ is inside the text; compare() would
    // throw for a position past its end.
    if (s_.compare(i_, word.size(), word) != 0) return false;
    i_ += word.size();
    return true;
  }
  std::string string_body() {
    std::string out;
    while (i_ < s_.size() && s_[i_] != '"') {
      char c = s_[i_++];
      if (c == '\\' && i_ < s_.size()) {
        const char e = s_[i_++];
        // Any other escaped character stands for itself, which covers the quote, the backslash and
        // the slash.
        c = e == 'n' ? '\n' : e == 't' ? '\t' : e;
      }
      out += c;
    }
    if (i_ >= s_.size()) ok_ = false;
    // Steps over the closing quote. In an unterminated string this leaves i_ one past the size, so
    // bounds checks use < or >= rather than equality.
    ++i_;
    return out;
  }
  json_value value() {
    json_value v;
    skip_space();
    if (i_ >= s_.size() || !ok_) {
      ok_ = false;
      return v;
    }
    const char c = s_[i_];
    if (c == '{') {
      ++i_;
      v.kind = json_value::object;
      if (take('}')) return v;
      do {
        if (!take('"')) {
          ok_ = false;
          return v;
        }
        std::string key = string_body();
        if (!take(':')) {
          ok_ = false;
          return v;
        }
        v.members.emplace_back(std::move(key), value());
      } while (ok_ && take(','));
      if (!take('}')) ok_ = false;
    } else if (c == '[') {
      ++i_;
      v.kind = json_value::array;
      if (take(']')) return v;
      do {
        // A trailing comma fails: in "[1,]" this call meets the bracket, which starts no value.
        v.items.push_back(value());
      } while (ok_ && take(','));
      if (!take(']')) ok_ = false;
    } else if (c == '"') {
      ++i_;
      v.kind = json_value::string;
      v.text = string_body();
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      v.kind = json_value::number;
      char* end = nullptr;
      // 2.9 gives 2 and 1e3 gives 1; an integer out of range saturates.
      v.integer = std::strtoll(s_.c_str() + i_, &end, 10);
      // A fraction or exponent is read past; the value keeps its integer part only.
      std::strtod(s_.c_str() + i_, &end);
      i_ = size_t(end - s_.c_str());
    } else if (take_word("true")) {
      v.kind = json_value::boolean;
      v.flag = true;
    } else if (take_word("false")) {
      v.kind = json_value::boolean;
    } else if (!take_word("null")) {
      // A null needs no assignment, as `kind` starts out as null.
      ok_ = false;
    }
    return v;
  }

  std::string s_;
  size_t i_ = 0;
  bool ok_ = true;
};

}  // namespace zok::test
