// SPDX-License-Identifier: BSD-2-Clause
// zok compare's difference pictures, per-frame table, CSV and JSON, and zok rd's figures, run
// as a user would. Fixtures are Y4M streams whose luma differs at known pixels, so the
// difference picture can be checked pixel by pixel.
#include <nlohmann/json.hpp>
#include <sstream>

#include "tools/tool_support.h"

namespace zok::tool_test {
namespace {

// The header text in y4m_file repeats these numbers, so they must be changed together.
constexpr int32_t w = 160, h = 120;

// Builds a stream of one header line, then a FRAME line and the raw samples for each picture.
std::vector<uint8_t> y4m_file(const std::vector<planes>& frames) {
  const std::string head = "YUV4MPEG2 W160 H120 F25:1 Ip C422\n";
  std::vector<uint8_t> file(head.begin(), head.end());
  for (const planes& p : frames) {
    const std::string tag = "FRAME\n";
    file.insert(file.end(), tag.begin(), tag.end());
    const std::vector<uint8_t> bytes = y4m_frame_bytes(p, false);
    file.insert(file.end(), bytes.begin(), bytes.end());
  }
  return file;
}

// A copy of p with the luma changed by `by` at every pixel index of `where` (and one chroma
// sample changed, which the luma difference must not show).
planes changed(const planes& p, const std::vector<size_t>& where, int by) {
  planes q = p;
  // The clamp can swallow a change: a sample of 255 raised by 1 stays 255. The tests expect a
  // difference at each listed pixel, so their planes need room for the step.
  for (size_t i : where) q.y[i] = uint16_t(std::clamp(int(q.y[i]) + by, 0, 255));
  // Flipping the lowest bit moves the sample by exactly 1, so it stays in range.
  q.cb[7] = uint16_t(q.cb[7] ^ 1);
  return q;
}

class tool_quality : public tool_test {};

TEST_F(tool_quality, difference_picture_is_black_exactly_where_the_luma_agrees) {
  const planes a = test_planes(w, h, 8, 3);
  // Indices run row by row at 160 a row: 0 is the first pixel, 161 is row 1, column 1, 5000 is row
  // 31, column 40, and the last is 19199.
  const std::vector<size_t> where = {0, 161, 5000, size_t(w * h - 1)};
  const planes b = changed(a, where, 1);  // the smallest difference must still show
  write_bytes(path("a.y4m"), y4m_file({a}));
  write_bytes(path("b.y4m"), y4m_file({b}));
  struct style_case {
    std::vector<std::string> extra;
  };
  // The three styles are the default, the heat map, and a scale so small that 1 x 0.01 would round
  // to black. In each of them a differing pixel must still not be black.
  for (const style_case& c :
       {style_case{{}}, style_case{{"--diff-map", "heat"}}, style_case{{"--diff-scale", "0.01"}}}) {
    std::vector<std::string> args = {"compare", "a.y4m", "b.y4m", "--diff", "d.png"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const run_result r = run(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    int32_t dw = 0, dh = 0;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(read_png_rgb(path("d.png"), dw, dh, rgb));
    // The size is asserted first because the loop below indexes rgb with the fixture's own width
    // and height.
    ASSERT_EQ(dw, w);
    ASSERT_EQ(dh, h);
    for (size_t i = 0; i < size_t(w * h); ++i) {
      const bool differs = std::find(where.begin(), where.end(), i) != where.end();
      const bool black = rgb[3 * i] == 0 && rgb[3 * i + 1] == 0 && rgb[3 * i + 2] == 0;
      // Checks both directions: a changed pixel that is black fails, and so does an unchanged one
      // that is not. The last argument in the message tells the styles apart.
      ASSERT_EQ(black, !differs) << "pixel " << i << " with " << args.back();
    }
  }
  // Identical inputs: all zero, and the legend strip only below the picture.
  run_result r = run({"compare", "a.y4m", "a.y4m", "--diff", "same.png", "--diff-legend"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  int32_t dw = 0, dh = 0;
  std::vector<uint8_t> rgb;
  ASSERT_TRUE(read_png_rgb(path("same.png"), dw, dh, rgb));
  EXPECT_EQ(dw, w);
  EXPECT_GT(dh, h);
  // The picture takes up the first 160 x 120 x 3 = 57600 bytes, because the width is unchanged and
  // the legend adds rows underneath. Those further rows must hold something other than black.
  EXPECT_TRUE(std::all_of(rgb.begin(), rgb.begin() + w * h * 3, [](uint8_t v) { return v == 0; }));
  EXPECT_FALSE(std::all_of(rgb.begin() + w * h * 3, rgb.end(), [](uint8_t v) { return v == 0; }));
}

TEST_F(tool_quality, sequences_name_their_worst_frame_in_text_csv_json_and_pictures) {
  const planes a = test_planes(w, h, 8, 9);
  // Frame 1 differs most, frame 2 a little, frame 0 not at all.
  std::vector<size_t> many, few = {10, 20};
  // Every seventh pixel gives 2743 changed samples in frame 1, against two in frame 2.
  for (size_t i = 0; i < size_t(w * h); i += 7) many.push_back(i);
  write_bytes(path("a.y4m"), y4m_file({a, a, a}));
  write_bytes(path("b.y4m"), y4m_file({a, changed(a, many, 12), changed(a, few, 3)}));

  // The picture name has no frame pattern, so one file is written for the whole sequence and it
  // must show the worst frame.
  run_result r = run({"compare", "a.y4m", "b.y4m", "--per-frame", "--csv", "f.csv", "--diff",
                      "worst.png", "--diff-scale", "20"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("frame   PSNR-Y"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("worst PSNR-Y: frame 1 ("), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("difference picture worst.png (frame 1)"), std::string::npos) << r.out;
  int32_t dw = 0, dh = 0;
  std::vector<uint8_t> rgb;
  ASSERT_TRUE(read_png_rgb(path("worst.png"), dw, dh, rgb));
  // many[1] is pixel 7, raised by 12. Pixel 8 is not a multiple of 7, so it is unchanged and stays
  // black even at this scale.
  EXPECT_EQ(rgb[3 * many[1]], 240);  // 12 x 20
  EXPECT_EQ(rgb[3 * (many[1] + 1)], 0);

  // The CSV: a header and one row per frame, frame 0 exact.
  std::istringstream csv(read_text(path("f.csv")));
  std::string line;
  std::getline(csv, line);
  EXPECT_EQ(line, "frame,psnr_y,psnr_cb,psnr_cr,ssim_y,ms_ssim_y");
  std::vector<std::string> rows;
  while (std::getline(csv, line)) rows.push_back(line);
  ASSERT_EQ(rows.size(), 3u);
  // The ten characters cover the frame number and the first two PSNR columns; identical planes
  // have no error, so their PSNR is infinite.
  EXPECT_EQ(rows[0].substr(0, 10), "0,inf,inf,");

  // One difference picture per frame for a pattern; frame 0's is all black.
  r = run({"compare", "a.y4m", "b.y4m", "--diff", "d%02d.png", "-q"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The frame number in the pattern starts at 0, so the files are d00.png to d02.png.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(fs::exists(path("d0" + std::to_string(i) + ".png")));
  ASSERT_TRUE(read_png_rgb(path("d00.png"), dw, dh, rgb));
  EXPECT_TRUE(std::all_of(rgb.begin(), rgb.end(), [](uint8_t v) { return v == 0; }));

  // JSON: every documented key, the frames in order, the same figures as the CSV.
  r = run({"compare", "a.y4m", "b.y4m", "--json", "--diff", "j.png"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const nlohmann::json doc = nlohmann::json::parse(r.out);
  for (const char* key :
       {"a", "b", "width", "height", "bit_depth", "frame_count", "mean", "worst", "diff", "frames"})
    EXPECT_TRUE(doc.contains(key)) << key;
  ASSERT_EQ(doc["frames"].size(), 3u);
  // JSON has no number for infinity, so null stands where the CSV prints inf.
  EXPECT_TRUE(doc["frames"][0]["psnr_y"].is_null());  // infinite
  EXPECT_EQ(doc["worst"]["psnr_y"]["frame"], 1);
  EXPECT_EQ(doc["diff"]["frame"], 1);
  // The largest luma step in frame 1, in sample units.
  EXPECT_EQ(doc["diff"]["max_error"], 12);
  for (const char* key : {"psnr_y", "psnr_cb", "psnr_cr", "ssim_y", "ms_ssim_y"})
    EXPECT_TRUE(doc["frames"][1].contains(key)) << key;
  char text[32];
  // Formats the JSON number with six decimals, as the CSV does, so that the two can be compared as
  // text.
  std::snprintf(text, sizeof text, "%.6f", doc["frames"][1]["psnr_y"].get<double>());
  // Skips the frame number and its comma, \"1,\", and compares just as many characters as the JSON
  // figure has.
  EXPECT_EQ(rows[1].substr(2, std::strlen(text)), text);
}

TEST_F(tool_quality, compare_refuses_options_that_do_not_fit_together) {
  const planes a = test_planes(w, h, 8, 1);
  write_bytes(path("a.y4m"), y4m_file({a}));
  // In turn: a map without a picture to apply it to, JSON together with quiet output, a negative
  // scale, and an unknown map name.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"compare", "a.y4m", "a.y4m", "--diff-map", "heat"},
           {"compare", "a.y4m", "a.y4m", "--json", "-q"},
           {"compare", "a.y4m", "a.y4m", "--diff", "d.png", "--diff-scale", "-2"},
           {"compare", "a.y4m", "a.y4m", "--diff", "d.png", "--diff-map", "rainbow"}}) {
    const run_result r = run(args);
    EXPECT_EQ(r.exit_code, 2) << args.back() << ": " << r.err;
    // The options must be checked before output starts, so a refused command leaves no picture
    // behind.
    EXPECT_FALSE(fs::exists(path("d.png")));
  }
}

TEST_F(tool_quality, rd_figures_equal_compare_of_the_same_encodes) {
  const planes a = test_planes(w, h, 8, 21);
  write_bytes(path("a.y4m"), y4m_file({a}));
  // The range is first:last:step, so 1:2:0.5 asks for 1, 1.5 and 2 bits per pixel.
  run_result r = run({"rd", "a.y4m", "--no-plot", "--csv", "rd.csv", "--bpp", "1:2:0.5"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::istringstream csv(read_text(path("rd.csv")));
  std::string line;
  std::getline(csv, line);
  // rfind with position 0 tests for a prefix, so columns after psnr_y may be added without
  // breaking this line. The indices used below still depend on the column order.
  EXPECT_EQ(line.rfind("picture,codec,target_bpp,bytes,bpp,psnr_y,", 0), 0u) << line;
  int zok_rows = 0;
  while (std::getline(csv, line)) {
    std::vector<std::string> f;
    std::stringstream fields(line);
    for (std::string s; std::getline(fields, s, ',');) f.push_back(s);
    ASSERT_GE(f.size(), 12u) << line;
    // Rows of other codecs are passed over, since the encode command below cannot reproduce them.
    if (f[1] != "zok" && f[1] != "zok-tuned") continue;
    ++zok_rows;
    // The rate is passed on as the text from the CSV, so no rounding comes between the two
    // encodes. Codec zok maps to the default tuning and zok-tuned to quality.
    r = run({"encode", "a.y4m", "-o", "x.zok", "--bpp", f[2], "-q", "--tune",
             f[1] == "zok" ? "default" : "quality"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The sizes must match to the byte, which shows that rd and encode use the same settings.
    EXPECT_EQ(std::to_string(fs::file_size(path("x.zok"))), f[3]);
    r = run({"compare", "a.y4m", "x.zok", "--json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const nlohmann::json doc = nlohmann::json::parse(r.out);
    // Both figures have been through decimal text, hence the small tolerance.
    EXPECT_NEAR(doc["mean"]["psnr_y"].get<double>(), std::stod(f[5]), 1e-6) << line;
    EXPECT_NEAR(doc["mean"]["psnr_cr"].get<double>(), std::stod(f[7]), 1e-6) << line;
    EXPECT_NEAR(doc["mean"]["ssim_y"].get<double>(), std::stod(f[8]), 1e-6) << line;
  }
  // Without this count the test would pass even if the loop had skipped all the rows.
  EXPECT_EQ(zok_rows, 6);  // three rates, each by both modes
  r = run({"rd", "a.y4m", "--no-plot", "--json", "--bpp", "1:1:1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(nlohmann::json::parse(r.out)["points"].empty());
}

// md5sum's digest of a file, from the system's own command.
std::string md5sum_of(const fs::path& file) {
  const std::string command = "md5sum '" + file.string() + "'";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return "";
  // Room for 32 hex digits and a closing zero.
  char digest[33] = {};
  // md5sum prints the digest first, so the file name after it is left unread.
  const size_t got = std::fread(digest, 1, 32, pipe);
  ::pclose(pipe);
  // Fewer than 32 characters means the command gave no digest, and the empty string tells the
  // caller so.
  return got == 32 ? std::string(digest, 32) : "";
}

TEST_F(tool_quality, decode_md5_equals_md5sum_of_the_samples_as_written) {
  // /dev/null reads as empty, and this is the MD5 of empty input. The probe therefore tests that
  // the command exists and that its output is read correctly.
  if (md5sum_of("/dev/null") != "d41d8cd98f00b204e9800998ecf8427e") GTEST_SKIP() << "no md5sum";
  std::vector<std::vector<uint8_t>> frames;
  for (uint64_t seed : {1, 2, 3})
    frames.push_back(
        library_encode(pack(test_planes(w, h, 8, seed), false), ZOK_LAYOUT_YUY2, w, h, 4000));
  write_bytes(path("three.zok"), concat(frames));
  for (const char* kind : {"yuy2", "yuv10"}) {
    // The format is given by the file extension alone here; the run without an output has to name
    // it with -f.
    const std::string out = std::string("all.") + kind;
    const run_result r = run({"decode", "three.zok", "-o", out, "--md5", "-q"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The line has md5sum's own layout: digest, two spaces, file name.
    EXPECT_EQ(r.out, md5sum_of(path(out)) + "  " + out + "\n");
    // Without an output the digest is the same samples'.
    const run_result bare = run({"decode", "three.zok", "--md5", "-f", kind, "-q"});
    ASSERT_EQ(bare.exit_code, 0) << bare.err;
    EXPECT_EQ(bare.out, md5sum_of(path(out)) + "\n");
  }
  // Per frame: each line is the digest of that frame decoded alone.
  const run_result r = run({"decode", "three.zok", "--framemd5", "-q"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string expected;
  for (size_t i = 0; i < frames.size(); ++i) {
    write_bytes(path("one.zok"), frames[i]);
    // Each turn overwrites one.zok and one.yuy2, so the digest has to be taken before the next
    // frame.
    ASSERT_EQ(run({"decode", "one.zok", "-o", "one.yuy2", "-q"}).exit_code, 0);
    expected += "frame " + std::to_string(i) + ": " + md5sum_of(path("one.yuy2")) + "\n";
  }
  EXPECT_EQ(r.out, expected);
  // With the pictures on standard output the digest goes to standard error.
  const run_result piped = run({"decode", "three.zok", "-o", "-", "-f", "yuy2", "--md5", "-q"});
  ASSERT_EQ(piped.exit_code, 0) << piped.err;
  write_bytes(path("piped.yuy2"), piped.out);
  // The comparison is exact, so -q must keep other messages off standard error. The name shown is
  // the dash given as output.
  EXPECT_EQ(piped.err, md5sum_of(path("piped.yuy2")) + "  -\n");
}

TEST_F(tool_quality, every_command_that_prints_results_gives_json_with_its_keys) {
  const planes a = test_planes(w, h, 8, 4);
  write_bytes(path("a.y4m"), y4m_file({a, a}));
  // The decode, compare and info cases below read this file, so it has to exist before they run.
  ASSERT_EQ(run({"encode", "a.y4m", "-o", "a.zok", "-q"}).exit_code, 0);
  struct json_case {
    std::vector<std::string> args;
    std::vector<std::string> keys;
  };
  const std::vector<json_case> cases = {
      {{"encode", "a.y4m", "-o", "b.zok", "--psnr", "--json"},
       {"input", "output", "container", "frames", "width", "height", "format_id", "capacity",
        "quality", "bytes", "mean_bytes", "bits_per_pixel", "psnr"}},
      {{"decode", "a.zok", "-o", "a.y4m.out.y4m", "--md5", "--framemd5", "--json"},
       {"input", "output", "output_format", "size", "width", "height", "frames", "md5",
        "frame_md5"}},
      {{"compare", "a.y4m", "a.zok", "--json"}, {"mean", "worst", "frames", "frame_count"}},
      {{"bench", "--size", "160x120", "--bpp", "2", "--json"},
       {"picture", "width", "height", "encode", "decode"}},
      {{"rd", "a.y4m", "--no-plot", "--json", "--bpp", "1:2:1"}, {"points"}},
      {{"info", "a.zok", "--json"}, {"frames"}},
  };
  for (const json_case& c : cases) {
    const run_result r = run(c.args);
    ASSERT_EQ(r.exit_code, 0) << c.args[0] << ": " << r.err;
    nlohmann::json doc;
    // Parsing the whole of standard output also proves that no progress or summary text is mixed
    // into the JSON.
    ASSERT_NO_THROW(doc = nlohmann::json::parse(r.out)) << c.args[0] << ": " << r.out;
    for (const std::string& key : c.keys) EXPECT_TRUE(doc.contains(key)) << c.args[0] << " " << key;
  }
  const nlohmann::json decoded =
      nlohmann::json::parse(run({"decode", "a.zok", "--md5", "--json"}).out);
  // For decode, frames is a number, here the two pictures of a.zok, whereas compare gives an array
  // under the same key.
  EXPECT_EQ(decoded["frames"], 2);
  // The key stays present when no output was named, with null as its value.
  EXPECT_TRUE(decoded["output"].is_null());
  EXPECT_EQ(decoded["md5"].get<std::string>().size(), 32u);
  // --json beside pictures on standard output is refused.
  EXPECT_EQ(run({"decode", "a.zok", "-o", "-", "-f", "yuy2", "--json"}).exit_code, 2);
  EXPECT_EQ(run({"encode", "a.y4m", "-o", "-", "--json"}).exit_code, 2);
}

}  // namespace
}  // namespace zok::tool_test
