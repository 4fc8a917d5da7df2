// SPDX-License-Identifier: BSD-2-Clause
// Writes the fuzz targets' seed corpora from frames of the project's own encoder:
//   make_seeds <dir>  ->  <dir>/decode (for both decode targets), <dir>/encode and, for the
//   tool's parsers, <dir>/tool_y4m, <dir>/tool_zok_stream and <dir>/tool_tags.
// Decode seeds are a control pair (size mode and slice range; layout and row order) followed
// by a frame; encode seeds are the six control bytes followed by a little picture texture.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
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
    const size_t x = i % size_t(f.width * bytes_per_pixel),
                 y = i / size_t(f.width * bytes_per_pixel);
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
      {11, ZOK_LAYOUT_YUY2, 16, 4, 0x00, 0x00},
      {11, ZOK_LAYOUT_YUY2, 200, 4, 0x21, 0x83},
      {11, ZOK_LAYOUT_BGR_709_FULL, 64, 8, 0x42, 0x08},
      {16, ZOK_LAYOUT_BGRX_601_STUDIO, 40, 4, 0x53, 0x01},
      {16, ZOK_LAYOUT_YUV422_10BIT, 16, 12, 0x65, 0x89},
      {10, ZOK_LAYOUT_YUY2, 24, 4, 0x74, 0x05},
      {14, ZOK_LAYOUT_BGR_601_FULL, 32, 6, 0x36, 0x02},
      {15, ZOK_LAYOUT_BGRX_709_FULL, 16, 4, 0x27, 0x87},
      {2, ZOK_LAYOUT_YUY2, 16, 4, 0x02, 0x00},
      {4, ZOK_LAYOUT_YUY2, 16, 4, 0x45, 0x00},
      {19, ZOK_LAYOUT_YUY2, 16, 4, 0x63, 0x80},
      {8, ZOK_LAYOUT_YUY2, 16, 4, 0x72, 0x00},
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
      {0, 0, 4, 0, 0, 0},          {1, 0x41, 8, 0, 64, 0x13},     {2, 0x82, 0, 1, 0, 0x25},
      {3, 0x03, 19, 0, 200, 0x47}, {4, 0xC9, 30, 255, 255, 0xF1}, {5, 0x05, 0xF0, 0, 16, 0x60},
      {230, 0x00, 4, 0, 0, 0x00},  {0, 0x07, 12, 3, 0, 0x80},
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

  // The tool's parsers: Y4M streams, .zok streams and stream-tags files.
  fs::create_directories(root / "tool_y4m");
  fs::create_directories(root / "tool_zok_stream");
  fs::create_directories(root / "tool_tags");
  struct y4m_seed {
    const char* header;
    int32_t width, height, bytes_per_sample, frames;
    size_t cut;  // bytes dropped from the end
  };
  const y4m_seed y4m_seeds[] = {
      {"YUV4MPEG2 W8 H4 F25:1 Ip A1:1 C422", 8, 4, 1, 2, 0},
      {"YUV4MPEG2 W4 H2 F30000:1001 It C422p10 XYSCSS=422P10", 4, 2, 2, 3, 0},
      {"YUV4MPEG2 C422 H2 W6 Ib A10:11", 6, 2, 1, 2, 5},
      {"YUV4MPEG2 W2 H2 I? C422", 2, 2, 1, 1, 0},
  };
  for (const y4m_seed& s : y4m_seeds) {
    std::string text = std::string(s.header) + "\n";
    const size_t bytes = size_t(s.width) * size_t(s.height) * 2 * size_t(s.bytes_per_sample);
    for (int32_t f = 0; f < s.frames; ++f) {
      text += f == 1 ? "FRAME Ixyz\n" : "FRAME\n";
      for (size_t i = 0; i < bytes; ++i)
        text += char(s.bytes_per_sample == 2 && i % 2 ? (i / 2) % 4 : (i * 37 + f) % 256);
    }
    text.resize(text.size() - s.cut);
    write_file(root / "tool_y4m" / ("seed_" + std::to_string(n++)),
               std::vector<uint8_t>(text.begin(), text.end()));
  }
  // A header that claims the largest picture over a few bytes: reading it must cost no more
  // memory than the stream holds. And a 10-bit word beyond 10 bits, which is refused.
  using namespace std::string_literals;
  for (const std::string& bytes :
       {"YUV4MPEG2 W65534 H65535 C422\nFRAME\n0123456789"s,
        "YUV4MPEG2 W2 H1 C422p10\nFRAME\n\x01\x00\x02\x04\x03\x00\x04\x00"s}) {
    write_file(root / "tool_y4m" / ("seed_" + std::to_string(n++)),
               std::vector<uint8_t>(bytes.begin(), bytes.end()));
  }

  // Two small frames back to back, the same with junk after them, and one frame cut short.
  std::vector<uint8_t> stream;
  for (const int32_t id : {11, 16}) {
    const zok::format& f = zok::formats[id - 1];
    const std::vector<uint8_t> pixels = picture(f, ZOK_LAYOUT_YUY2, uint32_t(id));
    std::vector<uint8_t> frame(size_t(zok::minimum_capacity(f)) * 2);
    const auto r = zok::encode(zok::top_down(pixels, f.width * 2, ZOK_LAYOUT_YUY2), f.width,
                               f.height, frame, zok::capacity{zok::minimum_capacity(f) + 200});
    if (!r) {
      std::fprintf(stderr, "make_seeds: encoding format %d failed: %s\n", id, zok::message(r.err));
      return 1;
    }
    stream.insert(stream.end(), frame.begin(), frame.begin() + r.value);
  }
  write_file(root / "tool_zok_stream" / ("seed_" + std::to_string(n++)), stream);
  std::vector<uint8_t> with_junk = stream;
  with_junk.insert(with_junk.end(), {'j', 'u', 'n', 'k', '\n'});
  write_file(root / "tool_zok_stream" / ("seed_" + std::to_string(n++)), with_junk);
  stream.resize(stream.size() - 7);
  write_file(root / "tool_zok_stream" / ("seed_" + std::to_string(n++)), stream);

  for (const char* tags : {"F25:1 It A1:1\n", "F30000:1001", "Ib A16:15", "A0:0 Ip F60:1\n"}) {
    const std::string text(tags);
    write_file(root / "tool_tags" / ("seed_" + std::to_string(n++)),
               std::vector<uint8_t>(text.begin(), text.end()));
  }
  return 0;
}
