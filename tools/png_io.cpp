// SPDX-License-Identifier: BSD-2-Clause
// PNG reading and writing. The files the tool meets most (8-bit RGB or RGBA, not interlaced)
// and every file it writes go through the PNG chunks here with libdeflate for the image data
// (ISA-L's faster compressor for the fast levels where it is built in); every other PNG is
// read through libpng. libpng reports errors by longjmp, so each call to it keeps everything
// that must survive a jump (buffers, the message) outside the frame that calls setjmp, and that
// frame holds only plain C objects.
#include "png_io.h"

#include <libdeflate.h>
#include <png.h>
#if defined(ZOK_HAVE_ISAL)
#include <isa-l/igzip_lib.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>

#include "error.h"
#include "file_io.h"

namespace zok_tool {
namespace {
// PNG files are decoded and encoded here entirely in memory, with libpng calling back into this
// code for its bytes and its errors. A state struct owned by the outer function carries the input
// or output buffer, the row pointers and the error text across a jump. The inner functions ending
// in _c call setjmp, free the libpng structs on each way out and return false, and the outer
// functions turn that into a tool_error. Reading and writing of files wraps around these memory
// versions.
struct png_read_state {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t position = 0;
  char message[200] = "";
  bool refused = false;  // a whole PNG, but too large
  std::vector<png_bytep> rows;
};

// The text is copied into the state before the jump, because the jump abandons the libpng frames
// that may hold it. The jump makes setjmp in decode_png_c return 1, so control never comes back to
// libpng here.
void on_error(png_structp png, png_const_charp message) {
  auto* state = static_cast<png_read_state*>(png_get_error_ptr(png));
  std::snprintf(state->message, sizeof state->message, "%s", message);
  png_longjmp(png, 1);
}

// Given to libpng so that it does not print warnings on standard error itself.
void on_warning(png_structp, png_const_charp) {}

void read_bytes(png_structp png, png_bytep out, png_size_t length) {
  auto* state = static_cast<png_read_state*>(png_get_io_ptr(png));
  // position never passes size, so the subtraction cannot wrap. png_error does not return, which
  // keeps the memcpy from running on a short buffer.
  if (state->size - state->position < length) png_error(png, "the file is cut short");
  std::memcpy(out, state->data + state->position, length);
  state->position += length;
}

// False, with the reason in state.message, for a picture beyond the tool's bound.
bool size_allowed(png_read_state& state, png_uint_32 width, png_uint_32 height) {
  // The string lives in this function rather than in decode_png_c, so no C++ object with a
  // destructor sits in the frame that calls setjmp.
  const std::string problem = input_size_problem(width, height);
  if (problem.empty()) return true;
  std::snprintf(state.message, sizeof state.message, "%s", problem.c_str());
  state.refused = true;
  return false;
}

// Returns false with state.message set on failure. 16-bit files go into deep (native byte
// order) when it is given, else are scaled to 8 bits into out.
bool decode_png_c(png_read_state& state, rgb_image& out, deep_rgb_image* deep) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, on_error, on_warning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &state, read_bytes);
  png_set_chunk_malloc_max(png, 8u << 20);  // ancillary chunks: at most 8 MB each
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  // The header's size is checked before any row is allocated.
  if (!size_allowed(state, width, height)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  const int colour_type = png_get_color_type(png, info);
  const bool sixteen = png_get_bit_depth(png, info) == 16 && deep != nullptr;
  if (png_get_bit_depth(png, info) == 16) {
    if (sixteen) {
      const uint16_t one = 1;
      uint8_t first = 0;
      std::memcpy(&first, &one, 1);
      if (first == 1) png_set_swap(png);  // PNG's samples are big-endian
    } else {
      png_set_scale_16(png);
    }
  }
  if (colour_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour_type == PNG_COLOR_TYPE_GRAY || colour_type == PNG_COLOR_TYPE_GRAY_ALPHA) {
    png_set_expand_gray_1_2_4_to_8(png);
    png_set_gray_to_rgb(png);
  }
  png_set_strip_alpha(png);  // also drops a tRNS chunk, which is never expanded to alpha
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != size_t(width) * (sixteen ? 6 : 3))
    png_error(png, "unexpected row layout");
  uint8_t* pixels = nullptr;
  if (sixteen) {
    deep->width = int32_t(width);
    deep->height = int32_t(height);
    deep->max_value = 65535;
    deep->pixels.assign(size_t(width) * height * 3, 0);
    pixels = reinterpret_cast<uint8_t*>(deep->pixels.data());
  } else {
    out.width = int32_t(width);
    out.height = int32_t(height);
    out.pixels.assign(size_t(width) * height * 3, 0);
    pixels = out.pixels.data();
  }
  const size_t row_bytes = size_t(width) * (sixteen ? 6 : 3);
  state.rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) state.rows[y] = pixels + size_t(y) * row_bytes;
  png_read_image(png, state.rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// ---- the common case read without libpng: 8-bit RGB or RGBA, not interlaced ----

uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

void put_be32(std::vector<uint8_t>& out, uint32_t v) {
  out.insert(out.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}

struct png_header {
  uint32_t width = 0, height = 0;
  uint8_t depth = 0, colour = 0, compression = 0, filter = 0, interlace = 0;
};

// True for the files read here; everything else goes through libpng.
bool fast_path(const png_header& h) {
  return h.depth == 8 && (h.colour == 2 || h.colour == 6) && h.compression == 0 && h.filter == 0 &&
         h.interlace == 0;
}

// The IHDR chunk, which must come first; false when the file is too short to hold one.
bool read_header(std::span<const uint8_t> bytes, png_header& h) {
  if (bytes.size() < 33 || be32(&bytes[8]) != 13 || std::memcmp(&bytes[12], "IHDR", 4) != 0)
    return false;
  const uint8_t* d = &bytes[16];
  h = {be32(d), be32(d + 4), d[8], d[9], d[10], d[11], d[12]};
  return true;
}

// The Paeth predictor, ties going to a, then b, then c.
int paeth(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  return pb < pa ? (pc < pb ? c : b) : (pc < pa ? c : a);
}

void unpaeth_scalar(uint8_t* row, const uint8_t* prior, size_t from, size_t bytes, int bpp) {
  for (size_t i = from; i < bytes; ++i) {
    const bool left = i >= size_t(bpp);
    row[i] = uint8_t(row[i] + paeth(left ? row[i - size_t(bpp)] : 0, prior[i],
                                    left ? prior[i - size_t(bpp)] : 0));
  }
}

#if defined(__SSE2__)
// Paeth for 3- or 4-byte pixels, one pixel at a time in 16-bit lanes (each pixel depends on
// the one before it, so the lanes are the channels). Only the two comparisons that need the
// left pixel stand between one pixel and the next.
template <int bpp>
void unpaeth_sse2(uint8_t* row, const uint8_t* prior, size_t bytes) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i low_bytes = _mm_set1_epi16(0xFF);
  __m128i a = zero, c = zero;
  auto load = [&](const uint8_t* p) {  // four bytes; a 3-byte pixel ignores the last
    int32_t v = 0;
    std::memcpy(&v, p, 4);
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(v), zero);
  };
  auto abs16 = [&](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
  size_t i = 0;
  for (; i + 4 <= bytes; i += bpp) {
    const __m128i b = load(prior + i), d = load(row + i);
    const __m128i b_less_c = _mm_sub_epi16(b, c), a_less_c = _mm_sub_epi16(a, c);
    const __m128i pa = abs16(b_less_c), pb = abs16(a_less_c);
    const __m128i pc = abs16(_mm_add_epi16(b_less_c, a_less_c));
    const __m128i b_wins = _mm_cmplt_epi16(pb, pa);
    const __m128i a_or_b = _mm_or_si128(_mm_and_si128(b_wins, b), _mm_andnot_si128(b_wins, a));
    const __m128i c_wins = _mm_cmplt_epi16(pc, _mm_min_epi16(pa, pb));
    const __m128i nearest =
        _mm_or_si128(_mm_and_si128(c_wins, c), _mm_andnot_si128(c_wins, a_or_b));
    const __m128i value = _mm_and_si128(_mm_add_epi16(d, nearest), low_bytes);
    const int32_t packed = _mm_cvtsi128_si32(_mm_packus_epi16(value, zero));
    std::memcpy(row + i, &packed, bpp);
    a = value;
    c = b;
  }
  unpaeth_scalar(row, prior, i, bytes, bpp);
}
#endif

// Undoes one row's filter in place; prior is the row above, already undone (zeros for the
// first row). False for a filter type PNG does not have.
bool unfilter_row(uint8_t filter, uint8_t* row, const uint8_t* prior, size_t bytes, int bpp) {
  switch (filter) {
    case 0: return true;
    case 1:
      for (size_t i = size_t(bpp); i < bytes; ++i) row[i] = uint8_t(row[i] + row[i - size_t(bpp)]);
      return true;
    case 2:
      for (size_t i = 0; i < bytes; ++i) row[i] = uint8_t(row[i] + prior[i]);
      return true;
    case 3:
      for (size_t i = 0; i < size_t(bpp); ++i) row[i] = uint8_t(row[i] + prior[i] / 2);
      for (size_t i = size_t(bpp); i < bytes; ++i)
        row[i] = uint8_t(row[i] + (row[i - size_t(bpp)] + prior[i]) / 2);
      return true;
    case 4:
#if defined(__SSE2__)
      if (bpp == 3)
        unpaeth_sse2<3>(row, prior, bytes);
      else
        unpaeth_sse2<4>(row, prior, bytes);
#else
      unpaeth_scalar(row, prior, 0, bytes, bpp);
#endif
      return true;
    default: return false;
  }
}

// Throws tool_error("broken PNG: ...") through fail.
rgb_image decode_fast(std::span<const uint8_t> bytes, const png_header& h,
                      const std::string& name) {
  auto fail = [&](const std::string& why) -> void {
    throw tool_error(name + ": broken PNG: " + why);
  };
  // Every chunk is checked (length and CRC) and the image data gathered, before any picture
  // memory is taken.
  std::vector<uint8_t> compressed;
  bool ended = false;
  for (size_t at = 8; !ended;) {
    if (bytes.size() - at < 12) fail("the file is cut short");
    const uint32_t length = be32(&bytes[at]);
    if (length > 0x7FFFFFFFu) fail("a chunk length beyond 2^31");
    if (bytes.size() - at - 12 < length) fail("the file is cut short");
    const uint8_t* type = &bytes[at + 4];
    const uint8_t* data = type + 4;
    if (uint32_t(libdeflate_crc32(0, type, size_t(length) + 4)) != be32(data + length))
      fail(std::string("CRC error in a chunk of type ") + std::string(type, type + 4));
    for (int k = 0; k < 4; ++k)
      if (!std::isalpha(type[k])) fail("a chunk type that is not four letters");
    if (std::memcmp(type, "IDAT", 4) == 0) {
      compressed.insert(compressed.end(), data, data + length);
    } else if (std::memcmp(type, "IEND", 4) == 0) {
      ended = true;
    } else if (at != 8 && (type[0] & 0x20) == 0 && std::memcmp(type, "PLTE", 4) != 0) {
      // A critical chunk (capital first letter) that the reader does not know.
      fail("unknown critical chunk " + std::string(type, type + 4));
    }
    at += size_t(length) + 12;
  }
  if (compressed.empty()) fail("no image data");
  const int bpp = h.colour == 6 ? 4 : 3;
  const size_t row_bytes = size_t(h.width) * size_t(bpp);
  std::vector<uint8_t> raw((row_bytes + 1) * h.height);
  libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
  if (inflater == nullptr) throw std::bad_alloc();
  size_t in_used = 0, out_made = 0;
  const libdeflate_result result = libdeflate_zlib_decompress_ex(
      inflater, compressed.data(), compressed.size(), raw.data(), raw.size(), &in_used, &out_made);
  libdeflate_free_decompressor(inflater);
  if (result == LIBDEFLATE_INSUFFICIENT_SPACE) fail("more image data than the picture holds");
  if (result != LIBDEFLATE_SUCCESS) fail("damaged compressed image data");
  if (out_made != raw.size()) fail("the image data is cut short");

  // The rows are undone in place and packed down to R, G, B in the same buffer, each row one
  // step behind the next one's undoing (which reads it), so that no second picture is held.
  const size_t out_row = size_t(h.width) * 3;
  auto pack = [&](uint32_t y) {
    const uint8_t* from = &raw[size_t(y) * (row_bytes + 1) + 1];
    uint8_t* to = &raw[size_t(y) * out_row];
    if (bpp == 3) {
      std::memmove(to, from, row_bytes);
    } else {
      for (uint32_t x = 0; x < h.width; ++x) std::memmove(to + 3 * x, from + 4 * x, 3);
    }
  };
  const std::vector<uint8_t> zeros(row_bytes, 0);
  for (uint32_t y = 0; y < h.height; ++y) {
    uint8_t* row = &raw[size_t(y) * (row_bytes + 1)];
    const uint8_t* prior = y == 0 ? zeros.data() : row - row_bytes;
    if (!unfilter_row(row[0], row + 1, prior, row_bytes, bpp)) fail("an unknown row filter");
    if (y > 0) pack(y - 1);
  }
  pack(h.height - 1);
  raw.resize(out_row * h.height);
  rgb_image out;
  out.width = int32_t(h.width);
  out.height = int32_t(h.height);
  out.pixels = std::move(raw);
  return out;
}

// ---- writing ----

// The rows with their filter bytes: "sub" (each byte less the one a pixel before), which on
// photographs compresses as well as choosing per row does, at a fraction of the time. source
// gives a row's pixels as R, G, B bytes in out[0..3 x width).
template <typename row_source>
std::vector<uint8_t> filtered_rows(int32_t width, int32_t height, bool filter,
                                   const row_source& source) {
  const size_t row_bytes = size_t(width) * 3;
  std::vector<uint8_t> raw((row_bytes + 1) * size_t(height));
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* out = &raw[size_t(y) * (row_bytes + 1)];
    out[0] = filter ? 1 : 0;
    source(y, out + 1);
    if (filter)
      for (size_t i = row_bytes - 1; i >= 3; --i) out[1 + i] = uint8_t(out[1 + i] - out[i - 2]);
  }
  return raw;
}

// A zlib stream of stored blocks (compression 0).
std::vector<uint8_t> zlib_stored(const std::vector<uint8_t>& raw) {
  std::vector<uint8_t> out = {0x78, 0x01};
  size_t at = 0;
  do {
    const size_t n = std::min<size_t>(raw.size() - at, 65535);
    const bool last = at + n == raw.size();
    out.insert(out.end(),
               {uint8_t(last ? 1 : 0), uint8_t(n), uint8_t(n >> 8), uint8_t(~n), uint8_t(~n >> 8)});
    out.insert(out.end(), raw.begin() + long(at), raw.begin() + long(at + n));
    at += n;
  } while (at < raw.size());
  put_be32(out, uint32_t(libdeflate_adler32(1, raw.data(), raw.size())));
  return out;
}

// The rows of one band filtered into `band`, as filtered_rows does for them all.
template <typename row_source>
void filter_band(int32_t width, int32_t first, int32_t rows, const row_source& source,
                 std::vector<uint8_t>& band) {
  const size_t row_bytes = size_t(width) * 3;
  band.resize((row_bytes + 1) * size_t(rows));
  for (int32_t r = 0; r < rows; ++r) {
    uint8_t* out = &band[size_t(r) * (row_bytes + 1)];
    out[0] = 1;
    source(first + r, out + 1);
    for (size_t i = row_bytes - 1; i >= 3; --i) out[1 + i] = uint8_t(out[1 + i] - out[i - 2]);
  }
}

#if defined(ZOK_HAVE_ISAL)
// ISA-L's levels 1..3, fed a band of rows at a time so that only one band of filtered rows is
// held beside the output; empty when it cannot (the caller then takes libdeflate).
template <typename row_source>
std::vector<uint8_t> zlib_isal(int32_t width, int32_t height, int level, const row_source& source) {
  static constexpr uint32_t level_bytes[] = {0, ISAL_DEF_LVL1_DEFAULT, ISAL_DEF_LVL2_DEFAULT,
                                             ISAL_DEF_LVL3_DEFAULT};
  std::vector<uint8_t> work(level_bytes[level]);
  const size_t raw_size = (size_t(width) * 3 + 1) * size_t(height);
  std::vector<uint8_t> out(raw_size / 3 + 65536);  // grown when a picture compresses less
  // ISA-L leaves parts of the stream unset that its matching then reads: cleared first, the
  // same rows always compress to the same bytes.
  isal_zstream stream;
  std::memset(&stream, 0, sizeof stream);
  isal_deflate_init(&stream);
  stream.level = uint32_t(level);
  stream.level_buf = work.data();
  stream.level_buf_size = uint32_t(work.size());
  stream.gzip_flag = IGZIP_ZLIB;
  stream.flush = NO_FLUSH;
  constexpr int32_t band_rows = 32;
  std::vector<uint8_t> band;
  for (int32_t first = 0; first < height; first += band_rows) {
    const int32_t rows = std::min(band_rows, height - first);
    filter_band(width, first, rows, source, band);
    if (band.size() > UINT32_MAX) return {};
    stream.next_in = band.data();
    stream.avail_in = uint32_t(band.size());
    stream.end_of_stream = first + rows == height ? 1 : 0;
    for (;;) {
      if (stream.avail_out == 0) {
        if (out.size() - stream.total_out < 65536) out.resize(out.size() + out.size() / 2);
        stream.next_out = out.data() + stream.total_out;
        stream.avail_out = uint32_t(std::min<size_t>(out.size() - stream.total_out, 1u << 30));
      }
      const uint64_t before_in = stream.total_in, before_out = stream.total_out;
      if (isal_deflate(&stream) != COMP_OK) return {};
      if (stream.total_in == before_in && stream.total_out == before_out && stream.avail_out > 0 &&
          stream.internal_state.state != ZSTATE_END)
        return {};  // no progress with room to write: leave it to libdeflate
      const bool done =
          stream.end_of_stream ? stream.internal_state.state == ZSTATE_END : stream.avail_in == 0;
      if (done) break;
      if (stream.avail_out > 0 && stream.avail_in == 0 && !stream.end_of_stream) break;
    }
  }
  out.resize(stream.total_out);
  return out;
}
#endif

std::vector<uint8_t> zlib_compress(const std::vector<uint8_t>& raw, int compression) {
  if (compression <= 0) return zlib_stored(raw);
  // libdeflate's levels run to 12; 9 takes its smallest.
  const int level = compression >= 9 ? 12 : compression;
  libdeflate_compressor* deflater = libdeflate_alloc_compressor(level);
  if (deflater == nullptr) throw std::bad_alloc();
  std::vector<uint8_t> out(libdeflate_zlib_compress_bound(deflater, raw.size()));
  const size_t n =
      libdeflate_zlib_compress(deflater, raw.data(), raw.size(), out.data(), out.size());
  libdeflate_free_compressor(deflater);
  if (n == 0) return zlib_stored(raw);
  out.resize(n);
  return out;
}

void put_chunk(std::vector<uint8_t>& out, const char* type, const uint8_t* data, size_t size) {
  put_be32(out, uint32_t(size));
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  if (size > 0) out.insert(out.end(), data, data + size);
  put_be32(out, uint32_t(libdeflate_crc32(0, &out[start], size + 4)));
}

template <typename row_source>
std::vector<uint8_t> make_png(int32_t width, int32_t height, pixel_aspect aspect, int compression,
                              const row_source& source) {
  if (width <= 0 || height <= 0) throw tool_error("cannot make a PNG of an empty picture");
  if (compression < 0 || compression > max_png_compression)
    throw tool_error("PNG compression " + std::to_string(compression) + " is not 0..9");
  std::vector<uint8_t> z;
#if defined(ZOK_HAVE_ISAL)
  if (compression >= 1 && compression <= 3) z = zlib_isal(width, height, compression, source);
#endif
  if (z.empty())
    z = zlib_compress(filtered_rows(width, height, compression > 0, source), compression);
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  out.reserve(z.size() + 128);
  std::vector<uint8_t> header;
  put_be32(header, uint32_t(width));
  put_be32(header, uint32_t(height));
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, deflate, no interlacing
  put_chunk(out, "IHDR", header.data(), header.size());
  // Pixels per unit across and down: a pixel twice as wide has half as many per unit across.
  if (aspect.width > 0 && aspect.height > 0 && aspect.width != aspect.height) {
    std::vector<uint8_t> phys;
    put_be32(phys, aspect.height);
    put_be32(phys, aspect.width);
    phys.push_back(0);  // unit unknown
    put_chunk(out, "pHYs", phys.data(), phys.size());
  }
  // One IDAT chunk holds at most 2^31 - 1 bytes.
  for (size_t at = 0; at < z.size();) {
    const size_t n = std::min<size_t>(z.size() - at, size_t(1) << 30);
    put_chunk(out, "IDAT", z.data() + at, n);
    at += n;
  }
  put_chunk(out, "IEND", nullptr, 0);
  return out;
}
}  // namespace

// The length is tested first so that the signature comparison never reads beyond a short input.
bool looks_like_png(std::span<const uint8_t> bytes) {
  return bytes.size() >= 8 && png_sig_cmp(bytes.data(), 0, 8) == 0;
}

rgb_image decode_png(std::span<const uint8_t> bytes, const std::string& name) {
  if (!looks_like_png(bytes)) throw tool_error(name + ": not a PNG file");
  png_header h;
  if (read_header(bytes, h) && fast_path(h)) {
    // The header's size is checked before any memory is taken for the picture.
    const std::string problem = input_size_problem(h.width, h.height);
    if (!problem.empty()) throw tool_error(name + ": " + problem);
    if (h.width == 0 || h.height == 0) throw tool_error(name + ": empty PNG picture");
    return decode_fast(bytes, h, name);
  }
  png_read_state state;
  state.data = bytes.data();
  state.size = bytes.size();
  rgb_image out;
  if (!decode_png_c(state, out, nullptr)) {
    if (state.refused) throw tool_error(name + ": " + state.message);
    throw tool_error(
        name + ": broken PNG: " + (state.message[0] ? state.message : "libpng could not start"));
  }
  if (out.width == 0 || out.height == 0) throw tool_error(name + ": empty PNG picture");
  return out;
}

file_picture decode_png_picture(std::span<const uint8_t> bytes, const std::string& name,
                                bool keep_16_bits) {
  png_header h;
  file_picture out;
  if (!keep_16_bits || !looks_like_png(bytes) || !read_header(bytes, h) || h.depth != 16) {
    out.rgb = decode_png(bytes, name);
    return out;
  }
  png_read_state state;
  state.data = bytes.data();
  state.size = bytes.size();
  out.kind = file_picture::form::deep_rgb;
  if (!decode_png_c(state, out.rgb, &out.deep)) {
    if (state.refused) throw tool_error(name + ": " + state.message);
    throw tool_error(
        name + ": broken PNG: " + (state.message[0] ? state.message : "libpng could not start"));
  }
  if (out.deep.width == 0 || out.deep.height == 0) throw tool_error(name + ": empty PNG picture");
  return out;
}

rgb_image read_png(const std::string& path) {
  input_file in(path);
  const std::vector<uint8_t> bytes = in.read_all();
  return decode_png(bytes, in.name());
}

std::vector<uint8_t> encode_png(const rgb_image& image, pixel_aspect aspect, int compression) {
  const size_t row_bytes = size_t(image.width) * 3;
  return make_png(image.width, image.height, aspect, compression, [&](int32_t y, uint8_t* out) {
    std::memcpy(out, &image.pixels[size_t(y) * row_bytes], row_bytes);
  });
}

std::vector<uint8_t> encode_png(const picture& bgr, pixel_aspect aspect, int compression) {
  if (!layout_is_rgb(bgr.layout)) throw tool_error("a PNG is made of an RGB picture");
  const int32_t bpp = bgr.bytes_per_pixel();
  return make_png(bgr.width, bgr.height, aspect, compression, [&](int32_t y, uint8_t* out) {
    const uint8_t* in = bgr.row(y);
    for (int32_t x = 0; x < bgr.width; ++x, in += bpp, out += 3) {
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
    }
  });
}

void write_png(const std::string& path, const rgb_image& image, pixel_aspect aspect,
               int compression) {
  const std::vector<uint8_t> bytes = encode_png(image, aspect, compression);
  output_file out(path);
  out.write(bytes);
  out.commit();
}

}  // namespace zok_tool
