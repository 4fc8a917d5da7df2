// SPDX-License-Identifier: BSD-2-Clause
// zok encode: pictures (PNG, Y4M, raw YUY2 or 10-bit) into a .zok file of frames back to back.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "commands/commands.h"
#include "commands/common.h"
#include "commands/json_output.h"
#include "convert.h"
#include "frame_reader.h"
#include "error.h"
#include "file_io.h"
#include "fit.h"
#include "matroska_io.h"
#include "parallel.h"
#include "progress.h"
#include "sources.h"
#include "sound_io.h"
#include "y4m_io.h"
#include "zok_tune.h"

namespace zok_tool {
namespace {

const command_info command{
    "encode",
    "INPUT -o OUTPUT.zok|OUTPUT.mkv [options]",
    "Encode a picture or a sequence into ZOK frames, written back to back.",
    {
        {"output", 'o', "FILE",
         "the .zok file to write ('-' for standard output), or a "
         ".mkv file (Matroska)"},
        {"input-format", 'f', "KIND",
         "png, tiff, dpx, jpeg, pnm, tga, bmp, y4m, yuy2 or yuv10 (default: from the name or the "
         "content)"},
        {"start-number", 0, "N", "number of the first file of a %d pattern (default 0 or 1)"},
        {"size", 's', "WxH", "picture size of raw yuy2/yuv10 input"},
        {"capacity", 'c', "BYTES", "bytes per frame"},
        {"bitrate", 'b', "MBIT/S", "megabits per second, with the frame rate"},
        {"fps", 'r', "RATE",
         "frame rate (30000/1001, 25, 29.97) for --bitrate and the stream "
         "tags; a Y4M input gives its own"},
        {"bpp", 0, "BITS", "bits per pixel (default 4)"},
        {"quality", 'Q', "4..19", "finest quantiser allowed, 4 the finest (default 4)"},
        {"frame-dct", 0, "", "never code a macroblock with field DCT"},
        {"tune", 0, "default|quality",
         "quality: more fidelity for the same bytes, a few times the encode time"},
        {"audio", 0, "FILE.wav", "sound to put beside the frames of a .mkv output"},
        matrix_option(),
        range_option("input"),
        fit_option(),
        {"frames", 0, "FIRST:LAST",
         "only the input's pictures FIRST to LAST (counted from 0; 'FIRST:' to the end)"},
        {"psnr", 0, "", "decode again and print the PSNR and SSIM of the round trip"},
        {"json", 'j', "", "print the summary (and --psnr's figures) as one JSON object"},
        threads_option(),
        quiet_option(),
    },
    "Inputs: picture files, one or a numbered sequence given as a %d pattern (frame%04d.png,\n"
    "from 0 or 1, or --start-number): PNG (8- or 16-bit grey, RGB or RGBA), TIFF (8- or\n"
    "16-bit RGB, RGBA or grey, strips or tiles), DPX (10-bit RGB or CbYCrY 4:2:2, 8- and\n"
    "16-bit RGB), JPEG (any subsampling), binary PPM/PGM, TGA (24- or 32-bit, plain or\n"
    "run-length) and BMP (24- or 32-bit, uncompressed); alpha is dropped, 8-bit RGB is\n"
    "converted by the codec, deeper RGB by the tool into the 10-bit layout, and 4:2:2 DPX\n"
    "is coded as it stands. Y4M at 8 bits (C422) or 10 bits (C422p10, coded through the\n"
    "10-bit layout; 4:2:0, 4:4:4, mono and 12-bit streams are converted to 4:2:2), and\n"
    "raw packed 4:2:2 with --size: .yuy2 (Y0 Cb Y1 Cr bytes) or .yuv10 (the same order as\n"
    "16-bit little-endian words holding 10-bit values).\n"
    "\n"
    "The picture must have one of the 21 ZOK sizes:\n  " +
        wrap_text(zok::size_list(), 2, 80) +
        "\n"
        "\n"
        "Rate: one of --capacity, --bitrate or --bpp; each frame gets the same capacity, at\n"
        "least header + 16 bytes per macroblock of its size.\n"
        "\n"
        "A .zok file holds the frames only. The frame rate (from a Y4M input or --fps), a Y4M\n"
        "input's interlacing and aspect tags, and the colour matrix and RGB range a PNG input\n"
        "was read with go into OUTPUT.zok.y4mtags beside it, where 'zok decode' finds them.\n"
        "\n"
        "A .mkv output is a Matroska file with one V_ZOK video track that keeps all of this\n"
        "itself: frame rate, interlacing and field order, display aspect, the colour matrix\n"
        "(of a PNG input, or --matrix and --range for any input) and the encoder's settings,\n"
        "with a CRC-32 in every\n"
        "cluster and an index for seeking (without a frame rate, 30000/1001 is written).\n"
        "--audio FILE.wav adds a WAV file's sound as a PCM track beside the frames.\n"
        "\n"
        "Recording from a pipe, FIFO, terminal or standard input: Ctrl-C (SIGINT), SIGTERM or\n"
        "SIGHUP stops the reading; the whole frames read are finished and the output closed\n"
        "properly, and zok exits with 128 + the signal's number (130 for Ctrl-C). A second\n"
        "signal ends it at once. From a regular file a signal ends the run and leaves no\n"
        "output (a file that was there is kept).\n"
        "\n"
        "Example: zok encode clip.y4m -o clip.zok --bitrate 50\n"};

// Everything the command line says, checked before any file is opened.
struct encode_options {
  std::string input, output;
  bool quiet = false;
  int threads = 1;
  source_options source;
  encode_settings settings;  // the capacity is set once the picture size is known
  bool measure_psnr = false;
  bool json = false;
  bool matroska = false;
  std::optional<rational> fps;
  std::optional<fit_mode> fit;
  // The rate: one of these, --bpp 4 when none is given.
  std::optional<int64_t> capacity;
  std::optional<double> bitrate;
  double bpp = 4.0;
  std::string rate_words;  // " bitrate=50" or " bpp=3", as given, for the encoder settings
  bool size_given = false, matrix_given = false, range_given = false;
  int64_t first_frame = 0;
  std::optional<int64_t> last_frame;
  std::optional<std::string> audio;  // a sound file for a Matroska output
};

// --tune: default (the frames of zok_encode) or quality.
int32_t tune_of(const arguments& args) {
  const std::optional<std::string> v = args.value("tune");
  if (!v || *v == "default") return ZOK_TUNE_DEFAULT;
  if (*v == "quality") return ZOK_TUNE_QUALITY;
  throw usage_error("--tune takes default or quality, not '" + *v + "'");
}

encode_options encode_options_of(const arguments& args) {
  encode_options o;
  o.input = single_input(args, "encode");
  o.output = required_output(args, "encode");
  o.quiet = args.has("quiet");
  o.threads = thread_count(args);
  o.source = source_options_of(args);
  if (const auto n = args.integer("start-number", 0, 1000000000)) o.source.start_number = *n;
  if (o.source.start_number && !is_sequence_pattern(o.input))
    throw usage_error("--start-number numbers the files of a %d pattern, and '" + o.input +
                      "' has none");
  o.settings.quality = int32_t(args.integer("quality", 4, 19).value_or(4));
  o.settings.frame_dct_only = args.has("frame-dct");
  o.settings.tune = tune_of(args);
  o.measure_psnr = args.has("psnr");
  o.json = args.has("json");
  if (o.json && o.output == "-")
    throw usage_error("--json prints to standard output, which the frames take here");
  o.matroska = is_matroska_name(o.output);
  if (const auto text = args.value("fps")) {
    o.fps.emplace();
    if (!parse_rational(*text, *o.fps))
      throw usage_error("--fps takes a rate such as 30000/1001, 25 or 29.97, not '" + *text + "'");
  }
  o.fit = fit_mode_of(args);
  const int given = int(args.has("capacity")) + int(args.has("bitrate")) + int(args.has("bpp"));
  if (given > 1) throw usage_error("give only one of --capacity, --bitrate and --bpp");
  o.capacity = args.integer("capacity", 1, ZOK_MAX_FRAME_BYTES);
  o.bitrate = args.number("bitrate", 0.001, 100000);
  o.bpp = args.number("bpp", 0.01, 64).value_or(4.0);
  for (const char* rate_option : {"bitrate", "bpp"})
    if (const auto v = args.value(rate_option))
      o.rate_words += std::string(" ") + rate_option + "=" + *v;
  o.size_given = args.has("size");
  o.matrix_given = args.has("matrix");
  o.range_given = args.has("range");
  if (const auto text = args.value("frames"))
    if (!parse_frame_range(*text, o.first_frame, o.last_frame))
      throw usage_error("--frames takes FIRST:LAST or FIRST: (frame numbers from 0), not '" +
                        *text + "'");
  o.audio = args.value("audio");
  if (o.audio && !o.matroska)
    throw usage_error("--audio needs a Matroska output (.mkv): a .zok file holds frames only");
  // Nothing is written over an input: the output, nor the tags file beside a raw stream.
  std::vector<std::string> outputs{o.output};
  if (!o.matroska && o.output != "-") outputs.push_back(stream_tags_path(o.output));
  std::vector<std::string> inputs{o.input};
  if (o.audio) inputs.push_back(*o.audio);
  refuse_output_over_inputs(outputs, inputs);
  return o;
}

int32_t capacity_for(const encode_options& o, const zok::format& f,
                     const std::optional<rational>& source_rate) {
  double bytes = 0;
  if (o.capacity) {
    bytes = double(*o.capacity);
  } else if (o.bitrate) {
    if (!source_rate)
      throw usage_error("--bitrate needs a frame rate: give --fps (the input has none)");
    bytes = *o.bitrate * 1e6 / 8.0 / source_rate->value();
  } else {
    bytes = o.bpp * double(f.width) * double(f.height) / 8.0;
  }
  const double minimum = zok::minimum_capacity(f);
  if (bytes < minimum) {
    char text[300];
    std::snprintf(text, sizeof text,
                  "a capacity of %.0f bytes per frame is below the minimum of %.0f bytes for "
                  "%dx%d (header + 16 bytes per macroblock, %.2f bits per pixel)",
                  std::floor(bytes), minimum, int(f.width), int(f.height),
                  minimum * 8.0 / (double(f.width) * f.height));
    throw usage_error(text);
  }
  return int32_t(std::min(bytes, double(ZOK_MAX_FRAME_BYTES)));
}

// The stream tags beside the .zok file: a Y4M stream's rate, interlacing and aspect (or the
// rate of --fps), and the colours of RGB input. A file with nothing to record gets none, and
// loses one left from an earlier encode to the same name.
void write_tags(const picture_source& source, const source_options& options,
                const std::optional<rational>& rate, const std::string& output) {
  const std::string path = stream_tags_path(output);
  y4m_header header;
  header.frame_rate = rate.value_or(rational{});
  header.interlace = source.interlace;
  header.aspect = source.aspect;
  if (source.holds_rgb) {  // the colours the RGB was read with
    header.matrix = options.matrix.value_or(default_matrix(source.height));
    header.range = options.range;
  }
  const std::string tags = stream_tags(header, rate.has_value(), source.interlace_given);
  if (tags.empty()) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) std::remove(path.c_str());
    return;
  }
  output_file file(path);
  file.write(tags.data(), tags.size());
  file.write("\n", 1);
  file.commit();
}

// What a Matroska output records beside the frames.
sequence_description describe(const encode_options& o, const picture_source& source,
                              const std::optional<rational>& rate) {
  sequence_description d;
  d.frame_rate = rate;
  if (source.interlace_given) d.interlace = source.interlace;
  if (source.aspect.numerator > 0 && source.aspect.denominator > 0) d.aspect = source.aspect;
  // RGB pictures were converted with a matrix and a range; 4:2:2 input has one only when
  // the command line states it.
  if (source.holds_rgb) {
    d.matrix = o.source.matrix.value_or(default_matrix(source.height));
    d.range = o.source.range;
  } else {
    d.matrix = o.source.matrix;
    if (o.range_given) d.range = o.source.range;
  }
  d.encoder_settings = "capacity=" + std::to_string(o.settings.capacity) + o.rate_words;
  d.encoder_settings += " quality=" + std::to_string(o.settings.quality);
  if (o.settings.frame_dct_only) d.encoder_settings += " frame-dct";
  if (o.settings.tune == ZOK_TUNE_QUALITY) d.encoder_settings += " tune=quality";
  return d;
}

struct encode_item {
  source_frame source;
  picture fitted;        // the source fitted to the format, when its size is another
  std::string fit_note;  // what fitting did
  int64_t index = 0;     // in the sequence
  std::vector<uint8_t> frame;
  matroska_writer::cluster cluster;  // for a Matroska output
  picture_metrics metrics;
};

// One run of the command: the source, what it is coded into, and the counts so far.
class encode_job {
 public:
  explicit encode_job(encode_options options) : o_(std::move(options)) {}
  int run();

 private:
  void open_input();
  void encode_frames();
  bool read_item(encode_item& item);
  void code_item(encode_item& item) const;
  void write_item(encode_item& item);
  void write_sound_until(int64_t frame_index);
  void commit_output();
  void print_summary() const;
  void print_json() const;

  encode_options o_;
  std::unique_ptr<picture_source> source_;
  const zok::format* format_ = nullptr;
  bool fitting_ = false;
  bool planar_ = false;  // 8-bit Y4M frames of a ZOK size, coded from their planes as they stand
  std::unique_ptr<output_file> out_;
  std::unique_ptr<matroska_writer> mkv_;
  std::unique_ptr<sound_file> sound_;
  int64_t sound_written_ = 0;  // sample frames
  std::unique_ptr<progress_meter> progress_;
  int64_t next_index_ = 0;  // of the next picture read from the input
  int64_t written_ = 0;     // frames written
  uint64_t total_bytes_ = 0;
  bool input_ended_early_ = false;  // before the last frame that --frames asks for
  metrics_total measured_;
  std::string fit_note_;
};

void encode_job::open_input() {
  source_ = open_source(o_.input, o_.source);
  if (!o_.quiet && !source_->note.empty())
    std::fprintf(stderr, "zok encode: %s: %s\n", o_.input.c_str(), source_->note.c_str());
  // A Matroska file keeps a matrix and a range for any input; a raw stream only those that a
  // PNG was read with.
  refuse_unused_input_options(o_.size_given, o_.matrix_given, o_.range_given, {source_.get()},
                              o_.matroska);
  format_ = zok::find_format(source_->width, source_->height);
  fitting_ = format_ == nullptr && o_.fit.has_value();
  if (fitting_) format_ = &nearest_format(source_->width, source_->height);
  if (format_ == nullptr) format_ = &format_for(source_->width, source_->height, o_.input);
  if (!o_.fps) o_.fps = source_->frame_rate;
  o_.settings.capacity = capacity_for(o_, *format_, o_.fps);
  planar_ = source_->planar_bytes() && !o_.measure_psnr && source_->width == format_->width &&
            source_->height == format_->height;
  std::vector<audio_track> sound_tracks;
  if (o_.audio) {
    if (!o_.fps)
      throw usage_error(
          "--audio needs a frame rate to put the sound beside the frames: give "
          "--fps (the input has none)");
    sound_ = std::make_unique<sound_file>(*o_.audio);
    sound_tracks.push_back(sound_->track());
  }
  if (o_.matroska)
    mkv_ =
        std::make_unique<matroska_writer>(o_.output, describe(o_, *source_, o_.fps), sound_tracks);
  int64_t total = source_->frame_count();
  if (total >= 0 && o_.last_frame) total = std::min(total, *o_.last_frame + 1);
  if (total >= 0) total = std::max<int64_t>(0, total - o_.first_frame);
  progress_ =
      std::make_unique<progress_meter>("encoding", total, o_.fps ? o_.fps->value() : 0.0, o_.quiet);
}

// The next picture's bytes, on the reading thread; the pictures before --frames FIRST are
// read and dropped.
bool encode_job::read_item(encode_item& item) {
  for (;;) {
    if (o_.last_frame && next_index_ > *o_.last_frame) return false;
    if (!source_->read_frame(item.source)) {
      input_ended_early_ = o_.last_frame.has_value() || next_index_ < o_.first_frame;
      return false;
    }
    item.index = next_index_++;
    if (item.index >= o_.first_frame) break;
  }
  item.index -= o_.first_frame;
  return true;
}

// Converting, fitting, coding (and measuring) one frame, on the pool.
void encode_job::code_item(encode_item& item) const {
  if (planar_) {
    source_->load_frame(item.source);
    encode_planar(item.source.bytes, format_->width, format_->height, o_.settings, item.frame);
    if (mkv_) mkv_->make_cluster(item.frame, item.index, item.cluster);
    return;
  }
  source_->finish_frame(item.source);
  const picture* p = &item.source.pixels;
  item.fit_note.clear();
  if (p->width != format_->width || p->height != format_->height) {
    item.fitted = fit_picture(*p, format_->width, format_->height, o_.fit.value_or(fit_mode::crop),
                              item.fit_note);
    p = &item.fitted;
  }
  encode_picture(*p, o_.settings, item.frame);
  if (mkv_) mkv_->make_cluster(item.frame, item.index, item.cluster);
  if (o_.measure_psnr) {
    const int32_t layout =
        p->layout == ZOK_LAYOUT_YUV422_10BIT ? ZOK_LAYOUT_YUV422_10BIT : ZOK_LAYOUT_YUY2;
    const picture decoded = decode_picture(item.frame, decode_size::full, layout);
    item.metrics = measure(to_planes(*p), to_planes(decoded));
  }
  // A picture file's picture is made anew for each file: freed here, an item waiting to be
  // written holds only its coded frame.
  if (is_picture_file(source_->kind)) {
    item.source.pixels = picture();
    item.fitted = picture();
  }
}

// Writing one frame, in order, on the calling thread.
void encode_job::write_item(encode_item& item) {
  if (fit_note_.empty()) fit_note_ = item.fit_note;
  if (mkv_ && sound_) {
    // The frame, then the sound up to the next frame's time.
    mkv_->write_frame_at(item.frame, item.cluster.ticks * mkv::timestamp_scale);
    write_sound_until(written_ + 1);
  } else if (mkv_) {
    mkv_->write_cluster(item.frame, item.cluster);
  } else {
    if (!out_) out_ = std::make_unique<output_file>(o_.output);
    out_->write(item.frame);
  }
  total_bytes_ += item.frame.size();
  if (o_.measure_psnr) {
    measured_.add(item.metrics);
    if (!o_.quiet && source_->frame_count() != 1) {
      progress_->finish();
      std::fprintf(stderr, "frame %lld: %s\n", (long long)written_,
                   format_metrics(item.metrics).c_str());
    }
  }
  ++written_;
  progress_->update(written_, total_bytes_);
}

// Reading on one thread, converting, fitting and encoding the frames on the pool, and writing
// here, all at once.
void encode_job::encode_frames() {
  const uint64_t pixels = uint64_t(source_->width) * uint64_t(source_->height);
  const uint64_t fitted = fitting_ ? 4 * uint64_t(format_->width) * uint64_t(format_->height) : 0;
  const uint64_t coded = uint64_t(o_.settings.capacity) * (mkv_ ? 2 : 1);
  size_t window = 0;
  if (is_picture_file(source_->kind)) {
    // A picture file is decoded and coded by one worker, which holds the file's decoded
    // samples (a PNG's image data gathered beside them) and the picture for the codec (in place
    // of 8-bit RGB; beside deeper samples), and frees them and the file before its next one;
    // an item holds the file until a worker takes it, then its coded frame. No fewer frames
    // are in flight than when an item held it all from the reading to the writing (which
    // bounds what is held now as well).
    const uint64_t file = source_->file_bytes;
    const uint64_t work = (source_->kind == file_kind::png ? file : 0) +
                          (source_->bit_depth > 8 ? 10 : 3) * pixels + fitted +
                          uint64_t(o_.settings.capacity);
    window = std::max(pipeline_window(o_.threads, file + coded, work),
                      pipeline_window(o_.threads, file + work + coded));
    reuse_freed_memory();
  } else {
    // A frame in flight holds the bytes read (a Y4M frame's planes), the picture made of them,
    // the fitted picture when there is one, and the coded frame.
    window =
        pipeline_window(o_.threads, 4 * pixels * (source_->bit_depth > 8 ? 2 : 1) + fitted + coded);
  }
  task_pool pool(o_.threads);
  run_ordered<encode_item>(
      pool, 1, window, [&](encode_item& item) { return read_item(item); },
      [&](encode_item& item, int) { code_item(item); }, {},
      [&](encode_item& item) { write_item(item); });
}

// The sound's sample frames up to the time of frame `frame_index`, in blocks of one frame's
// time; past the last frame (-1) all that is left.
void encode_job::write_sound_until(int64_t frame_index) {
  const rational rate = *o_.fps;
  const double seconds_per_frame = double(rate.denominator) / double(rate.numerator);
  const double sample_rate = sound_->track().rate;
  auto samples_at = [&](int64_t frame) {
    return int64_t(std::llround(double(frame) * seconds_per_frame * sample_rate));
  };
  const int64_t block = std::max<int64_t>(1, samples_at(1));
  for (;;) {
    const int64_t end = frame_index >= 0 ? samples_at(frame_index) : sound_written_ + block;
    if (end <= sound_written_) return;
    const std::vector<uint8_t> bytes = sound_->read(end - sound_written_);
    if (bytes.empty()) return;
    const auto time_ns = uint64_t(std::llround(double(sound_written_) * 1e9 / sample_rate));
    mkv_->write_audio(0, bytes, time_ns);
    sound_written_ += int64_t(bytes.size() / size_t(sound_->track().frame_bytes()));
    if (frame_index >= 0) return;
  }
}

void encode_job::commit_output() {
  if (mkv_) {
    if (sound_ && written_ > 0) write_sound_until(-1);
    mkv_->commit();
  } else {
    out_->commit();
    // Tags go beside a file; a device, FIFO or standard output has no "beside".
    if (!out_->direct()) write_tags(*source_, o_.source, o_.fps, o_.output);
  }
}

void encode_job::print_json() const {
  nlohmann::ordered_json doc;
  doc["input"] = o_.input;
  doc["output"] = o_.output;
  doc["container"] = mkv_ ? "matroska" : "zok";
  doc["frames"] = written_;
  doc["width"] = format_->width;
  doc["height"] = format_->height;
  doc["format_id"] = format_->format_id;
  if (fitting_)
    doc["fitted_from"] = {
        {"width", source_->width}, {"height", source_->height}, {"note", fit_note_}};
  doc["capacity"] = o_.settings.capacity;
  doc["quality"] = o_.settings.quality;
  doc["bytes"] = total_bytes_;
  const double mean = double(total_bytes_) / double(written_);
  doc["mean_bytes"] = mean;
  doc["bits_per_pixel"] = mean * 8.0 / (double(format_->width) * format_->height);
  if (o_.measure_psnr) doc["psnr"] = metrics_json(measured_.mean());
  doc["stopped_by_signal"] = stop_signal() != 0;
  zok_tool::print_json(doc);
}

void encode_job::print_summary() const {
  if (o_.json) {
    print_json();
    return;
  }
  if (!o_.quiet) {
    if (fitting_)
      std::fprintf(stderr, "zok: fitted %dx%d to %dx%d: %s\n", int(source_->width),
                   int(source_->height), int(format_->width), int(format_->height),
                   fit_note_.c_str());
    const double mean = double(total_bytes_) / double(written_);
    std::fprintf(stderr,
                 "zok: %lld frame%s of %dx%d (format %d), capacity %d bytes: %llu bytes, "
                 "%.0f per frame, %.3f bits per pixel\n",
                 (long long)written_, written_ == 1 ? "" : "s", int(format_->width),
                 int(format_->height), int(format_->format_id), int(o_.settings.capacity),
                 (unsigned long long)total_bytes_, mean,
                 mean * 8.0 / (double(format_->width) * format_->height));
  }
  // With the frames on standard output the figures go to standard error.
  if (o_.measure_psnr)
    std::fprintf(
        out_ && out_->standard_output() ? stderr : stdout, "%s%s\n",
        format_metrics(measured_.mean()).c_str(),
        written_ > 1 ? (" (mean of " + std::to_string(written_) + " frames)").c_str() : "");
}

int encode_job::run() {
  if (is_live_input(o_.input)) stop_reading_on_signals();
  open_input();
  try {
    encode_frames();
  } catch (const usage_error&) {
    throw;
  } catch (const tool_error& e) {
    progress_->finish();
    if (stop_signal() != 0 && !(out_ && out_->failed()) && !(mkv_ && mkv_->failed())) {
      if (written_ > 0) commit_output();
      stopped_recording(written_, mkv_ ? o_.output : out_ ? out_->name() : o_.output);
    }
    if (written_ == 0 || (out_ && out_->failed()) || (mkv_ && mkv_->failed()))
      throw;  // nothing kept, or the output itself failed
    // A stream that breaks off (a Y4M cut inside a frame, a broken file of a sequence): the
    // whole frames before it are good frames, and are kept.
    commit_output();
    throw tool_error(std::string(e.what()) +
                     kept_frames_note(written_, mkv_ ? o_.output : out_->name()));
  }
  progress_->finish();
  if (next_index_ <= o_.first_frame && o_.first_frame > 0)
    throw tool_error(o_.input + ": --frames starts at picture " + std::to_string(o_.first_frame) +
                     " but the input has only " + std::to_string(next_index_));
  if (written_ == 0) throw tool_error(o_.input + ": no picture in the input");
  commit_output();
  if (input_ended_early_)
    std::fprintf(
        stderr, "zok encode: %s\n",
        frames_beyond_end_note(o_.input, o_.first_frame, *o_.last_frame, next_index_).c_str());
  print_summary();
  if (stop_signal() != 0) stopped_recording(written_, mkv_ ? o_.output : out_->name());
  return 0;
}

}  // namespace

int run_encode(std::span<const std::string> words) {
  const arguments args = parse_arguments(command, words);
  if (args.help_requested()) {
    std::fputs(help_text(command).c_str(), stdout);
    return 0;
  }
  encode_job job(encode_options_of(args));
  return job.run();
}

}  // namespace zok_tool
