// zok info: what each frame of a .zok file holds, and the totals.
#include <cstdio>
#include <string>
#include <vector>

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
    "Example: zok info clip.zok\n"};

struct frame_line {
  uint64_t offset;
  zok::frame_info info;
};

std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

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
    std::printf("{\"file\": %s, \"frames\": [", json_string(in.name()).c_str());
    for (size_t i = 0; i < frames.size(); ++i) {
      const zok::frame_info& f = frames[i].info;
      std::printf("%s\n  {\"index\": %zu, \"offset\": %llu, \"format\": %d, \"width\": %d, "
                  "\"height\": %d, \"bytes\": %d, \"bits_per_pixel\": %.4f, \"quality\": %d}",
                  i ? "," : "", i, (unsigned long long)frames[i].offset, int(f.format_id),
                  int(f.width), int(f.height), int(f.byte_count),
                  bits_per_pixel(f.byte_count, f), int(f.quality));
    }
    std::printf("%s],\n \"frame_count\": %zu, \"total_bytes\": %llu, \"mean_bytes\": %.1f, "
                "\"bits_per_pixel\": %.4f",
                frames.empty() ? "" : "\n", frames.size(), (unsigned long long)total_bytes,
                mean, bpp);
    if (!failure.empty()) std::printf(",\n \"error\": %s", json_string(failure).c_str());
    std::printf("}\n");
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
