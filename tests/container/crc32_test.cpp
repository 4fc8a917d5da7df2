// SPDX-License-Identifier: BSD-2-Clause
// The folded CRC-32 gives zlib's value for every length and alignment, and continues a
// checksum as zlib does.
#include "crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

#include "common/rng.h"

namespace zok_tool {
namespace {

uint32_t reference(uint32_t crc, const uint8_t* p, size_t n) {
  return uint32_t(::crc32(crc, p, uInt(n)));
}

TEST(Crc32, EqualsZlibForEveryLengthAndAlignment) {
  zok::test::rng r(11);
  std::vector<uint8_t> bytes(70000);
  for (auto& b : bytes) b = uint8_t(r.uniform(0, 255));
  for (size_t offset = 0; offset < 16; ++offset)
    for (size_t length = 0; length < 600; ++length)
      ASSERT_EQ(crc32(0, bytes.data() + offset, length),
                reference(0, bytes.data() + offset, length))
          << "offset " << offset << " length " << length;
  for (const size_t length : {size_t(4096), size_t(65535), size_t(69999)})
    EXPECT_EQ(crc32(0, bytes.data() + 1, length), reference(0, bytes.data() + 1, length));
  // Extremes: all zero and all one bits, and a continued checksum.
  std::vector<uint8_t> zeros(1000, 0), ones(1000, 0xFF);
  EXPECT_EQ(crc32(0, zeros.data(), zeros.size()), reference(0, zeros.data(), zeros.size()));
  EXPECT_EQ(crc32(0, ones.data(), ones.size()), reference(0, ones.data(), ones.size()));
  const uint32_t first = crc32(0, bytes.data(), 300);
  EXPECT_EQ(crc32(first, bytes.data() + 300, 5000), reference(0, bytes.data(), 5300));
  // The check value of the polynomial.
  const char* digits = "123456789";
  EXPECT_EQ(crc32(0, reinterpret_cast<const uint8_t*>(digits), 9), 0xCBF43926u);
}

}  // namespace
}  // namespace zok_tool
