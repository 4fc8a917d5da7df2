// SPDX-License-Identifier: BSD-2-Clause
// zok remux: the same frames, byte for byte, from a raw .zok stream into Matroska, from
// Matroska into a raw stream, or from Matroska into Matroska with other stream properties.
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
    "Frames in a Matroska cluster whose CRC-32 does not match stop the remux.\n"
    "\n"
    "Example: zok remux clip.zok -o clip.mkv --fps 25 --interlace t --aspect 16:15\n"};

}  // namespace

int run_remux(std::span<const std::string> words) {
  const arguments args = parse_arguments(command, words);
  if (args.help_requested()) {
    std::fputs(help_text(command).c_str(), stdout);
    return 0;
  }
  const std::string input = single_input(args, "remux");
  const std::string output = required_output(args, "remux");
  const bool quiet = args.has("quiet");
  bool matroska = is_matroska_name(output);
  if (const auto f = args.choice("output-format", {"zok", "mkv"})) matroska = *f == "mkv";

  input_file in(input);
  const std::unique_ptr<frame_reader> reader = open_frame_reader(in);
  sequence_description d = reader->description();
  if (input != "-" && !dynamic_cast<matroska_reader*>(reader.get())) {
    y4m_header tags;
    if (read_stream_tags(stream_tags_path(input), tags)) {
      const sequence_description from_tags = describe_header(tags);
      d.frame_rate = from_tags.frame_rate;
      d.interlace = from_tags.interlace;
      d.aspect = from_tags.aspect;
      d.matrix = from_tags.matrix;
      d.range = from_tags.range;
    }
  }
  if (const auto text = args.value("fps")) {
    rational r;
    if (!parse_rational(*text, r))
      throw usage_error("--fps takes a rate such as 30000/1001, 25 or 29.97, not '" + *text + "'");
    d.frame_rate = r;
  }
  if (const auto i = args.choice("interlace", {"p", "t", "b", "m"})) d.interlace = (*i)[0];
  if (const auto text = args.value("aspect")) {
    rational a;
    if (text->find(':') == std::string::npos || !parse_rational(*text, a))
      throw usage_error("--aspect takes N:D, such as 10:11, not '" + *text + "'");
    d.aspect = a;
  }
  if (args.has("matrix")) d.matrix = matrix_of(args);
  if (args.has("range")) d.range = range_of(args);

  std::unique_ptr<matroska_writer> mkv;
  std::unique_ptr<output_file> raw;
  if (matroska)
    mkv = std::make_unique<matroska_writer>(output, d);
  else
    raw = std::make_unique<output_file>(output);
  std::vector<uint8_t> frame;
  zok::frame_info info{};
  int64_t count = 0;
  uint64_t bytes = 0;
  while (reader->next(frame, info)) {
    if (mkv)
      mkv->write_frame(frame);
    else
      raw->write(frame);
    ++count;
    bytes += frame.size();
  }
  if (count == 0) throw tool_error(in.name() + ": no frame in the input");
  if (mkv) {
    mkv->commit();
  } else {
    raw->commit();
    if (!raw->direct()) {  // a device, FIFO or standard output has no "beside"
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
  }
  if (!quiet)
    std::fprintf(stderr, "zok: %lld frame%s, %llu bytes, from %s into %s\n", (long long)count,
                 count == 1 ? "" : "s", (unsigned long long)bytes, reader->container(),
                 matroska ? "Matroska" : "a raw ZOK stream");
  return 0;
}

}  // namespace zok_tool
