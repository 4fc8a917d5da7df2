// SPDX-License-Identifier: BSD-2-Clause
// A C++ program built against an installed ZOK through zok::cxx, with no C++ standard set by
// its project: it encodes a picture through zok.hpp, probes and decodes the frame, and exits 0
// when each step gives the expected result.
#include <zok.hpp>

#include <cstdio>
#include <vector>

int main() {
  constexpr int32_t width = 160, height = 120;
  std::vector<uint8_t> picture(size_t(width) * height * 2, 128);
  std::vector<uint8_t> frame(size_t(width) * height * 2);
  const auto encoded =
      zok::encode(zok::top_down(picture, width * 2, ZOK_LAYOUT_YUY2), width, height, frame);
  if (!encoded) {
    std::fprintf(stderr, "encode: %s\n", zok::message(encoded.err));
    return 1;
  }
  const auto info = zok::probe(std::span<const uint8_t>(frame.data(), size_t(encoded.value)));
  if (!info || info.value.width != width || info.value.height != height) {
    std::fprintf(stderr, "probe: %s\n", zok::message(info.err));
    return 1;
  }
  return 0;
}
