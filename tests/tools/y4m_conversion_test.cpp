// SPDX-License-Identifier: BSD-2-Clause
// Y4M streams of other chroma layouts and depths (4:2:0 at each siting, progressive and
// interlaced, 4:4:4, mono, 10 and 12 bits) code to the frames of the 4:2:2 stream that the
// stated conversion gives, computed here from the sitings; and the conversion is said on
// standard error.
#include <cmath>
#include <string>
#include <vector>

#include "tools/tool_support.h"

namespace zok::tool_test {
namespace {

struct stream_case {
  const char* tag;  // the C tag, "" for none
  char interlace;
  int depth;
  const char* note;  // a piece of the note on standard error
};

std::vector<uint16_t> plane(int32_t w, int32_t h, int depth, uint64_t seed) {
  zok::test::rng r(seed);
  const int top = (1 << depth) - 1;
  std::vector<uint16_t> out;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      out.push_back(uint16_t(std::clamp(
          int(double(x + 2 * y) / (w + 2 * h) * top) + r.uniform(-top / 16, top / 16), 0, top)));
  return out;
}

// 4:2:0 chroma rows to 4:2:2: each output row between the two nearest chroma rows of its frame
// (or field), chroma row k at 2k + offset in those rows, the ends held.
std::vector<uint16_t> upsample(const std::vector<uint16_t>& c, int32_t cw, int32_t ch, int32_t h,
                               bool fields, double top_offset, double bottom_offset) {
  std::vector<uint16_t> out(size_t(cw) * size_t(h));
  for (int32_t row = 0; row < h; ++row) {
    const int f = fields ? row % 2 : 0;
    const int32_t m = fields ? row / 2 : row;
    const int32_t n = fields ? (ch - f + 1) / 2 : ch;
    const double pos = (m - (f ? bottom_offset : top_offset)) / 2.0;
    const int32_t k0 = int32_t(std::floor(pos));
    const double t = pos - k0;
    auto at = [&](int32_t k, int32_t x) {
      k = std::clamp(k, 0, n - 1);
      return double(c[size_t(fields ? 2 * k + f : k) * size_t(cw) + size_t(x)]);
    };
    for (int32_t x = 0; x < cw; ++x)
      out[size_t(row) * size_t(cw) + size_t(x)] =
          uint16_t(std::floor((1 - t) * at(k0, x) + t * at(k0 + 1, x) + 0.5));
  }
  return out;
}

void put_plane(std::string& s, const std::vector<uint16_t>& p, bool wide) {
  for (uint16_t v : p) {
    s += char(v & 0xFF);
    if (wide) s += char(v >> 8);
  }
}

class y4m_conversion : public tool_test {
 protected:
  void write_text(const std::string& name, const std::string& text) {
    write_bytes(path(name), text.data(), text.size());
  }
};

TEST_F(y4m_conversion, each_layout_codes_to_the_frames_of_its_stated_422_conversion) {
  constexpr int32_t w = 160, h = 120, half = w / 2;
  const std::vector<stream_case> cases = {
      {"420jpeg", 'p', 8, "weights 3/4 and 1/4"},
      {"", 'p', 8, "C420jpeg"},
      {"420mpeg2", 't', 8, "field by field"},
      {"420mpeg2", 'b', 8, "field by field"},
      {"420paldv", 'p', 8, "PAL DV"},
      {"420paldv", 't', 8, "PAL DV chroma upsampled to 4:2:2 field by field"},
      {"420p10", 'p', 10, "4:2:0"},
      {"444", 'p', 8, "[1 2 1]/4"},
      {"444p12", 't', 12, "rounded to 10 bits"},
      {"mono", 'p', 8, "middle value"},
      {"mono10", 'p', 10, "middle value"},
      {"422p12", 'p', 12, "12-bit samples rounded to 10 bits"},
  };
  for (const stream_case& c : cases) {
    const std::string tag = c.tag;
    SCOPED_TRACE("C" + tag + " I" + std::string(1, c.interlace));
    const bool wide = c.depth > 8;
    const bool fields = c.interlace != 'p';
    const auto y = plane(w, h, c.depth, 1);
    std::vector<uint16_t> cb, cr;  // as 4:2:2, at the stream's depth
    std::string stored;
    put_plane(stored, y, wide);
    if (tag.empty() || tag.rfind("420", 0) == 0) {
      const int32_t ch = (h + 1) / 2;
      const auto in_cb = plane(half, ch, c.depth, 2), in_cr = plane(half, ch, c.depth, 3);
      put_plane(stored, in_cb, wide);
      put_plane(stored, in_cr, wide);
      if (tag == "420paldv") {  // Cr on the first row of its pair, Cb on the second
        cb = upsample(in_cb, half, ch, h, fields, 1.0, 1.0);
        cr = upsample(in_cr, half, ch, h, fields, 0.0, 0.0);
      } else {  // midway between its rows; in fields, 1/4 and 3/4 of the way
        cb = upsample(in_cb, half, ch, h, fields, fields ? 0.25 : 0.5, fields ? 0.75 : 0.5);
        cr = upsample(in_cr, half, ch, h, fields, fields ? 0.25 : 0.5, fields ? 0.75 : 0.5);
      }
    } else if (tag.rfind("444", 0) == 0) {
      const auto in_cb = plane(w, h, c.depth, 2), in_cr = plane(w, h, c.depth, 3);
      put_plane(stored, in_cb, wide);
      put_plane(stored, in_cr, wide);
      for (const auto* p : {&in_cb, &in_cr}) {
        auto& o = p == &in_cb ? cb : cr;
        for (int32_t yy = 0; yy < h; ++yy)
          for (int32_t k = 0; k < half; ++k) {
            auto at = [&](int32_t x) {
              return (*p)[size_t(yy) * w + size_t(std::clamp(x, 0, w - 1))];
            };
            o.push_back(uint16_t((at(2 * k - 1) + 2 * at(2 * k) + at(2 * k + 1) + 2) / 4));
          }
      }
    } else if (tag.rfind("mono", 0) == 0) {
      cb.assign(size_t(half) * h, uint16_t(1 << (c.depth - 1)));
      cr = cb;
    } else {  // 4:2:2 of another depth
      cb = plane(half, h, c.depth, 2);
      cr = plane(half, h, c.depth, 3);
      put_plane(stored, cb, wide);
      put_plane(stored, cr, wide);
    }
    auto reduce = [&](std::vector<uint16_t> p) {
      if (c.depth == 12)
        for (uint16_t& v : p) v = uint16_t(std::min(1023, (v + 2) >> 2));
      return p;
    };
    std::string expected;
    put_plane(expected, reduce(y), wide);
    put_plane(expected, reduce(cb), wide);
    put_plane(expected, reduce(cr), wide);
    const std::string head = std::string("YUV4MPEG2 W160 H120 F25:1 I") + c.interlace;
    write_text("in.y4m", head + (tag.empty() ? "" : " C" + tag) + "\nFRAME\n" + stored);
    write_text("ref.y4m", head + (wide ? " C422p10" : " C422") + "\nFRAME\n" + expected);
    const run_result a = run({"encode", "in.y4m", "-o", "a.zok", "--bpp", "6"});
    ASSERT_EQ(a.exit_code, 0) << a.err;
    EXPECT_NE(a.err.find(c.note), std::string::npos) << a.err;
    const run_result b = run({"encode", "ref.y4m", "-o", "b.zok", "--bpp", "6"});
    ASSERT_EQ(b.exit_code, 0) << b.err;
    EXPECT_EQ(b.err.find("converted"), std::string::npos) << b.err;
    EXPECT_EQ(read_bytes(path("a.zok")), read_bytes(path("b.zok")));
  }
}

TEST_F(y4m_conversion, samples_above_the_depth_are_refused) {
  std::string frame(160 * 120 * 3 / 2 * 2, '\0');
  frame[7] = 0x10;  // sample 3 of Y: 4096
  write_text("in.y4m", "YUV4MPEG2 W160 H120 F25:1 Ip C420p12\nFRAME\n" + frame);
  const run_result r = run({"encode", "in.y4m", "-o", "out.zok"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("4096, outside the 12-bit range 0..4095"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(path("out.zok")));
}

}  // namespace
}  // namespace zok::tool_test
