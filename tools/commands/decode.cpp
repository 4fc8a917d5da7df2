// zok decode: .zok frames into PNG files, a Y4M stream or raw packed 4:2:2, at any decode
// size.
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <memory>

#include "commands/commands.h"
#include "commands/common.h"
#include "convert.h"
#include "error.h"
#include "file_io.h"
#include "frame_reader.h"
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
    "Raw outputs: .yuy2 holds Y0 Cb Y1 Cr bytes; .yuv10 the same order as 16-bit\n"
    "little-endian words with 10-bit values (each 8-bit sample times 4).\n"
    "\n"
    "A file cut inside a frame: the frames before it are decoded and written, then zok\n"
    "says where it stopped and exits with status 1.\n"
    "\n"
    "Example: zok decode clip.zok -o frame%04d.png --quarter\n"};

struct decode_item {
  std::vector<uint8_t> frame;
  zok::frame_info info{};
  picture out;
  std::vector<uint8_t> bytes;  // what goes into the output: a PNG file or a Y4M frame
};

decode_size size_of(const arguments& args) {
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

}  // namespace

int run_decode(std::span<const std::string> words) {
  const arguments args = parse_arguments(command, words);
  if (args.help_requested()) {
    std::fputs(help_text(command).c_str(), stdout);
    return 0;
  }
  const std::string input = single_input(args, "decode");
  const std::string output = required_output(args, "decode");
  const bool quiet = args.has("quiet");
  const int threads = thread_count(args);
  const decode_size size = size_of(args);

  file_kind kind = file_kind::png;
  if (const auto k = args.choice("output-format", {"png", "tiff", "dpx", "y4m", "yuy2", "yuv10"}))
    kind = *kind_from_name(*k);
  else if (const auto by_name = kind_from_extension(output);
           by_name && *by_name != file_kind::zok && *by_name != file_kind::jpeg &&
           *by_name != file_kind::pnm)
    kind = *by_name;
  else
    throw usage_error("cannot tell the output kind from '" + output +
                      "': name it .png, .tif, .dpx, .y4m, .yuy2 or .yuv10, or give "
                      "--output-format");
  const bool pictures = is_picture_file(kind);
  const bool pattern = pictures && is_sequence_pattern(output);
  if (is_sequence_pattern(output) && !pattern)
    throw usage_error("a %d pattern makes one picture file per frame; " +
                      std::string(kind_name(kind)) + " output is one file");
  if (pattern && output == "-") throw usage_error("a pattern cannot go to standard output");
  const int64_t start_number = args.integer("start-number", 0, 1000000000).value_or(0);
  const auto depth = args.choice("depth", {"8", "10"});
  const int png_compression = int(
      args.integer("png-compression", 0, max_png_compression).value_or(default_png_compression));
  if (args.has("png-compression") && kind != file_kind::png)
    throw usage_error("--png-compression applies to PNG output, not " +
                      std::string(kind_name(kind)));
  const auto dpx = args.choice("dpx", {"rgb", "422"});
  if (dpx && kind != file_kind::dpx)
    throw usage_error("--dpx applies to DPX output, not " + std::string(kind_name(kind)));
  for (const char* option : {"depth", "fps", "interlace"})
    if (args.has(option) && kind != file_kind::y4m)
      throw usage_error(std::string("--") + option + " applies to Y4M output, not " +
                        kind_name(kind));
  if (args.has("start-number") && !pattern)
    throw usage_error("--start-number numbers the files of a %d pattern, and '" + output +
                      "' has none");
  int64_t first_frame = 0;
  std::optional<int64_t> last_frame;
  if (const auto text = args.value("frames"))
    if (!parse_frame_range(*text, first_frame, last_frame))
      throw usage_error("--frames takes FIRST:LAST or FIRST: (frame numbers from 0), not '" +
                        *text + "'");

  input_file in(input);
  const std::unique_ptr<frame_reader> reader = open_frame_reader(in);
  // What the sequence records: a Matroska file in itself, a raw stream in the tags file that
  // encode writes beside it.
  const bool raw = dynamic_cast<zok_reader*>(reader.get()) != nullptr;
  y4m_header header;
  if (raw && input != "-") read_stream_tags(stream_tags_path(input), header);
  apply_description(reader->description(), header);
  if (const auto text = args.value("fps"))
    if (!parse_rational(*text, header.frame_rate))
      throw usage_error("--fps takes a rate such as 30000/1001, 25 or 29.97, not '" + *text + "'");
  if (const auto i = args.choice("interlace", {"p", "t", "b", "m"})) header.interlace = (*i)[0];
  if (size == decode_size::first_field || size == decode_size::second_field) header.interlace = 'p';
  // Half width doubles the pixels' width; every other reduced size halves both sides.
  if (size == decode_size::half) header.aspect.numerator *= 2;
  header.bit_depth = depth && *depth == "10" ? 10 : 8;
  if ((args.has("matrix") || args.has("range")) && !pictures)
    throw usage_error("--matrix and --range choose the RGB colours of PNG, TIFF and DPX output");

  // The pixel shape of PNG output: the stream's aspect tag (adjusted above for half width),
  // else square pixels, twice as wide at half width.
  pixel_aspect png_aspect;
  if (header.aspect.numerator > 0 && header.aspect.denominator > 0) {
    const int64_t g = std::gcd(header.aspect.numerator, header.aspect.denominator);
    if (header.aspect.numerator / g <= UINT32_MAX && header.aspect.denominator / g <= UINT32_MAX)
      png_aspect = {uint32_t(header.aspect.numerator / g), uint32_t(header.aspect.denominator / g)};
  } else if (size == decode_size::half) {
    png_aspect = {2, 1};
  }

  int32_t layout = ZOK_LAYOUT_YUY2;
  if (kind == file_kind::yuv10 || (kind == file_kind::y4m && header.bit_depth == 10))
    layout = ZOK_LAYOUT_YUV422_10BIT;
  // The colours: as given, else as the stream tags record them, else assumed.
  const std::optional<colour_matrix> matrix = args.has("matrix") ? matrix_of(args) : header.matrix;
  const rgb_range range =
      args.has("range") ? range_of(args) : header.range.value_or(rgb_range::full);
  // A picture-file output's settings, for the coded height of a frame (the default matrix
  // follows it).
  auto picture_output_for = [&](int32_t coded_height) {
    picture_output o;
    o.kind = kind;
    o.dpx_422 = dpx && *dpx == "422";
    o.matrix = matrix.value_or(default_matrix(coded_height));
    o.range = range;
    o.aspect = png_aspect;
    o.png_compression = png_compression;
    return o;
  };
  auto f_height = [](const decode_item& item) {
    return zok::find_format_id(item.info.format_id)->height;
  };

  // What the output needs that neither the command line nor the stream tags say, and what is
  // assumed instead; said once, when the first frame's size is known.
  std::vector<std::pair<std::string, std::string>> assumed;  // what, assumed value
  if (kind == file_kind::y4m && !header.frame_rate_given && !args.has("fps"))
    assumed.emplace_back("frame rate", "30000/1001 frames per second");
  if (kind == file_kind::y4m && !header.interlace_given && !args.has("interlace") &&
      header.interlace == 'p' && size != decode_size::first_field &&
      size != decode_size::second_field)
    assumed.emplace_back("interlacing", "progressive frames");
  const bool rgb_out = pictures && !(dpx && *dpx == "422");
  if (rgb_out && !matrix) assumed.emplace_back("colour matrix", "");
  if (rgb_out && !header.range && !args.has("range"))
    assumed.emplace_back("RGB range", "full-range RGB");
  auto say_assumed = [&](const zok::format& f) {
    if (assumed.empty() || quiet) return;
    std::string what, values;
    for (size_t i = 0; i < assumed.size(); ++i) {
      const char* joint = i == 0 ? "" : i + 1 == assumed.size() ? " and " : ", ";
      what += joint + assumed[i].first;
      values +=
          joint +
          (assumed[i].second.empty()
               ? std::string(default_matrix(f.height) == colour_matrix::bt709 ? "BT.709" : "BT.601")
               : assumed[i].second);
    }
    std::fprintf(stderr, "zok decode: %s has no record of its %s%s: assumed %s\n",
                 input == "-" ? "standard input" : input.c_str(), what.c_str(),
                 input == "-" || !raw ? "" : (" (" + stream_tags_path(input) + ")").c_str(),
                 values.c_str());
  };
  if (first_frame > 0 && (!reader->skip_to(first_frame) || reader->at_end()))
    throw tool_error(in.name() + ": --frames starts at frame " + std::to_string(first_frame) +
                     " but the file has only " + std::to_string(reader->frames_read()));
  std::unique_ptr<output_file> out;
  std::unique_ptr<y4m_writer> y4m;
  int64_t index = 0;
  uint64_t bytes_in = 0;
  int32_t stream_width = 0, stream_height = 0;
  const int parts = threads >= 4 ? 4 : threads >= 2 ? 2 : 1;
  progress_meter progress("decoding", -1, header.frame_rate.value(), quiet);

  // 8-bit Y4M takes the codec's samples as they come, plane by plane (the eighth size's
  // thumbnail goes through a packed picture).
  const bool planar =
      kind == file_kind::y4m && layout == ZOK_LAYOUT_YUY2 && size != decode_size::eighth;
  task_pool pool(threads);
  size_t window = 2;  // until the first frame tells the sizes
  try {
    // Reading on one thread, decoding and making the output's bytes on the pool, writing
    // here, all at once. A frame in flight holds the coded frame, the decoded picture and the
    // output's bytes (for a PNG, on the way, the RGB too); the sizes are known from the first
    // frame, so the window is set then.
    run_ordered<decode_item>(
        pool, parts, window,
        [&](decode_item& item) {
          if (last_frame && reader->frames_read() > *last_frame) return false;
          if (!reader->next(item.frame, item.info)) return false;
          const bool more = !(last_frame && reader->frames_read() > *last_frame);
          if (pictures && !pattern && reader->frames_read() == first_frame + 1 && more &&
              reader->frame_follows())
            throw usage_error(in.name() +
                              " holds more than one frame: give the output a %d "
                              "pattern (such as frame%04d.png)");
          const zok::format& f = *zok::find_format_id(item.info.format_id);
          const int32_t item_layout =
              pictures ? picture_output_layout(picture_output_for(f.height)) : layout;
          const zok::picture_size s = decoded_size(f, size);
          if (reader->frames_read() == first_frame + 1) {
            say_assumed(f);
            const uint64_t picture_bytes = uint64_t(s.width) * uint64_t(s.height) *
                                           uint64_t(layout_bytes_per_pixel(item_layout));
            // A PNG holds at most its rows stored (a little over the picture); TIFF and DPX
            // are deeper than the 10-bit picture, and their RGB is made on the way.
            const uint64_t output_bytes = kind == file_kind::png   ? picture_bytes * 33 / 32
                                          : pictures               ? 2 * picture_bytes
                                          : kind == file_kind::y4m ? picture_bytes
                                                                   : 0;
            window = pipeline_window(threads, 2 * item.frame.size() + picture_bytes + output_bytes);
          }
          if (planar) {
            // Decoded straight into the Y4M frame's planes; item.out keeps only the size.
            item.out.width = s.width;
            item.out.height = s.height;
            item.out.layout = item_layout;
            start_y4m_frame(s.width, s.height, item.bytes);
          } else if (item.out.width != s.width || item.out.height != s.height ||
                     item.out.layout != item_layout || item.out.pixels.empty()) {
            item.out = picture(s.width, s.height, item_layout);  // else decoded over
          }
          return true;
        },
        [&](decode_item& item, int part) {
          if (planar)
            decode_part_planar(item.frame, size, part, parts, y4m_frame_planes(item.bytes));
          else
            decode_part(item.frame, size, part, parts, item.out);
        },
        [&](decode_item& item) {
          // The output's bytes are made here, on the pool, so that writing them is all that
          // is left for the calling thread.
          if (pictures)
            item.bytes = picture_output_bytes(picture_output_for(f_height(item)), item.out);
          if (kind == file_kind::y4m && !planar) y4m_frame_bytes(item.out, item.bytes);
        },
        [&](decode_item& item) {
          bytes_in += item.frame.size();
          if (pictures) {
            output_file file(pattern ? sequence_name(output, start_number + index) : output);
            file.write(item.bytes);
            file.commit();
          } else {
            if (index == 0) {
              stream_width = item.out.width;
              stream_height = item.out.height;
            } else if (item.out.width != stream_width || item.out.height != stream_height) {
              throw tool_error(in.name() + ": frame " + std::to_string(index) + " is " +
                               std::to_string(item.out.width) + "x" +
                               std::to_string(item.out.height) + " after frames of " +
                               std::to_string(stream_width) + "x" + std::to_string(stream_height) +
                               ": one " + kind_name(kind) + " file holds one size");
            }
            if (!out) out = std::make_unique<output_file>(output);
            if (kind == file_kind::y4m) {
              if (!y4m) {
                header.width = item.out.width;
                header.height = item.out.height;
                y4m = std::make_unique<y4m_writer>(*out, header);
              }
              y4m->write_prepared(item.bytes);
            } else {
              write_raw(*out, item.out);
            }
          }
          ++index;
          // Frames differ in length: the frame count follows from the file size and the mean.
          if (in.size() > 0)
            progress.set_total(int64_t(double(in.size()) * double(index) / double(bytes_in) + 0.5));
          progress.update(index, bytes_in);
        });
  } catch (const usage_error&) {
    throw;
  } catch (const tool_error& e) {
    progress.finish();
    if (index == 0 || (out && out->failed())) throw;  // nothing kept, or the output itself failed
    // Keep the whole frames decoded before the failure: they are good pictures.
    if (out) out->commit();
    const std::string kept = !pattern     ? (out ? out->name() : output)
                             : index == 1 ? sequence_name(output, start_number)
                                          : sequence_name(output, start_number) + " .. " +
                                                sequence_name(output, start_number + index - 1);
    throw tool_error(std::string(e.what()) + kept_frames_note(index, kept));
  }
  progress.finish();
  if (index == 0) throw tool_error(in.name() + ": no frame in the input");
  if (out) out->commit();
  if (!quiet)
    std::fprintf(stderr, "zok: decoded %lld frame%s (%s size)\n", (long long)index,
                 index == 1 ? "" : "s", decode_size_name(size));
  return 0;
}

}  // namespace zok_tool
