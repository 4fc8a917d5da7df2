// SPDX-License-Identifier: BSD-2-Clause
// Writing ZOK frames into a Matroska file (see matroska/common.h for what the file holds).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "frame_reader.h"
#include "matroska/common.h"

namespace zok_tool {

// Writes a Matroska file through a temporary file beside it, renamed by commit(). A file
// that is never committed leaves nothing behind. Matroska is finished by going back to fill
// in sizes and the index, so standard output is refused.
class matroska_writer {
 public:
  matroska_writer(const std::string& path, const sequence_description& description);
  ~matroska_writer();
  matroska_writer(const matroska_writer&) = delete;
  matroska_writer& operator=(const matroska_writer&) = delete;

  // Appends one frame (checked whole); every frame of a file must have the same size.
  void write_frame(std::span<const uint8_t> frame);
  // write_frame in two halves, for a pipeline: the cluster of frame number `index` (its
  // timestamp and the CRC-32 over it and the frame), made on any thread and several at once;
  // then, in order, the frame with the cluster made for it.
  struct cluster {
    std::vector<uint8_t> head;  // the cluster's bytes before the frame's
    uint64_t ticks = 0;         // its timestamp
  };
  void make_cluster(std::span<const uint8_t> frame, int64_t index, cluster& out) const;
  void write_cluster(std::span<const uint8_t> frame, const cluster& c);
  // Writes the Cues, the seek head and the sizes, then renames the file into place.
  void commit();
  int64_t frames() const;
  // True after a write to the file failed (the file is then given up).
  bool failed() const;

 private:
  struct state;
  std::unique_ptr<state> s_;
};

}  // namespace zok_tool
