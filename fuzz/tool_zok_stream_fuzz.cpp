// SPDX-License-Identifier: BSD-2-Clause
// The tool's .zok stream splitter on arbitrary bytes: every frame it hands out passed the
// checked layer's probe and is exactly as long as its slice table says, the frames tile the
// stream from its start, and anything else is refused with a tool_error.
#include <cstdint>
#include <cstring>
#include <vector>

#include "codec.h"
#include "error.h"
#include "file_io.h"
#include "tool_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static zok::fuzz::memory_file file;
  zok_tool::input_file in(file.hold(data, size));
  zok_tool::zok_reader reader(in);
  std::vector<uint8_t> frame;
  zok::frame_info info{};
  uint64_t offset = 0;
  try {
    while (reader.next(frame, info)) {
      ZOK_FUZZ_CHECK(info.byte_count > 0 && size_t(info.byte_count) == frame.size(),
                     info.byte_count, long(frame.size()));
      ZOK_FUZZ_CHECK(offset + frame.size() <= size, long(offset), long(size));
      ZOK_FUZZ_CHECK(std::memcmp(frame.data(), data + offset, frame.size()) == 0);
      ZOK_FUZZ_CHECK(zok::probe(frame), long(zok::probe(frame).err));
      offset += frame.size();
      ZOK_FUZZ_CHECK(reader.offset() == offset, long(reader.offset()), long(offset));
    }
    ZOK_FUZZ_CHECK(offset == size, long(offset), long(size));  // a clean end: nothing left
  } catch (const zok_tool::tool_error&) {
    ZOK_FUZZ_CHECK(reader.offset() == offset, long(reader.offset()), long(offset));
  }
  return 0;
}
