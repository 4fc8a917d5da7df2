// SPDX-License-Identifier: BSD-2-Clause
// TIFF, DPX, JPEG and PPM/PGM pictures in and out: fixtures written with libtiff, libjpeg and
// plain bytes, each read as those libraries (or the format's own layout) say; the deep and
// 10-bit inputs coded to the same frames as the same samples in the tool's older formats; and
// damaged or hostile files refused with a message, exit status 1 and no output.
#include <cstdio>  // before jpeglib.h, which uses FILE and size_t
#include <cstring>
#include <functional>
#include <tuple>

#include <jpeglib.h>
#include <tiffio.h>

#include "error.h"
#include "pictures/dpx_io.h"
#include "pictures/jpeg_io.h"
#include "pictures/pnm_io.h"
#include "pictures/tga_bmp_io.h"
#include "pictures/tiff_io.h"
#include "png_io.h"
#include "tools/tool_support.h"

namespace zok::tool_test {
namespace {

using zok_tool::file_picture;

// Samples of 0..top, three per pixel (or `channels`), smooth with some noise.
std::vector<uint16_t> test_samples(int32_t w, int32_t h, int channels, uint32_t top,
                                   uint64_t seed) {
  // Samples come out row by row, then pixel, then channel, so sample c of pixel (x, y) is at (y *
  // w + x) * channels + c. The fixture writers below index by that formula, so the loop order must
  // not change.
  zok::test::rng r(seed);
  std::vector<uint16_t> out;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c) {
        // The two weights, c + 1 and 3 - c, add up to 4, so the ramp stays in 0..1 for up to four
        // channels while each channel slopes differently and a swapped channel shows. At the
        // middle of the picture v is 0.5 for all of them.
        const double v = (double(x) / w * (c + 1) + double(y) / h * (3 - c)) / 4.0;
        // The noise reaches top / 64 either way: 3 for 8-bit samples, 15 for a top of 1023 and
        // 1023 for 65535. Near the corners that would leave the range, hence the signed 64-bit
        // clamp before the cast to uint16_t.
        out.push_back(uint16_t(std::clamp<int64_t>(
            int64_t(v * top) + r.uniform(-int32_t(top / 64), int32_t(top / 64)), 0, top)));
      }
  return out;
}

// How write_tiff lays a file out. The tests fill it by position, as in {8, 3, true} for 8-bit RGB
// in tiles, and leave the rest to the defaults, so a new member belongs at the end.
struct tiff_fixture {
  // Bits must be 8 or 16, because write_tiff stores a sample as one byte or as two. Channels run
  // from 1 to 4.
  int bits = 8, channels = 3;
  bool tiled = false, planar = false;
  uint16_t compression = COMPRESSION_NONE;
};

// A TIFF written by libtiff; the samples are `channels` per pixel, interleaved.
bool write_tiff(const fs::path& path, int32_t w, int32_t h, const tiff_fixture& f,
                const std::vector<uint16_t>& samples) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (t == nullptr) return false;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(w));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(h));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, f.bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, f.channels);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, f.channels >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  // With two or four samples the last one is extra to the grey or RGB that the photometric tag
  // promises, so it has to be declared. Unassociated alpha means the colours are not multiplied by
  // it, which is why expected_rgb can drop it and leave the colours as they are.
  if (f.channels == 4 || f.channels == 2) {
    const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, f.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, f.compression);
  const size_t bytes = size_t(f.bits / 8);
  // Puts sample i of the interleaved input at a byte position in the tile or line buffer. 16-bit
  // values go in host order, as libtiff expects from its callers, and by memcpy because the target
  // is a plain byte buffer.
  auto sample_bytes = [&](size_t i, uint8_t* to) {
    if (bytes == 1) {
      to[0] = uint8_t(samples[i]);
    } else {
      const uint16_t v = samples[i];
      std::memcpy(to, &v, 2);
    }
  };
  // With separate planes the file is written as one pass per channel with one sample a pixel;
  // otherwise it is a single pass with all the samples together. The input stays interleaved in
  // both cases, so plane p picks sample p of each pixel: for a width of 45 and 3 channels, plane 1
  // of pixel (2, 1) reads index (45 + 2) * 3 + 1 = 142.
  const int planes = f.planar ? f.channels : 1;
  const int per_pixel = f.planar ? 1 : f.channels;
  bool ok = true;
  if (f.tiled) {
    // TIFF wants tile sides that are multiples of 16. Unequal sides also make a reader that mixes
    // up tile width and height fail. A 45 x 23 picture takes 2 x 2 tiles, the right ones holding
    // 13 columns of picture and the bottom ones 7 rows.
    TIFFSetField(t, TIFFTAG_TILEWIDTH, 32);
    TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
    std::vector<uint8_t> tile(size_t(32 * 16 * per_pixel) * bytes);
    for (int p = 0; p < planes; ++p)
      for (int32_t y0 = 0; y0 < h; y0 += 16)
        for (int32_t x0 = 0; x0 < w; x0 += 32) {
          // A tile is written at full size even where it hangs over the edge of the picture.
          // Clearing it first keeps the previous tile's pixels out of that margin.
          std::fill(tile.begin(), tile.end(), 0);
          for (int32_t y = y0; y < std::min(h, y0 + 16); ++y)
            for (int32_t x = x0; x < std::min(w, x0 + 32); ++x)
              for (int c = 0; c < per_pixel; ++c)
                sample_bytes((size_t(y) * w + x) * f.channels + size_t(f.planar ? p : c),
                             &tile[(size_t((y - y0) * 32 + (x - x0)) * per_pixel + c) * bytes]);
          // Once a write has failed, ok short-circuits the remaining ones, yet the loops still run
          // out and the file is closed below. The plane number matters to libtiff just for
          // separate planes; for interleaved data p is 0.
          ok = ok && TIFFWriteTile(t, tile.data(), uint32_t(x0), uint32_t(y0), 0, uint16_t(p)) >= 0;
        }
  } else {
    // Seven rows to a strip leaves a short last strip for the 23-row test picture: 7, 7, 7 and 2.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 7);
    std::vector<uint8_t> line(size_t(w * per_pixel) * bytes);
    for (int p = 0; p < planes; ++p)
      for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x)
          for (int c = 0; c < per_pixel; ++c)
            sample_bytes((size_t(y) * w + x) * f.channels + size_t(f.planar ? p : c),
                         &line[(size_t(x) * per_pixel + c) * bytes]);
        // Rows go in ascending order and one plane is finished before the next begins, as libtiff
        // needs for compressed strips, which it cannot fill out of order.
        ok = ok && TIFFWriteScanline(t, line.data(), uint32_t(y), uint16_t(p)) >= 0;
      }
  }
  TIFFClose(t);
  return ok;
}

// The R, G, B a reader must give for `channels`-sample pixels: grey repeated, alpha left out.
std::vector<uint16_t> expected_rgb(const std::vector<uint16_t>& samples, int channels) {
  std::vector<uint16_t> out;
  // Steps one pixel at a time, so the input must hold whole pixels. With two channels, a pixel of
  // {10, 200} becomes 10, 10, 10: the grey three times and the alpha nowhere.
  for (size_t i = 0; i < samples.size(); i += size_t(channels))
    for (int c = 0; c < 3; ++c) out.push_back(samples[i + (channels >= 3 ? size_t(c) : 0)]);
  return out;
}

// Brings both RGB forms to one type for comparing. 8-bit values are widened and not scaled, so 255
// stays 255 and matches samples made with a top of 255. A form other than rgb8 is read through its
// deep pixels, so the kind needs its own check beside this.
std::vector<uint16_t> picture_rgb(const file_picture& p) {
  if (p.kind == file_picture::form::rgb8) return {p.rgb.pixels.begin(), p.rgb.pixels.end()};
  return p.deep.pixels;
}

class picture_formats : public tool_test {};

TEST_F(picture_formats, tiff_of_every_kind_reads_as_libtiff_wrote_it) {
  constexpr int32_t w = 45, h = 23;  // not a whole number of tiles or strips
  std::vector<tiff_fixture> cases;
  // Two depths, three channel counts, tiles or strips, and planes or interleaved give 24
  // uncompressed cases. The two pushed after the loops add compression, one in strips and one in
  // tiles.
  for (int bits : {8, 16})
    for (int channels : {1, 3, 4})
      for (bool tiled : {false, true})
        for (bool planar : {false, true}) cases.push_back({bits, channels, tiled, planar});
  cases.push_back({16, 3, false, false, COMPRESSION_ADOBE_DEFLATE});
  cases.push_back({8, 4, true, false, COMPRESSION_LZW});
  for (const tiff_fixture& f : cases) {
    SCOPED_TRACE(std::to_string(f.bits) + "-bit, " + std::to_string(f.channels) + " samples" +
                 (f.tiled ? ", tiled" : ", strips") + (f.planar ? ", planes" : "") +
                 ", compression " + std::to_string(f.compression));
    // The seed depends on the depth alone, so the four layouts of one depth and channel count
    // carry the same samples, and a failure in one of them points at the layout.
    const auto samples =
        test_samples(w, h, f.channels, f.bits == 8 ? 255 : 65535, uint64_t(f.bits));
    ASSERT_TRUE(write_tiff(path("in.tif"), w, h, f, samples));
    const auto bytes = read_bytes(path("in.tif"));
    const file_picture p = zok_tool::decode_tiff(bytes, "in.tif");
    // The reader must keep the depth: 8-bit files stay in the 8-bit form and 16-bit files go to
    // the deep one, with no rounding on the way.
    EXPECT_EQ(p.kind, f.bits == 8 ? file_picture::form::rgb8 : file_picture::form::deep_rgb);
    EXPECT_EQ(p.width(), w);
    EXPECT_EQ(p.height(), h);
    EXPECT_EQ(picture_rgb(p), expected_rgb(samples, f.channels));
  }
}

TEST_F(picture_formats, a_16_bit_png_keeps_its_samples_when_asked) {
  constexpr int32_t w = 9, h = 4;
  const auto rgb16 = test_samples(w, h, 3, 65535, 3);
  // libpng's simplified API wants the structure zeroed and its version set before use. In the
  // write call the first 0 asks for no conversion to 8 bits, and the second, a row stride of 0,
  // means rows packed without gaps, as test_samples makes them.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = PNG_FORMAT_LINEAR_RGB;
  ASSERT_TRUE(png_image_write_to_file(&image, path("a.png").c_str(), 0, rgb16.data(), 0, nullptr));
  const auto bytes = read_bytes(path("a.png"));
  const file_picture deep = zok_tool::decode_png_picture(bytes, "a.png", true);
  // The kind is asserted before the pixels are looked at, since the other form's vector is not the
  // one that was filled. The same goes for the rounded picture below.
  ASSERT_EQ(deep.kind, file_picture::form::deep_rgb);
  EXPECT_EQ(deep.deep.pixels, rgb16);
  const file_picture rounded = zok_tool::decode_png_picture(bytes, "a.png", false);
  ASSERT_EQ(rounded.kind, file_picture::form::rgb8);
  // The expected value is v * 255 / 65535 rounded to nearest; adding 32767, about half the
  // divisor, does the rounding. A sample of 128 gives 65407 / 65535 = 0 and 129 gives 65662 /
  // 65535 = 1. The largest product still fits in 32 unsigned bits.
  for (size_t i = 0; i < rgb16.size(); ++i)
    ASSERT_EQ(rounded.rgb.pixels[i], (rgb16[i] * 255u + 32767u) / 65535u) << i;
}

// A PNG of `channels` samples a pixel (grey, grey and alpha, RGB, RGBA) of `bits` bits,
// written with libpng's own writer.
bool write_png_samples(const fs::path& path, int32_t w, int32_t h, int bits, int channels,
                       const std::vector<uint16_t>& samples) {
  // Indexed by channels - 1, so the order must stay grey, grey with alpha, RGB, RGBA, and channels
  // must be 1 to 4.
  static constexpr int colour_types[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA,
                                         PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  volatile bool ok = info != nullptr;  // kept across libpng's longjmp
  // With no error handlers given, libpng reports an error by jumping back here with a nonzero
  // value. That clears ok, so the writing is skipped and control goes on to the clean-up below.
  if (ok && setjmp(png_jmpbuf(png)) != 0) ok = false;
  if (ok) {
    png_init_io(png, file);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), bits, colour_types[channels - 1],
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row;
    for (int32_t y = 0; y < h; ++y) {
      row.clear();
      for (size_t i = size_t(y) * size_t(w) * size_t(channels);
           i < size_t(y + 1) * size_t(w) * size_t(channels); ++i) {
        // PNG stores the high byte of a 16-bit sample first, and libpng is not asked to swap, so
        // the row is built in file order whatever the host's order is.
        if (bits == 16) row.push_back(uint8_t(samples[i] >> 8));  // big-endian
        row.push_back(uint8_t(samples[i]));
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
  }
  // Reached after a failure too. libpng accepts a null write structure here, so a failed creation
  // needs no branch of its own.
  png_destroy_write_struct(&png, &info);
  // fclose stands first so that the file is closed even when ok is already false, and so that data
  // which could not be flushed counts as a failure.
  return std::fclose(file) == 0 && ok;
}

// 16-bit PNGs of every colour type code through the 10-bit layout to the frames of the same
// samples as a 16-bit TIFF (and PPM or PGM); 8-bit PNGs still give the codec their RGB, as
// it converts it.
TEST_F(picture_formats, png_of_16_bits_codes_as_16_bit_tiff_and_of_8_bits_as_before) {
  // The same capacity goes to the tool and to library_encode below. Byte-for-byte comparison needs
  // one budget for both.
  constexpr int32_t w = 160, h = 120, capacity = 12000;
  const std::vector<std::string> rate = {"--capacity", std::to_string(capacity), "-q"};
  // Encodes one file and hands back the coded bytes. It uses EXPECT because ASSERT returns without
  // a value and cannot stand in a lambda that returns one.
  auto encode = [&](const std::string& in, const std::string& out) {
    std::vector<std::string> args = {"encode", in, "-o", out};
    args.insert(args.end(), rate.begin(), rate.end());
    const run_result r = run(args);
    EXPECT_EQ(r.exit_code, 0) << in << ": " << r.err;
    return read_bytes(path(out));
  };
  for (int channels = 1; channels <= 4; ++channels) {
    SCOPED_TRACE(std::to_string(channels) + " samples a pixel");
    const auto deep = test_samples(w, h, channels, 65535, uint64_t(30 + channels));
    ASSERT_TRUE(write_png_samples(path("a.png"), w, h, 16, channels, deep));
    ASSERT_TRUE(write_tiff(path("a.tif"), w, h, {16, channels}, deep));
    const auto png_frames = encode("a.png", "png.zok");
    EXPECT_EQ(png_frames, encode("a.tif", "tif.zok"));
    // P5 and P6 have no place for alpha, so the PNM comparison is made for grey and RGB alone.
    if (channels == 1 || channels == 3) {
      const std::string head = std::string(channels == 1 ? "P5" : "P6") + " 160 120 65535\n";
      std::vector<uint8_t> pnm(head.begin(), head.end());
      // PNM samples take two bytes, high byte first, once the maximum is above 255. The size in
      // the header text is written out and must follow w and h.
      for (uint16_t v : deep) pnm.insert(pnm.end(), {uint8_t(v >> 8), uint8_t(v)});
      write_bytes(path("a.pnm"), pnm);
      EXPECT_EQ(png_frames, encode("a.pnm", "pnm.zok"));
    }
    // The same picture rounded to 8 bits codes otherwise: the 16 bits were kept.
    std::vector<uint16_t> rounded;
    // The same rounding to nearest as the 16-bit PNG test above expects from the reader.
    for (uint16_t v : deep) rounded.push_back(uint16_t((v * 255u + 32767u) / 65535u));
    ASSERT_TRUE(write_png_samples(path("b.png"), w, h, 8, channels, rounded));
    const auto shallow = encode("b.png", "b.zok");
    EXPECT_NE(png_frames, shallow);
    // The 8-bit route is checked against the library called directly: grey repeated, alpha
    // dropped, then red and blue swapped, since the layout named in the call is BGR.
    const auto rgb = expected_rgb(rounded, channels);
    EXPECT_EQ(shallow, library_encode(swap_rb(std::vector<uint8_t>(rgb.begin(), rgb.end())),
                                      ZOK_LAYOUT_BGR_601_FULL, w, h, capacity));
  }
}

// A BMP of R, G, B bytes: 24- or 32-bit, rows bottom-up (or top-down, a negative height), each
// padded to four bytes.
std::vector<uint8_t> bmp_fixture(int32_t w, int32_t h, int bits, bool top_down,
                                 const std::vector<uint8_t>& rgb) {
  // Rows are rounded up to four bytes: 9 pixels of 24 bits make 27 bytes, stored as 28. At 32 bits
  // the rounding changes nothing. The pixels start at byte 54, after a 14-byte file header and a
  // 40-byte information header.
  const size_t pixel = size_t(bits / 8), row = (size_t(w) * pixel + 3) / 4 * 4;
  std::vector<uint8_t> f(54 + row * size_t(h), 0);
  // BMP fields are little-endian, so the low byte goes to the lowest address.
  auto u32 = [&](size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) f[at + size_t(k)] = uint8_t(v >> (8 * k));
  };
  f[0] = 'B';
  f[1] = 'M';
  u32(2, uint32_t(f.size()));
  u32(10, 54);
  u32(14, 40);
  u32(18, uint32_t(w));
  // The sign of the height carries the row order. A top-down picture of 120 rows stores -120,
  // which is 0xFFFFFF88 in the file.
  u32(22, uint32_t(top_down ? -h : h));
  f[26] = 1;
  f[28] = uint8_t(bits);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t* p = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
      // In a bottom-up file the first picture row is stored last: with 5 rows of 28 bytes, row 0
      // starts at 54 + 4 * 28 = 166. The pixel's bytes go in as blue, green, red.
      uint8_t* to = &f[54 + size_t(top_down ? y : h - 1 - y) * row + size_t(x) * pixel];
      to[0] = p[2];
      to[1] = p[1];
      to[2] = p[0];
      // The fourth byte changes from column to column, so a reader that takes it for colour or
      // blends with it cannot match the expected pixels.
      if (pixel == 4) to[3] = uint8_t(x);  // dropped
    }
  return f;
}

// A TGA of R, G, B bytes: true colour, 24- or 32-bit, bottom-up or top-down, plain or
// run-length (runs of equal pixels, other pixels in raw packets, both across rows).
std::vector<uint8_t> tga_fixture(int32_t w, int32_t h, int bits, bool top_down, bool rle,
                                 const std::vector<uint8_t>& rgb) {
  // The header is 18 bytes, and its first byte announces a 3-byte identification field, the
  // letters at the end of this list. Pixels thus start at byte 21, and a reader that does not skip
  // the field is off by a pixel. Image type 10 is run-length true colour and 2 is plain. Width and
  // height are 16-bit little-endian, and bit 0x20 of the descriptor marks a top-down picture.
  std::vector<uint8_t> f = {3,
                            0,
                            uint8_t(rle ? 10 : 2),
                            0,
                            0,
                            0,
                            0,
                            0,
                            0,
                            0,
                            0,
                            0,
                            uint8_t(w),
                            uint8_t(w >> 8),
                            uint8_t(h),
                            uint8_t(h >> 8),
                            uint8_t(bits),
                            uint8_t(top_down ? 0x28 : 0x08),
                            'z',
                            'o',
                            'k'};
  std::vector<std::vector<uint8_t>> pixels;  // in file order
  for (int32_t r = 0; r < h; ++r)
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t* p = &rgb[(size_t(top_down ? r : h - 1 - r) * size_t(w) + size_t(x)) * 3];
      pixels.push_back({p[2], p[1], p[0]});
      // A constant alpha, so that it never breaks a run of equal colours.
      if (bits == 32) pixels.back().push_back(0xFF);
    }
  for (size_t i = 0; i < pixels.size();) {
    // n counts the pixels of the next packet, at most 128 because the count is stored as n - 1 in
    // seven bits. Without run-length coding it stays 1 and each pixel is written bare, with no
    // packet byte.
    size_t n = 1;
    while (rle && i + n < pixels.size() && n < 128 && pixels[i + n] == pixels[i]) ++n;
    if (!rle) {
      f.insert(f.end(), pixels[i].begin(), pixels[i].end());
    } else if (n > 1) {
      // The top bit marks a run, followed by its pixel once: four equal pixels give 0x83 and one
      // pixel, 128 give 0xFF.
      f.push_back(uint8_t(0x80 | (n - 1)));
      f.insert(f.end(), pixels[i].begin(), pixels[i].end());
    } else {
      while (i + n < pixels.size() && n < 128 && pixels[i + n] != pixels[i + n - 1]) ++n;
      // A raw packet stops when a pixel equals the one before it, so it takes in the first pixel
      // of the run that follows. For A B C C C it is a count byte of 2 with A B C, and the next
      // packet is a run of two C.
      f.push_back(uint8_t(n - 1));
      for (size_t k = 0; k < n; ++k) f.insert(f.end(), pixels[i + k].begin(), pixels[i + k].end());
    }
    i += n;
  }
  return f;
}

// RGB with runs of equal pixels (for the run-length packets) and rows that are not a multiple
// of four bytes.
std::vector<uint8_t> runs_rgb(int32_t w, int32_t h) {
  std::vector<uint8_t> rgb = test_rgb(w, h, 17);
  // In each group of seven pixels, which is 21 bytes, the first four become copies of the group's
  // first. Pixel 9 is byte 27: it is third in its group, and 27 - 27 % 21 = 21 is where pixel 7
  // starts. Groups are counted through the whole picture, so with widths that are not multiples of
  // seven the runs cross row ends.
  for (size_t i = 0; i < rgb.size(); i += 3)
    if ((i / 3) % 7 < 4) std::copy_n(&rgb[i - i % 21], 3, &rgb[i]);
  return rgb;
}

TEST_F(picture_formats, tga_and_bmp_read_as_written_and_code_as_png) {
  // One way of writing the same RGB. The tga flag chooses both the decoder called directly and the
  // file extension given to the tool.
  struct layout_case {
    const char* name;
    std::function<std::vector<uint8_t>(int32_t, int32_t, const std::vector<uint8_t>&)> make;
    bool tga;
  };
  const std::vector<layout_case> cases = {
      {"BMP 24-bit",
       [](int32_t w, int32_t h, const auto& rgb) { return bmp_fixture(w, h, 24, false, rgb); },
       false},
      {"BMP 32-bit top-down",
       [](int32_t w, int32_t h, const auto& rgb) { return bmp_fixture(w, h, 32, true, rgb); },
       false},
      {"TGA 24-bit",
       [](int32_t w, int32_t h, const auto& rgb) {
         return tga_fixture(w, h, 24, false, false, rgb);
       },
       true},
      {"TGA 32-bit top-down",
       [](int32_t w, int32_t h, const auto& rgb) {
         return tga_fixture(w, h, 32, true, false, rgb);
       },
       true},
      {"TGA 24-bit run-length",
       [](int32_t w, int32_t h, const auto& rgb) {
         return tga_fixture(w, h, 24, false, true, rgb);
       },
       true},
      {"TGA 32-bit run-length top-down",
       [](int32_t w, int32_t h, const auto& rgb) { return tga_fixture(w, h, 32, true, true, rgb); },
       true},
  };
  // The small picture goes straight to the decoders; its 27-byte rows need BMP padding. The larger
  // one goes through the tool, whose result for a PNG of the same pixels, b.zok, is made once and
  // serves all the cases.
  const std::vector<uint8_t> small = runs_rgb(9, 5), picture = runs_rgb(160, 120);
  ASSERT_TRUE(write_png(path("b.png"), 160, 120, PNG_FORMAT_RGB, picture));
  ASSERT_EQ(run({"encode", "b.png", "-o", "b.zok", "-q"}).exit_code, 0);
  for (const layout_case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = c.make(9, 5, small);
    const file_picture p =
        c.tga ? zok_tool::decode_tga(bytes, "a.tga") : zok_tool::decode_bmp(bytes, "a.bmp");
    ASSERT_EQ(p.kind, file_picture::form::rgb8);
    EXPECT_EQ(p.rgb.width, 9);
    EXPECT_EQ(p.rgb.height, 5);
    EXPECT_EQ(p.rgb.pixels, small);
    // Through the tool, a sequence of two: the frames of the PNG of the same RGB.
    const std::string ext = c.tga ? ".tga" : ".bmp";
    // Files s0 and s1 hold the same picture, and the pattern s%d picks up both. The expected
    // output is the one-frame file twice over, which holds as long as a frame's bytes do not
    // depend on its place in the sequence.
    for (int i = 0; i < 2; ++i)
      write_bytes(path("s" + std::to_string(i) + ext), c.make(160, 120, picture));
    const run_result r = run({"encode", "s%d" + ext, "-o", "a.zok", "-q"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto one = read_bytes(path("b.zok"));
    EXPECT_EQ(read_bytes(path("a.zok")), concat({one, one}));
  }
}

TEST_F(picture_formats, tiff_output_is_16_bit_rgb_that_libtiff_reads) {
  // The bytes come from the tool's own encoder but are read back with libtiff, so an error shared
  // by the project's TIFF writer and reader cannot hide here.
  zok_tool::deep_rgb_image image{6, 5, 65535, test_samples(6, 5, 3, 65535, 4)};
  const auto bytes = zok_tool::encode_tiff(image);
  write_bytes(path("out.tif"), bytes);
  TIFF* t = TIFFOpen(path("out.tif").c_str(), "r");
  ASSERT_NE(t, nullptr);
  uint16_t bits = 0, samples = 0;
  TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
  EXPECT_EQ(bits, 16);
  EXPECT_EQ(samples, 3);
  std::vector<uint16_t> got;
  // One row of 6 pixels with three interleaved 16-bit samples. libtiff hands the values back in
  // host order, so they compare directly with the source pixels.
  std::vector<uint16_t> line(6 * 3);
  for (uint32_t y = 0; y < 5; ++y) {
    ASSERT_GE(TIFFReadScanline(t, line.data(), y, 0), 0);
    got.insert(got.end(), line.begin(), line.end());
  }
  TIFFClose(t);
  EXPECT_EQ(got, image.pixels);
}

// A DPX file of one 10-bit element written here from the format's layout, big- or
// little-endian, padding in the low bits (method A, packing 1) or the high (B, packing 2).
std::vector<uint8_t> dpx_fixture(int32_t w, int32_t h, uint8_t descriptor, bool big, int packing,
                                 const std::vector<uint16_t>& samples, size_t per_line) {
  // Three samples go into a 32-bit word and each line starts on a new word: 30 samples take 10
  // words or 40 bytes, 20 samples take 7 words or 28 bytes.
  const size_t line = (per_line + 2) / 3 * 4;
  std::vector<uint8_t> f(2048 + line * size_t(h), 0);
  // Both field writers follow the byte order of the file. The pixel words further down go through
  // u32 too, so the order of header and data cannot differ.
  auto u32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + size_t(i)] = uint8_t(v >> (big ? 24 - 8 * i : 8 * i));
  };
  auto u16 = [&](size_t at, uint16_t v) {
    f[at + (big ? 0 : 1)] = uint8_t(v >> 8);
    f[at + (big ? 1 : 0)] = uint8_t(v);
  };
  // The magic number is what tells a reader the byte order: it reads SDPX in a big-endian file and
  // XPDS in a little-endian one.
  std::memcpy(f.data(), big ? "SDPX" : "XPDS", 4);
  u32(4, 2048);
  std::memcpy(&f[8], "V1.0", 4);
  u32(16, uint32_t(f.size()));
  // From here on are the image fields: orientation, number of elements, width at 772 and height at
  // 776, then the element's descriptor at 800, bit depth at 803, packing at 804 and data offset at
  // 808. The damaged-file test patches some of these by the same offsets.
  u16(768, 0);
  u16(770, 1);
  u32(772, uint32_t(w));
  u32(776, uint32_t(h));
  f[800] = descriptor;
  f[803] = 10;
  u16(804, uint16_t(packing));
  u32(808, 2048);
  for (int32_t y = 0; y < h; ++y)
    for (size_t i = 0; i < per_line; i += 3) {
      // The first sample takes the highest bits. The shifts are 22, 12 and 2 for packing 1 and 20,
      // 10 and 0 for packing 2, so samples 1, 2, 3 become 0x0040200C or 0x00100803. When a line
      // ends inside a word, the slots left over stay zero.
      uint32_t word = 0;
      for (size_t k = 0; k < 3 && i + k < per_line; ++k)
        word |= uint32_t(samples[size_t(y) * per_line + i + k])
                << (20 - 10 * k + (packing == 1 ? 2 : 0));
      u32(2048 + size_t(y) * line + i / 3 * 4, word);
    }
  return f;
}

TEST_F(picture_formats, dpx_10_bit_samples_come_out_exactly_in_either_order_and_packing) {
  // Ten pixels make 30 RGB samples, which fill their words exactly, but 20 samples of 4:2:2, whose
  // last word carries just two. Both line endings are thus covered.
  constexpr int32_t w = 10, h = 3;
  for (const bool big : {true, false})
    for (const int packing : {1, 2}) {
      SCOPED_TRACE(std::string(big ? "big" : "little") + "-endian, packing " +
                   std::to_string(packing));
      const auto rgb = test_samples(w, h, 3, 1023, 7);
      const file_picture p =
          zok_tool::decode_dpx(dpx_fixture(w, h, 50, big, packing, rgb, size_t(w) * 3), "in.dpx");
      ASSERT_EQ(p.kind, file_picture::form::deep_rgb);
      EXPECT_EQ(p.deep.max_value, 1023u);
      EXPECT_EQ(p.deep.pixels, rgb);
      // CbYCrY straight into the 10-bit layout's Y0 Cb Y1 Cr words.
      const auto cbycry = test_samples(w, h, 2, 1023, 8);
      const file_picture q = zok_tool::decode_dpx(
          dpx_fixture(w, h, 100, big, packing, cbycry, size_t(w) * 2), "in.dpx");
      ASSERT_EQ(q.kind, file_picture::form::yuv10);
      for (int32_t y = 0; y < h; ++y)
        for (int32_t i = 0; i < w * 2; ++i) {
          // The file has Cb Y0 Cr Y1 for two pixels and the 10-bit layout has Y0 Cb Y1 Cr, so
          // output word i comes from the same group of four at order[i & 3]. For i = 6 that is 4 +
          // 3 = 7, the second luma of the second group.
          static constexpr int order[4] = {1, 0, 3, 2};
          // Output samples are two bytes, low byte first. Going through row(y) leaves the place of
          // each row to the picture itself.
          const uint8_t* word = q.yuv.row(y) + 2 * i;
          EXPECT_EQ(word[0] | word[1] << 8, cbycry[size_t(y * w * 2 + (i & ~3) + order[i & 3])]);
        }
    }
}

// libjpeg's compressor at a chroma subsampling (h and v factors of the luma component).
std::vector<uint8_t> write_jpeg(int32_t w, int32_t h, const std::vector<uint8_t>& rgb, int hs,
                                int vs, bool grey) {
  jpeg_compress_struct c;
  jpeg_error_mgr e;
  // The standard error manager ends the process on a fatal libjpeg error, so neither JPEG helper
  // has a failure path.
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  // Starting from a null pointer makes jpeg_mem_dest allocate the buffer itself. It belongs to the
  // caller, survives the destroy call, and is released with free once the bytes are copied.
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = JDIMENSION(w);
  c.image_height = JDIMENSION(h);
  c.input_components = 3;
  // The input colour space has to be set before jpeg_set_defaults, which derives the file's colour
  // space from it.
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  // This call rewrites the component table, sampling factors included, so it has to come before
  // the luma factors are set below.
  if (grey) jpeg_set_colorspace(&c, JCS_GRAYSCALE);
  jpeg_set_quality(&c, 90, TRUE);
  // Chroma keeps its factors of 1 x 1, so the luma factors alone set the subsampling: 2 x 2 is
  // 4:2:0, 2 x 1 is 4:2:2, 1 x 1 is 4:4:4 and 1 x 2 halves the chroma rows alone.
  c.comp_info[0].h_samp_factor = hs;
  c.comp_info[0].v_samp_factor = vs;
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    // libjpeg's row type is not const although the compressor just reads the row, hence the cast.
    JSAMPROW row = const_cast<JSAMPROW>(&rgb[size_t(c.next_scanline) * size_t(w) * 3]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> bytes(out, out + size);
  std::free(out);
  return bytes;
}

// What libjpeg itself decodes a file to, as R, G, B.
std::vector<uint8_t> libjpeg_rgb(const std::vector<uint8_t>& file) {
  jpeg_decompress_struct d;
  jpeg_error_mgr e;
  d.err = jpeg_std_error(&e);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&d, TRUE);
  // The output colour space must be set after the header is read, which fills in a default, and
  // before decompression starts. Asking for RGB makes a grey file come out as three equal samples.
  d.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d);
  // The output size is known once decompression has started, so the buffer cannot be sized
  // earlier.
  std::vector<uint8_t> rgb(size_t(d.output_width) * d.output_height * 3);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = &rgb[size_t(d.output_scanline) * d.output_width * 3];
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return rgb;
}

// Each deeper or other-kind input codes to the frames that the same samples give in another
// format (16-bit PPM, raw 10-bit 4:2:2, 8-bit PNG).
TEST_F(picture_formats, inputs_code_to_the_frames_of_the_same_samples_in_the_older_formats) {
  constexpr int32_t w = 160, h = 120;
  const auto rgb16 = test_samples(w, h, 3, 65535, 11);
  auto big_endian = [](const std::vector<uint16_t>& s) {
    std::vector<uint8_t> out;
    for (uint16_t v : s) out.insert(out.end(), {uint8_t(v >> 8), uint8_t(v)});
    return out;
  };
  // Two files of the same samples, whose coded output must be equal. Arguments that just the
  // second file needs, such as the size of headerless raw data, go in b_args.
  struct pair_case {
    const char* name;
    std::function<void()> make;  // writes a.* and b.*
    std::string a, b;
    std::vector<std::string> b_args;
  };
  const std::vector<pair_case> cases = {
      {"16-bit PPM and 16-bit TIFF",
       [&] {
         // The comment line inside the header makes the reader skip it and still find the size and
         // the maximum.
         const std::string head = "P6\n# zok\n160 120\n65535\n";
         std::vector<uint8_t> ppm(head.begin(), head.end());
         const auto body = big_endian(rgb16);
         ppm.insert(ppm.end(), body.begin(), body.end());
         write_bytes(path("a.ppm"), ppm);
         ASSERT_TRUE(write_tiff(path("b.tif"), w, h, {16, 3}, rgb16));
       },
       "a.ppm",
       "b.tif",
       {}},
      {"10-bit RGB DPX and a PPM of maximum 1023",
       [&] {
         const auto rgb10 = test_samples(w, h, 3, 1023, 12);
         write_bytes(path("a.dpx"), dpx_fixture(w, h, 50, true, 1, rgb10, size_t(w) * 3));
         const std::string head = "P6 160 120 1023\n";
         std::vector<uint8_t> ppm(head.begin(), head.end());
         // A maximum of 1023 is above 255, so these samples also take two bytes each, high byte
         // first.
         const auto body = big_endian(rgb10);
         ppm.insert(ppm.end(), body.begin(), body.end());
         write_bytes(path("b.ppm"), ppm);
       },
       "a.dpx",
       "b.ppm",
       {}},
      {"CbYCrY DPX and raw 10-bit 4:2:2",
       [&] {
         const auto cbycry = test_samples(w, h, 2, 1023, 13);
         write_bytes(path("a.dpx"), dpx_fixture(w, h, 100, false, 1, cbycry, size_t(w) * 2));
         std::vector<uint8_t> raw;
         // Turns Cb Y0 Cr Y1 into the raw layout's Y0 Cb Y1 Cr, each sample low byte first. With
         // two samples a pixel and an even width, the count is a multiple of four.
         for (size_t i = 0; i < cbycry.size(); i += 4)
           for (int k : {1, 0, 3, 2})
             raw.insert(raw.end(),
                        {uint8_t(cbycry[i + size_t(k)]), uint8_t(cbycry[i + size_t(k)] >> 8)});
         write_bytes(path("b.yuv10"), raw);
       },
       "a.dpx",
       "b.yuv10",
       {"--size", "160x120"}},
      {"8-bit TIFF and 8-bit PNG",
       [&] {
         const auto rgb = test_rgb(w, h, 3);
         ASSERT_TRUE(write_tiff(path("a.tif"), w, h, {8, 3, true},
                                std::vector<uint16_t>(rgb.begin(), rgb.end())));
         ASSERT_TRUE(write_png(path("b.png"), w, h, PNG_FORMAT_RGB, rgb));
       },
       "a.tif",
       "b.png",
       {}},
  };
  for (const pair_case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    // Both encodes get the same --bpp, since a different budget would change the bytes whatever
    // the samples were.
    const run_result a = run({"encode", c.a, "-o", "a.zok", "--bpp", "6", "-q"});
    ASSERT_EQ(a.exit_code, 0) << a.err;
    std::vector<std::string> b_args = {"encode", c.b, "-o", "b.zok", "--bpp", "6", "-q"};
    b_args.insert(b_args.end(), c.b_args.begin(), c.b_args.end());
    const run_result b = run(b_args);
    ASSERT_EQ(b.exit_code, 0) << b.err;
    EXPECT_EQ(read_bytes(path("a.zok")), read_bytes(path("b.zok")));
  }
  // JPEG at every subsampling: the frames of a PNG of what libjpeg decodes the file to.
  const auto rgb = test_rgb(w, h, 5);
  for (const auto& [hs, vs, grey] :
       {std::tuple{2, 2, false}, std::tuple{2, 1, false}, std::tuple{1, 1, false},
        std::tuple{1, 2, false}, std::tuple{1, 1, true}}) {
    SCOPED_TRACE("JPEG " + std::to_string(hs) + "x" + std::to_string(vs) + (grey ? " grey" : ""));
    // The tool's own reading of the JPEG is set against a PNG of libjpeg's decoded pixels, so any
    // difference in upsampling or colour conversion shows in the coded bytes.
    const auto jpeg = write_jpeg(w, h, rgb, hs, vs, grey);
    write_bytes(path("a.jpg"), jpeg);
    ASSERT_TRUE(write_png(path("b.png"), w, h, PNG_FORMAT_RGB, libjpeg_rgb(jpeg)));
    ASSERT_EQ(run({"encode", "a.jpg", "-o", "a.zok", "-q"}).exit_code, 0);
    ASSERT_EQ(run({"encode", "b.png", "-o", "b.zok", "-q"}).exit_code, 0);
    EXPECT_EQ(read_bytes(path("a.zok")), read_bytes(path("b.zok")));
  }
}

TEST_F(picture_formats, decoded_frames_as_dpx_422_tiff_and_sequences_keep_their_samples) {
  constexpr int32_t w = 160, h = 120;
  const auto cbycry = test_samples(w, h, 2, 1023, 21);
  std::vector<uint8_t> raw;
  for (size_t i = 0; i < cbycry.size(); i += 4)
    for (int k : {1, 0, 3, 2})
      raw.insert(raw.end(), {uint8_t(cbycry[i + size_t(k)]), uint8_t(cbycry[i + size_t(k)] >> 8)});
  std::vector<uint8_t> two = raw;
  two.insert(two.end(), raw.rbegin(), raw.rend());  // a second, other frame
  write_bytes(path("in.yuv10"), two);
  ASSERT_EQ(run({"encode", "in.yuv10", "-s", "160x120", "-o", "in.zok", "-q"}).exit_code, 0);
  ASSERT_EQ(run({"decode", "in.zok", "-o", "out.yuv10", "-q"}).exit_code, 0);
  // What the tool decodes as raw is the reference for the DPX checks that follow, not the input,
  // so loss in the coding itself plays no part in them.
  const auto decoded = read_bytes(path("out.yuv10"));
  // CbYCrY DPX from --start-number 7: its samples are the 10-bit decode's, word for word.
  ASSERT_EQ(
      run({"decode", "in.zok", "-o", "d%02d.dpx", "--dpx", "422", "--start-number", "7", "-q"})
          .exit_code,
      0);
  // Frame i starts i picture sizes into the raw decode; at 160 x 120 with four bytes a pixel that
  // is 76800 bytes. The numbers start at 7, so the files are d07.dpx and d08.dpx.
  for (int i = 0; i < 2; ++i) {
    const file_picture p =
        zok_tool::decode_dpx(read_bytes(path("d0" + std::to_string(7 + i) + ".dpx")), "d.dpx");
    ASSERT_EQ(p.kind, file_picture::form::yuv10);
    EXPECT_TRUE(std::equal(p.yuv.pixels.begin(), p.yuv.pixels.end(),
                           decoded.begin() + long(i) * long(p.yuv.pixels.size())))
        << "frame " << i;
  }
  // The DPX sequence in again, from its first number: the frames of the raw decode.
  ASSERT_EQ(run({"encode", "d%02d.dpx", "--start-number", "7", "-o", "a.zok", "-q"}).exit_code, 0);
  // Both encodes start from the same decoded samples, once as a DPX sequence and once as raw
  // frames, so the results must agree to the byte.
  ASSERT_EQ(run({"encode", "out.yuv10", "-s", "160x120", "-o", "b.zok", "-q"}).exit_code, 0);
  EXPECT_EQ(read_bytes(path("a.zok")), read_bytes(path("b.zok")));
  // 16-bit TIFF and 10-bit RGB DPX out of frames made from RGB: RGB as close to what the
  // 10-bit planes say as the round trip through RGB allows.
  ASSERT_TRUE(write_png(path("rgb.png"), w, h, PNG_FORMAT_RGB, test_rgb(w, h, 2)));
  ASSERT_EQ(run({"encode", "rgb.png", "-o", "rgb.zok", "-q"}).exit_code, 0);
  ASSERT_EQ(run({"decode", "rgb.zok", "-o", "rgb.yuv10", "-q"}).exit_code, 0);
  // Going to RGB and back rounds the samples, so these outputs are held to a PSNR bound where the
  // 4:2:2 DPX had to be equal.
  for (const char* out : {"t.tif", "r.dpx"}) {
    SCOPED_TRACE(out);
    ASSERT_EQ(run({"decode", "rgb.zok", "-o", out, "-q"}).exit_code, 0);
    const run_result c = run({"compare", "rgb.yuv10", out, "-s", "160x120"});
    ASSERT_EQ(c.exit_code, 0) << c.err;
    const size_t at = c.out.find("PSNR Y ");
    ASSERT_NE(at, std::string::npos) << c.out;
    // The number begins 7 characters on, after the length of the searched text, and stod stops at
    // the first character that is not part of it.
    EXPECT_GT(std::stod(c.out.substr(at + 7)), 50.0) << c.out;
  }
}

TEST_F(picture_formats, png_compression_changes_the_size_and_never_the_pixels) {
  ASSERT_TRUE(write_png(path("in.png"), 160, 120, PNG_FORMAT_RGB, test_rgb(160, 120, 4)));
  ASSERT_EQ(run({"encode", "in.png", "-o", "in.zok", "-q"}).exit_code, 0);
  std::vector<uint8_t> first;
  std::vector<uintmax_t> sizes;
  // The sizes are collected in this order and read by position below: the front is level 0, index
  // 2 is level 2 and the back is level 9. A change to the list shifts them.
  for (const char* level : {"0", "1", "2", "3", "6", "9"}) {
    SCOPED_TRACE(level);
    const std::string name = std::string("out") + level + ".png";
    ASSERT_EQ(run({"decode", "in.zok", "-o", name, "--png-compression", level, "-q"}).exit_code, 0);
    int32_t w = 0, h = 0;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(read_png_rgb(path(name), w, h, rgb));
    // The pixels from the first level become the reference for all the later ones.
    if (first.empty()) first = rgb;
    EXPECT_EQ(rgb, first);
    sizes.push_back(fs::file_size(path(name)));
  }
  // Without compression the file holds all 57600 bytes of pixels plus filter bytes and chunk
  // headers, so it must be larger than the pixels alone.
  EXPECT_GT(sizes.front(), 160u * 120u * 3u);  // stored
  EXPECT_LT(sizes.back(), sizes[2]);           // 9 smaller than the default
  // Wrong use of an option exits with 2, where a bad input file exits with 1. The cases are a
  // level above 9, a PNG level for a Y4M output, a DPX option for a PNG output and a start number
  // for a single named file. Position 3 must stay the output name and position 5 the option's
  // value, as the checks index them.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"decode", "in.zok", "-o", "x.png", "--png-compression", "10"},
           {"decode", "in.zok", "-o", "x.y4m", "--png-compression", "3"},
           {"decode", "in.zok", "-o", "x.png", "--dpx", "422"},
           {"encode", "in.png", "-o", "x.zok", "--start-number", "3"}}) {
    const run_result r = run(args);
    EXPECT_EQ(r.exit_code, 2) << args[5] << ": " << r.err;
    EXPECT_FALSE(fs::exists(path(args[3])));
  }
}

TEST_F(picture_formats, damaged_and_hostile_files_are_refused_with_no_output) {
  constexpr int32_t w = 160, h = 120;
  const auto rgb = test_rgb(w, h, 9);
  ASSERT_TRUE(
      write_tiff(path("good.tif"), w, h, {8, 3}, std::vector<uint16_t>(rgb.begin(), rgb.end())));
  const auto tiff = read_bytes(path("good.tif"));
  const auto jpeg = write_jpeg(w, h, rgb, 2, 2, false);
  const auto dpx = dpx_fixture(w, h, 50, true, 1, test_samples(w, h, 3, 1023, 1), size_t(w) * 3);
  // Both helpers take the file by value, so each case damages its own copy of the good one. The
  // bytes that the second one writes must fit inside the file, as it overwrites and does not
  // extend.
  auto cut = [](std::vector<uint8_t> v, size_t n) {
    v.resize(n);
    return v;
  };
  auto with = [](std::vector<uint8_t> v, size_t at, std::vector<uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), v.begin() + long(at));
    return v;
  };
  const auto bmp = bmp_fixture(w, h, 24, false, rgb);
  const auto tga = tga_fixture(w, h, 24, false, true, runs_rgb(w, h));
  const std::string ppm_head = "P6\n160 120\n255\n";
  std::vector<uint8_t> ppm(ppm_head.begin(), ppm_head.end());
  ppm.insert(ppm.end(), rgb.begin(), rgb.end());
  // One bad file and the pieces of text that must all appear in the message, among them the file's
  // name, so that the user can tell which input was refused and why.
  struct hostile {
    const char* name;
    std::string file;
    std::vector<uint8_t> bytes;
    std::vector<std::string> said;
  };
  // A JPEG whose frame header claims 65000 x 65000 pixels.
  std::vector<uint8_t> huge_jpeg = jpeg;
  // Finds the baseline frame header, marker FF C0. After it come two bytes of length and one of
  // precision, so the height is at i + 5 and the width at i + 7, both high byte first; 0xFDE8 is
  // 65000.
  for (size_t i = 2; i + 8 < huge_jpeg.size(); ++i)
    if (huge_jpeg[i] == 0xFF && huge_jpeg[i + 1] == 0xC0) {
      huge_jpeg[i + 5] = 0xFD;
      huge_jpeg[i + 6] = 0xE8;
      huge_jpeg[i + 7] = 0xFD;
      huge_jpeg[i + 8] = 0xE8;
      break;
    }
  // Patched numbers follow each format's byte order. The DPX fixture is big-endian, so 00 00 EA 60
  // is 60000. BMP is little-endian: 60 EA 00 00 is 60000 too, and A0 15 FF FF is 0xFFFF15A0, or
  // -60000, which the message must show without its sign.
  const std::vector<hostile> cases = {
      {"TIFF cut in its image data", "a.tif", cut(tiff, tiff.size() / 2), {"a.tif", "TIFF"}},
      {"TIFF cut in its header", "a.tif", cut(tiff, 6), {"a.tif", "TIFF"}},
      {"TIFF of a float sample format",
       "a.tif",
       [&] {
         const auto s = test_samples(w, h, 3, 255, 2);
         EXPECT_TRUE(write_tiff(path("x.tif"), w, h, {16, 3}, s));
         // libtiff reopens the finished file and changes just the sample format tag, so the pixel
         // data stays whole and the format is the reason to refuse. The lambda runs while the list
         // is being built, and x.tif is gone again before the first case.
         TIFF* t = TIFFOpen(path("x.tif").c_str(), "r+");
         TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
         TIFFRewriteDirectory(t);
         TIFFClose(t);
         auto b = read_bytes(path("x.tif"));
         fs::remove(path("x.tif"));
         return b;
       }(),
       {"a.tif", "16-bit"}},
      {"DPX cut in its image data", "a.dpx", cut(dpx, dpx.size() - 100), {"a.dpx", "cut short"}},
      {"DPX cut in its header", "a.dpx", cut(dpx, 500), {"a.dpx", "cut short"}},
      {"DPX claiming 60000 x 60000 pixels",
       "a.dpx",
       with(dpx, 772, {0, 0, 0xEA, 0x60, 0, 0, 0xEA, 0x60}),
       {"a.dpx", "60000x60000"}},
      {"DPX of 12-bit samples", "a.dpx", with(dpx, 803, {12}), {"a.dpx", "12-bit"}},
      {"DPX with a data offset past the end",
       "a.dpx",
       with(dpx, 808, {0x7F, 0, 0, 0}),
       {"a.dpx", "cut short"}},
      {"JPEG cut short", "a.jpg", cut(jpeg, jpeg.size() / 2), {"a.jpg", "JPEG"}},
      {"JPEG claiming 65000 x 65000 pixels", "a.jpg", huge_jpeg, {"a.jpg", "65000x65000"}},
      {"PPM cut short", "a.ppm", cut(ppm, ppm.size() - 1), {"a.ppm", "cut short"}},
      {"PPM claiming 90000 x 90000 pixels",
       "a.ppm",
       [] {
         // The header stands alone with no pixels after it. The message must name the size, so the
         // size has to be refused before the missing data is noticed.
         const std::string t = "P6 90000 90000 255\n";
         return std::vector<uint8_t>(t.begin(), t.end());
       }(),
       {"a.ppm", "90000x90000"}},
      {"BMP cut in its pixels", "a.bmp", cut(bmp, bmp.size() - 1), {"a.bmp", "cut short"}},
      {"BMP cut in its header", "a.bmp", cut(bmp, 30), {"a.bmp", "cut short"}},
      {"BMP claiming 60000 x -60000 pixels",
       "a.bmp",
       with(bmp, 18, {0x60, 0xEA, 0, 0, 0xA0, 0x15, 0xFF, 0xFF}),
       {"a.bmp", "60000x60000"}},
      {"BMP of run-length pixels", "a.bmp", with(bmp, 30, {1}), {"a.bmp", "uncompressed"}},
      {"BMP of 8-bit palette pixels", "a.bmp", with(bmp, 28, {8}), {"a.bmp", "8 bits"}},
      {"BMP with its pixels past the end",
       "a.bmp",
       with(bmp, 10, {0xFF, 0xFF, 0xFF, 0x7F}),
       {"a.bmp", "outside the file"}},
      {"TGA cut in its runs", "a.tga", cut(tga, tga.size() - 2), {"a.tga", "cut short"}},
      {"TGA cut in its header", "a.tga", cut(tga, 10), {"a.tga", "cut short"}},
      {"TGA claiming 65535 x 65535 pixels",
       "a.tga",
       with(tga, 12, {0xFF, 0xFF, 0xFF, 0xFF}),
       {"a.tga", "65535x65535"}},
      {"TGA whose last run goes past the picture",
       "a.tga",
       [&] {
         // A picture of one colour is 19200 equal pixels, exactly 150 runs of 128. With the height
         // lowered to 119 it needs 19040 pixels, so the 149th run, which starts at pixel 18944,
         // crosses the end.
         auto t = tga_fixture(w, h, 24, false, true, std::vector<uint8_t>(size_t(w * h) * 3, 7));
         t.insert(t.end(), {0xFF, 1, 2, 3});  // one more run of 128
         // Byte 14 is the low byte of the height, which is enough while h is below 256.
         t[14] = uint8_t(h - 1);              // a row fewer
         return t;
       }(),
       {"a.tga", "beyond the end of the picture"}},
      {"TGA of a colour map", "a.tga", with(tga, 1, {1, 1}), {"a.tga", "colour-mapped"}},
      {"TGA of 16-bit pixels", "a.tga", with(tga, 16, {16}), {"a.tga", "16 bits"}},
      {"PPM with a maximum of 70000",
       "a.ppm",
       [] {
         // A PNM maximum may not go above 65535, so this one must be refused by its value before
         // the pixels are read.
         const std::string t = "P6 2 2 70000\n";
         return std::vector<uint8_t>(t.begin(), t.end());
       }(),
       {"a.ppm", "70000"}},
  };
  for (const hostile& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(path(c.file), c.bytes);
    const run_result r = run({"encode", c.file, "-o", "out.zok"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    for (const std::string& piece : c.said)
      EXPECT_NE(r.err.find(piece), std::string::npos) << "'" << piece << "' not in: " << r.err;
    EXPECT_FALSE(fs::exists(path("out.zok")));
    // Clears the input and anything left at the output, so that one failing case cannot make the
    // next one fail as well. Removing a file that does not exist is not an error.
    fs::remove(path(c.file));
    fs::remove(path("out.zok"));
  }
}

}  // namespace
}  // namespace zok::tool_test
