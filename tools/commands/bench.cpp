// zok bench: whole-frame encode and decode speed on the user's picture or the built-in test
// picture, at a few bit rates and every decode size, as a table.
#include <algorithm>
#include <chrono>
#include <cstdio>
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
        {"size", 's', "WxH", "size of the built-in test picture (default 1920x1080), or of "
                             "raw yuy2/yuv10 input"},
        {"input-format", 'f', "KIND", "png, y4m, yuy2 or yuv10 (default: from the name or the "
                                      "content)"},
        {"bpp", 0, "B,B,...", "bit rates in bits per pixel (default 1.5,3,6 for a picture "
                              "of yours, 1,1.5,2 for the test picture, which needs no more)"},
        {"layout", 'l', "yuy2|rgb", "pixels the encoder reads and the decoder writes: packed "
                                    "YUY2 (default) or 24-bit BGR"},
        {"quality", 'Q', "4..19", "finest quantiser allowed (default 4)"},
        {"time", 0, "SECONDS", "least time spent on each measurement (default 0.05)"},
        {"slices", 0, "", "also decode each frame as 4 slice ranges on 4 threads at once"},
        {"fit", 0, "", "crop or pad a picture of another size to the nearest ZOK size"},
        matrix_option(),
        range_option("input"),
    },
    "INPUT is a PNG, Y4M (its first frame) or raw picture; without one, zok makes its own\n"
    "test picture (colour bars, ramps, a zone plate, fine detail and interlaced motion).\n"
    "Every call runs on one thread, one call after the other, and each figure is the median\n"
    "of the repeated calls. Megapixels per second count the pixels of the coded picture,\n"
    "also for the reduced decode sizes, so that the sizes compare as frames per second.\n"
    "The decode PSNR-Y compares each size with the source sampled as that size samples it\n"
    "(pixel pairs averaged; at quarter size even rows from every fourth line, odd rows from\n"
    "the mean of the two odd lines between them; one field's lines; 8x8 means for the\n"
    "thumbnail, which holds only the DC of each block).\n"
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
  const bool rgb = args.choice("layout", {"yuy2", "rgb"}).value_or("yuy2") == "rgb";
  const bool slices = args.has("slices");

  // The source as 8-bit 4:2:2 planes (the reference for PSNR) and as the encoder's input.
  std::string what;
  ycbcr_planes source;
  picture input;
  std::string fit_note;
  if (args.positional().empty()) {
    int32_t w = 1920, h = 1080;
    if (const auto s = args.value("size"))
      if (!parse_size(*s, w, h))
        throw usage_error("--size takes WIDTHxHEIGHT, such as 1920x1080, not '" + *s + "'");
    format_for(w, h, "--size");
    source = make_test_pattern(w, h);
    what = "built-in test picture";
    input = pack_422(source);
  } else {
    const std::string& name = args.positional()[0];
    const source_options options = source_options_of(args);
    const std::unique_ptr<picture_source> s = open_source(name, options);
    if (!s->next(input)) throw tool_error(name + ": no picture in the input");
    if (zok::find_format(input.width, input.height) == nullptr) {
      if (!args.has("fit")) format_for(input.width, input.height, name);
      const zok::format& f = nearest_format(input.width, input.height);
      input = fit_picture(input, f.width, f.height, fit_note);
    }
    source = to_8bit(to_planes(input));
    what = name;
  }
  const zok::format& f = *zok::find_format(source.width, source.height);
  // The encoder's input in the chosen layout; an RGB picture stays as it came.
  if (rgb && !layout_is_rgb(input.layout)) {
    input = rgb_to_layout(planes_to_rgb(source, matrix_of(args).value_or(default_matrix(f.height)),
                                        range_of(args)),
                          rgb_layout(matrix_of(args).value_or(default_matrix(f.height)),
                                     range_of(args)));
  } else if (!rgb && input.layout != ZOK_LAYOUT_YUY2) {
    input = pack_422(source);
  }
  const int32_t out_layout = rgb ? input.layout : ZOK_LAYOUT_YUY2;
  const double megapixels = double(f.width) * f.height / 1e6;

  std::printf("zok bench: %s, %dx%d (format %d), %s, quality limit %d, one thread per call\n",
              what.c_str(), int(f.width), int(f.height), int(f.format_id),
              rgb ? "24-bit BGR" : "YUY2", int(quality));
  if (!fit_note.empty()) std::printf("fitted to %dx%d: %s\n", int(f.width), int(f.height), fit_note.c_str());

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
      throw tool_error("--bpp " + fixed(bpp, 2) + " is below the minimum capacity of " +
                       std::to_string(f.width) + "x" + std::to_string(f.height) + " (" +
                       std::to_string(zok::minimum_capacity(f)) + " bytes)");
    std::vector<uint8_t> frame;
    const double ms = median_ms(seconds, [&] { frame = encode_picture(input, settings); });
    const ycbcr_planes back = unpack_422(decode_picture(frame, decode_size::full, ZOK_LAYOUT_YUY2));
    const double psnr_y = psnr(mean_squared_error(source.y, back.y), 8);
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
      const ycbcr_planes back = unpack_422(decode_picture(c.frame, size, ZOK_LAYOUT_YUY2));
      const double psnr_y = psnr(mean_squared_error(reduced_luma(source, size), back.y), 8);
      std::printf("%s\n", (pad(bpp, 8) + pad(decode_size_name(size), 8) +
                           pad(std::to_string(out.width) + "x" + std::to_string(out.height), 10) +
                           pad(fixed(ms, 2), 9) + pad(fixed(megapixels / ms * 1000.0, 1), 8) +
                           format_db(psnr_y))
                              .c_str());
    }
    std::fflush(stdout);
  }

  if (slices) {
    std::printf("\nfull-size decode of one frame as 4 slice ranges on 4 threads at once\n%s\n",
                (pad("bits/px", 8) + pad("1 call ms", 10) + pad("4 calls ms", 11) + "speed-up")
                    .c_str());
    task_pool pool(4);
    for (const coded& c : frames) {
      picture out = decode_target(c.frame, decode_size::full, out_layout);
      const double one = median_ms(seconds, [&] { decode_part(c.frame, decode_size::full, 0, 1, out); });
      const double four = median_ms(seconds, [&] {
        std::future<void> parts[4];
        for (int p = 0; p < 4; ++p)
          parts[p] = pool.submit([&, p] { decode_part(c.frame, decode_size::full, p, 4, out); });
        for (auto& part : parts) part.get();
      });
      std::printf("%s\n", (pad(fixed(double(c.frame.size()) * 8.0 / (megapixels * 1e6), 3), 8) +
                           pad(fixed(one, 2), 10) + pad(fixed(four, 2), 11) +
                           fixed(one / four, 2) + "x")
                              .c_str());
    }
  }
  return 0;
}

}  // namespace zok_tool
