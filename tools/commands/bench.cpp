// SPDX-License-Identifier: BSD-2-Clause
// zok bench: whole-frame encode and decode speed on the user's picture or the built-in test
// picture, at a few bit rates and every decode size, as a table.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <sstream>

#include "commands/commands.h"
#include "commands/common.h"
#include "commands/json_output.h"
#include "convert.h"
#include "error.h"
#include "fit.h"
#include "parallel.h"
#include "sources.h"
#include "test_pattern.h"

namespace zok_tool {
namespace {

// Times the codec on a single picture and reports the results as text tables or one JSON object.
// The options are checked first, then the picture is loaded, fitted and converted, and everything
// the tables share goes into one bench_run. The encode table must run before the others: it leaves
// the coded frame of each rate in the run, and the decode, threads and slices tables work on those
// frames. PSNR is taken from separate decodes outside the timed calls, against the planes of the
// picture the encoder was given. Text rows appear as they are measured, while JSON is gathered in
// the run and printed at the end.
const command_info command{
    "bench",
    "[INPUT] [options]",
    "Measure whole-frame encode and decode speed on one picture: megapixels per second, ms\n"
    "per frame, bytes, bits per pixel and PSNR-Y, at a few bit rates and every decode size.",
    {
        {"size", 's', "WxH",
         "size of the built-in test picture (default 1920x1080), or of "
         "raw yuy2/yuv10 input"},
        {"input-format", 'f', "KIND",
         "png, tiff, dpx, jpeg, pnm, tga, bmp, y4m, yuy2 or yuv10 (default: from the name or "
         "the "
         "content)"},
        {"bpp", 0, "B,B,...",
         "bit rates in bits per pixel (default 1.5,3,6 for a picture "
         "of yours, 1,1.5,2 for the test picture, which needs no more)"},
        {"layout", 'l', "input|yuy2|rgb",
         "pixels the encoder reads and the decoder writes: "
         "as 'zok encode' reads the input (default: RGB for "
         "an 8-bit picture file, 10-bit for deeper ones and for 10-bit Y4M and raw, else "
         "YUY2), packed YUY2, or 24-bit BGR"},
        {"quality", 'Q', "4..19", "finest quantiser allowed (default 4)"},
        {"time", 0, "SECONDS", "least time spent on each measurement (default 0.05)"},
        {"slices", 0, "", "also decode each frame as 4 slice ranges on 4 threads at once"},
        fit_option(),
        matrix_option(),
        range_option("input"),
        {"threads", 't', "N", "threads for the frames-per-second table (default: all cores)"},
        quiet_option("the tables only, without the title line"),
        {"json", 'j', "", "print one JSON object of every table instead of the text"},
    },
    "INPUT is a picture file (PNG, TIFF, DPX, JPEG, PPM/PGM, TGA, BMP), a Y4M stream (its\n"
    "first frame; 4:2:0, 4:4:4 and mono converted to 4:2:2) or a raw picture, given to the\n"
    "encoder as 'zok encode' gives it (so bytes and PSNR agree with 'zok encode --psnr');\n"
    "a picture file of more than 8 bits keeps its precision through the 10-bit layout.\n"
    "Without one, zok makes its own test picture (colour bars, ramps, a zone plate, fine\n"
    "detail and interlaced motion), in YUY2.\n"
    "\n"
    "encode: target bits per pixel, the capacity it gives, the frame's bytes and bits per\n"
    "pixel, the PSNR-Y of the full-size decode against the encoder's input (as 4:2:2, at\n"
    "its depth), and the time of one call. decode: the time of one call at each size, and\n"
    "the PSNR-Y of that size against the input sampled as that size samples it (pixel\n"
    "pairs averaged; at quarter size even rows from every fourth line, odd rows from the\n"
    "mean of the two odd lines between them; one field's lines; 8x8 means for the\n"
    "thumbnail, which holds only the DC of each block). These calls run on one thread, one\n"
    "after the other, and each figure is the median of the repeated calls. Megapixels per\n"
    "second count the pixels of the coded picture, also for the reduced decode sizes, so\n"
    "that the sizes compare as frames per second. With more than one thread a last table\n"
    "gives the frames per second of whole-frame encodes and full-size decodes with every\n"
    "thread working on frames of its own.\n"
    "\n"
    "Example: zok bench photo.png --bpp 2,4\n"};

// Median milliseconds of one call of f, over calls repeated for at least `seconds` (and at
// least three times).
template <typename F>
double median_ms(double seconds, F&& f) {
  using clock = std::chrono::steady_clock;
  std::vector<double> times;
  const auto start = clock::now();
  // The count of 100000 stops the loop for very short calls even when the time is not used up. At
  // 0.05 seconds, a call of 20 ms runs three times (60 ms), and a call of 2 ms about 25 times.
  do {
    const auto t0 = clock::now();
    f();
    // The clock is read before push_back stores the value, so growth of the vector stays out of
    // the measured time.
    times.push_back(std::chrono::duration<double, std::milli>(clock::now() - t0).count());
  } while (times.size() < 3 ||
           (std::chrono::duration<double>(clock::now() - start).count() < seconds &&
            times.size() < 100000));
  std::sort(times.begin(), times.end());
  // For an even count this is the upper of the two middle values: with 4 calls it is times[2], the
  // third fastest. At least three entries exist, so the index is valid.
  return times[times.size() / 2];
}

std::vector<double> parse_rates(const std::string& text) {
  std::vector<double> rates = parse_bpp_list(text, "1.5,3,6");
  if (rates.empty()) throw usage_error("--bpp needs at least one value");
  return rates;
}

// The capacity of a frame at bpp bits per pixel.
int32_t capacity_for(double bpp, const zok::format& f) {
  // The limit is applied while the value is still a double, so a huge rate cannot overflow the
  // conversion to int32_t. 1920x1080 at 1.5 bits per pixel gives 2073600 * 1.5 / 8 = 388800 bytes;
  // a fraction of a byte is dropped.
  return int32_t(std::min(bpp * double(f.width) * f.height / 8.0, double(ZOK_MAX_FRAME_BYTES)));
}

// Refuses a rate whose capacity is below the format's minimum.
void check_rates(const std::vector<double>& rates, const zok::format& f) {
  // The whole list is checked before anything is measured, so one rate that is too low ends the
  // command before any table is started.
  for (const double bpp : rates)
    if (capacity_for(bpp, f) < zok::minimum_capacity(f))
      throw usage_error("--bpp " + fixed(bpp, 2) + " is below the minimum capacity of " +
                        std::to_string(f.width) + "x" + std::to_string(f.height) + " (" +
                        std::to_string(zok::minimum_capacity(f)) + " bytes)");
}

// Everything the command line says, checked: every usage error is raised while this is made.
struct bench_options {
  // These are targets only. The tables work out the rate reached from the size of the coded frame.
  std::vector<double> rates;  // bits per pixel
  double seconds = 0.05;      // least time per measurement
  int32_t quality = 4;
  std::string layout = "input";  // input, yuy2 or rgb
  bool slices = false;
  bool quiet = false;
  bool json = false;  // one JSON object of every table instead of the text
  int threads = 1;
  bool threads_table = false;    // the frames-per-second table
  int32_t pattern_width = 1920;  // the built-in test picture's size
  int32_t pattern_height = 1080;
  std::string input;                       // empty: the built-in test picture
  // Null when the built-in picture is used; load_picture looks at `input` before it touches this.
  std::unique_ptr<picture_source> source;  // the opened input
  // When empty, an input of an unsupported size is an error instead of being cropped or padded.
  std::optional<fit_mode> fit;
  // When empty, load_picture takes the default matrix for the height of the picture.
  std::optional<colour_matrix> matrix;
  rgb_range range = rgb_range::full;
};

// Takes one of two paths. Without an input the size is known from the options, so format and rates
// are checked here. With an input the size is known only once the picture is read, so run_bench
// checks the rates after load_picture.
bench_options bench_options_of(const arguments& args) {
  if (args.positional().size() > 1) throw usage_error("'zok bench' takes at most one input");
  bench_options o;
  // The default rates depend on whether an input is named, so the choice is made here, before the
  // text is parsed.
  o.rates = parse_rates(args.value_or("bpp", args.positional().empty() ? "1,1.5,2" : "1.5,3,6"));
  // Zero is accepted: median_ms then stops after its three calls, and the threads table after two
  // rounds.
  o.seconds = args.number("time", 0, 60).value_or(0.05);
  o.quality = int32_t(args.integer("quality", 4, 19).value_or(4));
  o.layout = args.choice("layout", {"input", "yuy2", "rgb"}).value_or("input");
  const bool rgb = o.layout == "rgb";
  o.slices = args.has("slices");
  o.quiet = args.has("quiet");
  o.json = args.has("json");
  o.threads = thread_count(args);
  // An explicit --threads 1 still gets the table; without the option it appears only when the
  // default count is above one.
  o.threads_table = o.threads > 1 || args.has("threads");
  if (args.positional().empty()) {
    for (const char* option : {"fit", "input-format"})
      if (args.has(option))
        throw usage_error(std::string("--") + option +
                          " applies to an input picture; without "
                          "one zok bench makes its own");
    // With --layout rgb these two stay allowed, because load_picture then converts the test
    // picture to RGB with them.
    if ((args.has("matrix") || args.has("range")) && !rgb)
      throw usage_error(
          "--matrix and --range choose the RGB of --layout rgb; the built-in "
          "test picture is Y'CbCr");
    if (const auto s = args.value("size"))
      if (!parse_size(*s, o.pattern_width, o.pattern_height))
        throw usage_error("--size takes WIDTHxHEIGHT, such as 1920x1080, not '" + *s + "'");
    // Throws for a size the codec has no format for, so later steps can count on the test picture
    // having one and need no fitting.
    const zok::format& f = format_for_option(o.pattern_width, o.pattern_height, "--size");
    o.matrix = matrix_of(args);
    o.range = range_of(args);
    check_rates(o.rates, f);
    return o;
  }
  o.input = args.positional()[0];
  // The source is opened here because the check of unused options below needs it; the picture
  // itself is read later, in load_picture.
  o.source = open_source(o.input, source_options_of(args));
  refuse_unused_input_options(args, {o.source.get()}, rgb);
  o.fit = fit_mode_of(args);
  o.matrix = matrix_of(args);
  o.range = range_of(args);
  return o;
}

// The picture the encoder reads, and what the title line says of it.
struct bench_picture {
  std::string what;
  picture input;
  // Filled when the picture is fitted to another size; run_bench reports it only when it is not
  // empty.
  std::string fit_note;
};

// Fitting comes before the layout conversion, so the default matrix is chosen for the height that
// is really coded, not for that of the file.
bench_picture load_picture(const bench_options& o) {
  bench_picture p;
  if (o.input.empty()) {
    p.input = pack_422(make_test_pattern(o.pattern_width, o.pattern_height));
    p.what = "built-in test picture";
  } else {
    // One call to next, so a stream with many frames contributes just its first.
    if (!o.source->next(p.input)) throw tool_error(o.input + ": no picture in the input");
    // A picture whose size is already supported is left alone, even when --fit is given.
    if (zok::find_format(p.input.width, p.input.height) == nullptr) {
      // Called for its exception, with the result unused: no format exists for this size, so it
      // throws the error that lists the supported sizes, and the fitting below runs only with
      // --fit.
      if (!o.fit) format_for(p.input.width, p.input.height, o.input);
      const zok::format& f = nearest_format(p.input.width, p.input.height);
      p.input = fit_picture(p.input, f.width, f.height, *o.fit, p.fit_note);
    }
    p.what = o.input;
  }
  // By default the picture goes to the encoder as 'zok encode' gives it (a PNG as RGB in the
  // chosen colours, 10-bit Y4M or raw in the 10-bit layout); --layout converts it.
  picture& input = p.input;
  // An input that is already RGB keeps its pixels and its layout; converting it again would only
  // add rounding.
  if (o.layout == "rgb" && !layout_is_rgb(input.layout)) {
    const ycbcr_planes planes = to_8bit(to_planes(input));
    const colour_matrix m = o.matrix.value_or(default_matrix(input.height));
    // The conversion and the layout must get the same matrix and range, since the layout tells the
    // encoder how to turn these pixels back into Y'CbCr.
    input = rgb_to_layout(planes_to_rgb(planes, m, o.range), rgb_layout(m, o.range));
  } else if (o.layout == "yuy2" && input.layout != ZOK_LAYOUT_YUY2) {
    // Deeper input is reduced to 8 bits here, so bench_run then takes its PSNR at 8 bits too.
    input = pack_422(to_8bit(to_planes(input)));
  }
  return p;
}

// What every table needs: the encoder's input, the same picture as 4:2:2 planes (the
// reference for PSNR), and the frames coded at each rate.
struct bench_run {
  // A reference, so the options must outlive the run; run_bench keeps both as locals, with the
  // options declared first.
  const bench_options& options;
  picture input;
  // Taken from `input` after fitting and layout conversion, so what those steps change does not
  // count against the codec in the PSNR.
  ycbcr_planes source;
  const zok::format* format = nullptr;
  int32_t plane_layout = ZOK_LAYOUT_YUY2;  // the 4:2:2 layout of the source's depth
  // Millions of pixels in the coded picture. It divides in every bits-per-pixel figure, so it must
  // be set before a table is printed.
  double megapixels = 0;
  struct coded {
    double bpp_target;
    std::vector<uint8_t> frame;
  };
  // Filled by print_encode_table in the order of the rates; the later tables loop over it and
  // would have no rows if they ran first.
  std::vector<coded> frames;
  nlohmann::ordered_json json;  // what --json prints: a member per table

  // Needs `format` to be set. The threads table calls it again with the stored target, so its
  // encodes use the same settings as those that made the frames.
  encode_settings settings_for(double bpp) const {
    encode_settings settings;
    settings.quality = options.quality;
    settings.capacity = capacity_for(bpp, *format);
    return settings;
  }
  // The rate reached, not the target: 388800 bytes at 1920x1080 are 3110400 bits over 2073600
  // pixels, shown as 1.500.
  std::string bits_per_pixel(const coded& c) const {
    return fixed(double(c.frame.size()) * 8.0 / (megapixels * 1e6), 3);
  }
};

void print_encode_table(bench_run& run) {
  const bool text = !run.options.json;
  if (text)
    std::printf("\nencode\n%s\n",
                (pad("target", 8) + pad("capacity", 10) + pad("bytes", 9) + pad("bits/px", 8) +
                 pad("PSNR-Y", 7) + pad("ms/frame", 9) + "MP/s")
                    .c_str());
  for (const double bpp : run.options.rates) {
    const encode_settings settings = run.settings_for(bpp);
    std::vector<uint8_t> frame;
    // Each timed call replaces `frame`, and the last result is the one checked and kept. The time
    // includes the vector that encode_picture returns.
    const double ms =
        median_ms(run.options.seconds, [&] { frame = encode_picture(run.input, settings); });
    // Decoded at the depth of the source planes, because the mean squared error compares sample
    // with sample and the peak for PSNR follows from that depth.
    const ycbcr_planes back =
        unpack_422(decode_picture(frame, decode_size::full, run.plane_layout));
    const double psnr_y = psnr(mean_squared_error(run.source.y, back.y), run.source.bit_depth);
    if (!text) {
      // The member starts as null, and the first push_back turns it into an array; later rates
      // append to it.
      run.json["encode"].push_back({{"target_bpp", bpp},
                                    {"capacity", settings.capacity},
                                    {"bytes", frame.size()},
                                    {"bpp", double(frame.size()) * 8.0 / (run.megapixels * 1e6)},
                                    {"psnr_y", decibels(psnr_y)},
                                    {"ms_per_frame", ms},
                                    {"megapixels_per_second", run.megapixels / ms * 1000.0}});
      // Moved only after the size has been read for the row, since the vector is left without its
      // bytes.
      run.frames.push_back({bpp, std::move(frame)});
      continue;
    }
    // Megapixels divided by milliseconds, times 1000: a 1920x1080 picture (2.0736 megapixels) in 4
    // ms gives 518.4 MP/s.
    std::printf("%s\n", (pad(fixed(bpp, 2), 8) + pad(std::to_string(settings.capacity), 10) +
                         pad(std::to_string(frame.size()), 9) +
                         pad(fixed(double(frame.size()) * 8.0 / (run.megapixels * 1e6), 3), 8) +
                         pad(format_db(psnr_y), 7) + pad(fixed(ms, 2), 9) +
                         fixed(run.megapixels / ms * 1000.0, 1))
                            .c_str());
    std::fflush(stdout);
    run.frames.push_back({bpp, std::move(frame)});
  }
}

void print_decode_table(bench_run& run) {
  const bool text = !run.options.json;
  if (text)
    std::printf("\ndecode\n%s\n", (pad("bits/px", 8) + pad("size", 8) + pad("picture", 10) +
                                   pad("ms/frame", 9) + pad("MP/s", 8) + "PSNR-Y")
                                      .c_str());
  for (const bench_run::coded& c : run.frames) {
    const std::string bpp = run.bits_per_pixel(c);
    for (const decode_size size : all_decode_sizes) {
      // Made once per size and outside the timer, so the figure covers decoding into existing
      // memory, in the layout the encoder read.
      picture out = decode_target(c.frame, size, run.input.layout);
      const double ms =
          median_ms(run.options.seconds, [&] { decode_part(c.frame, size, 0, 1, out); });
      // A second decode, because `out` may hold RGB while the comparison needs luma at the depth
      // of the source.
      const ycbcr_planes back = unpack_422(decode_picture(c.frame, size, run.plane_layout));
      // The reference is reduced to the same size as the decode, so both planes have matching
      // samples to compare.
      const double psnr_y =
          psnr(mean_squared_error(reduced_luma(run.source, size), back.y), run.source.bit_depth);
      if (!text) {
        run.json["decode"].push_back(
            {{"bpp", double(c.frame.size()) * 8.0 / (run.megapixels * 1e6)},
             {"size", decode_size_name(size)},
             {"width", out.width},
             {"height", out.height},
             {"ms_per_frame", ms},
             {"megapixels_per_second", run.megapixels / ms * 1000.0},
             {"psnr_y", decibels(psnr_y)}});
        continue;
      }
      std::printf("%s\n", (pad(bpp, 8) + pad(decode_size_name(size), 8) +
                           pad(std::to_string(out.width) + "x" + std::to_string(out.height), 10) +
                           pad(fixed(ms, 2), 9) + pad(fixed(run.megapixels / ms * 1000.0, 1), 8) +
                           format_db(psnr_y))
                              .c_str());
    }
    std::fflush(stdout);
  }
}

// Throughput with every thread busy: each thread encodes or decodes whole frames of its own,
// one after the other.
void print_threads_table(bench_run& run) {
  const int threads = run.options.threads;
  const bool text = !run.options.json;
  if (text)
    std::printf("\nframes per second with %d thread%s, one frame per thread at a time\n%s\n",
                threads, threads == 1 ? "" : "s",
                (pad("bits/px", 8) + pad("encode", 9) + "full decode").c_str());
  task_pool pool(threads);
  // Runs rounds of one task per thread and waits for the whole round, so threads that finish early
  // idle until the slowest is done. It stops after at least two rounds and the least time: with 8
  // threads, 10 rounds in 0.05 seconds give 80 / 0.05 = 1600 frames per second.
  auto frames_per_second = [&](const std::function<void(int)>& one) {
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    int64_t done = 0;
    double elapsed = 0;
    do {
      std::vector<std::future<void>> running;
      // `t` is copied because the loop changes it while tasks run; `one` can be a reference
      // because the round is waited for before this function returns.
      for (int t = 0; t < threads; ++t) running.push_back(pool.submit([&one, t] { one(t); }));
      for (auto& r : running) r.get();
      done += threads;
      elapsed = std::chrono::duration<double>(clock::now() - start).count();
    } while (done < 2 * int64_t(threads) || elapsed < run.options.seconds);
    return double(done) / elapsed;
  };
  for (const bench_run::coded& c : run.frames) {
    const encode_settings settings = run.settings_for(c.bpp_target);
    const double encode_fps =
        frames_per_second([&](int) { (void)encode_picture(run.input, settings); });
    // Each task of a round decodes the whole frame, so tasks sharing a picture would write the
    // same pixels at once. One picture per index is enough, as an index is used again only after
    // its round has ended.
    std::vector<picture> outs;
    for (int t = 0; t < threads; ++t)
      outs.push_back(decode_target(c.frame, decode_size::full, run.input.layout));
    const double decode_fps = frames_per_second(
        [&](int t) { decode_part(c.frame, decode_size::full, 0, 1, outs[size_t(t)]); });
    if (!text) {
      run.json["threads"].push_back({{"threads", threads},
                                     {"bpp", double(c.frame.size()) * 8.0 / (run.megapixels * 1e6)},
                                     {"encode_frames_per_second", encode_fps},
                                     {"decode_frames_per_second", decode_fps}});
      continue;
    }
    std::printf("%s\n", (pad(run.bits_per_pixel(c), 8) + pad(fixed(encode_fps, 1), 9) +
                         fixed(decode_fps, 1))
                            .c_str());
  }
  std::fflush(stdout);
}

void print_slices_table(bench_run& run) {
  const bool text = !run.options.json;
  if (text)
    std::printf(
        "\nfull-size decode of one frame as 4 slice ranges on 4 threads at once\n%s\n",
        (pad("bits/px", 8) + pad("1 call ms", 10) + pad("4 calls ms", 11) + "speed-up").c_str());
  // Four threads for four ranges, whatever --threads says.
  task_pool pool(4);
  for (const bench_run::coded& c : run.frames) {
    picture out = decode_target(c.frame, decode_size::full, run.input.layout);
    const double one =
        median_ms(run.options.seconds, [&] { decode_part(c.frame, decode_size::full, 0, 1, out); });
    // The time runs from the first submit to the end of the slowest range, so the cost of handing
    // out the work counts against the speed-up.
    const double four = median_ms(run.options.seconds, [&] {
      std::future<void> parts[4];
      for (int p = 0; p < 4; ++p)
        parts[p] = pool.submit([&, p] { decode_part(c.frame, decode_size::full, p, 4, out); });
      for (auto& part : parts) part.get();
    });
    if (!text) {
      run.json["slices"].push_back({{"bpp", double(c.frame.size()) * 8.0 / (run.megapixels * 1e6)},
                                    {"one_call_ms", one},
                                    {"four_calls_ms", four},
                                    {"speed_up", one / four}});
      continue;
    }
    // The speed-up is the single call over the four: 6 ms against 2 ms prints 3.00x, and a value
    // below 1 means the split was slower.
    std::printf("%s\n", (pad(run.bits_per_pixel(c), 8) + pad(fixed(one, 2), 10) +
                         pad(fixed(four, 2), 11) + fixed(one / four, 2) + "x")
                            .c_str());
  }
}

}  // namespace

int run_bench(std::span<const std::string> words) {
  const arguments args = parse_arguments(command, words);
  // Answered before the options are evaluated, so asking for help opens no input.
  if (args.help_requested()) {
    std::fputs(help_text(command).c_str(), stdout);
    return 0;
  }
  const bench_options options = bench_options_of(args);
  bench_picture picture = load_picture(options);
  // The values follow the order in which bench_run declares its members. Only the pixels are moved
  // out; `what` and `fit_note` are still read below.
  bench_run run{options, std::move(picture.input), {}, nullptr, ZOK_LAYOUT_YUY2, 0, {}, {}};
  run.source = to_planes(run.input);
  // A source of more than 8 bits is decoded to 10 bits for the comparison, so rounding to 8 bits
  // does not lower its PSNR.
  run.plane_layout = run.source.bit_depth > 8 ? ZOK_LAYOUT_YUV422_10BIT : ZOK_LAYOUT_YUY2;
  // Not null here: bench_options_of has checked the size of the test picture, and load_picture has
  // either found a format for the input, fitted it to one or thrown.
  run.format = zok::find_format(run.source.width, run.source.height);
  run.megapixels = double(run.format->width) * run.format->height / 1e6;
  // The first point at which the size of an input is final; the rates for the test picture were
  // checked with the options.
  if (!options.input.empty()) check_rates(options.rates, *run.format);
  const zok::format& f = *run.format;
  // The ordered JSON type keeps members as they are added, so these descriptions come before the
  // tables. With --json the title is not printed, with or without --quiet.
  if (options.json) {
    run.json["picture"] = picture.what;
    run.json["width"] = f.width;
    run.json["height"] = f.height;
    run.json["format_id"] = f.format_id;
    run.json["layout"] = layout_description(run.input.layout);
    run.json["quality"] = options.quality;
    if (!picture.fit_note.empty()) run.json["fit_note"] = picture.fit_note;
  } else if (!options.quiet) {
    std::printf("zok bench: %s, %dx%d (format %d), %s, quality limit %d, one thread per call\n",
                picture.what.c_str(), int(f.width), int(f.height), int(f.format_id),
                layout_description(run.input.layout).c_str(), int(options.quality));
    if (!picture.fit_note.empty())
      std::printf("fitted to %dx%d: %s\n", int(f.width), int(f.height), picture.fit_note.c_str());
  }
  print_encode_table(run);
  print_decode_table(run);
  if (options.threads_table) print_threads_table(run);
  if (options.slices) print_slices_table(run);
  if (options.json) print_json(run.json);
  return 0;
}

}  // namespace zok_tool
