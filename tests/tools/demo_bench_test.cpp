// SPDX-License-Identifier: BSD-2-Clause
// zok demo and zok bench: the files and figures they print agree with the library.
#include <sstream>

#include "tools/tool_support.h"

namespace zok::tool_test {
namespace {

class tool_demo_bench : public tool_test {};

// The whitespace-separated words of the line of `text` that starts with `start`.
std::vector<std::vector<std::string>> lines_starting(const std::string& text,
                                                     const std::string& start) {
  std::vector<std::vector<std::string>> out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(start, 0) != 0) continue;
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    out.push_back(w);
  }
  return out;
}

TEST_F(tool_demo_bench, demo_writes_what_the_library_decodes_and_measures_each_size_fairly) {
  const run_result r = run({"demo", "-o", "shown", "--sizes", "160x120,352x288", "--bpp", "1,2"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find('\033'), std::string::npos) << "terminal codes on a non-terminal";
  const char* sizes[] = {"full", "half", "quarter", "field1", "field2", "eighth"};
  const uint32_t flags[] = {0,
                            ZOK_DECODE_HALF_WIDTH,
                            ZOK_DECODE_QUARTER,
                            ZOK_DECODE_QUARTER | ZOK_DECODE_SINGLE_FIELD | ZOK_DECODE_FIRST_FIELD,
                            ZOK_DECODE_QUARTER | ZOK_DECODE_SINGLE_FIELD,
                            ZOK_DECODE_EIGHTH};
  for (const std::string picture : {"160x120", "352x288"}) {
    const auto rows = lines_starting(r.out, picture);
    ASSERT_EQ(rows.size(), 4u) << r.out;  // two in the encode table, two in the decode table
    for (int rate = 0; rate < 2; ++rate) {
      SCOPED_TRACE(picture + " at " + std::to_string(rate + 1) + " bpp");
      const std::string stem = "shown/" + picture + "-" + std::to_string(rate + 1) + "bpp";
      const std::vector<uint8_t> frame = read_bytes(path(stem + ".zok"));
      ASSERT_TRUE(zok::probe(frame)) << stem;
      EXPECT_EQ(rows[size_t(rate)][2], std::to_string(frame.size()));  // the bytes column
      for (int s = 0; s < 6; ++s) {
        int32_t w = 0, h = 0;
        std::vector<uint8_t> rgb;
        ASSERT_TRUE(read_png_rgb(path(stem + "-" + sizes[s] + ".png"), w, h, rgb)) << sizes[s];
        const decoded d = library_decode(frame, flags[s], ZOK_LAYOUT_BGR_601_FULL);
        EXPECT_EQ(w, d.width);
        EXPECT_EQ(h, d.height);
        EXPECT_EQ(rgb, swap_rb(d.pixels)) << sizes[s];
      }
      // The decode table gives "ms (PSNR)" per size. Quarter size is measured against the
      // source sampled as quarter size samples it, so it lies close to half width (measured
      // against pixel pairs of every line), not far below.
      const std::vector<std::string>& decode_row = rows[size_t(2 + rate)];
      ASSERT_EQ(decode_row.size(), 2u + 12u);
      auto bracketed = [](const std::string& word) {
        return std::stod(word.substr(1, word.size() - 2));
      };
      const double half = bracketed(decode_row[5]), quarter = bracketed(decode_row[7]);
      EXPECT_GT(quarter, half - 3.0) << "half " << half << " dB, quarter " << quarter << " dB";
    }
  }
}

TEST_F(tool_demo_bench, bench_reports_the_frames_the_library_makes) {
  constexpr int32_t w = 352, h = 288;
  const std::vector<uint8_t> rgb = test_rgb(w, h, 11);
  ASSERT_TRUE(write_png(path("photo.png"), w, h, PNG_FORMAT_RGB, rgb));
  const run_result r = run({"bench", "photo.png", "--bpp", "1,2", "--time", "0", "--layout", "rgb",
                            "--slices", "--threads", "2"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Encode rows: target, capacity, bytes, bits/px, PSNR-Y, ms, MP/s.
  const auto encode_rows = lines_starting(r.out, "1.00 ");
  const auto second = lines_starting(r.out, "2.00 ");
  ASSERT_EQ(encode_rows.size(), 1u) << r.out;
  ASSERT_EQ(second.size(), 1u) << r.out;
  const std::vector<uint8_t> bgr = swap_rb(rgb);
  std::vector<std::vector<uint8_t>> frames;
  for (const auto& row : {encode_rows[0], second[0]}) {
    ASSERT_EQ(row.size(), 7u);
    const int32_t capacity = std::stoi(row[1]);
    frames.push_back(library_encode(bgr, ZOK_LAYOUT_BGR_601_FULL, w, h, capacity));
    EXPECT_EQ(row[2], std::to_string(frames.back().size()));
  }
  EXPECT_EQ(std::stoi(encode_rows[0][1]), 12672);  // 1 * 352 * 288 / 8
  EXPECT_EQ(std::stoi(second[0][1]), 25344);
  // Decode rows: bits/px, size, picture, ms, MP/s, PSNR-Y; six sizes per frame.
  const char* sizes[] = {"full", "half", "quarter", "field1", "field2", "eighth"};
  const char* pictures[] = {"352x288", "176x288", "176x144", "176x144", "176x144", "44x36"};
  for (const auto& frame : frames) {
    char bpp[16];
    std::snprintf(bpp, sizeof bpp, "%.3f", double(frame.size()) * 8.0 / (w * h));
    const auto rows = lines_starting(r.out, std::string(bpp) + " ");
    // The encode table shows the same figure one column later, so only decode rows, the
    // frames-per-second row and the slice row start with it.
    ASSERT_EQ(rows.size(), 8u) << bpp << "\n" << r.out;
    for (int s = 0; s < 6; ++s) {
      EXPECT_EQ(rows[size_t(s)][1], sizes[s]);
      EXPECT_EQ(rows[size_t(s)][2], pictures[s]);
    }
    ASSERT_EQ(rows[6].size(), 3u);  // bits/px, encode and decode frames per second
    EXPECT_GT(std::stod(rows[6][1]), 0.0);
    EXPECT_GT(std::stod(rows[6][2]), 0.0);
    EXPECT_EQ(rows[7].size(), 4u);  // bits/px, one call, four calls, speed-up
  }
  EXPECT_NE(r.out.find("frames per second with 2 threads"), std::string::npos) << r.out;
}

TEST_F(tool_demo_bench, bench_measures_a_picture_as_encode_encodes_it) {
  constexpr int32_t w = 352, h = 288;
  ASSERT_TRUE(write_png(path("photo.png"), w, h, PNG_FORMAT_RGB, test_rgb(w, h, 12)));
  for (const std::vector<std::string>& colours :
       {std::vector<std::string>{},
        std::vector<std::string>{"--matrix", "709", "--range", "studio"}}) {
    SCOPED_TRACE(colours.empty() ? "default colours" : "709 studio");
    std::vector<std::string> args{"encode", "photo.png", "-o",     "x.zok",
                                  "--bpp",  "3",         "--psnr", "-q"};
    args.insert(args.end(), colours.begin(), colours.end());
    run_result r = run(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string psnr_y = r.out.substr(7, r.out.find(' ', 7) - 7);  // "PSNR Y 41.23 ..."
    const size_t bytes = read_bytes(path("x.zok")).size();

    args = {"bench", "photo.png", "--bpp", "3", "--time", "0", "-t", "1", "-q"};
    args.insert(args.end(), colours.begin(), colours.end());
    r = run(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.find("zok bench:"), std::string::npos) << r.out;  // -q: tables only
    const auto row = lines_starting(r.out, "3.00 ");
    ASSERT_EQ(row.size(), 1u) << r.out;
    EXPECT_EQ(row[0][2], std::to_string(bytes)) << r.out;
    EXPECT_EQ(row[0][4], psnr_y) << r.out;
  }
}

}  // namespace
}  // namespace zok::tool_test
