// Matroska files of ZOK frames, through libebml and libmatroska.
#include "matroska_io.h"

#include <ebml/EbmlHead.h>
#include <ebml/EbmlStream.h>
#include <ebml/EbmlSubHead.h>
#include <ebml/EbmlVoid.h>
#include <ebml/IOCallback.h>
#include <ebml/MemReadIOCallback.h>
#include <matroska/KaxBlock.h>
#include <matroska/KaxCluster.h>
#include <matroska/KaxContentEncoding.h>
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
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>

#include "codec.h"
#include "crc32.h"
#include "error.h"

namespace zok_tool {

using namespace libebml;
using namespace libmatroska;

namespace {

// Writes ZOK frames as one Matroska cluster each and reads such tracks back. On the writing side
// the first frame triggers start(), which puts down the headers; hand-built clusters follow, and
// commit() adds the cues and goes back to fill in what was unknown. On the reading side the
// constructor walks the elements up to the first cluster, load_cluster() turns one cluster at a
// time into a list of pending frames, and next() copies them out. Pending frames are offsets into
// the shared cluster buffer, so they are valid only until the next cluster is loaded. skip_to()
// jumps by the cues where it can and otherwise reads forward.
constexpr uint64_t timestamp_scale = 1000000;  // ns per tick: millisecond timestamps
// The track entry and the tags' target both carry this number: it is what ties the tags to the
// track, so the two must stay equal.
constexpr uint64_t zok_track_uid = 0x5A4F4B;
constexpr const char* codec_id = "V_ZOK";

// Element IDs the reader looks for before handing the bytes to libmatroska.
constexpr uint32_t id_ebml = 0x1A45DFA3, id_segment = 0x18538067, id_seek_head = 0x114D9B74,
                   id_info = 0x1549A966, id_tracks = 0x1654AE6B, id_tags = 0x1254C367,
                   id_cues = 0x1C53BB6B, id_cluster = 0x1F43B675, id_crc32 = 0xBF;

// Sizes beyond these are not believed: the header elements of a file of frames are small.
constexpr uint64_t max_header_element = 16u << 20;
// The writer adds one cue point for each frame, so the index grows with the length of the file and
// gets a larger bound than the other header elements.
constexpr uint64_t max_cues = 256u << 20;
constexpr uint64_t max_cluster = 512u << 20;

// libebml's view of the tool's output file: every write checked, seeking to finish the file.
class output_callback : public IOCallback {
 public:
  explicit output_callback(output_file& out) : out_(out) {}
  uint32 read(void*, size_t) override { return 0; }
  // Turns libebml's three seek modes into an absolute offset. With the position at 100, an offset
  // of -40 from the current position gives 60; a result below 0 throws before the cast to unsigned
  // could turn it into a huge offset.
  void setFilePointer(int64 offset, seek_mode mode) override {
    const int64_t base = mode == seek_beginning ? 0
                         : mode == seek_current ? int64_t(out_.position())
                                                : int64_t(out_.end());
    if (base + offset < 0) throw tool_error(out_.name() + ": cannot seek before the start");
    out_.seek(uint64_t(base + offset));
  }
  // The full size is returned whatever happens, so a failed write can reach libebml only as an
  // exception from the output file.
  size_t write(const void* data, size_t size) override {
    out_.write(data, size);
    return size;
  }
  uint64 getFilePointer() override { return out_.position(); }
  // The output file belongs to the writer's state and is finished by commit(), so a close from
  // libebml must leave it open.
  void close() override {}

 private:
  output_file& out_;
};

// Rounds to whole nanoseconds, as the track stores it: 25/1 gives 40000000 and 30000/1001 gives
// 33366667. The numerator must not be zero.
uint64_t frame_duration_ns(const rational& rate) {
  return uint64_t(std::llround(1e9 * double(rate.denominator) / double(rate.numerator)));
}

// For 0 and 0 the greatest common divisor is 0, and the pair is returned as it came instead of
// being divided by it.
rational reduced(int64_t n, int64_t d) {
  const int64_t g = std::gcd(n, d);
  return g > 0 ? rational{n / g, d / g} : rational{n, d};
}

// The simplest fraction p/q (smallest q) with lo <= p/q <= hi, by the Stern-Brocot descent.
rational simplest_between(double lo, double hi) {
  int64_t pn = 0, pd = 1, qn = 1, qd = 0;  // the bounds lo > pn/pd and hi < qn/qd
  for (int i = 0; i < 200; ++i) {
    const int64_t mn = pn + qn, md = pd + qd;
    // The mediant of the two bounds is the simplest fraction between them, so the first one to
    // fall inside the range is the answer.
    const double m = double(mn) / double(md);
    if (m < lo) {
      // Take as many steps towards q as stay below lo at once.
      int64_t k = 1;
      while (double(pn + (k * 2) * qn) / double(pd + (k * 2) * qd) < lo && k < (1 << 30)) k *= 2;
      // k is a power of two whose steps still stay below lo, so a far target takes few rounds. For
      // the range 7.9 to 8.1 the lower bound goes from 0/1 to 4/1, 6/1 and 7/1, and the next
      // mediant, 8/1, is returned.
      pn += k * qn, pd += k * qd;
    } else if (m > hi) {
      int64_t k = 1;
      while (double(qn + (k * 2) * pn) / double(qd + (k * 2) * pd) > hi && k < (1 << 30)) k *= 2;
      qn += k * pn, qd += k * pd;
    } else {
      return {mn, md};
    }
    if (pd > 1000000000 || qd > 1000000000) break;
  }
  // Reached when the descent gives up, after 200 rounds or at a denominator above 1000000000. The
  // upper bound is rounded to thousandths, so 23.9764 gives 2997/125, and is kept at 1/1000 or
  // more so that the rate is never zero.
  return reduced(std::max<int64_t>(1, std::llround(hi * 1000)), 1000);
}

}  // namespace

// A stored duration is rounded to whole nanoseconds, so each rate whose duration lies within half
// a nanosecond of it fits equally well. Whole rates are tried first, then those over 1001, then
// the simplest fraction in the range. The duration is divided by and must not be 0.
rational rate_from_duration(uint64_t ns) {
  const double d = double(ns);
  const double lo = 1e9 / (d + 0.5), hi = 1e9 / (d - 0.5);
  const int64_t whole = std::llround(1e9 / d), ntsc = std::llround(1e9 * 1.001 / d);
  if (whole > 0 && double(whole) >= lo && double(whole) <= hi) return {whole, 1};
  const double n = double(ntsc) * 1000.0 / 1001.0;
  // For 33366667 ns the whole rate 30 lies outside the range, but ntsc is also 30 and 30000/1001
  // lies inside, so that fraction is returned exactly.
  if (ntsc > 0 && n >= lo && n <= hi) return reduced(ntsc * 1000, 1001);
  // For 80000000 ns neither 13 nor 13000/1001 fits, and the descent finds 25/2.
  return simplest_between(lo, hi);
}

namespace {

// The default duration of a rate, in whole nanoseconds as the track stores it.
bool rate_matches_duration(const rational& r, uint64_t ns) {
  // The signs are tested first because frame_duration_ns divides by the numerator, and the rate
  // tested here comes from a tag in the file.
  return r.numerator > 0 && r.denominator > 0 && frame_duration_ns(r) == ns;
}

// The field order element for a Y4M interlace letter, and back.
void interlace_to_matroska(char i, uint64_t& flag, uint64_t& order) {
  switch (i) {
    case 't': flag = 1, order = 1; break;
    case 'b': flag = 1, order = 6; break;
    // Order 2 has no case of its own in interlace_from_matroska, whose default turns it back into
    // 'm'.
    case 'm': flag = 1, order = 2; break;
    default: flag = 2, order = 0; break;
  }
}

// Without the interlaced flag (mkvmerge passes the field order on alone) the field order
// decides.
std::optional<char> interlace_from_matroska(std::optional<uint64_t> flag,
                                            std::optional<uint64_t> order) {
  if (flag == 2u) return 'p';
  // The progressive flag has already been dealt with. With neither the interlaced flag nor a field
  // order nothing is known, which is kept apart from 'p' so that the description stays empty.
  if (flag != 1u && !order) return std::nullopt;
  if (!order) return 'm';
  switch (*order) {
    case 0: return 'p';
    case 1:
    case 14: return 't';
    case 6:
    case 9: return 'b';
    default: return 'm';
  }
}

// AddNewChild makes a fresh element on each call. GetChild would return the first simple tag
// again, and each call would overwrite the one before it.
void add_simple_tag(KaxTag& tag, const std::string& name, const std::string& value) {
  KaxTagSimple& simple = AddNewChild<KaxTagSimple>(tag);
  GetChild<KaxTagName>(simple).SetValueUTF8(name);
  GetChild<KaxTagString>(simple).SetValueUTF8(value);
}

}  // namespace

// These four bytes are the EBML header's ID, so other EBML files pass as well; the reader's
// constructor checks the document type. Input shorter than four bytes is not a match.
bool looks_like_matroska(std::span<const uint8_t> head) {
  return head.size() >= 4 && head[0] == 0x1A && head[1] == 0x45 && head[2] == 0xDF &&
         head[3] == 0xA3;
}

bool is_matroska_name(const std::string& path) { return extension_of(path) == "mkv"; }

// ---- writing ----

struct matroska_writer::state {
  sequence_description description;
  output_file out;
  // Refers to `out`, so it is declared after it and destroyed before it.
  std::unique_ptr<output_callback> io;
  // Used when the description gives no frame rate.
  rational rate{30000, 1001};
  uint64_t duration_ns = 0;
  int32_t width = 0, height = 0;
  int64_t frames = 0;
  // Set once the headers are written. They wait for the first frame because the track entry needs
  // its width and height.
  bool started = false;

  KaxSegment segment;
  // Holds room near the start of the file for the seek head, which can be written only when the
  // place of the cues is known.
  EbmlVoid seek_space;
  KaxSeekHead seek_head;
  KaxInfo info;
  // File offset of the info element, which commit() renders a second time over the first.
  uint64_t info_at = 0;
  KaxTracks tracks;
  KaxTrackEntry* track = nullptr;
  KaxTags tags;
  std::vector<std::pair<uint64_t, uint64_t>> cue_points;  // (ticks, segment-relative offset)

  state(const std::string& path, const sequence_description& d) : description(d), out(path) {}

  void start(const zok::frame_info& first);
};

matroska_writer::matroska_writer(const std::string& path, const sequence_description& d) {
  // Tested before the state is made, because making the state opens the output.
  if (path == "-")
    throw usage_error("Matroska output must go to a file (it is finished by seeking back)");
  s_ = std::make_unique<state>(path, d);
  if (s_->out.direct())
    throw usage_error(path +
                      ": a Matroska file must go to a regular file (it is finished by "
                      "going back to the sizes and the index)");
  s_->io = std::make_unique<output_callback>(s_->out);
  if (d.frame_rate) s_->rate = *d.frame_rate;
  // Taken from the final rate, so it must come after the description's rate has replaced the
  // default.
  s_->duration_ns = frame_duration_ns(s_->rate);
}

matroska_writer::~matroska_writer() = default;

int64_t matroska_writer::frames() const { return s_->frames; }

bool matroska_writer::failed() const { return s_->out.failed(); }

// Writes what comes before the first cluster, in file order: EBML header, segment header, room for
// the seek head, info, tracks and tags. Each IndexThis call follows the Render of its element,
// since the seek head records the place where the element was written.
void matroska_writer::state::start(const zok::frame_info& first) {
  width = first.width;
  height = first.height;
  IOCallback& o = *io;

  EbmlHead head;
  GetChild<EDocType>(head).SetValue("matroska");
  GetChild<EDocTypeVersion>(head).SetValue(4);
  GetChild<EDocTypeReadVersion>(head).SetValue(2);
  head.Render(o, true);

  // The size field takes 8 bytes from the start, so that commit() can put the real size in place
  // without moving what follows.
  segment.WriteHead(o, 8);
  seek_space.SetSize(160);
  seek_space.Render(o);

  GetChild<KaxTimecodeScale>(info).SetValue(timestamp_scale);
  auto& duration = GetChild<KaxDuration>(info);
  // The 0.0 holds the place of the real duration. commit() renders the info element over itself,
  // so its length must not change: the float's width is fixed here, and other values of this
  // element must not be altered in between.
  duration.SetPrecision(EbmlFloat::FLOAT_64);
  duration.SetValue(0.0);
  GetChild<KaxMuxingApp>(info).SetValueUTF8("zok 1.0.0");
  GetChild<KaxWritingApp>(info).SetValueUTF8("zok 1.0.0");
  info_at = o.getFilePointer();
  info.Render(o);
  seek_head.IndexThis(info, segment);

  track = &GetChild<KaxTrackEntry>(tracks);
  track->SetGlobalTimecodeScale(timestamp_scale);
  GetChild<KaxTrackNumber>(*track).SetValue(1);
  GetChild<KaxTrackUID>(*track).SetValue(zok_track_uid);
  GetChild<KaxTrackType>(*track).SetValue(track_video);
  GetChild<KaxCodecID>(*track).SetValue(codec_id);
  GetChild<KaxTrackFlagLacing>(*track).SetValue(0);
  // The reader counts on this value: it derives the frame rate from it and, after a seek, the
  // frame number.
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
    // For 720x576 with pixels of 16:15 the shape reduces to 4:3, k is 576 / 3 = 192, and the
    // display size becomes 768x576. A denominator larger than the height gives 0, which is raised
    // to 1.
    const int64_t k = std::max<int64_t>(1, height / std::max<int64_t>(1, shape.denominator));
    // A shape too large for 32 bits is left out of the video element; the aspect still goes into
    // its tag below.
    if (shape.numerator * k < (int64_t(1) << 32) && shape.denominator * k < (int64_t(1) << 32)) {
      GetChild<KaxVideoDisplayWidth>(video).SetValue(uint64(shape.numerator * k));
      GetChild<KaxVideoDisplayHeight>(video).SetValue(uint64(shape.denominator * k));
    }
  }
  // The samples are always 8-bit 4:2:2 in the nominal (broadcast) range; the matrix is known
  // when the encode converted from RGB or was told it.
  auto& colour = GetChild<KaxVideoColour>(video);
  // Without a known matrix the element is left out, so a reader finds it unknown instead of a
  // guess.
  if (description.matrix)
    GetChild<KaxVideoColourMatrix>(colour).SetValue(
        *description.matrix == colour_matrix::bt709 ? 1 : 6);
  GetChild<KaxVideoBitsPerChannel>(colour).SetValue(8);
  GetChild<KaxVideoChromaSubsampHorz>(colour).SetValue(1);
  GetChild<KaxVideoChromaSubsampVert>(colour).SetValue(0);
  GetChild<KaxVideoColourRange>(colour).SetValue(1);
  tracks.Render(o);
  seek_head.IndexThis(tracks, segment);

  KaxTag& tag = GetChild<KaxTag>(tags);
  auto& targets = GetChild<KaxTagTargets>(tag);
  GetChild<KaxTagTargetTypeValue>(targets).SetValue(50);
  GetChild<KaxTagTrackUID>(targets).SetValue(zok_track_uid);
  add_simple_tag(tag, "ENCODER", "zok 1.0.0");
  if (!description.encoder_settings.empty())
    add_simple_tag(tag, "ENCODER_SETTINGS", description.encoder_settings);
  // The default duration is rounded, so this tag keeps the exact fraction. The reader uses it only
  // while it still agrees with the duration.
  add_simple_tag(tag, "ZOK_FRAME_RATE",
                 std::to_string(rate.numerator) + "/" + std::to_string(rate.denominator));
  // The colour range element above has the same value in each file, so this tag is what brings the
  // RGB range back to the reader.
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
  started = true;
}

namespace {

// An EBML size in the fewest bytes that hold it (the all-ones value of each length is
// reserved for "unknown").
void put_size(std::vector<uint8_t>& out, uint64_t size) {
  int length = 1;
  while (length < 8 && size >= (uint64_t{1} << (7 * length)) - 1) ++length;
  // The marker bit above the value tells a reader the length. Size 126 becomes the single byte FE,
  // while 127 would be all ones in one byte and so becomes 40 7F.
  const uint64_t marked = size | uint64_t{1} << (7 * length);
  for (int i = length - 1; i >= 0; --i) out.push_back(uint8_t(marked >> (8 * i)));
}

// An unsigned integer element's value in the fewest bytes (one for 0).
void put_unsigned(std::vector<uint8_t>& out, uint32_t id, uint64_t value) {
  // Only the low byte of the ID is written, so this serves one-byte IDs. With ID E7 and value 300
  // the output is E7 82 01 2C.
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
  // Of the shared state only the rate is read, and it does not change after the constructor. That
  // is what lets several threads make clusters while another writes, as long as each has its own
  // `out`.
  const state& s = *s_;
  const zok::frame_info info = probe_frame(frame, "frame " + std::to_string(index));
  if (size_t(info.byte_count) != frame.size())
    throw tool_error("frame " + std::to_string(index) + ": " + std::to_string(frame.size()) +
                     " bytes where the slice table says " + std::to_string(info.byte_count));
  // Timestamps from the exact rate, so that they do not drift over a long sequence.
  const uint64_t time_ns = uint64_t(
      std::llround(1e9 * double(index) * double(s.rate.denominator) / double(s.rate.numerator)));
  // Rounds to the nearest tick. At 30000/1001 the second frame lies at 33366667 ns and gets tick
  // 33, the third at 66733333 ns and gets 67. Each is computed from its index, so these errors do
  // not add up.
  const uint64_t ticks = (time_ns + timestamp_scale / 2) / timestamp_scale;
  std::vector<uint8_t> body;  // after the CRC-32 element, all but the frame itself
  body.reserve(32);
  put_unsigned(body, 0xE7, ticks);  // Timestamp
  body.push_back(0xA3);             // SimpleBlock
  // The size counts the four header bytes pushed next and the frame, although the frame itself
  // never enters `body`.
  put_size(body, 4 + frame.size());
  for (const uint8_t b : {uint8_t(0x81), uint8_t(0), uint8_t(0), uint8_t(0x80)}) body.push_back(b);
  // The checksum runs over the body and then on over the frame, as if they were one buffer, which
  // spares a copy of the frame. The order must be that of the bytes in the file.
  uint32_t crc = crc32(0, body.data(), body.size());
  crc = crc32(crc, frame.data(), frame.size());
  std::vector<uint8_t>& head = out.head;
  // Clearing keeps the capacity, so a cluster object used again need not allocate each time.
  head.clear();
  for (const uint8_t b : {uint8_t(0x1F), uint8_t(0x43), uint8_t(0xB6), uint8_t(0x75)})
    head.push_back(b);
  // The 6 is the CRC-32 element itself: one byte of ID, one of size and four of checksum.
  put_size(head, 6 + body.size() + frame.size());
  head.push_back(uint8_t(id_crc32));
  head.push_back(0x84);
  for (int i = 0; i < 4; ++i) head.push_back(uint8_t(crc >> (8 * i)));  // little-endian
  head.insert(head.end(), body.begin(), body.end());
  out.ticks = ticks;
}

// The cluster must have been made from this same frame with index frames(). Neither that nor the
// order of the timestamps is checked here.
void matroska_writer::write_cluster(std::span<const uint8_t> frame, const cluster& c) {
  state& s = *s_;
  const zok::frame_info info = probe_frame(frame, "frame " + std::to_string(s.frames));
  if (!s.started) s.start(info);
  // After start() the first frame agrees by construction. A later frame of another size is refused
  // before any of its bytes are written, so the file still ends at a cluster boundary.
  if (info.width != s.width || info.height != s.height)
    throw tool_error("frame " + std::to_string(s.frames) + " is " + std::to_string(info.width) +
                     "x" + std::to_string(info.height) + " after frames of " +
                     std::to_string(s.width) + "x" + std::to_string(s.height) +
                     ": one Matroska track holds one picture size");
  // Cues count from the start of the segment's data, not of the file. The position has to be taken
  // before the cluster is written, while it still points at the cluster's first byte.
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
  // Without a frame start() has not run, so there are no headers to go back to.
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
  // The cues go behind the last cluster and are indexed at once, since the seek head written below
  // must already point to them.
  cues.Render(o);
  s.seek_head.IndexThis(cues, s.segment);
  // Taken before the seeks backwards: it gives the segment's size and the place to return to.
  const uint64_t end = o.getFilePointer();

  // Overwrites the reserved void with the seek head, now that its entries for info, tracks, tags
  // and cues are complete.
  s.seek_space.ReplaceWith(s.seek_head, o, true);
  // In ticks: 300 frames of 33366667 ns come to 10010.0001 ms.
  GetChild<KaxDuration>(s.info).SetValue(double(s.frames) * double(s.duration_ns) /
                                         double(timestamp_scale));
  o.setFilePointer(int64(s.info_at));
  s.info.Render(o);
  if (s.segment.ForceSize(end - s.segment.GetDataStart())) s.segment.OverwriteHead(o);
  // Rewriting the info left the position near the start of the file; it goes back to the end
  // before the output is committed.
  o.setFilePointer(int64(end));
  s.out.commit();
}

// ---- reading ----

namespace {

// A libebml stream over bytes in memory, for parsing one element read whole.
template <typename T>
std::unique_ptr<T> parse_bytes(const std::vector<uint8_t>& bytes, const std::string& what,
                               ScopeMode scope) {
  MemReadIOCallback memory(bytes.data(), bytes.size());
  EbmlStream stream(memory);
  std::unique_ptr<EbmlElement> found(stream.FindNextID(EBML_INFO(T), bytes.size()));
  // The ID is compared before the static_cast at the end, which relies on the element really being
  // a T.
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
    // Running out of memory says nothing about the file, so it is not turned into a message that
    // the element does not parse.
    throw;
  } catch (const std::exception& e) {
    throw tool_error(what + " does not parse (" + e.what() + ")");
  }
}

// T must be an unsigned integer element, because of the unchecked cast. An absent child gives
// nullopt, which callers can tell from a stored 0.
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
    // A header without a document type is taken as Matroska.
    const std::string type = doc ? std::string(static_cast<EbmlString&>(*doc)) : "matroska";
    if (type != "matroska" && type != "webm")
      throw tool_error(in_.name() + ": an EBML file of type '" + type + "', not Matroska");
  }
  uint64_t at = head.data + head.size;
  for (;;) {
    if (!read_head(at, head)) throw tool_error(in_.name() + ": no Matroska segment");
    if (head.id == id_segment) break;
    // An element of unknown size cannot be stepped over, so the search for the segment ends here.
    if (head.unknown_size) throw tool_error(in_.name() + ": no Matroska segment");
    at = head.data + head.size;
  }
  segment_data_ = head.data;
  // A segment of unknown size runs to the end of the input. Where the file's size is known the end
  // is also cut to it, so a segment size that claims too much is not followed past the file.
  segment_end_ = head.unknown_size ? UINT64_MAX : head.data + head.size;
  if (in_.size() >= 0) segment_end_ = std::min<uint64_t>(segment_end_, uint64_t(in_.size()));
  next_element_ = segment_data_;

  // The elements before the first cluster: seek head, info, tracks, perhaps tags.
  for (;;) {
    if (next_element_ >= segment_end_ || !read_head(next_element_, head)) {
      ended_ = true;
      break;
    }
    // next_element_ stays on this cluster, which is where load_cluster() begins.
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
      // The ID is checked again because the position comes from the seek head, which may no longer
      // fit the file.
      if (read_head(segment_data_ + tags_at_, head) && head.id == id_tags && !head.unknown_size)
        read_top_level(head);
    } catch (const tool_error&) {
      // Tags are descriptive only: a file whose tags are lost still decodes.
    }
    in_.seek(resume);
    // Repeated because the tags just read may hold the exact rate, where the first call had only
    // the duration.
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
  // Twelve bytes cover the longest header: four of ID and eight of size.
  const std::span<const uint8_t> bytes = in_.peek(12);  // not consumed: a pipe reads on
  if (bytes.empty()) return false;
  const uint8_t first = bytes[0];
  // The first set bit of the first byte gives the ID's length: 1A begins a four-byte ID, A3 is a
  // whole one. The marker bits stay in the value, so it compares directly with the constants
  // above.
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
  // Goes in as the number of bytes at hand and comes back as the number the size field used, or 0
  // if it could not be decoded.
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

// Returns the element with its ID and size still in front, because parse_element looks for them.
// The limit is tested before the buffer is allocated, so a false size costs no memory.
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
  // Where the input's size is not known, a short read is the first sign that the element is cut
  // off.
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
      // Joins the ID's bytes, highest first, into the form of the constants. The length test above
      // keeps it within 32 bits.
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
    const auto tracks = parse_element<KaxTracks>(
        read_element(head, max_header_element, "track list"), what + ": the track list");
    for (EbmlElement* e : *tracks) {
      if (EbmlId(*e) != EBML_ID(KaxTrackEntry)) continue;
      auto& entry = static_cast<KaxTrackEntry&>(*e);
      auto* codec = FindChild<KaxCodecID>(entry);
      // Tracks of other codecs are passed over, and the loop stops after the first usable ZOK
      // track. Track number 0 is skipped because 0 in track_ means that none was found.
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
        // Clamped before the cast, so that no stored width can become a negative number; an absent
        // one gives 0.
        width_ =
            int32_t(std::min<uint64_t>(uint_child<KaxVideoPixelWidth>(*video).value_or(0), 65535));
        height_ =
            int32_t(std::min<uint64_t>(uint_child<KaxVideoPixelHeight>(*video).value_or(0), 65535));
        description_.interlace = interlace_from_matroska(uint_child<KaxVideoFlagInterlaced>(*video),
                                                         uint_child<KaxVideoFieldOrder>(*video));
        const auto dw = uint_child<KaxVideoDisplayWidth>(*video);
        const auto dh = uint_child<KaxVideoDisplayHeight>(*video);
        const uint64_t unit = uint_child<KaxVideoDisplayUnit>(*video).value_or(0);
        // Undoes the writer's display size: 768x576 shown from 720x576 gives 16:15. The bounds
        // below 2^31 keep the products within 64 bits, and display units other than 0 and 3 are
        // ignored.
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
  } else if (head.id == id_tags) {
    // Set before parsing, so that after a broken tags element no other one is tried.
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
  } else if (head.id == id_cues) {
    // Read when a seek needs them.
    if (cues_at_ == 0) cues_at_ = head.position - segment_data_;
  }
}

// Moves on to the next cluster and lists its frames; false means the end. The list may be empty,
// when a cluster holds no block of the ZOK track, so callers loop until there is a frame.
bool matroska_reader::load_cluster() {
  pending_.clear();
  pending_next_ = 0;
  pending_damaged_ = false;
  pending_damage_.clear();
  element_head head;
  for (;;) {
    if (ended_ || next_element_ >= segment_end_ || !read_head(next_element_, head)) {
      ended_ = true;
      return false;
    }
    if (head.unknown_size) throw tool_error(where(head.position) + ": a cluster of unknown size");
    // Moved on before the cluster is read, so a call after an error continues with the element
    // behind it.
    next_element_ = head.data + head.size;
    if (head.id == id_cluster) break;
    if (head.id == id_tags && !tags_read_) {
      try {
        read_top_level(head);
      } catch (const tool_error&) {
      }
    } else if (head.id == id_cues && cues_at_ == 0) {
      cues_at_ = head.position - segment_data_;
    }
  }
  const std::string what = in_.name() + ": frame " + std::to_string(frames_) +
                           " (cluster at byte " + std::to_string(head.position) + ")";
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
  ++clusters_read_;

  // The CRC-32 element, where present, comes first and covers the rest of the cluster.
  const size_t data = size_t(head.data - head.position);
  bool damaged = false;
  // The length test keeps the six bytes read here inside the cluster. Without a CRC-32 in front
  // the cluster is counted as unchecked and used.
  if (head.size >= 6 && bytes[data] == id_crc32 && bytes[data + 1] == 0x84) {
    const uint32_t stored = uint32_t(bytes[data + 2]) | uint32_t(bytes[data + 3]) << 8 |
                            uint32_t(bytes[data + 4]) << 16 | uint32_t(bytes[data + 5]) << 24;
    const uint32_t crc = crc32(0, bytes.data() + data + 6, bytes.size() - data - 6);
    damaged = uint32_t(crc) != stored;
  } else {
    ++clusters_unchecked_;
  }
  // With keep_damaged_ the reason is stored for next() to hand out and parsing goes on; without it
  // the damage ends the read here.
  if (damaged) {
    pending_damaged_ = true;
    pending_damage_ =
        "the CRC-32 of the cluster at byte " + std::to_string(head.position) + " does not match";
    if (!keep_damaged_)
      throw tool_error(what +
                       " lies in a cluster whose CRC-32 does not match: the file is damaged");
  }

  const std::unique_ptr<KaxCluster> cluster =
      parse_element<KaxCluster>(bytes, what + ": the cluster", SCOPE_PARTIAL_DATA);
  const auto cluster_time = uint_child<KaxClusterTimecode>(*cluster);
  if (!cluster_time) throw tool_error(what + ": a cluster without a timestamp");
  // Gives libmatroska the cluster's time and the tick length, from which GlobalTimecode() below
  // works out each block's time in nanoseconds.
  cluster->InitTimecode(*cluster_time, int64(timestamp_scale_));

  // The blocks were read only as far as their frames' places: the frames are copied out of
  // the cluster's bytes when handed out.
  auto take = [&](KaxInternalBlock& block) {
    if (block.TrackNum() != track_) return;
    block.SetParent(*cluster);
    const uint64_t time = block.GlobalTimecode();
    // The frames (laced or not) fill the end of the block's data, one after the other.
    uint64_t sizes = 0;
    for (unsigned int i = 0; i < block.NumberFrames(); ++i) {
      const int64 size = block.GetFrameSize(i);
      // A size that cannot be right is marked by the largest value, and the loop stops once the
      // sum exceeds the block, so the sum cannot overflow.
      if (size < 0 || uint64_t(size) > block.GetSize())
        sizes = UINT64_MAX;
      else
        sizes += uint64_t(size);
      if (sizes > block.GetSize()) break;
    }
    const uint64_t end = block.GetElementPosition() + block.HeadSize() + block.GetSize();
    if (sizes == UINT64_MAX || sizes + 4 > block.GetSize() || end > bytes.size())
      throw tool_error(what + ": a block whose frames do not fit in it");
    // Counting back from the end avoids having to know how long the block header and any lace
    // sizes are. In a block of 1004 bytes with one frame of 1000 the frame starts 4 bytes in.
    uint64_t position = end - sizes;
    for (unsigned int i = 0; i < block.NumberFrames(); ++i) {
      const size_t size = size_t(block.GetFrameSize(i));
      // The first position is in the file, for messages; the third is in cluster_, for copying.
      // Laced frames share their block's time.
      pending_.push_back({head.position + position, time, size_t(position), size});
      position += size;
    }
  };
  for (EbmlElement* e : *cluster) {
    if (EbmlId(*e) == EBML_ID(KaxSimpleBlock)) {
      take(static_cast<KaxSimpleBlock&>(*e));
    } else if (EbmlId(*e) == EBML_ID(KaxBlockGroup)) {
      if (auto* block = FindChild<KaxBlock>(static_cast<KaxBlockGroup&>(*e))) take(*block);
    }
  }
  return true;
}

// The first frame read sets the time origin; the first after a seek takes its index from its
// timestamp.
void matroska_reader::take_index() {
  // Needs a pending frame, so callers first load clusters until there is one.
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
  // Copied out because the next load_cluster() reuses the buffer.
  frame.assign(cluster_.begin() + std::ptrdiff_t(f.at),
               cluster_.begin() + std::ptrdiff_t(f.at + f.size));
  damage_ = pending_damaged_ ? pending_damage_ : std::string();
  const std::string what = in_.name() + ": frame " + std::to_string(frames_) + " (at byte " +
                           std::to_string(frame_offset_) + ")";
  info = {};
  try {
    info = probe_frame(frame, what);
    if (size_t(info.byte_count) != frame.size())
      throw tool_error(what + ": the block holds " + std::to_string(frame.size()) +
                       " bytes where the frame's slice table says " +
                       std::to_string(info.byte_count));
  } catch (const tool_error&) {
    // A frame that fails its check is let through only from a cluster already known to be damaged,
    // and only when such clusters are kept. It comes with an empty info, which the caller must
    // expect.
    if (!(pending_damaged_ && keep_damaged_)) throw;
    info = {};
  }
  ++frames_;
  return true;
}

// May load the next cluster, and so throw as next() does, but consumes no frame: what it loads
// stays pending.
bool matroska_reader::at_end() {
  while (pending_next_ >= pending_.size())
    if (!load_cluster()) return true;
  return false;
}

void matroska_reader::load_cues() {
  if (cues_loaded_) return;
  // Set before the attempt, so that missing or broken cues are not looked for again.
  cues_loaded_ = true;
  if (cues_at_ == 0 || !in_.seekable()) return;
  const uint64_t resume = in_.position();
  element_head head;
  try {
    if (read_head(segment_data_ + cues_at_, head) && head.id == id_cues) {
      const auto cues = parse_element<KaxCues>(read_element(head, max_cues, "cues"),
                                               where(head.position) + ": the cues");
      for (EbmlElement* e : *cues) {
        if (EbmlId(*e) != EBML_ID(KaxCuePoint)) continue;
        auto& point = static_cast<KaxCuePoint&>(*e);
        const auto time = uint_child<KaxCueTime>(point);
        if (!time) continue;
        for (EbmlElement* p : point) {
          if (EbmlId(*p) != EBML_ID(KaxCueTrackPositions)) continue;
          auto& positions = static_cast<KaxCueTrackPositions&>(*p);
          // An entry without a track number compares unequal too and is skipped.
          if (uint_child<KaxCueTrack>(positions) != track_) continue;
          if (const auto cluster = uint_child<KaxCueClusterPosition>(positions))
            if (*cluster < segment_end_ - segment_data_)
              cues_.emplace_back(*time * timestamp_scale_, segment_data_ + *cluster);
        }
      }
      // The file's order is not relied on: skip_to() searches by time and takes the first entry as
      // the earliest.
      std::sort(cues_.begin(), cues_.end());
    }
  } catch (const tool_error&) {
    cues_.clear();  // damaged cues: read on instead of seeking
  }
  in_.seek(resume);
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
    // Before a frame has been read, the earliest cue stands in for the first frame's time.
    const uint64_t origin = time_origin_set_ ? time_origin_ : cues_.front().first;
    const uint64_t target = origin + uint64_t(index) * default_duration_;
    // The last cluster that starts at or before the frame.
    auto it = std::upper_bound(cues_.begin(), cues_.end(),
                               std::make_pair(target + default_duration_ / 2, UINT64_MAX));
    // The search allows half a frame for rounded times, and UINT64_MAX makes it include cues at
    // exactly that time. At 40 ms per frame, frame 100 lies at 4000 ms and a cue up to 4020 ms is
    // accepted.
    if (it != cues_.begin()) {
      --it;
      const int64_t at = int64_t((it->first - std::min(it->first, origin) + default_duration_ / 2) /
                                 default_duration_);
      // Jumps only past what is already loaded; for a nearer frame reading on is enough, and the
      // pending frames are kept.
      if (at > frames_ + int64_t(pending_.size() - pending_next_)) {
        time_origin_ = origin;
        time_origin_set_ = true;
        pending_.clear();
        pending_next_ = 0;
        ended_ = false;
        next_element_ = it->second;
        frames_ = at;
        // The number from the cue is provisional: take_index() sets it again from the timestamp of
        // the first frame read there.
        reindex_ = true;
      }
    }
  }
  while (frames_ < index) {
    // Skipped frames are not checked beyond their cluster's CRC.
    while (pending_next_ >= pending_.size())
      if (!load_cluster()) return false;
    take_index();
    // take_index() may have just changed frames_, so the target is tested again before a frame is
    // dropped.
    if (frames_ >= index) break;
    ++pending_next_;
    ++frames_;
  }
  return true;
}

}  // namespace zok_tool
