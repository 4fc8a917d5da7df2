// SPDX-License-Identifier: BSD-2-Clause
// zok rd: quality against bit rate. Encodes each picture over a range of bits per pixel,
// measures every decode as `zok compare` does, adds JPEG at the same bytes when the tool is
// built with libjpeg-turbo, and writes a CSV and a plot of it (drawn by the Python package's
// zok.rd with matplotlib).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#if ZOK_HAVE_TURBOJPEG
#include <turbojpeg.h>
#endif

#include "commands/commands.h"
#include "commands/common.h"
#include "commands/json_output.h"
#include "convert.h"
#include "error.h"
#include "file_io.h"
#include "sources.h"
#include "zok_tune.h"

// Measures picture quality over a range of bit rates and reports it as CSV, plot, table or JSON.
// rd_options_of settles the options first; rd_pipeline then collects the points of all pictures
// through picture_points before it writes any file. The CSV has to be committed before draw_plot
// runs, because the Python process it starts gets its figures from that file. The table or the
// JSON comes last, so a failed plot leaves the CSV in place but prints neither. The environ
// declared here is the source of the environment passed to that process.
extern char** environ;

namespace zok_tool {
namespace {

const command_info command{
    "rd",
    "PICTURE... -o PLOT.svg [options]",
    "Quality against bit rate: encode each picture at a range of bits per pixel, measure\n"
    "every decode, and write the figures as CSV and as a plot (SVG and PNG).",
    {
        {"output", 'o', "FILE.svg", "the plot; the other of .svg and .png is written beside it"},
        {"csv", 0, "FILE", "the figures (default: the plot's name with .csv)"},
        {"bpp", 0, "FROM:TO:STEP", "bits per pixel to encode at (default 0.5:3:0.25)"},
        {"quality", 0, "N", "the finest quantiser the encoder may use, 4..19 (default 4)"},
        {"no-jpeg", 0, "", "leave out the JPEG curve"},
        {"no-tuned", 0, "", "leave out the curve of the tuned encoding mode (--tune quality)"},
        {"no-plot", 0, "", "write the CSV only"},
        matrix_option(),
        range_option("input"),
        {"size", 's', "WxH", "picture size of raw yuy2/yuv10 inputs"},
        {"json", 'j', "", "print one JSON object of every point instead of the table"},
        quiet_option("no table"),
    },
    "Each PICTURE is a PNG, Y4M (its first frame) or raw 4:2:2 file of one of the 21 sizes.\n"
    "Every point is a frame encoded at that capacity (bits per pixel x width x height / 8\n"
    "bytes), decoded at full size and measured against the picture as `zok compare` measures\n"
    "it, so each PSNR equals compare's figure for the same encode (`zok encode --bpp B`, and\n"
    "`--tune quality` for the zok-tuned curve). The JPEG points (when the\n"
    "tool has libjpeg-turbo) are 4:2:2 JPEG of the same Y'CbCr samples at the highest quality\n"
    "whose file is not larger than the ZOK frame of that point. The ceiling of each picture,\n"
    "the bits per pixel at which the finest quantiser is reached and more capacity changes\n"
    "nothing, is marked in the plot.\n"
    "\n"
    "CSV columns: picture, codec (zok, zok-tuned or jpeg), target_bpp, bytes, bpp, psnr_y,\n"
    "psnr_cb, psnr_cr, ssim_y, ms_ssim_y, ceiling_bpp, jpeg_quality. The plot is drawn by\n"
    "`python3 -m zok.rd` (matplotlib); set ZOK_PYTHON to the interpreter to use.\n"
    "\n"
    "Example: zok rd kite.png water.png -o rd.svg\n"};

struct rd_options {
  std::vector<std::string> pictures;
  // plot_other stays empty with --no-plot. csv can be empty only when --no-plot and --json are
  // both given.
  std::string plot, plot_other, csv;
  double from = 0.5, to = 3.0, step = 0.25;
  int32_t quality = 4;
  bool jpeg = true, tuned = true, draw = true, json = false, quiet = false;
  source_options sources;
};

rd_options rd_options_of(const arguments& args) {
  rd_options o;
  o.pictures = args.positional();
  if (o.pictures.empty()) throw usage_error("'zok rd' takes one or more pictures");
  o.plot = args.value_or("output", "");
  o.draw = !args.has("no-plot");
  o.csv = args.value_or("csv", "");
  if (o.draw) {
    if (o.plot.empty()) throw usage_error("give the plot's name with -o (or --no-plot --csv FILE)");
    const std::string ext = extension_of(o.plot);
    if (ext != "svg" && ext != "png") throw usage_error("-o takes a .svg or .png name");
    // Both accepted extensions have three letters, so four characters go with the dot. "kite.svg"
    // gives the stem "kite", the second plot "kite.png" and, by default, "kite.csv".
    const std::string stem = o.plot.substr(0, o.plot.size() - 4);
    o.plot_other = stem + (ext == "svg" ? ".png" : ".svg");
    if (o.csv.empty()) o.csv = stem + ".csv";
  } else if (o.csv.empty() && !args.has("json")) {
    // With neither a plot nor JSON, the CSV is the one lasting result, so it needs a name.
    throw usage_error("--no-plot needs --csv FILE or --json");
  }
  if (const auto r = args.value("bpp")) {
    double v[3] = {0, 0, 0};
    size_t at = 0;
    for (int i = 0; i < 3; ++i) {
      // For "0.5:3:0.25" the passes take "0.5", "3" and "0.25"; at moves to just behind each
      // colon.
      const size_t colon = r->find(':', at);
      const std::string part =
          r->substr(at, colon == std::string::npos ? std::string::npos : colon - at);
      // The second test wants a colon after the first two parts and none after the third. "0.5:3"
      // fails on the second pass and "1:2:3:4" on the third.
      if (!parse_number(part, v[i]) || (i < 2) != (colon != std::string::npos))
        throw usage_error("--bpp takes FROM:TO:STEP, such as 0.5:3:0.25, not '" + *r + "'");
      at = colon + 1;
    }
    // The comparisons are negated so that a NaN, for which every comparison is false, is refused
    // too. The quotient bounds the encodes per picture; the default range gives (3 - 0.5) / 0.25 =
    // 10 steps.
    if (!(v[0] > 0) || !(v[1] >= v[0]) || !(v[2] > 0) || v[1] > 64 || (v[1] - v[0]) / v[2] > 200)
      throw usage_error("--bpp takes 0 < FROM <= TO <= 64 and a STEP above 0 (at most 200 points)");
    o.from = v[0], o.to = v[1], o.step = v[2];
  }
  o.quality = int32_t(args.integer("quality", 4, 19).value_or(4));
  o.jpeg = !args.has("no-jpeg");
  o.tuned = !args.has("no-tuned");
  o.json = args.has("json");
  o.quiet = args.has("quiet");
  // The parsed numbers go straight into the source options, which open_source later receives for
  // each picture.
  if (const auto s = args.value("size"))
    if (!parse_size(*s, o.sources.raw_width, o.sources.raw_height))
      throw usage_error("--size takes WIDTHxHEIGHT, such as 720x486, not '" + *s + "'");
  o.sources.matrix = matrix_of(args);
  o.sources.range = range_of(args);
  return o;
}

// One row of the results. target_bpp is the rate asked for and bpp the one the frame really took.
// ceiling_bpp is the same in all rows of a picture, and jpeg_quality stays 0 for rows that are not
// JPEG.
struct rd_point {
  std::string picture, codec;
  double target_bpp = 0;
  int64_t bytes = 0;
  double bpp = 0;
  picture_metrics metrics;
  double ceiling_bpp = 0;
  int jpeg_quality = 0;
};

// Takes the reference as a and the decoded picture as b, with the rate worked out from the size of
// a. The caller brings both to one bit depth first, and sets ceiling_bpp and jpeg_quality
// afterwards.
rd_point measured(const std::string& name, const char* codec, double target, size_t bytes,
                  const ycbcr_planes& a, const ycbcr_planes& b) {
  rd_point p;
  p.picture = name;
  p.codec = codec;
  p.target_bpp = target;
  p.bytes = int64_t(bytes);
  p.bpp = double(bytes) * 8.0 / (double(a.width) * double(a.height));
  p.metrics = measure(a, b);
  return p;
}

#if ZOK_HAVE_TURBOJPEG
// The highest quality whose 4:2:2 JPEG of the planes is at most max_bytes, decoded back; false
// when not even quality 1 fits.
bool jpeg_at_most(const ycbcr_planes& source, size_t max_bytes, ycbcr_planes& decoded,
                  size_t& bytes, int& quality) {
  const int32_t w = source.width, h = source.height;
  // The samples are copied into bytes, so the source must already be 8 bits deep; picture_points
  // passes the result of to_8bit.
  std::vector<uint8_t> y(source.y.begin(), source.y.end()), cb(source.cb.begin(), source.cb.end()),
      cr(source.cr.begin(), source.cr.end());
  const unsigned char* planes[3] = {y.data(), cb.data(), cr.data()};
  // In 4:2:2 the chroma planes have half the width and the full height.
  int strides[3] = {w, w / 2, w / 2};
  // The unique_ptr calls tjDestroy on every way out, including the throws below.
  std::unique_ptr<void, int (*)(tjhandle)> tj(tjInitCompress(), tjDestroy);
  // tjBufSize gives the largest size a JPEG of this picture can need. That is what
  // TJFLAG_NOREALLOC relies on, as the library then may not enlarge the buffer.
  std::vector<uint8_t> buffer(tjBufSize(w, h, TJSAMP_422)), best;
  quality = 0;
  // Binary search that takes the file size to grow with quality. If 50 fits, 75 is next; if that
  // is too large, 51 to 74 remain and 62 follows. At most seven encodes are needed instead of a
  // hundred.
  for (int lo = 1, hi = 100; lo <= hi;) {
    const int q = (lo + hi) / 2;
    unsigned char* out = buffer.data();
    // Set anew on each pass, because the call replaces it with the size of the JPEG it wrote.
    unsigned long size = buffer.size();
    if (tjCompressFromYUVPlanes(tj.get(), planes, w, strides, h, TJSAMP_422, &out, &size, q,
                                TJFLAG_NOREALLOC) != 0)
      throw tool_error(std::string("JPEG encode failed: ") + tjGetErrorStr2(tj.get()));
    if (size <= max_bytes) {
      // Copied out, since the next pass writes over buffer. lo only rises after a fit, so the last
      // copy kept is the one of the highest quality that fitted.
      best.assign(out, out + size);
      quality = q;
      lo = q + 1;
    } else {
      hi = q - 1;
    }
  }
  if (best.empty()) return false;
  std::unique_ptr<void, int (*)(tjhandle)> dj(tjInitDecompress(), tjDestroy);
  // The source samples are no longer needed, so the same three vectors receive the decoded planes.
  unsigned char* out_planes[3] = {y.data(), cb.data(), cr.data()};
  if (tjDecompressToYUVPlanes(dj.get(), best.data(), best.size(), out_planes, w, strides, h, 0) !=
      0)
    throw tool_error(std::string("JPEG decode failed: ") + tjGetErrorStr2(dj.get()));
  decoded = ycbcr_planes(w, h, 8);
  std::copy(y.begin(), y.end(), decoded.y.begin());
  std::copy(cb.begin(), cb.end(), decoded.cb.begin());
  std::copy(cr.begin(), cr.end(), decoded.cr.begin());
  // The size really used, which can be well below max_bytes.
  bytes = best.size();
  return true;
}
#endif

// Every point of one picture: ZOK at each rate, and JPEG at the bytes of each ZOK frame.
std::vector<rd_point> picture_points(const std::string& name, const rd_options& o,
                                     std::string& notes) {
  const std::unique_ptr<picture_source> source = open_source(name, o.sources);
  picture p;
  // Only the first picture of the source is read.
  if (!source->next(p)) throw tool_error(name + " holds no picture");
  const zok::format& f = format_for(p.width, p.height, name);
  ycbcr_planes reference = to_planes(p);
  encode_settings settings;
  settings.quality = o.quality;
  std::vector<uint8_t> frame;
  // The ceiling: what the frame takes when the capacity is no limit.
  settings.capacity = ZOK_MAX_FRAME_BYTES;
  // This frame is used for its size alone; the loop below encodes into the same vector again.
  encode_picture(p, settings, frame);
  const double pixels = double(p.width) * double(p.height);
  const double ceiling = double(frame.size()) * 8.0 / pixels;
  std::vector<rd_point> points;
  // The small addend makes up for rounding. For 0.1:0.3:0.1 the quotient comes out just under 2,
  // and floor alone would drop the last point; with it the points are 0.1, 0.2 and 0.3.
  const int steps = int(std::floor((o.to - o.from) / o.step + 1e-9));
  for (int i = 0; i <= steps; ++i) {
    // Computed from the index, not by adding up steps, so rounding errors do not build up over the
    // range.
    const double bpp = o.from + o.step * i;
    const double bytes = bpp * pixels / 8.0;
    // A rate that is too low is noted and passed over, so the higher ones are still measured. The
    // command fails only if no picture yields a point.
    if (bytes < zok::minimum_capacity(f)) {
      notes += name + ": " + fixed(bpp, 2) + " bits per pixel is below the minimum capacity\n";
      continue;
    }
    // The cap keeps the request within the largest frame, whatever the rate and picture size.
    settings.capacity = int32_t(std::min(bytes, double(ZOK_MAX_FRAME_BYTES)));
    encode_picture(p, settings, frame);
    ycbcr_planes decoded = to_planes(decode_picture(frame, decode_size::full, ZOK_LAYOUT_YUY2));
    // A fresh copy for each rate, because a may be reduced to 8 bits below while reference must
    // keep its own depth for the next pass.
    ycbcr_planes a = reference;
    // When the depths differ, both sides are reduced to 8 bits so that the measurement compares
    // samples on one scale.
    if (a.bit_depth != decoded.bit_depth) {
      a = to_8bit(a);
      decoded = to_8bit(decoded);
    }
    rd_point z = measured(name, "zok", bpp, frame.size(), a, decoded);
    z.ceiling_bpp = ceiling;
    points.push_back(z);
    if (o.tuned) {
      // The copy carries the same capacity and quality, so the two curves differ only in the
      // tuning mode.
      encode_settings tuned = settings;
      tuned.tune = ZOK_TUNE_QUALITY;
      std::vector<uint8_t> tuned_frame;
      encode_picture(p, tuned, tuned_frame);
      ycbcr_planes back =
          to_planes(decode_picture(tuned_frame, decode_size::full, ZOK_LAYOUT_YUY2));
      // a may have been reduced above. This decode then has to follow it, so that both ZOK rows of
      // the point are measured against the same samples.
      if (back.bit_depth != a.bit_depth) back = to_8bit(back);
      rd_point t = measured(name, "zok-tuned", bpp, tuned_frame.size(), a, back);
      t.ceiling_bpp = ceiling;
      points.push_back(t);
    }
#if ZOK_HAVE_TURBOJPEG
    if (o.jpeg) {
      // Taken from reference and not from a, so it does not depend on what the ZOK comparison did
      // with the depth.
      const ycbcr_planes source8 = to_8bit(reference);
      ycbcr_planes jpeg;
      size_t jpeg_bytes = 0;
      int quality = 0;
      // The limit is the size of the plain ZOK frame, not the target rate: once that frame stops
      // growing at the ceiling, the JPEG's limit stops too. If not even quality 1 fits, the point
      // has no JPEG row.
      if (jpeg_at_most(source8, frame.size(), jpeg, jpeg_bytes, quality)) {
        rd_point j = measured(name, "jpeg", bpp, jpeg_bytes, source8, jpeg);
        j.ceiling_bpp = ceiling;
        j.jpeg_quality = quality;
        points.push_back(j);
      }
    }
#endif
  }
  return points;
}

// Equal planes have an infinite PSNR, which is written as "inf" here, while the JSON output has
// null for it.
std::string csv_value(double v) {
  if (std::isinf(v)) return "inf";
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", v);
  return text;
}

// A CSV field: quoted when it holds a comma, a quote or a line break.
std::string csv_field(const std::string& s) {
  // Plain values pass unchanged. A name such as a"b,c is wrapped in quotes and its inner quote
  // doubled, giving "a""b,c".
  if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
  std::string q = "\"";
  for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

void write_csv(const std::string& name, const std::vector<rd_point>& points) {
  // The whole text is built in memory first, and commit() is reached only after the write has
  // returned without throwing.
  output_file out(name);
  std::string text =
      "picture,codec,target_bpp,bytes,bpp,psnr_y,psnr_cb,psnr_cr,ssim_y,ms_ssim_y,ceiling_bpp,"
      "jpeg_quality\n";
  for (const rd_point& p : points)
    text += csv_field(p.picture) + "," + p.codec + "," + csv_value(p.target_bpp) + "," +
            std::to_string(p.bytes) + "," + csv_value(p.bpp) + "," + csv_value(p.metrics.psnr_y()) +
            "," + csv_value(p.metrics.psnr_cb()) + "," + csv_value(p.metrics.psnr_cr()) + "," +
            csv_value(p.metrics.ssim_y) + "," + csv_value(p.metrics.ms_ssim_y) + "," +
            csv_value(p.ceiling_bpp) + "," + std::to_string(p.jpeg_quality) + "\n";
  out.write(text.data(), text.size());
  out.commit();
}

// Runs the plotting module of the Python package on the CSV; the build tree's package comes
// first on the module path, so the tool finds the zok.rd it was built with.
void draw_plot(const rd_options& o) {
  const char* python_env = std::getenv("ZOK_PYTHON");
  // A ZOK_PYTHON that is set but empty counts as not set.
  std::string python = python_env && *python_env ? python_env : "";
  // The system interpreter is preferred if it can be executed; otherwise the bare name leaves the
  // search of PATH to posix_spawnp.
  if (python.empty())
    python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  // The arguments go to the process directly, with no shell between, so spaces in file names need
  // no quoting.
  std::vector<std::string> words = {python, "-m", "zok.rd", "--csv",
                                    o.csv,  "-o", o.plot,   o.plot_other};
  // Holds pointers into the strings of words, so words must not change until the process has been
  // started. The list ends with a null pointer, as exec-style calls require; envp below follows
  // the same rules.
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_words;
  // Drops the inherited PYTHONPATH entry, so that the one appended below is the only one. rfind
  // with position 0 looks at the start of the string only, which makes it a prefix test.
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("PYTHONPATH=", 0) != 0) env_words.push_back(*e);
  std::string path = ZOK_PYTHON_PACKAGE_DIR;
  // The old path is kept behind the package directory: "/old" becomes the directory, a colon and
  // "/old".
  if (const char* old = std::getenv("PYTHONPATH"); old && *old) path += std::string(":") + old;
  env_words.push_back("PYTHONPATH=" + path);
  std::vector<char*> envp;
  for (std::string& e : env_words) envp.push_back(e.data());
  envp.push_back(nullptr);
  // Output still in the buffer goes out ahead of anything the child prints.
  std::fflush(stdout);
  pid_t pid = 0;
  // posix_spawnp returns the error number itself and 0 on success. Some systems report a program
  // that cannot be run only through an exit status of 127, which the check after the wait catches.
  if (posix_spawnp(&pid, python.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
    throw tool_error("could not start " + python + " to draw the plot; the figures are in " +
                     o.csv);
  int status = 0;
  // A signal can interrupt the wait before the child has ended, so EINTR means waiting again.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Death by a signal counts as failure like a nonzero status. The message names the CSV, which
  // was committed before this call.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw tool_error("the plot was not drawn (" + python +
                     " -m zok.rd failed: is the zok package and matplotlib there?); the figures "
                     "are in " +
                     o.csv);
}

// The column widths have to match those of the heading printed in rd_pipeline.
std::string table_line(const rd_point& p) {
  return pad(p.picture, 24) + pad(p.codec, 6) + pad(fixed(p.target_bpp, 2), 7) +
         pad(std::to_string(p.bytes), 9) + pad(fixed(p.bpp, 3), 7) +
         pad(format_db(p.metrics.psnr_y()), 7) + pad(format_db(p.metrics.psnr_cb()), 8) +
         pad(format_db(p.metrics.psnr_cr()), 8) + fixed(p.metrics.ssim_y, 4) + "\n";
}

int rd_pipeline(const rd_options& o) {
  std::vector<rd_point> points;
  // Collected over all pictures and printed once to stderr, which keeps standard output clear for
  // the table or the JSON.
  std::string notes;
#if !ZOK_HAVE_TURBOJPEG
  if (o.jpeg) notes += "this zok was built without libjpeg-turbo: no JPEG curve\n";
#endif
  for (const std::string& name : o.pictures) {
    std::vector<rd_point> more = picture_points(name, o, notes);
    points.insert(points.end(), more.begin(), more.end());
  }
  // Printed before the test for an empty result, so the user sees which rates were too low even
  // when the command then fails.
  if (!notes.empty()) std::fputs(notes.c_str(), stderr);
  if (points.empty()) throw tool_error("no rate of --bpp fits the pictures");
  // Has to stay ahead of draw_plot, which passes this file's name to the plotting module.
  if (!o.csv.empty()) write_csv(o.csv, points);
  if (o.draw) draw_plot(o);
  if (o.json) {
    nlohmann::ordered_json doc;
    // null tells a script that no CSV was written.
    doc["csv"] = o.csv.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(o.csv);
    // Two plain strings in braces make a JSON array, not an object, so "plots" is an array in both
    // cases.
    doc["plots"] =
        o.draw ? nlohmann::ordered_json{o.plot, o.plot_other} : nlohmann::ordered_json::array();
    doc["points"] = nlohmann::ordered_json::array();
    for (const rd_point& p : points)
      doc["points"].push_back({{"picture", p.picture},
                               {"codec", p.codec},
                               {"target_bpp", p.target_bpp},
                               {"bytes", p.bytes},
                               {"bpp", p.bpp},
                               {"psnr_y", decibels(p.metrics.psnr_y())},
                               {"psnr_cb", decibels(p.metrics.psnr_cb())},
                               {"psnr_cr", decibels(p.metrics.psnr_cr())},
                               {"ssim_y", p.metrics.ssim_y},
                               {"ms_ssim_y", p.metrics.ms_ssim_y},
                               {"ceiling_bpp", p.ceiling_bpp},
                               {"jpeg_quality", p.jpeg_quality}});
    print_json(doc);
    return 0;
  }
  // Reached after the files are written, so --quiet drops only the table and the closing line.
  // With --json the function has already returned.
  if (o.quiet) return 0;
  std::printf("%s", (pad("picture", 24) + pad("codec", 6) + pad("bpp", 7) + pad("bytes", 9) +
                     pad("bits/px", 7) + pad("PSNR-Y", 7) + pad("PSNR-Cb", 8) + pad("PSNR-Cr", 8) +
                     "SSIM-Y\n")
                        .c_str());
  for (const rd_point& p : points) std::fputs(table_line(p).c_str(), stdout);
  // Without --json the options always hold a CSV name, so this part comes first and the plot's
  // part can begin with a comma.
  if (!o.csv.empty()) std::printf("figures in %s", o.csv.c_str());
  if (o.draw) std::printf(", plot in %s and %s", o.plot.c_str(), o.plot_other.c_str());
  if (!o.csv.empty() || o.draw) std::printf("\n");
  return 0;
}

}  // namespace

int run_rd(std::span<const std::string> words) {
  const arguments args = parse_arguments(command, words);
  // Answered before rd_options_of, which would otherwise insist on a picture and an output name.
  if (args.help_requested()) {
    std::fputs(help_text(command).c_str(), stdout);
    return 0;
  }
  return rd_pipeline(rd_options_of(args));
}

}  // namespace zok_tool
