// SPDX-License-Identifier: BSD-2-Clause
// The shared test photographs as pictures of any size: PNG reading (the zok tool's reader, or,
// in a build without the tool, such as the 32-bit one, a reader of 8-bit RGB and RGBA PNGs
// through zlib), centre crop and bilinear scaling, conversion to the encoder's layouts, and
// PSNR.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "../../tools/psnr.h"

#if defined(ZOK_HAVE_TOOL_PNG)
#include <exception>
#include <utility>

#include "png_io.h"
#elif defined(ZOK_HAVE_PNG) || defined(ZOK_HAVE_ZLIB)
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#endif

namespace zok::test {

struct photo {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> rgb;  // R, G, B per pixel, rows top-down, tightly packed
};

inline bool have_png() {
#if defined(ZOK_HAVE_TOOL_PNG) || defined(ZOK_HAVE_PNG) || defined(ZOK_HAVE_ZLIB)
  return true;
#else
  return false;
#endif
}

#if !defined(ZOK_HAVE_TOOL_PNG) && (defined(ZOK_HAVE_PNG) || defined(ZOK_HAVE_ZLIB))
// Non-interlaced 8-bit RGB (colour type 2) and RGBA (6) PNGs, which the test photographs are;
// false for anything else.
inline bool load_png_with_zlib(const std::string& path, photo& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  static constexpr uint8_t signature[8] = {137, 'P', 'N', 'G', 13, 10, 26, 10};
  if (file.size() < 8 || !std::equal(signature, signature + 8, file.begin())) return false;
  auto be32 = [&](size_t at) {
    return uint32_t(file[at]) << 24 | uint32_t(file[at + 1]) << 16 | uint32_t(file[at + 2]) << 8 |
           uint32_t(file[at + 3]);
  };
  uint32_t width = 0, height = 0, channels = 0;
  std::vector<uint8_t> compressed;
  for (size_t at = 8; at + 12 <= file.size();) {
    const uint32_t length = be32(at);
    if (length > file.size() - at - 12) return false;
    const std::string type(file.begin() + long(at + 4), file.begin() + long(at + 8));
    const size_t data = at + 8;
    if (type == "IHDR") {
      if (length < 13) return false;
      width = be32(data);
      height = be32(data + 4);
      const uint8_t depth = file[data + 8], colour = file[data + 9], interlace = file[data + 12];
      if (depth != 8 || (colour != 2 && colour != 6) || interlace != 0) return false;
      if (width == 0 || height == 0 || width > 16384 || height > 16384) return false;
      channels = colour == 2 ? 3 : 4;
    } else if (type == "IDAT") {
      compressed.insert(compressed.end(), file.begin() + long(data),
                        file.begin() + long(data + length));
    } else if (type == "IEND") {
      break;
    }
    at = data + length + 4;  // data and CRC
  }
  if (channels == 0 || compressed.empty()) return false;
  const size_t row_bytes = size_t(width) * channels;
  std::vector<uint8_t> raw((row_bytes + 1) * height);
  uLongf raw_size = uLongf(raw.size());
  if (uncompress(raw.data(), &raw_size, compressed.data(), uLong(compressed.size())) != Z_OK ||
      raw_size != raw.size()) {
    return false;
  }
  // Undo the per-row filters in place; `prior` is the unfiltered row above (zeros for row 0).
  std::vector<uint8_t> zero_row(row_bytes, 0);
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = raw.data() + size_t(y) * (row_bytes + 1) + 1;
    const uint8_t* prior = y == 0 ? zero_row.data() : row - (row_bytes + 1);
    const uint8_t filter = row[-1];
    for (size_t i = 0; i < row_bytes; ++i) {
      const int a = i >= channels ? row[i - channels] : 0;
      const int b = prior[i];
      const int c = i >= channels ? prior[i - channels] : 0;
      int predictor = 0;
      switch (filter) {
        case 0: break;
        case 1: predictor = a; break;
        case 2: predictor = b; break;
        case 3: predictor = (a + b) / 2; break;
        case 4: {
          const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default: return false;
      }
      row[i] = uint8_t(row[i] + predictor);
    }
  }
  out.width = int32_t(width);
  out.height = int32_t(height);
  out.rgb.resize(size_t(width) * height * 3);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = raw.data() + size_t(y) * (row_bytes + 1) + 1;
    for (uint32_t x = 0; x < width; ++x) {
      for (int k = 0; k < 3; ++k)
        out.rgb[(size_t(y) * width + x) * 3 + size_t(k)] = row[x * channels + size_t(k)];
    }
  }
  return true;
}
#endif

// False when the file is missing, is not a PNG, or no PNG reader is built in.
inline bool load_photo(const std::string& path, photo& out) {
#if defined(ZOK_HAVE_TOOL_PNG)
  try {
    zok_tool::rgb_image image = zok_tool::read_png(path);
    out.width = image.width;
    out.height = image.height;
    out.rgb = std::move(image.pixels);
    return true;
  } catch (const std::exception&) {
    return false;
  }
#elif defined(ZOK_HAVE_PNG) || defined(ZOK_HAVE_ZLIB)
  return load_png_with_zlib(path, out);
#else
  (void)path;
  (void)out;
  return false;
#endif
}

// The largest centred crop of source with the aspect ratio of width x height, scaled to that
// size by bilinear interpolation.
inline photo fit_photo(const photo& source, int32_t width, int32_t height) {
  photo out;
  out.width = width;
  out.height = height;
  out.rgb.resize(size_t(width) * size_t(height) * 3);
  const double scale = std::min(double(source.width) / width, double(source.height) / height);
  const double left = (source.width - width * scale) / 2;
  const double top = (source.height - height * scale) / 2;
  auto at = [&](int32_t x, int32_t y, int c) {
    x = std::clamp(x, 0, source.width - 1);
    y = std::clamp(y, 0, source.height - 1);
    return double(source.rgb[(size_t(y) * size_t(source.width) + size_t(x)) * 3 + size_t(c)]);
  };
  for (int32_t y = 0; y < height; ++y) {
    const double sy = top + (y + 0.5) * scale - 0.5;
    const int32_t y0 = int32_t(std::floor(sy));
    const double fy = sy - y0;
    for (int32_t x = 0; x < width; ++x) {
      const double sx = left + (x + 0.5) * scale - 0.5;
      const int32_t x0 = int32_t(std::floor(sx));
      const double fx = sx - x0;
      for (int c = 0; c < 3; ++c) {
        const double v = (at(x0, y0, c) * (1 - fx) + at(x0 + 1, y0, c) * fx) * (1 - fy) +
                         (at(x0, y0 + 1, c) * (1 - fx) + at(x0 + 1, y0 + 1, c) * fx) * fy;
        out.rgb[(size_t(y) * size_t(width) + size_t(x)) * 3 + size_t(c)] =
            uint8_t(std::lround(std::clamp(v, 0.0, 255.0)));
      }
    }
  }
  return out;
}

inline uint8_t to_byte(double v) { return uint8_t(std::lround(std::clamp(v, 0.0, 255.0))); }

// Packed Y0 Cb Y1 Cr, BT.601 studio range; each pair's chroma from the pair's mean colour.
inline std::vector<uint8_t> to_yuy2(const photo& p) {
  std::vector<uint8_t> out(size_t(p.width) * size_t(p.height) * 2);
  for (size_t i = 0; i + 1 < size_t(p.width) * size_t(p.height); i += 2) {
    const uint8_t* a = &p.rgb[i * 3];
    const uint8_t* b = a + 3;
    auto luma = [](const uint8_t* c) {
      return 16 + (65.481 * c[0] + 128.553 * c[1] + 24.966 * c[2]) / 255;
    };
    const double r = (a[0] + b[0]) / 2.0, g = (a[1] + b[1]) / 2.0, bl = (a[2] + b[2]) / 2.0;
    out[i * 2 + 0] = to_byte(luma(a));
    out[i * 2 + 1] = to_byte(128 + (-37.797 * r - 74.203 * g + 112.0 * bl) / 255);
    out[i * 2 + 2] = to_byte(luma(b));
    out[i * 2 + 3] = to_byte(128 + (112.0 * r - 93.786 * g - 18.214 * bl) / 255);
  }
  return out;
}

// B, G, R (and a fourth byte when bytes_per_pixel is 4).
inline std::vector<uint8_t> to_bgr(const photo& p, int bytes_per_pixel, uint8_t fourth = 0x5A) {
  const size_t pixels = size_t(p.width) * size_t(p.height);
  std::vector<uint8_t> out(pixels * size_t(bytes_per_pixel));
  for (size_t i = 0; i < pixels; ++i) {
    uint8_t* o = &out[i * size_t(bytes_per_pixel)];
    o[0] = p.rgb[i * 3 + 2];
    o[1] = p.rgb[i * 3 + 1];
    o[2] = p.rgb[i * 3 + 0];
    if (bytes_per_pixel == 4) o[3] = fourth;
  }
  return out;
}

// PSNR in dB of `count` samples taken every `step` bytes (the tool's formula; +infinity for
// identical samples).
inline double psnr(const uint8_t* a, const uint8_t* b, size_t count, size_t step) {
  double sum = 0;
  for (size_t i = 0; i < count; ++i) {
    const double d = double(a[i * step]) - double(b[i * step]);
    sum += d * d;
  }
  return zok_tool::psnr(sum / double(count), 8);
}

// PSNR of the BT.601 luma of two B, G, R pictures (the tool's formula).
inline double psnr_luma_bgr(const uint8_t* a, const uint8_t* b, size_t pixels,
                            int bytes_per_pixel) {
  double sum = 0;
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t* x = a + i * size_t(bytes_per_pixel);
    const uint8_t* y = b + i * size_t(bytes_per_pixel);
    const double d = 0.114 * (x[0] - y[0]) + 0.587 * (x[1] - y[1]) + 0.299 * (x[2] - y[2]);
    sum += d * d;
  }
  return zok_tool::psnr(sum / double(pixels), 8);
}

}  // namespace zok::test
