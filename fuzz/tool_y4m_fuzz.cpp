// SPDX-License-Identifier: BSD-2-Clause
// The tool's Y4M reader on arbitrary streams: it either reads pictures of the header's size
// and depth or refuses the stream with a tool_error, and never reads outside its buffers.
#include <cstdint>

#include "error.h"
#include "file_io.h"
#include "tool_input.h"
#include "y4m_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static zok::fuzz::memory_file file;
  zok_tool::input_file in(file.hold(data, size));
  try {
    zok_tool::y4m_reader reader(in);
    const zok_tool::y4m_header& h = reader.header();
    ZOK_FUZZ_CHECK(h.width > 0 && h.width % 2 == 0 && h.height > 0, h.width, h.height);
    ZOK_FUZZ_CHECK(h.bit_depth == 8 || h.bit_depth == 10, h.bit_depth);
    const uint16_t largest = uint16_t((1 << h.bit_depth) - 1);
    zok_tool::ycbcr_planes planes;
    // A picture takes at least 2 bytes a pixel, so the input bounds the number of frames.
    for (int frame = 0; frame < 64 && reader.read_frame(planes); ++frame) {
      const size_t pixels = size_t(h.width) * size_t(h.height);
      ZOK_FUZZ_CHECK(planes.width == h.width && planes.height == h.height);
      ZOK_FUZZ_CHECK(planes.y.size() == pixels && planes.cb.size() == pixels / 2 &&
                     planes.cr.size() == pixels / 2);
      ZOK_FUZZ_CHECK(planes.bit_depth == h.bit_depth, planes.bit_depth, h.bit_depth);
      for (const auto* plane : {&planes.y, &planes.cb, &planes.cr})
        for (const uint16_t v : *plane) ZOK_FUZZ_CHECK(v <= largest, v, largest);
      ZOK_FUZZ_CHECK(reader.frames_read() == frame + 1, long(reader.frames_read()), frame);
    }
  } catch (const zok_tool::tool_error&) {
    // Refusing a broken stream is the expected answer.
  }
  return 0;
}
