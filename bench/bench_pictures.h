// SPDX-License-Identifier: BSD-2-Clause
// Pictures for the whole-frame benchmarks: photographs (read by the tests' reader) cropped to a
// format's size, in YUY2, BGR and planar 4:2:2; the tests' PSNR for decoded luma planes.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "common/photo.h"

#if ZOK_HAVE_TURBOJPEG
#include <turbojpeg.h>
#endif

namespace zok::bench {
struct picture_set {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> yuy2;       // 2 bytes per pixel
  std::vector<uint8_t> bgr;        // 3 bytes per pixel, the same picture in luma-range BT.601 RGB
  std::vector<uint8_t> y, cb, cr;  // planar 4:2:2 of the YUY2 samples
  bool ok() const { return width > 0; }
};

inline uint8_t to_u8(double v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : std::lround(v)); }

// Loads an RGB photograph and centre-crops it (tiling when smaller) to width x height.
inline picture_set load_picture(const std::string& file, int32_t width, int32_t height) {
  picture_set p;
  zok::test::photo photo;
  if (!zok::test::load_photo(file, photo)) return p;
  const std::vector<uint8_t>& rgb = photo.rgb;
  const int32_t w = photo.width, h = photo.height;
  const int32_t x0 = w > width ? (w - width) / 2 : 0, y0 = h > height ? (h - height) / 2 : 0;
  p.width = width;
  p.height = height;
  p.yuy2.resize(size_t(width) * height * 2);
  p.bgr.resize(size_t(width) * height * 3);
  p.y.resize(size_t(width) * height);
  p.cb.resize(size_t(width / 2) * height);
  p.cr.resize(size_t(width / 2) * height);
  for (int32_t r = 0; r < height; ++r) {
    for (int32_t c = 0; c < width; c += 2) {
      double ys[2], cbs = 0, crs = 0;
      for (int k = 0; k < 2; ++k) {
        const uint8_t* s = &rgb[(size_t((y0 + r) % h) * w + size_t((x0 + c + k) % w)) * 3];
        const double R = s[0], G = s[1], B = s[2];
        // BT.601 studio range from full-range RGB
        ys[k] = 16 + (65.481 * R + 128.553 * G + 24.966 * B) / 255;
        cbs += 128 + (-37.797 * R - 74.203 * G + 112.0 * B) / 255;
        crs += 128 + (112.0 * R - 93.786 * G - 18.214 * B) / 255;
        uint8_t* b = &p.bgr[(size_t(r) * width + size_t(c + k)) * 3];
        // luma-range RGB: the same picture as the YUY2 one, as a luma-range RGB reader expects
        b[0] = to_u8(16 + B * 219 / 255);
        b[1] = to_u8(16 + G * 219 / 255);
        b[2] = to_u8(16 + R * 219 / 255);
      }
      const size_t i = size_t(r) * width + size_t(c);
      p.y[i] = to_u8(ys[0]);
      p.y[i + 1] = to_u8(ys[1]);
      p.cb[i / 2] = to_u8(cbs / 2);
      p.cr[i / 2] = to_u8(crs / 2);
      uint8_t* d = &p.yuy2[i * 2];
      d[0] = p.y[i];
      d[1] = p.cb[i / 2];
      d[2] = p.y[i + 1];
      d[3] = p.cr[i / 2];
    }
  }
  return p;
}

using zok::test::psnr;

#if ZOK_HAVE_TURBOJPEG
// The JPEG peer: libjpeg-turbo's fast DCT, from and to 4:2:2 planes.
constexpr int jpeg_flags = TJFLAG_FASTDCT | TJFLAG_NOREALLOC;

// The highest JPEG quality whose 4:2:2 frame of the picture's planes is not larger than
// max_bytes, and that frame (empty, quality 0, when not even quality 1 fits).
inline std::vector<uint8_t> jpeg_at_most(const picture_set& p, size_t max_bytes, int& quality) {
  tjhandle tj = tjInitCompress();
  const unsigned char* planes[3] = {p.y.data(), p.cb.data(), p.cr.data()};
  int strides[3] = {p.width, p.width / 2, p.width / 2};
  std::vector<uint8_t> buffer(tjBufSize(p.width, p.height, TJSAMP_422));
  std::vector<uint8_t> best;
  quality = 0;
  for (int lo = 1, hi = 100; lo <= hi;) {
    const int q = (lo + hi) / 2;
    unsigned char* jpeg = buffer.data();
    unsigned long size = buffer.size();
    tjCompressFromYUVPlanes(tj, planes, p.width, strides, p.height, TJSAMP_422, &jpeg, &size, q,
                            jpeg_flags);
    if (size <= max_bytes) {
      best.assign(jpeg, jpeg + size);
      quality = q;
      lo = q + 1;
    } else {
      hi = q - 1;
    }
  }
  tjDestroy(tj);
  return best;
}
#endif

}  // namespace zok::bench
