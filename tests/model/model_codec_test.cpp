// SPDX-License-Identifier: BSD-2-Clause
// The library against the whole-frame model at all 21 picture sizes: decoding in every decode
// size, slice range and pixel layout (and through a caller's writer), top-down and bottom-up,
// of encoded frames and of random bytes; encoding in every layout (and through a caller's
// reader) at capacities and qualities that reach every rate-control stage, in the arithmetic
// of every processor level this machine can run.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "common/kernel_level.h"
#include "common/rng.h"
#include "model/model_codec.h"
#include "pixel/pixel_kernels.h"
#include "zok.h"

namespace zok::test {
namespace {

namespace mc = model_codec;

constexpr int caller_layout = ZOK_LAYOUT_COUNT;  // stands for a caller-supplied function

// A picture with a mix of content, region by region: gradients, noise, interlaced stripes,
// saturated red, near-flat areas, and 10-bit words with every low-bit pattern and the largest
// words.
std::vector<uint8_t> make_picture(int w, int h, int layout, rng& gen) {
  const int bpp = pixel_layouts[layout].bytes_per_pixel;
  std::vector<uint8_t> p(size_t(w) * h * bpp);
  const int shift = gen.uniform(0, 5);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* q = &p[(size_t(y) * w + x) * bpp];
      const int region = ((x / 48) + (y / 40) * 3 + shift) % 6;
      int v[4];
      for (int c = 0; c < 4; ++c) {
        switch (region) {
          case 0: v[c] = (x * 3 + y * 2 + c * 40) & 255; break;
          case 1: v[c] = gen.byte(); break;
          case 2: v[c] = (y & 1) ? 230 : 20; break;
          case 3: v[c] = c == 2 ? 250 : c == 0 ? 10 : 30 + (x & 7); break;
          case 4: v[c] = 128 + ((x + y) % 5) - 2; break;
          default: v[c] = (x * x / 7 + y * 5 + c * 90 + ((y & 1) ? 60 : 0)) & 255; break;
        }
      }
      if (layout == ZOK_LAYOUT_YUY2) {
        // Y, then Cb beside an even pixel and Cr beside an odd one (red: low Cb, high Cr).
        q[0] = uint8_t(v[0]);
        q[1] = uint8_t(region == 3 ? ((x & 1) ? 240 : 60) : v[1]);
      } else if (layout == ZOK_LAYOUT_YUV422_10BIT) {
        for (int c = 0; c < 2; ++c) {
          int word = v[c] * 4 + ((x + y + c) & 3);
          if (region == 1 && (x & 15) == 0) word = 0xFFFF - (x & 3);
          q[2 * c] = uint8_t(word);
          q[2 * c + 1] = uint8_t(word >> 8);
        }
      } else {
        for (int c = 0; c < bpp; ++c) q[c] = uint8_t(v[c]);
      }
    }
  }
  return p;
}

// Slices of random bytes (even lengths, some far too short for their macroblocks), so that
// escapes, level-0 runs, runs past the block, wrapping dequantisation, overflowing transforms
// and truncated slices all occur.
std::vector<uint8_t> random_frame(const mc::Fmt& f, rng& gen) {
  std::vector<uint8_t> frame(size_t(3 * f.S + 8), 0);
  frame[0] = 'Z';
  frame[1] = 'O';
  frame[2] = 'K';
  frame[3] = uint8_t(f.id);
  const int style = gen.uniform(0, 2);
  for (int s = 0; s <= f.S; ++s) {
    const uint32_t at = uint32_t(frame.size());
    frame[4 + 3 * s] = uint8_t(at >> 16);
    frame[5 + 3 * s] = uint8_t(at >> 8);
    frame[6 + 3 * s] = uint8_t(at);
    if (s == f.S) break;
    const int mbs = ((s + 1) * f.G / f.S - s * f.G / f.S) * f.D;
    const int length = (style == 0 ? mbs * 40 : gen.uniform(0, mbs * 30)) & ~1;
    for (int i = 0; i < length; ++i) {
      const uint8_t b = gen.byte();
      frame.push_back(style == 2 ? uint8_t(i % 7 == 0 ? 0xFF : b & 0x3F) : b);
    }
  }
  return frame;
}

// The caller-supplied writer and reader: plain copies of the samples, so any difference in
// what the library hands them shows.
void caller_writer(void* destination, int32_t stride, const uint8_t* source, int32_t width,
                   int32_t rows) {
  uint8_t* const d = static_cast<uint8_t*>(destination);
  for (int r = 0; r < rows; ++r) {
    for (int x = 0; x < width; ++x) {
      d[r * stride + 3 * x] = source[r * 32 + x];
      d[r * stride + 3 * x + 1] = source[r * 32 + 16 + x / 2];
      d[r * stride + 3 * x + 2] = source[r * 32 + 24 + x / 2];
    }
  }
}
void caller_reader(const void* source, int32_t stride, int16_t* destination, int32_t,
                   int32_t rows) {
  const uint8_t* const s = static_cast<const uint8_t*>(source);
  for (int r = 0; r < rows; ++r)
    for (int x = 0; x < 32; ++x)
      destination[r * 32 + x] = int16_t((s[r * stride + (x % 16) * 3] ^ (x * 7)) % 200 - 100);
}

struct decode_mode {
  uint32_t flags;
  const char* name;
};
constexpr decode_mode decode_modes[] = {
    {0, "full"},
    {ZOK_DECODE_HALF_HEIGHT, "half-height flag alone"},
    {ZOK_DECODE_HALF_WIDTH, "half width"},
    {ZOK_DECODE_QUARTER, "quarter"},
    {ZOK_DECODE_QUARTER | ZOK_DECODE_SINGLE_FIELD, "second field"},
    {ZOK_DECODE_QUARTER | ZOK_DECODE_SINGLE_FIELD | ZOK_DECODE_FIRST_FIELD, "first field"},
};
constexpr int slice_selectors[] = {ZOK_SLICES_ALL, ZOK_SLICES_SECOND_HALF, ZOK_SLICES_FIRST_QUARTER,
                                   ZOK_SLICES_THIRD_QUARTER, 9};

// Decodes `frame` with the library and the model into pictures that start alike (every row
// padded, the padding checked too) and returns "" or where they first differ.
std::string compare_decode(const std::vector<uint8_t>& frame, uint32_t flags, int layout,
                           bool bottom_up) {
  const mc::Fmt& f = mc::fmt_by_id(frame[3]);
  const int width = (flags & ZOK_DECODE_HALF_WIDTH) ? f.w / 2 : f.w;
  const int height = (flags & ZOK_DECODE_QUARTER) == ZOK_DECODE_QUARTER ? f.h / 2 : f.h;
  const int bpp = layout == caller_layout ? 3 : pixel_layouts[layout].bytes_per_pixel;
  const int stride = width * bpp + 8;
  const size_t size = size_t(stride) * height;
  std::vector<uint8_t> library(size, 0xA5), model(size, 0xA5);
  const ptrdiff_t origin = bottom_up ? ptrdiff_t(stride) * (height - 1) : 0;
  const int32_t signed_stride = bottom_up ? -stride : stride;
  // The model's bit reader loads whole words literally, so it gets the frame with slack.
  std::vector<uint8_t> padded = frame;
  padded.resize(frame.size() + 2, 0);

  zok_pixel_writer cell = caller_writer;
  zok_decode_param p{};
  p.flags = flags;
  p.picture = library.data() + origin;
  p.stride = signed_stride;
  p.bytes_per_pixel = bpp;
  p.pixel_layout = layout == caller_layout ? reinterpret_cast<uintptr_t>(&cell) : uintptr_t(layout);
  p.frame = frame.data();
  zok_decode(&p);
  mc::decode(flags, model.data() + origin, signed_stride, bpp, layout, padded.data(),
             layout == caller_layout ? caller_writer : nullptr);
  if (library == model) return "";
  size_t i = 0;
  while (library[i] == model[i]) ++i;
  return "format " + std::to_string(f.id) + " flags " + std::to_string(flags) + " layout " +
         std::to_string(layout) + (bottom_up ? " bottom-up" : "") + ": first difference in row " +
         std::to_string(i / size_t(stride)) + " at byte " + std::to_string(i % size_t(stride)) +
         " (library " + std::to_string(library[i]) + ", model " + std::to_string(model[i]) + ")";
}

std::vector<uint8_t> library_encode(const uint8_t* picture, int32_t stride, int bpp,
                                    uintptr_t layout, const mc::Fmt& f, int32_t capacity,
                                    int32_t quality, uint32_t flags) {
  // The buffer holds every frame the format can produce; capacity is only the budget.
  const int32_t room = capacity < 20000000 ? capacity : 20000000;
  std::vector<uint8_t> out(size_t(room), 0);
  zok_encode_param e{};
  e.flags = flags;
  e.picture = picture;
  e.stride = stride;
  e.bytes_per_pixel = bpp;
  e.pixel_layout = layout;
  e.destination = out.data();
  e.capacity = capacity;
  e.width = f.w;
  e.height = f.h;
  e.quality = quality;
  const int32_t length = zok_encode(&e);
  out.resize(size_t(length > 0 ? length : 0));
  return out;
}

bool large(const mc::Fmt& f) { return f.w * f.h > 400000; }

// Every size at the kernel row the library chose at load time; the other rows' kernels are
// held to the same bytes by the kernel equivalence tests, and run here at the short bottom
// rows below.
TEST(ModelCodec, DecodingMatchesTheModel) {
  rng gen(test_seed());
  const int row = selected_kernel_row();
  for (const mc::Fmt& f : mc::fmts) {
    std::vector<std::vector<uint8_t>> frames = {random_frame(f, gen)};
    const auto picture = make_picture(f.w, f.h, ZOK_LAYOUT_YUY2, gen);
    frames.push_back(library_encode(picture.data(), f.w * 2, 2, ZOK_LAYOUT_YUY2, f,
                                    3 * f.S + 8 + 40 * f.G * f.D, 4, 0));
    ASSERT_FALSE(frames.back().empty());
    int turn = f.id + row;
    for (const auto& frame : frames) {
      for (const decode_mode& mode : decode_modes) {
        ++turn;
        const int layout = turn % (ZOK_LAYOUT_COUNT + 1);
        const uint32_t flags =
            mode.flags | ZOK_DECODE_SLICES(slice_selectors[turn % std::size(slice_selectors)]);
        ASSERT_EQ(compare_decode(frame, flags, layout, turn % 4 == 0), "") << mode.name;
      }
    }
  }
}

// Every layout in every decode size, at the two sizes whose bottom macroblock row is shortest
// at full and at quarter size.
TEST(ModelCodec, EveryLayoutAtShortBottomRows) {
  rng gen(test_seed() + 1);
  const int loaded_row = selected_kernel_row();
  for (int row : rows_here()) {
    const kernel_slots_scope scope(row);
    for (int id : {11, 2}) {
      if (id == 2 && row != loaded_row) continue;
      const auto frame = random_frame(mc::fmt_by_id(id), gen);
      for (const decode_mode& mode : decode_modes)
        for (int layout = 0; layout <= caller_layout; ++layout)
          ASSERT_EQ(compare_decode(frame, mode.flags, layout, layout % 3 == 0), "")
              << mode.name << ", kernel row " << row;
    }
  }
}

TEST(ModelCodec, EncodingMatchesTheModel) {
  rng gen(test_seed() + 2);
  const int loaded_row = selected_kernel_row();
  for (int level : levels_here()) {
    const kernel_slots_scope scope(row_for_level(level));
    for (const mc::Fmt& f : mc::fmts) {
      if (large(f) && row_for_level(level) != loaded_row) continue;
      const int32_t header = 3 * f.S + 8, mbs = f.G * f.D;
      // Capacity and quality pairs: the smallest capacity allowed (coarsening, the class stage
      // and dropped coefficients), odd and middling ones, and budgets far beyond any frame.
      struct setting {
        int32_t capacity, quality;
        uint32_t flags;
      };
      std::vector<setting> settings = {{header + 16 * mbs, 4, 0},
                                       {header + 60 * mbs + 7, 10, 0},
                                       {header + 30 * mbs + 1, 40, ZOK_ENCODE_FRAME_DCT_ONLY}};
      // Sizes above 400000 pixels add only more macroblocks: they run at the loaded row only,
      // at the smallest capacity.
      if (large(f)) settings.resize(1);
      if (!large(f)) {
        settings.push_back({header + 700 * mbs, 4, 0});
        settings.push_back({2000000000, 19, 0});
      }
      int turn = f.id + level;
      for (const setting& s : settings) {
        ++turn;
        const int layout = turn % (ZOK_LAYOUT_COUNT + 1);
        const int reader_layout = layout == caller_layout ? ZOK_LAYOUT_BGR_601_STUDIO : layout;
        const int bpp = pixel_layouts[reader_layout].bytes_per_pixel;
        const auto picture = make_picture(f.w, f.h, reader_layout, gen);
        const bool bottom_up = turn % 3 == 0;
        const int32_t stride = f.w * bpp;
        const uint8_t* const origin = picture.data() + (bottom_up ? size_t(stride) * (f.h - 1) : 0);
        const int32_t signed_stride = bottom_up ? -stride : stride;
        zok_pixel_reader cell = caller_reader;
        const uintptr_t pixel_layout =
            layout == caller_layout ? reinterpret_cast<uintptr_t>(&cell) : uintptr_t(layout);

        const auto library = library_encode(origin, signed_stride, bpp, pixel_layout, f, s.capacity,
                                            s.quality, s.flags);
        const auto model =
            mc::encode(origin, signed_stride, bpp, reader_layout, f.w, f.h, s.capacity, s.quality,
                       s.flags, level, layout == caller_layout ? caller_reader : nullptr);
        const std::string where = "format " + std::to_string(f.id) + " layout " +
                                  std::to_string(layout) + " capacity " +
                                  std::to_string(s.capacity) + " quality " +
                                  std::to_string(s.quality) + " level " + std::to_string(level);
        ASSERT_EQ(library.size(), model.size()) << where;
        EXPECT_LE(library.size(), size_t(s.capacity)) << where;
        for (size_t i = 0; i < model.size(); ++i) {
          if (i == size_t(header - 1)) continue;  // the padding byte is never written
          ASSERT_EQ(library[i], model[i]) << where << ": first difference at byte " << i;
        }
      }
    }
  }
}

}  // namespace
}  // namespace zok::test
