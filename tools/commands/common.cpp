// SPDX-License-Identifier: BSD-2-Clause
// Shared options.
#include "commands/common.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "error.h"
#include "file_io.h"
#include "y4m_io.h"
#include "parallel.h"

namespace zok_tool {

// Builds the option descriptions that the subcommands list, turns parsed words into typed values,
// and words the figures and messages they print. A description and its reader go in pairs that
// have to stay in step: the words offered by matrix_option() are spelled again in matrix_of().
// Words a reader turns down end in usage_error. The readers work on parsed arguments alone, while
// refuse_unused_input_options() needs sources that are already open, since it looks at what they
// turned out to hold. No state is kept here between calls.
option_info threads_option() {
  return {"threads", 't', "N",
          "worker threads (default: all cores); the output bytes never "
          "depend on it"};
}
option_info quiet_option(const std::string& help) { return {"quiet", 'q', "", help}; }
option_info matrix_option() {
  return {"matrix", 0, "601|709", "RGB colours (default: 709 from 720 lines up, 601 below)"};
}
option_info range_option(const std::string& what) {
  return {"range", 0, "studio|full", what + " RGB range: full 0..255 (default) or studio 16..235"};
}

option_info fit_option() {
  return {"fit", 0, "crop|pad|scale",
          "a picture of another size to the nearest ZOK size: crop (pixels as they are, cut or "
          "padded with black, centred), pad (scaled keeping its shape to fit inside, black "
          "around), scale (scaled to the size exactly)"};
}

// The three words repeat those of fit_option(); a mode added to one has to be added to the other
// and be known to fit_mode_from_name().
std::optional<fit_mode> fit_mode_of(const arguments& args) {
  const auto word = args.choice("fit", {"crop", "pad", "scale"});
  if (!word) return std::nullopt;
  return fit_mode_from_name(*word);
}

// value_or() takes its argument by value, so default_thread_count() runs even when --threads is
// given. The range 1 to 256 applies to the option only, not to the default.
int thread_count(const arguments& args) {
  return int(args.integer("threads", 1, 256).value_or(default_thread_count()));
}

// Empty means "not given", which leaves the caller free to choose by picture height or from
// recorded tags.
std::optional<colour_matrix> matrix_of(const arguments& args) {
  const auto m = args.choice("matrix", {"601", "709"});
  if (!m) return std::nullopt;
  return *m == "709" ? colour_matrix::bt709 : colour_matrix::bt601;
}

// Unlike matrix_of(), the result can't tell "not given" from "full"; a caller that needs the
// difference has to ask args.has("range").
rgb_range range_of(const arguments& args) {
  const auto r = args.choice("range", {"studio", "full"});
  return r && *r == "studio" ? rgb_range::studio : rgb_range::full;
}

// The count is checked before indexing, so [0] and [1] exist wherever they are read. The second
// message points to -o because a second bare word is easily meant as the output name.
std::string single_input(const arguments& args, const std::string& command) {
  if (args.positional().empty()) throw usage_error("no input file given to 'zok " + command + "'");
  if (args.positional().size() > 1)
    throw usage_error("one input file only, not '" + args.positional()[0] + "' and '" +
                      args.positional()[1] + "' (the output goes after -o)");
  return args.positional()[0];
}

std::string required_output(const arguments& args, const std::string& command) {
  const auto out = args.value("output");
  // An empty name counts as missing, but "-" passes through unchanged and stands for standard
  // output.
  if (!out || out->empty())
    throw usage_error("no output given to 'zok " + command +
                      "' (-o FILE, or -o - for "
                      "standard output)");
  return *out;
}

// One bad item refuses the whole list. "1.5,3,6" gives three rates in the order typed, duplicates
// included. Empty text gives an empty list without an error, because getline() then yields no
// item, and for the same reason one trailing comma is ignored.
std::vector<double> parse_bpp_list(const std::string& text, const std::string& example) {
  std::vector<double> rates;
  std::stringstream list(text);
  std::string item;
  while (std::getline(list, item, ',')) {
    double v = 0;
    if (!parse_number(item, v) || v <= 0 || v > 64)
      throw usage_error("--bpp takes bits per pixel such as " + example + ", not '" + item + "'");
    rates.push_back(v);
  }
  return rates;
}

// Identical planes have a squared error of 0 and so an infinite PSNR. It is spelled out here
// because printf's own text for infinity may differ between platforms.
std::string format_db(double value) {
  if (std::isinf(value)) return "inf";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

std::string format_metrics(const picture_metrics& m) {
  char ssim[64];
  std::snprintf(ssim, sizeof ssim, "%.4f, MS-SSIM-Y %.4f", m.ssim_y, m.ms_ssim_y);
  return "PSNR Y " + format_db(m.psnr_y()) + " Cb " + format_db(m.psnr_cb()) + " Cr " +
         format_db(m.psnr_cr()) + " dB, SSIM-Y " + ssim;
}

// Standard input has no file name to derive a tags path from, hence the empty result.
std::string input_tags_path(const std::string& input) {
  return input == "-" ? std::string() : stream_tags_path(input);
}

source_options source_options_of(const arguments& args) {
  source_options options;
  if (const auto k = args.choice("input-format", {"png", "y4m", "yuy2", "yuv10", "tiff", "dpx",
                                                  "jpeg", "pnm", "tga", "bmp"}))
    options.kind = kind_from_name(*k);
  // parse_size() fills the two raw dimensions in place. Without --size they keep the defaults of
  // source_options.
  if (const auto s = args.value("size"))
    if (!parse_size(*s, options.raw_width, options.raw_height))
      throw usage_error("--size takes WIDTHxHEIGHT, such as 720x486, not '" + *s + "'");
  options.matrix = matrix_of(args);
  options.range = range_of(args);
  return options;
}

void refuse_unused_input_options(const arguments& args,
                                 std::initializer_list<const picture_source*> sources,
                                 bool rgb_used) {
  refuse_unused_input_options(args.has("size"), args.has("matrix"), args.has("range"), sources,
                              rgb_used);
}

// Sources are judged together: --size is accepted as soon as one of them is raw, and --matrix or
// --range as soon as one holds RGB or the command converts to RGB itself. Comparing a .yuy2 file
// with a PNG may therefore take all three options.
void refuse_unused_input_options(bool size_given, bool matrix_given, bool range_given,
                                 std::initializer_list<const picture_source*> sources,
                                 bool rgb_used) {
  bool raw = false, rgb = rgb_used;
  std::string kinds;
  for (const picture_source* s : sources) {
    raw = raw || s->kind == file_kind::yuy2 || s->kind == file_kind::yuv10;
    rgb = rgb || s->holds_rgb;
    // Collects the kinds for the message, joined by " and " from the second source on.
    kinds += (kinds.empty() ? "" : " and ") + std::string(kind_name(s->kind));
  }
  const std::string input = sources.size() == 1 ? "the input is " : "the inputs are ";
  if (size_given && !raw)
    throw usage_error("--size gives the size of raw yuy2/yuv10 input; " + input + kinds +
                      ", which says its own size");
  // The first letter picks the flag that belongs to the name: 'm' for matrix, anything else for
  // range. A third name in this list would need its own test.
  for (const char* option : {"matrix", "range"})
    if ((option[0] == 'm' ? matrix_given : range_given) && !rgb)
      throw usage_error(std::string("--") + option + " says what the RGB of a PNG input " +
                        "means; " + input + kinds + ", which holds no RGB");
}

// The two Y'CbCr layouts are answered first, so whatever reaches the last return is described as
// RGB. Its depth comes from the bytes per pixel: 3 bytes give "24-bit BGR" and 4 give "32-bit
// BGRx".
std::string layout_description(int32_t layout) {
  if (layout == ZOK_LAYOUT_YUY2) return "YUY2";
  if (layout == ZOK_LAYOUT_YUV422_10BIT) return "10-bit 4:2:2";
  return std::to_string(layout_bytes_per_pixel(layout) * 8) + "-bit BGR" +
         (layout_bytes_per_pixel(layout) == 4 ? "x" : "") + " (BT." +
         (layout_matrix(layout) == colour_matrix::bt601 ? "601" : "709") + ", " +
         (layout_range(layout) == rgb_range::full ? "full" : "studio") + "-range RGB)";
}

std::string kept_frames_note(int64_t count, const std::string& where) {
  return "; stopped there, " +
         (count == 1 ? std::string("the frame before it is in ")
                     : "the " + std::to_string(count) + " frames before it are in ") +
         where;
}

// The signal is read once, so the name in the message and the exit code agree. An interrupt,
// signal 2, gives 130. With a count of 0 the message says that nothing was written, so `where`
// goes unused.
void stopped_recording(int64_t count, const std::string& where) {
  const int signal_number = stop_signal();
  const std::string why = "stopped by " + signal_name(signal_number);
  if (count == 0)
    throw tool_error(why + " before a whole frame was read: nothing written", 128 + signal_number);
  throw tool_error(
      why + ": " +
          (count == 1 ? std::string("the whole frame read is in ")
                      : "the " + std::to_string(count) + " whole frames read are in ") +
          where,
      128 + signal_number);
}

// Frames count from 0, so the last one taken is count - 1. The wording fits only when first is
// below count and last is not.
std::string frames_beyond_end_note(const std::string& input, int64_t first, int64_t last,
                                   int64_t count) {
  return (input == "-" ? std::string("standard input") : input) + ": --frames " +
         std::to_string(first) + ":" + std::to_string(last) +
         " goes beyond the end: the input has " + std::to_string(count) + ", so " +
         std::to_string(first) + " to " + std::to_string(count - 1) + " were taken";
}

// snprintf() never writes past the buffer; text longer than 31 characters is cut.
std::string fixed(double v, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

// The extra blank keeps columns apart when a value fills its column: with width 8, "41.23" becomes
// 8 characters, but an 8-character text becomes 9.
std::string pad(const std::string& s, size_t width) {
  std::string out = s;
  out.resize(std::max(width, s.size() + 1), ' ');
  return out;
}

}  // namespace zok_tool
