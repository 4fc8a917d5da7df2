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

#include "zok.hpp"
#include "crc32.h"
#include "error.h"

namespace zok_tool {

using namespace libebml;
using namespace libmatroska;
using namespace mkv;

namespace {

// libebml's view of the sink. While `staging`, the bytes are held here instead, so that the
// header can be written and gone back over (its sizes) also on a sink that cannot seek.
class output_callback : public IOCallback {
 public:
  explicit output_callback(mkv::byte_sink& out) : out_(out) {}
  // The sink takes bytes and gives none back, so a read through libebml yields zero bytes.
  uint32 read(void*, size_t) override { return 0; }
  // Turns libebml's three kinds of seek into one absolute offset. Relative to the end means the
  // end of the staged bytes while the header is staged, and the highest position written
  // otherwise.
  void setFilePointer(int64 offset, seek_mode mode) override {
    const int64_t base = mode == seek_beginning ? 0
                         : mode == seek_current ? int64_t(getFilePointer())
                                                : int64_t(end());
    if (base + offset < 0) throw tool_error(out_.name() + ": cannot seek before the start");
    const uint64_t to = uint64_t(base + offset);
    if (staging_) {
      // The target may be the end of the staged bytes, where the next write appends, but not
      // beyond it. With 300 bytes staged from offset 0, offsets 0 to 300 pass and 301 throws.
      if (to < staged_at_ || to > staged_at_ + staged_.size())
        throw tool_error(out_.name() + ": a seek outside the header");
      at_ = size_t(to - staged_at_);
      return;
    }
    // A seek to where the sink already stands asks nothing of it, so it also passes on a sink that
    // cannot seek.
    if (to == out_.position()) return;
    if (!out_.can_seek()) throw tool_error(out_.name() + ": the output cannot seek");
    out_.seek(to);
  }
  size_t write(const void* data, size_t size) override {
    if (staging_) {
      const auto* bytes = static_cast<const uint8_t*>(data);
      // A write inside the staged bytes overwrites what is there and appends the rest. With 100
      // bytes staged and at_ at 92, a write of 12 replaces 8, appends 4 and leaves at_ at 104. It
      // relies on at_ never exceeding staged_.size().
      const size_t over = std::min(size, staged_.size() - at_);
      std::copy(bytes, bytes + over, staged_.begin() + ptrdiff_t(at_));
      staged_.insert(staged_.end(), bytes + over, bytes + size);
      at_ += size;
      return size;
    }
    out_.write(data, size);
    // After a seek back the position lies below the end, so the maximum keeps the end from
    // shrinking when header fields are rewritten.
    end_ = std::max(end_, out_.position());
    return size;
  }
  uint64 getFilePointer() override { return staging_ ? staged_at_ + at_ : out_.position(); }
  // Goes to the sink even while staging, ahead of the staged bytes, so it may be called only after
  // unstage(). The same holds for write_owned().
  void write_shared(std::span<const uint8_t> bytes, std::shared_ptr<const void> keep) {
    out_.write_shared(bytes, std::move(keep));
    end_ = std::max(end_, out_.position());
  }
  // A write of bytes the sink may keep (outside the header).
  void write_owned(std::vector<uint8_t>&& bytes) {
    out_.write_owned(std::move(bytes));
    end_ = std::max(end_, out_.position());
  }
  void close() override {}

  // Staged offsets count from the sink's present position. Positions noted while the header is
  // staged, such as info_at and the start of the segment's data, are therefore the final ones in
  // the output.
  void stage() {
    staging_ = true;
    staged_at_ = out_.position();
    staged_.clear();
    at_ = 0;
  }
  void unstage() {
    // Must be cleared before the write below, or write() would put the staged bytes back into
    // staged_ instead of passing them to the sink.
    staging_ = false;
    if (!staged_.empty()) write(staged_.data(), staged_.size());
    staged_.clear();
  }

 private:
  uint64_t end() const { return staging_ ? staged_at_ + staged_.size() : end_; }

  mkv::byte_sink& out_;
  uint64_t end_ = 0;
  bool staging_ = false;
  uint64_t staged_at_ = 0;
  // Index into staged_ of the next byte to write, from 0 to staged_.size().
  size_t at_ = 0;
  std::vector<uint8_t> staged_;
};

void add_simple_tag(KaxTag& tag, const std::string& name, const std::string& value) {
  // AddNewChild makes a new element at each call, where GetChild would return the first one again
  // and each tag would overwrite the last.
  KaxTagSimple& simple = AddNewChild<KaxTagSimple>(tag);
  GetChild<KaxTagName>(simple).SetValueUTF8(name);
  GetChild<KaxTagString>(simple).SetValueUTF8(value);
}

}  // namespace

// What the writer keeps from open() to commit(). The libebml elements are members, not locals of
// start(), because commit() goes back to the segment head, the reserved space and the info to fill
// them in.
struct matroska_writer::state {
  sequence_description description;
  std::vector<audio_track> audio;
  // Held by reference, so the sink has to outlive this state.
  mkv::byte_sink& out;
  std::unique_ptr<output_callback> io;
  bool seekable = false;
  // Used when the description gives no frame rate. The frame duration, the timestamps of
  // write_frame() and the rate tag follow from it.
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

  // The open cluster of write_frame_at / write_audio: its timestamp and the bytes after its
  // CRC-32 element (the Timestamp and the blocks).
  bool open = false;
  uint64_t cluster_ticks = 0;
  std::vector<uint8_t> body;
  // A frame not copied into the body: it goes between body[0, shared_at) and the rest.
  std::span<const uint8_t> shared;
  // Holds the memory behind `shared` until close_cluster() has passed it on; the span itself owns
  // nothing.
  std::shared_ptr<const void> shared_keep;
  // Sound can still join the cluster after the frame, and it lands in body behind this index. The
  // split keeps the frame directly after its own block header in the output.
  size_t shared_at = 0;
  uint64_t end_ns = 0;  // the end of the last block (for the duration)
  // A block that arrived before the header could be written. It owns a copy of its bytes, as the
  // caller's span need not last until the first frame.
  struct waiting_block {
    size_t track;  // 0 for video, else the audio track + 1
    uint64_t time_ns;
    uint8_t flags;
    std::vector<uint8_t> bytes;
  };
  std::vector<waiting_block> before_start;

  state(mkv::byte_sink& sink, const sequence_description& d, std::vector<audio_track> a)
      : description(d), audio(std::move(a)), out(sink) {}

  void start(const zok::frame_info& first);
  void write_track(IOCallback& o);
  void write_audio_tracks();
  void write_tags(IOCallback& o);
  void add_block(uint64_t track_number, uint64_t ticks, std::span<const uint8_t> bytes,
                 uint8_t flags = 0x80);
  void close_cluster();
  void audio_block(size_t index, std::span<const uint8_t> samples, uint64_t time_ns,
                   uint8_t flags = 0x80);
  void video_block(std::span<const uint8_t> frame, const zok::frame_info& info, uint64_t time_ns,
                   std::shared_ptr<const void> keep);
};

matroska_writer::matroska_writer(mkv::byte_sink& sink, const sequence_description& d,
                                 std::vector<audio_track> audio) {
  open(sink, d, std::move(audio));
}

void matroska_writer::open(mkv::byte_sink& sink, const sequence_description& d,
                           std::vector<audio_track> audio) {
  // Checked before any state exists or a byte is written. Floating samples pass only with 32 bits,
  // so 24-bit floating sound throws. Tracks that are not PCM are not checked here.
  for (const audio_track& a : audio)
    if (a.pcm() &&
        (a.channels < 1 || a.rate <= 0 || (a.bits != 16 && a.bits != 24 && a.bits != 32) ||
         (a.kind == audio_track::floating && a.bits != 32)))
      throw tool_error(sink.name() + ": sound of " + std::to_string(a.channels) + " channels and " +
                       std::to_string(a.bits) + "-bit samples cannot be written");
  s_ = std::make_unique<state>(sink, d, std::move(audio));
  // Asked once and kept: start() uses it to decide whether to reserve space, and commit() must
  // decide the same way when it fills that space in.
  s_->seekable = sink.can_seek();
  s_->io = std::make_unique<output_callback>(sink);
  if (d.frame_rate) s_->rate = *d.frame_rate;
  s_->duration_ns = frame_duration_ns(s_->rate);
}

matroska_writer::matroska_writer(std::unique_ptr<mkv::byte_sink> owned,
                                 const sequence_description& d, std::vector<audio_track> audio)
    : owned_sink_(std::move(owned)) {
  // Uses the member, since `owned` was moved from in the initializer and is null by now.
  open(*owned_sink_, d, std::move(audio));
}

matroska_writer::~matroska_writer() = default;

int64_t matroska_writer::frames() const { return s_->frames; }

bool matroska_writer::failed() const { return s_->out.failed(); }

namespace {

// The whole-frame check of zok::probe, as a tool_error, with the picture size that the
// library's query gives.
zok::frame_info probe_frame(std::span<const uint8_t> frame, const std::string& what) {
  const zok::result<zok::frame_info> r = zok::probe(frame);
  if (!r) throw tool_error(what + ": " + zok::message(r.err));
  zok_decode_param query{};
  query.flags = ZOK_DECODE_QUERY;
  query.frame = frame.data();
  zok_decode(&query);
  // byte_count comes from the query as well. Callers hold it against the length of the span they
  // were given, to catch a frame with bytes missing or left over.
  return {r.value.format_id, query.byte_count, query.width, query.height, r.value.quality};
}

}  // namespace

void matroska_writer::state::start(const zok::frame_info& first) {
  // The header waits for the first frame because the track entry needs its picture size, which
  // every later frame must match. Each IndexThis() below comes after the Render() of its element,
  // since the seek head stores the position that rendering gave it.
  width = first.width;
  height = first.height;
  IOCallback& o = *io;
  io->stage();

  EbmlHead head;
  GetChild<EDocType>(head).SetValue("matroska");
  GetChild<EDocTypeVersion>(head).SetValue(4);
  GetChild<EDocTypeReadVersion>(head).SetValue(2);
  head.Render(o, true);

  // The size field is given all 8 bytes at once, so that commit() can put the real size in the
  // same place however long the file became.
  segment.WriteHead(o, 8);
  {
    // libebml leaves a size of 0 until the end; "unknown" instead, so that a file whose
    // writing stopped (a live recording killed) is one that Matroska readers read on to its end.
    static constexpr uint8_t unknown[8] = {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const uint64_t after = o.getFilePointer();
    // The size field is the last thing WriteHead() wrote, hence 8 bytes back. The header is still
    // staged, so this works without a seekable sink.
    o.setFilePointer(int64(after - 8));
    o.writeFully(unknown, 8);
    o.setFilePointer(int64(after));
  }
  if (seekable) {
    // Room for the seek head, which has to wait for the position of the Cues but stands at the
    // front of the segment. commit() writes it over this space, so it has to fit.
    seek_space.SetSize(160);
    seek_space.Render(o);
  }

  GetChild<KaxTimecodeScale>(info).SetValue(timestamp_scale);
  if (seekable) {
    // Filled in by commit(); a live file has none (its readers take the end as it comes).
    auto& duration = GetChild<KaxDuration>(info);
    // Fixes the width of the value. commit() renders the info again over the same bytes, and a
    // change in length would run into the tracks that follow.
    duration.SetPrecision(EbmlFloat::FLOAT_64);
    duration.SetValue(0.0);
  }
  GetChild<KaxMuxingApp>(info).SetValueUTF8("zok 1.0.0");
  GetChild<KaxWritingApp>(info).SetValueUTF8("zok 1.0.0");
  info_at = o.getFilePointer();
  info.Render(o);
  seek_head.IndexThis(info, segment);

  write_track(o);
  write_tags(o);
  // The finished header reaches the sink in one forward write.
  io->unstage();
  out.flush();
  started = true;
}

// The track entry: codec, default duration, picture size, interlacing, display shape, colour.
void matroska_writer::state::write_track(IOCallback& o) {
  // GetChild creates the first entry of the track list. The sound entries are added with
  // AddNewChild, so this one stays the video track.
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
    // 720x576 with pixels of 16:15 gives 11520:8640, reduced to 4:3; k is 576 / 3 = 192 and the
    // display size 768x576. Where the height is no multiple, the shape wins over the line count:
    // 720x480 with 10:11 gives 15:11, k = 43 and 645x473.
    const int64_t k = std::max<int64_t>(1, height / std::max<int64_t>(1, shape.denominator));
    // A shape whose terms do not stay below 2^32 gets no display size here; write_tags() still
    // records the pixel aspect itself.
    if (shape.numerator * k < (int64_t(1) << 32) && shape.denominator * k < (int64_t(1) << 32)) {
      GetChild<KaxVideoDisplayWidth>(video).SetValue(uint64(shape.numerator * k));
      GetChild<KaxVideoDisplayHeight>(video).SetValue(uint64(shape.denominator * k));
    }
  }
  // The samples are always 8-bit 4:2:2 in the nominal (broadcast) range; the matrix is known
  // when the encode converted from RGB or was told it.
  auto& colour = GetChild<KaxVideoColour>(video);
  // In Matroska's numbering 1 is BT.709 and 6 is the BT.601 matrix. An unknown matrix is left out,
  // not guessed.
  if (description.matrix)
    GetChild<KaxVideoColourMatrix>(colour).SetValue(
        *description.matrix == colour_matrix::bt709 ? 1 : 6);
  GetChild<KaxVideoBitsPerChannel>(colour).SetValue(8);
  // Counts the chroma samples dropped for each one kept: 1 across and 0 down is 4:2:2.
  GetChild<KaxVideoChromaSubsampHorz>(colour).SetValue(1);
  GetChild<KaxVideoChromaSubsampVert>(colour).SetValue(0);
  GetChild<KaxVideoColourRange>(colour).SetValue(1);
  // Has to come before the render, as one Tracks element holds the video and the sound entries.
  write_audio_tracks();
  tracks.Render(o);
  seek_head.IndexThis(tracks, segment);
}

// The tags: the encoder and its settings, the exact frame rate, the RGB range, and the
// interlacing, pixel aspect and matrix again.
void matroska_writer::state::write_tags(IOCallback& o) {
  KaxTag& tag = GetChild<KaxTag>(tags);
  auto& targets = GetChild<KaxTagTargets>(tag);
  GetChild<KaxTagTargetTypeValue>(targets).SetValue(50);
  // The same UID as in write_track(); this is what ties the tags to the video track.
  GetChild<KaxTagTrackUID>(targets).SetValue(zok_track_uid);
  add_simple_tag(tag, "ENCODER", "zok 1.0.0");
  if (!description.encoder_settings.empty())
    add_simple_tag(tag, "ENCODER_SETTINGS", description.encoder_settings);
  // The default duration in the track is in whole nanoseconds and cannot hold every rate: a frame
  // at 30000/1001 lasts 33366666.67 ns. The fraction as text loses nothing.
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

// Tracks 2 on: the sound, PCM samples without lacing.
void matroska_writer::state::write_audio_tracks() {
  for (size_t i = 0; i < audio.size(); ++i) {
    const audio_track& a = audio[i];
    auto& entry = AddNewChild<KaxTrackEntry>(tracks);
    entry.SetGlobalTimecodeScale(timestamp_scale);
    // Sound track i, counted from 0, is number 2 + i. audio_block() puts the same number into its
    // blocks, so the two must change together.
    GetChild<KaxTrackNumber>(entry).SetValue(2 + i);
    GetChild<KaxTrackUID>(entry).SetValue(audio_track_uid + i);
    GetChild<KaxTrackType>(entry).SetValue(a.type);
    // A codec ID given by the caller comes first; the sample kind decides only when there is none.
    GetChild<KaxCodecID>(entry).SetValue(!a.codec_id.empty()               ? a.codec_id
                                         : a.kind == audio_track::floating ? "A_PCM/FLOAT/IEEE"
                                                                           : "A_PCM/INT/LIT");
    if (!a.codec_private.empty())
      GetChild<KaxCodecPrivate>(entry).CopyBuffer(a.codec_private.data(),
                                                  uint32(a.codec_private.size()));
    // write_block() passes the caller's flags on for tracks that are not PCM, and those flags may
    // announce lacing. PCM blocks are written without it.
    GetChild<KaxTrackFlagLacing>(entry).SetValue(a.pcm() ? 0 : 1);
    if (!a.name.empty()) GetChild<KaxTrackName>(entry).SetValueUTF8(a.name);
    if (!a.language.empty()) GetChild<KaxTrackLanguage>(entry).SetValue(a.language);
    if (a.default_duration > 0)
      GetChild<KaxTrackDefaultDuration>(entry).SetValue(a.default_duration);
    if (a.type == track_audio) {
      auto& sound = GetChild<KaxTrackAudio>(entry);
      // open() has ensured a positive rate and channel count for PCM only, so the fallbacks here
      // serve the other sound tracks.
      GetChild<KaxAudioSamplingFreq>(sound).SetValue(a.rate > 0 ? a.rate : 8000.0);
      GetChild<KaxAudioChannels>(sound).SetValue(uint64(std::max(1, a.channels)));
      if (a.bits > 0) GetChild<KaxAudioBitDepth>(sound).SetValue(uint64(a.bits));
    }
  }
}

namespace {

// An EBML size in the fewest bytes that hold it (the all-ones value of each length is
// reserved for "unknown").
void put_size(std::vector<uint8_t>& out, uint64_t size) {
  // Each byte of length gives 7 bits of value. 126 fits in one byte, 0xFE; 127 would be all ones
  // there, so it takes two, 0x40 0x7F.
  int length = 1;
  while (length < 8 && size >= (uint64_t{1} << (7 * length)) - 1) ++length;
  // The marker bit just above the value bits tells a reader how many bytes the size has.
  const uint64_t marked = size | uint64_t{1} << (7 * length);
  for (int i = length - 1; i >= 0; --i) out.push_back(uint8_t(marked >> (8 * i)));
}

// An unsigned integer element's value in the fewest bytes (one for 0).
void put_unsigned(std::vector<uint8_t>& out, uint32_t id, uint64_t value) {
  // Writes the low byte of the ID alone, so it serves only elements with a one-byte ID. A
  // Timestamp of 1001 becomes E7 82 03 E9.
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
  // Takes only the rate from the state and changes nothing in it, so a cluster can be made before
  // the header exists and apart from the others. Order matters in write_cluster(), which writes at
  // the current end.
  const state& s = *s_;
  const zok::frame_info info = probe_frame(frame, "frame " + std::to_string(index));
  if (size_t(info.byte_count) != frame.size())
    throw tool_error("frame " + std::to_string(index) + ": " + std::to_string(frame.size()) +
                     " bytes where the slice table says " + std::to_string(info.byte_count));
  // Timestamps from the exact rate, so that they do not drift over a long sequence.
  const uint64_t time_ns = uint64_t(
      std::llround(1e9 * double(index) * double(s.rate.denominator) / double(s.rate.numerator)));
  // Rounds to the nearest tick. At 30000/1001 and a scale of 1000000, frame 1 is at 33366667 ns,
  // tick 33, and frame 2 at 66733333 ns, tick 67.
  const uint64_t ticks = (time_ns + timestamp_scale / 2) / timestamp_scale;
  std::vector<uint8_t> body;  // after the CRC-32 element, all but the frame itself
  body.reserve(32);
  put_unsigned(body, 0xE7, ticks);  // Timestamp
  body.push_back(0xA3);             // SimpleBlock
  // The 4 bytes are the block's own header: one for the track number, two for the relative time,
  // one for the flags.
  put_size(body, 4 + frame.size());
  for (const uint8_t b : {uint8_t(0x81), uint8_t(0), uint8_t(0), uint8_t(0x80)}) body.push_back(b);
  // The checksum runs over body and then the frame, the order in which they stand in the file.
  uint32_t crc = crc32(0, body.data(), body.size());
  crc = crc32(crc, frame.data(), frame.size());
  std::vector<uint8_t>& head = out.head;
  head.clear();
  for (const uint8_t b : {uint8_t(0x1F), uint8_t(0x43), uint8_t(0xB6), uint8_t(0x75)})
    head.push_back(b);
  // The 6 bytes are the CRC-32 element: its ID, its size (0x84, meaning 4) and four bytes of
  // value.
  put_size(head, 6 + body.size() + frame.size());
  head.push_back(uint8_t(id_crc32));
  head.push_back(0x84);
  for (int i = 0; i < 4; ++i) head.push_back(uint8_t(crc >> (8 * i)));  // little-endian
  // The head ends with the block header, so the frame's bytes have to follow it directly, as
  // write_cluster() writes them.
  head.insert(head.end(), body.begin(), body.end());
  out.ticks = ticks;
}

void matroska_writer::write_cluster(std::span<const uint8_t> frame, const cluster& c) {
  state& s = *s_;
  const zok::frame_info info = probe_frame(frame, "frame " + std::to_string(s.frames));
  // Comes before the position is taken below, since the segment's data has no start until its head
  // is written.
  if (!s.started) s.start(info);
  if (info.width != s.width || info.height != s.height)
    throw tool_error("frame " + std::to_string(s.frames) + " is " + std::to_string(info.width) +
                     "x" + std::to_string(info.height) + " after frames of " +
                     std::to_string(s.width) + "x" + std::to_string(s.height) +
                     ": one Matroska track holds one picture size");
  // Taken before the writes, so it points at the cluster's first byte. Cues count from the start
  // of the segment's data, not of the file.
  const uint64_t position = s.io->getFilePointer() - s.segment.GetDataStart();
  s.io->writeFully(c.head.data(), c.head.size());
  s.io->writeFully(frame.data(), frame.size());
  s.out.flush();
  s.cue_points.emplace_back(c.ticks, position);
  ++s.frames;
  s.end_ns = std::max(s.end_ns, c.ticks * timestamp_scale + s.duration_ns);
}

void matroska_writer::write_frame(std::span<const uint8_t> frame) {
  // The index is the number of frames written so far, so timestamps follow from count and rate
  // alone.
  cluster c;
  make_cluster(frame, s_->frames, c);
  write_cluster(frame, c);
}

namespace {

uint64_t ticks_of(uint64_t time_ns) { return (time_ns + timestamp_scale / 2) / timestamp_scale; }

}  // namespace

// A SimpleBlock of one key frame (no lacing) at `ticks` in the open cluster.
void matroska_writer::state::add_block(uint64_t track_number, uint64_t ticks,
                                       std::span<const uint8_t> bytes, uint8_t flags) {
  // A signed 16-bit offset, high byte first: 300 ticks after the cluster's time is 01 2C. Callers
  // keep it in range: video opens a cluster at its own time and passes 0, and audio_block() opens
  // a new one beyond 32767.
  const auto relative = int64_t(ticks) - int64_t(cluster_ticks);
  body.push_back(0xA3);
  put_size(body, 4 + bytes.size());
  // The track number as a one-byte EBML number, which holds 1 to 126.
  body.push_back(uint8_t(0x80 | track_number));
  body.push_back(uint8_t(uint16_t(relative) >> 8));
  body.push_back(uint8_t(relative));
  body.push_back(flags);
  body.insert(body.end(), bytes.begin(), bytes.end());
}

// Writes the open cluster: its size, the CRC-32 over what follows it, then its bytes.
void matroska_writer::state::close_cluster() {
  // Without an open cluster this does nothing, so callers need not look first.
  if (!open) return;
  open = false;
  std::vector<uint8_t> head;
  for (const uint8_t b : {uint8_t(0x1F), uint8_t(0x43), uint8_t(0xB6), uint8_t(0x75)})
    head.push_back(b);
  put_size(head, 6 + body.size() + shared.size());
  uint32_t crc = 0;
  // The checksum has to cover the pieces in the order they are written below: body up to
  // shared_at, the frame, then the sound that joined after it.
  if (!shared.empty()) {
    crc = crc32(crc, body.data(), shared_at);
    crc = crc32(crc, shared.data(), shared.size());
    crc = crc32(crc, body.data() + shared_at, body.size() - shared_at);
  } else {
    crc = crc32(0, body.data(), body.size());
  }
  head.push_back(uint8_t(id_crc32));
  head.push_back(0x84);
  for (int i = 0; i < 4; ++i) head.push_back(uint8_t(crc >> (8 * i)));  // little-endian
  io->writeFully(head.data(), head.size());
  if (!shared.empty()) {
    io->writeFully(body.data(), shared_at);
    io->write_shared(shared, std::move(shared_keep));
    io->write_owned(std::vector<uint8_t>(body.begin() + std::ptrdiff_t(shared_at), body.end()));
    // Cleared so that a following cluster of sound alone does not take this frame for its own.
    shared = {};
    shared_keep.reset();
  } else {
    io->write_owned(std::move(body));
  }
  body = {};
  out.flush();
}

void matroska_writer::state::video_block(std::span<const uint8_t> frame,
                                         const zok::frame_info& probed, uint64_t time_ns,
                                         std::shared_ptr<const void> keep) {
  if (probed.width != width || probed.height != height)
    throw tool_error("frame " + std::to_string(frames) + " is " + std::to_string(probed.width) +
                     "x" + std::to_string(probed.height) + " after frames of " +
                     std::to_string(width) + "x" + std::to_string(height) +
                     ": one Matroska track holds one picture size");
  // The last cluster has to be out before the cue point below is taken. Only then does the output
  // position equal the place where this cluster will start, although its bytes are written later.
  close_cluster();
  const uint64_t ticks = ticks_of(time_ns);
  cue_points.emplace_back(ticks, io->getFilePointer() - segment.GetDataStart());
  open = true;
  cluster_ticks = ticks;
  body.clear();
  put_unsigned(body, 0xE7, ticks);
  if (keep) {
    // The block's header here, its frame where it is.
    body.push_back(0xA3);
    // Counts the frame's bytes although they stay outside body, since the block in the file
    // includes them.
    put_size(body, 4 + frame.size());
    for (const uint8_t b : {uint8_t(0x81), uint8_t(0), uint8_t(0), uint8_t(0x80)})
      body.push_back(b);
    shared = frame;
    shared_keep = std::move(keep);
    shared_at = body.size();
  } else {
    body.reserve(frame.size() + 64);
    add_block(1, ticks, frame);
  }
  ++frames;
  end_ns = std::max(end_ns, time_ns + duration_ns);
}

// Sound goes into the open cluster while its time is within reach of the cluster's (a block's
// time is a 16-bit offset from it), else into a cluster of its own.
void matroska_writer::state::audio_block(size_t index, std::span<const uint8_t> samples,
                                         uint64_t time_ns, uint8_t flags) {
  const uint64_t ticks = ticks_of(time_ns);
  // A cluster at tick 1000 takes sound from tick 1000 to 33767. Sound at 999 or 33768 closes it,
  // even with a video frame inside, and opens another. Clusters opened here get no cue point; only
  // video frames do.
  if (!open || ticks < cluster_ticks || ticks - cluster_ticks > 32767) {
    close_cluster();
    open = true;
    cluster_ticks = ticks;
    body.clear();
    put_unsigned(body, 0xE7, ticks);
  }
  add_block(2 + index, ticks, samples, flags);
  const audio_track& a = audio[index];
  // PCM is timed by its length: 1920 bytes at 4 bytes per sample of all channels are 480 samples,
  // at 48000 Hz 10 ms. Other tracks count their default duration.
  uint64_t duration = a.default_duration;
  if (a.pcm())
    duration =
        uint64_t(std::llround(double(samples.size() / size_t(a.frame_bytes())) / a.rate * 1e9));
  end_ns = std::max(end_ns, time_ns + duration);
}

void matroska_writer::write_frame_at(std::span<const uint8_t> frame, uint64_t time_ns,
                                     std::shared_ptr<const void> keep) {
  state& s = *s_;
  const zok::frame_info info = probe_frame(frame, "frame " + std::to_string(s.frames));
  // Checked before the header is started, so a frame of the wrong length leaves the writer as it
  // was.
  if (size_t(info.byte_count) != frame.size())
    throw tool_error("frame " + std::to_string(s.frames) + ": " + std::to_string(frame.size()) +
                     " bytes where the slice table says " + std::to_string(info.byte_count));
  if (!s.started) {
    s.start(info);
    // What came before the first frame, in its order.
    std::vector<state::waiting_block> waiting = std::move(s.before_start);
    // The header is out by now, so the sound can go to clusters of its own ahead of the first
    // frame. The 1 that the queue adds to the track index is taken off again.
    for (const state::waiting_block& w : waiting)
      s.audio_block(w.track - 1, w.bytes, w.time_ns, w.flags);
  }
  // With `keep` the frame is not copied and its bytes must stay unchanged until the cluster is
  // closed, by a later block or by commit(). Without it they are copied before this returns.
  s.video_block(frame, info, time_ns, std::move(keep));
}

void matroska_writer::write_audio(size_t track, std::span<const uint8_t> samples,
                                  uint64_t time_ns) {
  state& s = *s_;
  if (track >= s.audio.size())
    throw tool_error(s.out.name() + ": no audio track " + std::to_string(track));
  const size_t unit = size_t(s.audio[track].frame_bytes());
  // The duration in audio_block() counts whole samples, so an empty block or one that ends within
  // a sample is refused.
  if (samples.empty() || samples.size() % unit != 0)
    throw tool_error(s.out.name() + ": a block of sound of " + std::to_string(samples.size()) +
                     " bytes, not whole samples of " + std::to_string(unit) + " bytes");
  if (!s.started) {
    s.before_start.push_back({track + 1, time_ns, 0x80, {samples.begin(), samples.end()}});
    return;
  }
  s.audio_block(track, samples, time_ns);
}

void matroska_writer::write_block(size_t track, std::span<const uint8_t> bytes, uint64_t time_ns,
                                  uint8_t flags) {
  state& s = *s_;
  if (track >= s.audio.size())
    throw tool_error(s.out.name() + ": no track " + std::to_string(track + 2));
  // PCM takes the way through write_audio(), which checks for whole samples and sets its own
  // flags; the caller's flags are dropped.
  if (s.audio[track].pcm()) {
    write_audio(track, bytes, time_ns);
    return;
  }
  if (!s.started) {
    s.before_start.push_back({track + 1, time_ns, flags, {bytes.begin(), bytes.end()}});
    return;
  }
  s.audio_block(track, bytes, time_ns, flags);
}

void matroska_writer::commit() {
  state& s = *s_;
  // Without a video frame there is no header either. Sound that was still waiting for one is not
  // written.
  if (!s.started) throw tool_error(s.out.name() + ": no frame to write");
  // The last cluster is still held in memory until here, and the Cues have to follow it.
  s.close_cluster();
  IOCallback& o = *s.io;
  if (!s.seekable) {
    // A live file: it ends with its last cluster.
    s.out.flush();
    s.out.finish();
    return;
  }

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
  // Noted before going back into the header: both the segment's size and the final seek below need
  // it.
  const uint64_t end = o.getFilePointer();

  // Waits until here because the seek head must list the Cues too, whose position is known only
  // once they are rendered.
  s.seek_space.ReplaceWith(s.seek_head, o, true);
  // Without sound tracks the length is frames times frame duration, whatever times
  // write_frame_at() was given. With them it is the end of the block that ends last.
  const double duration_ns =
      s.audio.empty() ? double(s.frames) * double(s.duration_ns) : double(s.end_ns);
  // Matroska gives the duration in ticks of the timestamp scale, so the nanoseconds are divided by
  // it.
  GetChild<KaxDuration>(s.info).SetValue(duration_ns / double(timestamp_scale));
  o.setFilePointer(int64(s.info_at));
  s.info.Render(o);
  // Replaces the unknown size from start(). It covers everything from the first byte after the
  // segment head through the Cues.
  if (s.segment.ForceSize(end - s.segment.GetDataStart())) s.segment.OverwriteHead(o);
  // Puts the sink back at the end of the file, so that finish() does not find it inside the
  // header.
  o.setFilePointer(int64(end));
  s.out.flush();
  s.out.finish();
}

}  // namespace zok_tool
