// SPDX-License-Identifier: BSD-2-Clause
// Reading the ZOK track of a Matroska file (see matroska/common.h for what the file holds).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "file_io.h"
#include "frame_reader.h"
#include "matroska/common.h"

namespace zok_tool {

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
  // What is wrong with the Cues: a part that does not parse, points that lead to no cluster.
  std::vector<std::string> check_index();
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
  void read_track_list(const element_head& head, const std::string& what);
  void read_tags(const element_head& head, const std::string& what);
  bool load_cluster();
  bool find_cluster(element_head& head);
  void read_sized_cluster(const element_head& head, const std::string& what);
  void read_open_cluster(const element_head& head, const std::string& what);
  void check_cluster_crc(const element_head& head, const std::string& what);
  void take_blocks(const element_head& head, const std::string& what);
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
  std::string cues_damage_;
  int64_t cues_beyond_ = 0;
  std::vector<std::pair<uint64_t, uint64_t>> cues_;  // (time in ns, absolute cluster offset)
  std::vector<uint8_t> cluster_;  // the bytes of the cluster that pending_ points into
  std::vector<pending_frame> pending_;
  size_t pending_next_ = 0;
  bool pending_damaged_ = false;
  std::string pending_damage_;
  bool ended_ = false;
  std::string cut_;  // where an open cluster was found cut, thrown once its frames are out
  int64_t frames_ = 0;
  uint64_t frame_offset_ = 0;
  int64_t clusters_read_ = 0, clusters_unchecked_ = 0;
  bool time_origin_set_ = false;
  uint64_t time_origin_ = 0;
  bool reindex_ = false;  // after a seek: take the next frame's index from its timestamp
};

}  // namespace zok_tool
