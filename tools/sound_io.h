// SPDX-License-Identifier: BSD-2-Clause
// Sound files for `zok encode --audio`: WAV (and the other formats libsndfile reads), taken as
// little-endian PCM for a Matroska audio track.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "matroska/writer.h"

namespace zok_tool {

class sound_file {
 public:
  // Throws tool_error for a file that cannot be read, and when the tool was built without
  // libsndfile.
  explicit sound_file(const std::string& path);
  ~sound_file();
  sound_file(const sound_file&) = delete;
  sound_file& operator=(const sound_file&) = delete;

  // The track: 16-, 24- or 32-bit integers as the file holds them (8-bit become 16-bit),
  // 32-bit floats for float and double files.
  const audio_track& track() const { return track_; }
  int64_t sample_frames() const { return frames_; }  // samples per channel
  // Up to `count` more sample frames in the track's format; fewer at the end, none after it.
  std::vector<uint8_t> read(int64_t count);

 private:
  struct state;
  std::unique_ptr<state> s_;
  audio_track track_;
  int64_t frames_ = 0;
};

}  // namespace zok_tool
