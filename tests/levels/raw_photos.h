// SPDX-License-Identifier: BSD-2-Clause
// The test photographs as binary PPM files (P6, 8-bit RGB), for builds without a PNG reader:
// a build that has one writes them (zok_export_photos), and the 32-bit and ARM runs read them
// from the folder that ZOK_RAW_PHOTOS_DIR names.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/photo.h"

namespace zok::test {

inline bool write_raw_photo(const std::string& path, const photo& p) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  std::fprintf(f, "P6\n%d %d\n255\n", int(p.width), int(p.height));
  const bool ok = std::fwrite(p.rgb.data(), 1, p.rgb.size(), f) == p.rgb.size();
  return std::fclose(f) == 0 && ok;
}

// False for a missing file or anything but a P6 file of 8-bit samples.
inline bool read_raw_photo(const std::string& path, photo& out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  int width = 0, height = 0, top = 0;
  bool ok = std::fscanf(f, "P6 %d %d %d", &width, &height, &top) == 3 && top == 255 && width > 0 &&
            height > 0 && width <= 16384 && height <= 16384 && std::fgetc(f) == '\n';
  if (ok) {
    out.width = width;
    out.height = height;
    out.rgb.resize(size_t(width) * size_t(height) * 3);
    ok = std::fread(out.rgb.data(), 1, out.rgb.size(), f) == out.rgb.size();
  }
  std::fclose(f);
  return ok;
}

// The folder of raw photographs this run was given, or empty.
inline std::string raw_photos_dir() {
  const char* dir = std::getenv("ZOK_RAW_PHOTOS_DIR");
  return dir != nullptr ? std::string(dir) : std::string();
}

}  // namespace zok::test
