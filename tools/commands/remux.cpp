// SPDX-License-Identifier: BSD-2-Clause
// zok remux: the same frames, byte for byte, from a raw .zok stream into Matroska, from
// Matroska into a raw stream, or from Matroska into Matroska with other stream properties.
#include <deque>
#include <cstdio>
#include <memory>

#include "commands/commands.h"
#include "commands/common.h"
#include "error.h"
#include "file_io.h"
#include "frame_reader.h"
#include "matroska_io.h"
#include "y4m_io.h"

namespace zok_tool {
namespace {

const command_info command{
    "remux",
    "INPUT -o OUTPUT [options]",
    "Move ZOK frames between a raw .zok stream and a Matroska file without touching them.",
    {
        {"output", 'o', "FILE",
         "a .mkv file (Matroska), or any other name for a raw stream "
         "('-' for standard output)"},
        {"output-format", 'f', "KIND", "zok (raw) or mkv (default: from the name)"},
        {"fps", 'r', "RATE", "frame rate (30000/1001, 25, 29.97)"},
        {"interlace", 'i', "p|t|b|m", "progressive, top or bottom field first, or mixed"},
        {"aspect", 'a', "N:D", "pixel aspect ratio (as the Y4M A tag, such as 10:11)"},
        {"matrix", 0, "601|709", "the colour matrix the frames were made with"},
        {"range", 0, "studio|full",
         "the RGB range the pictures were taken as (studio "
         "16..235 or full 0..255)"},
        quiet_option(),
    },
    "The input is told by its content. What a raw stream cannot hold comes from\n"
    "INPUT.y4mtags beside it (as 'zok encode' writes it) and from the options, which also\n"
    "override what a Matroska input records. A raw output gets the frame rate, interlacing,\n"
    "aspect, matrix and range in OUTPUT.y4mtags beside it.\n"
    "Frames in a Matroska cluster whose CRC-32 does not match stop the remux. An input cut\n"
    "short (or damaged) after some whole frames: those frames are written, then zok says\n"
    "where it stopped and exits with status 1.\n"
    "\n"
    "Reading from a pipe, FIFO or standard input: Ctrl-C (SIGINT), SIGTERM or SIGHUP stops\n"
    "the reading; the whole frames read are written and the output closed properly, and\n"
    "zok exits with 128 + the signal's number (130 for Ctrl-C).\n"
    "\n"
    "Example: zok remux clip.zok -o clip.mkv --fps 25 --interlace t --aspect 16:15\n"};

// Everything the command line says, checked before any file is opened.
struct remux_options {
  std::string input, output;
  bool quiet = false;
  bool matroska = false;
  std::optional<rational> fps;
  std::optional<char> interlace;
  std::optional<rational> aspect;
  std::optional<colour_matrix> matrix;
  std::optional<rgb_range> range;
};

remux_options remux_options_of(const arguments& args) {
  remux_options o;
  o.input = single_input(args, "remux");
  o.output = required_output(args, "remux");
  o.quiet = args.has("quiet");
  o.matroska = is_matroska_name(o.output);
  if (const auto f = args.choice("output-format", {"zok", "mkv"})) o.matroska = *f == "mkv";
  if (const auto text = args.value("fps")) {
    o.fps.emplace();
    if (!parse_rational(*text, *o.fps))
      throw usage_error("--fps takes a rate such as 30000/1001, 25 or 29.97, not '" + *text + "'");
  }
  if (const auto i = args.choice("interlace", {"p", "t", "b", "m"})) o.interlace = (*i)[0];
  if (const auto text = args.value("aspect")) {
    o.aspect.emplace();
    if (text->find(':') == std::string::npos || !parse_rational(*text, *o.aspect))
      throw usage_error("--aspect takes N:D, such as 10:11, not '" + *text + "'");
  }
  if (args.has("matrix")) o.matrix = matrix_of(args);
  if (args.has("range")) o.range = range_of(args);
  // Nothing is written over an input: the output, nor the tags file beside a raw stream.
  std::vector<std::string> outputs{o.output};
  if (!o.matroska && o.output != "-") outputs.push_back(stream_tags_path(o.output));
  refuse_output_over_inputs(outputs, {o.input, input_tags_path(o.input)});
  return o;
}

// What the output records: the input's own description, or the tags beside a raw stream,
// with the options over them.
sequence_description describe(const remux_options& o, const frame_reader& reader) {
  sequence_description d = reader.description();
  if (o.input != "-" && !dynamic_cast<const matroska_reader*>(&reader)) {
    y4m_header tags;
    if (read_stream_tags(stream_tags_path(o.input), tags)) {
      const sequence_description from_tags = describe_header(tags);
      d.frame_rate = from_tags.frame_rate;
      d.interlace = from_tags.interlace;
      d.aspect = from_tags.aspect;
      d.matrix = from_tags.matrix;
      d.range = from_tags.range;
    }
  }
  if (o.fps) d.frame_rate = o.fps;
  if (o.interlace) d.interlace = o.interlace;
  if (o.aspect) d.aspect = o.aspect;
  if (o.matrix) d.matrix = o.matrix;
  if (o.range) d.range = o.range;
  return d;
}

// The tags beside a raw output (a device, FIFO or standard output has no "beside"); a file
// with nothing to record loses one left from an earlier run.
void write_tags(const sequence_description& d, const std::string& output) {
  y4m_header header;
  apply_description(d, header);
  const std::string tags = stream_tags(header, header.frame_rate_given, header.interlace_given);
  const std::string path = stream_tags_path(output);
  if (!tags.empty()) {
    output_file file(path);
    file.write(tags.data(), tags.size());
    file.write("\n", 1);
    file.commit();
  } else if (file_exists(path)) {
    std::remove(path.c_str());
  }
}

// A Matroska input's other tracks (sound, subtitles), which a Matroska output keeps as they
// are, each block at its time among the frames; none for any other input or output.
std::vector<audio_track> tracks_to_keep(matroska_reader* source, bool matroska_output) {
  std::vector<audio_track> kept;
  if (source == nullptr || !matroska_output) return kept;
  for (const matroska_reader::other_track& t : source->other_tracks()) {
    audio_track a;
    a.type = t.type;
    a.codec_id = t.codec_id.empty() ? "X_UNKNOWN" : t.codec_id;
    a.codec_private = t.codec_private;
    a.name = t.name;
    a.language = t.language;
    a.rate = t.rate;
    a.channels = int(std::min<uint64_t>(t.channels, 255));
    a.bits = int(std::min<uint64_t>(t.bits, 64));
    a.default_duration = t.default_duration;
    kept.push_back(std::move(a));
  }
  if (!kept.empty()) source->keep_other_tracks();
  return kept;
}

int remux(const remux_options& o) {
  if (is_live_input(o.input)) stop_reading_on_signals();
  input_file in(o.input);
  const std::unique_ptr<frame_reader> reader = open_frame_reader(in);
  const sequence_description d = describe(o, *reader);
  std::unique_ptr<matroska_writer> mkv;
  std::unique_ptr<output_file> raw;
  auto* source_mkv = dynamic_cast<matroska_reader*>(reader.get());
  const std::vector<audio_track> kept = tracks_to_keep(source_mkv, o.matroska);
  std::deque<matroska_reader::other_block> waiting;  // blocks read, not yet written
  auto write_others = [&](std::optional<uint64_t> before) {
    if (kept.empty()) return;
    for (matroska_reader::other_block& b : source_mkv->take_other_blocks())
      waiting.push_back(std::move(b));
    while (!waiting.empty() && (!before || waiting.front().time_ns < *before)) {
      const matroska_reader::other_block& b = waiting.front();
      mkv->write_block(b.track, b.bytes, b.time_ns, b.flags);
      waiting.pop_front();
    }
  };
  if (o.matroska)
    mkv = std::make_unique<matroska_writer>(o.output, d, kept);
  else
    raw = std::make_unique<output_file>(o.output);
  auto commit = [&] {
    if (mkv) {
      write_others(std::nullopt);
      mkv->commit();
    } else {
      raw->commit();
      if (!raw->direct()) write_tags(d, o.output);
    }
  };
  std::vector<uint8_t> frame;
  zok::frame_info info{};
  int64_t count = 0;
  uint64_t bytes = 0;
  std::string stopped;  // why the input ended before its end: a cut or damage
  try {
    while (reader->next(frame, info)) {
      if (mkv && !kept.empty()) {
        write_others(source_mkv->frame_time_ns());
        mkv->write_frame_at(frame, source_mkv->frame_time_ns());
      } else if (mkv)
        mkv->write_frame(frame);
      else
        raw->write(frame);
      ++count;
      bytes += frame.size();
    }
  } catch (const tool_error& e) {
    if ((raw && raw->failed()) || (mkv && mkv->failed())) throw;  // the output itself failed
    // A stop (its read, or a cut made by the same signal ending the writer of a pipe).
    if (stop_signal() != 0) {
      if (count > 0) commit();
      stopped_recording(count, mkv ? o.output : raw->name());
    }
    // The whole frames before a cut are kept, as decode keeps them.
    if (count == 0) throw;
    stopped = e.what();
  }
  if (count == 0) throw tool_error(in.name() + ": no frame in the input");
  commit();
  if (!stopped.empty()) throw tool_error(stopped + kept_frames_note(count, o.output));
  if (!o.quiet)
    std::fprintf(stderr, "zok: %lld frame%s, %llu bytes, from %s into %s\n", (long long)count,
                 count == 1 ? "" : "s", (unsigned long long)bytes, reader->container(),
                 o.matroska ? "Matroska" : "a raw ZOK stream");
  if (stop_signal() != 0) stopped_recording(count, mkv ? o.output : raw->name());
  return 0;
}

}  // namespace

int run_remux(std::span<const std::string> words) {
  const arguments args = parse_arguments(command, words);
  if (args.help_requested()) {
    std::fputs(help_text(command).c_str(), stdout);
    return 0;
  }
  return remux(remux_options_of(args));
}

}  // namespace zok_tool
