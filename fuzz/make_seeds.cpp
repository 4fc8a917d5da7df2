// Writes the fuzz targets' seed corpora from frames of the project's own encoder:
//   make_seeds <dir>  ->  <dir>/decode (for both decode targets) and <dir>/encode.
// Decode seeds are a control pair (size mode and slice range; layout and row order) followed
// by a frame; encode seeds are the six control bytes followed by a little picture texture.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "zok.hpp"

namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
    std::fprintf(stderr, "make_seeds: cannot write %s\n", path.c_str());
    std::exit(1);
  }
  std::fclose(file);
}

// A ramp with a seeded texture and a sharp edge, in the layout's bytes.
std::vector<uint8_t> picture(const zok::format& f, int32_t layout, uint32_t seed) {
  const int32_t bytes_per_pixel = zok::layout_bytes_per_pixel(layout);
  std::vector<uint8_t> p(size_t(f.width) * size_t(f.height) * size_t(bytes_per_pixel));
  uint32_t state = seed;
  for (size_t i = 0; i < p.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    const size_t x = i % size_t(f.width * bytes_per_pixel), y = i / size_t(f.width * bytes_per_pixel);
    const uint32_t edge = x > size_t(f.width) ? 96 : 0;
    p[i] = uint8_t((x / 3 + y * 2 + edge + ((state >> 24) & 0x1F)) & 0xFF);
    if (layout == ZOK_LAYOUT_YUV422_10BIT && (i & 1)) p[i] &= 0x03;
  }
  return p;
}

struct decode_seed {
  int32_t format_id;
  int32_t layout;
  int32_t capacity_per_macroblock;  // bytes; 16 is the minimum
  int32_t quality;
  uint8_t size_and_slices, layout_and_order;  // the decode targets' control bytes
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds <dir>\n");
    return 2;
  }
  const fs::path root(argv[1]);
  fs::create_directories(root / "decode");
  fs::create_directories(root / "encode");

  // Small pictures for speed, 720x486 for its partial bottom row, and one format of each
  // other slice count (12, 16, 20) at the minimum capacity.
  const decode_seed decode_seeds[] = {
      {11, ZOK_LAYOUT_YUY2, 16, 4, 0x00, 0x00},    {11, ZOK_LAYOUT_YUY2, 200, 4, 0x21, 0x83},
      {11, ZOK_LAYOUT_BGR_709_FULL, 64, 8, 0x42, 0x08},
      {16, ZOK_LAYOUT_BGRX_601_STUDIO, 40, 4, 0x53, 0x01},
      {16, ZOK_LAYOUT_YUV422_10BIT, 16, 12, 0x65, 0x89},
      {10, ZOK_LAYOUT_YUY2, 24, 4, 0x74, 0x05},    {14, ZOK_LAYOUT_BGR_601_FULL, 32, 6, 0x36, 0x02},
      {15, ZOK_LAYOUT_BGRX_709_FULL, 16, 4, 0x27, 0x87},
      {2, ZOK_LAYOUT_YUY2, 16, 4, 0x02, 0x00},     {4, ZOK_LAYOUT_YUY2, 16, 4, 0x45, 0x00},
      {19, ZOK_LAYOUT_YUY2, 16, 4, 0x63, 0x80},    {8, ZOK_LAYOUT_YUY2, 16, 4, 0x72, 0x00},
  };
  int n = 0;
  for (const decode_seed& s : decode_seeds) {
    const zok::format& f = zok::formats[s.format_id - 1];
    const std::vector<uint8_t> pixels = picture(f, s.layout, uint32_t(n) * 7919u + 1u);
    std::vector<uint8_t> frame(size_t(f.header_size + s.capacity_per_macroblock * f.macroblocks));
    const int32_t stride = f.width * zok::layout_bytes_per_pixel(s.layout);
    const auto r = zok::encode(zok::top_down(std::span<const uint8_t>(pixels), stride, s.layout),
                               f.width, f.height, frame, s.quality);
    if (!r) {
      std::fprintf(stderr, "make_seeds: encoding %dx%d failed: %s\n", f.width, f.height,
                   zok::message(r.err));
      return 1;
    }
    frame.resize(size_t(r.value));
    // The kernel row byte first: the seeds spread over the rows.
    frame.insert(frame.begin(), {uint8_t(n), s.size_and_slices, s.layout_and_order});
    write_file(root / "decode" / ("seed_" + std::to_string(n++)), frame);
  }

  // Encode seeds: format choice, layout and order, quality, capacity (2 bytes), decode and
  // padding; then a texture.
  const uint8_t encode_controls[][6] = {
      {0, 0, 4, 0, 0, 0},       {1, 0x41, 8, 0, 64, 0x13},  {2, 0x82, 0, 1, 0, 0x25},
      {3, 0x03, 19, 0, 200, 0x47}, {4, 0xC9, 30, 255, 255, 0xF1}, {5, 0x05, 0xF0, 0, 16, 0x60},
      {230, 0x00, 4, 0, 0, 0x00}, {0, 0x07, 12, 3, 0, 0x80},
  };
  uint32_t state = 12345;
  for (const auto& control : encode_controls) {
    std::vector<uint8_t> seed{uint8_t(n)};  // the kernel row byte
    seed.insert(seed.end(), control, control + 6);
    for (int i = 0; i < 96; ++i) {
      state = state * 1664525u + 1013904223u;
      seed.push_back(uint8_t(i * 5 + (state >> 27)));
    }
    write_file(root / "encode" / ("seed_" + std::to_string(n++)), seed);
  }
  return 0;
}
