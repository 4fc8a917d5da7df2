// SPDX-License-Identifier: BSD-2-Clause
// PPM and PGM reading.
#include "pictures/pnm_io.h"

#include <cctype>

#include "error.h"

namespace zok_tool {

// Recognises and decodes binary PNM bytes held in memory. decode_pnm moves one cursor through the
// header, checks the size, the maximum and the amount of data left, and only then allocates. A
// single loop then turns each sample into RGB, 8-bit or deep, and a refusal is thrown as a
// tool_error that starts with the given name.
bool looks_like_pnm(std::span<const uint8_t> bytes) {
  return bytes.size() >= 3 && bytes[0] == 'P' && (bytes[1] == '5' || bytes[1] == '6') &&
         std::isspace(bytes[2]);
}

file_picture decode_pnm(std::span<const uint8_t> bytes, const std::string& name) {
  if (!looks_like_pnm(bytes)) throw tool_error(name + ": not a binary PPM or PGM file");
  auto fail = [&](const std::string& why) -> void {
    throw tool_error(name + ": broken PPM/PGM: " + why);
  };
  const bool grey = bytes[1] == '5';
  size_t at = 2;
  // Width, height and maximum: decimal numbers between blanks and # comments.
  auto number = [&]() -> uint64_t {
    while (at < bytes.size()) {
      if (bytes[at] == '#') {
        while (at < bytes.size() && bytes[at] != '\n') ++at;
      } else if (std::isspace(bytes[at])) {
        ++at;
      } else {
        break;
      }
    }
    if (at >= bytes.size() || !std::isdigit(bytes[at])) fail("a header without its numbers");
    uint64_t v = 0;
    while (at < bytes.size() && std::isdigit(bytes[at])) {
      v = v * 10 + uint64_t(bytes[at++] - '0');
      // Tested after each digit, so v stays below about 10^10 and cannot overflow 64 bits however
      // many digits follow.
      if (v > 1'000'000'000) fail("a number in the header beyond reason");
    }
    return v;
  };
  // The three initialisers run left to right, which matches the order of the numbers in the file.
  const uint64_t width = number(), height = number(), maximum = number();
  if (at >= bytes.size() || !std::isspace(bytes[at])) fail("no blank after the header");
  // Just one blank is skipped, because the first sample may itself have the value of a blank or
  // '#'.
  ++at;
  check_picture_size(int64_t(width), int64_t(height), name);
  if (maximum == 0 || maximum > 65535)
    fail("a maximum value of " + std::to_string(maximum) + " (1..65535)");
  const size_t channels = grey ? 1 : 3;
  const size_t sample_bytes = maximum > 255 ? 2 : 1;
  const size_t count = size_t(width) * size_t(height);
  // Dividing keeps the test free of overflow: a 2x2 P6 at maximum 255 with 11 bytes left gives 11
  // / 3 = 3, fewer than its 4 pixels. Extra bytes at the end are accepted.
  if ((bytes.size() - at) / (channels * sample_bytes) < count) fail("the file is cut short");
  file_picture out;
  if (maximum == 255) {
    out.kind = file_picture::form::rgb8;
    out.rgb = {int32_t(width), int32_t(height), std::vector<uint8_t>(count * 3)};
  } else {
    out.kind = file_picture::form::deep_rgb;
    out.deep = {int32_t(width), int32_t(height), uint32_t(maximum),
                std::vector<uint16_t>(count * 3)};
  }
  for (size_t i = 0; i < count; ++i)
    for (size_t c = 0; c < 3; ++c) {
      // Grey leaves c out, so one sample is read for all three channels.
      const size_t from = at + (i * channels + (grey ? 0 : c)) * sample_bytes;
      // Two-byte samples are stored high byte first.
      const uint32_t v =
          sample_bytes == 2 ? uint32_t(bytes[from]) << 8 | bytes[from + 1] : bytes[from];
      if (v > maximum) fail("a sample above the maximum value");
      if (maximum == 255)
        out.rgb.pixels[i * 3 + c] = uint8_t(v);
      else
        out.deep.pixels[i * 3 + c] = uint16_t(v);
    }
  return out;
}

}  // namespace zok_tool
