// zok encode: pictures (PNG, Y4M, raw YUY2 or 10-bit) into a .zok file of frames back to back.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <memory>

#include "commands/commands.h"
#include "commands/common.h"
#include "convert.h"
#include "error.h"
#include "file_io.h"
#include "fit.h"
#include "matroska_io.h"
#include "parallel.h"
#include "progress.h"
#include "sources.h"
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
         "png, y4m, yuy2 or yuv10 (default: from the name or the "
         "content)"},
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
        matrix_option(),
        range_option("input"),
        fit_option(),
        {"psnr", 0, "", "decode again and print the PSNR and SSIM of the round trip"},
        threads_option(),
        quiet_option(),
    },
    "Inputs: PNG (8-bit or 16-bit grey, RGB or RGBA; alpha is dropped, 16 bits are rounded\n"
    "to 8), a numbered PNG sequence given as a %d pattern (frame%04d.png, from 0 or 1),\n"
    "Y4M 4:2:2 at 8 bits (C422) or 10 bits (C422p10, coded through the 10-bit layout), and\n"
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
        "(of a PNG input, or --matrix) and the encoder's settings, with a CRC-32 in every\n"
        "cluster and an index for seeking (without a frame rate, 30000/1001 is written). Add\n"
        "sound with the usual Matroska tools.\n"
        "\n"
        "Example: zok encode clip.y4m -o clip.zok --bitrate 50\n"};

struct encode_item {
  source_frame source;
  picture fitted;        // the source fitted to the format, when its size is another
  std::string fit_note;  // what fitting did
  int64_t index = 0;     // in the sequence
  std::vector<uint8_t> frame;
  matroska_writer::cluster cluster;  // for a Matroska output
  picture_metrics metrics;
};

// --tune: default (the frames of zok_encode) or quality.
int32_t tune_of(const arguments& args) {
  const std::optional<std::string> v = args.value("tune");
  if (!v || *v == "default") return ZOK_TUNE_DEFAULT;
  if (*v == "quality") return ZOK_TUNE_QUALITY;
  throw usage_error("--tune takes default or quality, not '" + *v + "'");
}

int32_t capacity_for(const arguments& args, const zok::format& f,
                     const std::optional<rational>& source_rate) {
  const int given = int(args.has("capacity")) + int(args.has("bitrate")) + int(args.has("bpp"));
  if (given > 1) throw usage_error("give only one of --capacity, --bitrate and --bpp");
  double bytes = 0;
  if (args.has("capacity")) {
    bytes = double(*args.integer("capacity", 1, ZOK_MAX_FRAME_BYTES));
  } else if (args.has("bitrate")) {
    const double mbit = *args.number("bitrate", 0.001, 100000);
    if (!source_rate)
      throw usage_error("--bitrate needs a frame rate: give --fps (the input has none)");
    bytes = mbit * 1e6 / 8.0 / source_rate->value();
  } else {
    const double bpp = args.number("bpp", 0.01, 64).value_or(4.0);
    bytes = bpp * double(f.width) * double(f.height) / 8.0;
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
  if (source.kind == file_kind::png) {  // the colours the RGB was read with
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
sequence_description describe(const arguments& args, const picture_source& source,
                              const source_options& options, const std::optional<rational>& rate,
                              const encode_settings& settings) {
  sequence_description d;
  d.frame_rate = rate;
  if (source.interlace_given) d.interlace = source.interlace;
  if (source.aspect.numerator > 0 && source.aspect.denominator > 0) d.aspect = source.aspect;
  // RGB pictures were converted with a matrix and a range; 4:2:2 input has one only when
  // the command line states it.
  if (source.kind == file_kind::png) {
    d.matrix = options.matrix.value_or(default_matrix(source.height));
    d.range = options.range;
  } else {
    d.matrix = options.matrix;
    if (args.has("range")) d.range = options.range;
  }
  d.encoder_settings = "capacity=" + std::to_string(settings.capacity);
  for (const char* rate_option : {"bitrate", "bpp"})
    if (const auto v = args.value(rate_option))
      d.encoder_settings += std::string(" ") + rate_option + "=" + *v;
  d.encoder_settings += " quality=" + std::to_string(settings.quality);
  if (settings.frame_dct_only) d.encoder_settings += " frame-dct";
  if (settings.tune == ZOK_TUNE_QUALITY) d.encoder_settings += " tune=quality";
  return d;
}

}  // namespace

int run_encode(std::span<const std::string> words) {
  const arguments args = parse_arguments(command, words);
  if (args.help_requested()) {
    std::fputs(help_text(command).c_str(), stdout);
    return 0;
  }
  const std::string input = single_input(args, "encode");
  const std::string output = required_output(args, "encode");
  const bool quiet = args.has("quiet");
  const int threads = thread_count(args);

  const source_options options = source_options_of(args);
  encode_settings settings;
  settings.quality = int32_t(args.integer("quality", 4, 19).value_or(4));
  settings.frame_dct_only = args.has("frame-dct");
  settings.tune = tune_of(args);
  const bool measure_psnr = args.has("psnr");
  std::optional<rational> fps;
  if (const auto text = args.value("fps")) {
    fps.emplace();
    if (!parse_rational(*text, *fps))
      throw usage_error("--fps takes a rate such as 30000/1001, 25 or 29.97, not '" + *text + "'");
  }

  std::unique_ptr<picture_source> source = open_source(input, options);
  refuse_unused_input_options(args, {source.get()});
  const zok::format* format = zok::find_format(source->width, source->height);
  const std::optional<fit_mode> fit = fit_mode_of(args);
  const bool fitting = format == nullptr && fit.has_value();
  if (fitting) format = &nearest_format(source->width, source->height);
  if (format == nullptr) format = &format_for(source->width, source->height, input);
  if (!fps) fps = source->frame_rate;
  settings.capacity = capacity_for(args, *format, fps);

  int64_t index = 0;
  uint64_t total_bytes = 0;
  metrics_total measured;
  std::unique_ptr<output_file> out;
  const bool matroska = is_matroska_name(output);
  std::unique_ptr<matroska_writer> mkv;
  if (matroska)
    mkv =
        std::make_unique<matroska_writer>(output, describe(args, *source, options, fps, settings));
  const double rate = fps ? fps->value() : 0.0;
  progress_meter progress("encoding", source->frame_count(), rate, quiet);
  std::string fit_note;

  // 8-bit Y4M frames of a ZOK size are read by the codec from their planes as they stand.
  const bool planar = source->planar_bytes() && !measure_psnr && source->width == format->width &&
                      source->height == format->height;
  task_pool pool(threads);
  int64_t next_index = 0;  // of the next frame read
  try {
    // Reading on one thread, converting, fitting and encoding the frames on the pool, and
    // writing here, all at once. A frame in flight holds the bytes read (a PNG file, or a Y4M
    // frame's planes), the picture made of them (and, on the way, the RGB of a PNG), the
    // fitted picture when there is one, and the coded frame.
    const uint64_t pixels = uint64_t(source->width) * uint64_t(source->height);
    const uint64_t item_bytes =
        (source->kind == file_kind::png ? 9 * pixels
                                        : 4 * pixels * (source->bit_depth > 8 ? 2 : 1)) +
        (fitting ? 4 * uint64_t(format->width) * uint64_t(format->height) : 0) +
        uint64_t(settings.capacity);
    run_ordered<encode_item>(
        pool, 1, pipeline_window(threads, item_bytes),
        [&](encode_item& item) {
          if (!source->read_frame(item.source)) return false;
          item.index = next_index++;
          return true;
        },
        [&](encode_item& item, int) {
          if (planar) {
            source->load_frame(item.source);
            encode_planar(item.source.bytes, format->width, format->height, settings, item.frame);
            if (mkv) mkv->make_cluster(item.frame, item.index, item.cluster);
            return;
          }
          source->finish_frame(item.source);
          const picture* p = &item.source.pixels;
          item.fit_note.clear();
          if (p->width != format->width || p->height != format->height) {
            item.fitted = fit_picture(*p, format->width, format->height,
                                      fit.value_or(fit_mode::crop), item.fit_note);
            p = &item.fitted;
          }
          encode_picture(*p, settings, item.frame);
          if (mkv) mkv->make_cluster(item.frame, item.index, item.cluster);
          if (measure_psnr) {
            const int32_t layout =
                p->layout == ZOK_LAYOUT_YUV422_10BIT ? ZOK_LAYOUT_YUV422_10BIT : ZOK_LAYOUT_YUY2;
            const picture decoded = decode_picture(item.frame, decode_size::full, layout);
            item.metrics = measure(to_planes(*p), to_planes(decoded));
          }
        },
        {},
        [&](encode_item& item) {
          if (fit_note.empty()) fit_note = item.fit_note;
          if (mkv) {
            mkv->write_cluster(item.frame, item.cluster);
          } else {
            if (!out) out = std::make_unique<output_file>(output);
            out->write(item.frame);
          }
          total_bytes += item.frame.size();
          if (measure_psnr) {
            measured.add(item.metrics);
            if (!quiet && source->frame_count() != 1) {
              progress.finish();
              std::fprintf(stderr, "frame %lld: %s\n", (long long)index,
                           format_metrics(item.metrics).c_str());
            }
          }
          ++index;
          progress.update(index, total_bytes);
        });
  } catch (const usage_error&) {
    throw;
  } catch (const tool_error& e) {
    progress.finish();
    if (index == 0 || (out && out->failed()) || (mkv && mkv->failed()))
      throw;  // nothing kept, or the output itself failed
    // A stream that breaks off (a Y4M cut inside a frame, a broken file of a sequence): the
    // whole frames before it are good frames, and are kept.
    if (mkv) {
      mkv->commit();
    } else {
      out->commit();
      if (!out->direct()) write_tags(*source, options, fps, output);
    }
    throw tool_error(std::string(e.what()) + kept_frames_note(index, mkv ? output : out->name()));
  }
  progress.finish();
  if (index == 0) throw tool_error(input + ": no picture in the input");
  if (mkv) {
    mkv->commit();
  } else {
    out->commit();
    // Tags go beside a file; a device, FIFO or standard output has no "beside".
    if (!out->direct()) write_tags(*source, options, fps, output);
  }

  if (!quiet) {
    if (fitting)
      std::fprintf(stderr, "zok: fitted %dx%d to %dx%d: %s\n", int(source->width),
                   int(source->height), int(format->width), int(format->height), fit_note.c_str());
    const double mean = double(total_bytes) / double(index);
    std::fprintf(stderr,
                 "zok: %lld frame%s of %dx%d (format %d), capacity %d bytes: %llu bytes, "
                 "%.0f per frame, %.3f bits per pixel\n",
                 (long long)index, index == 1 ? "" : "s", int(format->width), int(format->height),
                 int(format->format_id), int(settings.capacity), (unsigned long long)total_bytes,
                 mean, mean * 8.0 / (double(format->width) * format->height));
  }
  // With the frames on standard output the figures go to standard error.
  if (measure_psnr)
    std::fprintf(out->standard_output() ? stderr : stdout, "%s%s\n",
                 format_metrics(measured.mean()).c_str(),
                 index > 1 ? (" (mean of " + std::to_string(index) + " frames)").c_str() : "");
  return 0;
}

}  // namespace zok_tool
