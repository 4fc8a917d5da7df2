// SPDX-License-Identifier: BSD-2-Clause
// MD5 for comparing decoded pictures with published digests: the zok tool's own (header-only).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "../../tools/md5.h"

namespace zok::test {

inline std::string md5_hex(const uint8_t* data, size_t size) {
  zok_tool::md5 h;
  if (size > 0) h.add(data, size);
  return h.hex_digest();
}

}  // namespace zok::test
