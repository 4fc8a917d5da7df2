// SPDX-License-Identifier: BSD-2-Clause
// UYVY, v210 and Y210 against the library's own layouts: the same frames from the same samples, the
// same samples back at every decode size, the plain and vector pixel functions alike, and
// zokenc and zokdec taking and giving both formats.
#include <array>

#include "capture_formats.h"
#include "gst_test_support.h"

namespace zok::gst::test {
namespace {

// Checks the capture formats by building the same samples in two layouts and comparing bytes. The
// helpers rearrange YUY2 or 10-bit samples into UYVY, v210 and Y210 with their own code, sharing
// only the v210 row size with what they test. The tests go from the encode functions, through
// decode_target at several decode sizes and the plain and vector pixel functions, up to the zokenc
// and zokdec elements. Expected frames and pictures come from the library's own layouts, so a
// failure points at the conversion rather than at the codec.
struct size_case {
  int width, height;
};
// Widths at every position in v210's 48-pixel rows (0, 16 and 32 past a whole one), heights
// with and without a part macroblock row.
constexpr size_case sizes[] = {{160, 120}, {176, 144},  {352, 288},
                               {720, 486}, {1280, 720}, {1920, 1080}};

// Swaps the two bytes of each pair, so Y0 Cb Y1 Cr becomes Cb Y0 Cr Y1. Both layouts take two
// bytes a pixel, so the size stays the same.
bytes uyvy_from_yuy2(const bytes& yuy2) {
  bytes out(yuy2.size());
  for (size_t i = 0; i + 1 < yuy2.size(); i += 2) {
    out[i] = yuy2[i + 1];
    out[i + 1] = yuy2[i];
  }
  return out;
}

// The 10-bit layout (16-bit words Y0 Cb Y1 Cr) of random samples, the extremes included.
std::vector<uint16_t> ten_bit_samples(int width, int height, uint64_t seed) {
  std::vector<uint16_t> s(size_t(width) * 2 * size_t(height));
  zok::test::rng r(seed);
  for (size_t i = 0; i < s.size(); ++i) {
    const uint16_t v = uint16_t((r.byte() << 8 | r.byte()) & 0x3FF);
    // Index 0 is a multiple of both 97 and 89 and gets 1023, as the first test wins. Adding i x 3
    // before the mask keeps the value within 10 bits.
    s[i] = i % 97 == 0 ? 1023 : i % 89 == 0 ? 0 : uint16_t((v + i * 3) & 0x3FF);
  }
  return s;
}

// The bytes are split by hand, low byte first, so the result does not depend on the host's byte
// order: 1023 becomes FF 03.
bytes layout9_bytes(const std::vector<uint16_t>& s) {
  bytes out(s.size() * 2);
  for (size_t i = 0; i < s.size(); ++i) {
    out[2 * i] = uint8_t(s[i]);
    out[2 * i + 1] = uint8_t(s[i] >> 8);
  }
  return out;
}

// Y210 of the layout-9 samples: each word x 64, with noise in the 6 bits below that the
// format leaves unused.
bytes y210_from_samples(const std::vector<uint16_t>& s) {
  bytes out(s.size() * 2);
  for (size_t i = 0; i < s.size(); ++i) {
    // Sample 1023 gives 65472 plus the noise, which is 7 at index 1. The frames must still equal
    // those of the clean samples, which shows that the encoder drops these bits.
    const uint16_t w = uint16_t(s[i] << 6 | (i * 7 & 0x3F));
    out[2 * i] = uint8_t(w);
    out[2 * i + 1] = uint8_t(w >> 8);
  }
  return out;
}

// v210 rows of the layout-9 samples (words Y0 Cb Y1 Cr per pair), written independently of
// the code under test: samples in the order Cb Y Cr Y, three to a word.
bytes v210_from_samples(const std::vector<uint16_t>& s, int width, int height) {
  // A width of 160 gives 4 groups, 512 bytes. Its 320 samples are padded to 324, which fill 108
  // words or 432 bytes; the other 80 bytes keep the zero they were made with.
  const int32_t stride = v210_row_bytes(width);
  bytes out(size_t(stride) * size_t(height), 0);
  for (int y = 0; y < height; ++y) {
    std::vector<uint32_t> stream;
    for (int k = 0; k < width / 2; ++k) {
      // Two words a pixel, so pair k of row y starts at word (y x width + 2k) x 2. Within the pair
      // p[1] is Cb, p[0] the first Y, p[3] Cr and p[2] the second Y.
      const uint16_t* p = &s[(size_t(y) * size_t(width) + size_t(2 * k)) * 2];
      stream.insert(stream.end(), {p[1], p[0], p[3], p[2]});
    }
    while (stream.size() % 12 != 0) stream.push_back(0);
    for (size_t w = 0; w < stream.size() / 3; ++w) {
      // The first sample of the three takes the lowest ten bits, and the top two bits of the word
      // stay zero.
      const uint32_t word = stream[3 * w] | stream[3 * w + 1] << 10 | stream[3 * w + 2] << 20;
      for (int b = 0; b < 4; ++b)
        out[size_t(y) * size_t(stride) + 4 * w + size_t(b)] = uint8_t(word >> (8 * b));
    }
  }
  return out;
}

TEST(CaptureFormats, UyvyV210AndY210EncodeAsTheLibraryLayoutsOfTheSameSamples) {
  for (const size_case& c : sizes) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const int32_t capacity = c.width * c.height / 2;
    const bytes yuy2 = make_picture(c.width, c.height, ZOK_LAYOUT_YUY2, uint64_t(c.width));
    const bytes expected = library_encode(yuy2, c.width, c.height, ZOK_LAYOUT_YUY2, capacity);
    // One buffer serves all three encodes, each writing over the last, so only the length that an
    // encode returned is compared.
    bytes frame(static_cast<size_t>(capacity));
    const auto uyvy =
        encode_uyvy(uyvy_from_yuy2(yuy2), c.width * 2, c.width, c.height, frame, 4, 0);
    ASSERT_TRUE(uyvy);
    EXPECT_EQ(bytes(frame.begin(), frame.begin() + uyvy.value), expected);

    const std::vector<uint16_t> samples = ten_bit_samples(c.width, c.height, uint64_t(c.height));
    const bytes wide = layout9_bytes(samples);
    // Both v210 and Y210 are held to this one frame, since they carry the same 10-bit samples.
    const bytes expected10 =
        library_encode(wide, c.width, c.height, ZOK_LAYOUT_YUV422_10BIT, capacity);
    const auto v210 = encode_v210(v210_from_samples(samples, c.width, c.height),
                                  v210_row_bytes(c.width), c.width, c.height, frame, 4, 0);
    ASSERT_TRUE(v210);
    EXPECT_EQ(bytes(frame.begin(), frame.begin() + v210.value), expected10);
    const auto y210 =
        encode_y210(y210_from_samples(samples), c.width * 4, c.width, c.height, frame, 4, 0);
    ASSERT_TRUE(y210);
    EXPECT_EQ(bytes(frame.begin(), frame.begin() + y210.value), expected10);
  }
}

TEST(CaptureFormats, DecodesEqualTheLibraryLayoutsAtEveryDecodeSize) {
  const uint32_t decode_flags[] = {0, ZOK_DECODE_HALF_WIDTH, ZOK_DECODE_QUARTER, ZOK_DECODE_EIGHTH,
                                   ZOK_DECODE_QUARTER | ZOK_DECODE_SINGLE_FIELD};
  for (const size_case& c : sizes) {
    const bytes yuy2 = make_picture(c.width, c.height, ZOK_LAYOUT_YUY2, 7);
    const bytes frame =
        library_encode(yuy2, c.width, c.height, ZOK_LAYOUT_YUY2, c.width * c.height);
    for (const uint32_t flags : decode_flags) {
      SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " flags " +
                   std::to_string(flags));
      // The decoded size, not the size of the source: the strides, buffers and targets below are
      // all built from it.
      int w = 0, h = 0;
      const bytes base = library_decode(frame, flags, ZOK_LAYOUT_YUY2, &w, &h);
      // UYVY, decoded in two halves as zokdec's threads do, into rows with a margin.
      const int32_t stride = w * 2 + 6;
      bytes uyvy(size_t(stride) * size_t(h), 0xAB);
      decode_target target(uyvy, stride, layout_uyvy, w, h);
      // The two halves go one after the other into the same target, so the second must leave the
      // rows of the first intact for the comparison to hold.
      EXPECT_EQ(target.decode(frame, flags | ZOK_DECODE_SLICES(ZOK_SLICES_FIRST_HALF)),
                error::none);
      EXPECT_EQ(target.decode(frame, flags | ZOK_DECODE_SLICES(ZOK_SLICES_SECOND_HALF)),
                error::none);
      target.finish();
      bytes rows;
      for (int y = 0; y < h; ++y) {
        // Only the first w x 2 bytes of a row are picture; the 6 after them must keep their 0xAB,
        // of which the first is checked.
        rows.insert(rows.end(), uyvy.begin() + y * stride, uyvy.begin() + y * stride + w * 2);
        EXPECT_EQ(uyvy[size_t(y * stride + w * 2)], 0xAB) << "the margin is left alone";
      }
      EXPECT_EQ(rows, uyvy_from_yuy2(base));

      // v210: the 10-bit layout's samples, repacked.
      const bytes ten = library_decode(frame, flags, ZOK_LAYOUT_YUV422_10BIT);
      std::vector<uint16_t> samples(ten.size() / 2);
      for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = uint16_t(ten[2 * i] | ten[2 * i + 1] << 8);
      // The fill shows up if the padding at the end of a row is not written, because the expected
      // rows hold zeros there.
      bytes v210(size_t(v210_row_bytes(w)) * size_t(h), 0xCD);
      decode_target packed(v210, v210_row_bytes(w), layout_v210, w, h);
      EXPECT_EQ(packed.decode(frame, flags), error::none);
      // The comparison has to wait for this call, as the v210 words are not in the picture before
      // it.
      packed.finish();
      EXPECT_EQ(v210, v210_from_samples(samples, w, h));

      // Y210: the 10-bit layout's words x 64 (the bits below them 0).
      bytes y210(size_t(w) * 4 * size_t(h));
      decode_target top(y210, w * 4, layout_y210, w, h);
      EXPECT_EQ(top.decode(frame, flags), error::none);
      top.finish();
      bytes expected(ten.size());
      for (size_t i = 0; i < samples.size(); ++i) {
        const uint16_t word = uint16_t(samples[i] << 6);
        expected[2 * i] = uint8_t(word), expected[2 * i + 1] = uint8_t(word >> 8);
      }
      EXPECT_EQ(y210, expected);
    }
  }
}

// The reader variants on every macroblock column of a 48-pixel run, every row count, with the
// sample values at and around the limits.
TEST(CaptureFormats, PlainAndVectorPixelFunctionsAgree) {
  zok::test::rng r(5);
  bytes uyvy(64 * 16);
  for (uint8_t& b : uyvy) b = r.byte();
  // In UYVY order these are Cb 0, Y 255, Cr 1 and Y 254: both limits and their neighbours.
  uyvy[0] = 0, uyvy[1] = 255, uyvy[2] = 1, uyvy[3] = 254;
  // Two groups of 48 pixels, 256 bytes a row.
  const int32_t stride = v210_row_bytes(96);
  bytes v210(size_t(stride) * 16);
  for (uint8_t& b : v210) b = r.byte();
  v210[0] = 0xFF, v210[1] = 0xFF, v210[2] = 0xFF, v210[3] = 0x3F;  // three samples of 1023
  for (int32_t rows = 1; rows <= 16; ++rows) {
    // Both arrays start as zeros and are compared whole, so a nonzero value stored by just one
    // variant outside the rows asked for is caught too.
    alignas(16) std::array<int16_t, 512> plain{}, vector{};
    capture::read_uyvy_plain(uyvy.data(), 64, plain.data(), 16, rows);
    capture::read_uyvy_vector(uyvy.data(), 64, vector.data(), 16, rows);
    EXPECT_EQ(plain, vector) << "UYVY, rows " << rows;
    bytes y210(64 * 16 * 2);
    for (uint8_t& b : y210) b = r.byte();
    y210[0] = y210[1] = 0xFF;  // 65535
    plain.fill(0), vector.fill(0);
    capture::read_y210_plain(y210.data(), 128, plain.data(), 16, rows);
    capture::read_y210_vector(y210.data(), 128, vector.data(), 16, rows);
    EXPECT_EQ(plain, vector) << "Y210, rows " << rows;
    // v210 packs six pixels at a time, so columns 0, 16 and 32 start 0, 4 and 2 pixels into a
    // group. From 48 the pattern repeats in the second run.
    for (int32_t x = 0; x < 96; x += 16) {
      plain.fill(0), vector.fill(0);
      capture::read_v210_plain(v210.data(), x, stride, plain.data(), rows);
      capture::read_v210_vector(v210.data(), x, stride, vector.data(), rows);
      EXPECT_EQ(plain, vector) << "v210, x " << x << ", rows " << rows;
    }
    alignas(32) std::array<uint8_t, 512> area;
    for (uint8_t& b : area) b = r.byte();
    for (const int32_t width : {8, 16}) {
      // Rows of 40 bytes leave 8 free after 16 pixels and 24 after 8. Comparing the whole buffers
      // also covers the rows below the last one written.
      bytes a(40 * 16, 0x5A), b(40 * 16, 0x5A);
      capture::write_uyvy_plain(a.data(), 40, area.data(), width, rows);
      capture::write_uyvy_vector(b.data(), 40, area.data(), width, rows);
      EXPECT_EQ(a, b) << "UYVY writer, width " << width << ", rows " << rows;
      EXPECT_EQ(a[size_t(width * 2)], 0x5A) << "stores only the width";
      // Y210 takes four bytes a pixel, so 16 pixels fill 64 of the 72 bytes in a row.
      bytes c(72 * 16, 0x5A), d(72 * 16, 0x5A);
      capture::write_y210_plain(c.data(), 72, area.data(), width, rows);
      capture::write_y210_vector(d.data(), 72, area.data(), width, rows);
      EXPECT_EQ(c, d) << "Y210 writer, width " << width << ", rows " << rows;
      EXPECT_EQ(c[size_t(width * 4)], 0x5A) << "stores only the width";
    }
  }
  // The limits: 8-bit 0 and 255 become -127 and 126; 10-bit 1023 becomes 126, 5 -127.
  alignas(16) std::array<int16_t, 512> out{};
  capture::read_uyvy_plain(uyvy.data(), 64, out.data(), 16, 1);
  EXPECT_EQ(out[24], -127);  // Cb from 0
  EXPECT_EQ(out[0], 126);    // Y from 255
  // The first word has its low 30 bits set, so Cb0, Y0 and Cr0 are all 1023. This call writes over
  // the UYVY results, which had to be checked before it.
  capture::read_v210_plain(v210.data(), 0, stride, out.data(), 1);
  EXPECT_EQ(out[24], 126);  // Cb0 from 1023
  EXPECT_EQ(out[0], 126);
  // Cr0, the third sample of that word, stored eight places before Cb0.
  EXPECT_EQ(out[16], 126);
}

// Fills only the high byte of each word, which is exact for samples that are 8-bit values x 4: 800
// becomes 200 in the high byte, or 51200, the same as 800 x 64.
bytes y210_top(const std::vector<uint16_t>& s) {
  bytes out(s.size() * 2);
  for (size_t i = 0; i < s.size(); ++i) out[2 * i + 1] = uint8_t(s[i] >> 2);
  return out;
}

TEST(CaptureFormats, ZokencTakesAndZokdecGivesUyvyV210AndY210) {
  const int width = 176, height = 144;
  const bytes yuy2 = make_picture(width, height, ZOK_LAYOUT_YUY2, 3);
  // 12672 bytes. The test sets no property on zokenc, so its defaults have to lead to the same
  // frames as this capacity does.
  const int32_t capacity = width * height / 2;  // bpp 4
  const bytes expected = library_encode(yuy2, width, height, ZOK_LAYOUT_YUY2, capacity);
  const std::vector<uint16_t> samples = ten_bit_samples(width, height, 9);
  const bytes expected10 =
      library_encode(layout9_bytes(samples), width, height, ZOK_LAYOUT_YUV422_10BIT, capacity);
  struct input {
    const char* format;
    bytes picture;
    // Points at one of the expected frames above rather than holding a copy, so those must outlive
    // the table.
    const bytes* frame;
  } inputs[] = {{"UYVY", uyvy_from_yuy2(yuy2), &expected},
                {"v210", v210_from_samples(samples, width, height), &expected10},
                {"Y210", y210_from_samples(samples), &expected10}};
  for (const input& in : inputs) {
    GstHarness* h = gst_harness_new("zokenc");
    gst_harness_set_src_caps_str(
        h, (std::string("video/x-raw,format=") + in.format + ",width=176,height=144,framerate=25/1")
               .c_str());
    ASSERT_EQ(gst_harness_push(h, wrap(in.picture, 0, GST_SECOND / 25)), GST_FLOW_OK);
    GstBuffer* out = gst_harness_pull(h);
    // The pull gives up with null after a timeout, so an element that puts out nothing fails here.
    // A buffer that does arrive belongs to the test and is released below.
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(contents(out), *in.frame) << in.format;
    gst_buffer_unref(out);
    gst_harness_teardown(h);
  }
  // Decoding to UYVY and v210 with two threads.
  const bytes ten = library_decode(expected, 0, ZOK_LAYOUT_YUV422_10BIT);
  // Puts the 10-bit words together from their bytes: 20 03 in hex is 0x320, or 800. The v210 and
  // Y210 pictures are both built from them.
  std::vector<uint16_t> decoded(ten.size() / 2);
  for (size_t i = 0; i < decoded.size(); ++i)
    decoded[i] = uint16_t(ten[2 * i] | ten[2 * i + 1] << 8);
  const struct {
    const char* format;
    bytes picture;
  } outputs[] = {{"UYVY", uyvy_from_yuy2(library_decode(expected, 0, ZOK_LAYOUT_YUY2))},
                 {"v210", v210_from_samples(decoded, width, height)},
                 {"Y210", y210_top(decoded)}};
  for (const auto& o : outputs) {
    GstHarness* h = gst_harness_new_parse("zokdec threads=2");
    gst_harness_set_src_caps_str(h, "video/x-zok,parsed=true");
    // Naming just the format leaves the size and rate to zokdec, and the caps it settles on are
    // checked below.
    gst_harness_set_sink_caps_str(h, (std::string("video/x-raw,format=") + o.format).c_str());
    ASSERT_EQ(gst_harness_push(h, wrap(expected, 0, GST_SECOND / 25)), GST_FLOW_OK);
    GstBuffer* out = gst_harness_pull(h);
    ASSERT_NE(out, nullptr);
    const std::string caps = caps_string(h);
    EXPECT_NE(caps.find(o.format), std::string::npos) << caps;
    bytes got = contents(out);
    // A buffer longer than the picture is cut to it, while a shorter one keeps its length and so
    // fails the comparison.
    got.resize(std::min(got.size(), o.picture.size()));
    EXPECT_EQ(got, o.picture) << o.format;
    gst_buffer_unref(out);
    gst_harness_teardown(h);
  }
}

}  // namespace
}  // namespace zok::gst::test
