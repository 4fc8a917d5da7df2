// SPDX-License-Identifier: BSD-2-Clause
// Arbitrary bytes through the tool's Matroska reader: opened as a file, read to the end in
// both modes (stopping at damage, and reading on past damage as `zok info --check` does, with
// its check of the index; bytes that are not Matroska go to the raw stream checker there),
// and once after a seek by the Cues to a frame that the last byte picks. Broken input
// may only ever end in the tool's own error; any other exception, crash or out-of-bounds
// access is a failure.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "error.h"
#include "file_io.h"
#include "frame_reader.h"
#include "matroska_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zok_tool;
  static const std::string path = "/tmp/zok-fuzz-matroska-" + std::to_string(::getpid()) + ".mkv";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  for (int mode = 0; mode < 3; ++mode) {
    try {
      input_file in(path);
      const auto reader = mode == 1 ? open_checking_reader(in) : open_frame_reader(in);
      if (mode == 2 && size > 0 && !reader->skip_to(data[size - 1] % 16)) continue;
      std::vector<uint8_t> frame;
      zok::frame_info info{};
      for (int n = 0; n < 2000 && reader->next(frame, info); ++n) {
      }
      if (auto* mkv = dynamic_cast<matroska_reader*>(reader.get()); mkv && mode == 1)
        (void)mkv->check_index();
    } catch (const tool_error&) {
    }
  }
  return 0;
}
