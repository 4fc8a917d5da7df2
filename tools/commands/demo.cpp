// SPDX-License-Identifier: BSD-2-Clause
// zok demo: makes its own test picture, encodes it at three capacities, decodes every frame at
// every decode size, writes the pictures as PNG and prints what it measured.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "commands/commands.h"
#include "commands/common.h"
#include "convert.h"
#include "error.h"
#include "file_io.h"
#include "png_io.h"
#include "progress.h"
#include "test_pattern.h"

namespace zok_tool {
namespace {

// Measures the codec on a generated picture for each requested size and reports the results as two
// tables. run_demo turns the words into checked options before it creates the folder, measure_all
// walks the sizes and within each the rates, and measure_rate returns one demo_row per pair. Files
// are written while a pair is being measured, but the tables are printed only after the last pair,
// so an error midway leaves pictures and no table. The arrays in demo_row are indexed by position
// in all_decode_sizes, both when measuring and when printing.
const command_info command{
    "demo",
    "[-o FOLDER] [options]",
    "Encode a built-in test picture (colour bars, ramps, a zone plate, fine detail and\n"
    "interlaced motion) at three capacities, decode each frame at every size, write the\n"
    "pictures as PNG and print bytes, bits per pixel, PSNR, SSIM and the time per frame.",
    {
        {"output", 'o', "FOLDER", "where the pictures go (default ./zok-demo)"},
        {"sizes", 0, "WxH,...", "picture sizes (default 720x486,1920x1080)"},
        {"bpp", 0, "B,B,B", "capacities in bits per pixel (default 1,1.5,2)"},
        quiet_option(),
    },
    "Times are per frame on one thread: the mean of repeated calls. The decode table also\n"
    "gives, in brackets, the luma PSNR of each decode against the source sampled the way\n"
    "that size samples the picture: pixel pairs averaged across; at quarter size even rows\n"
    "from every fourth line and odd rows from the mean of the two odd lines between them;\n"
    "one field's lines; 8x8 means for the thumbnail, which holds only each block's DC.\n"
    "\n"
    "Example: zok demo -o /tmp/zok-demo\n"};

// Mean milliseconds of one call of f, repeated until 0.1 s have passed (at least twice).
template <typename F>
double time_ms(F&& f) {
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  int runs = 0;
  double elapsed = 0;
  // Fifty runs end the loop even before 0.1 s: a call of 1 ms stops after 50 runs at about 50 ms,
  // one of 30 ms after 4 runs at about 120 ms, and one of 200 ms still runs twice.
  do {
    f();
    ++runs;
    elapsed = std::chrono::duration<double>(clock::now() - start).count();
  } while (runs < 2 || (elapsed < 0.1 && runs < 50));
  return elapsed * 1000.0 / runs;
}

// A folder that already exists is no error for create_directories, so a second run can use the
// same one.
void make_folder(const std::string& path) {
  std::error_code failure;
  std::filesystem::create_directories(path, failure);
  if (failure) throw tool_error(path + ": cannot create the folder: " + failure.message());
  // A query that fails returns false here, so it ends in the same error as a path that is
  // something other than a folder.
  if (!std::filesystem::is_directory(path, failure)) throw tool_error(path + ": not a folder");
}

// Everything the command line says, checked: every usage error is raised while this is made.
struct demo_options {
  std::string folder = "zok-demo";
  bool quiet = false;
  // Not owned: only addresses are kept, so the formats must outlive the options.
  std::vector<const zok::format*> formats;
  std::vector<double> rates;  // bits per pixel
};

std::vector<const zok::format*> parse_sizes(const std::string& text) {
  std::vector<const zok::format*> formats;
  std::stringstream list(text);
  std::string item;
  // Empty text gives no items and so an empty list, which demo_options_of rejects. A trailing
  // comma adds nothing, but an empty item between two commas goes to parse_size like any other.
  while (std::getline(list, item, ',')) {
    int32_t w = 0, h = 0;
    if (!parse_size(item, w, h))
      throw usage_error("--sizes takes sizes such as 720x486,1920x1080, not '" + item + "'");
    formats.push_back(&format_for_option(w, h, "--sizes"));
  }
  return formats;
}

std::vector<double> parse_rates(const std::string& text) { return parse_bpp_list(text, "2,4,8"); }

// The product is taken in double, starting with bpp, then rounded to whole bytes: 1.5 bits at
// 720x486 is 524880 bits, or 65610 bytes. The option check and the encoder settings both use this
// function, so the capacity checked is the one encoded with.
int32_t capacity_for(double bpp, const zok::format& f) {
  return int32_t(std::lround(bpp * f.width * f.height / 8.0));
}

demo_options demo_options_of(const arguments& args) {
  if (!args.positional().empty())
    throw usage_error(
        "'zok demo' takes no input: it makes its own picture (-o names the "
        "folder)");
  demo_options o;
  o.folder = args.value_or("output", "zok-demo");
  o.quiet = args.has("quiet");
  o.formats = parse_sizes(args.value_or("sizes", "720x486,1920x1080"));
  o.rates = parse_rates(args.value_or("bpp", "1,1.5,2"));
  if (o.formats.empty() || o.rates.empty()) throw usage_error("--sizes and --bpp need values");
  // The minimum depends on the size, so each rate is tried against each size, and one bad pair
  // stops the command before anything is written.
  for (const zok::format* f : o.formats)
    for (const double bpp : o.rates)
      if (capacity_for(bpp, *f) < zok::minimum_capacity(*f))
        throw usage_error("--bpp " + fixed(bpp, 2) + " is below the minimum capacity of " +
                          std::to_string(f->width) + "x" + std::to_string(f->height) + " (" +
                          std::to_string(zok::minimum_capacity(*f)) + " bytes, " +
                          fixed(zok::minimum_capacity(*f) * 8.0 / (f->width * f->height), 2) +
                          " bits per pixel)");
  return o;
}

// What the demo measured of one frame.
struct demo_row {
  std::string picture;
  int32_t capacity = 0;
  size_t bytes = 0;
  // Computed from the bytes the encoder returned, not from the rate asked for.
  double bpp = 0;
  // Taken from the full-size decode alone.
  picture_metrics metrics;
  double encode_ms = 0;
  double decode_ms[6] = {};
  double reduced_psnr[6] = {};
};

// The test picture of one size, as the encoder reads it and as planes, and its PNG colours.
struct demo_picture {
  // A reference, so the format must outlive this struct.
  const zok::format& format;
  std::string name;  // "720x486"
  ycbcr_planes planes;
  picture packed;
  int32_t png_layout;
};

// Encodes the picture at bpp bits per pixel, decodes the frame at every size, writes the frame
// and the pictures into the folder dir and measures each step.
demo_row measure_rate(const demo_picture& p, double bpp, const std::string& dir) {
  demo_row r;
  r.picture = p.name;
  encode_settings settings;
  settings.capacity = capacity_for(bpp, p.format);
  r.capacity = settings.capacity;
  std::vector<uint8_t> frame;
  // Each timed run overwrites frame; the last result is the one written and decoded below.
  r.encode_ms = time_ms([&] { frame = encode_picture(p.packed, settings); });
  r.bytes = frame.size();
  r.bpp = double(frame.size()) * 8.0 / (double(p.format.width) * p.format.height);
  // A whole rate is named without decimals and others with two, as in 720x486-1bpp and
  // 720x486-1.50bpp.
  const std::string stem = dir + p.name + "-" + fixed(bpp, bpp == std::floor(bpp) ? 0 : 2) + "bpp";
  {
    output_file out(stem + ".zok");
    out.write(frame);
    out.commit();
  }
  // The count must match the arrays in demo_row and the entries of all_decode_sizes.
  for (int s = 0; s < 6; ++s) {
    const decode_size size = all_decode_sizes[s];
    picture yuv;
    // Only this decode to YUY2 is timed; unpacking, measuring, the RGB decode and the PNG writing
    // stay outside the figure.
    r.decode_ms[s] = time_ms([&] { yuv = decode_picture(frame, size, ZOK_LAYOUT_YUY2); });
    const ycbcr_planes decoded = unpack_422(yuv);
    if (size == decode_size::full) r.metrics = measure(p.planes, decoded);
    // The source is reduced to the same size first, because the two luma planes must have matching
    // samples to be compared.
    r.reduced_psnr[s] = psnr(mean_squared_error(reduced_luma(p.planes, size), decoded.y), 8);
    const picture rgb = decode_picture(frame, size, p.png_layout);
    // Half size averages pixel pairs across only, so its pixels are marked twice as wide as high
    // to keep the picture's shape.
    write_png(stem + "-" + decode_size_name(size) + ".png", layout_to_rgb(rgb),
              size == decode_size::half ? pixel_aspect{2, 1} : pixel_aspect{});
  }
  return r;
}

std::vector<demo_row> measure_all(const demo_options& o, const std::string& dir) {
  std::vector<demo_row> rows;
  int64_t done = 0;
  uint64_t total_bytes = 0;
  progress_meter progress("demo", int64_t(o.formats.size() * o.rates.size()), 0, o.quiet);
  for (const zok::format* f : o.formats) {
    // With the default sizes, 486 lines select BT.601 and 1080 lines BT.709. The source PNG and
    // the decoded ones share this choice, so their colours can be compared.
    const colour_matrix matrix = f->height >= 720 ? colour_matrix::bt709 : colour_matrix::bt601;
    demo_picture p{*f,
                   std::to_string(f->width) + "x" + std::to_string(f->height),
                   make_test_pattern(f->width, f->height),
                   {},
                   rgb_layout(matrix, rgb_range::full)};
    // Filled in after construction because it is derived from the planes stored just above.
    p.packed = pack_422(p.planes);
    write_png(dir + p.name + "-source.png", planes_to_rgb(p.planes, matrix, rgb_range::full));
    for (const double bpp : o.rates) {
      rows.push_back(measure_rate(p, bpp, dir));
      ++done;
      // The argument also adds this frame's size to the running total, so the row must already
      // have been pushed.
      progress.update(done, total_bytes += rows.back().bytes);
    }
  }
  progress.finish();
  return rows;
}

void print_tables(const std::vector<demo_row>& rows, const std::string& folder) {
  std::printf("ZOK demo: built-in test picture, PNG files in %s\n\n", folder.c_str());
  // These column widths are repeated in the row loop below; change both together.
  std::printf("%s\n", (pad("picture", 11) + pad("capacity", 10) + pad("bytes", 9) +
                       pad("bits/px", 8) + pad("PSNR-Y", 7) + pad("PSNR-Cb", 8) +
                       pad("PSNR-Cr", 8) + pad("SSIM-Y", 7) + "encode ms")
                          .c_str());
  for (const demo_row& r : rows)
    std::printf("%s\n",
                (pad(r.picture, 11) + pad(std::to_string(r.capacity), 10) +
                 pad(std::to_string(r.bytes), 9) + pad(fixed(r.bpp, 3), 8) +
                 pad(format_db(r.metrics.psnr_y()), 7) + pad(format_db(r.metrics.psnr_cb()), 8) +
                 pad(format_db(r.metrics.psnr_cr()), 8) + pad(fixed(r.metrics.ssim_y, 4), 7) +
                 fixed(r.encode_ms, 2))
                    .c_str());
  std::printf(
      "\ndecode ms per frame (PSNR-Y in dB against the source sampled as that size "
      "samples it)\n");
  std::string head = pad("picture", 11) + pad("bits/px", 8);
  // Headings follow the order of all_decode_sizes, the same order in which measure_rate filled the
  // arrays read by index below.
  for (const decode_size s : all_decode_sizes) head += pad(decode_size_name(s), 15);
  std::printf("%s\n", head.c_str());
  for (const demo_row& r : rows) {
    std::string line = pad(r.picture, 11) + pad(fixed(r.bpp, 3), 8);
    for (int s = 0; s < 6; ++s)
      line += pad(fixed(r.decode_ms[s], 2) + " (" + format_db(r.reduced_psnr[s]) + ")", 15);
    std::printf("%s\n", line.c_str());
  }
}

}  // namespace

int run_demo(std::span<const std::string> words) {
  const arguments args = parse_arguments(command, words);
  if (args.help_requested()) {
    std::fputs(help_text(command).c_str(), stdout);
    return 0;
  }
  const demo_options options = demo_options_of(args);
  make_folder(options.folder);
  // An empty name has already failed in make_folder, so back() has a character to read. File names
  // are appended straight to dir, which therefore must end in a slash.
  const std::string dir = options.folder.back() == '/' ? options.folder : options.folder + "/";
  print_tables(measure_all(options, dir), options.folder);
  return 0;
}

}  // namespace zok_tool
