// SPDX-License-Identifier: BSD-2-Clause
// Reading the ZOK track of Matroska files; the header elements through libebml and libmatroska.
#include "matroska/reader.h"

#include <ebml/EbmlHead.h>
#include <ebml/EbmlStream.h>
#include <ebml/EbmlSubHead.h>
#include <ebml/MemReadIOCallback.h>
#include <matroska/KaxContentEncoding.h>
#include <matroska/KaxCues.h>
#include <matroska/KaxCuesData.h>
#include <matroska/KaxInfo.h>
#include <matroska/KaxInfoData.h>
#include <matroska/KaxSeekHead.h>
#include <matroska/KaxSemantic.h>
#include <matroska/KaxTag.h>
#include <matroska/KaxTags.h>
#include <matroska/KaxTrackEntryData.h>
#include <matroska/KaxTrackVideo.h>
#include <matroska/KaxTracks.h>

#include <algorithm>

#include "codec.h"
#include "crc32.h"
#include "error.h"

namespace zok_tool {

using namespace libebml;
using namespace libmatroska;
using namespace mkv;

namespace {

// Sizes beyond these are not believed: the header elements of a file of frames are small.
constexpr uint64_t max_header_element = 16u << 20;
constexpr uint64_t max_cues = 256u << 20;
constexpr uint64_t max_cluster = 512u << 20;

}  // namespace

namespace {

// A libebml stream over bytes in memory, for parsing one element read whole.
template <typename T>
std::unique_ptr<T> parse_bytes(const std::vector<uint8_t>& bytes, const std::string& what,
                               ScopeMode scope) {
  MemReadIOCallback memory(bytes.data(), bytes.size());
  EbmlStream stream(memory);
  std::unique_ptr<EbmlElement> found(stream.FindNextID(EBML_INFO(T), bytes.size()));
  if (!found || EbmlId(*found) != EBML_ID(T)) throw tool_error(what + " does not parse");
  if (!found->IsFiniteSize() || found->GetSize() > bytes.size())
    throw tool_error(what + " does not parse");
  int upper = 0;
  EbmlElement* beyond = nullptr;
  // An element of an upper level that libebml met is the caller's to free; with no upper
  // level found, `beyond` may point to one that libebml has freed itself (broken input
  // shows it), so it is left alone then.
  found->Read(stream, EBML_INFO_CONTEXT(EBML_INFO(T)), upper, beyond, true, scope);
  if (upper > 0) delete beyond;
  return std::unique_ptr<T>(static_cast<T*>(found.release()));
}

// libebml reports some broken elements by throwing its own exceptions: all become the
// tool's message. With SCOPE_PARTIAL_DATA the blocks keep only where their frames lie.
template <typename T>
std::unique_ptr<T> parse_element(const std::vector<uint8_t>& bytes, const std::string& what,
                                 ScopeMode scope = SCOPE_ALL_DATA) {
  try {
    return parse_bytes<T>(bytes, what, scope);
  } catch (const tool_error&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    throw tool_error(what + " does not parse (" + e.what() + ")");
  }
}

template <typename T>
std::optional<uint64_t> uint_child(EbmlMaster& m) {
  T* e = FindChild<T>(m);
  if (e == nullptr) return std::nullopt;
  return uint64_t(static_cast<EbmlUInteger&>(*e).GetValue());
}

}  // namespace

matroska_reader::matroska_reader(input_file& in) : in_(in) {
  element_head head;
  if (!read_head(0, head) || head.id != id_ebml)
    throw tool_error(in_.name() + ": not a Matroska file");
  {
    const std::vector<uint8_t> bytes = read_element(head, 4096, "EBML header");
    const auto ebml = parse_element<EbmlHead>(bytes, in_.name() + ": the EBML header");
    auto* doc = FindChild<EDocType>(*ebml);
    const std::string type = doc ? std::string(static_cast<EbmlString&>(*doc)) : "matroska";
    if (type != "matroska" && type != "webm")
      throw tool_error(in_.name() + ": an EBML file of type '" + type + "', not Matroska");
  }
  uint64_t at = head.data + head.size;
  for (;;) {
    if (!read_head(at, head)) throw tool_error(in_.name() + ": no Matroska segment");
    if (head.id == id_segment) break;
    if (head.unknown_size) throw tool_error(in_.name() + ": no Matroska segment");
    at = head.data + head.size;
  }
  segment_data_ = head.data;
  // A segment that was never finished says "unknown" or, as libebml starts it, 0: both run to
  // the end of the file.
  segment_end_ = head.unknown_size || head.size == 0 ? UINT64_MAX : head.data + head.size;
  if (in_.size() >= 0) segment_end_ = std::min<uint64_t>(segment_end_, uint64_t(in_.size()));
  next_element_ = segment_data_;

  // The elements before the first cluster: seek head, info, tracks, perhaps tags.
  for (;;) {
    if (next_element_ >= segment_end_ || !read_head(next_element_, head)) {
      ended_ = true;
      break;
    }
    if (head.id == id_cluster) break;
    if (head.unknown_size) throw tool_error(where(head.position) + ": an element of unknown size");
    read_top_level(head);
    next_element_ = head.data + head.size;
  }
  if (track_ == 0) throw tool_error(in_.name() + ": no ZOK video track (codec id V_ZOK)");
  apply_rate();

  // Tags after the clusters (as mkvmerge writes them) through the seek head.
  if (!tags_read_ && tags_at_ > 0 && in_.seekable()) {
    const uint64_t resume = next_element_;
    try {
      if (read_head(segment_data_ + tags_at_, head) && head.id == id_tags && !head.unknown_size)
        read_top_level(head);
    } catch (const tool_error&) {
      // Tags are descriptive only: a file whose tags are lost still decodes.
    }
    in_.seek(resume);
    apply_rate();
  }
}

matroska_reader::~matroska_reader() = default;

// The exact rate of the tag where the track's default duration agrees with it (the tag
// survives a remux that keeps the duration), else the rate the duration gives; frame rates
// from a thousandth of a frame per second to a million.
void matroska_reader::apply_rate() {
  if (default_duration_ < 1000 || default_duration_ > 1000000000000u) return;
  description_.frame_rate = tagged_rate_ && rate_matches_duration(*tagged_rate_, default_duration_)
                                ? *tagged_rate_
                                : rate_from_duration(default_duration_);
}

std::string matroska_reader::where(uint64_t offset) const {
  return in_.name() + ": at byte " + std::to_string(offset);
}

// Reads the ID and size of the element at `at` (through libebml's size decoding); false at
// the end of the file.
bool matroska_reader::read_head(uint64_t at, element_head& head) {
  in_.seek(at);
  const std::span<const uint8_t> bytes = in_.peek(12);  // not consumed: a pipe reads on
  if (bytes.empty()) return false;
  const uint8_t first = bytes[0];
  const int id_length = first & 0x80   ? 1
                        : first & 0x40 ? 2
                        : first & 0x20 ? 3
                        : first & 0x10 ? 4
                                       : 0;
  if (id_length == 0) throw tool_error(where(at) + ": no Matroska element starts here");
  if (bytes.size() < size_t(id_length) + 1)
    throw tool_error(where(at) + ": the file is cut short inside an element header");
  uint32_t id = 0;
  for (int i = 0; i < id_length; ++i) id = id << 8 | bytes[size_t(i)];
  uint32 size_length = uint32(bytes.size() - size_t(id_length));
  uint64 unknown = 0;
  const uint64 size = ReadCodedSizeValue(bytes.data() + id_length, size_length, unknown);
  if (size_length == 0)
    throw tool_error(where(at) + ": an element size that does not parse or is cut short");
  head.id = id;
  head.position = at;
  head.data = at + uint64_t(id_length) + size_length;
  head.unknown_size = size == unknown;
  head.size = head.unknown_size ? 0 : size;
  return true;
}

std::vector<uint8_t> matroska_reader::read_element(const element_head& head, uint64_t limit,
                                                   const char* what) {
  if (head.unknown_size) throw tool_error(where(head.position) + ": " + what + " of unknown size");
  if (head.size > limit)
    throw tool_error(where(head.position) + ": " + what + " of " + std::to_string(head.size) +
                     " bytes is not believed");
  const uint64_t total = head.data - head.position + head.size;
  if (in_.size() >= 0 && head.position + total > uint64_t(in_.size()))
    throw tool_error(where(head.position) + ": the file is cut short inside the " + what + " (" +
                     std::to_string(uint64_t(in_.size()) - head.position) + " of " +
                     std::to_string(total) + " bytes)");
  std::vector<uint8_t> bytes(total);
  in_.seek(head.position);
  const size_t got = in_.read(bytes.data(), bytes.size());
  if (got < bytes.size())
    throw tool_error(where(head.position) + ": the file is cut short inside the " + what + " (" +
                     std::to_string(got) + " of " + std::to_string(total) + " bytes)");
  return bytes;
}

void matroska_reader::read_top_level(const element_head& head) {
  const std::string what = where(head.position);
  if (head.id == id_seek_head) {
    const auto seek = parse_element<KaxSeekHead>(
        read_element(head, max_header_element, "seek head"), what + ": the seek head");
    for (EbmlElement* e : *seek) {
      if (EbmlId(*e) != EBML_ID(KaxSeek)) continue;
      auto& entry = static_cast<KaxSeek&>(*e);
      auto* id = FindChild<KaxSeekID>(entry);
      const auto position = uint_child<KaxSeekPosition>(entry);
      if (id == nullptr || !position || id->GetSize() == 0 || id->GetSize() > 4) continue;
      uint32_t value = 0;
      for (uint64_t i = 0; i < id->GetSize(); ++i) value = value << 8 | id->GetBuffer()[i];
      if (value == id_cues) cues_at_ = *position;
      if (value == id_tags) tags_at_ = *position;
    }
  } else if (head.id == id_info) {
    const auto info = parse_element<KaxInfo>(read_element(head, max_header_element, "info"),
                                             what + ": the segment info");
    if (const auto scale = uint_child<KaxTimecodeScale>(*info)) timestamp_scale_ = *scale;
    if (timestamp_scale_ == 0 || timestamp_scale_ > 1000000000)
      throw tool_error(what + ": a timestamp scale of " + std::to_string(timestamp_scale_) + " ns");
  } else if (head.id == id_tracks) {
    read_track_list(head, what);
  } else if (head.id == id_tags) {
    read_tags(head, what);
  } else if (head.id == id_cues) {
    // Read when a seek needs them.
    if (cues_at_ == 0) cues_at_ = head.position - segment_data_;
  }
}

// The first V_ZOK track: its number, default duration, picture size, interlacing, display
// shape and colour matrix.
void matroska_reader::read_track_list(const element_head& head, const std::string& what) {
  const auto tracks = parse_element<KaxTracks>(read_element(head, max_header_element, "track list"),
                                               what + ": the track list");
  for (EbmlElement* e : *tracks) {
    if (EbmlId(*e) != EBML_ID(KaxTrackEntry)) continue;
    auto& entry = static_cast<KaxTrackEntry&>(*e);
    auto* codec = FindChild<KaxCodecID>(entry);
    if (codec == nullptr || std::string(static_cast<EbmlString&>(*codec)) != codec_id) continue;
    const auto number = uint_child<KaxTrackNumber>(entry);
    if (!number || *number == 0) continue;
    if (FindChild<KaxContentEncodings>(entry) != nullptr)
      throw tool_error(what +
                       ": the ZOK track's blocks are compressed or encrypted "
                       "(content encodings), which zok does not undo");
    track_ = *number;
    default_duration_ = uint_child<KaxTrackDefaultDuration>(entry).value_or(0);
    if (auto* video = FindChild<KaxTrackVideo>(entry)) {
      width_ =
          int32_t(std::min<uint64_t>(uint_child<KaxVideoPixelWidth>(*video).value_or(0), 65535));
      height_ =
          int32_t(std::min<uint64_t>(uint_child<KaxVideoPixelHeight>(*video).value_or(0), 65535));
      description_.interlace = interlace_from_matroska(uint_child<KaxVideoFlagInterlaced>(*video),
                                                       uint_child<KaxVideoFieldOrder>(*video));
      const auto dw = uint_child<KaxVideoDisplayWidth>(*video);
      const auto dh = uint_child<KaxVideoDisplayHeight>(*video);
      const uint64_t unit = uint_child<KaxVideoDisplayUnit>(*video).value_or(0);
      if (dw && dh && *dw > 0 && *dh > 0 && *dw < (1u << 31) && *dh < (1u << 31) && width_ > 0 &&
          height_ > 0 && (unit == 0 || unit == 3))
        description_.aspect = reduced(int64_t(*dw) * height_, int64_t(*dh) * width_);
      if (auto* colour = FindChild<KaxVideoColour>(*video)) {
        const auto matrix = uint_child<KaxVideoColourMatrix>(*colour);
        if (matrix == 1u) description_.matrix = colour_matrix::bt709;
        if (matrix == 5u || matrix == 6u) description_.matrix = colour_matrix::bt601;
      }
    }
    break;
  }
}

// The tags that the tool writes: the encoder's settings, the exact frame rate, the RGB range.
void matroska_reader::read_tags(const element_head& head, const std::string& what) {
  tags_read_ = true;
  const auto tags =
      parse_element<KaxTags>(read_element(head, max_header_element, "tags"), what + ": the tags");
  for (EbmlElement* e : *tags) {
    if (EbmlId(*e) != EBML_ID(KaxTag)) continue;
    auto& tag = static_cast<KaxTag&>(*e);
    for (EbmlElement* t : tag) {
      if (EbmlId(*t) != EBML_ID(KaxTagSimple)) continue;
      auto& simple = static_cast<KaxTagSimple&>(*t);
      auto* name = FindChild<KaxTagName>(simple);
      auto* value = FindChild<KaxTagString>(simple);
      if (name == nullptr || value == nullptr) continue;
      const std::string n = name->GetValueUTF8(), v = value->GetValueUTF8();
      if (n == "ENCODER_SETTINGS") description_.encoder_settings = v;
      if (n == "ZOK_FRAME_RATE") {
        rational r;
        if (v.find('/') != std::string::npos && parse_rational(v, r)) tagged_rate_ = r;
      }
      if (n == "ZOK_RGB_RANGE" && v == "full") description_.range = rgb_range::full;
      if (n == "ZOK_RGB_RANGE" && v == "studio") description_.range = rgb_range::studio;
    }
  }
}

namespace {

bool is_top_level(uint32_t id) {
  switch (id) {
    case id_cluster:
    case id_cues:
    case id_tags:
    case id_info:
    case id_tracks:
    case id_seek_head:
    case 0x1043A770:  // chapters
    case 0x1941A469:  // attachments
    case id_segment:
    case id_ebml: return true;
    default: return false;
  }
}

// An EBML variable-length integer at bytes[at], within `end`: its value and length; length 0
// where it does not parse. `unknown` is set for the all-ones value of its length.
uint64_t read_vint(const std::vector<uint8_t>& bytes, size_t at, size_t end, int& length,
                   bool& unknown) {
  length = 0;
  if (at >= end) return 0;
  int n = 1;
  while (n <= 8 && !(bytes[at] & (0x80 >> (n - 1)))) ++n;
  if (n > 8 || end - at < size_t(n)) return 0;
  uint64_t value = bytes[at] & (0xFF >> n);
  bool ones = value == (0xFFu >> n);
  for (int i = 1; i < n; ++i) {
    value = value << 8 | bytes[at + size_t(i)];
    ones = ones && bytes[at + size_t(i)] == 0xFF;
  }
  length = n;
  unknown = ones;
  return value;
}

// One child element inside bytes[at, end): false at `end`; throws where it does not fit.
struct child_element {
  uint32_t id = 0;
  size_t data = 0, size = 0;
};
bool next_child(const std::vector<uint8_t>& bytes, size_t& at, size_t end, child_element& c,
                const std::string& what, const char* parent = "cluster") {
  if (at >= end) return false;
  const uint8_t first = bytes[at];
  const int id_length = first & 0x80   ? 1
                        : first & 0x40 ? 2
                        : first & 0x20 ? 3
                        : first & 0x10 ? 4
                                       : 0;
  if (id_length == 0 || end - at < size_t(id_length) + 1)
    throw tool_error(what + ": no element starts at byte " + std::to_string(at) + " of the " +
                     parent);
  c.id = 0;
  for (int i = 0; i < id_length; ++i) c.id = c.id << 8 | bytes[at + size_t(i)];
  int length = 0;
  bool unknown = false;
  const uint64_t size = read_vint(bytes, at + size_t(id_length), end, length, unknown);
  if (length == 0 || unknown)
    throw tool_error(what + ": an element inside the " + parent + " has no size that parses");
  c.data = at + size_t(id_length) + size_t(length);
  if (size > end - c.data)
    throw tool_error(what + ": an element inside the " + parent + " (at byte " +
                     std::to_string(at) + " of it) reaches past its end");
  c.size = size_t(size);
  at = c.data + c.size;
  return true;
}

}  // namespace

// The next cluster's header, reading over the other top-level elements before it; false at
// the end of the segment.
bool matroska_reader::find_cluster(element_head& head) {
  for (;;) {
    if (ended_ || next_element_ >= segment_end_) return false;
    try {
      if (!read_head(next_element_, head)) return false;
    } catch (const tool_error& e) {
      // Where the seek head says the index is, name it.
      if (cues_at_ == 0 || next_element_ != segment_data_ + cues_at_) throw;
      throw tool_error(std::string(e.what()) + " (the seek head places the index, Cues, there)");
    }
    if (head.id == id_cluster) return true;
    if (head.unknown_size)
      throw tool_error(where(head.position) + ": an element of unknown size after the clusters");
    next_element_ = head.data + head.size;
    if (head.id == id_tags && !tags_read_) {
      try {
        read_top_level(head);
      } catch (const tool_error&) {
      }
    } else if (head.id == id_cues && cues_at_ == 0) {
      cues_at_ = head.position - segment_data_;
    }
  }
}

// The bytes of a cluster of known size into cluster_, whole or not at all.
void matroska_reader::read_sized_cluster(const element_head& head, const std::string& what) {
  if (head.size > max_cluster)
    throw tool_error(what + ": a cluster of " + std::to_string(head.size) +
                     " bytes is not believed");
  const uint64_t total = head.data - head.position + head.size;
  // A file whose size is known is not asked for more than it has; a pipe is read in steps,
  // so that a cluster size it cannot back up costs no memory.
  const uint64_t available =
      in_.size() >= 0
          ? std::min<uint64_t>(total, uint64_t(in_.size()) -
                                          std::min<uint64_t>(uint64_t(in_.size()), head.position))
          : total;
  std::vector<uint8_t>& bytes = cluster_;  // kept from cluster to cluster
  in_.seek(head.position);
  size_t got = 0;
  while (got < available) {
    const size_t step = size_t(std::min<uint64_t>(available - got, 16u << 20));
    bytes.resize(got + step);
    const size_t n = in_.read(bytes.data() + got, step);
    got += n;
    if (n < step) break;
  }
  bytes.resize(got);
  if (got < total)
    throw tool_error(what + " is cut short: the file ends " + std::to_string(got) +
                     " bytes into a " + std::to_string(total) + "-byte cluster");
  next_element_ = head.data + head.size;
}

// A cluster of unknown size (a file written live and never finished) ends where the next
// top-level element begins or the file ends. Its children are read one by one into cluster_;
// where the file is cut inside one, the whole ones before it are kept and `cut_` says where.
void matroska_reader::read_open_cluster(const element_head& head, const std::string& what) {
  std::vector<uint8_t>& bytes = cluster_;
  bytes.resize(size_t(head.data - head.position));
  in_.seek(head.position);
  if (in_.read(bytes.data(), bytes.size()) < bytes.size())
    throw tool_error(what + " is cut short inside the cluster's header");
  uint64_t at = head.data;
  element_head child;
  for (;;) {
    try {
      if (at >= segment_end_ || !read_head(at, child) || is_top_level(child.id)) break;
    } catch (const tool_error& e) {
      cut_ = e.what();
      break;
    }
    const uint64_t total = child.data - child.position + child.size;
    if (child.unknown_size || total > max_cluster - std::min<uint64_t>(max_cluster, bytes.size())) {
      cut_ = where(at) + ": an element inside an open cluster of unknown or unbelievable size";
      break;
    }
    const size_t start = bytes.size();
    bytes.resize(start + size_t(total));
    in_.seek(at);
    const size_t got = in_.read(bytes.data() + start, size_t(total));
    if (got < total) {
      bytes.resize(start);
      cut_ = what + " is cut short: the file ends " + std::to_string(got) + " bytes into a " +
             std::to_string(total) + "-byte element of an open cluster (at byte " +
             std::to_string(at) + ")";
      break;
    }
    at += total;
  }
  next_element_ = cut_.empty() ? at : segment_end_;
}

// The next cluster's frames of our track into pending_; false at the end (or after the file
// was found cut inside an open cluster, whose whole frames were handed out first: then it
// throws the cut).
bool matroska_reader::load_cluster() {
  pending_.clear();
  pending_next_ = 0;
  pending_damaged_ = false;
  pending_damage_.clear();
  if (!cut_.empty()) {
    ended_ = true;
    const std::string cut = cut_;
    cut_.clear();
    throw tool_error(cut);
  }
  element_head head;
  if (!find_cluster(head)) {
    ended_ = true;
    return false;
  }
  const std::string what = in_.name() + ": frame " + std::to_string(frames_) +
                           " (cluster at byte " + std::to_string(head.position) + ")";
  if (head.unknown_size)
    read_open_cluster(head, what);
  else
    read_sized_cluster(head, what);
  ++clusters_read_;
  check_cluster_crc(head, what);
  take_blocks(head, what);
  return true;
}

// The CRC-32 element, where present, comes first and covers the rest of the cluster; an open
// cluster that was cut cannot be checked.
void matroska_reader::check_cluster_crc(const element_head& head, const std::string& what) {
  const std::vector<uint8_t>& bytes = cluster_;
  const size_t data = size_t(head.data - head.position);
  if (bytes.size() < data + 6 || bytes[data] != id_crc32 || bytes[data + 1] != 0x84 ||
      !cut_.empty()) {
    ++clusters_unchecked_;
    return;
  }
  const uint32_t stored = uint32_t(bytes[data + 2]) | uint32_t(bytes[data + 3]) << 8 |
                          uint32_t(bytes[data + 4]) << 16 | uint32_t(bytes[data + 5]) << 24;
  if (crc32(0, bytes.data() + data + 6, bytes.size() - data - 6) == stored) return;
  pending_damaged_ = true;
  pending_damage_ =
      "the CRC-32 of the cluster at byte " + std::to_string(head.position) + " does not match";
  if (!keep_damaged_)
    throw tool_error(what + " lies in a cluster whose CRC-32 does not match: the file is damaged");
}

// The cluster's blocks of our track, read here rather than by libmatroska: every size is
// checked against the bytes that hold it, and laced blocks (which no ZOK writer makes) are
// refused, so that no block costs more than its bytes to read.
void matroska_reader::take_blocks(const element_head& head, const std::string& what) {
  const std::vector<uint8_t>& bytes = cluster_;
  struct block_place {
    size_t at, size;
    int16_t relative;
  };
  std::vector<block_place> blocks;
  std::optional<uint64_t> cluster_time;
  auto block = [&](size_t at, size_t size) {
    int length = 0;
    bool unknown = false;
    const uint64_t track = read_vint(bytes, at, at + size, length, unknown);
    if (length == 0 || size < size_t(length) + 3)
      throw tool_error(what + ": a block whose header does not fit in it");
    if (track != track_) return;
    const size_t flags = at + size_t(length) + 2;
    if (bytes[flags] & 0x06)
      throw tool_error(what + ": a laced block (several frames in one), which no ZOK file holds");
    const auto relative = int16_t(uint16_t(bytes[flags - 2] << 8 | bytes[flags - 1]));
    if (size == size_t(length) + 3) throw tool_error(what + ": an empty block");
    blocks.push_back({flags + 1, at + size - flags - 1, relative});
  };
  size_t at = size_t(head.data - head.position);
  child_element c;
  while (next_child(bytes, at, bytes.size(), c, what)) {
    if (c.id == 0xE7) {  // the cluster's timestamp
      if (c.size > 8)
        throw tool_error(what + ": a cluster timestamp of " + std::to_string(c.size) + " bytes");
      uint64_t v = 0;
      for (size_t i = 0; i < c.size; ++i) v = v << 8 | bytes[c.data + i];
      cluster_time = v;
    } else if (c.id == 0xA3) {  // SimpleBlock
      block(c.data, c.size);
    } else if (c.id == 0xA0) {  // BlockGroup: its Block
      size_t inner = c.data;
      child_element g;
      while (next_child(bytes, inner, c.data + c.size, g, what))
        if (g.id == 0xA1) block(g.data, g.size);
    }
  }
  if (!cluster_time && !blocks.empty()) throw tool_error(what + ": a cluster without a timestamp");
  for (const block_place& b : blocks) {
    // Ticks of the timestamp scale; a time before 0 or beyond 2^63 ns is held at the bound.
    const uint64_t base = *cluster_time;
    const uint64_t step = uint64_t(b.relative < 0 ? -int64_t(b.relative) : int64_t(b.relative));
    const uint64_t ticks = b.relative < 0 ? (base > step ? base - step : 0)
                                          : (base > UINT64_MAX - step ? UINT64_MAX : base + step);
    const uint64_t time = ticks > uint64_t(INT64_MAX) / timestamp_scale_ ? uint64_t(INT64_MAX)
                                                                         : ticks * timestamp_scale_;
    pending_.push_back({head.position + b.at, time, b.at, b.size});
  }
}

// The first frame read sets the time origin; the first after a seek takes its index from its
// timestamp.
void matroska_reader::take_index() {
  const pending_frame& f = pending_[pending_next_];
  if (!time_origin_set_) {
    time_origin_ = f.time_ns;
    time_origin_set_ = true;
  }
  if (reindex_) {
    reindex_ = false;
    if (default_duration_ > 0 && f.time_ns >= time_origin_)
      frames_ = int64_t((f.time_ns - time_origin_ + default_duration_ / 2) / default_duration_);
  }
}

bool matroska_reader::next(std::vector<uint8_t>& frame, zok::frame_info& info) {
  while (pending_next_ >= pending_.size())
    if (!load_cluster()) return false;
  take_index();
  pending_frame& f = pending_[pending_next_++];
  frame_offset_ = f.offset;
  frame.assign(cluster_.begin() + std::ptrdiff_t(f.at),
               cluster_.begin() + std::ptrdiff_t(f.at + f.size));
  damage_ = pending_damaged_ ? pending_damage_ : std::string();
  const std::string what = in_.name() + ": frame " + std::to_string(frames_) + " (at byte " +
                           std::to_string(frame_offset_) + ")";
  // Every frame through the checked layer: one that it refuses stops the reading, or, when
  // checking the whole file, is returned as damaged.
  info = {};
  std::string problem;
  if (const zok::result<zok::frame_info> r = zok::probe(frame); !r) {
    problem = zok::message(r.err);
  } else {
    info = probe_frame(frame, what);
    if (size_t(info.byte_count) != frame.size())
      problem = "the block holds " + std::to_string(frame.size()) +
                " bytes where the frame's slice table says " + std::to_string(info.byte_count);
  }
  if (!problem.empty()) {
    if (!keep_damaged_) throw tool_error(what + ": " + problem);
    damage_ = damage_.empty() ? problem : damage_ + "; " + problem;
    info = {};
  }
  ++frames_;
  return true;
}

bool matroska_reader::at_end() {
  while (pending_next_ >= pending_.size())
    if (!load_cluster()) return true;
  return false;
}

namespace {

// libebml reads over broken parts of a master element: the Cues are walked here first, every
// cue point and its track positions fitting exactly.
void check_cues_structure(const std::vector<uint8_t>& bytes, size_t data, const std::string& what) {
  const std::string& name = what;
  size_t at = data;
  child_element point, positions, inner;
  while (next_child(bytes, at, bytes.size(), point, name, "index")) {
    if (point.id != 0xBB) continue;  // CuePoint
    size_t p = point.data;
    while (next_child(bytes, p, point.data + point.size, positions, name, "index")) {
      if (positions.id != 0xB7) continue;  // CueTrackPositions
      size_t q = positions.data;
      while (next_child(bytes, q, positions.data + positions.size, inner, name, "index")) {
      }
    }
  }
}

}  // namespace

void matroska_reader::load_cues() {
  if (cues_loaded_) return;
  cues_loaded_ = true;
  if (cues_at_ == 0 || !in_.seekable()) return;
  const uint64_t resume = in_.position();
  element_head head;
  try {
    if (read_head(segment_data_ + cues_at_, head) && head.id == id_cues) {
      const std::vector<uint8_t> bytes = read_element(head, max_cues, "cues");
      check_cues_structure(bytes, size_t(head.data - head.position), where(head.position));
      const auto cues = parse_element<KaxCues>(bytes, where(head.position) + ": the cues");
      for (EbmlElement* e : *cues) {
        if (EbmlId(*e) != EBML_ID(KaxCuePoint)) continue;
        auto& point = static_cast<KaxCuePoint&>(*e);
        const auto time = uint_child<KaxCueTime>(point);
        if (!time) continue;
        for (EbmlElement* p : point) {
          if (EbmlId(*p) != EBML_ID(KaxCueTrackPositions)) continue;
          auto& positions = static_cast<KaxCueTrackPositions&>(*p);
          if (uint_child<KaxCueTrack>(positions) != track_) continue;
          const auto cluster = uint_child<KaxCueClusterPosition>(positions);
          if (!cluster) continue;
          if (*cluster < segment_end_ - segment_data_)
            cues_.emplace_back(*time * timestamp_scale_, segment_data_ + *cluster);
          else
            ++cues_beyond_;
        }
      }
      std::sort(cues_.begin(), cues_.end());
    } else {
      cues_damage_ = where(segment_data_ + cues_at_) +
                     ": the seek head places the index (Cues) here, but it does not start here";
    }
  } catch (const tool_error& e) {
    cues_.clear();  // damaged cues: read on instead of seeking
    // The message without the file's name, which the caller gives.
    const std::string m = e.what(), prefix = in_.name() + ": ";
    cues_damage_ = m.rfind(prefix, 0) == 0 ? m.substr(prefix.size()) : m;
  }
  in_.seek(resume);
}

std::vector<std::string> matroska_reader::check_index() {
  load_cues();
  std::vector<std::string> problems;
  if (!cues_damage_.empty()) problems.push_back("the index (Cues) is damaged: " + cues_damage_);
  if (!in_.seekable()) return problems;
  const uint64_t resume = in_.position();
  int64_t wrong = 0;
  std::string first;
  for (const auto& [time, position] : cues_) {
    element_head head;
    bool cluster = false;
    try {
      cluster = read_head(position, head) && head.id == id_cluster;
    } catch (const tool_error&) {
    }
    if (!cluster && wrong++ == 0) first = std::to_string(position);
  }
  in_.seek(resume);
  if (cues_beyond_ > 0)
    problems.push_back("the index (Cues) is damaged: " + std::to_string(cues_beyond_) +
                       " cue points lead beyond the end of the file");
  if (wrong > 0)
    problems.push_back("the index (Cues) is damaged: " + std::to_string(wrong) + " of its " +
                       std::to_string(cues_.size()) + " cue points lead where no cluster starts" +
                       " (the first to byte " + first + ")");
  return problems;
}

int64_t matroska_reader::cue_points() {
  load_cues();
  return int64_t(cues_.size());
}

bool matroska_reader::skip_to(int64_t index) {
  if (index < frames_)
    throw tool_error(in_.name() + ": cannot go back to frame " + std::to_string(index));
  load_cues();
  if (index > frames_ && !cues_.empty() && default_duration_ > 0) {
    const uint64_t origin = time_origin_set_ ? time_origin_ : cues_.front().first;
    const uint64_t target = origin + uint64_t(index) * default_duration_;
    // The last cluster that starts at or before the frame.
    auto it = std::upper_bound(cues_.begin(), cues_.end(),
                               std::make_pair(target + default_duration_ / 2, UINT64_MAX));
    if (it != cues_.begin()) {
      --it;
      const int64_t at = int64_t((it->first - std::min(it->first, origin) + default_duration_ / 2) /
                                 default_duration_);
      if (at > frames_ + int64_t(pending_.size() - pending_next_)) {
        time_origin_ = origin;
        time_origin_set_ = true;
        pending_.clear();
        pending_next_ = 0;
        ended_ = false;
        next_element_ = it->second;
        frames_ = at;
        reindex_ = true;
      }
    }
  }
  while (frames_ < index) {
    // Skipped frames are not checked beyond their cluster's CRC.
    while (pending_next_ >= pending_.size())
      if (!load_cluster()) return false;
    take_index();
    if (frames_ >= index) break;
    ++pending_next_;
    ++frames_;
  }
  return true;
}

}  // namespace zok_tool
