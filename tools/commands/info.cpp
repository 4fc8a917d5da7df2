// SPDX-License-Identifier: BSD-2-Clause
// zok info: what each frame of a .zok file holds, and the totals.
#include <cmath>
#include <cstdio>
#include <optional>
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

// Lists the frames of one input and adds them up, as text or as one JSON object. run_info hands
// the parsed options to info_pipeline, which opens a reader, lets read_frames fill an info_report
// and prints the totals from it. Text lines for frames go out while reading, but the JSON is
// printed in one piece afterwards. With --check, check_container has to add its problems before
// sum_up_damage folds them and the damaged frames into report.failure. A failure is thrown only
// after the output is flushed, so the figures gathered up to that point still reach the user.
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
    "the first damaged frame stops the listing.\n"
    "\n"
    "With --check the whole file is read and every damaged frame is named with its index\n"
    "and bytes, and the status is 1 when there is one: in a raw stream each stretch of bytes\n"
    "that is no whole frame (the reading resumes at the next frame header); in Matroska each\n"
    "frame in a cluster whose CRC-32 does not match or that the frame check refuses, a\n"
    "damaged index (Cues), and a track header whose picture size is not the frames'. A file\n"
    "without CRC-32s is said to be so; its frames are checked by their headers and slice\n"
    "tables only.\n"
    "\n"
    "Example: zok info clip.zok\n"};

struct info_options {
  std::string input;
  bool json = false, quiet = false, check = false;
};

// Every usage error of the command, before any file is opened.
info_options parse_info_options(const arguments& args) {
  // json and quiet are never both set in the returned options; check goes with either.
  info_options o;
  o.input = single_input(args, "info");
  o.json = args.has("json");
  o.quiet = args.has("quiet");
  o.check = args.has("check");
  if (o.json && o.quiet)
    throw usage_error("--quiet shortens the text; --json always has every frame");
  return o;
}

// A frame whose header could be read. Index, offset and damage are taken from the reader right
// after next(), because its accessors describe the frame last read.
struct frame_line {
  int64_t index;
  uint64_t offset;
  zok::frame_info info;
  std::string damage;  // the frame parsed but lies in a damaged cluster
};

// Either a stretch that gave no usable frame or a frame that parsed but is damaged. The second
// kind is also in info_report::frames, so the sizes of the two lists must not be added to count
// frames.
struct damaged_frame {
  int64_t index;
  uint64_t offset, bytes;
  std::string reason;
};

// What reading the file found.
struct info_report {
  std::vector<frame_line> frames;
  std::vector<damaged_frame> damaged;
  std::vector<std::string> problems;  // beside the frames: the index, the track header
  std::string failure;                // where the reading stopped, or what --check found
  // Both totals cover exactly the entries of frames, so dividing by frames.size() gives a true
  // mean.
  uint64_t total_bytes = 0;
  // Stays 0 until a frame is listed, so test for that before dividing by it.
  double total_pixels = 0;
};

// Keeps the fraction exact: 30000 over 1001 becomes "30000/1001", not a rounded decimal.
std::string rate_text(const rational& r) {
  return std::to_string(r.numerator) + "/" + std::to_string(r.denominator);
}

// Every letter other than p, t and b ends as "mixed"; describe_container words that same case as
// "field order unknown".
const char* interlace_name(char i) {
  return i == 'p'   ? "progressive"
         : i == 't' ? "top_field_first"
         : i == 'b' ? "bottom_field_first"
                    : "mixed";
}

// One line of what a container records beside the frames; empty for a raw stream.
std::string describe_container(frame_reader& reader) {
  // The cast tells the container kinds apart; a null result means the reader is not a Matroska one
  // and there is nothing to describe.
  auto* mkv = dynamic_cast<matroska_reader*>(&reader);
  if (mkv == nullptr) return "";
  const sequence_description& d = reader.description();
  std::string s = "Matroska: track " + std::to_string(mkv->track_number()) + " (V_ZOK)";
  // A width of 0 is taken as no size recorded, so the part is left out. check_container and
  // put_description treat it the same way.
  if (mkv->pixel_width() > 0)
    s += ", " + std::to_string(mkv->pixel_width()) + "x" + std::to_string(mkv->pixel_height());
  if (d.frame_rate) s += ", " + rate_text(*d.frame_rate) + " frames per second";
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

// A file name as JSON. A name that is valid UTF-8 is the string itself. Any other name (a
// Linux name is any bytes but '/' and NUL) goes into "file" with each byte that is not part
// of valid UTF-8 replaced by U+FFFD, and its exact bytes into "file_bytes" as lowercase hex,
// so that a script can still name the file.
void put_file_name(nlohmann::ordered_json& doc, const std::string& name) {
  // The raw bytes are stored as they are. The U+FFFD replacement happens only when print_json
  // dumps the document with the replace handler.
  doc["file"] = name;
  // nlohmann::json checks UTF-8 when it dumps, not when it takes the string. This trial dump uses
  // the default strict handler, so a bad name shows itself as a type_error here.
  try {
    (void)nlohmann::json(name).dump();
  } catch (const nlohmann::json::type_error&) {  // not valid UTF-8
    std::string hex;
    for (const char c : name) {
      static constexpr char digits[] = "0123456789abcdef";
      // char may be signed, so without the cast a byte such as 0xE9 could give a negative index.
      // With it, 0xE9 gives 'e' from the high half and '9' from the low half.
      hex += digits[static_cast<unsigned char>(c) >> 4];
      hex += digits[static_cast<unsigned char>(c) & 15];
    }
    doc["file_bytes"] = hex;
  }
}

// The scale sets the decimals kept: 1e4 turns 2.34567 into 2.3457, and 10 keeps one decimal.
double rounded(double v, double scale) { return std::round(v * scale) / scale; }

// The width becomes a double before the multiplication, so the pixel count cannot overflow an int.
// A frame of 87480 bytes at 720x486 gives 699840 / 349920 = 2.0.
double bits_per_pixel(double bytes, const zok::frame_info& info) {
  return bytes * 8.0 / (double(info.width) * info.height);
}

// The frame's format_id must be one that find_format_id knows, because the result is dereferenced
// for the slice count. read_frames keeps entries with format_id 0 away from here.
void print_frame(const frame_line& f) {
  const zok::frame_info& info = f.info;
  const zok::format& format = *zok::find_format_id(info.format_id);
  std::printf(
      "frame %lld: format %d (%dx%d, %d slices), %d bytes, %.3f bits per pixel, quality %d\n",
      (long long)f.index, int(info.format_id), int(info.width), int(info.height),
      int(format.slice_count), int(info.byte_count), bits_per_pixel(info.byte_count, info),
      int(info.quality));
}

// Reads every frame, listing each as it comes in the text form.
void read_frames(frame_reader& reader, const info_options& o, info_report& report) {
  // Null for every reader but the raw stream checker, which is the one that can tell the length of
  // a damaged stretch.
  auto* raw = dynamic_cast<raw_stream_checker*>(&reader);
  const bool lines = !o.json && !o.quiet;
  // A tool_error from the reader ends the reading but not the command. Its message goes into the
  // report, and the frames listed before it stay there for the totals.
  try {
    std::vector<uint8_t> frame;
    zok::frame_info info{};
    while (reader.next(frame, info)) {
      // frames_read() already counts the frame just returned, so the first frame gets index 0.
      const int64_t index = reader.frames_read() - 1;
      const uint64_t offset = reader.frame_offset();
      // format_id 0 marks an entry without a usable header. It goes into damaged only, and the
      // continue keeps its info out of the frame list and the totals.
      if (info.format_id == 0) {
        const uint64_t bytes = raw ? raw->damaged_bytes() : frame.size();
        report.damaged.push_back({index, offset, bytes, reader.damage()});
        // Damage is printed even with --quiet, which drops only the ordinary frame lines. Only
        // --json holds it back, since loose text would spoil the single object.
        if (!o.json)
          std::printf("frame %lld: at byte %llu, %llu bytes: damaged: %s\n", (long long)index,
                      (unsigned long long)offset, (unsigned long long)bytes,
                      reader.damage().c_str());
        continue;
      }
      // The frame parsed, so it is listed and counted even when the reader reports damage for it;
      // in that case it also goes into damaged below.
      report.frames.push_back({index, offset, info, reader.damage()});
      if (!reader.damage().empty()) {
        report.damaged.push_back({index, offset, frame.size(), reader.damage()});
        if (!o.json)
          std::printf("frame %lld: at byte %llu: damaged: %s\n", (long long)index,
                      (unsigned long long)offset, reader.damage().c_str());
      }
      report.total_bytes += uint64_t(info.byte_count);
      report.total_pixels += double(info.width) * info.height;
      if (lines) print_frame(report.frames.back());
    }
  } catch (const tool_error& e) {
    // sum_up_damage and info_pipeline both leave a message set here as it is.
    report.failure = e.what();
  }
}

// What --check finds beside the frames of a Matroska file: a damaged index, and a track
// header that gives another picture size than the frames have.
void check_container(matroska_reader& mkv, info_report& report) {
  for (std::string& p : mkv.check_index()) report.problems.push_back(std::move(p));
  // Without a parsed frame or a recorded width there is nothing to compare.
  if (report.frames.empty() || mkv.pixel_width() == 0) return;
  // Only the first listed frame is compared with the track header.
  const zok::frame_info& first = report.frames.front().info;
  if (mkv.pixel_width() != first.width || mkv.pixel_height() != first.height)
    report.problems.push_back(
        "the track header gives a picture of " + std::to_string(mkv.pixel_width()) + "x" +
        std::to_string(mkv.pixel_height()) + " (PixelWidth x PixelHeight) where the frames are " +
        std::to_string(first.width) + "x" + std::to_string(first.height));
}

// The message that makes the status 1, when the reading did not stop on its own.
void sum_up_damage(const std::string& name, bool matroska, info_report& report) {
  // A reading that stopped on its own keeps its message. The damaged frames and problems are then
  // not named in it, but remain in the report.
  if (!report.failure.empty()) return;
  std::string s;
  const size_t n = report.damaged.size();
  // Starts true only for Matroska and stays true while each reason names CRC-32 and holds no ';'.
  // One reason of another kind switches the whole message to the general wording below.
  bool crc_only = matroska;  // every damage a cluster's CRC-32: said as before
  for (const damaged_frame& d : report.damaged)
    crc_only = crc_only && d.reason.find("CRC-32") != std::string::npos &&
               d.reason.find(';') == std::string::npos;
  if (n > 0 && crc_only) {
    // With frames 3 and 4 this reads "clip.mkv: 2 frames lie in clusters whose CRC-32 does not
    // match: frame 3 at byte 900, frame 4 at byte 1200".
    s = name + ": " + std::to_string(n) +
        (n == 1 ? " frame lies in a cluster" : " frames lie in clusters") +
        " whose CRC-32 does not match:";
    for (size_t i = 0; i < n; ++i)
      s += (i ? ", frame " : " frame ") + std::to_string(report.damaged[i].index) + " at byte " +
           std::to_string(report.damaged[i].offset);
  } else if (n > 0) {
    s = name + ": " + std::to_string(n) + (n == 1 ? " frame is" : " frames are") + " damaged" +
        (matroska ? "" : " (bytes that are no whole frame)") + ":";
    for (size_t i = 0; i < n; ++i) {
      const damaged_frame& d = report.damaged[i];
      s += (i ? ", frame " : " frame ") + std::to_string(d.index) + " at byte " +
           std::to_string(d.offset) + " (" + std::to_string(d.bytes) + " bytes)";
    }
  }
  // The first part of the message carries the file name; every later problem is joined with "; ".
  for (const std::string& p : report.problems) s += (s.empty() ? name + ": " : "; ") + p;
  // Used only when nothing above explains the failure. If s is still empty after this, failure
  // stays empty and the command ends with status 0.
  if (report.frames.empty() && s.empty()) s = name + ": no frame in the file";
  report.failure = s;
}

// What the check covered, as text and as JSON.
std::string check_text(frame_reader& reader, input_file& in, nlohmann::ordered_json& doc) {
  auto* mkv = dynamic_cast<matroska_reader*>(&reader);
  if (mkv == nullptr) {
    // doc is replaced as a whole, so the caller's object needs no preparation.
    doc = {{"crc", "none"}};
    return "a raw ZOK stream holds no checksums: each frame was checked by its header and "
           "slice table";
  }
  const int64_t clusters = mkv->clusters_read(), without = mkv->clusters_unchecked();
  // The counters are those of the reading so far, so this has to run after read_frames. With 10
  // clusters of which 3 hold no CRC-32, checked is 7 and "crc" becomes "some".
  const int64_t checked = clusters - without;
  doc = {{"clusters", clusters},
         {"clusters_with_crc", checked},
         {"crc", checked == 0   ? "none"
                 : without == 0 ? "all"
                                : "some"}};
  std::string s;
  // A file with no clusters at all takes the other branch and is reported as 0 of 0, while its
  // "crc" member is still "none".
  if (clusters > 0 && checked == 0) {
    s = "no cluster holds a CRC-32, so nothing could be checked by CRC: each frame was checked "
        "by its header and slice table";
  } else {
    s = "checked the CRC-32 of " + std::to_string(checked) + " of " + std::to_string(clusters) +
        " clusters";
    if (without > 0)
      s += " (" + std::to_string(without) +
           " have none: their frames were checked by header and slice table only)";
  }
  // The index is mentioned only for input that can seek; otherwise "cue_points" is absent too.
  if (in.seekable()) {
    const int64_t cues = mkv->cue_points();
    doc["cue_points"] = cues;
    // Without cue points, the file is called unindexed only if check_index() has no complaint. A
    // complaint is already among report.problems through check_container.
    if (cues > 0)
      s += "; the index has " + std::to_string(cues) + " cue points";
    else if (mkv->check_index().empty())
      s += "; the file has no index (Cues): it was not finished, and is read frame by frame";
  }
  return s;
}

// The sequence and track properties of the text's first line, as JSON members.
void put_description(nlohmann::ordered_json& doc, frame_reader& reader) {
  // A raw stream gets no "track" member.
  if (auto* mkv = dynamic_cast<matroska_reader*>(&reader)) {
    nlohmann::ordered_json track = {{"number", mkv->track_number()}, {"codec_id", "V_ZOK"}};
    if (mkv->pixel_width() > 0) {
      track["width"] = mkv->pixel_width();
      track["height"] = mkv->pixel_height();
    }
    if (mkv->default_duration_ns() > 0) track["default_duration_ns"] = mkv->default_duration_ns();
    doc["track"] = track;
  }
  // Properties that are not known are left out, not written as null, so a script has to test for
  // each member.
  const sequence_description& d = reader.description();
  if (d.frame_rate) doc["frame_rate"] = rate_text(*d.frame_rate);
  if (d.interlace) doc["interlace"] = interlace_name(*d.interlace);
  if (d.aspect)
    doc["pixel_aspect"] =
        std::to_string(d.aspect->numerator) + ":" + std::to_string(d.aspect->denominator);
  if (d.matrix) doc["matrix"] = d.matrix == colour_matrix::bt709 ? "BT.709" : "BT.601";
  if (d.range) doc["rgb_range"] = d.range == rgb_range::full ? "full" : "studio";
  if (!d.encoder_settings.empty()) doc["encoder_settings"] = d.encoder_settings;
}

void print_json(const info_options& o, const std::string& name, frame_reader& reader,
                const info_report& r, const nlohmann::ordered_json& check) {
  // ordered_json keeps the order of insertion, so the order of the statements here is the order of
  // the members in the output.
  nlohmann::ordered_json doc;
  put_file_name(doc, name);
  doc["container"] = reader.container();
  put_description(doc, reader);
  doc["frames"] = nlohmann::ordered_json::array();
  for (const frame_line& line : r.frames) {
    const zok::frame_info& f = line.info;
    nlohmann::ordered_json j = {{"index", line.index},
                                {"offset", line.offset},
                                {"format", f.format_id},
                                {"width", f.width},
                                {"height", f.height},
                                {"bytes", f.byte_count},
                                {"bits_per_pixel", rounded(bits_per_pixel(f.byte_count, f), 1e4)},
                                {"quality", f.quality}};
    if (!line.damage.empty()) j["damage"] = line.damage;
    doc["frames"].push_back(j);
  }
  // Guards the division when no frame was listed; the bits per pixel below are guarded through
  // total_pixels.
  const double mean = r.frames.empty() ? 0 : double(r.total_bytes) / double(r.frames.size());
  doc["frame_count"] = r.frames.size();
  doc["total_bytes"] = r.total_bytes;
  doc["mean_bytes"] = rounded(mean, 10);
  doc["bits_per_pixel"] =
      rounded(r.total_pixels > 0 ? r.total_bytes * 8.0 / r.total_pixels : 0, 1e4);
  // These three members exist only with --check. Without it, a frame's own "damage" member and
  // "error" are what tell of damage.
  if (o.check) {
    doc["damaged"] = nlohmann::ordered_json::array();
    for (const damaged_frame& d : r.damaged)
      doc["damaged"].push_back(
          {{"index", d.index}, {"offset", d.offset}, {"bytes", d.bytes}, {"reason", d.reason}});
    doc["problems"] = r.problems;
    doc["check"] = check;
  }
  if (!r.failure.empty()) doc["error"] = r.failure;
  // Messages hold the file name too: bytes that are not UTF-8 become U+FFFD there.
  const std::string text = doc.dump(1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::printf("%s\n", text.c_str());
}

int info_pipeline(const info_options& o) {
  // Declared before the reader made from it, so it is destroyed after the reader.
  input_file in(o.input);
  const std::unique_ptr<frame_reader> reader =
      o.check ? open_checking_reader(in) : open_frame_reader(in);
  const std::string container = describe_container(*reader);
  if (!o.json && !o.quiet && !container.empty()) std::printf("%s\n", container.c_str());
  info_report report;
  read_frames(*reader, o, report);
  auto* mkv = dynamic_cast<matroska_reader*>(reader.get());
  // Has to come before sum_up_damage, which builds the failure message from report.problems as
  // well.
  if (o.check && mkv) check_container(*mkv, report);
  if (o.check) sum_up_damage(in.name(), mkv != nullptr, report);
  // Without --check sum_up_damage does not run, so an input with no frames is caught here.
  if (report.frames.empty() && report.failure.empty())
    report.failure = in.name() + ": no frame in the file";
  nlohmann::ordered_json check;
  // Called for the text and the JSON form alike, since it fills check as well as returning the
  // sentence.
  const std::string checked = o.check ? check_text(*reader, in, check) : "";
  if (o.json) {
    print_json(o, in.name(), *reader, report, check);
  } else {
    const size_t n = report.frames.size();
    // The division by the frame count and the pixel total needs at least one frame.
    if (n > 0)
      std::printf("%zu frame%s, %llu bytes, mean %.1f bytes per frame, %.3f bits per pixel\n", n,
                  n == 1 ? "" : "s", (unsigned long long)report.total_bytes,
                  double(report.total_bytes) / double(n),
                  report.total_bytes * 8.0 / report.total_pixels);
    // Empty without --check, because only check_container adds to this list.
    for (const std::string& p : report.problems) std::printf("damaged: %s\n", p.c_str());
    if (o.check) std::printf("%s\n", checked.c_str());
  }
  // The report goes out before the throw, so it comes ahead of whatever is printed for the error.
  std::fflush(stdout);
  if (!report.failure.empty()) throw tool_error(report.failure);
  return 0;
}

}  // namespace

int run_info(std::span<const std::string> words) {
  const arguments args = parse_arguments(command, words);
  // Answered before parse_info_options, so asking for help needs no input name.
  if (args.help_requested()) {
    std::fputs(help_text(command).c_str(), stdout);
    return 0;
  }
  return info_pipeline(parse_info_options(args));
}

}  // namespace zok_tool
