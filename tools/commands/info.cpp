// zok info: what each frame of a .zok file holds, and the totals.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/commands.h"
#include "commands/common.h"
#include "error.h"
#include "file_io.h"

namespace zok_tool {
namespace {

const command_info command{
    "info",
    "INPUT.zok [options]",
    "List the frames of a .zok file: format, picture size, bytes, bits per pixel and the\n"
    "quality (first quantiser + 4) of each, then the totals.",
    {
        {"json", 'j', "", "print one JSON object instead of text"},
        quiet_option("only the totals line, not one line per frame"),
    },
    "A file cut inside a frame: the frames before it are listed, then zok says where it\n"
    "stopped and exits with status 1 (with --json the object gets an \"error\" member).\n"
    "\n"
    "With --json a file name that is not valid UTF-8 is given in \"file\" with U+FFFD for\n"
    "each byte that is not, and exactly, as hex, in \"file_bytes\".\n"
    "\n"
    "Example: zok info clip.zok\n"};

struct frame_line {
  uint64_t offset;
  zok::frame_info info;
};

// A file name as JSON. A name that is valid UTF-8 is the string itself. Any other name (a
// Linux name is any bytes but '/' and NUL) goes into "file" with each byte that is not part
// of valid UTF-8 replaced by U+FFFD, and its exact bytes into "file_bytes" as lowercase hex,
// so that a script can still name the file.
void put_file_name(nlohmann::ordered_json& doc, const std::string& name) {
  doc["file"] = name;
  try {
    (void)nlohmann::json(name).dump();
  } catch (const nlohmann::json::type_error&) {  // not valid UTF-8
    std::string hex;
    for (const char c : name) {
      static constexpr char digits[] = "0123456789abcdef";
      hex += digits[static_cast<unsigned char>(c) >> 4];
      hex += digits[static_cast<unsigned char>(c) & 15];
    }
    doc["file_bytes"] = hex;
  }
}

double rounded(double v, double scale) { return std::round(v * scale) / scale; }

double bits_per_pixel(double bytes, const zok::frame_info& info) {
  return bytes * 8.0 / (double(info.width) * info.height);
}

}  // namespace

int run_info(std::span<const std::string> words) {
  const arguments args = parse_arguments(command, words);
  if (args.help_requested()) {
    std::fputs(help_text(command).c_str(), stdout);
    return 0;
  }
  const std::string input = single_input(args, "info");
  const bool json = args.has("json");
  const bool quiet = args.has("quiet");
  if (json && quiet) throw usage_error("--quiet shortens the text; --json always has every frame");

  input_file in(input);
  zok_reader reader(in);
  std::vector<frame_line> frames;
  std::string failure;
  uint64_t total_bytes = 0;
  double total_pixels = 0;
  try {
    std::vector<uint8_t> frame;
    zok::frame_info info{};
    for (;;) {
      const uint64_t offset = reader.offset();
      if (!reader.next(frame, info)) break;
      frames.push_back({offset, info});
      total_bytes += uint64_t(info.byte_count);
      total_pixels += double(info.width) * info.height;
      if (!json && !quiet) {
        const zok::format& f = *zok::find_format_id(info.format_id);
        std::printf("frame %zu: format %d (%dx%d, %d slices), %d bytes, %.3f bits per pixel, "
                    "quality %d\n",
                    frames.size() - 1, int(info.format_id), int(info.width), int(info.height),
                    int(f.slice_count), int(info.byte_count),
                    bits_per_pixel(info.byte_count, info), int(info.quality));
      }
    }
  } catch (const tool_error& e) {
    failure = e.what();
  }
  if (frames.empty() && failure.empty()) failure = in.name() + ": no frame in the file";
  const double mean = frames.empty() ? 0 : double(total_bytes) / double(frames.size());
  const double bpp = total_pixels > 0 ? double(total_bytes) * 8.0 / total_pixels : 0;

  if (json) {
    nlohmann::ordered_json doc;
    put_file_name(doc, in.name());
    doc["frames"] = nlohmann::ordered_json::array();
    for (size_t i = 0; i < frames.size(); ++i) {
      const zok::frame_info& f = frames[i].info;
      doc["frames"].push_back({{"index", i},
                               {"offset", frames[i].offset},
                               {"format", f.format_id},
                               {"width", f.width},
                               {"height", f.height},
                               {"bytes", f.byte_count},
                               {"bits_per_pixel", rounded(bits_per_pixel(f.byte_count, f), 1e4)},
                               {"quality", f.quality}});
    }
    doc["frame_count"] = frames.size();
    doc["total_bytes"] = total_bytes;
    doc["mean_bytes"] = rounded(mean, 10);
    doc["bits_per_pixel"] = rounded(bpp, 1e4);
    if (!failure.empty()) doc["error"] = failure;
    // Messages hold the file name too: bytes that are not UTF-8 become U+FFFD there.
    const std::string text = doc.dump(1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::printf("%s\n", text.c_str());
  } else if (!frames.empty()) {
    std::printf("%zu frame%s, %llu bytes, mean %.1f bytes per frame, %.3f bits per pixel\n",
                frames.size(), frames.size() == 1 ? "" : "s", (unsigned long long)total_bytes,
                mean, bpp);
  }
  std::fflush(stdout);
  if (!failure.empty()) throw tool_error(failure);
  return 0;
}

}  // namespace zok_tool
