// SPDX-License-Identifier: BSD-2-Clause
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
#include "frame_reader.h"
#include "matroska_io.h"

namespace zok_tool {
namespace {

const command_info command{
    "info",
    "INPUT.zok|INPUT.mkv [options]",
    "List the frames of a .zok file or of the ZOK track of a Matroska file: format, picture\n"
    "size, bytes, bits per pixel and the quality (first quantiser + 4) of each, then the\n"
    "totals.",
    {
        {"json", 'j', "", "print one JSON object instead of text"},
        quiet_option("only the totals line, not one line per frame"),
        {"check", 0, "",
         "read the whole file and report every damaged frame (Matroska: each "
         "cluster's CRC-32)"},
    },
    "A file cut inside a frame: the frames before it are listed, then zok says where it\n"
    "stopped and exits with status 1 (with --json the object gets an \"error\" member).\n"
    "\n"
    "With --json a file name that is not valid UTF-8 is given in \"file\" with U+FFFD for\n"
    "each byte that is not, and exactly, as hex, in \"file_bytes\".\n"
    "A Matroska file also shows what its track records (frame rate, interlacing, aspect,\n"
    "colour, the encoder's settings). Every cluster's CRC-32 is checked; without --check\n"
    "the first damaged frame stops the listing, with --check every frame in a cluster whose\n"
    "CRC-32 does not match is named (index and byte offset) and the status is 1.\n"
    "\n"
    "Example: zok info clip.zok\n"};

// One line of what a container records beside the frames; empty for a raw stream.
std::string describe_container(frame_reader& reader) {
  auto* mkv = dynamic_cast<matroska_reader*>(&reader);
  if (mkv == nullptr) return "";
  const sequence_description& d = reader.description();
  std::string s = "Matroska: track " + std::to_string(mkv->track_number()) + " (V_ZOK)";
  if (mkv->pixel_width() > 0)
    s += ", " + std::to_string(mkv->pixel_width()) + "x" + std::to_string(mkv->pixel_height());
  if (d.frame_rate)
    s += ", " + std::to_string(d.frame_rate->numerator) + "/" +
         std::to_string(d.frame_rate->denominator) + " frames per second";
  if (d.interlace) {
    const char i = *d.interlace;
    s += i == 'p'   ? ", progressive"
         : i == 't' ? ", interlaced, top field first"
         : i == 'b' ? ", interlaced, bottom field first"
                    : ", interlaced, field order unknown";
  }
  if (d.aspect)
    s += ", pixel aspect " + std::to_string(d.aspect->numerator) + ":" +
         std::to_string(d.aspect->denominator);
  if (d.matrix) s += d.matrix == colour_matrix::bt709 ? ", BT.709" : ", BT.601";
  if (d.range) s += d.range == rgb_range::full ? ", full-range RGB" : ", studio-range RGB";
  if (!d.encoder_settings.empty()) s += "; encoded with " + d.encoder_settings;
  return s;
}

struct frame_line {
  size_t index;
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
  const bool check = args.has("check");

  input_file in(input);
  const std::unique_ptr<frame_reader> reader = open_frame_reader(in);
  reader->keep_damaged_frames(check);
  const std::string container = describe_container(*reader);
  if (!json && !quiet && !container.empty()) std::printf("%s\n", container.c_str());
  std::vector<std::string> damaged;
  std::vector<frame_line> frames;
  std::string failure;
  uint64_t total_bytes = 0;
  double total_pixels = 0;
  try {
    std::vector<uint8_t> frame;
    zok::frame_info info{};
    for (;;) {
      if (!reader->next(frame, info)) break;
      const uint64_t offset = reader->frame_offset();
      if (!reader->damage().empty()) {
        const size_t index = size_t(reader->frames_read() - 1);
        damaged.push_back("frame " + std::to_string(index) + " at byte " + std::to_string(offset));
        if (!json)
          std::printf("frame %zu: at byte %llu: damaged: %s\n", index, (unsigned long long)offset,
                      reader->damage().c_str());
        if (info.format_id == 0) continue;
      }
      frames.push_back({size_t(reader->frames_read() - 1), offset, info});
      total_bytes += uint64_t(info.byte_count);
      total_pixels += double(info.width) * info.height;
      if (!json && !quiet) {
        const zok::format& f = *zok::find_format_id(info.format_id);
        std::printf(
            "frame %zu: format %d (%dx%d, %d slices), %d bytes, %.3f bits per pixel, "
            "quality %d\n",
            frames.back().index, int(info.format_id), int(info.width), int(info.height),
            int(f.slice_count), int(info.byte_count), bits_per_pixel(info.byte_count, info),
            int(info.quality));
      }
    }
  } catch (const tool_error& e) {
    failure = e.what();
  }
  if (!damaged.empty() && failure.empty()) {
    failure = in.name() + ": " + std::to_string(damaged.size()) +
              (damaged.size() == 1 ? " frame lies in a cluster" : " frames lie in clusters") +
              " whose CRC-32 does not match:";
    for (size_t i = 0; i < damaged.size(); ++i) failure += (i ? ", " : " ") + damaged[i];
  }
  if (frames.empty() && failure.empty()) failure = in.name() + ": no frame in the file";
  const double mean = frames.empty() ? 0 : double(total_bytes) / double(frames.size());
  const double bpp = total_pixels > 0 ? double(total_bytes) * 8.0 / total_pixels : 0;

  if (json) {
    nlohmann::ordered_json doc;
    put_file_name(doc, in.name());
    doc["container"] = reader->container();
    doc["frames"] = nlohmann::ordered_json::array();
    for (size_t i = 0; i < frames.size(); ++i) {
      const zok::frame_info& f = frames[i].info;
      doc["frames"].push_back({{"index", frames[i].index},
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
                frames.size(), frames.size() == 1 ? "" : "s", (unsigned long long)total_bytes, mean,
                bpp);
  }
  if (check && !json) {
    if (auto* mkv = dynamic_cast<matroska_reader*>(reader.get()))
      std::printf(
          "checked the CRC-32 of %lld of %lld clusters%s%s\n",
          (long long)(mkv->clusters_read() - mkv->clusters_unchecked()),
          (long long)mkv->clusters_read(),
          mkv->clusters_unchecked() > 0
              ? (" (" + std::to_string(mkv->clusters_unchecked()) + " have none)").c_str()
              : "",
          in.seekable()
              ? ("; the index has " + std::to_string(mkv->cue_points()) + " cue points").c_str()
              : "");
    else
      std::printf(
          "a raw ZOK stream holds no checksums: only each frame's structure was "
          "checked\n");
  }
  std::fflush(stdout);
  if (!failure.empty()) throw tool_error(failure);
  return 0;
}

}  // namespace zok_tool
