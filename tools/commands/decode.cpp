// SPDX-License-Identifier: BSD-2-Clause
// zok decode: .zok frames into PNG files, a Y4M stream or raw packed 4:2:2, at any decode
// size.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <numeric>

#include "commands/commands.h"
#include "commands/common.h"
#include "commands/json_output.h"
#include "convert.h"
#include "error.h"
#include "file_io.h"
#include "frame_reader.h"
#include "md5.h"
#include "parallel.h"
#include "pictures/picture_output.h"
#include "png_io.h"
#include "progress.h"
#include "sources.h"
#include "y4m_io.h"
#include "yuy2_io.h"

namespace zok_tool {
namespace {

const command_info command{
    "decode",
    "INPUT.zok|INPUT.mkv -o OUTPUT [options]",
    "Decode ZOK frames (a raw stream or a Matroska file) into pictures.",
    {
        {"output", 'o', "FILE",
         "PNG, TIFF or DPX (a %d pattern such as out%03d.png for several frames), "
         ".y4m, .yuy2 or .yuv10; '-' for standard output"},
        {"output-format", 'f', "KIND",
         "png, tiff, dpx, y4m, yuy2 or yuv10 (default: from the name)"},
        {"half", 0, "", "half width: W/2 x H"},
        {"quarter", 0, "", "quarter size: W/2 x H/2"},
        {"field", 0, "first|second", "one field at quarter size"},
        {"eighth", 0, "", "thumbnail at W/8 x H/8"},
        matrix_option(),
        range_option("output"),
        {"fps", 'r', "RATE",
         "frame rate written to a Y4M header (default: the stream tags, "
         "else 30000/1001)"},
        {"interlace", 'i', "p|t|b|m",
         "interlacing written to a Y4M header (default: the "
         "stream tags, else p)"},
        {"depth", 0, "8|10", "Y4M sample depth: 8 (C422, default) or 10 (C422p10)"},
        {"dpx", 0, "rgb|422",
         "DPX output: 10-bit RGB (default) or the decoded 4:2:2 samples as CbYCrY"},
        {"png-compression", 0, "0..9",
         "PNG output: 0 uncompressed, 1-3 fast (default 2), up to 9 for smaller, slower files"},
        {"start-number", 0, "N", "number of the first file of a %d pattern (default 0)"},
        {"frames", 0, "FIRST:LAST",
         "only frames FIRST to LAST (counted from 0; 'FIRST:' to "
         "the end)"},
        {"md5", 0, "", "print the MD5 of the decoded samples as written (md5sum's digest)"},
        {"framemd5", 0, "", "print the MD5 of each frame's decoded samples"},
        {"json", 'j', "", "print the summary (and digests) as one JSON object"},
        threads_option(),
        quiet_option(),
    },
    "A .zok file holds frames only: no frame rate, no interlacing flag, no colour\n"
    "description. 'zok encode' records them in INPUT.zok.y4mtags beside it: the F, I and A\n"
    "tags of a Y4M input (or --fps), and the --matrix and --range a PNG input was read\n"
    "with. A Y4M output takes its tags from there, and a PNG output its colours; --fps,\n"
    "--interlace, --matrix and --range override the record (a field decode is always\n"
    "written as progressive). Without a record zok assumes 30000/1001, progressive, BT.709\n"
    "from 720 lines up (BT.601 below) and full-range RGB, and says so once on standard\n"
    "error (unless --quiet). PNG output is 8-bit RGB, with a pHYs chunk giving the pixel\n"
    "shape when it is not square (half width, or the stream's A tag); 4:2:2 output keeps\n"
    "the samples as decoded.\n"
    "\n"
    "A Matroska input (told by its content) gives the frame rate, interlacing and aspect of\n"
    "its ZOK track to a Y4M output, and its colour matrix and RGB range to PNG output\n"
    "(--matrix and --range override them). Every cluster's CRC-32 is checked: a frame in a\n"
    "damaged cluster stops the decode as a cut does. --frames seeks by the file's index.\n"
    "\n"
    "Reading from a pipe, FIFO, terminal or standard input: Ctrl-C (SIGINT), SIGTERM or\n"
    "SIGHUP stops the reading; the whole frames read are written and the output closed\n"
    "properly, and zok exits with 128 + the signal's number (130 for Ctrl-C).\n"
    "\n"
    "Raw outputs: .yuy2 holds Y0 Cb Y1 Cr bytes; .yuv10 the same order as 16-bit\n"
    "little-endian words with 10-bit values (each 8-bit sample times 4).\n"
    "\n"
    "A file cut inside a frame: the frames before it are decoded and written, then zok\n"
    "says where it stopped and exits with status 1.\n"
    "\n"
    "--md5 and --framemd5 check a pipeline: the digest is that of the samples as the output\n"
    "holds them, so for .yuy2 and .yuv10 output it equals md5sum of the file; for Y4M it is\n"
    "that of the planes without the FRAME lines, for PNG that of the 8-bit RGB samples, row\n"
    "by row. Without -o nothing is written and the digests are those of the samples of\n"
    "--output-format (default yuy2). The lines go to standard output (standard error when\n"
    "the pictures do): \"<digest>  <output>\" for --md5, \"frame <n>: <digest>\" for\n"
    "--framemd5.\n"
    "\n"
    "Example: zok decode clip.zok -o frame%04d.png --quarter\n"
    "         zok decode clip.zok --md5\n"};

struct decode_item {
  std::vector<uint8_t> frame;
  zok::frame_info info{};
  int64_t index = 0;  // counted from the first frame decoded
  picture out;
  std::vector<uint8_t> bytes;  // what goes into the output: a PNG file or a Y4M frame
  rgb_image rgb;               // a PNG's samples, kept for the digests
  // A picture file of a %d pattern, written by the worker under a temporary name and put in
  // place when its turn comes.
  std::unique_ptr<output_file> file;
};

// Everything the command line says, checked before any file is opened.
struct decode_options {
  std::string input, output;
  bool quiet = false;
  int threads = 1;
  decode_size size = decode_size::full;
  file_kind kind = file_kind::png;
  bool pattern = false;  // one picture file per frame
  int png_compression = default_png_compression;
  bool dpx_422 = false;
  int64_t start_number = 0;
  int bit_depth = 8;
  std::optional<rational> fps;
  std::optional<char> interlace;
  std::optional<colour_matrix> matrix;  // given
  std::optional<rgb_range> range;       // given
  int64_t first_frame = 0;
  std::optional<int64_t> last_frame;
  bool md5 = false, framemd5 = false, json = false;
  bool discard = false;  // no -o: the samples only go into the digests
};

// Maps the size options to one decode_size, with full size when none is given.
decode_size size_of(const arguments& args) {
  // Counting the flags first stops two options from being ranked silently by the order of the
  // tests below: --half with --eighth gives 2 and is refused.
  const int chosen = int(args.has("half")) + int(args.has("quarter")) + int(args.has("field")) +
                     int(args.has("eighth"));
  if (chosen > 1) throw usage_error("give only one of --half, --quarter, --field and --eighth");
  if (args.has("half")) return decode_size::half;
  if (args.has("quarter")) return decode_size::quarter;
  if (args.has("eighth")) return decode_size::eighth;
  if (const auto f = args.choice("field", {"first", "second"}))
    return *f == "first" ? decode_size::first_field : decode_size::second_field;
  return decode_size::full;
}

file_kind output_kind_of(const arguments& args, const std::string& output) {
  if (const auto k = args.choice("output-format", {"png", "tiff", "dpx", "y4m", "yuy2", "yuv10"}))
    return *kind_from_name(*k);
  if (const auto by_name = kind_from_extension(output);
      by_name && *by_name != file_kind::zok && *by_name != file_kind::jpeg &&
      *by_name != file_kind::pnm && *by_name != file_kind::tga && *by_name != file_kind::bmp)
    return *by_name;
  throw usage_error("cannot tell the output kind from '" + output +
                    "': name it .png, .tif, .dpx, .y4m, .yuy2 or .yuv10, or give "
                    "--output-format");
}

decode_options decode_options_of(const arguments& args) {
  decode_options o;
  o.input = single_input(args, "decode");
  o.md5 = args.has("md5");
  o.framemd5 = args.has("framemd5");
  o.json = args.has("json");
  if (!args.has("output") && (o.md5 || o.framemd5)) {
    o.discard = true;
    o.output = "/dev/null";
  } else {
    o.output = required_output(args, "decode");
  }
  o.quiet = args.has("quiet");
  o.threads = thread_count(args);
  o.size = size_of(args);
  o.kind =
      o.discard && !args.has("output-format") ? file_kind::yuy2 : output_kind_of(args, o.output);
  if (o.json && o.output == "-")
    throw usage_error("--json prints to standard output, which the pictures take here");
  o.pattern = is_picture_file(o.kind) && is_sequence_pattern(o.output);
  if (is_sequence_pattern(o.output) && !o.pattern)
    throw usage_error("a %d pattern makes one picture file per frame; " +
                      std::string(kind_name(o.kind)) + " output is one file");
  if ((o.md5 || o.framemd5) && is_picture_file(o.kind) && o.kind != file_kind::png)
    throw usage_error("--md5 and --framemd5 digest raw, Y4M or PNG samples, not " +
                      std::string(kind_name(o.kind)) + " files");
  o.png_compression = int(
      args.integer("png-compression", 0, max_png_compression).value_or(default_png_compression));
  if (args.has("png-compression") && o.kind != file_kind::png)
    throw usage_error("--png-compression applies to PNG output, not " +
                      std::string(kind_name(o.kind)));
  const auto dpx = args.choice("dpx", {"rgb", "422"});
  if (dpx && o.kind != file_kind::dpx)
    throw usage_error("--dpx applies to DPX output, not " + std::string(kind_name(o.kind)));
  o.dpx_422 = dpx && *dpx == "422";
  if (o.pattern && o.output == "-") throw usage_error("a pattern cannot go to standard output");
  o.start_number = args.integer("start-number", 0, 1000000000).value_or(0);
  const auto depth = args.choice("depth", {"8", "10"});
  for (const char* option : {"depth", "fps", "interlace"})
    if (args.has(option) && o.kind != file_kind::y4m)
      throw usage_error(std::string("--") + option + " applies to Y4M output, not " +
                        kind_name(o.kind));
  if (args.has("start-number") && !o.pattern)
    throw usage_error("--start-number numbers the files of a %d pattern, and '" + o.output +
                      "' has none");
  if (const auto text = args.value("frames"))
    if (!parse_frame_range(*text, o.first_frame, o.last_frame))
      throw usage_error("--frames takes FIRST:LAST or FIRST: (frame numbers from 0), not '" +
                        *text + "'");
  if (const auto text = args.value("fps")) {
    o.fps.emplace();
    if (!parse_rational(*text, *o.fps))
      throw usage_error("--fps takes a rate such as 30000/1001, 25 or 29.97, not '" + *text + "'");
  }
  if (const auto i = args.choice("interlace", {"p", "t", "b", "m"})) o.interlace = (*i)[0];
  o.bit_depth = depth && *depth == "10" ? 10 : 8;
  if ((args.has("matrix") || args.has("range")) && !is_picture_file(o.kind))
    throw usage_error("--matrix and --range choose the RGB colours of PNG, TIFF and DPX output");
  if (args.has("matrix")) o.matrix = matrix_of(args);
  if (args.has("range")) o.range = range_of(args);
  // Nothing is written over an input (a pattern's files are checked as they are written).
  if (!o.pattern) refuse_output_over_inputs({o.output}, {o.input, input_tags_path(o.input)});
  return o;
}

// One run of the command: the frames read, what they become, and the counts so far.
class decode_job {
 public:
  explicit decode_job(decode_options options) : o_(std::move(options)) {}
  int run();

 private:
  void open_input();
  void choose_output();
  void say_assumed(const zok::format& f) const;
  void decode_frames();
  bool read_item(decode_item& item);
  void make_bytes(decode_item& item) const;
  void make_file(decode_item& item);
  void write_item(decode_item& item);
  std::string kept_where() const;
  picture_output picture_output_for(int32_t coded_height) const;
  void report_digests();
  void print_summary_json() const;

  decode_options o_;
  std::unique_ptr<input_file> in_;
  std::unique_ptr<frame_reader> reader_;
  bool raw_ = false;  // a raw stream, whose description is in the tags file beside it
  y4m_header header_;
  pixel_aspect png_aspect_;
  int32_t layout_ = ZOK_LAYOUT_YUY2;
  std::optional<colour_matrix> matrix_;
  rgb_range range_ = rgb_range::full;
  bool planar_ = false;
  bool worker_files_ = false;  // each picture file made and written by one worker
  std::mutex spares_mutex_;
  std::vector<picture> spare_pictures_;  // for make_file, one for each frame it works on at once
  // What the output needs that neither the command line nor the stream tags say: what, and
  // the value assumed instead.
  std::vector<std::pair<std::string, std::string>> assumed_;
  size_t window_ = 2;  // until the first frame tells the sizes
  std::unique_ptr<output_file> out_;
  std::unique_ptr<y4m_writer> y4m_;
  std::unique_ptr<progress_meter> progress_;
  int64_t written_ = 0;
  uint64_t bytes_in_ = 0;
  int32_t stream_width_ = 0, stream_height_ = 0;
  bool input_ended_early_ = false;  // before the last frame that --frames asks for
  int32_t first_width_ = 0, first_height_ = 0;
  md5 stream_md5_;
  std::vector<std::string> frame_md5s_;
  std::string md5_;
};

// The reader and the sequence's description: a Matroska file in itself, a raw stream in the
// tags file that encode writes beside it; the options override both.
void decode_job::open_input() {
  in_ = std::make_unique<input_file>(o_.input);
  reader_ = open_frame_reader(*in_);
  raw_ = dynamic_cast<zok_reader*>(reader_.get()) != nullptr;
  if (raw_ && o_.input != "-") read_stream_tags(stream_tags_path(o_.input), header_);
  apply_description(reader_->description(), header_);
  if (o_.fps) header_.frame_rate = *o_.fps;
  if (o_.interlace) header_.interlace = *o_.interlace;
  if (o_.size == decode_size::first_field || o_.size == decode_size::second_field)
    header_.interlace = 'p';
  // Half width doubles the pixels' width; every other reduced size halves both sides.
  if (o_.size == decode_size::half) header_.aspect.numerator *= 2;
  header_.bit_depth = o_.bit_depth;
}

void decode_job::choose_output() {
  // The pixel shape of PNG output: the stream's aspect tag (adjusted for half width), else
  // square pixels, twice as wide at half width.
  const rational& aspect = header_.aspect;
  if (aspect.numerator > 0 && aspect.denominator > 0) {
    const int64_t g = std::gcd(aspect.numerator, aspect.denominator);
    if (aspect.numerator / g <= UINT32_MAX && aspect.denominator / g <= UINT32_MAX)
      png_aspect_ = {uint32_t(aspect.numerator / g), uint32_t(aspect.denominator / g)};
  } else if (o_.size == decode_size::half) {
    png_aspect_ = {2, 1};
  }
  if (o_.kind == file_kind::yuv10 || (o_.kind == file_kind::y4m && header_.bit_depth == 10))
    layout_ = ZOK_LAYOUT_YUV422_10BIT;
  // The colours: as given, else as the stream tags record them, else assumed.
  matrix_ = o_.matrix ? o_.matrix : header_.matrix;
  range_ = o_.range.value_or(header_.range.value_or(rgb_range::full));
  const bool field = o_.size == decode_size::first_field || o_.size == decode_size::second_field;
  if (o_.kind == file_kind::y4m && !header_.frame_rate_given && !o_.fps)
    assumed_.emplace_back("frame rate", "30000/1001 frames per second");
  if (o_.kind == file_kind::y4m && !header_.interlace_given && !o_.interlace &&
      header_.interlace == 'p' && !field)
    assumed_.emplace_back("interlacing", "progressive frames");
  const bool rgb_out = is_picture_file(o_.kind) && !o_.dpx_422;
  if (rgb_out && !matrix_) assumed_.emplace_back("colour matrix", "");
  if (rgb_out && !header_.range && !o_.range) assumed_.emplace_back("RGB range", "full-range RGB");
  // 8-bit Y4M takes the codec's samples as they come, plane by plane (the eighth size's
  // thumbnail goes through a packed picture).
  planar_ =
      o_.kind == file_kind::y4m && layout_ == ZOK_LAYOUT_YUY2 && o_.size != decode_size::eighth;
  // PNG files of a pattern are made and written on the workers, several at once; the large
  // TIFF and DPX files, for which memory allows few frames in flight, are written here while
  // the workers make the next ones, and so are all files with one worker.
  worker_files_ = o_.pattern && o_.kind == file_kind::png && o_.threads > 1;
}

// A picture-file output's settings for a frame of the given coded height (the default matrix
// follows it).
picture_output decode_job::picture_output_for(int32_t coded_height) const {
  picture_output p;
  p.kind = o_.kind;
  p.dpx_422 = o_.dpx_422;
  p.matrix = matrix_.value_or(default_matrix(coded_height));
  p.range = range_;
  p.aspect = png_aspect_;
  p.png_compression = o_.png_compression;
  return p;
}

// Said once, when the first frame's size is known.
void decode_job::say_assumed(const zok::format& f) const {
  if (assumed_.empty() || o_.quiet) return;
  std::string what, values;
  for (size_t i = 0; i < assumed_.size(); ++i) {
    const char* joint = i == 0 ? "" : i + 1 == assumed_.size() ? " and " : ", ";
    what += joint + assumed_[i].first;
    values +=
        joint +
        (assumed_[i].second.empty()
             ? std::string(default_matrix(f.height) == colour_matrix::bt709 ? "BT.709" : "BT.601")
             : assumed_[i].second);
  }
  const bool from_stdin = o_.input == "-";
  std::fprintf(stderr, "zok decode: %s has no record of its %s%s: assumed %s\n",
               from_stdin ? "standard input" : o_.input.c_str(), what.c_str(),
               from_stdin || !raw_ ? "" : (" (" + stream_tags_path(o_.input) + ")").c_str(),
               values.c_str());
}

// The next frame, on the reading thread, with the picture it decodes into sized for it.
bool decode_job::read_item(decode_item& item) {
  if (o_.last_frame && reader_->frames_read() > *o_.last_frame) return false;
  if (!reader_->next(item.frame, item.info)) {
    input_ended_early_ = o_.last_frame.has_value();
    return false;
  }
  const bool more = !(o_.last_frame && reader_->frames_read() > *o_.last_frame);
  const bool first = reader_->frames_read() == o_.first_frame + 1;
  if (is_picture_file(o_.kind) && !o_.pattern && first && more && reader_->frame_follows())
    throw usage_error(in_->name() +
                      " holds more than one frame: give the output a %d "
                      "pattern (such as frame%04d.png)");
  item.index = reader_->frames_read() - 1 - o_.first_frame;
  const zok::format& f = *zok::find_format_id(item.info.format_id);
  const int32_t item_layout =
      is_picture_file(o_.kind) ? picture_output_layout(picture_output_for(f.height)) : layout_;
  const zok::picture_size s = decoded_size(f, o_.size);
  if (first) {
    say_assumed(f);
    // A frame in flight holds the coded frame, the decoded picture and the output's bytes. A
    // PNG holds at most its rows stored (a little over the picture); TIFF and DPX are deeper
    // than the 10-bit picture, and their RGB is made on the way.
    const uint64_t picture_bytes =
        uint64_t(s.width) * uint64_t(s.height) * uint64_t(layout_bytes_per_pixel(item_layout));
    const uint64_t output_bytes = o_.kind == file_kind::png   ? picture_bytes * 33 / 32
                                  : is_picture_file(o_.kind)  ? 2 * picture_bytes
                                  : o_.kind == file_kind::y4m ? picture_bytes
                                                              : 0;
    if (worker_files_) {
      // The picture and the file's bytes are the worker's, freed (or decoded over) before
      // its next frame; an item holds its coded frame, and a PNG's samples for the digests.
      const uint64_t kept = o_.md5 || o_.framemd5 ? uint64_t(s.width) * uint64_t(s.height) * 3 : 0;
      // No fewer than when an item held it all (which bounds what is held now as well).
      const uint64_t frames = 2 * item.frame.size() + kept;
      window_ = std::max(pipeline_window(o_.threads, frames, picture_bytes + output_bytes),
                         pipeline_window(o_.threads, frames + picture_bytes + output_bytes));
      reuse_freed_memory();
    } else {
      window_ = pipeline_window(o_.threads, 2 * item.frame.size() + picture_bytes + output_bytes);
    }
  }
  if (planar_ || worker_files_) {
    // Decoded straight into the Y4M frame's planes, or into a worker's picture: item.out keeps
    // only the size.
    item.out.width = s.width;
    item.out.height = s.height;
    item.out.layout = item_layout;
    if (planar_) start_y4m_frame(s.width, s.height, item.bytes);
  } else if (item.out.width != s.width || item.out.height != s.height ||
             item.out.layout != item_layout || item.out.pixels.empty()) {
    item.out = picture(s.width, s.height, item_layout);  // else decoded over
  }
  return true;
}

// The output's bytes are made on the pool, so that writing them is all that is left for the
// calling thread.
void decode_job::make_bytes(decode_item& item) const {
  if (is_picture_file(o_.kind)) {
    item.bytes = picture_output_bytes(
        picture_output_for(zok::find_format_id(item.info.format_id)->height), item.out);
    if (o_.md5 || o_.framemd5) item.rgb = layout_to_rgb(item.out);  // a PNG's samples
  }
  if (o_.kind == file_kind::y4m && !planar_) y4m_frame_bytes(item.out, item.bytes);
}

// A picture file of the pattern decoded, made and written under a temporary name by one
// worker, in a picture taken from the spares (as many are made as frames are worked on at
// once) and given back.
void decode_job::make_file(decode_item& item) {
  picture decoded;
  {
    std::lock_guard<std::mutex> lock(spares_mutex_);
    if (!spare_pictures_.empty()) {
      decoded = std::move(spare_pictures_.back());
      spare_pictures_.pop_back();
    }
  }
  if (decoded.width != item.out.width || decoded.height != item.out.height ||
      decoded.layout != item.out.layout || decoded.pixels.empty())
    decoded = picture(item.out.width, item.out.height, item.out.layout);
  struct give_back {
    decode_job& job;
    picture& p;
    ~give_back() {
      std::lock_guard<std::mutex> lock(job.spares_mutex_);
      job.spare_pictures_.push_back(std::move(p));
    }
  } on_exit{*this, decoded};
  decode_part(item.frame, o_.size, 0, 1, decoded);
  const std::vector<uint8_t> bytes = picture_output_bytes(
      picture_output_for(zok::find_format_id(item.info.format_id)->height), decoded);
  if (o_.md5 || o_.framemd5) item.rgb = layout_to_rgb(decoded);  // a PNG's samples
  item.file = std::make_unique<output_file>(sequence_name(o_.output, o_.start_number + item.index));
  item.file->write(bytes);
}

// The samples of a frame as the output holds them: a raw picture, a Y4M frame's planes, a PNG's
// RGB.
std::span<const uint8_t> written_samples(const decode_item& item, file_kind kind) {
  if (kind == file_kind::png) return item.rgb.pixels;
  if (kind == file_kind::y4m) {
    const std::span<const uint8_t> frame = item.bytes;
    size_t line = 0;
    while (line < frame.size() && frame[line] != '\n') ++line;
    return frame.subspan(std::min(frame.size(), line + 1));
  }
  return item.out.pixels;
}

void decode_job::write_item(decode_item& item) {
  bytes_in_ += item.frame.size();
  if (o_.md5 || o_.framemd5) {
    const std::span<const uint8_t> samples = written_samples(item, o_.kind);
    if (o_.md5) stream_md5_.add(samples);
    if (o_.framemd5) {
      md5 one;
      one.add(samples);
      frame_md5s_.push_back(one.hex_digest());
      if (!o_.json) {
        std::fprintf(o_.output == "-" ? stderr : stdout, "frame %lld: %s\n",
                     (long long)(o_.first_frame + written_), frame_md5s_.back().c_str());
      }
    }
  }
  if (written_ == 0) {
    first_width_ = item.out.width;
    first_height_ = item.out.height;
  }
  if (item.file) {
    item.file->commit();
    item.file.reset();
  } else if (is_picture_file(o_.kind)) {
    output_file file(o_.pattern ? sequence_name(o_.output, o_.start_number + written_) : o_.output);
    file.write(item.bytes);
    file.commit();
  } else {
    if (written_ == 0) {
      stream_width_ = item.out.width;
      stream_height_ = item.out.height;
    } else if (item.out.width != stream_width_ || item.out.height != stream_height_) {
      throw tool_error(in_->name() + ": frame " + std::to_string(written_) + " is " +
                       std::to_string(item.out.width) + "x" + std::to_string(item.out.height) +
                       " after frames of " + std::to_string(stream_width_) + "x" +
                       std::to_string(stream_height_) + ": one " + kind_name(o_.kind) +
                       " file holds one size");
    }
    if (!out_) out_ = std::make_unique<output_file>(o_.output);
    if (o_.kind == file_kind::y4m) {
      if (!y4m_) {
        header_.width = item.out.width;
        header_.height = item.out.height;
        y4m_ = std::make_unique<y4m_writer>(*out_, header_);
      }
      y4m_->write_prepared(item.bytes);
    } else {
      write_raw(*out_, item.out);
    }
  }
  ++written_;
  // Frames differ in length: the frame count follows from the file size and the mean.
  if (in_->size() > 0)
    progress_->set_total(int64_t(double(in_->size()) * double(written_) / double(bytes_in_) + 0.5));
  progress_->update(written_, bytes_in_);
}

// Reading on one thread, decoding and making the output's bytes on the pool, writing here,
// all at once; the sizes are known from the first frame, so the window is set then.
void decode_job::decode_frames() {
  // A frame that becomes a picture file of a pattern is one worker's from the decode to the
  // file; others are decoded in parts on several at once.
  const int parts = worker_files_ ? 1 : o_.threads >= 4 ? 4 : o_.threads >= 2 ? 2 : 1;
  task_pool pool(o_.threads);
  run_ordered<decode_item>(
      pool, parts, window_, [&](decode_item& item) { return read_item(item); },
      [&](decode_item& item, int part) {
        if (worker_files_)
          make_file(item);
        else if (planar_)
          decode_part_planar(item.frame, o_.size, part, parts, y4m_frame_planes(item.bytes));
        else
          decode_part(item.frame, o_.size, part, parts, item.out);
      },
      [&](decode_item& item) {
        if (!worker_files_) make_bytes(item);
      },
      [&](decode_item& item) { write_item(item); });
}

std::string decode_job::kept_where() const {
  if (!o_.pattern) return out_ ? out_->name() : o_.output;
  if (written_ == 1) return sequence_name(o_.output, o_.start_number);
  return sequence_name(o_.output, o_.start_number) + " .. " +
         sequence_name(o_.output, o_.start_number + written_ - 1);
}

// The digest of the whole output, said as md5sum says it.
void decode_job::report_digests() {
  if (!o_.md5) return;
  md5_ = stream_md5_.hex_digest();
  if (o_.json) return;
  std::FILE* to = o_.output == "-" ? stderr : stdout;
  if (o_.discard)
    std::fprintf(to, "%s\n", md5_.c_str());
  else
    std::fprintf(to, "%s  %s\n", md5_.c_str(), o_.output.c_str());
}

void decode_job::print_summary_json() const {
  nlohmann::ordered_json doc;
  doc["input"] = o_.input;
  doc["output"] = o_.discard ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(o_.output);
  doc["output_format"] = kind_name(o_.kind);
  doc["size"] = decode_size_name(o_.size);
  doc["width"] = first_width_;
  doc["height"] = first_height_;
  doc["frames"] = written_;
  doc["first_frame"] = o_.first_frame;
  doc["bytes_in"] = bytes_in_;
  if (o_.md5) doc["md5"] = md5_;
  if (o_.framemd5) doc["frame_md5"] = frame_md5s_;
  doc["stopped_by_signal"] = stop_signal() != 0;
  zok_tool::print_json(doc);
}

int decode_job::run() {
  if (is_live_input(o_.input)) stop_reading_on_signals();
  open_input();
  choose_output();
  if (o_.first_frame > 0 && (!reader_->skip_to(o_.first_frame) || reader_->at_end()))
    throw tool_error(in_->name() + ": --frames starts at frame " + std::to_string(o_.first_frame) +
                     " but the file has only " + std::to_string(reader_->frames_read()));
  progress_ =
      std::make_unique<progress_meter>("decoding", -1, header_.frame_rate.value(), o_.quiet);
  try {
    decode_frames();
  } catch (const usage_error&) {
    throw;
  } catch (const tool_error& e) {
    progress_->finish();
    const bool output_failed = out_ && out_->failed();
    if (stop_signal() != 0 && !output_failed) {
      if (out_) out_->commit();
      stopped_recording(written_, kept_where());
    }
    if (written_ == 0 || output_failed) throw;  // nothing kept, or the output itself failed
    // Keep the whole frames decoded before the failure: they are good pictures.
    if (out_) out_->commit();
    throw tool_error(std::string(e.what()) + kept_frames_note(written_, kept_where()));
  }
  progress_->finish();
  if (written_ == 0) throw tool_error(in_->name() + ": no frame in the input");
  if (out_) out_->commit();
  report_digests();
  if (input_ended_early_)
    std::fprintf(
        stderr, "zok decode: %s\n",
        frames_beyond_end_note(o_.input, o_.first_frame, *o_.last_frame, reader_->frames_read())
            .c_str());
  if (o_.json)
    print_summary_json();
  else if (!o_.quiet)
    std::fprintf(stderr, "zok: decoded %lld frame%s (%s size)\n", (long long)written_,
                 written_ == 1 ? "" : "s", decode_size_name(o_.size));
  if (stop_signal() != 0) stopped_recording(written_, kept_where());
  return 0;
}

}  // namespace

int run_decode(std::span<const std::string> words) {
  const arguments args = parse_arguments(command, words);
  if (args.help_requested()) {
    std::fputs(help_text(command).c_str(), stdout);
    return 0;
  }
  decode_job job(decode_options_of(args));
  return job.run();
}

}  // namespace zok_tool
