// SPDX-License-Identifier: BSD-2-Clause
// The tool's PNG reader and writer against libpng: every row filter and odd widths read as
// libpng reads them, every compression level written so that libpng reads the pixels back,
// and damaged files refused with a clear message.
#include <png.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/rng.h"
#include "error.h"
#include "png_io.h"

namespace zok::tool_test {
namespace {

using zok_tool::pixel_aspect;
using zok_tool::rgb_image;

// The bytes are a random walk modulo 256 in steps of -3 to 3, and about one in five is replaced by
// a raw generator byte. The seed fixes the result, so a failing case can be repeated.
std::vector<uint8_t> random_bytes(size_t n, uint64_t seed) {
  zok::test::rng r(seed);
  std::vector<uint8_t> out(n);
  // Smooth runs with noise, so that every filter has something to predict.
  int v = 0;
  for (auto& b : out) {
    // The mask wraps the walk at both ends: from 1, a step of -3 gives -2, which becomes 254. A
    // noise byte does not change v, so the smooth run carries on after it.
    v = (v + int(r.next() % 7) - 3) & 0xFF;
    b = uint8_t(r.next() % 5 == 0 ? r.next() : uint64_t(v));
  }
  return out;
}

// A libpng error handler must not return. The jump makes the setjmp in libpng_file return 1, which
// leads to its clean-up branch.
void on_libpng_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// The I/O pointer is the output vector that libpng_file passed to png_set_write_fn. libpng calls
// this many times per file, so each call adds to the end.
void append(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}

// A PNG written by libpng with the given row filters (PNG_FILTER_* flags), colour type and
// interlacing; pixels are `channels` bytes each.
std::vector<uint8_t> libpng_file(int32_t w, int32_t h, int colour, int channels, int filters,
                                 bool interlaced, const std::vector<uint8_t>& pixels) {
  std::vector<uint8_t> out;
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_libpng_error, nullptr);
  png_infop info = png_create_info_struct(png);
  // The first pass returns 0 and goes on. A later libpng error comes back here with 1, so the
  // structs are freed and the caller gets an empty file beside the recorded failure.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    ADD_FAILURE() << "libpng could not write the fixture";
    return {};
  }
  png_set_write_fn(png, &out, append, nullptr);
  // A single flag forces that filter on the rows, while a mask of several flags lets libpng choose
  // one row by row.
  png_set_filter(png, 0, filters);
  png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, colour,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, 0, 0);
  png_write_info(png, info);
  // libpng takes one pointer per row, into tightly packed pixels of w * channels bytes a row. The
  // const_cast only satisfies its signature, since writing an image does not alter the rows.
  std::vector<png_bytep> rows(static_cast<size_t>(h));
  for (int32_t y = 0; y < h; ++y)
    rows[size_t(y)] = const_cast<png_bytep>(&pixels[size_t(y) * size_t(w) * size_t(channels)]);
  // Handing over all rows at once matters for Adam7, where libpng goes over the picture in seven
  // passes.
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// The colour that libpng's simplified reader finds in a file, as R, G, B bytes with any alpha
// left out (not composed); empty if it refuses the file.
std::vector<uint8_t> libpng_rgb(const std::vector<uint8_t>& file, int32_t& w, int32_t& h) {
  png_image image{};
  // libpng checks the version before it reads anything, so it has to be set first.
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return {};
  // Asking for RGBA keeps the colour of transparent pixels as stored, where an RGB request would
  // compose them onto a background. The format must be set before PNG_IMAGE_SIZE, which works out
  // the buffer size from it.
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
  w = int32_t(image.width);
  h = int32_t(image.height);
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) return {};
  std::vector<uint8_t> rgb;
  // Copies bytes i to i + 2 of each pixel. The end pointer is the alpha byte, which is excluded.
  for (size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), &rgba[i], &rgba[i + 3]);
  return rgb;
}

TEST(png_io, reads_every_filter_width_and_colour_type_as_libpng_does) {
  struct shape {
    int32_t w, h;
  };
  const int filters[] = {PNG_FILTER_NONE, PNG_FILTER_SUB,   PNG_FILTER_UP,
                         PNG_FILTER_AVG,  PNG_FILTER_PAETH, PNG_ALL_FILTERS};
  // The small shapes matter for interlacing: a 1x1 picture has a pixel in the first Adam7 pass
  // alone, so the reader must cope with passes that hold no rows.
  for (const shape s : {shape{1, 1}, shape{2, 3}, shape{7, 5}, shape{33, 17}, shape{352, 9}}) {
    for (const auto& [colour, channels] :
         {std::pair{PNG_COLOR_TYPE_RGB, 3}, std::pair{PNG_COLOR_TYPE_RGBA, 4},
          std::pair{PNG_COLOR_TYPE_GRAY, 1}}) {
      for (const int filter : filters) {
        for (const bool interlaced : {false, true}) {
          SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + " colour " +
                       std::to_string(colour) + " filter " + std::to_string(filter) +
                       (interlaced ? " interlaced" : ""));
          // The interlaced and plain files of a case share a seed, so they hold the same pixels in
          // a different order.
          const auto pixels = random_bytes(size_t(s.w) * size_t(s.h) * size_t(channels),
                                           uint64_t(s.w * 1000 + filter + colour));
          const auto file = libpng_file(s.w, s.h, colour, channels, filter, interlaced, pixels);
          int32_t w = 0, h = 0;
          const auto expected = libpng_rgb(file, w, h);
          // An empty result means that libpng failed to write or read the fixture, so there would
          // be nothing to compare with.
          ASSERT_FALSE(expected.empty());
          const rgb_image got = zok_tool::decode_png(file, "test.png");
          EXPECT_EQ(got.width, s.w);
          EXPECT_EQ(got.height, s.h);
          // Grey files must come out with the value repeated in R, G and B, and RGBA files with
          // alpha dropped and not blended, because libpng_rgb does the same.
          EXPECT_EQ(got.pixels, expected);
        }
      }
    }
  }
}

TEST(png_io, every_compression_level_writes_what_libpng_reads_back) {
  constexpr int32_t w = 37, h = 21;
  rgb_image image{w, h, random_bytes(size_t(w) * h * 3, 9)};
  // The same picture in the 3- and 4-byte BGR layouts makes the same file.
  zok_tool::picture bgr(w, h, ZOK_LAYOUT_BGR_601_FULL);
  zok_tool::picture bgrx(w, h, ZOK_LAYOUT_BGRX_601_FULL);
  for (size_t i = 0; i < size_t(w) * h; ++i)
    for (int k = 0; k < 3; ++k) {
      // Reverses the channel order: for pixel 0, k = 0 takes blue from image byte 2 and k = 2
      // takes red from byte 0. The fourth byte of each BGRX pixel is left as constructed.
      bgr.pixels[3 * i + size_t(k)] = image.pixels[3 * i + 2 - size_t(k)];
      bgrx.pixels[4 * i + size_t(k)] = image.pixels[3 * i + 2 - size_t(k)];
    }
  for (int level = 0; level <= zok_tool::max_png_compression; ++level) {
    SCOPED_TRACE("level " + std::to_string(level));
    const auto file = zok_tool::encode_png(image, {}, level);
    int32_t rw = 0, rh = 0;
    EXPECT_EQ(libpng_rgb(file, rw, rh), image.pixels);
    EXPECT_EQ(rw, w);
    EXPECT_EQ(rh, h);
    // Whole files are compared, not just pixels, so the encoder must be deterministic and must not
    // let the spare BGRX byte reach the output.
    EXPECT_EQ(zok_tool::encode_png(bgr, {}, level), file);
    EXPECT_EQ(zok_tool::encode_png(bgrx, {}, level), file);
  }
  // A level above the range has to throw and not be clamped.
  EXPECT_THROW(zok_tool::encode_png(image, {}, 10), zok_tool::tool_error);
}

TEST(png_io, a_pixel_shape_goes_into_a_phys_chunk_that_libpng_reads) {
  rgb_image image{4, 2, std::vector<uint8_t>(24, 7)};
  // Square pixels need no chunk, so 1:1 expects none; the other two shapes expect one.
  for (const auto& [aspect, written] :
       {std::pair{pixel_aspect{1, 1}, false}, std::pair{pixel_aspect{2, 1}, true},
        std::pair{pixel_aspect{10, 11}, true}}) {
    const auto file = zok_tool::encode_png(image, aspect);
    png_image simple{};
    simple.version = PNG_IMAGE_VERSION;
    // libpng's full reader, for the chunk.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Read position in the encoded file. It travels through libpng's I/O pointer because the
    // callback is a plain function pointer and its lambda can capture nothing.
    struct cursor {
      const std::vector<uint8_t>* bytes;
      size_t at;
    } c{&file, 0};
    png_set_read_fn(png, &c, [](png_structp p, png_bytep out, png_size_t n) {
      auto* cur = static_cast<cursor*>(png_get_io_ptr(p));
      std::memcpy(out, cur->bytes->data() + cur->at, n);
      cur->at += n;
    });
    // Reads the chunks ahead of the image data, which is enough because pHYs has to come before
    // the first IDAT.
    png_read_info(png, info);
    png_uint_32 x = 0, y = 0;
    int unit = -1;
    const bool has = png_get_pHYs(png, info, &x, &y, &unit) != 0;
    png_destroy_read_struct(&png, &info, nullptr);
    EXPECT_EQ(has, written);
    if (written) {
      // The two terms swap places: a 10:11 pixel is stored as x = 11 and y = 10.
      EXPECT_EQ(x, aspect.height);  // pixels per unit across: fewer for a wider pixel
      EXPECT_EQ(y, aspect.width);
      // With an unknown unit the two numbers state a ratio and no physical size.
      EXPECT_EQ(unit, PNG_RESOLUTION_UNKNOWN);
    }
  }
}

// A PNG of 8-bit RGB rows built chunk by chunk, so that each can be damaged on its own.
struct png_parts {
  uint32_t width = 5, height = 4;
  // Held unpacked, so a test can edit a row before deflated() packs it for an IDAT chunk.
  std::vector<uint8_t> rows;  // filter byte + 15 bytes per row
  std::vector<uint8_t> ihdr() const {
    // The 13 bytes are width and height, high byte first, then bit depth 8, colour type 2 (RGB),
    // and zeros for compression, filter method and no interlacing.
    return {uint8_t(width >> 24),
            uint8_t(width >> 16),
            uint8_t(width >> 8),
            uint8_t(width),
            uint8_t(height >> 24),
            uint8_t(height >> 16),
            uint8_t(height >> 8),
            uint8_t(height),
            8,
            2,
            0,
            0,
            0};
  }
};

// Appends length, type, data and CRC. The length counts the data alone, while the CRC covers type
// and data, so start is taken after the length is written.
void chunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data,
           bool good_crc = true) {
  const uint32_t n = uint32_t(data.size());
  png.insert(png.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
  const size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  uint32_t crc = uint32_t(crc32(0, png.data() + start, uInt(png.size() - start)));
  // Flipping one bit makes a certain mismatch while the data stays intact.
  if (!good_crc) crc ^= 1;
  png.insert(png.end(), {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)});
}

// Makes the zlib stream that IDAT holds. compressBound gives the worst-case size; n goes in as the
// capacity and comes back as the length used, to which the buffer is cut.
std::vector<uint8_t> deflated(const std::vector<uint8_t>& raw) {
  std::vector<uint8_t> out(compressBound(uLong(raw.size())));
  uLongf n = uLongf(out.size());
  compress2(out.data(), &n, raw.data(), uLong(raw.size()), 6);
  out.resize(n);
  return out;
}

TEST(png_io, damaged_files_are_refused_with_the_reason) {
  const std::vector<uint8_t> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  png_parts base;
  for (uint32_t y = 0; y < base.height; ++y) {
    // With four rows the filter types are 0 to 3. The bytes after them are filtered data, not
    // final pixel values.
    base.rows.push_back(uint8_t(y % 5));
    for (int i = 0; i < 15; ++i) base.rows.push_back(uint8_t(y * 15 + uint32_t(i)));
  }
  struct damage {
    const char* name;
    std::vector<uint8_t> file;
    // Text that the error must contain; an empty one marks the file that must decode.
    const char* message;
  };
  std::vector<damage> cases;
  auto make = [&](auto&& edit) {
    std::vector<uint8_t> png = signature;
    edit(png);
    return png;
  };
  const auto idat = deflated(base.rows);
  // Shows that the hand-built chunks are valid, so the refusals below come from the damage alone.
  cases.push_back({"good (control)", make([&](auto& p) {
                     chunk(p, "IHDR", base.ihdr());
                     chunk(p, "IDAT", idat);
                     chunk(p, "IEND", {});
                   }),
                   ""});
  cases.push_back({"CRC error in the image data", make([&](auto& p) {
                     chunk(p, "IHDR", base.ihdr());
                     chunk(p, "IDAT", idat, false);
                     chunk(p, "IEND", {});
                   }),
                   "CRC error"});
  cases.push_back({"image data cut short", make([&](auto& p) {
                     // Drops the last row of 16 bytes, leaving 48 of 64. The zlib stream is
                     // complete in itself, so the reader has to count the unpacked bytes.
                     std::vector<uint8_t> short_rows(base.rows.begin(), base.rows.end() - 16);
                     chunk(p, "IHDR", base.ihdr());
                     chunk(p, "IDAT", deflated(short_rows));
                     chunk(p, "IEND", {});
                   }),
                   "cut short"});
  cases.push_back({"more image data than the picture", make([&](auto& p) {
                     std::vector<uint8_t> long_rows = base.rows;
                     long_rows.insert(long_rows.end(), 16, 0);
                     chunk(p, "IHDR", base.ihdr());
                     chunk(p, "IDAT", deflated(long_rows));
                     chunk(p, "IEND", {});
                   }),
                   "more image data"});
  cases.push_back({"damaged compressed data", make([&](auto& p) {
                     std::vector<uint8_t> bad = idat;
                     // The two-byte zlib header is kept and the CRC is computed over the bad
                     // bytes, so the fault surfaces in inflating: 0xFF opens a block of the
                     // reserved type 3.
                     for (size_t i = 2; i < bad.size(); ++i) bad[i] = 0xFF;
                     chunk(p, "IHDR", base.ihdr());
                     chunk(p, "IDAT", bad);
                     chunk(p, "IEND", {});
                   }),
                   "compressed"});
  cases.push_back({"a row filter of type 5", make([&](auto& p) {
                     std::vector<uint8_t> rows = base.rows;
                     // Index 16 is the filter byte of the second row; PNG defines types 0 to 4.
                     rows[16] = 5;
                     chunk(p, "IHDR", base.ihdr());
                     chunk(p, "IDAT", deflated(rows));
                     chunk(p, "IEND", {});
                   }),
                   "filter"});
  cases.push_back({"an unknown critical chunk", make([&](auto& p) {
                     chunk(p, "IHDR", base.ihdr());
                     // The capital first letter marks a chunk as critical, so a reader may not
                     // skip it.
                     chunk(p, "ZZZZ", {1, 2, 3});
                     chunk(p, "IDAT", idat);
                     chunk(p, "IEND", {});
                   }),
                   "critical chunk"});
  cases.push_back({"no IEND", make([&](auto& p) {
                     chunk(p, "IHDR", base.ihdr());
                     chunk(p, "IDAT", idat);
                   }),
                   "cut short"});
  cases.push_back({"no image data", make([&](auto& p) {
                     chunk(p, "IHDR", base.ihdr());
                     chunk(p, "IEND", {});
                   }),
                   "no image data"});
  cases.push_back({"a chunk length past the end", make([&](auto& p) {
                     chunk(p, "IHDR", base.ihdr());
                     chunk(p, "IDAT", idat);
                     // The length is 2147483647, the largest PNG allows, with two data bytes
                     // behind it. The reader must check it against what is left of the file.
                     p.insert(p.end(), {0x7F, 0xFF, 0xFF, 0xFF, 'I', 'D', 'A', 'T', 0, 0});
                   }),
                   "cut short"});
  cases.push_back({"a zero width", make([&](auto& p) {
                     png_parts empty = base;
                     empty.width = 0;
                     chunk(p, "IHDR", empty.ihdr());
                     chunk(p, "IDAT", idat);
                     chunk(p, "IEND", {});
                   }),
                   "empty"});
  for (const damage& d : cases) {
    SCOPED_TRACE(d.name);
    if (d.message[0] == 0) {
      EXPECT_EQ(zok_tool::decode_png(d.file, "x.png").width, 5);
      continue;
    }
    try {
      zok_tool::decode_png(d.file, "x.png");
      ADD_FAILURE() << "accepted";
    } catch (const zok_tool::tool_error& e) {
      const std::string what = e.what();
      // The message must name the file as well as the reason. An exception of another type is not
      // caught here and fails the test.
      EXPECT_NE(what.find("x.png"), std::string::npos) << what;
      EXPECT_NE(what.find(d.message), std::string::npos) << what;
    }
  }
}

}  // namespace
}  // namespace zok::tool_test
