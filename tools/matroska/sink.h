// SPDX-License-Identifier: BSD-2-Clause
// Where the Matroska writer puts its bytes: the tool's output file, or a GStreamer source pad.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace zok_tool::mkv {

// A destination of bytes in order, that may be able to go back to a byte already written
// (to fill in sizes and an index at the end). Failures are thrown (tool_error).
class byte_sink {
 public:
  virtual ~byte_sink() = default;
  virtual void write(const void* data, size_t size) = 0;
  // write() of bytes the sink may keep (a sink that passes buffers on takes them as they are).
  virtual void write_owned(std::vector<uint8_t>&& bytes) { write(bytes.data(), bytes.size()); }
  // write() of bytes that `keep` keeps alive, for a sink that passes them on without a copy.
  virtual void write_shared(std::span<const uint8_t> bytes, std::shared_ptr<const void> keep) {
    (void)keep;
    write(bytes.data(), bytes.size());
  }
  // Where the next byte goes.
  virtual uint64_t position() const = 0;
  // True when seek() may be called; a sink that cannot gets a live file (unknown sizes, no
  // index) that every reader reads to its end.
  virtual bool can_seek() const = 0;
  // Moves to a byte already written or to the end; only when can_seek().
  virtual void seek(uint64_t offset) = 0;
  // Called after each cluster: what was written so far may go on.
  virtual void flush() {}
  // Called by the writer's commit() after the last byte.
  virtual void finish() {}
  virtual bool failed() const { return false; }
  // How the sink is named in messages.
  virtual std::string name() const = 0;
};

}  // namespace zok_tool::mkv
