// SPDX-License-Identifier: BSD-2-Clause
// Where the tool's output goes: -o never replaces what a name is with something of another
// kind. A regular file or a new name is written through a temporary file and renamed (an
// earlier file survives a failure); a symbolic link is written through to its target and stays
// a link; devices, FIFOs and standard output are written straight; every failed write, also of
// the text on standard output, is a message and exit status 1.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "tools/tool_support.h"

namespace zok::tool_test {
namespace {

class tool_output : public tool_test {
 protected:
  void SetUp() override {
    tool_test::SetUp();
    ASSERT_TRUE(write_png(path("in.png"), 352, 288, PNG_FORMAT_RGB, test_rgb(352, 288, 21)));
    const run_result r = run({"encode", "in.png", "-o", "reference.zok", "-q"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    reference_ = read_bytes(path("reference.zok"));
    ASSERT_FALSE(reference_.empty());
  }
  // No temporary file is left in the folder.
  void expect_no_temporary(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder))
      EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
  }
  run_result encode_to(const std::string& output, const std::vector<std::string>& more = {}) {
    std::vector<std::string> args{"encode", "in.png", "-o", output, "-q"};
    args.insert(args.end(), more.begin(), more.end());
    return run(args);
  }

  std::vector<uint8_t> reference_;
};

TEST_F(tool_output, a_new_name_and_an_existing_file_are_replaced_only_when_complete) {
  run_result r = encode_to("new.zok");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_bytes(path("new.zok")), reference_);

  // A file that was there keeps its permissions when it is replaced ...
  write_bytes(path("old.zok"), std::vector<uint8_t>{'o', 'l', 'd'});
  fs::permissions(path("old.zok"), fs::perms(0640));
  r = encode_to("old.zok");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_bytes(path("old.zok")), reference_);
  EXPECT_EQ(fs::status(path("old.zok")).permissions() & fs::perms::mask, fs::perms(0640));

  // ... and survives a run that fails: in the codec (capacity too small) and while reading.
  write_bytes(path("old.zok"), std::vector<uint8_t>{'o', 'l', 'd'});
  r = encode_to("old.zok", {"--capacity", "100"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_EQ(read_text(path("old.zok")), "old");
  expect_no_temporary(dir_);
}

TEST_F(tool_output, a_symbolic_link_is_written_through_and_stays_a_link) {
  fs::create_directory(path("elsewhere"));
  write_bytes(path("elsewhere/target.zok"), std::vector<uint8_t>{'x'});
  fs::create_symlink("elsewhere/target.zok", path("link.zok"));
  fs::create_symlink("link.zok", path("link2.zok"));  // a chain of two links
  fs::create_symlink("elsewhere/missing.zok", path("dangling.zok"));

  for (const char* name : {"link.zok", "link2.zok", "dangling.zok"}) {
    SCOPED_TRACE(name);
    const run_result r = encode_to(name);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(path(name)));
    EXPECT_EQ(read_bytes(path(name)), reference_);
  }
  EXPECT_EQ(fs::read_symlink(path("link.zok")), "elsewhere/target.zok");
  EXPECT_EQ(read_bytes(path("elsewhere/target.zok")), reference_);
  EXPECT_EQ(read_bytes(path("elsewhere/missing.zok")), reference_);
  expect_no_temporary(dir_);
  expect_no_temporary(path("elsewhere"));
}

TEST_F(tool_output, a_fifo_is_written_straight_to_its_reader) {
  ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
  // The reader opens the FIFO as another process would and reads until the writer closes. It
  // runs detached: a tool that replaced the FIFO would leave it waiting for ever.
  auto reading = std::make_shared<std::promise<std::vector<uint8_t>>>();
  std::future<std::vector<uint8_t>> got = reading->get_future();
  std::thread([reading, name = path("pipe")] { reading->set_value(read_bytes(name)); }).detach();
  const run_result r = encode_to("pipe");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  ASSERT_EQ(got.wait_for(std::chrono::seconds(20)), std::future_status::ready)
      << "the reader of the FIFO got nothing";
  EXPECT_EQ(got.get(), reference_);
  struct stat info {};
  ASSERT_EQ(::lstat(path("pipe").c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  expect_no_temporary(dir_);
  EXPECT_FALSE(fs::exists(path("pipe.y4mtags")));
}

TEST_F(tool_output, devices_and_standard_output_are_written_straight) {
  run_result r = encode_to("/dev/null");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::is_character_file("/dev/null"));

  // A device that is full: the failure is reported, never a success summary.
  r = run({"encode", "in.png", "-o", "/dev/full"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("/dev/full"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("write error"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("bytes per frame"), std::string::npos) << r.err;  // no summary
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
  // A decode fails there too, and does not claim that frames were kept in it.
  write_bytes(path("many.zok"), concat({reference_, reference_, reference_}));
  r = run({"decode", "many.zok", "-o", "/dev/full", "-f", "yuy2"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("/dev/full: write error"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("before it"), std::string::npos) << r.err;

  // /dev/stdout is a link to the process's own standard output: the bytes arrive there.
  r = encode_to("/dev/stdout");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(std::vector<uint8_t>(r.out.begin(), r.out.end()), reference_);
  // And through a decode, whose first frame goes out while later ones are decoded.
  r = run({"decode", "reference.zok", "-o", "/dev/stdout", "-f", "yuy2", "-q"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.size(), size_t(352 * 288 * 2));
}

TEST_F(tool_output, a_folder_that_cannot_take_the_file_fails_with_a_message) {
  fs::create_directory(path("locked"));
  write_bytes(path("locked/old.zok"), std::vector<uint8_t>{'o', 'l', 'd'});
  fs::permissions(path("locked"), fs::perms(0555));
  const bool writable_anyway = ::access(path("locked").c_str(), W_OK) == 0;
  if (!writable_anyway) {
    for (const char* name : {"locked/new.zok", "locked/old.zok"}) {
      SCOPED_TRACE(name);
      const run_result r = encode_to(name);
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
    }
    EXPECT_EQ(read_text(path("locked/old.zok")), "old");
    EXPECT_FALSE(fs::exists(path("locked/new.zok")));
  }
  fs::permissions(path("locked"), fs::perms(0755));

  // A folder named as the output, and a folder that is not there.
  run_result r = encode_to("locked");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("folder"), std::string::npos) << r.err;
  r = encode_to("nowhere/out.zok");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("nowhere/out.zok"), std::string::npos) << r.err;
  if (writable_anyway)
    GTEST_SKIP() << "running with the right to write into a read-only folder (as root), so "
                    "the read-only folder case cannot be shown here";
}

TEST_F(tool_output, an_interrupted_run_leaves_no_temporary_file) {
  // The input is a sequence of files, so a signal ends the run (only a stream input is a
  // recording that a signal stops and keeps): its second file is a FIFO that nobody feeds, so
  // the tool has written the first frame into its temporary file and waits there when it is
  // ended.
  fs::copy_file(path("in.png"), path("seq0.png"));
  ASSERT_EQ(::mkfifo(path("seq1.png").c_str(), 0600), 0);
  write_bytes(path("out.zok"), std::string("earlier"));
  std::vector<std::string> words{
      ZOK_TOOL_PATH, "encode", path("seq%d.png").string(), "-o", path("out.zok").string(), "-q",
      "--threads",   "1"};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, ZOK_TOOL_PATH, nullptr, nullptr, argv.data(), environ), 0);
    auto temporary_there = [&] {
      for (const auto& entry : fs::directory_iterator(dir_))
        if (entry.path().filename().string().find(".tmp-") != std::string::npos) return true;
      return false;
    };
    for (int wait = 0; wait < 1000 && !temporary_there(); ++wait) ::usleep(10000);
    EXPECT_TRUE(temporary_there()) << "the tool never began its output";
    ::kill(pid, signal_number);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number);
    expect_no_temporary(dir_);
    EXPECT_EQ(read_text(path("out.zok")), "earlier");
  }
}

TEST_F(tool_output, a_failed_write_of_standard_output_is_an_error) {
  ASSERT_EQ(run({"encode", "in.png", "-o", "other.zok", "-q", "--bpp", "2"}).exit_code, 0);
  const std::vector<std::vector<std::string>> commands = {
      {"info", "reference.zok"},
      {"info", "reference.zok", "--json"},
      {"compare", "in.png", "reference.zok"},
      {"bench", "in.png", "--bpp", "2", "--time", "0"},
      {"demo", "--sizes", "160x120", "--bpp", "2", "-o", "demo", "-q"},
      {"encode", "in.png", "-o", "again.zok", "--psnr", "-q"},
      {"encode", "--help"},
      {"--help"},
      {"--version"},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0] + " " + args.back());
    const run_result r = run(args, "", "/dev/full");
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("standard output (/dev/full): write error"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace zok::tool_test
