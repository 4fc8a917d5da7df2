// SPDX-License-Identifier: BSD-2-Clause
// ZOK frames in Matroska files: one video track with the codec id V_ZOK, one frame per
// SimpleBlock and per cluster, every frame a key frame, a CRC-32 element in every cluster and
// Cues that point at every cluster. The sequence's frame rate (the track's default duration
// and the block timestamps), interlacing and field order, display aspect and colour matrix
// travel in the track's video element; the encoder's settings and the RGB range as tags.
// The EBML is read and written by libebml and libmatroska.
// Shared by the reader and the writer: the element IDs, the timestamp scale the writer uses, and
// how a frame rate, interlacing and field order map onto the track's elements.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "args.h"

namespace zok_tool {

// The EBML signature that every Matroska file starts with.
bool looks_like_matroska(std::span<const uint8_t> head);
// True for the names that the tool writes as Matroska (.mkv).
bool is_matroska_name(const std::string& path);
// The frame rate that a track's default duration (rounded to whole nanoseconds) came from: a
// whole rate or a thousandth below one (30000/1001) where one fits, else the simplest
// fraction that does.
rational rate_from_duration(uint64_t ns);

namespace mkv {

inline constexpr uint64_t timestamp_scale = 1000000;  // ns per tick: millisecond timestamps
inline constexpr uint64_t zok_track_uid = 0x5A4F4B;
inline constexpr const char* codec_id = "V_ZOK";

inline constexpr uint32_t id_ebml = 0x1A45DFA3, id_segment = 0x18538067, id_seek_head = 0x114D9B74,
                          id_info = 0x1549A966, id_tracks = 0x1654AE6B, id_tags = 0x1254C367,
                          id_cues = 0x1C53BB6B, id_cluster = 0x1F43B675, id_crc32 = 0xBF;

// The default duration of a frame at `rate`, in whole nanoseconds as the track stores it.
uint64_t frame_duration_ns(const rational& rate);
bool rate_matches_duration(const rational& r, uint64_t ns);
// n/d in lowest terms.
rational reduced(int64_t n, int64_t d);
// The interlaced flag and field order elements for a Y4M interlace letter, and back.
void interlace_to_matroska(char i, uint64_t& flag, uint64_t& order);
std::optional<char> interlace_from_matroska(std::optional<uint64_t> flag,
                                            std::optional<uint64_t> order);

}  // namespace mkv
}  // namespace zok_tool
