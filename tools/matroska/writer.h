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
#include "matroska/sink.h"

namespace zok_tool {

// A track beside the video: sound as interleaved little-endian PCM samples (codec_id empty),
// or, for a remux, any track of another file as it was (its codec, private data and blocks).
struct audio_track {
  enum sample_kind { integer, floating };
  sample_kind kind = integer;
  int bits = 16;  // 16, 24 or 32 (floating: 32)
  int channels = 2;
  double rate = 48000;
  std::string name;      // the track's name, empty for none
  std::string codec_id;  // empty: A_PCM/INT/LIT or A_PCM/FLOAT/IEEE by the kind
  std::vector<uint8_t> codec_private;
  uint64_t type = 2;  // the Matroska track type: 2 audio (other types have no audio element)
  std::string language;
  uint64_t default_duration = 0;
  // The bytes of one sample of every channel.
  int frame_bytes() const { return channels * bits / 8; }
  bool pcm() const { return codec_id.empty(); }
};

// Writes a Matroska file of one ZOK video track (number 1) and any audio tracks (numbers 2
// on, in the order given). The segment's size is left unknown until commit(), so a file whose
// writing stopped anywhere holds every whole cluster written before for every reader.
class matroska_writer {
 public:
  // Through a temporary file beside the name, renamed by commit(). A file that is never
  // committed leaves nothing behind. Matroska is finished by going back to fill in sizes and
  // the index, so standard output and other streams are refused.
  matroska_writer(const std::string& path, const sequence_description& description,
                  std::vector<audio_track> audio = {});
  // Into a sink of the caller's, which outlives the writer. A sink that cannot seek gets a
  // file without duration, seek head or Cues.
  matroska_writer(mkv::byte_sink& sink, const sequence_description& description,
                  std::vector<audio_track> audio = {});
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
  // Blocks with their own timestamps (ns), for recordings and files with sound, given in
  // the order of their timestamps: each video frame begins a cluster, which also takes the
  // sound that follows it up to the next frame. The blocks of a cluster are written once it
  // is whole. Frames and sound before the first frame wait for it (the header needs its size).
  // With `keep`, the frame's bytes are not copied: `keep` holds them until the sink is done.
  void write_frame_at(std::span<const uint8_t> frame, uint64_t time_ns,
                      std::shared_ptr<const void> keep = nullptr);
  void write_audio(size_t track, std::span<const uint8_t> samples, uint64_t time_ns);
  // A block of any other track as it was read (its SimpleBlock flags: key frame, lacing).
  void write_block(size_t track, std::span<const uint8_t> bytes, uint64_t time_ns,
                   uint8_t flags = 0x80);
  // Ends the recording: the last cluster, then, where the sink can seek, the Cues, the seek
  // head, the duration and the sizes; then the file is put into place.
  void commit();
  int64_t frames() const;
  // True after a write to the file failed (the file is then given up).
  bool failed() const;

 private:
  matroska_writer(std::unique_ptr<mkv::byte_sink> owned, const sequence_description& description,
                  std::vector<audio_track> audio);
  void open(mkv::byte_sink& sink, const sequence_description& description,
            std::vector<audio_track> audio);

  struct state;
  std::unique_ptr<mkv::byte_sink> owned_sink_;
  std::unique_ptr<state> s_;
};

}  // namespace zok_tool
