// SPDX-License-Identifier: BSD-2-Clause
// Options and helpers that several subcommands share.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "args.h"
#include "codec.h"
#include "fit.h"
#include "metrics.h"
#include "picture.h"
#include "sources.h"

namespace zok_tool {

option_info threads_option();
option_info quiet_option(const std::string& help = "no progress line or summary");
option_info matrix_option();
option_info range_option(const std::string& what);
option_info fit_option();

int thread_count(const arguments& args);  // --threads, default all cores
std::optional<colour_matrix> matrix_of(const arguments& args);
rgb_range range_of(const arguments& args);                   // default full
std::optional<fit_mode> fit_mode_of(const arguments& args);  // --fit, none when not given

// The single input and output names, with usage errors when they are missing or doubled.
std::string single_input(const arguments& args, const std::string& command);
std::string required_output(const arguments& args, const std::string& command);

// The tags file read beside a raw stream input; empty for standard input.
std::string input_tags_path(const std::string& input);

// The input options of a picture source: --input-format, --size (raw input), --matrix, --range.
source_options source_options_of(const arguments& args);

// Refuses (usage_error) the input options that none of the sources uses: --size, which only
// raw yuy2/yuv10 input needs, and --matrix / --range, which say what the RGB of a PNG input
// means. `rgb_used` marks a command that converts to RGB itself (bench --layout rgb).
void refuse_unused_input_options(const arguments& args,
                                 std::initializer_list<const picture_source*> sources,
                                 bool rgb_used = false);
// The same from what was given.
void refuse_unused_input_options(bool size_given, bool matrix_given, bool range_given,
                                 std::initializer_list<const picture_source*> sources,
                                 bool rgb_used = false);

// "YUY2", "10-bit 4:2:2", "24-bit BGR (BT.709, full-range RGB)", ...
std::string layout_description(int32_t layout);

// The end of the message of a run that stopped after `count` (> 0) whole frames kept in
// `where`: "; stopped there, the 2 frames before it are in out.zok".
std::string kept_frames_note(int64_t count, const std::string& where);
// For a recording stopped by stop_signal() after `count` whole frames, put in `where`: throws
// tool_error saying so, with the exit code 128 + the signal's number.
[[noreturn]] void stopped_recording(int64_t count, const std::string& where);
// "in.y4m: --frames 2:9 goes beyond the end: the input has 6, so 2 to 5 were taken".
std::string frames_beyond_end_note(const std::string& input, int64_t first, int64_t last,
                                   int64_t count);

// v with the given number of decimals; s followed by spaces up to width characters, and at
// least one.
std::string fixed(double v, int decimals);
std::string pad(const std::string& s, size_t width);

// A --bpp list such as "1.5,3,6": each value above 0 and at most 64, else a usage_error that
// shows `example`.
std::vector<double> parse_bpp_list(const std::string& text, const std::string& example);

// "41.23" or "inf".
std::string format_db(double value);
std::string format_metrics(
    const picture_metrics& m);  // "PSNR Y 41.23 Cb ... dB, SSIM-Y 0.98, MS-SSIM-Y 0.99"

}  // namespace zok_tool
