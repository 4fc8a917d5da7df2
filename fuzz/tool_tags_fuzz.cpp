// SPDX-License-Identifier: BSD-2-Clause
// The stream-tags file beside a .zok (frame rate, interlacing, aspect, colours) on arbitrary text:
// it parses or is refused with a tool_error, and what parses is written back by stream_tags into
// text that parses to the same values.
#include <cstdint>
#include <string>

#include "error.h"
#include "tool_input.h"
#include "y4m_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static zok::fuzz::memory_file file;
  zok_tool::y4m_header header;
  try {
    ZOK_FUZZ_CHECK(zok_tool::read_stream_tags(file.hold(data, size), header));
  } catch (const zok_tool::tool_error&) {
    return 0;
  }
  const bool aspect_known = header.aspect.numerator > 0 && header.aspect.denominator > 0;
  const std::string text =
      zok_tool::stream_tags(header, header.frame_rate_given, header.interlace_given);
  zok_tool::y4m_header again;
  ZOK_FUZZ_CHECK(zok_tool::read_stream_tags(
      file.hold(reinterpret_cast<const uint8_t*>(text.data()), text.size()), again));
  ZOK_FUZZ_CHECK(again.frame_rate_given == header.frame_rate_given);
  ZOK_FUZZ_CHECK(again.interlace_given == header.interlace_given);
  if (header.frame_rate_given) {
    ZOK_FUZZ_CHECK(again.frame_rate.numerator == header.frame_rate.numerator &&
                       again.frame_rate.denominator == header.frame_rate.denominator,
                   long(again.frame_rate.numerator), long(header.frame_rate.numerator));
  }
  if (header.interlace_given) ZOK_FUZZ_CHECK(again.interlace == header.interlace);
  if (aspect_known) {
    ZOK_FUZZ_CHECK(again.aspect.numerator == header.aspect.numerator &&
                   again.aspect.denominator == header.aspect.denominator);
  }
  ZOK_FUZZ_CHECK(again.matrix == header.matrix);
  ZOK_FUZZ_CHECK(again.range == header.range);
  return 0;
}
