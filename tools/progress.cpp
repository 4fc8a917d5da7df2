// SPDX-License-Identifier: BSD-2-Clause
// The progress line.
#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace zok_tool {

// Draws a one-line status on a terminal. The constructor fixes the start time and whether anything
// may be drawn at all; update throttles itself against both times and prints what format_line
// builds. finish erases the line, and the destructor calls it, so a meter that goes out of scope
// leaves no stale text behind.
progress_meter::progress_meter(std::string verb, int64_t total_frames, double frame_rate,
                               bool quiet)
    : verb_(std::move(verb)),
      total_(total_frames),
      frame_rate_(frame_rate),
      enabled_(!quiet && ::isatty(STDERR_FILENO) == 1),
      start_(clock::now()),
      last_draw_(start_) {}

progress_meter::~progress_meter() { finish(); }

std::string progress_meter::format_line(const std::string& verb, int64_t done, int64_t total,
                                        double seconds, uint64_t bytes, double frame_rate) {
  char text[200];
  const double fps = seconds > 0 ? double(done) / seconds : 0;
  int n = total >= 0
              ? std::snprintf(text, sizeof text, "%s frame %lld/%lld", verb.c_str(),
                              (long long)done, (long long)total)
              : std::snprintf(text, sizeof text, "%s frame %lld", verb.c_str(), (long long)done);
  n += std::snprintf(text + n, sizeof text - size_t(n), ", %.1f fps", fps);
  if (frame_rate > 0 && done > 0) {
    // Average size per frame times the playback rate: 1,000,000 bytes over 10 frames at 25 fps
    // give 20.0 Mbit/s. It does not depend on the encoding speed.
    const double mbit = double(bytes) * 8.0 / double(done) * frame_rate / 1e6;
    n += std::snprintf(text + n, sizeof text - size_t(n), ", %.1f Mbit/s", mbit);
  }
  if (total > done && fps > 0) {
    // Rounded to the nearest second: 50 frames left at 20 fps are 2.5 s, shown as 0:03.
    const long long left = (long long)(double(total - done) / fps + 0.5);
    n +=
        std::snprintf(text + n, sizeof text - size_t(n), ", ETA %lld:%02lld", left / 60, left % 60);
  }
  return text;
}

void progress_meter::update(int64_t frames_done, uint64_t bytes_done) {
  if (!enabled_) return;
  const auto now = clock::now();
  const double seconds = std::chrono::duration<double>(now - start_).count();
  if (seconds < 1.0 || now - last_draw_ < std::chrono::milliseconds(100)) return;
  last_draw_ = now;
  std::fprintf(stderr, "\r%s\033[K",
               format_line(verb_, frames_done, total_, seconds, bytes_done, frame_rate_).c_str());
  std::fflush(stderr);
  shown_ = true;
}

void progress_meter::finish() {
  // Clearing shown_ below makes a second call, such as the destructor's, print nothing.
  if (!shown_) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  shown_ = false;
}

}  // namespace zok_tool
