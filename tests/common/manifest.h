// SPDX-License-Identifier: BSD-2-Clause
// Reading the conformance vectors' manifest.json (and the tool's --json output) with Debian's
// JSON library, and the files the manifest names.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zok::test {

using json = nlohmann::json;

// The parsed text, or a discarded value (is_discarded()) when it is not JSON.
inline json parse_json(const std::string& text) {
  return json::parse(text, nullptr, /*allow_exceptions=*/false);
}

// The member `key` of an object as an integer, or `fallback` when it is absent or no integer.
inline int64_t json_integer(const json& object, const char* key, int64_t fallback = 0) {
  const auto it = object.find(key);
  return it != object.end() && it->is_number_integer() ? it->get<int64_t>() : fallback;
}

// The member `key` of an object as a string, or "" when it is absent or no string.
inline std::string json_string(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The array member `key` of an object, or an empty array.
inline const json& json_array(const json& object, const char* key) {
  static const json empty = json::array();
  const auto it = object.find(key);
  return it != object.end() && it->is_array() ? *it : empty;
}

inline bool read_file(const std::string& path, std::vector<uint8_t>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// The parsed manifest of a vectors folder, or false when it is absent, unreadable or not an
// object.
inline bool read_manifest(const std::string& folder, json& manifest) {
  std::ifstream in(folder + "/manifest.json");
  if (!in) return false;
  manifest = json::parse(in, nullptr, /*allow_exceptions=*/false);
  return manifest.is_object();
}

}  // namespace zok::test
