// SPDX-License-Identifier: BSD-2-Clause
// UYVY, v210 and Y210 through the library's caller-supplied pixel readers and writers. Each
// function has a plain version and a vector one (SSE2 for UYVY and Y210, SSSE3 for v210) that gives
// the same values; the vector ones are chosen once, when the library is loaded, where the processor
// has the instructions (x86-64 processors with SSSE3).
#include "capture_formats.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "zok_tune.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define ZOK_CAPTURE_X86 1
#endif

namespace zok::gst {
namespace capture {
namespace {

// An 8-bit sample as the encoder takes it: limited to 1..254, minus 128.
inline int16_t level8(uint32_t x) { return int16_t(std::clamp<uint32_t>(x, 1, 254) - 128); }
// A 10-bit sample: rounded half up to 8 bits, then as above.
inline int16_t level10(uint32_t w) { return level8((w + 2) >> 2); }

}  // namespace

void read_uyvy_plain(const void* source, int32_t stride, int16_t* destination, int32_t,
                     int32_t rows) {
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* s = static_cast<const uint8_t*>(source) + ptrdiff_t(r) * stride;
    int16_t* d = destination + 32 * r;
    for (int k = 0; k < 8; ++k) {
      d[24 + k] = level8(s[4 * k]);
      d[2 * k] = level8(s[4 * k + 1]);
      d[16 + k] = level8(s[4 * k + 2]);
      d[2 * k + 1] = level8(s[4 * k + 3]);
    }
  }
}

void write_uyvy_plain(void* destination, int32_t stride, const uint8_t* source, int32_t width,
                      int32_t rows) {
  for (int32_t r = 0; r < rows; ++r) {
    uint8_t* d = static_cast<uint8_t*>(destination) + ptrdiff_t(r) * stride;
    const uint8_t* s = source + 32 * r;
    for (int32_t k = 0; k < width / 2; ++k) {
      d[4 * k] = s[24 + k];
      d[4 * k + 1] = s[2 * k];
      d[4 * k + 2] = s[16 + k];
      d[4 * k + 3] = s[2 * k + 1];
    }
  }
}

void read_y210_plain(const void* source, int32_t stride, int16_t* destination, int32_t,
                     int32_t rows) {
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* s = static_cast<const uint8_t*>(source) + ptrdiff_t(r) * stride;
    int16_t* d = destination + 32 * r;
    auto word = [&](int i) { return uint32_t(s[2 * i] | s[2 * i + 1] << 8) >> 6; };
    for (int k = 0; k < 8; ++k) {
      d[2 * k] = level10(word(4 * k));
      d[24 + k] = level10(word(4 * k + 1));
      d[2 * k + 1] = level10(word(4 * k + 2));
      d[16 + k] = level10(word(4 * k + 3));
    }
  }
}

// Each 8-bit sample x 4 as a 10-bit value, x 64 into the top of its word: the sample in the
// high byte, 0 in the low one.
void write_y210_plain(void* destination, int32_t stride, const uint8_t* source, int32_t width,
                      int32_t rows) {
  for (int32_t r = 0; r < rows; ++r) {
    uint8_t* d = static_cast<uint8_t*>(destination) + ptrdiff_t(r) * stride;
    const uint8_t* s = source + 32 * r;
    for (int32_t k = 0; k < width / 2; ++k) {
      const uint8_t samples[4] = {s[2 * k], s[24 + k], s[2 * k + 1], s[16 + k]};
      for (int i = 0; i < 4; ++i) {
        d[8 * k + 2 * i] = 0;
        d[8 * k + 2 * i + 1] = samples[i];
      }
    }
  }
}

// v210 keeps six pixels in four words of three 10-bit samples (bits 0, 10, 20), in the order
// Cb0 Y0 Cr0 Y1 Cb1 Y2 Cr1 Y3 Cb2 Y4 Cr2 Y5: the samples of UYVY. A macroblock at pixel x
// starts `x % 6` pixels into group x / 6 and reaches into three or four groups.
void read_v210_plain(const uint8_t* row, int32_t x, int32_t stride, int16_t* destination,
                     int32_t rows) {
  const int32_t within = x % 6;
  const int32_t groups = (within + 16 + 5) / 6;
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* p = row + ptrdiff_t(r) * stride + ptrdiff_t(x / 6) * 16;
    uint16_t samples[48];
    for (int32_t i = 0; i < groups * 4; ++i) {
      uint32_t w;
      std::memcpy(&w, p + 4 * i, 4);
      samples[3 * i] = uint16_t(w & 0x3FF);
      samples[3 * i + 1] = uint16_t((w >> 10) & 0x3FF);
      samples[3 * i + 2] = uint16_t((w >> 20) & 0x3FF);
    }
    const uint16_t* s = samples + 2 * within;
    int16_t* d = destination + 32 * r;
    for (int k = 0; k < 8; ++k) {
      d[24 + k] = level10(s[4 * k]);
      d[2 * k] = level10(s[4 * k + 1]);
      d[16 + k] = level10(s[4 * k + 2]);
      d[2 * k + 1] = level10(s[4 * k + 3]);
    }
  }
}

void pack_v210_row(const uint8_t* yuy2, uint8_t* v210, int32_t width) {
  const int32_t groups = (width + 5) / 6;
  for (int32_t g = 0; g < groups; ++g) {
    uint32_t s[12] = {};
    for (int32_t k = 0; k < 3; ++k) {
      const int32_t pair = 3 * g + k;
      if (2 * pair >= width) break;
      const uint8_t* y = yuy2 + 4 * pair;
      s[4 * k] = uint32_t(y[1]) << 2;  // Cb
      s[4 * k + 1] = uint32_t(y[0]) << 2;
      s[4 * k + 2] = uint32_t(y[3]) << 2;  // Cr
      // The second pixel of a pair is there whenever the first is (the widths are even).
      s[4 * k + 3] = uint32_t(y[2]) << 2;
    }
    for (int32_t i = 0; i < 4; ++i) {
      const uint32_t w = s[3 * i] | s[3 * i + 1] << 10 | s[3 * i + 2] << 20;
      std::memcpy(v210 + 16 * g + 4 * i, &w, 4);
    }
  }
  std::memset(v210 + 16 * groups, 0, size_t(v210_row_bytes(width) - 16 * groups));
}

#if ZOK_CAPTURE_X86

void read_uyvy_vector(const void* source, int32_t stride, int16_t* destination, int32_t,
                      int32_t rows) {
  const __m128i one = _mm_set1_epi8(1), top = _mm_set1_epi8(char(254));
  const __m128i low = _mm_set1_epi16(0xFF), shift = _mm_set1_epi16(128);
  const __m128i half = _mm_set1_epi32(0xFFFF);
  for (int32_t r = 0; r < rows; ++r) {
    const auto* s = static_cast<const uint8_t*>(source) + ptrdiff_t(r) * stride;
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
    a = _mm_min_epu8(_mm_max_epu8(a, one), top);
    b = _mm_min_epu8(_mm_max_epu8(b, one), top);
    // 16-bit lanes: chroma in the low byte, luma in the high one.
    const __m128i ya = _mm_sub_epi16(_mm_srli_epi16(a, 8), shift);
    const __m128i yb = _mm_sub_epi16(_mm_srli_epi16(b, 8), shift);
    const __m128i ca = _mm_and_si128(a, low), cb = _mm_and_si128(b, low);
    // 32-bit lanes of chroma: Cb in the low half, Cr in the high one.
    const __m128i u = _mm_packs_epi32(_mm_and_si128(ca, half), _mm_and_si128(cb, half));
    const __m128i v = _mm_packs_epi32(_mm_srli_epi32(ca, 16), _mm_srli_epi32(cb, 16));
    auto* d = reinterpret_cast<__m128i*>(destination + 32 * r);
    _mm_store_si128(d, ya);
    _mm_store_si128(d + 1, yb);
    _mm_store_si128(d + 2, _mm_sub_epi16(v, shift));
    _mm_store_si128(d + 3, _mm_sub_epi16(u, shift));
  }
}

void write_uyvy_vector(void* destination, int32_t stride, const uint8_t* source, int32_t width,
                       int32_t rows) {
  for (int32_t r = 0; r < rows; ++r) {
    auto* d = static_cast<uint8_t*>(destination) + ptrdiff_t(r) * stride;
    const uint8_t* s = source + 32 * r;
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i cr = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 16));
    const __m128i cb = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 24));
    const __m128i c = _mm_unpacklo_epi8(cb, cr);  // Cb0 Cr0 Cb1 Cr1 ...
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi8(c, y));
    if (width == 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), _mm_unpackhi_epi8(c, y));
  }
}

void read_y210_vector(const void* source, int32_t stride, int16_t* destination, int32_t,
                      int32_t rows) {
  const __m128i round = _mm_set1_epi16(2), lowest = _mm_set1_epi16(1);
  const __m128i highest = _mm_set1_epi16(254), shift = _mm_set1_epi16(128);
  auto level = [&](__m128i w) {
    const __m128i e = _mm_srli_epi16(_mm_add_epi16(_mm_srli_epi16(w, 6), round), 2);
    return _mm_sub_epi16(_mm_min_epi16(_mm_max_epi16(e, lowest), highest), shift);
  };
  // 32-bit lanes (low, high) of the levelled words, each as a 16-bit value.
  auto low = [](__m128i v) { return _mm_srai_epi32(_mm_slli_epi32(v, 16), 16); };
  auto high = [](__m128i v) { return _mm_srai_epi32(v, 16); };
  for (int32_t r = 0; r < rows; ++r) {
    const auto* s = reinterpret_cast<const __m128i*>(static_cast<const uint8_t*>(source) +
                                                     ptrdiff_t(r) * stride);
    __m128i v[4];  // Y Cb Y Cr for pixels 0-3, 4-7, 8-11, 12-15
    for (int i = 0; i < 4; ++i) v[i] = level(_mm_loadu_si128(s + i));
    const __m128i c0 = _mm_packs_epi32(high(v[0]), high(v[1]));  // Cb0 Cr0 .. Cb3 Cr3
    const __m128i c1 = _mm_packs_epi32(high(v[2]), high(v[3]));
    auto* d = reinterpret_cast<__m128i*>(destination + 32 * r);
    _mm_store_si128(d, _mm_packs_epi32(low(v[0]), low(v[1])));
    _mm_store_si128(d + 1, _mm_packs_epi32(low(v[2]), low(v[3])));
    _mm_store_si128(d + 2, _mm_packs_epi32(high(c0), high(c1)));
    _mm_store_si128(d + 3, _mm_packs_epi32(low(c0), low(c1)));
  }
}

void write_y210_vector(void* destination, int32_t stride, const uint8_t* source, int32_t width,
                       int32_t rows) {
  const __m128i zero = _mm_setzero_si128();
  for (int32_t r = 0; r < rows; ++r) {
    auto* d =
        reinterpret_cast<__m128i*>(static_cast<uint8_t*>(destination) + ptrdiff_t(r) * stride);
    const uint8_t* s = source + 32 * r;
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i cr = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 16));
    const __m128i cb = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 24));
    const __m128i c = _mm_unpacklo_epi8(cb, cr);
    const __m128i first = _mm_unpacklo_epi8(y, c);  // Y0 Cb0 Y1 Cr0 .. for pixels 0-7
    _mm_storeu_si128(d, _mm_unpacklo_epi8(zero, first));
    _mm_storeu_si128(d + 1, _mm_unpackhi_epi8(zero, first));
    if (width == 16) {
      const __m128i second = _mm_unpackhi_epi8(y, c);
      _mm_storeu_si128(d + 2, _mm_unpacklo_epi8(zero, second));
      _mm_storeu_si128(d + 3, _mm_unpackhi_epi8(zero, second));
    }
  }
}

// The vector v210 reader takes each half of the macroblock (8 pixels: 8 luma, 4 Cb and 4 Cr
// samples, at most 24 bytes) from two 16-byte loads, gathers with byte shuffles the two bytes
// that hold each sample (its bits start 0, 2 or 4 bits into them), and masks, rounds and
// shifts every lane by its own amount (the shift as a multiply). What to gather depends only
// on where the macroblock starts in its group (0, 2 or 4 pixels in): three sets of constants.
namespace {

struct v210_plan {
  int32_t base[2];       // of each half's two loads, in bytes from the group's start
  __m128i gather[4][2];  // luma of half 0, chroma of half 0, luma of half 1, chroma of half 1
  __m128i keep[4], round[4], scale[4];
};

v210_plan make_v210_plan(int32_t within) {
  v210_plan plan;
  // The stream index of a sample (Cb0 Y0 Cr0 Y1 ... from the group's start) to its first byte
  // and the bits below the sample in it.
  auto byte_of = [](int32_t t) { return 4 * (t / 3) + (t % 3); };
  auto bits_of = [](int32_t t) { return 2 * (t % 3); };
  for (int32_t h = 0; h < 2; ++h) {
    const int32_t first = 2 * (within + 8 * h), last = first + 15;
    // Half 0 loads from its first word, half 1 up to its last, so that neither reads before
    // the row's first group nor after its last.
    plan.base[h] = h == 0 ? 4 * (first / 3) : 4 * (last / 3 + 1) - 32;
    for (int32_t v = 0; v < 2; ++v) {
      const int32_t vector = 2 * h + v;
      alignas(16) uint8_t gather[2][16];
      alignas(16) uint16_t keep[8], round[8], scale[8];
      for (int32_t lane = 0; lane < 8; ++lane) {
        const int32_t pair = within / 2 + 4 * h + (lane & 3);
        const int32_t t = v == 0 ? 2 * (within + 8 * h + lane) + 1  // luma
                                 : 4 * pair + (lane < 4 ? 0 : 2);   // Cb, then Cr
        const int32_t at = byte_of(t) - plan.base[h];
        for (int32_t e = 0; e < 2; ++e) {
          const int32_t b = at + e;
          gather[0][2 * lane + e] = b < 16 ? uint8_t(b) : 0x80;
          gather[1][2 * lane + e] = b >= 16 ? uint8_t(b - 16) : 0x80;
        }
        const int32_t r = bits_of(t);
        keep[lane] = uint16_t(0x3FF << r);
        round[lane] = uint16_t(2 << r);
        scale[lane] = uint16_t(1 << (14 - r));  // the high half of x * scale: x >> (r + 2)
      }
      for (int32_t w = 0; w < 2; ++w)
        plan.gather[vector][w] = _mm_load_si128(reinterpret_cast<const __m128i*>(gather[w]));
      plan.keep[vector] = _mm_load_si128(reinterpret_cast<const __m128i*>(keep));
      plan.round[vector] = _mm_load_si128(reinterpret_cast<const __m128i*>(round));
      plan.scale[vector] = _mm_load_si128(reinterpret_cast<const __m128i*>(scale));
    }
  }
  return plan;
}

const v210_plan v210_plans[3] = {make_v210_plan(0), make_v210_plan(2), make_v210_plan(4)};

}  // namespace

__attribute__((target("ssse3"))) void read_v210_vector(const uint8_t* row, int32_t x,
                                                       int32_t stride, int16_t* destination,
                                                       int32_t rows) {
  const v210_plan& plan = v210_plans[(x % 6) / 2];
  const __m128i lowest = _mm_set1_epi16(1), highest = _mm_set1_epi16(254);
  const __m128i shift = _mm_set1_epi16(128);
  const uint8_t* group = row + ptrdiff_t(x / 6) * 16;
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* p = group + ptrdiff_t(r) * stride;
    __m128i out[4];
    for (int32_t h = 0; h < 2; ++h) {
      const __m128i w0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + plan.base[h]));
      const __m128i w1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + plan.base[h] + 16));
      for (int32_t v = 0; v < 2; ++v) {
        const int32_t i = 2 * h + v;
        __m128i s = _mm_or_si128(_mm_shuffle_epi8(w0, plan.gather[i][0]),
                                 _mm_shuffle_epi8(w1, plan.gather[i][1]));
        s = _mm_add_epi16(_mm_and_si128(s, plan.keep[i]), plan.round[i]);
        s = _mm_mulhi_epu16(s, plan.scale[i]);
        out[i] = _mm_sub_epi16(_mm_min_epi16(_mm_max_epi16(s, lowest), highest), shift);
      }
    }
    auto* d = reinterpret_cast<__m128i*>(destination + 32 * r);
    _mm_store_si128(d, out[0]);
    _mm_store_si128(d + 1, out[2]);
    _mm_store_si128(d + 2, _mm_unpackhi_epi64(out[1], out[3]));  // Cr
    _mm_store_si128(d + 3, _mm_unpacklo_epi64(out[1], out[3]));  // Cb
  }
}

bool vector_variants() { return __builtin_cpu_supports("ssse3"); }

#else

void read_uyvy_vector(const void* source, int32_t stride, int16_t* destination, int32_t width,
                      int32_t rows) {
  read_uyvy_plain(source, stride, destination, width, rows);
}
void write_uyvy_vector(void* destination, int32_t stride, const uint8_t* source, int32_t width,
                       int32_t rows) {
  write_uyvy_plain(destination, stride, source, width, rows);
}
void read_v210_vector(const uint8_t* row, int32_t x, int32_t stride, int16_t* destination,
                      int32_t rows) {
  read_v210_plain(row, x, stride, destination, rows);
}
void read_y210_vector(const void* source, int32_t stride, int16_t* destination, int32_t width,
                      int32_t rows) {
  read_y210_plain(source, stride, destination, width, rows);
}
void write_y210_vector(void* destination, int32_t stride, const uint8_t* source, int32_t width,
                       int32_t rows) {
  write_y210_plain(destination, stride, source, width, rows);
}
bool vector_variants() { return false; }

#endif

}  // namespace capture

namespace {

using capture_reader = void (*)(const uint8_t*, int32_t, int32_t, int16_t*, int32_t);

// Chosen once at load time.
const bool use_vector = capture::vector_variants();
const zok_pixel_reader uyvy_reader_cell =
    use_vector ? capture::read_uyvy_vector : capture::read_uyvy_plain;
const zok_pixel_writer uyvy_writer_cell =
    use_vector ? capture::write_uyvy_vector : capture::write_uyvy_plain;
const capture_reader v210_reader =
    use_vector ? capture::read_v210_vector : capture::read_v210_plain;
const zok_pixel_reader y210_reader_cell =
    use_vector ? capture::read_y210_vector : capture::read_y210_plain;
const zok_pixel_writer y210_writer_cell =
    use_vector ? capture::write_y210_vector : capture::write_y210_plain;

// The v210 picture of this thread's encode. The library steps 16 bytes per macroblock
// column (one "byte per pixel") and 16 rows per macroblock row, which v210's groups of six
// pixels cannot follow; the reader finds its column and row from that offset instead. The
// library calls the reader on the thread that called it.
thread_local const uint8_t* v210_picture = nullptr;

void read_v210_macroblock(const void* source, int32_t stride, int16_t* destination, int32_t,
                          int32_t rows) {
  const ptrdiff_t offset = static_cast<const uint8_t*>(source) - v210_picture;
  const ptrdiff_t band = ptrdiff_t(stride) * 16;
  const ptrdiff_t row = offset / band;
  const ptrdiff_t column = (offset - row * band) / 16;
  v210_reader(v210_picture + row * band, int32_t(column * 16), stride, destination, rows);
}
const zok_pixel_reader v210_reader_cell = read_v210_macroblock;

bool covers(std::span<const uint8_t> picture, int32_t stride, int64_t row_bytes, int32_t height) {
  return stride >= row_bytes && height > 0 &&
         int64_t(picture.size()) >= int64_t(height - 1) * stride + row_bytes;
}

result<int32_t> encode_with(const void* cell, int32_t bytes_per_pixel, const uint8_t* picture,
                            int32_t stride, int32_t width, int32_t height,
                            std::span<uint8_t> destination, int32_t quality, uint32_t flags,
                            tune how) {
  const format* f = find_format(width, height);
  if (destination.size() < size_t(minimum_capacity(*f))) return {0, error::capacity_too_small};
  constexpr size_t largest = size_t(std::numeric_limits<int32_t>::max());
  zok_encode_param p{};
  p.flags = flags;
  p.picture = picture;
  p.stride = stride;
  p.bytes_per_pixel = bytes_per_pixel;
  p.pixel_layout = uintptr_t(cell);
  p.destination = destination.data();
  p.capacity = int32_t(destination.size() < largest ? destination.size() : largest);
  p.width = width;
  p.height = height;
  p.quality = quality;
  const int32_t length = zok_encode_tuned(&p, int32_t(how));
  if (length <= 0) return {0, error::encode_failed};
  return {length, error::none};
}

}  // namespace

result<int32_t> encode_uyvy(std::span<const uint8_t> picture, int32_t stride, int32_t width,
                            int32_t height, std::span<uint8_t> destination, int32_t quality,
                            uint32_t flags, tune how) {
  if (find_format(width, height) == nullptr) return {0, error::unsupported_size};
  if (!covers(picture, stride, int64_t(width) * 2, height)) return {0, error::picture_too_small};
  return encode_with(&uyvy_reader_cell, 2, picture.data(), stride, width, height, destination,
                     quality, flags, how);
}

result<int32_t> encode_y210(std::span<const uint8_t> picture, int32_t stride, int32_t width,
                            int32_t height, std::span<uint8_t> destination, int32_t quality,
                            uint32_t flags, tune how) {
  if (find_format(width, height) == nullptr) return {0, error::unsupported_size};
  if (!covers(picture, stride, int64_t(width) * 4, height)) return {0, error::picture_too_small};
  return encode_with(&y210_reader_cell, 4, picture.data(), stride, width, height, destination,
                     quality, flags, how);
}

result<int32_t> encode_v210(std::span<const uint8_t> picture, int32_t stride, int32_t width,
                            int32_t height, std::span<uint8_t> destination, int32_t quality,
                            uint32_t flags, tune how) {
  if (find_format(width, height) == nullptr) return {0, error::unsupported_size};
  if (stride % 4 != 0 || !covers(picture, stride, v210_row_bytes(width), height))
    return {0, error::picture_too_small};
  v210_picture = picture.data();
  const result<int32_t> r = encode_with(&v210_reader_cell, 1, picture.data(), stride, width, height,
                                        destination, quality, flags, how);
  v210_picture = nullptr;
  return r;
}

namespace {

error decode_with(const void* cell, int32_t bytes_per_pixel, std::span<const uint8_t> frame,
                  std::span<uint8_t> picture, int32_t stride, uint32_t flags) {
  flags &= ~uint32_t{ZOK_DECODE_QUERY};
  const result<frame_info> info = probe(frame, flags);
  if (!info) return info.err;
  if (!covers(picture, stride, int64_t(info.value.width) * bytes_per_pixel, info.value.height))
    return error::picture_too_small;
  zok_decode_param p{};
  p.flags = flags;
  p.picture = picture.data();
  p.stride = stride;
  p.bytes_per_pixel = bytes_per_pixel;
  p.pixel_layout = uintptr_t(cell);
  p.frame = frame.data();
  zok_decode(&p);
  return error::none;
}

}  // namespace

error decode_uyvy(std::span<const uint8_t> frame, std::span<uint8_t> picture, int32_t stride,
                  uint32_t flags) {
  return decode_with(&uyvy_writer_cell, 2, frame, picture, stride, flags);
}

error decode_y210(std::span<const uint8_t> frame, std::span<uint8_t> picture, int32_t stride,
                  uint32_t flags) {
  return decode_with(&y210_writer_cell, 4, frame, picture, stride, flags);
}

result<int32_t> encode_picture(std::span<const uint8_t> picture, int32_t stride, int layout,
                               int32_t width, int32_t height, std::span<uint8_t> destination,
                               tune how, int32_t quality, uint32_t flags) {
  if (layout == layout_uyvy)
    return encode_uyvy(picture, stride, width, height, destination, quality, flags, how);
  if (layout == layout_v210)
    return encode_v210(picture, stride, width, height, destination, quality, flags, how);
  if (layout == layout_y210)
    return encode_y210(picture, stride, width, height, destination, quality, flags, how);
  return encode(top_down(picture, stride, layout), width, height, destination, how, quality, flags);
}

namespace {
thread_local std::vector<uint8_t> v210_scratch;
}  // namespace

decode_target::decode_target(std::span<uint8_t> picture, int32_t stride, int layout, int32_t width,
                             int32_t height)
    : picture_(picture), stride_(stride), layout_(layout), width_(width), height_(height) {
  if (layout == layout_v210) {
    v210_scratch.resize(size_t(width) * 2 * size_t(height));
    scratch_ = v210_scratch;
  }
}

error decode_target::decode(std::span<const uint8_t> frame, uint32_t flags) const {
  if (layout_ == layout_uyvy) return decode_uyvy(frame, picture_, stride_, flags);
  if (layout_ == layout_y210) return decode_y210(frame, picture_, stride_, flags);
  if (layout_ == layout_v210) {
    if (stride_ % 4 != 0 || !covers(picture_, stride_, v210_row_bytes(width_), height_))
      return error::picture_too_small;
    return zok::decode(frame, top_down(scratch_, width_ * 2, ZOK_LAYOUT_YUY2), flags);
  }
  return zok::decode(frame, top_down(picture_, stride_, layout_), flags);
}

void decode_target::finish() {
  if (layout_ == layout_v210 && covers(picture_, stride_, v210_row_bytes(width_), height_))
    pack_v210_from_yuy2(scratch_.data(), width_ * 2, picture_.data(), stride_, width_, height_);
}

void pack_v210_from_yuy2(const uint8_t* yuy2, int32_t yuy2_stride, uint8_t* v210,
                         int32_t v210_stride, int32_t width, int32_t rows) {
  for (int32_t r = 0; r < rows; ++r)
    capture::pack_v210_row(yuy2 + ptrdiff_t(r) * yuy2_stride, v210 + ptrdiff_t(r) * v210_stride,
                           width);
}

}  // namespace zok::gst
