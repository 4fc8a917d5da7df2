// SPDX-License-Identifier: BSD-2-Clause
// zok info --check on raw .zok streams: every stretch of damage is named by frame index and
// bytes, and the reading resumes at the next whole frame.
#include <nlohmann/json.hpp>

#include "tools/tool_support.h"

namespace zok::tool_test {
namespace {

class tool_info_check : public tool_test {
 protected:
  // a.zok of `count` 160x120 frames; the offset of each frame and the end.
  std::vector<size_t> encode(int count) {
    std::string text = "YUV4MPEG2 W160 H120 F25:1 C422\n";
    std::vector<uint8_t> file(text.begin(), text.end());
    for (int i = 0; i < count; ++i) {
      const std::string frame_line = "FRAME\n";
      file.insert(file.end(), frame_line.begin(), frame_line.end());
      const std::vector<uint8_t> bytes =
          y4m_frame_bytes(test_planes(160, 120, 8, 7 + uint64_t(i)), false);
      file.insert(file.end(), bytes.begin(), bytes.end());
    }
    write_bytes(path("in.y4m"), file);
    EXPECT_EQ(run({"encode", "in.y4m", "-o", "a.zok", "--bpp", "3"}).exit_code, 0);
    const nlohmann::json doc = nlohmann::json::parse(run({"info", "--json", "a.zok"}).out);
    std::vector<size_t> at;
    for (const auto& f : doc.at("frames")) at.push_back(f.at("offset"));
    at.push_back(doc.at("total_bytes"));
    return at;
  }
};

TEST_F(tool_info_check, damage_in_a_raw_stream_is_named_and_read_past) {
  const std::vector<size_t> at = encode(10);
  const std::vector<uint8_t> good = read_bytes(path("a.zok"));
  std::vector<uint8_t> b = good;
  b[at[2]] = 'X';        // frame 2: no magic
  b[at[5] + 3] = 0x7F;   // frame 5: no such format
  b[at[7] + 4] ^= 0x80;  // frame 7: a slice table that does not hold
  // Frame 8 cut short and followed by frame 9; the last frame cut at the end.
  std::vector<uint8_t> damaged(b.begin(), b.begin() + std::ptrdiff_t(at[8] + 1000));
  damaged.insert(damaged.end(), b.begin() + std::ptrdiff_t(at[9]), b.end() - 500);
  write_bytes(path("bad.zok"), damaged);
  const size_t cut8 = at[8], nine = at[8] + 1000;
  struct expected {
    size_t index, offset, bytes;
  };
  const std::vector<expected> want = {{2, at[2], at[3] - at[2]},
                                      {5, at[5], at[6] - at[5]},
                                      {7, at[7], at[8] - at[7]},
                                      {8, cut8, 1000},
                                      {9, nine, at[10] - at[9] - 500}};

  run_result r = run({"info", "--check", "bad.zok"});
  EXPECT_EQ(r.exit_code, 1);
  for (const expected& e : want) {
    const std::string line = "frame " + std::to_string(e.index) + ": at byte " +
                             std::to_string(e.offset) + ", " + std::to_string(e.bytes) + " bytes";
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    EXPECT_NE(
        r.err.find("frame " + std::to_string(e.index) + " at byte " + std::to_string(e.offset)),
        std::string::npos)
        << r.err;
  }
  for (const int whole : {0, 1, 3, 4, 6})
    EXPECT_NE(r.out.find("frame " + std::to_string(whole) + ": format"), std::string::npos)
        << r.out;
  EXPECT_NE(r.out.find("5 frames"), std::string::npos) << r.out;

  const nlohmann::json doc =
      nlohmann::json::parse(run({"info", "--check", "--json", "bad.zok"}).out);
  ASSERT_EQ(doc.at("damaged").size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(doc.at("damaged")[i].at("index"), want[i].index);
    EXPECT_EQ(doc.at("damaged")[i].at("offset"), want[i].offset);
    EXPECT_EQ(doc.at("damaged")[i].at("bytes"), want[i].bytes);
    EXPECT_FALSE(doc.at("damaged")[i].at("reason").get<std::string>().empty());
  }
  EXPECT_EQ(doc.at("frame_count"), 5);
  EXPECT_EQ(doc.at("check").at("crc"), "none");

  // Without --check the listing stops at the first damage, as before.
  r = run({"info", "bad.zok"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out.find("frame 3: format"), std::string::npos) << r.out;
  // An undamaged stream passes.
  EXPECT_EQ(run({"info", "--check", "a.zok"}).exit_code, 0);
}

}  // namespace
}  // namespace zok::tool_test
