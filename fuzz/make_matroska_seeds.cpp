// SPDX-License-Identifier: BSD-2-Clause
// Writes the Matroska fuzz target's seeds with the tool's own writer:
//   make_matroska_seeds <dir>  ->  <dir>/matroska/*.mkv
// Small files of 160x120 frames with every property the writer records, and one of them with
// a flipped byte inside a frame.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "matroska_io.h"
#include "zok.hpp"

int main(int argc, char** argv) {
  using namespace zok_tool;
  namespace fs = std::filesystem;
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_matroska_seeds DIR\n");
    return 2;
  }
  const fs::path dir = fs::path(argv[1]) / "matroska";
  fs::create_directories(dir);
  const zok::format& format = *zok::find_format(160, 120);
  std::vector<uint8_t> yuy2(160 * 120 * 2);
  std::vector<std::vector<uint8_t>> frames;
  for (uint32_t i = 0; i < 3; ++i) {
    for (size_t k = 0; k < yuy2.size(); ++k) yuy2[k] = uint8_t((k * (i + 3) / 7 + k / 320) & 0xFF);
    std::vector<uint8_t> frame(size_t(zok::minimum_capacity(format)) * 2);
    const auto in = zok::top_down(std::span<const uint8_t>(yuy2), 320, ZOK_LAYOUT_YUY2);
    const auto e = zok::encode(in, 160, 120, frame, 4, 0);
    if (!e) return 1;
    frame.resize(size_t(e.value));
    frames.push_back(std::move(frame));
  }
  try {
    for (int variant = 0; variant < 2; ++variant) {
      sequence_description d;
      d.frame_rate = variant ? rational{25, 1} : rational{30000, 1001};
      d.interlace = variant ? 't' : 'p';
      if (variant) d.aspect = rational{10, 11};
      d.matrix = variant ? colour_matrix::bt709 : colour_matrix::bt601;
      d.range = rgb_range::studio;
      d.encoder_settings = "capacity=1000 quality=4";
      const std::string name = (dir / ("seed" + std::to_string(variant) + ".mkv")).string();
      matroska_writer w(name, d);
      for (const auto& f : frames) w.write_frame(f);
      w.commit();
    }
    // A damaged copy: one byte of the second frame's slice data flipped.
    const fs::path good = dir / "seed1.mkv";
    std::vector<char> bytes(fs::file_size(good));
    std::FILE* f = std::fopen(good.c_str(), "rb");
    if (f == nullptr || std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) return 1;
    std::fclose(f);
    bytes[bytes.size() / 2] ^= 0x10;
    f = std::fopen((dir / "damaged.mkv").c_str(), "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) return 1;
    std::fclose(f);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_matroska_seeds: %s\n", e.what());
    return 1;
  }
  return 0;
}
