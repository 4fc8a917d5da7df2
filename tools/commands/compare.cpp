// SPDX-License-Identifier: BSD-2-Clause
// zok compare: PSNR, SSIM and MS-SSIM between two pictures or sequences (picture files, Y4M,
// raw, or .zok decoded at full size), with a difference picture, a per-frame table, CSV and JSON.
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "commands/commands.h"
#include "commands/common.h"
#include "commands/json_output.h"
#include "convert.h"
#include "difference.h"
#include "error.h"
#include "file_io.h"
#include "png_io.h"
#include "sources.h"
#include "y4m_io.h"

namespace zok_tool {
namespace {

// Measures two inputs against each other frame by frame and reports the figures as text, a table,
// CSV or JSON, with optional difference pictures. run_compare() parses the words,
// compare_options_of() settles and checks them, and compare_pipeline() runs the loop. There,
// comparison reads one frame from each side, brings both to a common form and measures them; the
// figures then go to the totals, the worst-frame record, the difference writer and the CSV. The
// planes in comparison are overwritten by the next pair, so the difference picture has to be made
// within the same turn. The writers are finished only after the loop ends normally.
const command_info command{
    "compare",
    "A B [options]",
    "Measure how far B is from A: PSNR of Y, Cb and Cr, and the SSIM and MS-SSIM of Y, for\n"
    "every frame and for the whole sequence; show where they differ.",
    {
        {"size", 's', "WxH", "picture size of raw yuy2/yuv10 inputs"},
        matrix_option(),
        range_option("input"),
        {"rgb", 0, "", "also the PSNR of R, G and B"},
        {"diff", 'd', "FILE.png",
         "write the difference picture (a %d pattern: one per frame; else the worst frame's)"},
        {"diff-map", 0, "grey|heat", "shades of the difference picture (default grey)"},
        {"diff-scale", 0, "auto|GAIN",
         "shade = luma error x GAIN (default auto: the largest error is white)"},
        {"diff-legend", 0, "", "add a strip below the difference picture with the scale"},
        {"per-frame", 0, "", "a table of every frame with a header, and the worst frames"},
        {"csv", 0, "FILE", "write every frame's figures as CSV (\"-\": standard output)"},
        {"json", 'j', "", "print one JSON object instead of text"},
        quiet_option("only the line of the whole sequence, not one per frame"),
    },
    "A and B may each be a picture file (PNG, TIFF, DPX, JPEG, PPM/PGM, TGA or BMP) or a %d\n"
    "pattern of them, a Y4M stream (4:2:0, 4:4:4 and mono converted to 4:2:2, as 'zok\n"
    "encode' does), a raw .yuy2 or .yuv10 file, or a .zok file (decoded at full size).\n"
    "Pictures are compared as 4:2:2 Y'CbCr: RGB pictures are converted with the BT.601 or\n"
    "BT.709 equations (--matrix, --range; by default those a .zok input records in its\n"
    ".y4mtags file), RGB of more than 8 bits (16-bit TIFF, PNG and PPM, 10-bit DPX) into\n"
    "10 bits. Two 10-bit inputs are compared at 10 bits (peak 1023), anything else at 8\n"
    "bits (peak 255). The mean PSNR is that of the mean squared error over all frames; the\n"
    "mean SSIM and MS-SSIM are the means of the frames'.\n"
    "\n"
    "--rgb adds the PSNR of R, G and B at 8 bits: an 8-bit picture file's own RGB, and a\n"
    "Y'CbCr picture converted with the exact equations of the same matrix and range.\n"
    "\n"
    "--diff writes the absolute luma error |A - B| of each pixel as a PNG of the pictures'\n"
    "size: black where the luma agrees, and every other pixel at least shade 1, so that each\n"
    "difference shows. The scale is printed (and in the JSON record); --diff-legend adds it\n"
    "below the picture as a ramp with the errors it stands for.\n"
    "\n"
    "Examples: zok compare source.png decoded.zok\n"
    "          zok compare source.y4m clip.zok --diff worst.png --diff-map heat --per-frame\n"};

// The settled choices of one run. comparison and difference_writer keep references to this object,
// so it has to outlive both.
struct compare_options {
  std::string name_a, name_b;
  source_options sources;
  bool rgb = false, per_frame = false, json = false, quiet = false;
  std::string diff, csv;
  difference_map diff_map = difference_map::grey;
  std::optional<double> diff_gain;  // empty: automatic
  bool diff_legend = false;
};

// Checks that need only the words and the tags files happen here, before an input is opened for
// its pictures.
compare_options compare_options_of(const arguments& args) {
  if (args.positional().size() != 2) throw usage_error("'zok compare' takes two inputs, A and B");
  compare_options o;
  o.name_a = args.positional()[0];
  o.name_b = args.positional()[1];
  // The command declares no --input-format, so the raw size, matrix and range are filled in here
  // rather than by source_options_of().
  if (const auto s = args.value("size"))
    if (!parse_size(*s, o.sources.raw_width, o.sources.raw_height))
      throw usage_error("--size takes WIDTHxHEIGHT, such as 720x486, not '" + *s + "'");
  o.sources.matrix = matrix_of(args);
  o.sources.range = range_of(args);
  // A .zok input made from RGB records the colours it was read with: the other side's RGB is
  // read the same way unless --matrix or --range say otherwise.
  for (const std::string& name : {o.name_a, o.name_b}) {
    // Declared inside the loop so that tags read for A can't linger when B is looked at.
    y4m_header record;
    if (kind_from_extension(name) != file_kind::zok ||
        !read_stream_tags(stream_tags_path(name), record))
      continue;
    // Both sides share one set of source options, so a recorded value applies to A and B alike. If
    // both record one, that of B stands because it is visited last. Each option is settled
    // separately: --matrix on the command line still lets a recorded range through.
    if (!args.has("matrix") && record.matrix) o.sources.matrix = record.matrix;
    if (!args.has("range") && record.range) o.sources.range = *record.range;
  }
  o.rgb = args.has("rgb");
  o.per_frame = args.has("per-frame");
  o.json = args.has("json");
  o.quiet = args.has("quiet");
  // Refused rather than ignored, since the JSON record has no shorter form and no table.
  if (o.json && (o.quiet || o.per_frame))
    throw usage_error("--json always holds every frame; --quiet and --per-frame shape the text");
  o.diff = args.value_or("diff", "");
  o.csv = args.value_or("csv", "");
  // Two documents on one stream could not be told apart by a reader.
  if (o.json && o.csv == "-")
    throw usage_error("--json prints to standard output: give --csv a file name");
  // "gray" is accepted as another spelling though the help names only "grey"; both fall to the
  // grey branch.
  if (const auto m = args.choice("diff-map", {"grey", "gray", "heat"}))
    o.diff_map = *m == "heat" ? difference_map::heat : difference_map::grey;
  if (const auto s = args.value("diff-scale"); s && *s != "auto") {
    double gain = 0;
    // Written as !(gain > 0) so that a NaN, for which every comparison is false, is refused along
    // with zero and negative gains.
    if (!parse_number(*s, gain) || !(gain > 0) || gain > 1e6)
      throw usage_error("--diff-scale takes auto or a gain above 0, such as 4, not '" + *s + "'");
    o.diff_gain = gain;
  }
  o.diff_legend = args.has("diff-legend");
  // The three shaping options have no effect without a picture, so giving one alone is an error
  // instead of being silently dropped.
  if (o.diff.empty())
    for (const char* name : {"diff-map", "diff-scale", "diff-legend"})
      if (args.has(name))
        throw usage_error(std::string("--") + name +
                          " shapes the picture of --diff, which is not given");
  // The name is thrown away. The call is made for the error it may raise on a pattern, which then
  // comes before any frame has been measured.
  if (!o.diff.empty() && is_sequence_pattern(o.diff)) (void)sequence_name(o.diff, 0);
  return o;
}

// One frame's results, also used for the mean of the sequence, where `frame` stays 0 and means
// nothing. rgb_mse holds mean squared errors in the order R, G, B and stays 0 without --rgb.
struct frame_figures {
  int64_t frame = 0;
  picture_metrics metrics;
  double rgb_mse[3] = {0, 0, 0};
};

// The figures that describe how far one frame is from the other, and its difference picture.
class comparison {
 public:
  // Opens both inputs and insists on equal sizes. The pixel loops rely on this, as they walk both
  // pictures with one index.
  explicit comparison(const compare_options& o) : o_(o) {
    a_ = open_source(o.name_a, o.sources);
    b_ = open_source(o.name_b, o.sources);
    if (a_->width != b_->width || a_->height != b_->height)
      throw tool_error("the inputs differ in size: " + o.name_a + " is " +
                       std::to_string(a_->width) + "x" + std::to_string(a_->height) + ", " +
                       o.name_b + " " + std::to_string(b_->width) + "x" +
                       std::to_string(b_->height));
    // Needed only to turn Y'CbCr back into RGB for --rgb. Without a given or recorded matrix the
    // height decides: 486 lines mean BT.601, 1080 lines BT.709.
    matrix_ = o.sources.matrix.value_or(default_matrix(a_->height));
  }
  const picture_source* a() const { return a_.get(); }
  const picture_source* b() const { return b_.get(); }

  // The next pair of frames, false after the last.
  bool next(frame_figures& f) {
    // Both sides are read before either result is tested; stopping at the end of A alone would
    // miss that B still has frames.
    const bool more_a = a_->next(pa_);
    const bool more_b = b_->next(pb_);
    if (more_a != more_b) {
      // Frame lines already printed may sit in the stdout buffer; flushing puts them out ahead of
      // the error message.
      std::fflush(stdout);
      throw tool_error((more_a ? o_.name_a : o_.name_b) + " has more frames than " +
                       (more_a ? o_.name_b : o_.name_a) + " (compared " + std::to_string(frames_) +
                       ")");
    }
    // Returns before the planes are touched, so qa_ and qb_ still hold the last compared pair
    // after the loop. The JSON record takes its width and height from them.
    if (!more_a) return false;
    qa_ = to_planes(pa_);
    qb_ = to_planes(pb_);
    // Errors are only comparable on one scale, so a 10-bit side against an 8-bit side is measured
    // at 8 bits. Two 10-bit sides skip this and keep their full precision.
    if (qa_.bit_depth != qb_.bit_depth) {
      qa_ = to_8bit(qa_);
      qb_ = to_8bit(qb_);
    }
    // The caller passes the same object each time, and rgb_errors() adds to what is there, so the
    // sums have to start from zero.
    f = frame_figures{};
    // Numbers the frame from 0 and leaves frames_ as the count compared so far, which the message
    // about unequal lengths prints.
    f.frame = frames_++;
    f.metrics = measure(qa_, qb_);
    if (o_.rgb) rgb_errors(f.rgb_mse);
    return true;
  }
  const ycbcr_planes& planes_a() const { return qa_; }
  const ycbcr_planes& planes_b() const { return qb_; }

 private:
  // --rgb: each side as 8-bit RGB, a PNG as it is, Y'CbCr through the exact equations of the
  // colours the sources were read with.
  void rgb_errors(double mse[3]) const {
    // Starts from the pictures as read, not from qa_ and qb_, so RGB input doesn't lose detail by
    // a trip through 4:2:2.
    auto as_rgb = [&](const picture& p) {
      return layout_is_rgb(p.layout)
                 ? layout_to_rgb(p)
                 : planes_to_rgb(to_8bit(to_planes(p)), matrix_, o_.sources.range);
    };
    const rgb_image ra = as_rgb(pa_), rb = as_rgb(pb_);
    // Samples are interleaved, so i % 3 is the channel. Dividing by a third of the samples gives
    // the mean per pixel: with two pixels whose reds differ by 3 and 1, the red error is (9 + 1) /
    // 2 = 5.
    for (size_t i = 0; i < ra.pixels.size(); ++i) {
      const double d = double(ra.pixels[i]) - double(rb.pixels[i]);
      mse[i % 3] += d * d;
    }
    for (int c = 0; c < 3; ++c) mse[c] /= double(ra.pixels.size() / 3);
  }

  const compare_options& o_;
  std::unique_ptr<picture_source> a_, b_;
  colour_matrix matrix_ = colour_matrix::bt601;
  // The current pair as read, then as planes. They are members so that planes_a() and planes_b()
  // can hand out references, valid until the next call of next().
  picture pa_, pb_;
  ycbcr_planes qa_, qb_;
  int64_t frames_ = 0;
};

// The depth is fixed at 8 because rgb_errors() works on 8-bit RGB whatever the depth of the
// inputs.
std::string rgb_text(const double mse[3]) {
  return ", PSNR R " + format_db(psnr(mse[0], 8)) + " G " + format_db(psnr(mse[1], 8)) + " B " +
         format_db(psnr(mse[2], 8)) + " dB";
}

std::string figures_text(const frame_figures& f, bool rgb) {
  std::string line = format_metrics(f.metrics);
  if (rgb) line += rgb_text(f.rgb_mse);
  return line;
}

// The keys psnr_r, psnr_g and psnr_b appear only with --rgb, so a missing key means "not measured"
// and not zero error.
nlohmann::ordered_json figures_json(const frame_figures& f, bool rgb) {
  nlohmann::ordered_json j = metrics_json(f.metrics);
  if (rgb) {
    j["psnr_r"] = decibels(psnr(f.rgb_mse[0], 8));
    j["psnr_g"] = decibels(psnr(f.rgb_mse[1], 8));
    j["psnr_b"] = decibels(psnr(f.rgb_mse[2], 8));
  }
  return j;
}

// Six decimals, more than the text output shows. Identical planes give "inf", the same word as in
// the text.
std::string csv_number(double v) {
  if (v == std::numeric_limits<double>::infinity()) return "inf";
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", v);
  return text;
}

// The column order has to match the header that csv_writer writes, including the three RGB columns
// at the end.
std::string csv_line(const frame_figures& f, bool rgb) {
  std::string line = std::to_string(f.frame) + "," + csv_number(f.metrics.psnr_y()) + "," +
                     csv_number(f.metrics.psnr_cb()) + "," + csv_number(f.metrics.psnr_cr()) + "," +
                     csv_number(f.metrics.ssim_y) + "," + csv_number(f.metrics.ms_ssim_y);
  if (rgb)
    for (double mse : f.rgb_mse) line += "," + csv_number(psnr(mse, 8));
  return line + "\n";
}

// The worst frames of a sequence by PSNR-Y and by SSIM-Y.
struct worst_frames {
  frame_figures by_psnr, by_ssim;
  int64_t frames = 0;
  // True when f is now the worst by PSNR-Y (the first of equals stays).
  bool add(const frame_figures& f) {
    // Compares squared error rather than PSNR: a larger error is a lower PSNR, and no infinities
    // come into it. The frames == 0 test lets the first frame in even when its error is 0, where a
    // strict comparison would leave the record empty.
    const bool worse_psnr = frames == 0 || f.metrics.mse_y > by_psnr.metrics.mse_y;
    if (worse_psnr) by_psnr = f;
    // Judged apart from PSNR, so the two worst frames may differ. Equal values keep the earlier
    // frame here too.
    if (frames == 0 || f.metrics.ssim_y < by_ssim.metrics.ssim_y) by_ssim = f;
    ++frames;
    return worse_psnr;
  }
  std::string text() const {
    return "worst PSNR-Y: frame " + std::to_string(by_psnr.frame) + " (" +
           format_db(by_psnr.metrics.psnr_y()) + " dB); worst SSIM-Y: frame " +
           std::to_string(by_ssim.frame) + " (" + fixed(by_ssim.metrics.ssim_y, 4) + ")";
  }
};

// Writes the difference pictures: one per frame for a %d pattern, else the worst frame's.
class difference_writer {
 public:
  explicit difference_writer(const compare_options& o) : o_(o) {}
  bool wanted() const { return !o_.diff.empty(); }
  // With a pattern the picture is written at once. With a plain name only the worst picture so far
  // is held in memory and replaced when a worse one comes, so the input need not be read twice. If
  // the PSNR-Y errors run 2, 5, 3, pictures are made for frames 0 and 1, and that of frame 1
  // remains.
  void add(const frame_figures& f, bool worst_so_far, const ycbcr_planes& a,
           const ycbcr_planes& b) {
    if (!wanted()) return;
    if (is_sequence_pattern(o_.diff)) {
      write(sequence_name(o_.diff, f.frame), luma_difference(a, b, o_.diff_map, o_.diff_gain));
      ++written_;
      frame_ = f.frame;
    } else if (worst_so_far) {
      worst_ = luma_difference(a, b, o_.diff_map, o_.diff_gain);
      frame_ = f.frame;
    }
    bit_depth_ = a.bit_depth;
    // Has to come after the branches above, since last() reads what they have just stored.
    max_error_ = std::max(max_error_, last().max_error);
    gain_ = last().gain;
  }
  // Writes the one picture of a plain name. The first frame always counts as the worst so far, so
  // worst_ is filled once a frame has been added.
  void finish() {
    if (!wanted() || is_sequence_pattern(o_.diff)) return;
    write(o_.diff, worst_);
    written_ = 1;
  }
  std::string text() const {
    if (!wanted()) return "";
    const std::string what =
        is_sequence_pattern(o_.diff)
            ? std::to_string(written_) + " difference pictures " + o_.diff
            : "difference picture " + o_.diff + " (frame " + std::to_string(frame_) + ")";
    return what + ": " + legend_text(last(), bit_depth_);
  }
  nlohmann::ordered_json json() const {
    nlohmann::ordered_json j;
    j["file"] = o_.diff;
    j["pictures"] = written_;
    // A pattern has one picture per frame, so a single frame number is given only for a plain
    // name.
    if (!is_sequence_pattern(o_.diff)) j["frame"] = frame_;
    j["map"] = o_.diff_map == difference_map::heat ? "heat" : "grey";
    j["max_error"] = max_error_;
    j["gain"] = gain_;
    j["legend"] = o_.diff_legend;
    return j;
  }

 private:
  // Gives the error and gain of the latest picture in either mode. For a pattern it is seq_, whose
  // image stays empty.
  const difference_picture& last() const { return is_sequence_pattern(o_.diff) ? seq_ : worst_; }
  void write(const std::string& name, const difference_picture& d) {
    write_png(name, o_.diff_legend ? with_legend(d, o_.diff_map) : d.image);
    // Only the two figures are kept, not the pixels, so a long sequence doesn't hold its pictures
    // in memory.
    seq_.max_error = d.max_error;
    seq_.gain = d.gain;
  }
  const compare_options& o_;
  difference_picture worst_, seq_;
  int64_t frame_ = 0, written_ = 0;
  int32_t bit_depth_ = 8, max_error_ = 0;
  double gain_ = 0;
};

// The CSV of every frame, written through output_file.
class csv_writer {
 public:
  // An empty name leaves out_ null, which turns add() and finish() into no-ops, so the pipeline
  // can call them without asking whether --csv was given.
  csv_writer(const std::string& name, bool rgb) : rgb_(rgb) {
    if (name.empty()) return;
    out_ = std::make_unique<output_file>(name);
    std::string head = "frame,psnr_y,psnr_cb,psnr_cr,ssim_y,ms_ssim_y";
    if (rgb) head += ",psnr_r,psnr_g,psnr_b";
    head += "\n";
    out_->write(head.data(), head.size());
  }
  void add(const frame_figures& f) {
    if (!out_) return;
    const std::string line = csv_line(f, rgb_);
    out_->write(line.data(), line.size());
  }
  // Called only after the last frame; an exception in the loop leaves the output uncommitted.
  void finish() {
    if (out_) out_->commit();
  }

 private:
  bool rgb_;
  std::unique_ptr<output_file> out_;
};

// Averages squared errors, not decibels. RGB errors of 1 and 3 average to 2, or 45.12 dB, whereas
// averaging their 48.13 and 43.36 dB would give 45.75. `frames` has to be above 0, which the
// pipeline checks first.
frame_figures mean_of(const metrics_total& total, const double rgb_sum[3], int64_t frames) {
  frame_figures m;
  m.metrics = total.mean();
  for (int c = 0; c < 3; ++c) m.rgb_mse[c] = rgb_sum[c] / double(frames);
  return m;
}

// Each heading but the last fills 8 characters, the widths that table_row() pads to; change both
// together.
const char* table_head = "frame   PSNR-Y  PSNR-Cb PSNR-Cr SSIM-Y  MS-SSIM-Y\n";

std::string table_row(const std::string& label, const frame_figures& f) {
  return pad(label, 8) + pad(format_db(f.metrics.psnr_y()), 8) +
         pad(format_db(f.metrics.psnr_cb()), 8) + pad(format_db(f.metrics.psnr_cr()), 8) +
         pad(fixed(f.metrics.ssim_y, 4), 8) + fixed(f.metrics.ms_ssim_y, 4) + "\n";
}

// Runs the whole comparison and returns 0 however far apart the pictures are. Failures leave as
// exceptions.
int compare_pipeline(const compare_options& o, const arguments& args) {
  comparison c(o);
  // Has to follow the opening of the inputs, as only then is it known whether they are raw or hold
  // RGB. It also precedes the CSV, so a refused option doesn't start an output file.
  refuse_unused_input_options(args, {c.a(), c.b()});
  difference_writer diff(o);
  csv_writer csv(o.csv, o.rgb);
  metrics_total total;
  worst_frames worst;
  double rgb_sum[3] = {0, 0, 0};
  nlohmann::ordered_json frames = nlohmann::ordered_json::array();
  frame_figures f;
  if (o.per_frame) std::fputs(table_head, stdout);
  while (c.next(f)) {
    total.add(f.metrics);
    for (int i = 0; i < 3; ++i) rgb_sum[i] += f.rgb_mse[i];
    // worst.add() both records the frame and tells the writer whether it is the new worst, so it
    // has to be called exactly once per frame.
    diff.add(f, worst.add(f), c.planes_a(), c.planes_b());
    csv.add(f);
    if (o.json) {
      nlohmann::ordered_json j = {{"frame", f.frame}};
      // ordered_json keeps insertion order, so "frame" stays ahead of the figures merged in here.
      // The records are gathered and printed after the loop as part of one object.
      j.update(figures_json(f, o.rgb));
      frames.push_back(j);
    } else if (o.per_frame) {
      std::fputs(table_row(std::to_string(f.frame), f).c_str(), stdout);
    } else if (!o.quiet) {
      std::printf("frame %lld: %s\n", (long long)f.frame, figures_text(f, o.rgb).c_str());
    }
  }
  // Stops before the mean is divided by the frame count and before an empty difference picture
  // could be written.
  if (worst.frames == 0) throw tool_error("no pictures to compare");
  diff.finish();
  csv.finish();
  const frame_figures mean = mean_of(total, rgb_sum, worst.frames);
  if (o.json) {
    nlohmann::ordered_json doc;
    doc["a"] = o.name_a;
    doc["b"] = o.name_b;
    doc["width"] = c.planes_a().width;
    doc["height"] = c.planes_a().height;
    doc["bit_depth"] = mean.metrics.bit_depth;
    doc["frame_count"] = worst.frames;
    doc["mean"] = figures_json(mean, o.rgb);
    // The PSNR value is taken out of figures_json() so that it has the same form as in the frame
    // records; SSIM goes in as a plain number.
    doc["worst"] = {
        {"psnr_y",
         {{"frame", worst.by_psnr.frame}, {"value", figures_json(worst.by_psnr, false)["psnr_y"]}}},
        {"ssim_y", {{"frame", worst.by_ssim.frame}, {"value", worst.by_ssim.metrics.ssim_y}}}};
    if (diff.wanted()) doc["diff"] = diff.json();
    doc["frames"] = frames;
    print_json(doc);
    return 0;
  }
  if (o.per_frame) {
    std::fputs(table_row("mean", mean).c_str(), stdout);
  } else {
    std::printf("mean of %lld frame%s: %s\n", (long long)worst.frames, worst.frames == 1 ? "" : "s",
                figures_text(mean, o.rgb).c_str());
  }
  // A single frame is its own worst, so the line is left out. --per-frame keeps it even together
  // with --quiet.
  if ((o.per_frame || !o.quiet) && worst.frames > 1) std::printf("%s\n", worst.text().c_str());
  if (diff.wanted() && !o.quiet) std::printf("%s\n", diff.text().c_str());
  return 0;
}

}  // namespace

// Help is answered before the options are checked, so --help works without the two inputs.
int run_compare(std::span<const std::string> words) {
  const arguments args = parse_arguments(command, words);
  if (args.help_requested()) {
    std::fputs(help_text(command).c_str(), stdout);
    return 0;
  }
  // The options are a temporary that lives until the whole return expression is done, which covers
  // the references held inside the pipeline.
  return compare_pipeline(compare_options_of(args), args);
}

}  // namespace zok_tool
