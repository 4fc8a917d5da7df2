// SPDX-License-Identifier: BSD-2-Clause
// The progress line on standard error: frames done of the total, frames per second, bit rate
// and time left. Shown only when standard error is a terminal, not silenced, and the work has
// already taken more than a second; redrawn at most ten times a second.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace zok_tool {

class progress_meter {
 public:
  // total_frames < 0 when unknown; frame_rate 0 when there is none to turn bytes into a rate.
  progress_meter(std::string verb, int64_t total_frames, double frame_rate, bool quiet);
  ~progress_meter();
  void update(int64_t frames_done, uint64_t bytes_done);
  void set_total(int64_t total_frames) { total_ = total_frames; }
  void finish();  // clears the line

  // The text of the line, for tests: separate from the terminal handling.
  static std::string format_line(const std::string& verb, int64_t done, int64_t total,
                                 double seconds, uint64_t bytes, double frame_rate);

 private:
  using clock = std::chrono::steady_clock;
  std::string verb_;
  int64_t total_;
  double frame_rate_;
  bool enabled_;
  bool shown_ = false;
  clock::time_point start_, last_draw_;
};

}  // namespace zok_tool
