// SPDX-License-Identifier: BSD-2-Clause
// Matroska files of ZOK frames written through libebml and libmatroska.
#include "matroska/writer.h"

#include <ebml/EbmlHead.h>
#include <ebml/EbmlSubHead.h>
#include <ebml/EbmlVoid.h>
#include <ebml/IOCallback.h>
#include <matroska/KaxCluster.h>
#include <matroska/KaxCues.h>
#include <matroska/KaxCuesData.h>
#include <matroska/KaxInfo.h>
#include <matroska/KaxInfoData.h>
#include <matroska/KaxSeekHead.h>
#include <matroska/KaxSegment.h>
#include <matroska/KaxSemantic.h>
#include <matroska/KaxTag.h>
#include <matroska/KaxTags.h>
#include <matroska/KaxTrackEntryData.h>
#include <matroska/KaxTrackVideo.h>
#include <matroska/KaxTracks.h>

#include <algorithm>
#include <cmath>

#include "codec.h"
#include "crc32.h"
#include "error.h"
#include "file_io.h"

namespace zok_tool {

using namespace libebml;
using namespace libmatroska;
using namespace mkv;

namespace {

// libebml's view of the tool's output file: every write checked, seeking to finish the file.
class output_callback : public IOCallback {
 public:
  explicit output_callback(output_file& out) : out_(out) {}
  uint32 read(void*, size_t) override { return 0; }
  void setFilePointer(int64 offset, seek_mode mode) override {
    const int64_t base = mode == seek_beginning ? 0
                         : mode == seek_current ? int64_t(out_.position())
                                                : int64_t(out_.end());
    if (base + offset < 0) throw tool_error(out_.name() + ": cannot seek before the start");
    out_.seek(uint64_t(base + offset));
  }
  size_t write(const void* data, size_t size) override {
    out_.write(data, size);
    return size;
  }
  uint64 getFilePointer() override { return out_.position(); }
  void close() override {}

 private:
  output_file& out_;
};

void add_simple_tag(KaxTag& tag, const std::string& name, const std::string& value) {
  KaxTagSimple& simple = AddNewChild<KaxTagSimple>(tag);
  GetChild<KaxTagName>(simple).SetValueUTF8(name);
  GetChild<KaxTagString>(simple).SetValueUTF8(value);
}

}  // namespace

struct matroska_writer::state {
  sequence_description description;
  output_file out;
  std::unique_ptr<output_callback> io;
  rational rate{30000, 1001};
  uint64_t duration_ns = 0;
  int32_t width = 0, height = 0;
  int64_t frames = 0;
  bool started = false;

  KaxSegment segment;
  EbmlVoid seek_space;
  KaxSeekHead seek_head;
  KaxInfo info;
  uint64_t info_at = 0;
  KaxTracks tracks;
  KaxTrackEntry* track = nullptr;
  KaxTags tags;
  std::vector<std::pair<uint64_t, uint64_t>> cue_points;  // (ticks, segment-relative offset)

  state(const std::string& path, const sequence_description& d) : description(d), out(path) {}

  void start(const zok::frame_info& first);
  void write_track(IOCallback& o);
  void write_tags(IOCallback& o);
};

matroska_writer::matroska_writer(const std::string& path, const sequence_description& d) {
  if (path == "-")
    throw usage_error("Matroska output must go to a file (it is finished by seeking back)");
  s_ = std::make_unique<state>(path, d);
  if (s_->out.direct())
    throw usage_error(path +
                      ": a Matroska file must go to a regular file (it is finished by "
                      "going back to the sizes and the index)");
  s_->io = std::make_unique<output_callback>(s_->out);
  if (d.frame_rate) s_->rate = *d.frame_rate;
  s_->duration_ns = frame_duration_ns(s_->rate);
}

matroska_writer::~matroska_writer() = default;

int64_t matroska_writer::frames() const { return s_->frames; }

bool matroska_writer::failed() const { return s_->out.failed(); }

void matroska_writer::state::start(const zok::frame_info& first) {
  width = first.width;
  height = first.height;
  IOCallback& o = *io;

  EbmlHead head;
  GetChild<EDocType>(head).SetValue("matroska");
  GetChild<EDocTypeVersion>(head).SetValue(4);
  GetChild<EDocTypeReadVersion>(head).SetValue(2);
  head.Render(o, true);

  segment.WriteHead(o, 8);
  {
    // libebml leaves a size of 0 until the end; "unknown" instead, so that a file whose
    // writing stopped (a live recording killed) is one that Matroska readers read on to its end.
    static constexpr uint8_t unknown[8] = {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const uint64_t after = o.getFilePointer();
    o.setFilePointer(int64(after - 8));
    o.writeFully(unknown, 8);
    o.setFilePointer(int64(after));
  }
  seek_space.SetSize(160);
  seek_space.Render(o);

  GetChild<KaxTimecodeScale>(info).SetValue(timestamp_scale);
  auto& duration = GetChild<KaxDuration>(info);
  duration.SetPrecision(EbmlFloat::FLOAT_64);
  duration.SetValue(0.0);
  GetChild<KaxMuxingApp>(info).SetValueUTF8("zok 1.0.0");
  GetChild<KaxWritingApp>(info).SetValueUTF8("zok 1.0.0");
  info_at = o.getFilePointer();
  info.Render(o);
  seek_head.IndexThis(info, segment);

  write_track(o);
  write_tags(o);
  started = true;
}

// The track entry: codec, default duration, picture size, interlacing, display shape, colour.
void matroska_writer::state::write_track(IOCallback& o) {
  track = &GetChild<KaxTrackEntry>(tracks);
  track->SetGlobalTimecodeScale(timestamp_scale);
  GetChild<KaxTrackNumber>(*track).SetValue(1);
  GetChild<KaxTrackUID>(*track).SetValue(zok_track_uid);
  GetChild<KaxTrackType>(*track).SetValue(track_video);
  GetChild<KaxCodecID>(*track).SetValue(codec_id);
  GetChild<KaxTrackFlagLacing>(*track).SetValue(0);
  GetChild<KaxTrackDefaultDuration>(*track).SetValue(duration_ns);
  auto& video = GetChild<KaxTrackVideo>(*track);
  GetChild<KaxVideoPixelWidth>(video).SetValue(uint64(width));
  GetChild<KaxVideoPixelHeight>(video).SetValue(uint64(height));
  if (description.interlace) {
    uint64_t flag = 0, order = 0;
    interlace_to_matroska(*description.interlace, flag, order);
    GetChild<KaxVideoFlagInterlaced>(video).SetValue(flag);
    GetChild<KaxVideoFieldOrder>(video).SetValue(order);
  }
  if (description.aspect && description.aspect->numerator > 0 &&
      description.aspect->denominator > 0) {
    // The display shape width x aspect : height, exact, scaled to about the picture's lines.
    const rational shape = reduced(int64_t(width) * description.aspect->numerator,
                                   int64_t(height) * description.aspect->denominator);
    const int64_t k = std::max<int64_t>(1, height / std::max<int64_t>(1, shape.denominator));
    if (shape.numerator * k < (int64_t(1) << 32) && shape.denominator * k < (int64_t(1) << 32)) {
      GetChild<KaxVideoDisplayWidth>(video).SetValue(uint64(shape.numerator * k));
      GetChild<KaxVideoDisplayHeight>(video).SetValue(uint64(shape.denominator * k));
    }
  }
  // The samples are always 8-bit 4:2:2 in the nominal (broadcast) range; the matrix is known
  // when the encode converted from RGB or was told it.
  auto& colour = GetChild<KaxVideoColour>(video);
  if (description.matrix)
    GetChild<KaxVideoColourMatrix>(colour).SetValue(
        *description.matrix == colour_matrix::bt709 ? 1 : 6);
  GetChild<KaxVideoBitsPerChannel>(colour).SetValue(8);
  GetChild<KaxVideoChromaSubsampHorz>(colour).SetValue(1);
  GetChild<KaxVideoChromaSubsampVert>(colour).SetValue(0);
  GetChild<KaxVideoColourRange>(colour).SetValue(1);
  tracks.Render(o);
  seek_head.IndexThis(tracks, segment);
}

// The tags: the encoder and its settings, the exact frame rate, the RGB range, and the
// interlacing, pixel aspect and matrix again.
void matroska_writer::state::write_tags(IOCallback& o) {
  KaxTag& tag = GetChild<KaxTag>(tags);
  auto& targets = GetChild<KaxTagTargets>(tag);
  GetChild<KaxTagTargetTypeValue>(targets).SetValue(50);
  GetChild<KaxTagTrackUID>(targets).SetValue(zok_track_uid);
  add_simple_tag(tag, "ENCODER", "zok 1.0.0");
  if (!description.encoder_settings.empty())
    add_simple_tag(tag, "ENCODER_SETTINGS", description.encoder_settings);
  add_simple_tag(tag, "ZOK_FRAME_RATE",
                 std::to_string(rate.numerator) + "/" + std::to_string(rate.denominator));
  if (description.range)
    add_simple_tag(tag, "ZOK_RGB_RANGE", *description.range == rgb_range::full ? "full" : "studio");
  // The video element says these as well, but a demuxer that does not know the codec passes
  // on only the tags.
  if (description.interlace) {
    const char i = *description.interlace;
    add_simple_tag(tag, "ZOK_INTERLACE",
                   i == 't'   ? "top-field-first"
                   : i == 'b' ? "bottom-field-first"
                   : i == 'm' ? "mixed"
                              : "progressive");
  }
  if (description.aspect && description.aspect->numerator > 0 &&
      description.aspect->denominator > 0)
    add_simple_tag(tag, "ZOK_PIXEL_ASPECT",
                   std::to_string(description.aspect->numerator) + "/" +
                       std::to_string(description.aspect->denominator));
  if (description.matrix)
    add_simple_tag(tag, "ZOK_MATRIX", *description.matrix == colour_matrix::bt709 ? "709" : "601");
  tags.Render(o);
  seek_head.IndexThis(tags, segment);
}

namespace {

// An EBML size in the fewest bytes that hold it (the all-ones value of each length is
// reserved for "unknown").
void put_size(std::vector<uint8_t>& out, uint64_t size) {
  int length = 1;
  while (length < 8 && size >= (uint64_t{1} << (7 * length)) - 1) ++length;
  const uint64_t marked = size | uint64_t{1} << (7 * length);
  for (int i = length - 1; i >= 0; --i) out.push_back(uint8_t(marked >> (8 * i)));
}

// An unsigned integer element's value in the fewest bytes (one for 0).
void put_unsigned(std::vector<uint8_t>& out, uint32_t id, uint64_t value) {
  out.push_back(uint8_t(id));
  int length = 1;
  while (length < 8 && (value >> (8 * length)) != 0) ++length;
  put_size(out, uint64_t(length));
  for (int i = length - 1; i >= 0; --i) out.push_back(uint8_t(value >> (8 * i)));
}

}  // namespace

// One cluster per frame: its Timestamp, one SimpleBlock (track 1, relative time 0, key
// frame) holding the frame, and a CRC-32 element first over everything after it.
void matroska_writer::make_cluster(std::span<const uint8_t> frame, int64_t index,
                                   cluster& out) const {
  const state& s = *s_;
  const zok::frame_info info = probe_frame(frame, "frame " + std::to_string(index));
  if (size_t(info.byte_count) != frame.size())
    throw tool_error("frame " + std::to_string(index) + ": " + std::to_string(frame.size()) +
                     " bytes where the slice table says " + std::to_string(info.byte_count));
  // Timestamps from the exact rate, so that they do not drift over a long sequence.
  const uint64_t time_ns = uint64_t(
      std::llround(1e9 * double(index) * double(s.rate.denominator) / double(s.rate.numerator)));
  const uint64_t ticks = (time_ns + timestamp_scale / 2) / timestamp_scale;
  std::vector<uint8_t> body;  // after the CRC-32 element, all but the frame itself
  body.reserve(32);
  put_unsigned(body, 0xE7, ticks);  // Timestamp
  body.push_back(0xA3);             // SimpleBlock
  put_size(body, 4 + frame.size());
  for (const uint8_t b : {uint8_t(0x81), uint8_t(0), uint8_t(0), uint8_t(0x80)}) body.push_back(b);
  uint32_t crc = crc32(0, body.data(), body.size());
  crc = crc32(crc, frame.data(), frame.size());
  std::vector<uint8_t>& head = out.head;
  head.clear();
  for (const uint8_t b : {uint8_t(0x1F), uint8_t(0x43), uint8_t(0xB6), uint8_t(0x75)})
    head.push_back(b);
  put_size(head, 6 + body.size() + frame.size());
  head.push_back(uint8_t(id_crc32));
  head.push_back(0x84);
  for (int i = 0; i < 4; ++i) head.push_back(uint8_t(crc >> (8 * i)));  // little-endian
  head.insert(head.end(), body.begin(), body.end());
  out.ticks = ticks;
}

void matroska_writer::write_cluster(std::span<const uint8_t> frame, const cluster& c) {
  state& s = *s_;
  const zok::frame_info info = probe_frame(frame, "frame " + std::to_string(s.frames));
  if (!s.started) s.start(info);
  if (info.width != s.width || info.height != s.height)
    throw tool_error("frame " + std::to_string(s.frames) + " is " + std::to_string(info.width) +
                     "x" + std::to_string(info.height) + " after frames of " +
                     std::to_string(s.width) + "x" + std::to_string(s.height) +
                     ": one Matroska track holds one picture size");
  const uint64_t position = s.io->getFilePointer() - s.segment.GetDataStart();
  s.io->writeFully(c.head.data(), c.head.size());
  s.io->writeFully(frame.data(), frame.size());
  s.cue_points.emplace_back(c.ticks, position);
  ++s.frames;
}

void matroska_writer::write_frame(std::span<const uint8_t> frame) {
  cluster c;
  make_cluster(frame, s_->frames, c);
  write_cluster(frame, c);
}

void matroska_writer::commit() {
  state& s = *s_;
  if (!s.started) throw tool_error(s.out.name() + ": no frame to write");
  IOCallback& o = *s.io;

  KaxCues cues;
  cues.SetGlobalTimecodeScale(timestamp_scale);
  for (const auto& [ticks, position] : s.cue_points) {
    KaxCuePoint& point = AddNewChild<KaxCuePoint>(cues);
    GetChild<KaxCueTime>(point).SetValue(ticks);
    auto& positions = GetChild<KaxCueTrackPositions>(point);
    GetChild<KaxCueTrack>(positions).SetValue(1);
    GetChild<KaxCueClusterPosition>(positions).SetValue(position);
  }
  cues.Render(o);
  s.seek_head.IndexThis(cues, s.segment);
  const uint64_t end = o.getFilePointer();

  s.seek_space.ReplaceWith(s.seek_head, o, true);
  GetChild<KaxDuration>(s.info).SetValue(double(s.frames) * double(s.duration_ns) /
                                         double(timestamp_scale));
  o.setFilePointer(int64(s.info_at));
  s.info.Render(o);
  if (s.segment.ForceSize(end - s.segment.GetDataStart())) s.segment.OverwriteHead(o);
  o.setFilePointer(int64(end));
  s.out.commit();
}

}  // namespace zok_tool
