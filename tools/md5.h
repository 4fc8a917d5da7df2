// SPDX-License-Identifier: BSD-2-Clause
// MD5 of a byte stream, for checking that a decode gives the samples it should (the digest
// equals md5sum's of the same bytes). Not for security.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace zok_tool {

class md5 {
 public:
  md5();
  void add(const void* data, size_t size);
  void add(std::span<const uint8_t> bytes) { add(bytes.data(), bytes.size()); }
  // The digest of everything added; the object then starts again.
  std::array<uint8_t, 16> digest();
  std::string hex_digest();  // 32 lowercase hex digits

 private:
  void block(const uint8_t* p);
  uint32_t state_[4];
  uint64_t length_ = 0;  // bytes added
  uint8_t buffer_[64];
  size_t buffered_ = 0;
};

}  // namespace zok_tool
