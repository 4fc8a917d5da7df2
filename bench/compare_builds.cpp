// SPDX-License-Identifier: BSD-2-Clause
// Two builds of the shared library side by side in one process: each frame is decoded by both,
// alternately (which one goes first alternates too), into one picture buffer, each call timed
// on its own. A busy host disturbs the ratio of two neighbouring calls much less than it
// disturbs separate runs, so this is how two builds' decoding speeds are compared. Pin it to
// one core (taskset) and run it with the builds in both orders: copy the library first where
// both builds have the same file name, since a library already loaded is not loaded twice.
//
// Usage: zok_compare_builds LIB_A LIB_B [--rounds N] [--flags F] [--layout L] FRAME...
//   LIB_A, LIB_B  paths of two builds of libzok.so (with a slash, so that the loader does not
//                 search for them)
//   --rounds N    alternating pairs of calls per frame (default 100), after 5 to warm up
//   --flags F     the decode flags (zok.h; default 0: full size, all slices)
//   --layout L    the built-in pixel layout, 0..9 (zok.h; default 0, YUY2)
// For each frame it prints both builds' median times, the median of the per-pair ratios A/B,
// and whether the two builds' pictures are identical.
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "zok.hpp"

namespace {

using decode_fn = int32_t (*)(zok_decode_param*);

decode_fn load_decoder(const char* path) {
  void* const library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "zok_compare_builds: %s\n", dlerror());
    return nullptr;
  }
  auto* const decode = reinterpret_cast<decode_fn>(dlsym(library, "zok_decode"));
  if (decode == nullptr) std::fprintf(stderr, "zok_compare_builds: %s has no zok_decode\n", path);
  return decode;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

bool parse_number(const char* text, unsigned long low, unsigned long high, unsigned long& out) {
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 0);
  if (end == text || *end != '\0' || text[0] == '-' || value < low || value > high) return false;
  out = static_cast<unsigned long>(value);
  return true;
}

int usage() {
  std::fprintf(stderr,
               "usage: zok_compare_builds LIB_A LIB_B [--rounds N] [--flags F] [--layout L] "
               "FRAME...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return usage();
  unsigned long rounds = 100, flags = 0, layout = 0;
  std::vector<const char*> frames;
  for (int i = 3; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--rounds" || option == "--flags" || option == "--layout") {
      if (i + 1 >= argc) return usage();
      unsigned long& target = option == "--rounds" ? rounds : option == "--flags" ? flags : layout;
      const unsigned long high = option == "--rounds"  ? 1000000
                                 : option == "--flags" ? 0xFFFFFFFFul
                                                       : ZOK_LAYOUT_COUNT - 1;
      if (!parse_number(argv[++i], option == "--rounds" ? 1 : 0, high, target)) return usage();
    } else {
      frames.push_back(argv[i]);
    }
  }
  if (frames.empty()) return usage();
  static constexpr int32_t layout_bytes[ZOK_LAYOUT_COUNT] = {2, 4, 3, 4, 3, 4, 3, 4, 3, 4};
  const int32_t bytes_per_pixel = layout_bytes[layout];
  const decode_fn decode_a = load_decoder(argv[1]), decode_b = load_decoder(argv[2]);
  if (decode_a == nullptr || decode_b == nullptr) return 1;
  if (decode_a == decode_b) {
    std::fprintf(stderr, "zok_compare_builds: both paths load one library; copy one of them\n");
    return 1;
  }

  for (const char* path : frames) {
    std::ifstream file(path, std::ios::binary);
    std::vector<uint8_t> frame;
    if (file) frame.assign(std::istreambuf_iterator<char>(file), {});
    // The checked layer's probe reads nothing outside the file and refuses a frame whose own
    // length goes past it, so that neither build reads outside the buffer.
    const auto info = zok::probe(frame, uint32_t(flags));
    if (!file || file.bad() || info.err != zok::error::none) {
      std::fprintf(stderr, "zok_compare_builds: %s: %s\n", path,
                   file && !file.bad() ? zok::message(info.err) : "cannot be read");
      return 1;
    }
    const int32_t stride = info.value.width * bytes_per_pixel;
    std::vector<uint8_t> shared(size_t(stride) * size_t(info.value.height)),
        picture_a(shared.size()), picture_b(shared.size());
    const auto run = [&](decode_fn decode, uint8_t* picture) {
      zok_decode_param p{};
      p.frame = frame.data();
      p.flags = uint32_t(flags);
      p.picture = picture;
      p.stride = stride;
      p.pixel_layout = int32_t(layout);
      p.bytes_per_pixel = bytes_per_pixel;
      const auto start = std::chrono::steady_clock::now();
      decode(&p);
      return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
          .count();
    };
    for (int i = 0; i < 5; ++i) run(decode_a, shared.data()), run(decode_b, shared.data());
    std::vector<double> times_a, times_b, ratios;
    for (unsigned long i = 0; i < rounds; ++i) {
      double a, b;
      if (i % 2 == 0) {
        a = run(decode_a, shared.data());
        b = run(decode_b, shared.data());
      } else {
        b = run(decode_b, shared.data());
        a = run(decode_a, shared.data());
      }
      times_a.push_back(a);
      times_b.push_back(b);
      ratios.push_back(a / b);
    }
    run(decode_a, picture_a.data());
    run(decode_b, picture_b.data());
    std::printf("%-28s A %.3f ms  B %.3f ms  A/B median %.4f  %s\n", path, median(times_a),
                median(times_b), median(ratios),
                picture_a == picture_b ? "same pictures" : "DIFFERENT PICTURES");
  }
  return 0;
}
