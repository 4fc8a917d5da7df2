// SPDX-License-Identifier: BSD-2-Clause
// The CRC-32 of Matroska's CRC-32 elements (the IEEE polynomial, reflected, as zlib's crc32):
// folded with carry-less multiplication where the processor has it, else zlib's.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zok_tool {

// crc32(0, data, size) starts a checksum; passing an earlier result continues it.
uint32_t crc32(uint32_t crc, const uint8_t* data, size_t size);

}  // namespace zok_tool
