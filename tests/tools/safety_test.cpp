// SPDX-License-Identifier: BSD-2-Clause
// What the tool must never lose: an input named as the output (also through a link) is
// refused with nothing touched; a recording read from a pipe and stopped by a signal keeps
// its whole frames in a finished file; temporaries left by a killed run are removed by the
// next run of the same name; and the small promises of encode and decode (--frames, the tags
// beside a link's target, the colours of a Matroska file, the name of a full output).
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <map>

#include "tools/tool_support.h"

namespace zok::tool_test {
namespace {

constexpr int32_t width = 160, height = 120;

// A child zok whose standard input is a pipe that the test writes.
struct piped_run {
  pid_t pid = -1;
  int feed = -1;  // the pipe's writing end
  fs::path err;
};

class tool_safety : public tool_test {
 protected:
  void SetUp() override {
    tool_test::SetUp();
    // Four Y4M frames, and the raw stream and frames that the tool makes of them.
    std::string y4m = "YUV4MPEG2 W160 H120 F25:1 It A1:1 C422\n";
    for (uint64_t k = 0; k < 4; ++k) {
      const std::vector<uint8_t> planes = y4m_frame_bytes(test_planes(width, height, 8, k), false);
      y4m += "FRAME\n" + std::string(planes.begin(), planes.end());
    }
    write_bytes(path("clip.y4m"), y4m);
    y4m_ = y4m;
    const run_result r = run({"encode", "clip.y4m", "-o", "clip.zok", "-q"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::vector<uint8_t> stream = read_bytes(path("clip.zok"));
    for (size_t at = 0; at < stream.size();) {
      const auto info = zok::probe(std::span<const uint8_t>(stream).subspan(at));
      ASSERT_TRUE(info);
      frames_.emplace_back(stream.begin() + std::ptrdiff_t(at),
                           stream.begin() + std::ptrdiff_t(at + size_t(info.value.byte_count)));
      at += size_t(info.value.byte_count);
    }
    ASSERT_EQ(frames_.size(), 4u);
  }

  // Every file of the scratch folder (the run captures aside) with its bytes; a link as
  // "-> target".
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      const fs::path& p = entry.path();
      const std::string name = fs::relative(p, dir_).string();
      if (name.rfind(".run-", 0) == 0) continue;
      files[name] = fs::is_symlink(p)     ? "-> " + fs::read_symlink(p).string()
                    : fs::is_directory(p) ? "(folder)"
                                          : read_text(p);
    }
    return files;
  }

  // The first `frames` frames of the Y4M clip, and `extra` bytes of the next one.
  std::string y4m_prefix(int frames, size_t extra) const {
    const size_t header = y4m_.find('\n') + 1;
    const size_t frame = 6 + size_t(width) * height * 2;
    return y4m_.substr(0, header + size_t(frames) * frame + extra);
  }
  std::string zok_prefix(int frames, size_t extra) const {
    std::string out;
    for (int k = 0; k < frames; ++k)
      out.append(frames_[size_t(k)].begin(), frames_[size_t(k)].end());
    return out + std::string(frames_[size_t(frames)].begin(),
                             frames_[size_t(frames)].begin() + std::ptrdiff_t(extra));
  }

  piped_run start_piped(const std::vector<std::string>& args) {
    piped_run r;
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    r.err = dir_ / ".run-piped.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, r.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    std::vector<std::string> words{ZOK_TOOL_PATH};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const fs::path previous = fs::current_path();
    fs::current_path(dir_);
    EXPECT_EQ(posix_spawn(&r.pid, ZOK_TOOL_PATH, &actions, nullptr, argv.data(), environ), 0);
    fs::current_path(previous);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    r.feed = fds[1];
    return r;
  }

  // Writes bytes into the pipe and waits until the tool has read every one of them.
  static void feed_and_wait(const piped_run& r, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(r.feed, bytes.data() + done, bytes.size() - done);
      ASSERT_GT(n, 0);
      done += size_t(n);
    }
    int unread = 1;
    for (int wait = 0; wait < 1000 && unread > 0; ++wait) {
      ASSERT_EQ(::ioctl(r.feed, FIONREAD, &unread), 0);
      if (unread > 0) ::usleep(5000);
    }
    ASSERT_EQ(unread, 0) << "the tool never read its input";
  }

  // Signals the tool and returns its exit status (128 + the signal when it died of one).
  static int stop(piped_run& r, int signal_number) {
    ::kill(r.pid, signal_number);
    int status = 0;
    ::waitpid(r.pid, &status, 0);
    ::close(r.feed);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  }

  std::string y4m_;
  std::vector<std::vector<uint8_t>> frames_;
};

TEST_F(tool_safety, an_output_that_is_an_input_is_refused_and_nothing_is_touched) {
  fs::create_directory(path("sub"));
  fs::copy_file(path("clip.y4m"), path("sub/source.y4m"));
  fs::create_symlink("sub/source.y4m", path("link.zok"));
  fs::create_hard_link(path("clip.y4m"), path("hard.zok"));
  fs::create_symlink("clip.y4m", path("tagged.zok.y4mtags"));
  fs::create_symlink("clip.zok", path("link.mkv"));
  struct refusal {
    std::vector<std::string> args;
    std::string stdin_file;
  };
  const std::vector<refusal> cases = {
      {{"encode", "clip.y4m", "-o", "clip.y4m"}, ""},
      {{"encode", "sub/source.y4m", "-o", "link.zok"}, ""},  // a symbolic link to the input
      {{"encode", "clip.y4m", "-o", "hard.zok"}, ""},        // a hard link
      {{"encode", "clip.y4m", "-o", "tagged.zok"}, ""},      // its tags file links to the input
      {{"encode", "-", "-o", "clip.y4m"}, "clip.y4m"},       // standard input is the file
      {{"decode", "clip.zok", "-o", "clip.zok", "-f", "y4m"}, ""},
      {{"remux", "clip.zok", "-o", "clip.zok"}, ""},
      {{"remux", "clip.zok", "-o", "link.mkv"}, ""},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " -o " + c.args[3]);
    const auto before = snapshot();
    const run_result r = run(c.args, c.stdin_file);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_NE(r.err.find("is the input"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(snapshot() == before) << "a file changed";
  }
}

TEST_F(tool_safety, a_stopped_recording_from_a_pipe_keeps_its_whole_frames_in_a_finished_file) {
  // The tool reads three whole frames and part of a fourth from a pipe, then is signalled:
  // the three are kept, in the file that the same three frames make from a regular file.
  write_bytes(path("three.y4m"), y4m_prefix(3, 0));
  write_bytes(path("three.zok"), zok_prefix(3, 0));
  struct recording {
    std::vector<std::string> args;  // with "-" as the input and OUT as the output
    std::string out;
    bool y4m_input;
    int signal_number;
    std::vector<std::string> beside;  // further files the output must match
  };
  const std::vector<recording> cases = {
      {{"encode", "-", "-o", "OUT", "--bpp", "3"}, "live.mkv", true, SIGINT, {}},
      {{"encode", "-", "-o", "OUT", "-t", "1"}, "live.zok", true, SIGTERM, {".y4mtags"}},
      {{"decode", "-", "-o", "OUT"}, "live.y4m", false, SIGHUP, {}},
      {{"remux", "-", "-o", "OUT", "--fps", "25"}, "live.mkv", false, SIGINT, {}},
      {{"remux", "-", "-o", "OUT", "--fps", "25"}, "live.zok", false, SIGTERM, {".y4mtags"}},
  };
  for (const recording& c : cases) {
    SCOPED_TRACE(c.args[0] + " into " + c.out + " stopped by " + std::to_string(c.signal_number));
    std::vector<std::string> args = c.args, reference_args = c.args;
    std::replace(args.begin(), args.end(), std::string("OUT"), c.out);
    std::replace(reference_args.begin(), reference_args.end(), std::string("OUT"),
                 "reference-" + c.out);
    const std::string input = c.y4m_input ? "three.y4m" : "three.zok";
    const run_result reference = run(reference_args, input);
    ASSERT_EQ(reference.exit_code, 0) << reference.err;

    piped_run live = start_piped(args);
    feed_and_wait(live, c.y4m_input ? y4m_prefix(3, 5000) : zok_prefix(3, 700));
    EXPECT_EQ(stop(live, c.signal_number), 128 + c.signal_number) << read_text(live.err);
    EXPECT_NE(read_text(live.err).find("the 3 whole frames read are in " + c.out),
              std::string::npos)
        << read_text(live.err);
    EXPECT_EQ(read_bytes(path(c.out)), read_bytes(path("reference-" + c.out)));
    for (const std::string& suffix : c.beside)
      EXPECT_EQ(read_text(path(c.out + suffix)), read_text(path("reference-" + c.out + suffix)));
    for (const std::string& name : listing())
      EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
    fs::remove(path(c.out));
  }
}

TEST_F(tool_safety, a_stop_before_a_whole_frame_writes_nothing) {
  write_bytes(path("live.mkv"), std::string("earlier"));
  piped_run live = start_piped({"encode", "-", "-o", "live.mkv"});
  feed_and_wait(live, y4m_prefix(0, 3000));
  EXPECT_EQ(stop(live, SIGINT), 130);
  EXPECT_NE(read_text(live.err).find("nothing written"), std::string::npos) << read_text(live.err);
  EXPECT_EQ(read_text(path("live.mkv")), "earlier");
  for (const std::string& name : listing())
    EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
}

TEST_F(tool_safety, the_temporaries_of_a_killed_run_are_removed_by_the_next_run_of_that_name) {
  piped_run killed = start_piped({"encode", "-", "-o", "out.mkv"});
  feed_and_wait(killed, y4m_prefix(2, 100));
  const pid_t killed_pid = killed.pid;
  EXPECT_EQ(stop(killed, SIGKILL), 1000 + SIGKILL);  // SIGKILL cannot be caught
  const std::string left = ".out.mkv.tmp-" + std::to_string(killed_pid) + "-0";
  ASSERT_TRUE(fs::exists(path(left))) << "the killed run left no temporary";
  // A temporary of a process that still runs, and one of another name, stay.
  const std::string running = ".out.mkv.tmp-" + std::to_string(::getpid()) + "-0";
  const std::string other = ".other.mkv.tmp-" + std::to_string(killed_pid) + "-0";
  write_bytes(path(running), std::string("live"));
  write_bytes(path(other), std::string("other"));
  const run_result r = run({"encode", "clip.y4m", "-o", "out.mkv", "-q"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(fs::exists(path(left)));
  EXPECT_TRUE(fs::exists(path(running)));
  EXPECT_TRUE(fs::exists(path(other)));
}

TEST_F(tool_safety, frames_picks_pictures_and_says_when_it_goes_beyond_the_end) {
  struct range_case {
    std::vector<std::string> args;
    int exit_code;
    std::vector<size_t> frames;  // of the clip, in the output
    bool says_beyond;
  };
  const std::vector<range_case> cases = {
      {{"encode", "clip.y4m", "-o", "out.zok", "--frames", "1:2"}, 0, {1, 2}, false},
      {{"encode", "clip.y4m", "-o", "out.zok", "--frames", "2:"}, 0, {2, 3}, false},
      {{"encode", "clip.y4m", "-o", "out.zok", "--frames", "2:9"}, 0, {2, 3}, true},
      {{"encode", "clip.y4m", "-o", "out.zok", "--frames", "4:"}, 1, {}, false},
  };
  for (const range_case& c : cases) {
    SCOPED_TRACE(c.args.back());
    fs::remove(path("out.zok"));
    const run_result r = run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(r.err.find("goes beyond the end") != std::string::npos, c.says_beyond) << r.err;
    std::vector<std::vector<uint8_t>> expected;
    for (const size_t k : c.frames) expected.push_back(frames_[k]);
    if (c.exit_code == 0) EXPECT_EQ(read_bytes(path("out.zok")), concat(expected));
    if (c.exit_code != 0) EXPECT_FALSE(fs::exists(path("out.zok")));
  }
  // decode: frames 2 and 3 of the clip, the same as a decode of those two alone.
  write_bytes(path("two.zok"), concat({frames_[2], frames_[3]}));
  fs::copy_file(path("clip.zok.y4mtags"), path("two.zok.y4mtags"));
  ASSERT_EQ(run({"decode", "two.zok", "-o", "two.y4m", "-q"}).exit_code, 0);
  const run_result r = run({"decode", "clip.zok", "-o", "part.y4m", "--frames", "2:7", "-q"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("goes beyond the end: the input has 4, so 2 to 3"), std::string::npos)
      << r.err;
  EXPECT_EQ(read_bytes(path("part.y4m")), read_bytes(path("two.y4m")));
}

TEST_F(tool_safety, the_tags_of_an_output_through_a_link_lie_beside_its_target) {
  fs::create_directory(path("store"));
  fs::create_symlink("store/clip.zok", path("link.zok"));
  ASSERT_EQ(run({"encode", "clip.y4m", "-o", "link.zok", "-q"}).exit_code, 0);
  EXPECT_TRUE(fs::is_symlink(path("link.zok")));
  EXPECT_EQ(read_text(path("store/clip.zok.y4mtags")), read_text(path("clip.zok.y4mtags")));
  EXPECT_FALSE(fs::exists(path("link.zok.y4mtags")));
  // and are found there when the link is read.
  const run_result r = run({"decode", "link.zok", "-o", "out.y4m", "-q"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_text(path("out.y4m")).substr(0, 39), "YUV4MPEG2 W160 H120 F25:1 It A1:1 C422\n");
}

TEST_F(tool_safety, a_matroska_file_from_4_2_2_input_keeps_the_matrix_given) {
  const run_result r =
      run({"encode", "clip.y4m", "-o", "clip.mkv", "--matrix", "601", "--range", "studio", "-q"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const run_result info = run({"info", "clip.mkv"});
  ASSERT_EQ(info.exit_code, 0) << info.err;
  EXPECT_NE(info.out.find("BT.601, studio-range RGB"), std::string::npos) << info.out;
  // A raw stream records no matrix for 4:2:2 input: still refused there.
  EXPECT_EQ(run({"encode", "clip.y4m", "-o", "raw.zok", "--matrix", "601"}).exit_code, 2);
}

TEST_F(tool_safety, psnr_of_a_matroska_encode_is_printed) {
  const run_result r = run({"encode", "clip.y4m", "-o", "clip.mkv", "--psnr", "-q"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("PSNR Y"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace zok::tool_test
