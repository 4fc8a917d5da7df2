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

}  // namespace

int run_compare(std::span<const std::string> words) {
  const arguments args = parse_arguments(command, words);
  if (args.help_requested()) {
    std::fputs(help_text(command).c_str(), stdout);
    return 0;
  }
  if (args.positional().size() != 2) throw usage_error("'zok compare' takes two inputs, A and B");
  const std::string& name_a = args.positional()[0];
  const std::string& name_b = args.positional()[1];
  source_options options;
  if (const auto s = args.value("size"))
    if (!parse_size(*s, options.raw_width, options.raw_height))
      throw usage_error("--size takes WIDTHxHEIGHT, such as 720x486, not '" + *s + "'");
  options.matrix = matrix_of(args);
  options.range = range_of(args);
  // A .zok input made from RGB records the colours it was read with: the other side's RGB is
  // read the same way unless --matrix or --range say otherwise.
  for (const std::string& name : {name_a, name_b}) {
    y4m_header record;
    if (kind_from_extension(name) != file_kind::zok ||
        !read_stream_tags(stream_tags_path(name), record))
      continue;
    if (!args.has("matrix") && record.matrix) options.matrix = record.matrix;
    if (!args.has("range") && record.range) options.range = *record.range;
  }

  const std::unique_ptr<picture_source> a = open_source(name_a, options);
  const std::unique_ptr<picture_source> b = open_source(name_b, options);
  refuse_unused_input_options(args, {a.get(), b.get()});
  if (a->width != b->width || a->height != b->height)
    throw tool_error("the inputs differ in size: " + name_a + " is " + std::to_string(a->width) +
                     "x" + std::to_string(a->height) + ", " + name_b + " " +
                     std::to_string(b->width) + "x" + std::to_string(b->height));

  // --rgb: each side as 8-bit RGB, a PNG as it is, Y'CbCr through the exact equations of the
  // colours above.
  const bool rgb = args.has("rgb");
  const colour_matrix matrix = options.matrix.value_or(default_matrix(a->height));
  auto as_rgb = [&](const picture& p) {
    return layout_is_rgb(p.layout) ? layout_to_rgb(p)
                                   : planes_to_rgb(to_8bit(to_planes(p)), matrix, options.range);
  };
  double rgb_sum[3] = {0, 0, 0};
  auto rgb_text = [](const double mse[3]) {
    return ", PSNR R " + format_db(psnr(mse[0], 8)) + " G " + format_db(psnr(mse[1], 8)) + " B " +
           format_db(psnr(mse[2], 8)) + " dB";
  };

  metrics_total total;
  picture pa, pb;
  int64_t frame = 0;
  for (;;) {
    const bool more_a = a->next(pa);
    const bool more_b = b->next(pb);
    if (more_a != more_b) {
      std::fflush(stdout);
      throw tool_error((more_a ? name_a : name_b) + " has more frames than " +
                       (more_a ? name_b : name_a) + " (compared " + std::to_string(frame) + ")");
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
    if (rgb) {
      const rgb_image ra = as_rgb(pa), rb = as_rgb(pb);
      double mse[3] = {0, 0, 0};
      for (size_t i = 0; i < ra.pixels.size(); ++i) {
        const double d = double(ra.pixels[i]) - double(rb.pixels[i]);
        mse[i % 3] += d * d;
      }
      for (double& v : mse) v /= double(ra.pixels.size() / 3);
      for (int c = 0; c < 3; ++c) rgb_sum[c] += mse[c];
      line += rgb_text(mse);
    }
    if (!args.has("quiet")) std::printf("frame %lld: %s\n", (long long)frame, line.c_str());
    ++frame;
  }
  if (frame == 0) throw tool_error("no pictures to compare");
  std::string line = format_metrics(total.mean());
  if (rgb) {
    for (double& v : rgb_sum) v /= double(frame);
    line += rgb_text(rgb_sum);
  }
  std::printf("mean of %lld frame%s: %s\n", (long long)frame, frame == 1 ? "" : "s", line.c_str());
  return 0;
}

}  // namespace zok_tool
