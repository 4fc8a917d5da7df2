// SPDX-License-Identifier: BSD-2-Clause
// Running the built zok tool as a user would, in a scratch folder, and the library calls that
// say what its files must hold. Fixtures are made here with libpng and plain byte writing, not
// with the tool's own readers and writers, so a fault in those shows.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "common/rng.h"
#include "zok.hpp"

extern char** environ;

namespace zok::tool_test {

namespace fs = std::filesystem;

struct run_result {
  int exit_code = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<uint8_t> read_bytes(const fs::path& path) {
  const std::string text = read_text(path);
  return std::vector<uint8_t>(text.begin(), text.end());
}

inline void write_bytes(const fs::path& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(data), std::streamsize(size));
}
inline void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  write_bytes(path, bytes.data(), bytes.size());
}
inline void write_bytes(const fs::path& path, const std::string& bytes) {
  write_bytes(path, bytes.data(), bytes.size());
}

// A scratch folder per test; the tool runs with it as its working folder.
class tool_test : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zok-tool-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  fs::path path(const std::string& name) const { return dir_ / name; }

  // Runs `zok args...` in the scratch folder; standard input from stdin_file when given, and
  // standard output into stdout_file (such as "/dev/full") instead of run_result::out.
  run_result run(const std::vector<std::string>& args, const std::string& stdin_file = "",
                 const std::string& stdout_file = "") {
    static int counter = 0;
    const std::string tag = std::to_string(counter++);
    const fs::path out_file = dir_ / (".run-" + tag + ".out");
    const fs::path err_file = dir_ / (".run-" + tag + ".err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(
        &actions, 0, stdin_file.empty() ? "/dev/null" : path(stdin_file).c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1,
                                     stdout_file.empty() ? out_file.c_str() : stdout_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    std::vector<std::string> words{ZOK_TOOL_PATH};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const fs::path previous = fs::current_path();
    fs::current_path(dir_);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, ZOK_TOOL_PATH, &actions, nullptr, argv.data(), environ);
    fs::current_path(previous);
    posix_spawn_file_actions_destroy(&actions);
    run_result r;
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start " << ZOK_TOOL_PATH;
      return r;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (stdout_file.empty()) r.out = read_text(out_file);
    r.err = read_text(err_file);
    std::error_code ignored;
    fs::remove(out_file, ignored);
    fs::remove(err_file);
    return r;
  }

  // The names in the scratch folder (without the run captures).
  std::set<std::string> listing() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(".run-", 0) != 0) names.insert(name);
    }
    return names;
  }

  fs::path dir_;
};

// ---- pictures ----

// R, G, B bytes, rows top-down: ramps, fine detail and a block whose odd lines are shifted,
// with a little noise, so that rate control, field coding and the quantiser all have work.
inline std::vector<uint8_t> test_rgb(int32_t width, int32_t height, uint64_t seed) {
  zok::test::rng r(seed);
  std::vector<uint8_t> out(size_t(width) * size_t(height) * 3);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* p = &out[(size_t(y) * size_t(width) + size_t(x)) * 3];
      const int noise = r.uniform(-6, 6);
      int v[3] = {x * 255 / width, y * 255 / height, (x + y) % 64 * 4};
      if (x > width / 2 && y > height / 2) {
        const int shift = y % 2 ? 5 : -5;  // interlaced motion
        v[0] = v[1] = v[2] = ((x + shift) / 6) % 2 ? 220 : 30;
      } else if (x < width / 4 && y > height / 2) {
        v[0] = v[1] = v[2] = (x + y) % 2 ? 200 : 40;  // pixel checkerboard
      }
      for (int c = 0; c < 3; ++c) p[c] = uint8_t(std::clamp(v[c] + noise, 0, 255));
    }
  return out;
}

// Writes a PNG through libpng's simplified API. format is PNG_FORMAT_RGB, _RGBA or _GRAY;
// pixels hold 3, 4 or 1 bytes each.
inline bool write_png(const fs::path& path, int32_t width, int32_t height, uint32_t format,
                      const std::vector<uint8_t>& pixels) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = png_uint_32(width);
  image.height = png_uint_32(height);
  image.format = format;
  return png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr) != 0;
}

// Reads any PNG as R, G, B bytes.
inline bool read_png_rgb(const fs::path& path, int32_t& width, int32_t& height,
                         std::vector<uint8_t>& rgb) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGB;
  width = int32_t(image.width);
  height = int32_t(image.height);
  rgb.assign(PNG_IMAGE_SIZE(image), 0);
  return png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) != 0;
}

// R, G, B bytes as the codec's 3-byte B, G, R layouts hold them, and back.
inline std::vector<uint8_t> swap_rb(const std::vector<uint8_t>& rgb) {
  std::vector<uint8_t> out = rgb;
  for (size_t i = 0; i + 2 < out.size(); i += 3) std::swap(out[i], out[i + 2]);
  return out;
}

// 4:2:2 planes: Y width x height, Cb and Cr (width / 2) x height, 8- or 10-bit values.
struct planes {
  int32_t width = 0, height = 0;
  std::vector<uint16_t> y, cb, cr;
};

inline planes test_planes(int32_t width, int32_t height, int bits, uint64_t seed) {
  zok::test::rng r(seed);
  planes p{width, height, {}, {}, {}};
  const int top = (1 << bits) - 1;
  for (int32_t yy = 0; yy < height; ++yy)
    for (int32_t x = 0; x < width; ++x)
      p.y.push_back(uint16_t(std::clamp(
          (((x * 7 + yy * 3 + int(seed % 50)) % 256) << (bits - 8)) + r.uniform(-8, 8), 0, top)));
  for (int32_t yy = 0; yy < height; ++yy)
    for (int32_t x = 0; x < width / 2; ++x) {
      p.cb.push_back(uint16_t(std::clamp(((64 + x * 2) << (bits - 8)) + r.uniform(-4, 4), 0, top)));
      p.cr.push_back(uint16_t(std::clamp(((200 - yy) << (bits - 8)) + r.uniform(-4, 4), 0, top)));
    }
  return p;
}

// Planes as packed Y0 Cb Y1 Cr: bytes (8-bit) or 16-bit little-endian words (the 10-bit layout).
inline std::vector<uint8_t> pack(const planes& p, bool ten) {
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < p.height; ++y)
    for (int32_t k = 0; k < p.width / 2; ++k) {
      const size_t l = size_t(y) * size_t(p.width) + size_t(2 * k);
      const size_t c = size_t(y) * size_t(p.width / 2) + size_t(k);
      for (const uint16_t v : {p.y[l], p.cb[c], p.y[l + 1], p.cr[c]}) {
        if (ten) {
          out.push_back(uint8_t(v & 0xFF));
          out.push_back(uint8_t(v >> 8));
        } else {
          out.push_back(uint8_t(v));
        }
      }
    }
  return out;
}

inline planes unpack(const std::vector<uint8_t>& packed, int32_t width, int32_t height, bool ten) {
  planes p{width, height, {}, {}, {}};
  p.y.resize(size_t(width) * size_t(height));
  p.cb.resize(size_t(width / 2) * size_t(height));
  p.cr.resize(p.cb.size());
  auto at = [&](size_t i) {
    return ten ? uint16_t(packed[2 * i] | packed[2 * i + 1] << 8) : uint16_t(packed[i]);
  };
  for (int32_t y = 0; y < height; ++y)
    for (int32_t k = 0; k < width / 2; ++k) {
      const size_t base = (size_t(y) * size_t(width / 2) + size_t(k)) * 4;
      const size_t l = size_t(y) * size_t(width) + size_t(2 * k);
      const size_t c = size_t(y) * size_t(width / 2) + size_t(k);
      p.y[l] = at(base);
      p.cb[c] = at(base + 1);
      p.y[l + 1] = at(base + 2);
      p.cr[c] = at(base + 3);
    }
  return p;
}

// The planes of a Y4M frame as the file stores them: Y, then Cb, then Cr.
inline std::vector<uint8_t> y4m_frame_bytes(const planes& p, bool ten) {
  std::vector<uint8_t> out;
  for (const auto* plane : {&p.y, &p.cb, &p.cr})
    for (const uint16_t v : *plane) {
      out.push_back(uint8_t(v & 0xFF));
      if (ten) out.push_back(uint8_t(v >> 8));
    }
  return out;
}

// A Y4M stream: its header line (without the newline) and the frames' planes.
struct y4m_stream {
  std::string header;
  std::vector<std::vector<uint8_t>> frames;  // each frame's plane bytes
};

// Splits a Y4M file; false when it is not one.
inline bool parse_y4m(const std::vector<uint8_t>& bytes, size_t frame_size, y4m_stream& out) {
  const auto newline = std::find(bytes.begin(), bytes.end(), uint8_t('\n'));
  if (newline == bytes.end()) return false;
  out.header.assign(bytes.begin(), newline);
  size_t at = size_t(newline - bytes.begin()) + 1;
  while (at < bytes.size()) {
    if (bytes.size() - at < 6 + frame_size ||
        std::string(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + 6)) !=
            "FRAME\n")
      return false;
    at += 6;
    out.frames.emplace_back(bytes.begin() + std::ptrdiff_t(at),
                            bytes.begin() + std::ptrdiff_t(at + frame_size));
    at += frame_size;
  }
  return true;
}

// ---- the library calls the tool must agree with ----

inline std::vector<uint8_t> library_encode(const std::vector<uint8_t>& pixels, int32_t layout,
                                           int32_t width, int32_t height, int32_t capacity,
                                           int32_t quality = 4, uint32_t flags = 0) {
  std::vector<uint8_t> frame(static_cast<size_t>(capacity));
  const auto in = zok::top_down(std::span<const uint8_t>(pixels),
                                width * zok::layout_bytes_per_pixel(layout), layout);
  const zok::result<int32_t> r = zok::encode(in, width, height, frame, quality, flags);
  EXPECT_TRUE(r) << zok::message(r.err);
  frame.resize(size_t(r.value));
  return frame;
}

struct decoded {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;
};

inline decoded library_decode(const std::vector<uint8_t>& frame, uint32_t flags, int32_t layout) {
  const zok::result<zok::frame_info> info = zok::probe(frame, flags);
  EXPECT_TRUE(info) << zok::message(info.err);
  decoded d{info.value.width, info.value.height, {}};
  const int32_t stride = d.width * zok::layout_bytes_per_pixel(layout);
  d.pixels.assign(size_t(stride) * size_t(d.height), 0);
  EXPECT_EQ(zok::decode(frame, zok::top_down(std::span<uint8_t>(d.pixels), stride, layout), flags),
            zok::error::none);
  return d;
}

inline std::vector<uint8_t> concat(const std::vector<std::vector<uint8_t>>& parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace zok::tool_test
