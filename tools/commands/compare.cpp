// SPDX-License-Identifier: BSD-2-Clause
// zok compare: PSNR and SSIM between two pictures or sequences (PNG, Y4M, raw, or .zok
// decoded at full size).
#include <cstdio>
#include <memory>

#include "commands/commands.h"
#include "commands/common.h"
#include "convert.h"
#include "error.h"
#include "sources.h"
#include "y4m_io.h"

namespace zok_tool {
namespace {

const command_info command{
    "compare",
    "A B [options]",
    "Measure how far B is from A: PSNR of Y, Cb and Cr and the SSIM of Y, for every frame\n"
    "and for the whole sequence.",
    {
        {"size", 's', "WxH", "picture size of raw yuy2/yuv10 inputs"},
        matrix_option(),
        range_option("input"),
        {"rgb", 0, "", "also the PSNR of R, G and B"},
        quiet_option("only the line of the whole sequence, not one per frame"),
    },
    "A and B may each be a PNG (or a %d pattern of PNG files), a Y4M stream, a raw .yuy2 or\n"
    ".yuv10 file, or a .zok file (decoded at full size). Pictures are compared as 4:2:2\n"
    "Y'CbCr: RGB pictures are converted with the BT.601 or BT.709 equations (--matrix,\n"
    "--range; by default those a .zok input records in its .y4mtags file). Two 10-bit\n"
    "inputs are compared at 10 bits (peak 1023), anything else at 8 bits (peak 255). The\n"
    "mean PSNR is that of the mean squared error over all frames; the\n"
    "mean SSIM is the mean of the frames'.\n"
    "\n"
    "\n"
    "--rgb adds the PSNR of R, G and B at 8 bits: a PNG's own RGB, and a Y'CbCr picture\n"
    "converted with the exact equations of the same matrix and range.\n"
    "\n"
    "Example: zok compare source.png decoded.zok\n"};

// Everything the command line says, checked, with the two inputs opened: every usage error is
// raised while this is made.
struct compare_options {
  std::string name_a, name_b;
  source_options source;
  std::unique_ptr<picture_source> a, b;
  bool rgb = false;
  bool quiet = false;
};

compare_options compare_options_of(const arguments& args) {
  if (args.positional().size() != 2) throw usage_error("'zok compare' takes two inputs, A and B");
  compare_options o;
  o.name_a = args.positional()[0];
  o.name_b = args.positional()[1];
  if (const auto s = args.value("size"))
    if (!parse_size(*s, o.source.raw_width, o.source.raw_height))
      throw usage_error("--size takes WIDTHxHEIGHT, such as 720x486, not '" + *s + "'");
  o.source.matrix = matrix_of(args);
  o.source.range = range_of(args);
  // A .zok input made from RGB records the colours it was read with: the other side's RGB is
  // read the same way unless --matrix or --range say otherwise.
  for (const std::string& name : {o.name_a, o.name_b}) {
    y4m_header record;
    if (kind_from_extension(name) != file_kind::zok ||
        !read_stream_tags(stream_tags_path(name), record))
      continue;
    if (!args.has("matrix") && record.matrix) o.source.matrix = record.matrix;
    if (!args.has("range") && record.range) o.source.range = *record.range;
  }
  o.a = open_source(o.name_a, o.source);
  o.b = open_source(o.name_b, o.source);
  refuse_unused_input_options(args, {o.a.get(), o.b.get()});
  o.rgb = args.has("rgb");
  o.quiet = args.has("quiet");
  return o;
}

std::string rgb_text(const double mse[3]) {
  return ", PSNR R " + format_db(psnr(mse[0], 8)) + " G " + format_db(psnr(mse[1], 8)) + " B " +
         format_db(psnr(mse[2], 8)) + " dB";
}

// The squared errors of R, G and B between two pictures: each side as 8-bit RGB, a PNG as it
// is, Y'CbCr through the exact equations of the given colours.
void rgb_errors(const picture& pa, const picture& pb, colour_matrix matrix, rgb_range range,
                double mse[3]) {
  auto as_rgb = [&](const picture& p) {
    return layout_is_rgb(p.layout) ? layout_to_rgb(p)
                                   : planes_to_rgb(to_8bit(to_planes(p)), matrix, range);
  };
  const rgb_image ra = as_rgb(pa), rb = as_rgb(pb);
  mse[0] = mse[1] = mse[2] = 0;
  for (size_t i = 0; i < ra.pixels.size(); ++i) {
    const double d = double(ra.pixels[i]) - double(rb.pixels[i]);
    mse[i % 3] += d * d;
  }
  for (int c = 0; c < 3; ++c) mse[c] /= double(ra.pixels.size() / 3);
}

// Compares the inputs frame by frame, printing a line per frame (unless quiet) and the mean.
void compare_frames(compare_options& o) {
  const colour_matrix matrix = o.source.matrix.value_or(default_matrix(o.a->height));
  double rgb_sum[3] = {0, 0, 0};
  metrics_total total;
  picture pa, pb;
  int64_t frame = 0;
  for (;;) {
    const bool more_a = o.a->next(pa);
    const bool more_b = o.b->next(pb);
    if (more_a != more_b) {
      std::fflush(stdout);
      throw tool_error((more_a ? o.name_a : o.name_b) + " has more frames than " +
                       (more_a ? o.name_b : o.name_a) + " (compared " + std::to_string(frame) +
                       ")");
    }
    if (!more_a) break;
    ycbcr_planes qa = to_planes(pa), qb = to_planes(pb);
    if (qa.bit_depth != qb.bit_depth) {
      qa = to_8bit(qa);
      qb = to_8bit(qb);
    }
    const picture_metrics m = measure(qa, qb);
    total.add(m);
    std::string line = format_metrics(m);
    if (o.rgb) {
      double mse[3];
      rgb_errors(pa, pb, matrix, o.source.range, mse);
      for (int c = 0; c < 3; ++c) rgb_sum[c] += mse[c];
      line += rgb_text(mse);
    }
    if (!o.quiet) std::printf("frame %lld: %s\n", (long long)frame, line.c_str());
    ++frame;
  }
  if (frame == 0) throw tool_error("no pictures to compare");
  std::string line = format_metrics(total.mean());
  if (o.rgb) {
    for (double& v : rgb_sum) v /= double(frame);
    line += rgb_text(rgb_sum);
  }
  std::printf("mean of %lld frame%s: %s\n", (long long)frame, frame == 1 ? "" : "s", line.c_str());
}

}  // namespace

int run_compare(std::span<const std::string> words) {
  const arguments args = parse_arguments(command, words);
  if (args.help_requested()) {
    std::fputs(help_text(command).c_str(), stdout);
    return 0;
  }
  compare_options options = compare_options_of(args);
  const picture_source& a = *options.a;
  const picture_source& b = *options.b;
  if (a.width != b.width || a.height != b.height)
    throw tool_error("the inputs differ in size: " + options.name_a + " is " +
                     std::to_string(a.width) + "x" + std::to_string(a.height) + ", " +
                     options.name_b + " " + std::to_string(b.width) + "x" +
                     std::to_string(b.height));
  compare_frames(options);
  return 0;
}

}  // namespace zok_tool
