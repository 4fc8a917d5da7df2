// SPDX-License-Identifier: BSD-2-Clause
// ZOK frames in Matroska files: one video track with the codec id V_ZOK, one frame per
// SimpleBlock and per cluster, every frame a key frame, a CRC-32 element in every cluster and
// Cues that point at every cluster. The sequence's frame rate (the track's default duration
// and the block timestamps), interlacing and field order, display aspect and colour matrix
// travel in the track's video element; the encoder's settings and the RGB range as tags.
// The EBML is read and written by libebml and libmatroska.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "file_io.h"
#include "frame_reader.h"

namespace zok_tool {

// The EBML signature that every Matroska file starts with.
bool looks_like_matroska(std::span<const uint8_t> head);
// True for the names that the tool writes as Matroska (.mkv).
bool is_matroska_name(const std::string& path);
// The frame rate that a track's default duration (rounded to whole nanoseconds) came from: a
// whole rate or a thousandth below one (30000/1001) where one fits, else the simplest
// fraction that does.
rational rate_from_duration(uint64_t ns);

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

// Reads the first V_ZOK track of a Matroska file. Every cluster that holds a CRC-32 element
// is checked before its frames are handed out.
class matroska_reader : public frame_reader {
 public:
  explicit matroska_reader(input_file& in);
  ~matroska_reader() override;

  bool next(std::vector<uint8_t>& frame, zok::frame_info& info) override;
  int64_t frames_read() const override { return frames_; }
  uint64_t frame_offset() const override { return frame_offset_; }
  // Seeks by the Cues where the file has them and can seek; otherwise reads on.
  bool skip_to(int64_t index) override;
  bool at_end() override;
  const char* container() const override { return "Matroska"; }

  // Counts for `zok info --check` and the tests.
  int64_t clusters_read() const { return clusters_read_; }
  int64_t clusters_unchecked() const { return clusters_unchecked_; }  // without a CRC-32
  int64_t cue_points();  // in the file's Cues (reads them); 0 without
  uint64_t track_number() const { return track_; }
  int32_t pixel_width() const { return width_; }
  int32_t pixel_height() const { return height_; }
  uint64_t default_duration_ns() const { return default_duration_; }

 private:
  struct pending_frame {
    uint64_t offset;  // of the frame's first byte in the file
    uint64_t time_ns;
    size_t at, size;  // in cluster_
  };
  struct element_head {
    uint32_t id = 0;
    uint64_t position = 0;  // of the ID
    uint64_t data = 0;      // of the first data byte
    uint64_t size = 0;
    bool unknown_size = false;
  };
  bool read_head(uint64_t at, element_head& head);
  std::vector<uint8_t> read_element(const element_head& head, uint64_t limit, const char* what);
  void read_top_level(const element_head& head);
  bool load_cluster();  // the next cluster's frames of our track into pending_
  void load_cues();
  void take_index();
  void apply_rate();
  std::string where(uint64_t offset) const;

  input_file& in_;
  uint64_t segment_data_ = 0, segment_end_ = 0;
  uint64_t next_element_ = 0;  // where the next top-level element starts
  uint64_t track_ = 0;
  uint64_t timestamp_scale_ = 1000000;
  uint64_t default_duration_ = 0;
  std::optional<rational> tagged_rate_;
  int32_t width_ = 0, height_ = 0;
  uint64_t cues_at_ = 0, tags_at_ = 0;  // segment-relative, 0 when unknown
  bool cues_loaded_ = false, tags_read_ = false;
  std::vector<std::pair<uint64_t, uint64_t>> cues_;  // (time in ns, absolute cluster offset)
  std::vector<uint8_t> cluster_;  // the bytes of the cluster that pending_ points into
  std::vector<pending_frame> pending_;
  size_t pending_next_ = 0;
  bool pending_damaged_ = false;
  std::string pending_damage_;
  bool ended_ = false;
  int64_t frames_ = 0;
  uint64_t frame_offset_ = 0;
  int64_t clusters_read_ = 0, clusters_unchecked_ = 0;
  bool time_origin_set_ = false;
  uint64_t time_origin_ = 0;
  bool reindex_ = false;  // after a seek: take the next frame's index from its timestamp
};

}  // namespace zok_tool
