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
#include "convert.h"
#include "error.h"
#include "fit.h"
#include "parallel.h"
#include "sources.h"
#include "test_pattern.h"

namespace zok_tool {
namespace {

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
         "png, y4m, yuy2 or yuv10 (default: from the name or the "
         "content)"},
        {"bpp", 0, "B,B,...",
         "bit rates in bits per pixel (default 1.5,3,6 for a picture "
         "of yours, 1,1.5,2 for the test picture, which needs no more)"},
        {"layout", 'l', "input|yuy2|rgb",
         "pixels the encoder reads and the decoder writes: "
         "as 'zok encode' reads the input (default: RGB for "
         "a PNG, YUY2 or 10-bit for Y4M and raw), packed "
         "YUY2, or 24-bit BGR"},
        {"quality", 'Q', "4..19", "finest quantiser allowed (default 4)"},
        {"time", 0, "SECONDS", "least time spent on each measurement (default 0.05)"},
        {"slices", 0, "", "also decode each frame as 4 slice ranges on 4 threads at once"},
        fit_option(),
        matrix_option(),
        range_option("input"),
        {"threads", 't', "N", "threads for the frames-per-second table (default: all cores)"},
        quiet_option("the tables only, without the title line"),
    },
    "INPUT is a PNG, Y4M (its first frame) or raw picture, given to the encoder as 'zok\n"
    "encode' gives it (so bytes and PSNR agree with 'zok encode --psnr'); without one, zok\n"
    "makes its own test picture (colour bars, ramps, a zone plate, fine detail and\n"
    "interlaced motion), in YUY2.\n"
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
  do {
    const auto t0 = clock::now();
    f();
    times.push_back(std::chrono::duration<double, std::milli>(clock::now() - t0).count());
  } while (times.size() < 3 ||
           (std::chrono::duration<double>(clock::now() - start).count() < seconds &&
            times.size() < 100000));
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

std::vector<double> parse_rates(const std::string& text) {
  std::vector<double> rates;
  std::stringstream list(text);
  std::string item;
  while (std::getline(list, item, ',')) {
    double v = 0;
    if (!parse_number(item, v) || v <= 0 || v > 64)
      throw usage_error("--bpp takes bits per pixel such as 1.5,3,6, not '" + item + "'");
    rates.push_back(v);
  }
  if (rates.empty()) throw usage_error("--bpp needs at least one value");
  return rates;
}

}  // namespace

int run_bench(std::span<const std::string> words) {
  const arguments args = parse_arguments(command, words);
  if (args.help_requested()) {
    std::fputs(help_text(command).c_str(), stdout);
    return 0;
  }
  if (args.positional().size() > 1) throw usage_error("'zok bench' takes at most one input");
  const std::vector<double> rates =
      parse_rates(args.value_or("bpp", args.positional().empty() ? "1,1.5,2" : "1.5,3,6"));
  const double seconds = args.number("time", 0, 60).value_or(0.05);
  const int32_t quality = int32_t(args.integer("quality", 4, 19).value_or(4));
  const std::string layout_choice =
      args.choice("layout", {"input", "yuy2", "rgb"}).value_or("input");
  const bool rgb = layout_choice == "rgb";
  const bool slices = args.has("slices");
  const bool quiet = args.has("quiet");
  const int threads = thread_count(args);

  // The encoder's input, and the same picture as 4:2:2 planes: the reference for PSNR.
  std::string what;
  picture input;
  std::string fit_note;
  if (args.positional().empty()) {
    for (const char* option : {"fit", "input-format"})
      if (args.has(option))
        throw usage_error(std::string("--") + option +
                          " applies to an input picture; without "
                          "one zok bench makes its own");
    if ((args.has("matrix") || args.has("range")) && !rgb)
      throw usage_error(
          "--matrix and --range choose the RGB of --layout rgb; the built-in "
          "test picture is Y'CbCr");
    int32_t w = 1920, h = 1080;
    if (const auto s = args.value("size"))
      if (!parse_size(*s, w, h))
        throw usage_error("--size takes WIDTHxHEIGHT, such as 1920x1080, not '" + *s + "'");
    format_for_option(w, h, "--size");
    input = pack_422(make_test_pattern(w, h));
    what = "built-in test picture";
  } else {
    const std::string& name = args.positional()[0];
    const source_options options = source_options_of(args);
    const std::unique_ptr<picture_source> s = open_source(name, options);
    refuse_unused_input_options(args, {s.get()}, rgb);
    if (!s->next(input)) throw tool_error(name + ": no picture in the input");
    if (zok::find_format(input.width, input.height) == nullptr) {
      if (!args.has("fit")) format_for(input.width, input.height, name);
      const zok::format& f = nearest_format(input.width, input.height);
      input = fit_picture(input, f.width, f.height, *fit_mode_of(args), fit_note);
    }
    what = name;
  }
  // By default the picture goes to the encoder as 'zok encode' gives it (a PNG as RGB in the
  // chosen colours, 10-bit Y4M or raw in the 10-bit layout); --layout converts it.
  if (rgb && !layout_is_rgb(input.layout)) {
    const ycbcr_planes planes = to_8bit(to_planes(input));
    const colour_matrix m = matrix_of(args).value_or(default_matrix(input.height));
    input = rgb_to_layout(planes_to_rgb(planes, m, range_of(args)), rgb_layout(m, range_of(args)));
  } else if (layout_choice == "yuy2" && input.layout != ZOK_LAYOUT_YUY2) {
    input = pack_422(to_8bit(to_planes(input)));
  }
  const ycbcr_planes source = to_planes(input);
  const int32_t depth = source.bit_depth;
  const int32_t plane_layout = depth > 8 ? ZOK_LAYOUT_YUV422_10BIT : ZOK_LAYOUT_YUY2;
  const zok::format& f = *zok::find_format(source.width, source.height);
  // Decoding writes the layout the encoder read.
  const int32_t out_layout = input.layout;
  const double megapixels = double(f.width) * f.height / 1e6;

  if (!quiet) {
    std::printf("zok bench: %s, %dx%d (format %d), %s, quality limit %d, one thread per call\n",
                what.c_str(), int(f.width), int(f.height), int(f.format_id),
                layout_description(input.layout).c_str(), int(quality));
    if (!fit_note.empty())
      std::printf("fitted to %dx%d: %s\n", int(f.width), int(f.height), fit_note.c_str());
  }

  struct coded {
    double bpp_target;
    std::vector<uint8_t> frame;
  };
  std::vector<coded> frames;
  std::printf("\nencode\n%s\n", (pad("target", 8) + pad("capacity", 10) + pad("bytes", 9) +
                                 pad("bits/px", 8) + pad("PSNR-Y", 7) + pad("ms/frame", 9) + "MP/s")
                                    .c_str());
  for (const double bpp : rates) {
    encode_settings settings;
    settings.quality = quality;
    settings.capacity =
        int32_t(std::min(bpp * double(f.width) * f.height / 8.0, double(ZOK_MAX_FRAME_BYTES)));
    if (settings.capacity < zok::minimum_capacity(f))
      throw usage_error("--bpp " + fixed(bpp, 2) + " is below the minimum capacity of " +
                        std::to_string(f.width) + "x" + std::to_string(f.height) + " (" +
                        std::to_string(zok::minimum_capacity(f)) + " bytes)");
    std::vector<uint8_t> frame;
    const double ms = median_ms(seconds, [&] { frame = encode_picture(input, settings); });
    const ycbcr_planes back = unpack_422(decode_picture(frame, decode_size::full, plane_layout));
    const double psnr_y = psnr(mean_squared_error(source.y, back.y), depth);
    std::printf("%s\n", (pad(fixed(bpp, 2), 8) + pad(std::to_string(settings.capacity), 10) +
                         pad(std::to_string(frame.size()), 9) +
                         pad(fixed(double(frame.size()) * 8.0 / (megapixels * 1e6), 3), 8) +
                         pad(format_db(psnr_y), 7) + pad(fixed(ms, 2), 9) +
                         fixed(megapixels / ms * 1000.0, 1))
                            .c_str());
    std::fflush(stdout);
    frames.push_back({bpp, std::move(frame)});
  }

  std::printf("\ndecode\n%s\n", (pad("bits/px", 8) + pad("size", 8) + pad("picture", 10) +
                                 pad("ms/frame", 9) + pad("MP/s", 8) + "PSNR-Y")
                                    .c_str());
  for (const coded& c : frames) {
    const std::string bpp = fixed(double(c.frame.size()) * 8.0 / (megapixels * 1e6), 3);
    for (const decode_size size : all_decode_sizes) {
      picture out = decode_target(c.frame, size, out_layout);
      const double ms = median_ms(seconds, [&] { decode_part(c.frame, size, 0, 1, out); });
      const ycbcr_planes back = unpack_422(decode_picture(c.frame, size, plane_layout));
      const double psnr_y = psnr(mean_squared_error(reduced_luma(source, size), back.y), depth);
      std::printf("%s\n", (pad(bpp, 8) + pad(decode_size_name(size), 8) +
                           pad(std::to_string(out.width) + "x" + std::to_string(out.height), 10) +
                           pad(fixed(ms, 2), 9) + pad(fixed(megapixels / ms * 1000.0, 1), 8) +
                           format_db(psnr_y))
                              .c_str());
    }
    std::fflush(stdout);
  }

  // Throughput with every thread busy: each thread encodes or decodes whole frames of its
  // own, one after the other.
  if (threads > 1 || args.has("threads")) {
    std::printf("\nframes per second with %d thread%s, one frame per thread at a time\n%s\n",
                threads, threads == 1 ? "" : "s",
                (pad("bits/px", 8) + pad("encode", 9) + "full decode").c_str());
    task_pool pool(threads);
    auto frames_per_second = [&](const std::function<void(int)>& one) {
      using clock = std::chrono::steady_clock;
      const auto start = clock::now();
      int64_t done = 0;
      double elapsed = 0;
      do {
        std::vector<std::future<void>> running;
        for (int t = 0; t < threads; ++t) running.push_back(pool.submit([&one, t] { one(t); }));
        for (auto& r : running) r.get();
        done += threads;
        elapsed = std::chrono::duration<double>(clock::now() - start).count();
      } while (done < 2 * int64_t(threads) || elapsed < seconds);
      return double(done) / elapsed;
    };
    for (const coded& c : frames) {
      encode_settings settings;
      settings.quality = quality;
      settings.capacity = int32_t(
          std::min(c.bpp_target * double(f.width) * f.height / 8.0, double(ZOK_MAX_FRAME_BYTES)));
      const double encode_fps =
          frames_per_second([&](int) { (void)encode_picture(input, settings); });
      std::vector<picture> outs;
      for (int t = 0; t < threads; ++t)
        outs.push_back(decode_target(c.frame, decode_size::full, out_layout));
      const double decode_fps = frames_per_second(
          [&](int t) { decode_part(c.frame, decode_size::full, 0, 1, outs[size_t(t)]); });
      std::printf("%s\n", (pad(fixed(double(c.frame.size()) * 8.0 / (megapixels * 1e6), 3), 8) +
                           pad(fixed(encode_fps, 1), 9) + fixed(decode_fps, 1))
                              .c_str());
    }
    std::fflush(stdout);
  }

  if (slices) {
    std::printf(
        "\nfull-size decode of one frame as 4 slice ranges on 4 threads at once\n%s\n",
        (pad("bits/px", 8) + pad("1 call ms", 10) + pad("4 calls ms", 11) + "speed-up").c_str());
    task_pool pool(4);
    for (const coded& c : frames) {
      picture out = decode_target(c.frame, decode_size::full, out_layout);
      const double one =
          median_ms(seconds, [&] { decode_part(c.frame, decode_size::full, 0, 1, out); });
      const double four = median_ms(seconds, [&] {
        std::future<void> parts[4];
        for (int p = 0; p < 4; ++p)
          parts[p] = pool.submit([&, p] { decode_part(c.frame, decode_size::full, p, 4, out); });
        for (auto& part : parts) part.get();
      });
      std::printf("%s\n",
                  (pad(fixed(double(c.frame.size()) * 8.0 / (megapixels * 1e6), 3), 8) +
                   pad(fixed(one, 2), 10) + pad(fixed(four, 2), 11) + fixed(one / four, 2) + "x")
                      .c_str());
    }
  }
  return 0;
}

}  // namespace zok_tool
