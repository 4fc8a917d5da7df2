// SPDX-License-Identifier: BSD-2-Clause
// The zok tool's files hold what the library calls make: encoding PNG, Y4M and raw input,
// decoding at every size into every output kind, info against the query, and the output bytes
// independent of the thread count.
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "common/manifest.h"
#include "tools/tool_support.h"

namespace zok::tool_test {
namespace {

// One row of the PNG test. The args go after the common command line, and layout, quality and
// flags are what the library call needs to give the same bytes, so a new row must state the tool's
// defaults (quality 4, full range, no flags) where its args leave them alone.
struct png_case {
  const char* name;
  uint32_t png_format;
  std::vector<std::string> args;
  int32_t layout;  // the layout the tool must hand the picture to the encoder in
  int32_t quality;
  uint32_t flags;
};

// The PNG's pixels in the channels it was written with, for a given RGB picture.
std::vector<uint8_t> png_pixels(const std::vector<uint8_t>& rgb, uint32_t format) {
  // The loop takes three bytes at a time, so the picture must hold whole RGB triples; a stray byte
  // at the end would make it read past the vector.
  std::vector<uint8_t> out;
  for (size_t i = 0; i < rgb.size(); i += 3) {
    if (format == PNG_FORMAT_GRAY) {
      // Grey takes the green sample of each pixel. encoder_rgb repeats the same choice, and the
      // two must stay in step or the grey row compares different pictures.
      out.push_back(rgb[i + 1]);
    } else {
      out.insert(out.end(), {rgb[i], rgb[i + 1], rgb[i + 2]});
      // The alpha changes from pixel to pixel (0, 21, 42 and so on, wrapping at 256), so a tool
      // that blended or premultiplied with it would change the colours and fail the byte
      // comparison.
      if (format == PNG_FORMAT_RGBA) out.push_back(uint8_t(i * 7));  // alpha is dropped
    }
  }
  return out;
}

// What the encoder is given for that PNG: grey as R = G = B, alpha left out.
std::vector<uint8_t> encoder_rgb(const std::vector<uint8_t>& rgb, uint32_t format) {
  // The copy already has three channels whatever the format, so RGB and RGBA need no change here;
  // only grey has to lose its red and blue.
  std::vector<uint8_t> out = rgb;
  if (format == PNG_FORMAT_GRAY)
    for (size_t i = 0; i < out.size(); i += 3) out[i] = out[i + 2] = out[i + 1];
  return out;
}

// Adds nothing to the base fixture; it gives these tests a suite name of their own.
class tool_round_trip : public tool_test {};

TEST_F(tool_round_trip, png_input_encodes_as_the_library_does) {
  constexpr int32_t w = 352, h = 288, capacity = 60000;
  const std::vector<uint8_t> rgb = test_rgb(w, h, 1);
  const std::vector<png_case> cases = {
      {"rgb, defaults: BT.601 (under 720 lines), full range",
       PNG_FORMAT_RGB,
       {},
       ZOK_LAYOUT_BGR_601_FULL,
       4,
       0},
      {"rgba, 709 studio",
       PNG_FORMAT_RGBA,
       {"--matrix", "709", "--range", "studio"},
       ZOK_LAYOUT_BGR_709_STUDIO,
       4,
       0},
      {"grey, quality 12", PNG_FORMAT_GRAY, {"--quality", "12"}, ZOK_LAYOUT_BGR_601_FULL, 12, 0},
      {"rgb, frame DCT only",
       PNG_FORMAT_RGB,
       {"--frame-dct"},
       ZOK_LAYOUT_BGR_601_FULL,
       4,
       ZOK_ENCODE_FRAME_DCT_ONLY},
      {"rgb, 601 studio, short options",
       PNG_FORMAT_RGB,
       {"-Q", "7", "--range=studio"},
       ZOK_LAYOUT_BGR_601_STUDIO,
       7,
       0},
  };
  // Each row overwrites in.png and out.zok. The ASSERT lines leave the whole test on failure, so
  // no row is compared against files left by an earlier one.
  for (const png_case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(write_png(path("in.png"), w, h, c.png_format, png_pixels(rgb, c.png_format)));
    std::vector<std::string> args = {"encode",  "in.png",     "-o",
                                     "out.zok", "--capacity", std::to_string(capacity)};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const run_result r = run(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The library layouts used here want blue first, while the test picture and the PNG hold red
    // first, so the expected input has red and blue swapped.
    const std::vector<uint8_t> bgr = swap_rb(encoder_rgb(rgb, c.png_format));
    const std::vector<uint8_t> expected =
        library_encode(bgr, c.layout, w, h, capacity, c.quality, c.flags);
    // Byte equality is stricter than comparing decoded pictures: it also fixes the header, the
    // frame size and the way the capacity is filled.
    EXPECT_EQ(read_bytes(path("out.zok")), expected);
    // Each setting must matter for this picture, or the row would not show it is passed on.
    if (c.layout != ZOK_LAYOUT_BGR_601_FULL || c.quality != 4 || c.flags != 0)
      EXPECT_NE(library_encode(bgr, ZOK_LAYOUT_BGR_601_FULL, w, h, capacity), expected);
  }
}

// Each picture has its own seed (101, 102, 103), so a frame that is skipped, repeated or out of
// order changes the joined bytes. The tool gets no start number and has to find that the sequence
// begins at shot001.png.
TEST_F(tool_round_trip, numbered_png_sequence_encodes_frame_by_frame) {
  constexpr int32_t w = 176, h = 144;
  std::vector<std::vector<uint8_t>> expected;
  for (int i = 1; i <= 3; ++i) {  // numbered from 1, as many sequences are
    const std::vector<uint8_t> rgb = test_rgb(w, h, uint64_t(100 + i));
    char name[32];
    std::snprintf(name, sizeof name, "shot%03d.png", i);
    ASSERT_TRUE(write_png(path(name), w, h, PNG_FORMAT_RGB, rgb));
    // The capacity is per frame, so the three pictures are encoded separately at 4000 and the
    // output file is their plain concatenation.
    expected.push_back(library_encode(swap_rb(rgb), ZOK_LAYOUT_BGR_601_FULL, w, h, 4000));
  }
  const run_result r = run({"encode", "shot%03d.png", "-o", "shots.zok", "--capacity", "4000"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_bytes(path("shots.zok")), concat(expected));
}

TEST_F(tool_round_trip, rate_options_set_the_capacity) {
  constexpr int32_t w = 352, h = 288;
  const planes frame = test_planes(w, h, 8, 3);
  const std::vector<uint8_t> yuy2 = pack(frame, false);
  // Raw YUY2 has no header, hence the --size option below. At two bytes per pixel a frame is 352 *
  // 288 * 2 = 202752 bytes, and the tool must cut the 405504-byte file into two frames by that
  // size.
  write_bytes(path("in.yuy2"), concat({yuy2, yuy2}));
  // The options and the capacity in bytes per frame that they must come to.
  struct rate_case {
    std::vector<std::string> args;
    int32_t capacity;
  };
  const std::vector<rate_case> cases = {
      {{"--capacity", "9000"}, 9000},
      {{"--bpp", "1.5"}, 19008},                    // 1.5 * 352 * 288 / 8
      {{"--bitrate", "10", "--fps", "25"}, 50000},  // 10e6 / 8 / 25
      {{"-b", "6", "-r", "30000/1001"}, 25025},     // 6e6 / 8 * 1001 / 30000
      {{}, 50688},                                  // default 4 bits per pixel
  };
  for (const rate_case& c : cases) {
    SCOPED_TRACE(c.capacity);
    std::vector<std::string> args = {"encode", "in.yuy2", "--size", "352x288", "-o", "out.zok"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const run_result r = run(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::vector<uint8_t> one = library_encode(yuy2, ZOK_LAYOUT_YUY2, w, h, c.capacity);
    // Both input frames are the same and get the same capacity, so encoding one is enough. A rate
    // wrongly spread over the file, or room carried over from frame to frame, would make the bytes
    // differ.
    EXPECT_EQ(read_bytes(path("out.zok")), concat({one, one}));
  }
}

// Frames of three formats, as the library makes them.
std::vector<std::vector<uint8_t>> mixed_frames() {
  // The order matters to the caller: info_agrees_with_the_query expects the 352x288 frame with
  // quality 9 at index 1 and three frames in all.
  std::vector<std::vector<uint8_t>> frames;
  const struct {
    int32_t w, h, capacity, quality;
  } streams[] = {{160, 120, 3000, 4}, {352, 288, 30000, 9}, {176, 144, 2000, 4}};
  // The width also serves as the seed, so the three pictures differ in content as well as in size.
  for (const auto& s : streams)
    frames.push_back(library_encode(pack(test_planes(s.w, s.h, 8, uint64_t(s.w)), false),
                                    ZOK_LAYOUT_YUY2, s.w, s.h, s.capacity, s.quality));
  return frames;
}

TEST_F(tool_round_trip, info_agrees_with_the_query) {
  const std::vector<std::vector<uint8_t>> frames = mixed_frames();
  write_bytes(path("mixed.zok"), concat(frames));
  const run_result r = run({"info", "mixed.zok", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  using zok::test::json_integer;
  const zok::test::json doc = zok::test::parse_json(r.out);
  ASSERT_TRUE(doc.is_object()) << r.out;
  // The size is asserted before the loop because the loop indexes the list by the frames'
  // positions.
  const zok::test::json& list = zok::test::json_array(doc, "frames");
  ASSERT_EQ(list.size(), frames.size());
  // Where the next frame should start. It is compared before it is advanced, so the first frame is
  // expected at 0 and each later one at the sum of the byte counts before it.
  int64_t offset = 0, total = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    // The rest of the parameters stay zero: the query gets the frame but no output buffer, and
    // fills in the size, byte count and quality that the JSON is checked against.
    zok_decode_param q{};
    q.flags = ZOK_DECODE_QUERY;
    q.frame = frames[i].data();
    zok_decode(&q);
    const zok::test::json& f = list[i];
    // The fourth byte of a frame is its format number, so this is read from the frame itself and
    // not from the query.
    EXPECT_EQ(json_integer(f, "format", -1), frames[i][3]);
    EXPECT_EQ(json_integer(f, "width", -1), q.width);
    EXPECT_EQ(json_integer(f, "height", -1), q.height);
    EXPECT_EQ(json_integer(f, "bytes", -1), q.byte_count);
    EXPECT_EQ(json_integer(f, "quality", -1), q.quality);
    EXPECT_EQ(json_integer(f, "offset", -1), offset);
    offset += q.byte_count;
    total += q.byte_count;
  }
  EXPECT_EQ(json_integer(doc, "frame_count", -1), 3);
  EXPECT_EQ(json_integer(doc, "total_bytes", -1), total);
  // A file name that is not UTF-8 still gives valid JSON (a strict parser reads it), with the
  // exact bytes in hex beside the readable name.
  const std::string odd_name = "odd\xff\xfe-name.zok";
  fs::copy_file(path("mixed.zok"), path(odd_name));
  const run_result odd = run({"info", odd_name, "--json"});
  ASSERT_EQ(odd.exit_code, 0) << odd.err;
  nlohmann::json parsed;
  // A strict parse throws on bytes that are not UTF-8, so raw name bytes copied into the output
  // would already fail here.
  ASSERT_NO_THROW(parsed = nlohmann::json::parse(odd.out)) << odd.out;
  // Each of the two bad bytes, ff and fe, becomes its own U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(parsed["file"], "odd\xEF\xBF\xBD\xEF\xBF\xBD-name.zok");
  // All 14 bytes of the name at two digits each, with fffe in the middle where the readable form
  // has lost the difference between the two bytes.
  EXPECT_EQ(parsed["file_bytes"], "6f6464fffe2d6e616d652e7a6f6b");
  EXPECT_EQ(parsed["frames"].size(), frames.size());
  // The hex form appears only when the name needs it; an ordinary name must not gain the extra
  // key.
  EXPECT_FALSE(
      nlohmann::json::parse(run({"info", "mixed.zok", "--json"}).out).contains("file_bytes"));
  // And a broken one reports its error in the object, still valid JSON.
  write_bytes(path(odd_name), concat({frames[0], {'x', 'y', 'z', 'w'}}));
  // The first frame is good and the four bytes after it are not, so the error arises after output
  // has begun to collect. The exit code must say so while standard output still holds one complete
  // JSON object.
  const run_result broken = run({"info", odd_name, "--json"});
  EXPECT_EQ(broken.exit_code, 1);
  ASSERT_NO_THROW(parsed = nlohmann::json::parse(broken.out)) << broken.out;
  EXPECT_NE(parsed["error"].get<std::string>().find("not a frame"), std::string::npos);

  // The text form: one line per frame and the totals.
  const run_result text = run({"info", "mixed.zok"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  // Frames are counted from 0, so frame 1 is the second stream of mixed_frames, the only one made
  // with quality 9.
  EXPECT_NE(text.out.find("frame 1: format 15 (352x288"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("quality 9"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("3 frames, " + std::to_string(total) + " bytes"), std::string::npos)
      << text.out;
}

// The extension of output selects the kind of file the tool writes; flags and layout are the
// library call that must give the same pixels.
struct decode_case {
  std::vector<std::string> args;
  const char* output;
  uint32_t flags;
  int32_t layout;
};

TEST_F(tool_round_trip, decode_sizes_and_outputs_match_the_library) {
  constexpr int32_t w = 352, h = 288;
  const std::vector<uint8_t> frame =
      library_encode(swap_rb(test_rgb(w, h, 5)), ZOK_LAYOUT_BGR_601_FULL, w, h, 25000);
  write_bytes(path("in.zok"), frame);
  // The single-field rows also carry the quarter flag, since a field is decoded at the quarter
  // size. There is no flag for the second field: it is what SINGLE_FIELD gives when FIRST_FIELD is
  // absent.
  const std::vector<decode_case> cases = {
      {{}, "out.yuy2", 0, ZOK_LAYOUT_YUY2},
      {{"--half"}, "out.yuy2", ZOK_DECODE_HALF_WIDTH, ZOK_LAYOUT_YUY2},
      {{"--quarter"}, "out.yuy2", ZOK_DECODE_QUARTER, ZOK_LAYOUT_YUY2},
      {{"--field", "first"},
       "out.yuy2",
       ZOK_DECODE_QUARTER | ZOK_DECODE_SINGLE_FIELD | ZOK_DECODE_FIRST_FIELD,
       ZOK_LAYOUT_YUY2},
      {{"--field", "second"},
       "out.yuy2",
       ZOK_DECODE_QUARTER | ZOK_DECODE_SINGLE_FIELD,
       ZOK_LAYOUT_YUY2},
      {{"--eighth"}, "out.yuy2", ZOK_DECODE_EIGHTH, ZOK_LAYOUT_YUY2},
      {{"--quarter"}, "out.yuv10", ZOK_DECODE_QUARTER, ZOK_LAYOUT_YUV422_10BIT},
      {{}, "out.png", 0, ZOK_LAYOUT_BGR_601_FULL},
      {{"--half", "--matrix", "709", "--range", "studio"},
       "out.png",
       ZOK_DECODE_HALF_WIDTH,
       ZOK_LAYOUT_BGR_709_STUDIO},
      {{"--eighth"}, "out.png", ZOK_DECODE_EIGHTH, ZOK_LAYOUT_BGR_601_FULL},
  };
  for (const decode_case& c : cases) {
    SCOPED_TRACE(std::string(c.output) + (c.args.empty() ? "" : " " + c.args[0]));
    // Several rows share an output name. Removing the old file first means that a decode which
    // writes nothing cannot pass on the result of the row before.
    fs::remove(path(c.output));
    std::vector<std::string> args = {"decode", "in.zok", "-o", c.output};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const run_result r = run(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const decoded expected = library_decode(frame, c.flags, c.layout);
    // The raw kinds are compared as they lie in the file. A PNG is compressed, so it is read back
    // and its pixels compared, after bringing the library's blue-first picture into RGB order.
    if (std::string(c.output).ends_with(".png")) {
      int32_t pw = 0, ph = 0;
      std::vector<uint8_t> rgb;
      ASSERT_TRUE(read_png_rgb(path(c.output), pw, ph, rgb));
      EXPECT_EQ(pw, expected.width);
      EXPECT_EQ(ph, expected.height);
      EXPECT_EQ(rgb, swap_rb(expected.pixels));
    } else {
      EXPECT_EQ(read_bytes(path(c.output)), expected.pixels);
    }
  }
}

// The bit depth of the source, the options that make decode write the same depth, and the colour
// tag expected in both headers. Decode writes 8 bits unless told otherwise, so the 10-bit row
// needs --depth.
struct y4m_case {
  int bits;
  std::vector<std::string> decode_args;
  const char* chroma_tag;
};

TEST_F(tool_round_trip, y4m_sequence_keeps_pixels_rate_and_interlacing) {
  constexpr int32_t w = 160, h = 120;
  const std::vector<y4m_case> cases = {
      {8, {}, "C422"},
      {10, {"--depth", "10"}, "C422p10"},
  };
  for (const y4m_case& c : cases) {
    SCOPED_TRACE(c.bits);
    const bool ten = c.bits == 10;
    std::vector<planes> source;
    std::vector<uint8_t> file;
    // The rate, the interlacing and the pixel aspect are all given so that each can be looked for
    // in the decoded header. In Y4M, It means interlaced with the top field first.
    const std::string head =
        std::string("YUV4MPEG2 W160 H120 F25:1 It A1:1 ") + c.chroma_tag + "\n";
    file.insert(file.end(), head.begin(), head.end());
    for (uint64_t i = 0; i < 3; ++i) {
      source.push_back(test_planes(w, h, c.bits, 10 + i));
      const std::string frame_line = "FRAME\n";
      file.insert(file.end(), frame_line.begin(), frame_line.end());
      // Y4M stores whole planes one after the other, while the library calls below take the same
      // samples packed.
      const std::vector<uint8_t> bytes = y4m_frame_bytes(source.back(), ten);
      file.insert(file.end(), bytes.begin(), bytes.end());
    }
    write_bytes(path("in.y4m"), file);

    // 2 Mbit/s at the stream's 25 frames per second: 10000 bytes per frame.
    run_result r = run({"encode", "in.y4m", "-o", "seq.zok", "--bitrate", "2"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::vector<uint8_t>> frames;
    for (const planes& p : source)
      frames.push_back(library_encode(pack(p, ten), ten ? ZOK_LAYOUT_YUV422_10BIT : ZOK_LAYOUT_YUY2,
                                      w, h, 10000));
    // The file holds the bare frames and nothing else, so the rate and interlacing that decode
    // writes later cannot come from it; they come from the record kept beside it.
    ASSERT_EQ(read_bytes(path("seq.zok")), concat(frames));

    std::vector<std::string> args = {"decode", "seq.zok", "-o", "out.y4m"};
    args.insert(args.end(), c.decode_args.begin(), c.decode_args.end());
    r = run(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    y4m_stream out;
    // 4:2:2 has two samples per pixel: a full luma plane and two chroma planes of half its width.
    // For 160x120 that is 38400 bytes per frame at 8 bits and 76800 at 10, where a sample takes
    // two bytes.
    ASSERT_TRUE(parse_y4m(read_bytes(path("out.y4m")), size_t(w * h * 2 * (ten ? 2 : 1)), out));
    EXPECT_EQ(out.header, std::string("YUV4MPEG2 W160 H120 F25:1 It A1:1 ") + c.chroma_tag);
    // Asserted, not expected, since the loop below indexes three frames.
    ASSERT_EQ(out.frames.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      const decoded d =
          library_decode(frames[i], 0, ten ? ZOK_LAYOUT_YUV422_10BIT : ZOK_LAYOUT_YUY2);
      EXPECT_EQ(out.frames[i], y4m_frame_bytes(unpack(d.pixels, w, h, ten), ten)) << i;
    }
  }
  // Options given to the decode win over the stream's tags; a field is progressive.
  const run_result r =
      run({"decode", "seq.zok", "-o", "field.y4m", "--field", "second", "--fps", "50"});
  // seq.zok is still the one from the last row, encoded from 10-bit input. No --depth is given, so
  // the header below must say C422 and not C422p10.
  ASSERT_EQ(r.exit_code, 0) << r.err;
  y4m_stream out;
  // A field of the 160x120 picture comes out as 80x60, which at 8 bits is 80 * 60 * 2 = 9600 bytes
  // per frame.
  ASSERT_TRUE(parse_y4m(read_bytes(path("field.y4m")), size_t(80 * 60 * 2), out));
  EXPECT_EQ(out.header, "YUV4MPEG2 W80 H60 F50:1 Ip A1:1 C422");
  EXPECT_EQ(out.frames.size(), 3u);
}

// 8-bit Y4M frames go to the codec and come back plane by plane, without a packed picture in
// between: at every picture size (the bottom macroblock row holds 16, 8 or 6 lines) and every
// decode size, with one and with four slice ranges, the frames equal the library's from the
// YUY2 picture of the same samples, and the planes its YUY2 decode.
TEST_F(tool_round_trip, y4m_planes_at_every_size_match_the_packed_library_calls) {
  // Decode options and the library flags they stand for, with the full size as an empty list.
  const std::vector<std::pair<std::vector<std::string>, uint32_t>> sizes = {
      {{}, 0},
      {{"--half"}, ZOK_DECODE_HALF_WIDTH},
      {{"--quarter"}, ZOK_DECODE_QUARTER},
      {{"--field", "first"}, ZOK_DECODE_QUARTER | ZOK_DECODE_SINGLE_FIELD | ZOK_DECODE_FIRST_FIELD},
      {{"--field", "second"}, ZOK_DECODE_QUARTER | ZOK_DECODE_SINGLE_FIELD},
      {{"--eighth"}, ZOK_DECODE_EIGHTH},
  };
  // The sizes come from the library's own format table, so a format added there is tested here
  // with no change. Its number serves as the seed.
  for (const zok::format& f : zok::formats) {
    const int32_t w = f.width, h = f.height;
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const planes source = test_planes(w, h, 8, uint64_t(f.format_id));
    std::vector<uint8_t> file;
    const std::string head =
        "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + " F25:1 Ip C422\nFRAME\n";
    file.insert(file.end(), head.begin(), head.end());
    const std::vector<uint8_t> bytes = y4m_frame_bytes(source, false);
    file.insert(file.end(), bytes.begin(), bytes.end());
    write_bytes(path("in.y4m"), file);

    // About 2 bits per pixel, the capacity a multiple of 2.
    const int32_t capacity = std::max(zok::minimum_capacity(f), w * h / 4 & ~1);
    // Encoding runs on one thread, and its output is asserted against the library before any
    // decode. A failure in the loop below therefore points to decoding and not to the frame it was
    // given.
    run_result r = run({"encode", "in.y4m", "-o", "in.zok", "--capacity", std::to_string(capacity),
                        "--threads", "1", "-q"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::vector<uint8_t> frame =
        library_encode(pack(source, false), ZOK_LAYOUT_YUY2, w, h, capacity);
    ASSERT_EQ(read_bytes(path("in.zok")), frame);

    for (const auto& [args, flags] : sizes) {
      // One library decode serves both thread counts, as the expected planes depend only on the
      // frame and the size.
      const decoded d = library_decode(frame, flags, ZOK_LAYOUT_YUY2);
      const std::vector<uint8_t> expected =
          y4m_frame_bytes(unpack(d.pixels, d.width, d.height, false), false);
      for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE((args.empty() ? std::string("full") : args[0]) + " threads " + threads);
        std::vector<std::string> decode = {"decode",    "in.zok", "-o", "out.y4m",
                                           "--threads", threads,  "-q"};
        decode.insert(decode.end(), args.begin(), args.end());
        r = run(decode);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        y4m_stream out;
        // The expected length tells the parser where the frame ends; a picture of another size
        // would not split into the one frame asserted next.
        ASSERT_TRUE(parse_y4m(read_bytes(path("out.y4m")), expected.size(), out));
        ASSERT_EQ(out.frames.size(), 1u);
        EXPECT_EQ(out.frames[0], expected);
      }
    }
  }
}

TEST_F(tool_round_trip, standard_input_and_output) {
  constexpr int32_t w = 160, h = 120;
  const std::vector<uint8_t> rgb = test_rgb(w, h, 7);
  ASSERT_TRUE(write_png(path("in.png"), w, h, PNG_FORMAT_RGB, rgb));
  const std::vector<uint8_t> expected =
      library_encode(swap_rb(rgb), ZOK_LAYOUT_BGR_601_FULL, w, h, 4000);
  // The second argument of run is the file fed to standard input. With - there is no extension to
  // go by, so the tool has to know the PNG from its content.
  run_result r = run({"encode", "-", "-o", "-", "--capacity", "4000"}, "in.png");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // All of standard output is compared, so a message or a newline conversion there would spoil the
  // frame. Messages have to go to standard error.
  EXPECT_EQ(std::vector<uint8_t>(r.out.begin(), r.out.end()), expected);
  write_bytes(path("in.zok"), expected);
  // The output has no extension either, so --output-format names the kind.
  r = run({"decode", "-", "-o", "-", "--output-format", "yuy2", "--quarter"}, "in.zok");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(std::vector<uint8_t>(r.out.begin(), r.out.end()),
            library_decode(expected, ZOK_DECODE_QUARTER, ZOK_LAYOUT_YUY2).pixels);
}

TEST_F(tool_round_trip, output_bytes_do_not_depend_on_threads) {
  constexpr int32_t w = 352, h = 288;
  std::vector<uint8_t> raw;
  // Six different frames: eight threads are more than there are frames, and frames that finish out
  // of order and are written that way would change the file.
  for (uint64_t i = 0; i < 6; ++i) {
    const std::vector<uint8_t> f = pack(test_planes(w, h, 8, 20 + i), false);
    raw.insert(raw.end(), f.begin(), f.end());
  }
  write_bytes(path("in.yuy2"), raw);
  // The thread count is part of every output name, so both sets of files exist side by side and
  // are compared after the loop.
  for (const char* threads : {"1", "8"}) {
    const std::string zok_name = std::string("t") + threads + ".zok";
    run_result r = run(
        {"encode", "in.yuy2", "-s", "352x288", "-o", zok_name, "--bpp", "2", "--threads", threads});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (const char* size : {"--half", "--quarter", "--eighth"}) {
      // The size option becomes part of the name as it stands, for example t1--half.yuy2; the
      // comparison loop builds the same string.
      r = run({"decode", zok_name, "-o", std::string("t") + threads + size + ".yuy2", size, "-t",
               threads});
      ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    // The %d pattern writes one PNG per frame, numbered from 0: t1-0.png to t1-5.png.
    r = run({"decode", zok_name, "-o", std::string("t") + threads + "-%d.png", "-t", threads});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  const std::vector<uint8_t> one = read_bytes(path("t1.zok"));
  // Two empty results would compare equal, so one side is checked for content first; the same is
  // done for each file below.
  ASSERT_FALSE(one.empty());
  EXPECT_EQ(one, read_bytes(path("t8.zok")));
  for (const char* size : {"--half", "--quarter", "--eighth"}) {
    SCOPED_TRACE(size);
    const std::vector<uint8_t> a = read_bytes(path(std::string("t1") + size + ".yuy2"));
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, read_bytes(path(std::string("t8") + size + ".yuy2")));
  }
  for (int i = 0; i < 6; ++i) {
    const std::vector<uint8_t> a = read_bytes(path("t1-" + std::to_string(i) + ".png"));
    EXPECT_FALSE(a.empty()) << i;
    EXPECT_EQ(a, read_bytes(path("t8-" + std::to_string(i) + ".png"))) << i;
  }
}

TEST_F(tool_round_trip, fit_crop_pads_or_crops_to_the_nearest_size) {
  // A source size, the size it must be fitted to and the report expected on standard error.
  struct fit_case {
    int32_t width, height;
    int32_t to_width, to_height;
    const char* said;
  };
  const fit_case cases[] = {
      {100, 100, 160, 120, "padded 30 columns left, 30 right; padded 10 rows top, 10 bottom"},
      {170, 130, 160, 120, "cropped 5 columns left, 5 right; cropped 5 rows top, 5 bottom"},
  };
  for (const fit_case& c : cases) {
    SCOPED_TRACE(c.said);
    const std::vector<uint8_t> rgb = test_rgb(c.width, c.height, 9);
    ASSERT_TRUE(write_png(path("odd.png"), c.width, c.height, PNG_FORMAT_RGB, rgb));
    const run_result r =
        run({"encode", "odd.png", "-o", "fit.zok", "--fit", "crop", "--capacity", "5000"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    // Centred, black (full-range RGB 0) where it pads.
    std::vector<uint8_t> fitted(size_t(c.to_width) * size_t(c.to_height) * 3, 0);
    // The offset of the picture in the frame, negative when cropping. Padding 100x100 to 160x120
    // gives 30 and 10; cropping 170x130 gives -5 and -5, so frame column 0 shows source column 5.
    // The differences are even in both cases, so the halves are exact.
    const int32_t dx = (c.to_width - c.width) / 2, dy = (c.to_height - c.height) / 2;
    for (int32_t y = 0; y < c.to_height; ++y)
      for (int32_t x = 0; x < c.to_width; ++x) {
        const int32_t sx = x - dx, sy = y - dy;
        // Outside the source the frame keeps the zero it was filled with. When cropping, every
        // frame pixel has a source pixel and this is never taken.
        if (sx < 0 || sy < 0 || sx >= c.width || sy >= c.height) continue;
        for (int k = 0; k < 3; ++k)
          fitted[(size_t(y) * size_t(c.to_width) + size_t(x)) * 3 + size_t(k)] =
              rgb[(size_t(sy) * size_t(c.width) + size_t(sx)) * 3 + size_t(k)];
      }
    EXPECT_EQ(read_bytes(path("fit.zok")), library_encode(swap_rb(fitted), ZOK_LAYOUT_BGR_601_FULL,
                                                          c.to_width, c.to_height, 5000));
  }
}

TEST_F(tool_round_trip, fit_pad_and_scale_resample_the_picture) {
  // Ramps across and down: a resampler's filters keep a linear ramp as it is, so the fitted
  // picture is known at every pixel away from the edges.
  constexpr int32_t w = 451, h = 300;
  // Red runs from 40 at the left to 190 at the right, green from 60 at the top to 160 at the
  // bottom, and blue stays at 128. Each direction has its own colour, so an error across shows in
  // red and one down in green.
  std::vector<uint8_t> rgb;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      rgb.insert(rgb.end(), {uint8_t(std::lround(40 + 150.0 * x / (w - 1))),
                             uint8_t(std::lround(60 + 100.0 * y / (h - 1))), 128});
  ASSERT_TRUE(write_png(path("photo.png"), w, h, PNG_FORMAT_RGB, rgb));
  // The expected report and the rows of the 288-line frame that the scaled picture covers.
  struct resample_case {
    const char* mode;
    const char* said;
    int32_t top, rows;  // where the picture lies in the 352x288 frame
  };
  // Scale treats the sides apart: 352 / 451 = 0.780 and 288 / 300 = 0.960. Pad uses the smaller
  // factor for both, so 300 lines become 234, and the 54 left over are split into 27 above and 27
  // below.
  const resample_case cases[] = {
      {"scale",
       "fitted 451x300 to 352x288: scaled 451x300 to 352x288 (x0.780 across, x0.960 "
       "down)",
       0, 288},
      {"pad",
       "fitted 451x300 to 352x288: scaled 451x300 to 352x234 (x0.780); padded 27 rows "
       "top, 27 bottom",
       27, 234},
  };
  for (const resample_case& c : cases) {
    SCOPED_TRACE(c.mode);
    // At 8 bits per pixel the frame has 101376 bytes, twice the default, which keeps the coding
    // error small beside the resampling error being measured.
    const run_result r =
        run({"encode", "photo.png", "-o", "fit.zok", "--fit", c.mode, "--bpp", "8"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    const decoded d = library_decode(read_bytes(path("fit.zok")), 0, ZOK_LAYOUT_BGR_601_FULL);
    // The loops below use 352 and 288 as constants, so a picture of another size must stop the
    // test before it is indexed.
    ASSERT_EQ(d.width, 352);
    ASSERT_EQ(d.height, 288);
    int worst = 0;
    double error_sum = 0;
    int64_t compared = 0;
    // Eight columns on each side are left out, where the filter reaches past the edge of the
    // source and the ramp no longer holds.
    for (int32_t y = 0; y < 288; ++y)
      for (int32_t x = 8; x < 352 - 8; ++x) {
        const uint8_t* p = &d.pixels[(size_t(y) * 352 + size_t(x)) * 3];  // B, G, R
        // The row within the scaled picture. For pad, the black test covers frame rows 0 to 18 and
        // 269 to 287 and the ramp test rows 35 to 252; the bands between them, around the
        // picture's edges, are not checked. For scale only the ramp test applies.
        const int32_t row = y - c.top;
        if (row < -8 || row >= c.rows + 8) {  // well inside the padding: black
          worst = std::max({worst, int(p[0]), int(p[1]), int(p[2])});
        } else if (row >= 8 && row < c.rows - 8) {
          // Maps pixel centres, not corners, hence the halves. Column 176 lies at 176.5 * 451 /
          // 352 - 0.5 = 225.64 in the source, where red should be 40 + 150 * 225.64 / 450 = 115.2.
          // Without the halves the expected ramp would be shifted against the picture.
          const double sx = (x + 0.5) * w / 352.0 - 0.5, sy = (row + 0.5) * h / c.rows - 0.5;
          const double red = 40 + 150.0 * sx / (w - 1), green = 60 + 100.0 * sy / (h - 1);
          // The pixel is blue first, so p[2] is compared with the red ramp and p[0] with the
          // constant 128.
          worst = std::max({worst, int(std::lround(std::abs(p[2] - red))),
                            int(std::lround(std::abs(p[1] - green))), std::abs(p[0] - 128)});
          error_sum += std::abs(p[2] - red) + std::abs(p[1] - green);
          ++compared;
        }
      }
    // The coding and the 4:2:2 chroma add a little to the rounding of the ramps.
    EXPECT_LE(worst, 5);
    // The mean catches what the limit on the worst pixel lets through: an error of 2 levels over
    // the whole picture passes that limit and fails this one. The sum holds red and green, hence
    // twice the count.
    EXPECT_LT(error_sum / double(2 * compared), 0.8);  // per colour
  }

  // 4:2:2 input is scaled plane by plane, 10-bit samples kept at 10 bits: flat planes stay flat.
  for (const bool ten : {false, true}) {
    SCOPED_TRACE(ten ? "10-bit" : "8-bit");
    // A 10-bit sample is the 8-bit value times four, so 100 becomes 400 and both depths describe
    // the same picture. 170x130 is no codec size, which forces the scaling to 160x120.
    const int32_t sw = 170, sh = 130, shift = ten ? 2 : 0;
    planes flat{sw, sh, {}, {}, {}};
    flat.y.assign(size_t(sw * sh), uint16_t(100 << shift));
    // Chroma has half the columns but all the lines: 85 * 130 samples per plane.
    flat.cb.assign(size_t(sw / 2 * sh), uint16_t(90 << shift));
    flat.cr.assign(size_t(sw / 2 * sh), uint16_t(160 << shift));
    const std::vector<uint8_t> bytes = y4m_frame_bytes(flat, ten);
    write_bytes(path("flat.y4m"), std::string("YUV4MPEG2 W170 H130 ") + (ten ? "C422p10" : "C422") +
                                      "\nFRAME\n" + std::string(bytes.begin(), bytes.end()));
    const run_result r = run({"encode", "flat.y4m", "-o", "flat.zok", "--fit", "scale", "-q"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const int32_t layout = ten ? ZOK_LAYOUT_YUV422_10BIT : ZOK_LAYOUT_YUY2;
    const decoded d = library_decode(read_bytes(path("flat.zok")), 0, layout);
    ASSERT_EQ(d.width, 160);
    const planes back = unpack(d.pixels, d.width, d.height, ten);
    // The tolerance is one 8-bit step at either depth, that is 1 or 4.
    for (const auto& [plane, value] : {std::pair{&back.y, 100}, {&back.cb, 90}, {&back.cr, 160}})
      for (const uint16_t v : *plane) ASSERT_NEAR(v, value << shift, 1 << shift);
  }
}

// PSNR of two 8-bit planes, as the tool prints it.
std::string psnr_text(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b) {
  // Both planes must have the same length. With every sample off by one the sum equals the count
  // and the text is 48.13; with no difference the division by zero gives infinity, printed as inf.
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", 10 * std::log10(255.0 * 255.0 * double(a.size()) / sum));
  return text;
}

TEST_F(tool_round_trip, compare_and_psnr_report_the_round_trip) {
  constexpr int32_t w = 160, h = 120;
  const planes source = test_planes(w, h, 8, 30);
  const std::string head = "YUV4MPEG2 W160 H120 F25:1 Ip C422\nFRAME\n";
  std::vector<uint8_t> file(head.begin(), head.end());
  const std::vector<uint8_t> bytes = y4m_frame_bytes(source, false);
  file.insert(file.end(), bytes.begin(), bytes.end());
  write_bytes(path("src.y4m"), file);
  const std::vector<uint8_t> frame =
      library_encode(pack(source, false), ZOK_LAYOUT_YUY2, w, h, 3000);
  // The expected figures come from the library's own decode of the same frame, so they do not
  // depend on the tool's decoder.
  const planes back = unpack(library_decode(frame, 0, ZOK_LAYOUT_YUY2).pixels, w, h, false);
  const std::string expected = "PSNR Y " + psnr_text(source.y, back.y) + " Cb " +
                               psnr_text(source.cb, back.cb) + " Cr " +
                               psnr_text(source.cr, back.cr) + " dB";

  // With -q the figures still have to appear, on standard output.
  run_result r = run({"encode", "src.y4m", "-o", "x.zok", "--capacity", "3000", "--psnr", "-q"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find(expected), std::string::npos) << r.out << "\nexpected " << expected;
  // compare takes the source and the coded file directly and decodes the latter itself. With a
  // single frame the mean must repeat that frame's figures to the digit.
  r = run({"compare", "src.y4m", "x.zok"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("frame 0: " + expected), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("mean of 1 frame: " + expected), std::string::npos) << r.out;
  // A file against itself has no error at all, which must print as inf and not fail on the
  // division by zero.
  r = run({"compare", "src.y4m", "src.y4m"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("PSNR Y inf Cb inf Cr inf dB, SSIM-Y 1.0000"), std::string::npos) << r.out;
}

TEST_F(tool_round_trip, colours_and_rate_are_recorded_beside_the_frames_and_used_by_decode) {
  constexpr int32_t w = 352, h = 288;  // below 720 lines: 601 unless told otherwise
  const std::vector<uint8_t> rgb = test_rgb(w, h, 33);
  ASSERT_TRUE(write_png(path("in.png"), w, h, PNG_FORMAT_RGB, rgb));
  run_result r = run(
      {"encode", "in.png", "-o", "x.zok", "--matrix", "709", "--range", "studio", "--psnr", "-q"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The whole standard output is kept, line end included. It is looked for below after the words
  // for the mean in compare's output, so both commands must print the same figures in the same
  // form.
  const std::string round_trip = r.out;
  EXPECT_EQ(read_text(path("x.zok.y4mtags")), "XMATRIX=709 XRGBRANGE=studio\n");
  const std::vector<uint8_t> frame = read_bytes(path("x.zok"));
  // No capacity was given, so the default of 4 bits per pixel applies: 352 * 288 * 4 / 8 = 50688
  // bytes.
  EXPECT_EQ(frame, library_encode(swap_rb(rgb), ZOK_LAYOUT_BGR_709_STUDIO, w, h, w * h * 4 / 8));

  // A plain decode gives the colours the picture was read with, and says nothing about them.
  r = run({"decode", "x.zok", "-o", "plain.png"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("assumed"), std::string::npos) << r.err;
  int32_t dw = 0, dh = 0;
  std::vector<uint8_t> got;
  ASSERT_TRUE(read_png_rgb(path("plain.png"), dw, dh, got));
  // The frame's size would suggest 601 and full range, so a match with the 709 studio decode shows
  // that the record was read.
  EXPECT_EQ(got, swap_rb(library_decode(frame, 0, ZOK_LAYOUT_BGR_709_STUDIO).pixels));
  // The command line still overrides the record.
  r = run({"decode", "x.zok", "-o", "other.png", "--matrix", "601", "--range", "full"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_TRUE(read_png_rgb(path("other.png"), dw, dh, got));
  EXPECT_EQ(got, swap_rb(library_decode(frame, 0, ZOK_LAYOUT_BGR_601_FULL).pixels));
  // compare reads the PNG with the recorded colours too, so it agrees with --psnr.
  r = run({"compare", "in.png", "x.zok"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("mean of 1 frame: " + round_trip), std::string::npos)
      << r.out << "\nexpected " << round_trip;

  // Without the record decode assumes, and says so once for the whole sequence.
  fs::remove(path("x.zok.y4mtags"));
  // Written by the test and not by encode, so no record exists under this name.
  write_bytes(path("three.zok"), concat({frame, frame, frame}));
  r = run({"decode", "three.zok", "-o", "f%d.png"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string said =
      "three.zok has no record of its colour matrix and RGB range "
      "(three.zok.y4mtags): assumed BT.601 and full-range RGB";
  EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
  // Looks for a second mention after the first. If there is none at all, npos + 1 wraps to 0 and
  // this line passes, but the check above has then already failed.
  EXPECT_EQ(r.err.find("assumed", r.err.find("assumed") + 1), std::string::npos) << r.err;
  // The numbering starts at 0, so f2.png is the last of the three frames, and the assumed colours
  // must hold for it too.
  ASSERT_TRUE(read_png_rgb(path("f2.png"), dw, dh, got));
  EXPECT_EQ(got, swap_rb(library_decode(frame, 0, ZOK_LAYOUT_BGR_601_FULL).pixels));
  // Y4M output needs the rate and the interlacing, so a different part of the missing record is
  // reported than for PNG.
  r = run({"decode", "three.zok", "-o", "three.y4m"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("has no record of its frame rate and interlacing (three.zok.y4mtags): "
                       "assumed 30000/1001 frames per second and progressive frames"),
            std::string::npos)
      << r.err;
  // Given on the command line, nothing is assumed.
  r = run({"decode", "three.zok", "-o", "three.y4m", "--fps", "25", "--interlace", "t"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("assumed"), std::string::npos) << r.err;
}

TEST_F(tool_round_trip, compare_rgb_gives_the_psnr_of_each_colour) {
  constexpr int32_t w = 160, h = 120;
  const std::vector<uint8_t> a = test_rgb(w, h, 41);
  // Each colour gets its own kind of change: red moves by up to 9, green is left alone and so must
  // print as inf, and blue changes a little. Colours mixed up in the report would show at once.
  std::vector<uint8_t> b = a;
  zok::test::rng r(5);
  for (size_t i = 0; i < b.size(); i += 3)
    b[i] = uint8_t(std::clamp(b[i] + r.uniform(-9, 9), 0, 255));
  // Starts at the first pixel's blue and skips a pixel each time. Half the samples are off by one,
  // which gives about 51.14 dB.
  for (size_t i = 2; i < b.size(); i += 6) b[i] = uint8_t(b[i] ^ 1);  // every other pixel's B
  ASSERT_TRUE(write_png(path("a.png"), w, h, PNG_FORMAT_RGB, a));
  ASSERT_TRUE(write_png(path("b.png"), w, h, PNG_FORMAT_RGB, b));
  // The samples sorted by colour, index 0 for red, 1 for green and 2 for blue, as psnr_text takes
  // one plane at a time.
  std::vector<uint16_t> ca[3], cb[3];
  for (size_t i = 0; i < a.size(); ++i) {
    ca[i % 3].push_back(a[i]);
    cb[i % 3].push_back(b[i]);
  }
  const std::string expected =
      "PSNR R " + psnr_text(ca[0], cb[0]) + " G inf B " + psnr_text(ca[2], cb[2]) + " dB";
  const run_result out = run({"compare", "a.png", "b.png", "--rgb"});
  ASSERT_EQ(out.exit_code, 0) << out.err;
  EXPECT_NE(out.out.find("frame 0: PSNR Y "), std::string::npos) << out.out;
  // The colour figures must come last on the frame's line, after the luma and chroma ones, with
  // the mean on the next line.
  EXPECT_NE(out.out.find(", " + expected + "\nmean of 1 frame: "), std::string::npos)
      << out.out << "\nexpected " << expected;
  // The first and the last place of the text differ only if it occurs at least twice: once for the
  // frame and once for the mean, which are equal for a single frame.
  EXPECT_NE(out.out.rfind(expected + "\n"), out.out.find(expected + "\n")) << out.out;
}

// The pixel-aspect chunk of a PNG file, as pixels per unit across and down; {0, 0} without one.
std::pair<uint32_t, uint32_t> png_phys(const std::vector<uint8_t>& png) {
  // Starts after the 8-byte signature. A chunk is a 4-byte length, a 4-byte type, the data and a
  // 4-byte checksum, so 12 bytes must remain for even an empty one.
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t length = uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 |
                            uint32_t(png[at + 2]) << 8 | png[at + 3];
    if (std::string(png.begin() + std::ptrdiff_t(at + 4), png.begin() + std::ptrdiff_t(at + 8)) ==
            "pHYs" &&
        length == 9) {
      // Reads a 32-bit number with the high byte first, as PNG stores them.
      auto word = [&](size_t i) {
        return uint32_t(png[i]) << 24 | uint32_t(png[i + 1]) << 16 | uint32_t(png[i + 2]) << 8 |
               png[i + 3];
      };
      // The data begins 8 bytes into the chunk with the two densities. The ninth data byte, the
      // unit, is not read, since only the ratio matters here.
      return {word(at + 8), word(at + 12)};
    }
    // The length counts the data alone, so the other 12 bytes are added; the 9-byte pHYs chunk
    // takes 21.
    at += 12 + length;
  }
  return {0, 0};
}

TEST_F(tool_round_trip, half_width_pngs_say_their_pixels_are_twice_as_wide) {
  constexpr int32_t w = 160, h = 120;
  const planes p = test_planes(w, h, 8, 44);
  // Written from the library's bytes, so there is no record beside it and its pixels count as
  // square.
  write_bytes(path("plain.zok"), library_encode(pack(p, false), ZOK_LAYOUT_YUY2, w, h, 4000));
  const std::string head = "YUV4MPEG2 W160 H120 F25:1 It A10:11 C422\nFRAME\n";
  const std::vector<uint8_t> bytes = y4m_frame_bytes(p, false);
  write_bytes(path("in.y4m"), head + std::string(bytes.begin(), bytes.end()));
  // Encoding through the tool is what carries the 10:11 aspect of the Y4M header over to decode.
  ASSERT_EQ(run({"encode", "in.y4m", "-o", "tagged.zok", "-q"}).exit_code, 0);
  struct aspect_case {
    const char* input;
    const char* size;
    std::pair<uint32_t, uint32_t> per_unit;  // across, down
  };
  // The chunk gives pixels per unit, the inverse of a pixel's shape: pixels 10 wide and 11 high
  // fit 11 across to 10 down. Half width makes them 20:11, and so 11 across to 20 down.
  const aspect_case cases[] = {
      {"plain.zok", "--half", {1, 2}},     // square pixels made twice as wide
      {"plain.zok", "--quarter", {0, 0}},  // both sides halved: still square, no chunk
      {"plain.zok", "", {0, 0}},
      {"tagged.zok", "", {11, 10}},        // the stream's 10:11 pixels
      {"tagged.zok", "--half", {11, 20}},  // 20:11
  };
  for (const aspect_case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " " + c.size);
    std::vector<std::string> args{"decode", c.input, "-o", "out.png", "-q"};
    // An empty size means the full picture. It must not be passed on, or the tool would get an
    // empty argument.
    if (*c.size) args.push_back(c.size);
    const run_result r = run(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(png_phys(read_bytes(path("out.png"))), c.per_unit);
  }
}

}  // namespace
}  // namespace zok::tool_test
