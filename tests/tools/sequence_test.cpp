// SPDX-License-Identifier: BSD-2-Clause
// Whole sequences through the tool's pipeline (reading, the frames on the pool, writing): the
// same bytes at every thread count, with more frames than are ever in flight, and a frame that
// breaks in the middle of a sequence keeping the frames before it whatever the threads.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "tools/tool_support.h"

namespace zok::tool_test {
namespace {

class tool_sequence : public tool_test {
 protected:
  // A Y4M stream of `count` frames at 8 or 10 bits; returns the frames' planes.
  std::vector<planes> write_y4m(const std::string& name, int32_t w, int32_t h, int bits,
                                int count) {
    std::vector<planes> source;
    const std::string head = "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) +
                             " F25:1 Ip " + (bits == 10 ? "C422p10" : "C422") + "\n";
    std::vector<uint8_t> file(head.begin(), head.end());
    for (int i = 0; i < count; ++i) {
      source.push_back(test_planes(w, h, bits, 90 + uint64_t(i) * 7));
      const std::string frame_line = "FRAME\n";
      file.insert(file.end(), frame_line.begin(), frame_line.end());
      const std::vector<uint8_t> bytes = y4m_frame_bytes(source.back(), bits == 10);
      file.insert(file.end(), bytes.begin(), bytes.end());
    }
    write_bytes(path(name), file);
    return source;
  }
};

const char* const thread_counts[] = {"1", "3", "8", "16"};

struct sequence_case {
  int bits;
  const char* output;  // the encode's output: .zok or .mkv
};

// 20 frames: more than the frames in flight at any of the thread counts (threads + 2), so
// buffers are used again for later frames; 2 decode parts per frame at 3 threads, 4 from 4
// threads on.
TEST_F(tool_sequence, y4m_and_matroska_sequences_are_the_same_at_every_thread_count) {
  constexpr int32_t w = 176, h = 144;
  constexpr int count = 20;
  for (const sequence_case& c :
       {sequence_case{8, "seq.zok"}, sequence_case{10, "seq.zok"}, sequence_case{8, "seq.mkv"}}) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits into " + c.output);
    const bool ten = c.bits == 10;
    const int32_t layout = ten ? ZOK_LAYOUT_YUV422_10BIT : ZOK_LAYOUT_YUY2;
    const std::vector<planes> source = write_y4m("in.y4m", w, h, c.bits, count);
    std::vector<std::vector<uint8_t>> frames;
    for (const planes& p : source)
      frames.push_back(library_encode(pack(p, ten), layout, w, h, 12000));
    std::vector<uint8_t> expected_y4m;
    std::vector<uint8_t> expected_quarter;
    {
      const std::string head =
          std::string("YUV4MPEG2 W176 H144 F25:1 Ip ") + (ten ? "C422p10" : "C422") + "\n";
      expected_y4m.assign(head.begin(), head.end());
      for (const auto& f : frames) {
        const std::string frame_line = "FRAME\n";
        expected_y4m.insert(expected_y4m.end(), frame_line.begin(), frame_line.end());
        const std::vector<uint8_t> bytes =
            y4m_frame_bytes(unpack(library_decode(f, 0, layout).pixels, w, h, ten), ten);
        expected_y4m.insert(expected_y4m.end(), bytes.begin(), bytes.end());
        const std::vector<uint8_t> q =
            library_decode(f, ZOK_DECODE_QUARTER, ZOK_LAYOUT_YUY2).pixels;
        expected_quarter.insert(expected_quarter.end(), q.begin(), q.end());
      }
    }
    std::vector<uint8_t> first_container;
    for (const char* threads : thread_counts) {
      SCOPED_TRACE(std::string("--threads ") + threads);
      run_result r = run(
          {"encode", "in.y4m", "-o", c.output, "--capacity", "12000", "-q", "--threads", threads});
      ASSERT_EQ(r.exit_code, 0) << r.err;
      const std::vector<uint8_t> encoded = read_bytes(path(c.output));
      if (std::string(c.output) == "seq.zok") {
        EXPECT_EQ(encoded, concat(frames));
      } else if (first_container.empty()) {
        first_container = encoded;
        ASSERT_FALSE(first_container.empty());
      } else {
        EXPECT_EQ(encoded, first_container);
      }
      std::vector<std::string> args = {"decode", c.output,    "-o",   "out.y4m",
                                       "-q",     "--threads", threads};
      if (ten) args.insert(args.end(), {"--depth", "10"});
      r = run(args);
      ASSERT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(read_bytes(path("out.y4m")), expected_y4m);
      r = run({"decode", c.output, "-o", "out.yuy2", "--quarter", "-q", "--threads", threads});
      ASSERT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(read_bytes(path("out.yuy2")), expected_quarter);
    }
  }
}

// From a regular file the workers read each frame's bytes themselves; from a pipe the reading
// thread takes them in turn. Both give the same frames, also when the stream is cut inside a
// frame (the whole frames before it are kept) or ends in a partial FRAME line.
TEST_F(tool_sequence, y4m_from_a_file_and_from_a_pipe_give_the_same_frames) {
  constexpr int32_t w = 176, h = 144;
  const std::vector<planes> source = write_y4m("in.y4m", w, h, 8, 12);
  const std::vector<uint8_t> whole = read_bytes(path("in.y4m"));
  std::vector<std::vector<uint8_t>> frames;
  for (const planes& p : source)
    frames.push_back(library_encode(pack(p, false), ZOK_LAYOUT_YUY2, w, h, 12000));
  const size_t head =
      size_t(std::find(whole.begin(), whole.end(), uint8_t('\n')) - whole.begin()) + 1;
  const size_t frame_bytes = 6 + size_t(w) * size_t(h) * 2;
  struct cut_case {
    size_t length;
    size_t kept;
  };
  for (const cut_case& c : {cut_case{whole.size(), 12}, cut_case{head + 5 * frame_bytes + 900, 5},
                            cut_case{head + 7 * frame_bytes + 3, 7}}) {
    SCOPED_TRACE(c.length);
    write_bytes(path("cut.y4m"), whole.data(), c.length);
    std::vector<std::vector<uint8_t>> kept(frames.begin(), frames.begin() + std::ptrdiff_t(c.kept));
    for (const bool piped : {false, true}) {
      SCOPED_TRACE(piped ? "pipe" : "file");
      fs::remove(path("out.zok"));
      std::vector<std::string> args = {"encode", "cut.y4m", "-o",        "out.zok", "--capacity",
                                       "12000",  "-q",      "--threads", "4"};
      std::thread feeder;
      if (piped) {
        fs::remove(path("in.fifo"));
        ASSERT_EQ(::mkfifo(path("in.fifo").c_str(), 0600), 0);
        args[1] = "in.fifo";
        feeder = std::thread([&, name = path("in.fifo")] {
          const int fd = ::open(name.c_str(), O_WRONLY);
          if (fd < 0) return;
          for (size_t at = 0; at < c.length;) {
            const ssize_t n = ::write(fd, whole.data() + at, c.length - at);
            if (n <= 0) break;
            at += size_t(n);
          }
          ::close(fd);
        });
      }
      const run_result r = run(args);
      if (feeder.joinable()) feeder.join();
      EXPECT_EQ(r.exit_code, c.kept == 12 ? 0 : 1) << r.err;
      EXPECT_EQ(read_bytes(path("out.zok")), concat(kept));
      if (c.kept < 12)
        EXPECT_NE(r.err.find("frame " + std::to_string(c.kept)), std::string::npos) << r.err;
    }
  }
}

// A sequence that breaks at frame 3 of 8, where the reading thread cannot see it (a 10-bit
// sample out of range, a numbered PNG of another size or one that is no PNG): the three
// frames before it are kept and the message names the frame, at every thread count.
TEST_F(tool_sequence, a_frame_broken_mid_sequence_keeps_the_frames_before_it) {
  constexpr int32_t w = 160, h = 120;
  constexpr int count = 8, broken = 3;
  struct break_case {
    const char* name;
    const char* input;
    std::vector<std::string> message;
  };
  const std::vector<break_case> cases = {
      {"10-bit sample", "in.y4m", {"in.y4m: frame 3 holds the sample 1500, outside the 10-bit"}},
      {"picture size",
       "in%02d.png",
       {"in03.png: 176x144 differs from the first picture's 160x120"}},
      {"not a PNG", "in%02d.png", {"in03.png"}},
  };
  for (const break_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<uint8_t>> frames;
    if (std::string(c.input) == "in.y4m") {
      std::vector<planes> source = write_y4m("in.y4m", w, h, 10, count);
      for (int i = 0; i < broken; ++i)
        frames.push_back(
            library_encode(pack(source[size_t(i)], true), ZOK_LAYOUT_YUV422_10BIT, w, h, 4000));
      // Out of range at the end of the luma plane and, later in the stream, in Cr: the first
      // in stream order is named.
      source[broken].y.back() = 1500;
      source[broken].cr.back() = 2000;
      std::vector<uint8_t> file = read_bytes(path("in.y4m"));
      const std::vector<uint8_t> bytes = y4m_frame_bytes(source[broken], true);
      const size_t frame_size = 6 + bytes.size();
      const size_t at = size_t(std::find(file.begin(), file.end(), uint8_t('\n')) - file.begin()) +
                        1 + broken * frame_size + 6;
      std::copy(bytes.begin(), bytes.end(), file.begin() + std::ptrdiff_t(at));
      write_bytes(path("in.y4m"), file);
    } else {
      for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "in%02d.png", i);
        const bool other_size = i == broken && std::string(c.name) == "picture size";
        const int32_t pw = other_size ? 176 : w, ph = other_size ? 144 : h;
        const std::vector<uint8_t> rgb = test_rgb(pw, ph, 30 + uint64_t(i));
        ASSERT_TRUE(write_png(path(name), pw, ph, PNG_FORMAT_RGB, rgb));
        if (i == broken && std::string(c.name) == "not a PNG")
          write_bytes(path(name), "not a picture");
        if (i < broken)
          frames.push_back(library_encode(swap_rb(rgb), ZOK_LAYOUT_BGR_601_FULL, w, h, 4000));
      }
    }
    for (const char* threads : thread_counts) {
      SCOPED_TRACE(std::string("--threads ") + threads);
      const run_result r = run(
          {"encode", c.input, "-o", "out.zok", "--capacity", "4000", "-q", "--threads", threads});
      EXPECT_EQ(r.exit_code, 1);
      for (const std::string& piece : c.message)
        EXPECT_NE(r.err.find(piece), std::string::npos) << "'" << piece << "' not in: " << r.err;
      EXPECT_NE(r.err.find("the 3 frames before it are in out.zok"), std::string::npos) << r.err;
      EXPECT_EQ(read_bytes(path("out.zok")), concat(frames));
    }
  }
}

// With several threads PNG files are made and written by the workers and put in place in order
// (TIFF and DPX written in order): a file that cannot be made stops the run there, the files
// before it in place and none after it (nor a temporary) left, whichever workers had gone ahead.
TEST_F(tool_sequence, a_picture_file_that_cannot_be_made_stops_the_sequence_in_order) {
  constexpr int32_t w = 160, h = 120;
  std::vector<uint8_t> raw;
  for (uint64_t i = 0; i < 12; ++i) {
    const std::vector<uint8_t> f = pack(test_planes(w, h, 8, 60 + i), false);
    raw.insert(raw.end(), f.begin(), f.end());
  }
  write_bytes(path("in.yuy2"), raw);
  ASSERT_EQ(run({"encode", "in.yuy2", "-s", "160x120", "-o", "in.zok", "-q"}).exit_code, 0);
  ASSERT_EQ(run({"decode", "in.zok", "-o", "one%02d.tif", "-q", "-t", "1"}).exit_code, 0);
  for (const char* kind : {"png", "tif", "dpx"}) {
    SCOPED_TRACE(kind);
    const std::string ext = std::string(".") + kind;
    fs::create_directory(path("out"));
    fs::create_directory(path("out/f04" + ext));  // a folder where frame 4 goes
    const run_result r = run({"decode", "in.zok", "-o", "out/f%02d" + ext, "-q", "--threads", "8"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("f04" + ext + ": is a folder"), std::string::npos) << r.err;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(path("out")))
      left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"f00" + ext, "f01" + ext, "f02" + ext, "f03" + ext,
                                              "f04" + ext}));
    if (ext == ".tif")
      for (int i = 0; i < 4; ++i)
        EXPECT_EQ(read_bytes(path("out/f0" + std::to_string(i) + ext)),
                  read_bytes(path("one0" + std::to_string(i) + ext)));
    fs::remove_all(path("out"));
  }
}

}  // namespace
}  // namespace zok::tool_test
