// SPDX-License-Identifier: BSD-2-Clause
// Bad input to the zok tool: one clear message, a non-zero exit, and no output file, not even
// a partial one; an earlier file of the same name stays as it was. A .zok file cut inside a
// frame still yields the frames before the cut.
#include <sys/resource.h>
#include <zlib.h>

#include <functional>

#include "tools/tool_support.h"

namespace zok::tool_test {
namespace {

// Adds writers for text and Y4M fixtures to the shared tool fixture, with file names taken
// relative to the test directory through path().
class tool_bad_input : public tool_test {
 protected:
  void write_text(const std::string& name, const std::string& text) {
    // The size is passed explicitly, so text with zero bytes in it, such as the 10-bit Y4M frame
    // below, is written whole.
    write_bytes(path(name), text.data(), text.size());
  }
  // The frame size comes from the caller and is not worked out from the header. That way a header
  // can be broken or lack a height while the data after it stays well formed.
  void write_y4m(const std::string& name, const std::string& header, size_t frame_bytes,
                 int frames) {
    std::string text = header + "\n";
    for (int i = 0; i < frames; ++i) text += "FRAME\n" + std::string(frame_bytes, '\x80');
    write_text(name, text);
  }
};

// The setup is a function and not a finished file because the directory is emptied before each
// case. The arguments must hold the output name at index 3, where the test looks it up.
struct bad_case {
  const char* name;
  std::function<void()> setup;
  std::vector<std::string> args;
  std::vector<std::string> said;  // every piece must be in the message
};

// Runs each case twice, first with no output file present and then with one already there. The
// first run must create nothing and the second must leave the old file as it was.
TEST_F(tool_bad_input, each_bad_input_gives_a_message_and_no_output) {
  const std::vector<uint8_t> rgb = test_rgb(352, 288, 2);
  // The capacity case is one byte short of the minimum of 6368. In the bit rate case, 1 million
  // bits a second at 25 frames a second gives 1000000 / 8 / 25 = 5000 bytes a frame, which is the
  // number the message must show beside that minimum.
  const std::vector<bad_case> cases = {
      {"missing file",
       [] {},
       {"encode", "nothere.png", "-o", "out.zok"},
       {"nothere.png", "no such file"}},
      {"unsupported size",
       [&] { write_png(path("odd.png"), 100, 100, PNG_FORMAT_RGB, test_rgb(100, 100, 3)); },
       {"encode", "odd.png", "-o", "out.zok"},
       {"odd.png", "100x100", "160x120", "720x486", "1920x1080", "--fit"}},
      {"truncated PNG",
       [&] {
         write_png(path("full.png"), 352, 288, PNG_FORMAT_RGB, rgb);
         const std::vector<uint8_t> whole = read_bytes(path("full.png"));
         // Half of the file keeps the PNG signature and header, so the input is still recognized
         // as PNG and fails further in.
         write_bytes(path("cut.png"), whole.data(), whole.size() / 2);
         fs::remove(path("full.png"));
       },
       {"encode", "cut.png", "-o", "out.zok"},
       {"cut.png", "PNG", "cut short"}},
      // 4:2:0, 4:4:4 and mono are converted (y4m_conversion_test); 4:1:1 is not.
      {"Y4M with 4:1:1 chroma",
       [&] { write_y4m("c411.y4m", "YUV4MPEG2 W160 H120 F25:1 Ip C411", 160 * 120 * 3 / 2, 2); },
       {"encode", "c411.y4m", "-o", "out.zok"},
       {"c411.y4m", "C411", "4:2:2"}},
      {"Y4M of 16-bit samples",
       [&] { write_y4m("c16.y4m", "YUV4MPEG2 W160 H120 F25:1 Ip C422p16", 160 * 120 * 4, 2); },
       {"encode", "c16.y4m", "-o", "out.zok"},
       {"c16.y4m", "16 bits"}},
      {"Y4M header without a height",
       [&] { write_y4m("nohigh.y4m", "YUV4MPEG2 W160 F25:1 C422", 160 * 120 * 2, 1); },
       {"encode", "nohigh.y4m", "-o", "out.zok"},
       {"nohigh.y4m", "broken Y4M header", "H"}},
      {"Y4M header with a bad frame rate",
       [&] { write_y4m("rate.y4m", "YUV4MPEG2 W160 H120 Fx C422", 160 * 120 * 2, 1); },
       {"encode", "rate.y4m", "-o", "out.zok"},
       {"rate.y4m", "broken Y4M header", "Fx"}},
      {"Y4M cut inside its first frame",
       [&] {
         write_y4m("short.y4m", "YUV4MPEG2 W160 H120 F25:1 C422", 160 * 120 * 2, 1);
         std::vector<uint8_t> b = read_bytes(path("short.y4m"));
         // The frame has 160 * 120 * 2 = 38400 picture bytes, so dropping 1000 cuts inside the
         // picture and leaves both header lines whole.
         b.resize(b.size() - 1000);
         write_bytes(path("short.y4m"), b);
       },
       {"encode", "short.y4m", "-o", "out.zok"},
       {"short.y4m", "frame 0", "cut short at byte"}},
      {"10-bit Y4M sample beyond 10 bits",
       [&] {
         // 4:2:2 has 2 samples per pixel, and each 10-bit sample takes 2 bytes.
         std::string frame(160 * 120 * 2 * 2, '\0');
         // Samples are stored low byte first, so index 2 * 777 + 1 is the high byte of sample 777,
         // and 4 there means 4 * 256 = 1024. The largest 10-bit value is 1023.
         frame[2 * 777 + 1] = '\x04';  // luma sample 777 is 1024
         write_text("wide.y4m", "YUV4MPEG2 W160 H120 F25:1 C422p10\nFRAME\n" + frame);
       },
       {"encode", "wide.y4m", "-o", "out.zok"},
       {"wide.y4m", "frame 0", "1024", "10-bit"}},
      {"capacity below the minimum",
       [&] { write_png(path("in.png"), 352, 288, PNG_FORMAT_RGB, rgb); },
       {"encode", "in.png", "-o", "out.zok", "--capacity", "6367"},
       {"6367", "minimum", "6368", "352x288"}},
      {"bit rate below the minimum",
       [&] { write_png(path("in.png"), 352, 288, PNG_FORMAT_RGB, rgb); },
       {"encode", "in.png", "-o", "out.zok", "--bitrate", "1", "--fps", "25"},
       {"5000", "minimum", "6368"}},
      {"raw input without a size",
       [&] { write_text("in.yuy2", std::string(160 * 120 * 2, '\x80')); },
       {"encode", "in.yuy2", "-o", "out.zok"},
       {"in.yuy2", "--size"}},
      {"not a ZOK file",
       [&] { write_text("in.zok", "this is not a frame of anything at all, not even close"); },
       {"decode", "in.zok", "-o", "out.y4m"},
       {"in.zok", "frame 0", "not a ZOK frame"}},
      {"quality out of range",
       [&] { write_png(path("in.png"), 352, 288, PNG_FORMAT_RGB, rgb); },
       {"encode", "in.png", "-o", "out.zok", "--quality", "20"},
       {"--quality", "4", "19"}},
  };
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Files left by the case before would otherwise be mixed with the input and output of this
    // one.
    for (const std::string& name : listing()) fs::remove(path(name));
    c.setup();
    // Taken after the setup, so that the input files count as already there and only what the run
    // itself adds or removes makes a difference.
    const std::set<std::string> before = listing();
    run_result r = run(c.args);
    EXPECT_NE(r.exit_code, 0);
    for (const std::string& piece : c.said)
      EXPECT_NE(r.err.find(piece), std::string::npos) << "'" << piece << "' not in: " << r.err;
    // One newline means one line of message, so a second complaint about the same input fails the
    // case.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_EQ(listing(), before) << "the failed run left a file behind";

    // With an earlier output of the same name, that file is left alone.
    const std::string output = c.args[3];
    // Catches a run that opens or empties its output before it has found the input to be good.
    write_text(output, "earlier");
    r = run(c.args);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_EQ(read_text(path(output)), "earlier");
  }
}

// Cuts a file of three frames at different places and checks that decode and info both report the
// broken frame, exit with 1 and still deliver the whole frames before it.
TEST_F(tool_bad_input, a_zok_file_cut_inside_a_frame_keeps_the_frames_before_it) {
  constexpr int32_t w = 160, h = 120;
  std::vector<std::vector<uint8_t>> frames;
  for (uint64_t i = 0; i < 3; ++i)
    frames.push_back(
        library_encode(pack(test_planes(w, h, 8, 40 + i), false), ZOK_LAYOUT_YUY2, w, h, 3000));
  const std::vector<uint8_t> whole = concat(frames);
  // These are the byte offsets at which the second and third frames start, as the frames lie back
  // to back from byte 0.
  const size_t second = frames[0].size(), third = second + frames[1].size();
  struct cut_case {
    size_t length;   // bytes kept
    size_t kept;     // whole frames before the cut
    size_t at_byte;  // where the broken frame starts
  };
  // The slice table starts at byte 4 of a frame with 3 bytes per entry, so keeping 10 bytes leaves
  // two entries of it. Keeping 3 bytes leaves the magic but not the format byte that follows.
  const cut_case cuts[] = {
      {whole.size() - 1, 2, third},  // in the last slice of the last frame
      {second + 10, 1, second},      // inside the second frame's slice table
      {third + 3, 2, third},         // inside the third frame's magic and format byte
  };
  for (const cut_case& c : cuts) {
    SCOPED_TRACE(c.length);
    write_bytes(path("cut.zok"), whole.data(), c.length);
    // The output of the case before must go, or it could pass for the output of this one.
    fs::remove(path("out.yuy2"));
    run_result r = run({"decode", "cut.zok", "-o", "out.yuy2"});
    // The exit status reports the cut even though the whole frames were written.
    EXPECT_EQ(r.exit_code, 1);
    // Frames are numbered from 0, so the number of whole frames is also the number of the broken
    // one: with 2 kept, the message names frame 2.
    const std::string where =
        "frame " + std::to_string(c.kept) + " (at byte " + std::to_string(c.at_byte) + ")";
    EXPECT_NE(r.err.find(where), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("cut short"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("out.yuy2"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    std::vector<std::vector<uint8_t>> good;
    for (size_t i = 0; i < c.kept; ++i)
      good.push_back(library_decode(frames[i], 0, ZOK_LAYOUT_YUY2).pixels);
    // Comparing the whole file shows that the good frames are there in order and that nothing of
    // the broken one follows them.
    EXPECT_EQ(read_bytes(path("out.yuy2")), concat(good));

    // info lists the whole frames and says the same.
    r = run({"info", "cut.zok"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find(where), std::string::npos) << r.err;
    for (size_t i = 0; i < c.kept; ++i)
      EXPECT_NE(r.out.find("frame " + std::to_string(i) + ": format 11"), std::string::npos)
          << r.out;
    // The colon belongs to the listing line of a frame, so this rules out an entry for the broken
    // frame.
    EXPECT_EQ(r.out.find("frame " + std::to_string(c.kept) + ":"), std::string::npos) << r.out;
  }
}

// The same rule for encoding: the tool must write the frames before the cut, and they must equal
// what the library makes of the same pictures.
TEST_F(tool_bad_input, a_y4m_stream_cut_inside_a_frame_keeps_the_whole_frames_before_it) {
  constexpr int32_t w = 160, h = 120;
  std::string text = "YUV4MPEG2 W160 H120 F25:1 Ip C422\n";
  std::vector<std::vector<uint8_t>> frames;
  for (uint64_t i = 0; i < 3; ++i) {
    const planes p = test_planes(w, h, 8, 60 + i);
    const std::vector<uint8_t> bytes = y4m_frame_bytes(p, false);
    text += "FRAME\n" + std::string(bytes.begin(), bytes.end());
    // The capacity of 4000 must match the --capacity given to the tool below, or the expected
    // frames would differ from the written ones.
    frames.push_back(library_encode(pack(p, false), ZOK_LAYOUT_YUY2, w, h, 4000));
  }
  // The 6 is the length of the FRAME line with its newline, so a frame takes 6 + 38400 = 38406
  // bytes.
  const size_t frame_bytes = 6 + size_t(w * h * 2);
  // The header line is 34 bytes long with its newline, so the third frame starts at 34 + 2 * 38406
  // = 76846.
  const size_t third = text.find('\n') + 1 + 2 * frame_bytes;
  // The 6 keeps the FRAME line whole, so the cut falls in picture data and the text ends at byte
  // 77352.
  text.resize(third + 6 + 500);  // 500 picture bytes of the third frame
  write_bytes(path("cut.y4m"), text.data(), text.size());

  const run_result r = run({"encode", "cut.y4m", "-o", "out.zok", "--capacity", "4000"});
  EXPECT_EQ(r.exit_code, 1);
  for (const std::string& piece :
       std::vector<std::string>{"cut.y4m", "frame 2 (at byte " + std::to_string(third) + ")",
                                "cut short at byte " + std::to_string(text.size()),
                                "the 2 frames before it are in out.zok"})
    EXPECT_NE(r.err.find(piece), std::string::npos) << "'" << piece << "' not in: " << r.err;
  EXPECT_EQ(read_bytes(path("out.zok")), concat({frames[0], frames[1]}));
  // The tags file beside the output is written in spite of the failure and starts with the frame
  // rate from the Y4M header.
  EXPECT_EQ(read_text(path("out.zok.y4mtags")).substr(0, 5), "F25:1");
}

// Extra bytes after whole frames must be reported by count and position, while the frames before
// them are still written or listed.
TEST_F(tool_bad_input, bytes_after_the_last_frame_are_named_as_what_they_are) {
  constexpr int32_t w = 160, h = 120;
  std::vector<std::vector<uint8_t>> frames;
  for (uint64_t i = 0; i < 2; ++i)
    frames.push_back(
        library_encode(pack(test_planes(w, h, 8, 70 + i), false), ZOK_LAYOUT_YUY2, w, h, 3000));
  // Six bytes that do not start with the magic of a frame. The messages below name this count.
  const std::vector<uint8_t> junk = {'j', 'u', 'n', 'k', '!', '\n'};
  write_bytes(path("one.zok"), concat({frames[0], junk}));
  write_bytes(path("two.zok"), concat({frames[0], frames[1], junk}));
  // The wording is singular here and plural below, so both forms of the message are covered.
  const std::string after_one = "after 1 whole frame, the 6 bytes from byte " +
                                std::to_string(frames[0].size()) + " on are not a frame";
  const std::string after_two = "after 2 whole frames, the 6 bytes from byte " +
                                std::to_string(frames[0].size() + frames[1].size()) +
                                " on are not a frame";
  struct junk_case {
    std::vector<std::string> args;
    std::vector<std::string> said;
    std::vector<std::string> written;
  };
  // The cases cover a plain output name, a numbered one with two frames, a numbered one with a
  // single frame, and info, which writes no file.
  const junk_case cases[] = {
      {{"decode", "one.zok", "-o", "one.png"},
       {after_one, "the frame before it is in one.png"},
       {"one.png"}},
      {{"decode", "two.zok", "-o", "two%d.png"},
       {after_two, "the 2 frames before it are in two0.png .. two1.png"},
       {"two0.png", "two1.png"}},
      {{"decode", "one.zok", "-o", "single%d.png"},
       {after_one, "the frame before it is in single0.png"},
       {"single0.png"}},
      {{"info", "two.zok"}, {after_two}, {}},
  };
  for (const junk_case& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args.back());
    const run_result r = run(c.args);
    EXPECT_EQ(r.exit_code, 1);
    for (const std::string& piece : c.said)
      EXPECT_NE(r.err.find(piece), std::string::npos) << "'" << piece << "' not in: " << r.err;
    // A single PNG can hold one frame only. The junk must not be taken for a second frame and lead
    // to a complaint about the output name.
    EXPECT_EQ(r.err.find("more than one frame"), std::string::npos) << r.err;
    for (const std::string& name : c.written) EXPECT_TRUE(fs::exists(path(name))) << name;
  }
}

// A chunk of a PNG file: length, type, data and the CRC over type and data.
void put_chunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
  // The length counts the data alone, without the type and the CRC, and is stored high byte first
  // like the CRC below.
  const uint32_t n = uint32_t(data.size());
  png.insert(png.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
  // Marks the place after the length field, because the CRC must not include the length.
  const size_t start = png.size();
  // Copies exactly four characters, so the type must have at least that many.
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  const uint32_t crc = uint32_t(crc32(0, png.data() + start, uInt(png.size() - start)));
  png.insert(png.end(), {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)});
}

// Builds small files that claim 60000x60000 pixels and runs four commands on them with limited
// memory. Each must end with the message about the size and not with a failed allocation.
TEST_F(tool_bad_input, a_header_claiming_a_huge_picture_is_refused_before_memory_is_taken) {
  // An 8-bit RGB PNG of 60000x60000 pixels (10.8 GB of pixels) in about a kilobyte: the rows
  // are zeros, and only the first megabyte of them is there.
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The bytes 0xEA 0x60 are 234 * 256 + 96 = 60000, used for width and height. Then come 8 bits
  // per sample and colour type 2, which is RGB.
  put_chunk(png, "IHDR", {0, 0, 0xEA, 0x60, 0, 0, 0xEA, 0x60, 8, 2, 0, 0, 0});
  // A row takes 1 filter byte and 180000 sample bytes, so a megabyte of zeros holds five whole
  // rows and part of a sixth. Zero is also the valid filter type for an unfiltered row.
  std::vector<uint8_t> rows(1 << 20, 0);
  // compressBound gives the largest size the result can have. compress2 takes the room through
  // packed_size and puts the real length there, to which the buffer is then cut.
  std::vector<uint8_t> packed(compressBound(uLong(rows.size())));
  uLongf packed_size = uLongf(packed.size());
  ASSERT_EQ(compress2(packed.data(), &packed_size, rows.data(), uLong(rows.size()), 9), Z_OK);
  packed.resize(packed_size);
  put_chunk(png, "IDAT", packed);
  put_chunk(png, "IEND", {});
  write_bytes(path("huge.png"), png);
  // The header asks for 60000 * 60000 * 2 bytes, or 7.2 GB, and only 4096 follow. The message must
  // be about the size, not about the missing data.
  const std::string y4m = "YUV4MPEG2 W60000 H60000 C422\nFRAME\n" + std::string(4096, '\x80');
  write_bytes(path("huge.y4m"), y4m.data(), y4m.size());

  // The fit modes pad, scale and crop each appear once, since asking for a fit must not get round
  // the size limit.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"encode", "huge.png", "-o", "out.zok", "--fit", "pad"},
           {"encode", "huge.y4m", "-o", "out.zok", "--fit", "scale"},
           {"bench", "huge.png", "--fit", "crop"},
           {"compare", "huge.png", "huge.png"}}) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    // The tool runs in a child whose address space is held to 1 GB (not under the address
    // checker, which reserves far more for itself): a picture buffer of the claimed size
    // cannot even be attempted.
    const fs::path err_file = path("limited.err");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
      // Both the soft and the hard limit are set. They carry over through execv, so they hold for
      // the tool itself.
      const rlimit limit{rlim_t(1) << 30, rlim_t(1) << 30};
      setrlimit(RLIMIT_AS, &limit);
#endif
      // O_TRUNC clears the message of the command before, so the checks below read the output of
      // this run only.
      const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err, 2);
      const int null = ::open("/dev/null", O_RDWR);
      // Standard input and output go to the null device, and only standard error is kept for the
      // checks.
      dup2(null, 0);
      dup2(null, 1);
      // The arguments are relative names, so the child has to be in the test directory. _exit ends
      // it without running the exit handlers or flushing the buffers copied from the test process.
      if (chdir(dir_.c_str()) != 0) _exit(127);
      // execv takes pointers to non-const char but does not change the strings. The first entry is
      // the program name and the list must end with a null pointer.
      std::vector<char*> argv{const_cast<char*>(ZOK_TOOL_PATH)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(ZOK_TOOL_PATH, argv.data());
      // Reached only when execv fails. Status 127 cannot be mistaken for the expected 1.
      _exit(127);
    }
    int status = 0;
    // The child must have ended before its message file is read.
    waitpid(pid, &status, 0);
    const std::string err = read_text(err_file);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << ": " << err;
    EXPECT_EQ(WEXITSTATUS(status), 1) << err;
    EXPECT_NE(err.find("60000x60000"), std::string::npos) << err;
    EXPECT_NE(err.find("at most 16384 pixels a side"), std::string::npos) << err;
    // Running out of memory would mean that the tool had tried to get the buffer before checking
    // the size.
    EXPECT_EQ(err.find("out of memory"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(path("out.zok")));
  }
}

// Mistakes in the command line must give status 2 and a message and leave the directory unchanged,
// unlike bad file contents, which give status 1 in the tests above.
TEST_F(tool_bad_input, command_line_mistakes_exit_with_status_2) {
  write_png(path("in.png"), 160, 120, PNG_FORMAT_RGB, test_rgb(160, 120, 4));
  write_bytes(path("in.y4m"), std::string("YUV4MPEG2 W160 H120 F25:1 C422\nFRAME\n") +
                                  std::string(160 * 120 * 2, '\x80'));
  // This plain encode must succeed, so the rejected commands on in.png cannot be blamed on the
  // picture. It also makes the in.zok that later entries use.
  ASSERT_EQ(run({"encode", "in.png", "-o", "in.zok", "-q"}).exit_code, 0);
  // Taken once all inputs exist. Each mistake is compared with this same set, so a file left by
  // one would also fail those after it.
  const std::set<std::string> fixtures = listing();
  // The entry with -f yuy2 gives 60000x60000 through --size, so it counts as a command line
  // mistake with status 2. The same size read from a file header gives status 1 in the test
  // before.
  const std::vector<std::vector<std::string>> mistakes = {
      {"encode", "in.png"},                                    // no output
      {"encode", "in.png", "-o", "x.zok", "--colour", "red"},  // unknown option
      {"encode", "in.png", "-o", "x.zok", "--bpp", "2", "--capacity", "9000"},
      {"encode", "in.png", "-o", "x.zok", "--bpp", "0"},
      {"encode", "in.png", "-o", "x.zok", "--bpp", "0.1"},  // below the minimum capacity
      {"encode", "in.png", "-o", "x.zok", "--capacity", "100"},
      // options this input does not use
      {"encode", "in.png", "-o", "x.zok", "--size", "160x120"},
      {"encode", "in.y4m", "-o", "x.zok", "--matrix", "601"},
      {"encode", "in.y4m", "-o", "x.zok", "--range", "studio"},
      {"compare", "in.png", "in.png", "--size", "160x120"},
      {"compare", "in.y4m", "in.zok", "--matrix", "709"},
      {"decode", "in.zok", "-o", "x.png", "--fps", "25"},
      {"decode", "in.zok", "-o", "x.yuy2", "--interlace", "t"},
      {"decode", "in.zok", "-o", "x.png", "--start-number", "5"},
      {"decode", "in.zok", "-o", "x.png", "--half", "--quarter"},
      {"decode", "in.zok", "-o", "x.png", "--field", "third"},
      {"info", "in.zok", "--json", "-q"},
      {"demo", "--sizes", "351x288", "-o", "d"},
      {"demo", "--bpp", "0.2", "-o", "d"},
      {"bench", "--bpp", "0.1", "--size", "160x120"},
      {"bench", "--size", "351x288"},
      {"bench", "--fit", "crop"},
      {"encode", "in.png", "-o", "x.zok", "--fit"},  // --fit takes a mode
      {"bench", "--matrix", "601"},
      {"bench", "in.png", "--size", "160x120"},
      {"bench", "in.y4m", "--range", "full"},
      {"encode", "in.y4m", "-o", "x.zok", "-f", "yuy2", "--size", "60000x60000"},
      {"frobnicate"},
  };
  for (const auto& args : mistakes) {
    std::string line;
    for (const std::string& a : args) line += a + " ";
    SCOPED_TRACE(line);
    const run_result r = run(args);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_FALSE(r.err.empty());
    // Messages about encode input may suggest --fit, but a message from demo must not mention it.
    if (args[0] == "demo") EXPECT_EQ(r.err.find("--fit"), std::string::npos) << r.err;
    EXPECT_EQ(listing(), fixtures);
  }
  // -q on the commands that print a summary.
  run_result r = run({"info", "in.zok", "-q"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // rfind with position 0 can match only at the very start, so this checks that the output begins
  // with the summary.
  EXPECT_EQ(r.out.rfind("1 frame, ", 0), 0u) << r.out;
  r = run({"compare", "in.png", "in.zok", "-q"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("mean of 1 frame: ", 0), 0u) << r.out;
}

}  // namespace
}  // namespace zok::tool_test
