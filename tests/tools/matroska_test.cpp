// SPDX-License-Identifier: BSD-2-Clause
// ZOK frames in Matroska files through the zok tool: what the files hold (read here with a
// small EBML walker of the test's own, and by the Matroska tools where they are installed),
// round trips of pictures and stream properties, remuxing, damage and cuts, seeking by the
// index, and hostile files.
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "tools/tool_support.h"

namespace zok::tool_test {
namespace {

// ---- a minimal EBML walker: enough to find clusters, their CRC-32 and the block payloads ----

struct element {
  // The ID keeps its length-marker bits, so it compares directly with the usual Matroska constants
  // such as 0x1F43B675 for a cluster.
  uint32_t id = 0;
  // `start` is the first ID byte, `data` the first payload byte and `size` the payload length, so
  // the next sibling begins at data + size and the size field lies between the ID and `data`.
  size_t start = 0, data = 0, size = 0;  // offsets in the file
};

// Decodes one element header at `at` and leaves the payload alone. False means that no header can
// be read there: the end of the buffer, an ID or size without a marker bit, or a header that runs
// out of bytes. A payload reaching past the buffer is not an error here; callers compare e.data +
// e.size with their own limit. After false, `e` may be partly filled.
bool read_element(const std::vector<uint8_t>& b, size_t at, element& e) {
  if (at >= b.size()) return false;
  // The highest set bit of the first byte gives the ID length: 0x1A has 0x10 as its highest bit,
  // so the ID takes four bytes, while 0xA3 has 0x80 and stands alone. A first byte below 0x10
  // starts no ID.
  int id_len = b[at] & 0x80 ? 1 : b[at] & 0x40 ? 2 : b[at] & 0x20 ? 3 : b[at] & 0x10 ? 4 : 0;
  // The `>=` keeps at least one byte after the ID, which the size loop reads as b[s] without a
  // further check.
  if (id_len == 0 || at + size_t(id_len) >= b.size()) return false;
  e.id = 0;
  for (int i = 0; i < id_len; ++i) e.id = e.id << 8 | b[at + size_t(i)];
  const size_t s = at + size_t(id_len);
  // The size field carries its own length the same way, from one to eight bytes. A first byte of
  // zero has no marker, ends the loop with len 9 and is refused below.
  int len = 1;
  while (len <= 8 && !(b[s] & (0x80 >> (len - 1)))) ++len;
  if (len > 8 || s + size_t(len) > b.size()) return false;
  // The mask drops the marker bit: 0x84 gives size 4 in one byte, and 0x40 0x02 gives size 2 in
  // two. The "unknown size" pattern of all ones gets no special value; in eight bytes it comes out
  // as 2^56 - 1, which callers meet as a very large payload.
  uint64_t size = b[s] & (0xFF >> len);
  for (int i = 1; i < len; ++i) size = size << 8 | b[s + size_t(i)];
  e.start = at;
  e.data = s + size_t(len);
  e.size = size_t(size);
  return true;
}

// Lists the elements that lie side by side in [from, to), without descending into them. It stops
// quietly at the first header that cannot be read, so a short list may mean damage. The last
// element may claim to end beyond `to`. A header has at least two bytes, so even empty elements
// move the walk forward.
std::vector<element> children(const std::vector<uint8_t>& b, size_t from, size_t to) {
  std::vector<element> out;
  element e;
  while (from < to && read_element(b, from, e)) {
    out.push_back(e);
    from = e.data + e.size;
  }
  return out;
}

// The common reflected CRC-32, one bit at a time, with all ones at the start and a complement at
// the end; the nine characters "123456789" give 0xCBF43926 and no bytes give 0. The tests need a
// computation independent of the tool's, both to check its sums and to forge matching ones.
uint32_t crc32_of(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = c & 1 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  }
  return ~c;
}

struct walked {
  std::vector<std::vector<uint8_t>> frames;  // track 1's SimpleBlock payloads
  // A cluster without a leading CRC-32 counts in `clusters` alone, so equal counters mean that
  // every cluster has a matching sum.
  size_t clusters = 0, clusters_with_good_crc = 0, cue_points = 0;
};

// Collects what the tests compare from a complete file. Everything stays zero or empty when the
// EBML header or the Segment directly after it is not found. Cluster and block sizes are taken as
// they stand, so the damaged inputs of the tests below are given to the tool and not to this
// function.
walked walk(const std::vector<uint8_t>& b) {
  walked w;
  element head, segment;
  if (!read_element(b, 0, head) || head.id != 0x1A45DFA3) return w;
  if (!read_element(b, head.data + head.size, segment) || segment.id != 0x18538067) return w;
  // The limit is clamped to the buffer because a segment of unknown size decodes to a length far
  // beyond it.
  for (const element& top :
       children(b, segment.data, std::min(b.size(), segment.data + segment.size))) {
    // In the Cues element each CuePoint child (0xBB) adds one; the comparison yields 0 or 1, so
    // other children add nothing.
    if (top.id == 0x1C53BB6B)
      for (const element& point : children(b, top.data, top.data + top.size))
        w.cue_points += point.id == 0xBB;
    if (top.id != 0x1F43B675) continue;
    ++w.clusters;
    const std::vector<element> inside = children(b, top.data, top.data + top.size);
    // EBML puts the CRC-32 element first in its parent, and the sum covers everything in the
    // parent after that element. A sum in another place is therefore not looked for.
    if (!inside.empty() && inside[0].id == 0xBF && inside[0].size == 4) {
      const uint8_t* c = &b[inside[0].data];
      // The stored sum is little-endian, unlike the big-endian IDs and sizes. The top byte is
      // widened before its shift so that a value of 0x80 or more does not land in the sign bit of
      // an int.
      const uint32_t stored = c[0] | c[1] << 8 | c[2] << 16 | uint32_t(c[3]) << 24;
      const size_t after = inside[0].data + 4;
      if (crc32_of(&b[after], top.data + top.size - after) == stored) ++w.clusters_with_good_crc;
    }
    // A SimpleBlock payload starts with the track number (0x81 is track 1 in one byte), two bytes
    // of time and one of flags. The frame is what follows these four bytes, and a block with
    // nothing after them is left out.
    for (const element& e : inside)
      if (e.id == 0xA3 && e.size > 4 && b[e.data] == 0x81)  // track 1, then time and flags
        w.frames.emplace_back(b.begin() + std::ptrdiff_t(e.data + 4),
                              b.begin() + std::ptrdiff_t(e.data + e.size));
  }
  return w;
}

// Asks the shell whether the program is on the path; status 0 means found. The name goes into the
// command unquoted, so it has to be a plain program name.
bool have_program(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command in the scratch folder; its exit status and standard output.
run_result shell(const fs::path& dir, const std::string& command) {
  // An absolute path, so the redirection works whatever the command does with its working folder.
  // The one file name is shared by all calls on a folder, so calls must not overlap.
  const fs::path out = dir / ".shell.out";
  // Standard error is folded into the same file. Callers find messages and normal output together
  // in `out`, and `err` stays unset.
  const std::string full =
      "cd '" + dir.string() + "' && " + command + " >'" + out.string() + "' 2>&1";
  run_result r;
  const int status = std::system(full.c_str());
  // A command ended by a signal has no exit status and becomes -1, which matches neither the 0 nor
  // the 1 that the tests expect.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = read_text(out);
  fs::remove(out);
  return r;
}

class tool_matroska : public tool_test {
 protected:
  // A Y4M file of `count` 8-bit frames; returns the frames' planes.
  std::vector<planes> write_y4m(const std::string& name, int32_t w, int32_t h,
                                const std::string& tags, int count) {
    // The planes are returned so that a test can encode the same pictures through the library and
    // compare bytes with the tool's file. The `tags` go into the header unchanged and the format
    // is fixed at 8-bit 4:2:2, which makes w * h * 2 bytes per frame.
    std::vector<planes> source;
    std::string text =
        "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + " " + tags + " C422\n";
    std::vector<uint8_t> file(text.begin(), text.end());
    for (int i = 0; i < count; ++i) {
      // The last argument changes with the frame, 40, 41, 42 for a count of three, and does not
      // depend on the name or size, so equal calls write equal files.
      source.push_back(test_planes(w, h, 8, 40 + uint64_t(i)));
      const std::string frame_line = "FRAME\n";
      file.insert(file.end(), frame_line.begin(), frame_line.end());
      const std::vector<uint8_t> bytes = y4m_frame_bytes(source.back(), false);
      file.insert(file.end(), bytes.begin(), bytes.end());
    }
    write_bytes(path(name), file);
    return source;
  }
  // Not fatal: a failure prints the tool's error output and the test runs on, so later checks on a
  // missing file may fail as a consequence.
  void expect_ok(const run_result& r) { EXPECT_EQ(r.exit_code, 0) << r.err; }
  // The byte offset of frame `index` as `zok info --json` lists it.
  static size_t frame_offset(const run_result& info, size_t index) {
    // Needs the output of `info` with --json. A missing frame makes at() throw, which ends the
    // test as failed instead of returning a made-up offset.
    const nlohmann::json doc = nlohmann::json::parse(info.out);
    return doc.at("frames").at(index).at("offset").get<size_t>();
  }
};

struct tags_case {
  int32_t width, height;
  const char* tags;     // the Y4M input's
  const char* decoded;  // what the decode's Y4M header says
};

TEST_F(tool_matroska, y4m_round_trip_keeps_rate_interlacing_aspect_and_pixels) {
  // The cases cover the four interlace letters t, b, p and m. The last has no aspect tag, and the
  // decoded header must then have none either.
  const std::vector<tags_case> cases = {
      {720, 486, "F30000:1001 It A10:11", "F30000:1001 It A10:11"},
      {352, 288, "F25:1 Ib A12:11", "F25:1 Ib A12:11"},
      {1280, 720, "F60000:1001 Ip A1:1", "F60000:1001 Ip A1:1"},
      {160, 120, "F24000:1001 Im", "F24000:1001 Im"},
  };
  for (const tags_case& c : cases) {
    SCOPED_TRACE(c.tags);
    const std::vector<planes> source = write_y4m("in.y4m", c.width, c.height, c.tags, 3);
    // At 2 bits per pixel this is w * h * 2 / 8; 720 x 486 gives 87480 bytes. The tool and the
    // library get the same capacity, without which their frames could not be compared byte by
    // byte.
    const int32_t capacity = c.width * c.height / 4;  // 2 bits per pixel
    expect_ok(run({"encode", "in.y4m", "-o", "seq.mkv", "-c", std::to_string(capacity)}));
    std::vector<std::vector<uint8_t>> frames;
    for (const planes& p : source)
      frames.push_back(
          library_encode(pack(p, false), ZOK_LAYOUT_YUY2, c.width, c.height, capacity));

    // The blocks are the library's frames, one per cluster, each cluster with a good CRC-32
    // and a cue point.
    const walked w = walk(read_bytes(path("seq.mkv")));
    // Comparing whole vectors checks the number, the order and the bytes of the frames at once.
    EXPECT_EQ(w.frames, frames);
    EXPECT_EQ(w.clusters, 3u);
    EXPECT_EQ(w.clusters_with_good_crc, 3u);
    EXPECT_EQ(w.cue_points, 3u);

    expect_ok(run({"decode", "seq.mkv", "-o", "out.y4m"}));
    y4m_stream out;
    ASSERT_TRUE(parse_y4m(read_bytes(path("out.y4m")), size_t(c.width * c.height * 2), out));
    EXPECT_EQ(out.header, "YUV4MPEG2 W" + std::to_string(c.width) + " H" +
                              std::to_string(c.height) + " " + c.decoded + " C422");
    ASSERT_EQ(out.frames.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      // The reference is the library's decode of the frame and not the source picture, since the
      // codec need not return the source exactly.
      const decoded d = library_decode(frames[i], 0, ZOK_LAYOUT_YUY2);
      EXPECT_EQ(out.frames[i], y4m_frame_bytes(unpack(d.pixels, c.width, c.height, false), false))
          << i;
    }
    // No tags file beside a Matroska output: the file keeps them.
    EXPECT_FALSE(fs::exists(path("seq.mkv.y4mtags")));
    // Standard input (no seeking) reads the same; compare takes Matroska as well.
    expect_ok(run({"decode", "-", "-o", "piped.y4m"}, "seq.mkv"));
    // A pipe offers no index to jump to, so this reads the file strictly front to back and must
    // still give the same pictures.
    EXPECT_EQ(read_bytes(path("piped.y4m")), read_bytes(path("out.y4m")));
    const run_result same = run({"compare", "seq.mkv", "out.y4m"});
    expect_ok(same);
    // Both inputs decode to the same samples, the squared error is zero and the PSNR is infinite
    // in each component.
    EXPECT_NE(same.out.find("mean of 3 frames: PSNR Y inf Cb inf Cr inf dB"), std::string::npos)
        << same.out;
  }
}

TEST_F(tool_matroska, png_matrix_and_range_are_recorded_and_used_by_the_decode) {
  const std::vector<uint8_t> rgb = test_rgb(352, 288, 5);
  ASSERT_TRUE(write_png(path("in.png"), 352, 288, PNG_FORMAT_RGB, rgb));
  expect_ok(run(
      {"encode", "in.png", "-o", "a.mkv", "--matrix", "709", "--range", "studio", "--bpp", "3"}));
  expect_ok(run(
      {"encode", "in.png", "-o", "a.zok", "--matrix", "709", "--range", "studio", "--bpp", "3"}));
  // The container must not change the coded frame: the one block payload equals the whole raw
  // stream made with the same options.
  EXPECT_EQ(concat(walk(read_bytes(path("a.mkv"))).frames), read_bytes(path("a.zok")));
  // Without its tags file a raw stream holds no colours; the Matroska file keeps them itself.
  std::remove(path("a.zok.y4mtags").c_str());
  expect_ok(run({"decode", "a.mkv", "-o", "from-mkv.png"}));
  expect_ok(run({"decode", "a.zok", "-o", "told.png", "--matrix", "709", "--range", "studio"}));
  expect_ok(run({"decode", "a.zok", "-o", "default.png"}));
  EXPECT_EQ(read_bytes(path("from-mkv.png")), read_bytes(path("told.png")));
  // This inequality gives the equality above its meaning. If the options made no difference to the
  // picture, a decode that ignored the recorded colours would pass too.
  EXPECT_NE(read_bytes(path("from-mkv.png")), read_bytes(path("default.png")));
  // The options still win over the file.
  expect_ok(run({"decode", "a.mkv", "-o", "over.png", "--matrix", "601", "--range", "full"}));
  // a.zok has lost its tags file, so leaving out --range takes the default. That the result equals
  // over.png also shows that the default range is full.
  expect_ok(run({"decode", "a.zok", "-o", "over-zok.png", "--matrix", "601"}));
  EXPECT_EQ(read_bytes(path("over.png")), read_bytes(path("over-zok.png")));

  const run_result info = run({"info", "a.mkv"});
  expect_ok(info);
  EXPECT_NE(info.out.find("BT.709"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("studio-range RGB"), std::string::npos) << info.out;
  // The capacity follows from the picture: 352 * 288 * 3 / 8 = 38016 bytes.
  EXPECT_NE(info.out.find("capacity=38016 bpp=3 quality=4"), std::string::npos) << info.out;
}

TEST_F(tool_matroska, matroska_tools_read_the_files_and_audio_can_be_added) {
  if (!have_program("mkvmerge") || !have_program("mkvinfo"))
    GTEST_SKIP() << "mkvtoolnix is not installed";
  write_y4m("in.y4m", 720, 486, "F30000:1001 It A10:11", 4);
  expect_ok(run({"encode", "in.y4m", "-o", "video.mkv", "--bpp", "2"}));
  expect_ok(run({"encode", "in.y4m", "-o", "video.zok", "--bpp", "2"}));
  expect_ok(run({"remux", "video.zok", "-o", "remuxed.mkv"}));
  // One file comes straight from encode and the other through a raw stream and remux. Both must
  // carry the same track properties, although the raw frames have to get theirs from the tags file
  // beside them.
  for (const char* name : {"video.mkv", "remuxed.mkv"}) {
    SCOPED_TRACE(name);
    const run_result info = shell(dir_, std::string("mkvinfo ") + name);
    EXPECT_EQ(info.exit_code, 0) << info.out;
    EXPECT_NE(info.out.find("Codec ID: V_ZOK"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Field order: 1"), std::string::npos) << info.out;
    // Leaving off the first letter catches both "Error" and "error".
    EXPECT_EQ(info.out.find("rror"), std::string::npos) << info.out;
    const run_result id = shell(dir_, std::string("mkvmerge -J ") + name);
    EXPECT_EQ(id.exit_code, 0) << id.out;
    EXPECT_NE(id.out.find("\"codec_id\": \"V_ZOK\""), std::string::npos) << id.out;
    // The frame duration in nanoseconds is 10^9 * 1001 / 30000 = 33366666.67, rounded to the
    // nearest whole number.
    EXPECT_NE(id.out.find("\"default_duration\": 33366667"), std::string::npos) << id.out;
    EXPECT_NE(id.out.find("\"pixel_dimensions\": \"720x486\""), std::string::npos) << id.out;
  }

  // One second of 8 kHz mono sound, as a WAV file.
  std::vector<uint8_t> wav;
  // Appends the low `bytes` bytes of `v`, lowest first, as WAV stores its numbers.
  auto put = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) wav.push_back(uint8_t(v >> (8 * i)));
  };
  const uint32_t samples = 8000;
  for (const char c : std::string("RIFF")) wav.push_back(uint8_t(c));
  // The RIFF size counts everything after itself: 4 bytes of "WAVE", 24 of the format chunk and 8
  // of the data header make 36, plus two bytes per sample, 16036 here.
  put(36 + samples * 2, 4);
  for (const char c : std::string("WAVEfmt ")) wav.push_back(uint8_t(c));
  // The format chunk: 16 bytes long, PCM, one channel, 8000 samples and 16000 bytes per second, 2
  // bytes per sample frame, 16 bits per sample.
  put(16, 4), put(1, 2), put(1, 2), put(8000, 4), put(16000, 4), put(2, 2), put(16, 2);
  for (const char c : std::string("data")) wav.push_back(uint8_t(c));
  put(samples * 2, 4);
  // A sawtooth from -2000 to 1999. Negative values are sign-extended on the way to 32 bits, and
  // put() keeps the low two bytes, which are the 16-bit sample.
  for (uint32_t i = 0; i < samples; ++i) put(uint32_t(int16_t((i * 97) % 4000 - 2000)), 2);
  write_bytes(path("sound.wav"), wav);
  const run_result mux = shell(dir_, "mkvmerge -q -o av.mkv video.mkv sound.wav");
  // mkvmerge ends with status 1 for mere warnings, so 0 also says that it had no complaint about
  // the tool's file.
  ASSERT_EQ(mux.exit_code, 0) << mux.out;
  const run_result id = shell(dir_, "mkvmerge --identify av.mkv");
  EXPECT_NE(id.out.find("audio"), std::string::npos) << id.out;

  expect_ok(run({"decode", "video.mkv", "-o", "video.y4m"}));
  expect_ok(run({"decode", "av.mkv", "-o", "av.y4m"}));
  // The added sound track must not disturb the reading of the pictures.
  EXPECT_EQ(read_bytes(path("av.y4m")), read_bytes(path("video.y4m")));
  expect_ok(run({"remux", "av.mkv", "-o", "back.zok"}));
  // The frames went through encode, mkvmerge and remux and must still be the bytes that encode
  // writes to a raw stream.
  EXPECT_EQ(read_bytes(path("back.zok")), read_bytes(path("video.zok")));
  expect_ok(run({"info", "--check", "av.mkv"}));
  // Without the tags the rate still comes back exactly, from the track's default duration.
  ASSERT_EQ(shell(dir_, "mkvmerge -q -T --no-global-tags -o bare.mkv video.mkv").exit_code, 0);
  expect_ok(run({"decode", "bare.mkv", "-o", "bare.y4m"}));
  EXPECT_EQ(read_bytes(path("bare.y4m")), read_bytes(path("video.y4m")));
  // The blocks of a file that mkvmerge wrote are found by seeking too.
  expect_ok(run({"decode", "av.mkv", "--frames", "2:3", "-o", "part.y4m"}));
  y4m_stream all, part;
  ASSERT_TRUE(parse_y4m(read_bytes(path("video.y4m")), 720 * 486 * 2, all));
  ASSERT_TRUE(parse_y4m(read_bytes(path("part.y4m")), 720 * 486 * 2, part));
  ASSERT_EQ(part.frames.size(), 2u);
  EXPECT_EQ(part.frames[0], all.frames[2]);
  EXPECT_EQ(part.frames[1], all.frames[3]);
}

// A WAV file of 16-bit mono sound at 8 kHz: its data bytes.
std::vector<uint8_t> write_wav(const fs::path& file, uint32_t samples) {
  // The sample bytes are built apart from the header, so that the caller gets exactly what a later
  // extraction of the sound must return.
  std::vector<uint8_t> wav, data;
  auto put = [](std::vector<uint8_t>& to, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) to.push_back(uint8_t(v >> (8 * i)));
  };
  for (uint32_t i = 0; i < samples; ++i) put(data, uint32_t(int16_t((i * 131) % 5000 - 2500)), 2);
  for (const char c : std::string("RIFF")) wav.push_back(uint8_t(c));
  put(wav, 36 + samples * 2, 4);
  for (const char c : std::string("WAVEfmt ")) wav.push_back(uint8_t(c));
  put(wav, 16, 4), put(wav, 1, 2), put(wav, 1, 2), put(wav, 8000, 4), put(wav, 16000, 4);
  put(wav, 2, 2), put(wav, 16, 2);
  for (const char c : std::string("data")) wav.push_back(uint8_t(c));
  put(wav, samples * 2, 4);
  wav.insert(wav.end(), data.begin(), data.end());
  write_bytes(file, wav);
  return data;
}

// encode --audio puts the WAV's samples beside the frames; remux keeps every other track of a
// Matroska input (here the sound that mkvmerge and encode --audio added) with its bytes.
TEST_F(tool_matroska, encode_adds_sound_and_remux_keeps_the_other_tracks) {
  if (!have_program("mkvmerge") || !have_program("mkvextract"))
    GTEST_SKIP() << "mkvtoolnix is not installed";
  // Five frames at 25 per second last 0.2 s, and 1700 samples at 8000 per second last 0.2125 s, so
  // the sound runs slightly past the last picture.
  write_y4m("in.y4m", 352, 288, "F25:1 Ip", 5);
  const std::vector<uint8_t> samples = write_wav(path("sound.wav"), 1700);  // 0.21 s
  expect_ok(run({"encode", "in.y4m", "-o", "plain.zok", "--bpp", "2"}));
  const run_result with_sound =
      run({"encode", "in.y4m", "-o", "av.mkv", "--bpp", "2", "--audio", "sound.wav"});
  // This has to come before expect_ok, which would report a tool built without the library as a
  // failure.
  if (with_sound.err.find("without libsndfile") != std::string::npos)
    GTEST_SKIP() << "the tool was built without libsndfile";
  expect_ok(with_sound);
  expect_ok(run({"remux", "plain.zok", "-o", "plain.mkv"}));
  ASSERT_EQ(shell(dir_, "mkvmerge -q -o merged.mkv plain.mkv sound.wav").exit_code, 0);
  for (const char* name : {"av.mkv", "merged.mkv"}) {
    SCOPED_TRACE(name);
    const std::string kept = std::string("kept-") + name;
    expect_ok(run({"remux", name, "-o", kept}));
    // The input is put through the same checks as its remuxed copy, so a failure shows whether the
    // sound was wrong from the start or was changed by remux.
    for (const std::string& file : {std::string(name), kept}) {
      const run_result id = shell(dir_, "mkvmerge -J " + file);
      EXPECT_NE(id.out.find("\"codec_id\": \"A_PCM/INT/LIT\""), std::string::npos) << id.out;
      EXPECT_NE(id.out.find("\"warnings\": []"), std::string::npos) << id.out;
      EXPECT_EQ(concat(walk(read_bytes(path(file))).frames), read_bytes(path("plain.zok")));
      // The track numbers of mkvextract count from zero, so 1 is the second track, the sound.
      ASSERT_EQ(shell(dir_, "mkvextract " + file + " tracks 1:" + file + ".wav").exit_code, 0);
      const std::vector<uint8_t> wav = read_bytes(path(file + ".wav"));
      ASSERT_GE(wav.size(), 44u);
      // Only the tail is compared, so the length and layout of the header that mkvextract writes
      // do not matter.
      EXPECT_EQ(std::vector<uint8_t>(wav.end() - std::ptrdiff_t(samples.size()), wav.end()),
                samples);
    }
  }
  // Sound needs a Matroska output.
  EXPECT_EQ(run({"encode", "in.y4m", "-o", "x.zok", "--audio", "sound.wav"}).exit_code, 2);
}

TEST_F(tool_matroska, remux_both_ways_keeps_the_bytes_and_states_the_properties) {
  write_y4m("in.y4m", 352, 288, "F25:1 Ip", 3);
  expect_ok(run({"encode", "in.y4m", "-o", "a.zok", "--bpp", "2"}));
  // Every property differs from the input's F25:1 Ip, so the checks below can pass only when the
  // options win over what came with a.zok.
  expect_ok(run({"remux", "a.zok", "-o", "a.mkv", "--fps", "50", "--interlace", "b", "--aspect",
                 "16:15", "--matrix", "601", "--range", "studio"}));
  EXPECT_EQ(concat(walk(read_bytes(path("a.mkv"))).frames), read_bytes(path("a.zok")));
  expect_ok(run({"decode", "a.mkv", "-o", "a.y4m"}));
  // The 44 characters run past the line end into "FRAME", which shows that nothing follows C422 in
  // the header.
  EXPECT_EQ(read_text(path("a.y4m")).substr(0, 44),
            "YUV4MPEG2 W352 H288 F50:1 Ib A16:15 C422\nFRA");
  const run_result info = run({"info", "a.mkv"});
  EXPECT_NE(info.out.find("BT.601, studio-range RGB"), std::string::npos) << info.out;

  expect_ok(run({"remux", "a.mkv", "-o", "b.zok"}));
  EXPECT_EQ(read_bytes(path("b.zok")), read_bytes(path("a.zok")));
  // Y4M has no standard tag for the matrix or the RGB range, so they travel as X tags beside the
  // raw stream. The d.mkv case below depends on this file.
  EXPECT_EQ(read_text(path("b.zok.y4mtags")), "F50:1 Ib A16:15 XMATRIX=601 XRGBRANGE=studio\n");
  // Matroska to Matroska, and a raw stream's tags file taken along.
  expect_ok(run({"remux", "a.mkv", "-o", "c.mkv"}));
  expect_ok(run({"remux", "b.zok", "-o", "d.mkv"}));
  for (const char* name : {"c.mkv", "d.mkv"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(concat(walk(read_bytes(path(name))).frames), read_bytes(path("a.zok")));
    expect_ok(run({"decode", name, "-o", "x.y4m"}));
    // 35 characters end just after the aspect tag: size, rate, interlacing and aspect have
    // survived the further remux.
    EXPECT_EQ(read_text(path("x.y4m")).substr(0, 35), "YUV4MPEG2 W352 H288 F50:1 Ib A16:15");
  }
  // Matroska on standard output is refused as a usage error, with status 2 and not the 1 used for
  // bad files.
  EXPECT_EQ(run({"remux", "a.zok", "-o", "-", "--output-format", "mkv"}).exit_code, 2);
}

TEST_F(tool_matroska, a_flipped_byte_is_found_by_the_crc_and_named) {
  write_y4m("in.y4m", 160, 120, "F25:1 Ip", 5);
  expect_ok(run({"encode", "in.y4m", "-o", "a.mkv", "--bpp", "3"}));
  std::vector<uint8_t> bytes = read_bytes(path("a.mkv"));
  const walked w = walk(bytes);
  ASSERT_EQ(w.frames.size(), 5u);
  // Frame 3's offset, from the tool's own listing; then a byte in its slice data flipped.
  const size_t offset = frame_offset(run({"info", "--json", "a.mkv"}), 3);
  // Confirms that the listed offset is where the frame's payload starts and not its block or
  // cluster; otherwise the flip below could hit something else.
  ASSERT_TRUE(
      std::equal(w.frames[3].begin(), w.frames[3].end(), bytes.begin() + std::ptrdiff_t(offset)));
  // One changed bit is enough, as a CRC-32 detects every single-bit error. The file's length and
  // all offsets stay as they were.
  bytes[offset + 200] ^= 0x08;
  write_bytes(path("bad.mkv"), bytes);

  run_result r = run({"info", "--check", "bad.mkv"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("frame 3 at byte " + std::to_string(offset)), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("frame 4: format"), std::string::npos) << r.out;  // read on after it
  r = run({"decode", "bad.mkv", "-o", "out.y4m"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("frame 3"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("CRC-32"), std::string::npos) << r.err;
  y4m_stream out;
  ASSERT_TRUE(parse_y4m(read_bytes(path("out.y4m")), 160 * 120 * 2, out));
  // decode stops at the damage and keeps frames 0 to 2, whereas `info --check` above goes on to
  // frame 4.
  EXPECT_EQ(out.frames.size(), 3u);
  EXPECT_EQ(run({"info", "--check", "a.mkv"}).exit_code, 0);
}

TEST_F(tool_matroska, a_cut_file_keeps_the_frames_before_the_cut) {
  write_y4m("in.y4m", 160, 120, "F25:1 Ip", 4);
  expect_ok(run({"encode", "in.y4m", "-o", "a.mkv", "--bpp", "3"}));
  const std::vector<uint8_t> bytes = read_bytes(path("a.mkv"));
  const size_t offset = frame_offset(run({"info", "--json", "a.mkv"}), 2);
  // The cut lies 100 bytes into the payload of frame 2, so its block header is complete and
  // promises more bytes than the file has.
  write_bytes(path("cut.mkv"), bytes.data(), offset + 100);

  run_result r = run({"decode", "cut.mkv", "-o", "out.y4m"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("frame 2"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("cut short"), std::string::npos) << r.err;
  y4m_stream out;
  ASSERT_TRUE(parse_y4m(read_bytes(path("out.y4m")), 160 * 120 * 2, out));
  EXPECT_EQ(out.frames.size(), 2u);
  r = run({"info", "cut.mkv"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("frame 1: format"), std::string::npos);
  EXPECT_EQ(r.out.find("frame 2: format"), std::string::npos);
}

TEST_F(tool_matroska, frames_option_selects_frames_in_both_containers) {
  write_y4m("in.y4m", 160, 120, "F25:1 Ip", 12);
  expect_ok(run({"encode", "in.y4m", "-o", "a.mkv", "--bpp", "2"}));
  expect_ok(run({"encode", "in.y4m", "-o", "a.zok", "--bpp", "2"}));
  expect_ok(run({"decode", "a.zok", "-o", "all.y4m"}));
  y4m_stream all;
  ASSERT_TRUE(parse_y4m(read_bytes(path("all.y4m")), 160 * 120 * 2, all));
  ASSERT_EQ(all.frames.size(), 12u);
  struct range_case {
    const char* range;
    size_t first, count;
  };
  // Both ends count, so 5:7 is three frames. An open end runs to the last frame (9, 10, 11), and
  // an end past the last is cut back: 11:40 gives frame 11 alone.
  for (const range_case& c : {range_case{"0:0", 0, 1}, range_case{"5:7", 5, 3},
                              range_case{"9:", 9, 3}, range_case{"11:40", 11, 1}}) {
    for (const char* input : {"a.mkv", "a.zok"}) {
      SCOPED_TRACE(std::string(input) + " " + c.range);
      expect_ok(run({"decode", input, "--frames", c.range, "-o", "part.y4m"}));
      y4m_stream part;
      ASSERT_TRUE(parse_y4m(read_bytes(path("part.y4m")), 160 * 120 * 2, part));
      ASSERT_EQ(part.frames.size(), c.count);
      for (size_t i = 0; i < c.count; ++i) EXPECT_EQ(part.frames[i], all.frames[c.first + i]);
    }
  }
  // One frame into one PNG file needs no pattern.
  expect_ok(run({"decode", "a.mkv", "--frames", "4:4", "-o", "one.png"}));
  // The range is well formed but starts after the last of the frames 0 to 11, which only the file
  // can show, hence status 1. The malformed ranges below are usage errors with status 2.
  run_result r = run({"decode", "a.mkv", "--frames", "12:", "-o", "none.y4m"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("only 12"), std::string::npos) << r.err;
  for (const char* bad : {"3", "5:2", "-1:4", "a:b"})
    EXPECT_EQ(run({"decode", "a.zok", "--frames", bad, "-o", "x.y4m"}).exit_code, 2) << bad;
}

TEST_F(tool_matroska, damaged_and_hostile_files_give_a_message_and_status_1) {
  write_y4m("in.y4m", 160, 120, "F25:1 Ip", 2);
  expect_ok(run({"encode", "in.y4m", "-o", "good.mkv", "--bpp", "2"}));
  const std::vector<uint8_t> good = read_bytes(path("good.mkv"));
  element head, segment;
  ASSERT_TRUE(read_element(good, 0, head));
  ASSERT_TRUE(read_element(good, head.data + head.size, segment));
  // Overwrites bytes in a copy and never inserts any, so offsets taken from `good` stay valid in
  // the result.
  auto with = [&](size_t at, std::vector<uint8_t> patch) {
    std::vector<uint8_t> b = good;
    std::copy(patch.begin(), patch.end(), b.begin() + std::ptrdiff_t(at));
    return b;
  };
  size_t tracks = 0, first_cluster = 0;
  // Only the start of the track list and of the first cluster are kept; the other cases are built
  // from these two offsets.
  for (const element& e : children(good, segment.data, good.size())) {
    if (e.id == 0x1654AE6B) tracks = e.start;
    if (e.id == 0x1F43B675 && first_cluster == 0) first_cluster = e.start;
  }
  ASSERT_GT(tracks, 0u);
  ASSERT_GT(first_cluster, 0u);
  const std::vector<uint8_t> magic(good.begin(), good.begin() + 4);
  std::vector<uint8_t> no_codec = good;
  // The - 1 drops the literal's terminating zero, which need not follow the codec ID in the file.
  // The change after the search turns V_ZOK into V_XOK and leaves the structure intact.
  const auto id =
      std::search(no_codec.begin(), no_codec.end(), std::begin("V_ZOK"), std::end("V_ZOK") - 1);
  ASSERT_NE(id, no_codec.end());
  *(id + 2) = 'X';

  // Track list and cluster both have four-byte IDs, so + 4 is the first size byte. The patch 01 7F
  // FF ... F0 is an eight-byte size of almost 2^55 bytes: far beyond the file, yet not the
  // all-ones pattern that stands for "unknown".
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> files = {
      {"signature only", magic},
      {"signature and garbage",
       [&] {
         auto b = magic;
         b.resize(600, 0x5A);
         return b;
       }()},
      {"cut inside the EBML header", std::vector<uint8_t>(good.begin(), good.begin() + 10)},
      {"cut inside the track list",
       std::vector<uint8_t>(good.begin(), good.begin() + std::ptrdiff_t(tracks + 20))},
      {"segment without a ZOK track", no_codec},
      {"huge track list", with(tracks + 4, {0x01, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0})},
      {"huge cluster", with(first_cluster + 4, {0x01, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0})},
      // A cluster of unknown size is read (a live file); one that claims the rest of the file
      // while the next cluster's bytes are broken is not.
      {"open cluster running into garbage",
       [&] {
         auto b = with(first_cluster + 4, {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
         // Twelve bytes are the cluster's ID and its eight-byte size, so this is the first byte of
         // its content, and a zero byte cannot start an element.
         b[first_cluster + 12] = 0x00;
         return b;
       }()},
      {"zero byte where an element starts", with(first_cluster, {0x00})},
      {"another document type",
       [&] {
         auto b = good;
         const auto t =
             std::search(b.begin(), b.end(), std::begin("matroska"), std::end("matroska") - 1);
         // The new name has the same eight characters' length, so no size field around it needs a
         // change.
         std::copy_n("matrosk0", 8, t);
         return b;
       }()},
  };
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    write_bytes(path("bad.mkv"), bytes);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"decode", "bad.mkv", "-o", "out.y4m"},
          std::vector<std::string>{"info", "--check", "bad.mkv"},
          std::vector<std::string>{"remux", "bad.mkv", "-o", "out.zok"},
          std::vector<std::string>{"compare", "good.mkv", "bad.mkv"}}) {
      const run_result r = run(args);
      EXPECT_EQ(r.exit_code, 1) << args[0] << ": " << r.err;
      // The message must name the file at fault, which matters most for compare, where the other
      // input is good.
      EXPECT_NE(r.err.find("bad.mkv"), std::string::npos) << args[0] << ": " << r.err;
    }
    // A command that fails before its first frame must leave no output file behind.
    EXPECT_FALSE(fs::exists(path("out.y4m")));
    EXPECT_FALSE(fs::exists(path("out.zok")));
  }
}

// ---- damage, cut and unfinished files ----

// The segment of a file written by the tool, and its clusters (in order).
struct layout {
  element segment;
  std::vector<element> clusters;
  // These stay zero when the file has no such element. Offset 0 is where the EBML header starts,
  // so it cannot be mistaken for a real position.
  element cues, seek_head;
};

// Walks to the end of the buffer and not to the segment's stated end. The offsets serve for
// patching copies of the same bytes and hold only as long as a patch keeps every length.
layout layout_of(const std::vector<uint8_t>& b) {
  layout l;
  element head;
  EXPECT_TRUE(read_element(b, 0, head));
  EXPECT_TRUE(read_element(b, head.data + head.size, l.segment));
  for (const element& e : children(b, l.segment.data, b.size())) {
    if (e.id == 0x1F43B675) l.clusters.push_back(e);
    if (e.id == 0x1C53BB6B) l.cues = e;
    if (e.id == 0x114D9B74) l.seek_head = e;
  }
  return l;
}

// Sets the size field of the element at `e` to "unknown" in the length it has.
void make_size_unknown(std::vector<uint8_t>& b, const element& e) {
  int id_len = b[e.start] & 0x80 ? 1 : b[e.start] & 0x40 ? 2 : b[e.start] & 0x20 ? 3 : 4;
  const size_t s = e.start + size_t(id_len);
  const size_t len = e.data - s;
  // The marker bit stays in place and all value bits become one: a one-byte field turns into FF, a
  // four-byte field into 1F FF FF FF and an eight-byte field into 01 and seven FF. The field keeps
  // its length, so nothing after it moves.
  b[s] = uint8_t(0xFF >> (len - 1));
  for (size_t i = 1; i < len; ++i) b[s + i] = 0xFF;
}

// The CRC-32 of a cluster made right again after a change inside it.
void fix_crc(std::vector<uint8_t>& b, const element& cluster) {
  // The cluster must begin with its CRC-32 element: one ID byte, one size byte and four bytes of
  // sum. The sum therefore sits at data + 2 and covers everything from data + 6.
  ASSERT_EQ(b[cluster.data], 0xBF);
  const size_t after = cluster.data + 6;
  const uint32_t crc = crc32_of(&b[after], cluster.data + cluster.size - after);
  for (int i = 0; i < 4; ++i) b[cluster.data + 2 + size_t(i)] = uint8_t(crc >> (8 * i));
}

// Turns the element at `e` into a Void element of the same length (at least 9 bytes).
void make_void(std::vector<uint8_t>& b, const element& e) {
  // The new header takes nine bytes, the ID EC and an eight-byte size, which is why shorter
  // elements are refused. An element of 100 bytes gets the size 91. The old content stays behind
  // as padding that readers skip.
  const size_t total = e.data + e.size - e.start;
  ASSERT_GE(total, 9u);
  b[e.start] = 0xEC;
  b[e.start + 1] = 0x01;
  for (int i = 0; i < 7; ++i) b[e.start + 2 + size_t(i)] = uint8_t((total - 9) >> (8 * (6 - i)));
}

class tool_matroska_damage : public tool_matroska {
 protected:
  // in.y4m of `count` frames of 160x120 and its encodes a.mkv and a.zok; the raw frames.
  std::vector<uint8_t> encode_both(int count) {
    // Both files come from one input with equal options, so the raw stream serves as the expected
    // bytes for whatever is recovered from the Matroska file.
    write_y4m("in.y4m", 160, 120, "F25:1 It A10:11", count);
    expect_ok(run({"encode", "in.y4m", "-o", "a.mkv", "--bpp", "3"}));
    expect_ok(run({"encode", "in.y4m", "-o", "a.zok", "--bpp", "3"}));
    return read_bytes(path("a.zok"));
  }
  size_t y4m_frames(const std::string& name) {
    y4m_stream out;
    EXPECT_TRUE(parse_y4m(read_bytes(path(name)), 160 * 120 * 2, out));
    return out.frames.size();
  }
};

TEST_F(tool_matroska_damage, hostile_block_found_by_fuzzing_is_refused_at_once) {
  const fs::path hostile = fs::path(ZOK_TESTDATA_DIR) / "hostile" / "matroska-block-hang.mkv";
  if (!fs::exists(hostile)) GTEST_SKIP() << hostile << " is missing";
  fs::copy_file(hostile, path("hang.mkv"));
  // Under a time limit, so that a reader that loops fails here rather than stalling the run.
  for (const std::string args :
       {"info --check hang.mkv", "decode hang.mkv -o out.y4m", "remux hang.mkv -o out.zok"}) {
    // When the time runs out, `timeout` ends with status 124, so the check for 1 fails. The
    // messages are searched in `out` because shell() merges both streams.
    const run_result r = shell(dir_, "timeout 60 '" ZOK_TOOL_PATH "' " + args);
    EXPECT_EQ(r.exit_code, 1) << args << ": " << r.out;
    EXPECT_NE(r.out.find("hang.mkv"), std::string::npos) << args << ": " << r.out;
    // Its cluster's CRC-32 does not match; read on past that, the laced block is refused.
    if (args.starts_with("info"))
      EXPECT_NE(r.out.find("laced block"), std::string::npos) << args << ": " << r.out;
  }
}

TEST_F(tool_matroska_damage, broken_blocks_are_refused_by_the_reader) {
  encode_both(2);
  const std::vector<uint8_t> good = read_bytes(path("a.mkv"));
  const layout l = layout_of(good);
  ASSERT_EQ(l.clusters.size(), 2u);
  // The first cluster's SimpleBlock: after the CRC-32 (6 bytes) and the timestamp (3 bytes).
  std::vector<element> inside =
      children(good, l.clusters[0].data, l.clusters[0].data + l.clusters[0].size);
  ASSERT_EQ(inside.size(), 3u);
  ASSERT_EQ(inside[2].id, 0xA3u);
  // In the block's payload the track number is at + 0, the time at + 1 and + 2, and the flags at +
  // 3.
  const size_t block = inside[2].data;
  struct block_case {
    const char* name;
    size_t at;
    uint8_t value;
    const char* message;
  };
  // Bits 0x06 of the flags choose the lacing: 0x02 Xiph, 0x04 fixed size, 0x06 EBML; 0x80 marks a
  // key frame. A track number of 0x00 has no length marker. As first size byte, 0x7F announces a
  // two-byte size of at least 16128, more than a cluster around a frame of capacity 160 * 120 * 3
  // / 8 = 7200 can hold.
  for (const block_case& c :
       {block_case{"Xiph lacing", block + 3, 0x82, "laced block"},
        block_case{"EBML lacing", block + 3, 0x86, "laced block"},
        block_case{"fixed lacing", block + 3, 0x84, "laced block"},
        block_case{"no track number", block, 0x00, "header"},
        block_case{"block past the cluster", inside[2].start + 1, 0x7F, "reaches past"}}) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> b = good;
    b[c.at] = c.value;
    // Without a matching sum the reader could report the CRC-32 instead, and the message of the
    // block check would go untested.
    fix_crc(b, l.clusters[0]);
    write_bytes(path("bad.mkv"), b);
    // Each frame has a cluster of its own: the damage shows in frame 0 whatever the CRC says.
    const run_result r = run({"decode", "bad.mkv", "-o", "out.y4m"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

TEST_F(tool_matroska_damage, an_unfinished_file_is_read_frame_by_frame_by_every_command) {
  const std::vector<uint8_t> raw = encode_both(5);
  const std::vector<uint8_t> good = read_bytes(path("a.mkv"));
  const layout l = layout_of(good);
  ASSERT_EQ(l.clusters.size(), 5u);
  expect_ok(run({"decode", "a.mkv", "-o", "good.y4m"}));
  const std::string pictures = read_text(path("good.y4m"));
  // As a live writer leaves it: the segment and (or) each cluster of unknown size, no Cues.
  enum class segment_size { finished, unknown, zero };  // zero: as libebml starts a segment
  struct unfinished_case {
    const char* name;
    segment_size segment;
    bool clusters_unknown;
  };
  for (const unfinished_case& c :
       {unfinished_case{"segment of unknown size", segment_size::unknown, false},
        unfinished_case{"segment of size 0", segment_size::zero, false},
        unfinished_case{"clusters of unknown size", segment_size::finished, true},
        unfinished_case{"both", segment_size::unknown, true}}) {
    SCOPED_TRACE(c.name);
    // Cutting at the start of the Cues removes the index and whatever follows it; the clusters lie
    // before it and stay whole.
    std::vector<uint8_t> b(good.begin(), good.begin() + std::ptrdiff_t(l.cues.start));
    // The finished seek head would still point at the index just removed, which counts as damage
    // of its own. As a Void element of equal length it disappears without moving the clusters.
    make_void(b, l.seek_head);  // the writer fills in the seek head at the end
    if (c.segment == segment_size::unknown) make_size_unknown(b, l.segment);
    if (c.clusters_unknown)
      for (const element& e : l.clusters) make_size_unknown(b, e);
    // The segment's ID takes four bytes, so the size field starts at + 4: the marker 01 and seven
    // bytes, highest first. The "finished" case needs this as well, since the old size still
    // counts the index that was cut off.
    if (c.segment != segment_size::unknown) {  // 8 bytes of size, as the writer leaves them
      const uint64_t size = c.segment == segment_size::zero ? 0 : b.size() - l.segment.data;
      b[l.segment.start + 4] = 0x01;
      for (int i = 0; i < 7; ++i)
        b[l.segment.start + 5 + size_t(i)] = uint8_t(size >> (8 * (6 - i)));
    }
    write_bytes(path("live.mkv"), b);
    const run_result info = run({"info", "--check", "live.mkv"});
    expect_ok(info);
    EXPECT_NE(info.out.find("5 frames"), std::string::npos) << info.out;
    // A missing index is reported but is no damage: the status above is still 0.
    EXPECT_NE(info.out.find("no index"), std::string::npos) << info.out;
    expect_ok(run({"decode", "live.mkv", "-o", "live.y4m"}));
    EXPECT_EQ(read_text(path("live.y4m")), pictures);
    expect_ok(run({"remux", "live.mkv", "-o", "live.zok"}));
    EXPECT_EQ(read_bytes(path("live.zok")), raw);
    expect_ok(run({"compare", "a.mkv", "live.mkv"}));

    // Cut inside the last cluster: the four whole frames before it, status 1.
    b.resize(l.clusters[4].start + 300);
    write_bytes(path("cut.mkv"), b);
    run_result r = run({"decode", "cut.mkv", "-o", "cut.y4m"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("cut short"), std::string::npos) << r.err;
    EXPECT_EQ(y4m_frames("cut.y4m"), 4u);
    r = run({"remux", "cut.mkv", "-o", "cut.zok"});
    EXPECT_EQ(r.exit_code, 1);
    // Makes sure that the walker's frames add up to the whole raw stream, since the next check
    // takes the last frame's size from them to find where the first four frames end.
    EXPECT_EQ(concat(walk(good).frames).size(), raw.size());
    EXPECT_EQ(
        read_bytes(path("cut.zok")),
        std::vector<uint8_t>(raw.begin(), raw.end() - std::ptrdiff_t(walk(good).frames[4].size())));
    // Removed so that the next case cannot pass on files left by this one.
    fs::remove(path("cut.y4m"));
    fs::remove(path("cut.zok"));
  }
}

TEST_F(tool_matroska_damage, remux_of_a_cut_file_keeps_the_whole_frames_both_ways) {
  const std::vector<uint8_t> raw = encode_both(4);
  const std::vector<uint8_t> mkv = read_bytes(path("a.mkv"));
  const walked w = walk(mkv);
  ASSERT_EQ(w.frames.size(), 4u);
  // The raw stream has nothing between its frames, so the sum of three sizes is both where frame 3
  // starts and the number of bytes that must survive.
  const size_t three = w.frames[0].size() + w.frames[1].size() + w.frames[2].size();
  write_bytes(path("cut.zok"), raw.data(), three + 50);
  // The Matroska cut goes 70 bytes into the fourth cluster, so the three clusters before it are
  // complete.
  write_bytes(path("cut.mkv"), mkv.data(), layout_of(mkv).clusters[3].start + 70);
  struct remux_case {
    const char* input;
    const char* output;
  };
  for (const remux_case& c : {remux_case{"cut.zok", "out.mkv"}, remux_case{"cut.mkv", "out.zok"},
                              remux_case{"cut.mkv", "out2.mkv"}}) {
    SCOPED_TRACE(std::string(c.input) + " to " + c.output);
    const run_result r = run({"remux", c.input, "-o", c.output});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("frame 3"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("the 3 frames before it are in " + std::string(c.output)),
              std::string::npos)
        << r.err;
    const std::vector<uint8_t> out = read_bytes(path(c.output));
    // A Matroska output is reduced to its frames, so all three cases compare with the same start
    // of the raw stream.
    const std::vector<uint8_t> frames =
        std::string(c.output).ends_with(".mkv") ? concat(walk(out).frames) : out;
    EXPECT_EQ(frames, std::vector<uint8_t>(raw.begin(), raw.begin() + std::ptrdiff_t(three)));
  }
  // A cut inside the first frame keeps nothing.
  write_bytes(path("early.zok"), raw.data(), 40);
  EXPECT_EQ(run({"remux", "early.zok", "-o", "none.mkv"}).exit_code, 1);
  // With no whole frame to keep, the output file must not exist at all, not even as an empty
  // container.
  EXPECT_FALSE(fs::exists(path("none.mkv")));
}

TEST_F(tool_matroska_damage, check_names_a_wrong_header_a_damaged_index_and_missing_crcs) {
  encode_both(4);
  const std::vector<uint8_t> good = read_bytes(path("a.mkv"));
  const layout l = layout_of(good);
  ASSERT_GT(l.cues.size, 0u);
  // PixelWidth (B0) of 160 as the writer puts it: B0 81 A0.
  const std::vector<uint8_t> width = {0xB0, 0x81, 0xA0};
  const auto w = std::search(good.begin(), good.end(), width.begin(), width.end());
  ASSERT_NE(w, good.end());
  std::vector<uint8_t> wide = good;
  // One more than the coded width. The field keeps its one-byte size, so only the stated width
  // changes and the frames still say 160.
  wide[size_t(w - good.begin()) + 2] = 0xA1;  // 161
  std::vector<uint8_t> cues = good;
  // Overwrites twelve bytes inside the index and leaves its ID and size, so the element is still
  // found and only its content is broken.
  std::fill_n(cues.begin() + std::ptrdiff_t(l.cues.data + 4), 12, 0xFF);
  std::vector<uint8_t> lost_cues = good;
  // With its ID gone the index is no longer an element, but the seek head still gives its old
  // position, and that contradiction is what has to be reported.
  lost_cues[l.cues.start] = 0x00;
  struct check_case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* message;
  };
  for (const check_case& c :
       {check_case{"wide header", wide,
                   "161x120 (PixelWidth x PixelHeight) where the frames are 160x120"},
        check_case{"garbage in the index", cues, "index (Cues) is damaged"},
        check_case{"index where the seek head says", lost_cues,
                   "the seek head places the index"}}) {
    SCOPED_TRACE(c.name);
    write_bytes(path("bad.mkv"), c.bytes);
    const run_result r = run({"info", "--check", "bad.mkv"});
    // These faults lie outside the frames, so the status is 1 although all four frames are listed.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("frame 3: format"), std::string::npos) << r.out;  // every frame read
  }

  // Without CRC-32 elements (each replaced by a Void of the same length): said so, and the
  // frames are still checked one by one; a broken slice table is then named and read over.
  std::vector<uint8_t> plain = good;
  for (const element& e : l.clusters) {
    ASSERT_EQ(plain[e.data], 0xBF);
    // Only the ID changes. The size byte and the four bytes of sum stay, so the element remains
    // six bytes long and all offsets hold.
    plain[e.data] = 0xEC;
  }
  write_bytes(path("plain.mkv"), plain);
  run_result r = run({"info", "--check", "plain.mkv"});
  // Missing sums are legal in Matroska, so the check passes and only says what it could not do.
  expect_ok(r);
  EXPECT_NE(r.out.find("nothing could be checked by CRC"), std::string::npos) << r.out;
  const size_t offset = frame_offset(run({"info", "--json", "plain.mkv"}), 1);
  // With no CRC-32 left, the damage can show only through the frame's own structure, so the flip
  // goes into the slice table and not into the slice data.
  plain[offset + 7] ^= 0x40;  // the first slice-table entry
  write_bytes(path("plain.mkv"), plain);
  r = run({"info", "--check", "plain.mkv"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("frame 1 at byte " + std::to_string(offset)), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("frame 1: at byte " + std::to_string(offset)), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("frame 3: format"), std::string::npos) << r.out;
}

TEST_F(tool_matroska_damage, json_holds_what_the_text_shows) {
  write_y4m("in.y4m", 160, 120, "F25:1 It A10:11", 3);
  expect_ok(run({"encode", "in.y4m", "-o", "y.mkv", "--bpp", "3"}));
  // The matrix is added by a remux, so the JSON must show a property stated there beside the rate,
  // interlacing and aspect carried over from the Y4M tags.
  expect_ok(run({"remux", "y.mkv", "-o", "a.mkv", "--matrix", "709"}));
  const run_result text = run({"info", "a.mkv"});
  expect_ok(text);
  const nlohmann::json doc = nlohmann::json::parse(run({"info", "--json", "a.mkv"}).out);
  EXPECT_EQ(doc.at("container"), "Matroska");
  EXPECT_EQ(doc.at("frame_rate"), "25/1");
  EXPECT_EQ(doc.at("interlace"), "top_field_first");
  EXPECT_EQ(doc.at("pixel_aspect"), "10:11");
  EXPECT_EQ(doc.at("matrix"), "BT.709");
  EXPECT_EQ(doc.at("track").at("width"), 160);
  // At 25 frames per second, 10^9 / 25 = 40000000 ns.
  EXPECT_EQ(doc.at("track").at("default_duration_ns"), 40000000);
  const std::string settings = doc.at("encoder_settings");
  EXPECT_NE(text.out.find("encoded with " + settings), std::string::npos) << text.out;
  // The "check" object appears only when --check was given.
  EXPECT_FALSE(doc.contains("check"));

  // With --check: the damage of each frame and what was checked.
  std::vector<uint8_t> b = read_bytes(path("a.mkv"));
  const size_t offset = doc.at("frames").at(1).at("offset");
  // A single bit inside frame 1; the cluster's CRC-32 shows it, as the reason checked below says.
  b[offset + 100] ^= 1;
  write_bytes(path("bad.mkv"), b);
  const run_result r = run({"info", "--json", "--check", "bad.mkv"});
  EXPECT_EQ(r.exit_code, 1);
  const nlohmann::json checked = nlohmann::json::parse(r.out);
  ASSERT_EQ(checked.at("damaged").size(), 1u);
  EXPECT_EQ(checked.at("damaged")[0].at("index"), 1);
  EXPECT_EQ(checked.at("damaged")[0].at("offset"), offset);
  EXPECT_NE(checked.at("damaged")[0].at("reason").get<std::string>().find("CRC-32"),
            std::string::npos);
  // In a Matroska file the damaged frame keeps its place in the frame list and carries the damage
  // there too, so the entries after it keep their indexes.
  EXPECT_EQ(checked.at("frames")[1].count("damage"), 1u);
  // "all" says that every cluster had a sum to check, not that every sum matched; the mismatch is
  // listed under "damaged".
  EXPECT_EQ(checked.at("check").at("crc"), "all");
  EXPECT_EQ(checked.at("check").at("clusters"), 3);
  EXPECT_EQ(checked.at("check").at("cue_points"), 3);
  EXPECT_TRUE(checked.contains("error"));
}

}  // namespace
}  // namespace zok::tool_test
