// A minimal JSON reader for the conformance vectors' manifest.json and the tool's --json
// output: objects, arrays, strings, numbers, true, false and null; enough for those, no more.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace zok::test {

struct json_value {
  enum class kind { null, boolean, number, string, array, object } type = kind::null;
  int64_t number = 0;  // also 0/1 for booleans; the whole part of a fraction
  double real = 0;     // the number with its fraction
  std::string text;
  std::vector<json_value> items;
  std::vector<std::pair<std::string, json_value>> members;

  const json_value* find(const std::string& key) const {
    for (const auto& [name, value] : members)
      if (name == key) return &value;
    return nullptr;
  }
  int64_t integer(const std::string& key, int64_t fallback = 0) const {
    const json_value* v = find(key);
    return v && (v->type == kind::number || v->type == kind::boolean) ? v->number : fallback;
  }
  std::string string(const std::string& key) const {
    const json_value* v = find(key);
    return v && v->type == kind::string ? v->text : std::string();
  }
};

class json_parser {
 public:
  explicit json_parser(std::string text) : text_(std::move(text)) {}

  // False on malformed input; the value is then incomplete.
  bool parse(json_value& out) {
    pos_ = 0;
    if (!value(out)) return false;
    skip_space();
    return pos_ == text_.size();
  }

 private:
  void skip_space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' ||
                                   text_[pos_] == '\r' || text_[pos_] == '\t'))
      ++pos_;
  }
  bool take(char c) {
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool literal(const char* word) {
    const std::string w(word);
    if (text_.compare(pos_, w.size(), w) != 0) return false;
    pos_ += w.size();
    return true;
  }
  bool string_body(std::string& out) {
    if (!take('"')) return false;
    while (pos_ < text_.size() && text_[pos_] != '"') {
      char c = text_[pos_++];
      if (c == '\\') {
        if (pos_ >= text_.size()) return false;
        c = text_[pos_++];
        switch (c) {
          case 'n': c = '\n'; break;
          case 't': c = '\t'; break;
          case 'r': c = '\r'; break;
          case 'b': c = '\b'; break;
          case 'f': c = '\f'; break;
          case 'u': return false;  // not used by the manifest
          default: break;          // \" \\ \/
        }
      }
      out += c;
    }
    return take('"');
  }
  bool value(json_value& out) {
    skip_space();
    if (pos_ >= text_.size()) return false;
    const char c = text_[pos_];
    if (c == '{') {
      ++pos_;
      out.type = json_value::kind::object;
      if (take('}')) return true;
      do {
        std::string key;
        json_value member;
        skip_space();
        if (!string_body(key) || !take(':') || !value(member)) return false;
        out.members.emplace_back(std::move(key), std::move(member));
      } while (take(','));
      return take('}');
    }
    if (c == '[') {
      ++pos_;
      out.type = json_value::kind::array;
      if (take(']')) return true;
      do {
        json_value item;
        if (!value(item)) return false;
        out.items.push_back(std::move(item));
      } while (take(','));
      return take(']');
    }
    if (c == '"') {
      out.type = json_value::kind::string;
      return string_body(out.text);
    }
    if (literal("true")) {
      out.type = json_value::kind::boolean;
      out.number = 1;
      return true;
    }
    if (literal("false")) {
      out.type = json_value::kind::boolean;
      return true;
    }
    if (literal("null")) return true;
    // Integers and plain fractions, no exponents.
    out.type = json_value::kind::number;
    bool negative = false;
    if (text_[pos_] == '-') {
      negative = true;
      ++pos_;
    }
    if (pos_ >= text_.size() || text_[pos_] < '0' || text_[pos_] > '9') return false;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9')
      out.number = out.number * 10 + (text_[pos_++] - '0');
    out.real = double(out.number);
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      double scale = 0.1;
      if (pos_ >= text_.size() || text_[pos_] < '0' || text_[pos_] > '9') return false;
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
        out.real += (text_[pos_++] - '0') * scale;
        scale /= 10;
      }
    }
    if (negative) {
      out.number = -out.number;
      out.real = -out.real;
    }
    return true;
  }

  std::string text_;
  size_t pos_ = 0;
};

inline bool read_file(const std::string& path, std::vector<uint8_t>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// The parsed manifest of a vectors folder, or false when it is absent or unreadable.
inline bool read_manifest(const std::string& folder, json_value& manifest) {
  std::ifstream in(folder + "/manifest.json");
  if (!in) return false;
  std::stringstream text;
  text << in.rdbuf();
  return json_parser(text.str()).parse(manifest) && manifest.type == json_value::kind::object;
}

}  // namespace zok::test
