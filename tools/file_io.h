// SPDX-License-Identifier: BSD-2-Clause
// Files as the tool uses them: inputs that may be standard input, outputs that never replace
// what their name is with something of another kind, and "%d" name patterns for picture
// sequences.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "error.h"

namespace zok_tool {

// A recording read from a stream (a pipe, a FIFO, a terminal or another character device) is
// stopped, not lost, by Ctrl-C: after stop_reading_on_signals(), the first SIGINT, SIGTERM or
// SIGHUP makes every read of a stream input throw input_stopped instead of ending the
// process, so the command can finish the whole frames it has and close its output properly
// (a second one ends the process as before, removing the temporary files). A signal that was
// ignored when the process started stays ignored.
void stop_reading_on_signals();
// The signal that asked to stop, 0 while none came.
int stop_signal();
// "SIGINT", "SIGTERM", "SIGHUP".
std::string signal_name(int signal_number);
// A read stopped by stop_signal(); its exit code is 128 + the signal's number.
class input_stopped : public tool_error {
 public:
  explicit input_stopped(const std::string& name);
};
// True when the input name ("-" for standard input) is a stream that may be a live
// recording: a pipe, FIFO, socket or character device, not a regular file (nor a block
// device or a %d pattern of files).
bool is_live_input(const std::string& path);

// Refuses (usage_error, nothing written) an output whose final target, through every symbolic
// link, is one of the inputs: the same name, a link to it or a hard link (the same device and
// inode). "-" stands for standard input or output; outputs that do not exist yet, and those
// that are no regular file, are no input.
void refuse_output_over_inputs(const std::vector<std::string>& outputs,
                               const std::vector<std::string>& inputs);

// An input stream: a named file, or standard input for "-". Reads throw tool_error on an I/O
// error; running out of data is reported through the return values.
class input_file {
 public:
  explicit input_file(const std::string& path);
  ~input_file();
  input_file(const input_file&) = delete;
  input_file& operator=(const input_file&) = delete;

  const std::string& name() const { return name_; }
  // Reads up to size bytes; returns how many were read (less only at the end of the data).
  size_t read(void* data, size_t size);
  // True when no byte is left; reads ahead to find out.
  bool at_end();
  // The next bytes (fewer at the end of the data) without consuming them.
  std::span<const uint8_t> peek(size_t size);
  // The rest of the stream.
  std::vector<uint8_t> read_all();
  // Bytes consumed so far.
  uint64_t position() const { return position_; }
  // The file's size if it is a regular file, else -1.
  int64_t size() const { return size_; }
  // Moves to a byte offset from the start. A file that cannot seek (a pipe, standard input)
  // moves forward by reading; going back there throws tool_error.
  void seek(uint64_t offset);
  bool seekable() const { return size_ >= 0; }
  // Reads up to size bytes from a byte offset of a regular file without moving the position;
  // any thread, also while another one reads on. Returns how many were read (less only at the
  // end of the file).
  size_t read_at(uint64_t offset, void* data, size_t size) const;
  // The size of a regular file now (it may have grown since it was opened), else -1.
  int64_t current_size() const;

 private:
  size_t take_ahead(uint8_t* out, size_t size);
  size_t fetch(uint8_t* out, size_t size);      // straight from the file, up to size or the end
  size_t fill(size_t size);                     // more bytes at the end of ahead_; 0 at the end
  size_t read_some(uint8_t* out, size_t size);  // one read of a stream, waiting for data

  std::FILE* file_ = nullptr;
  int stream_fd_ = -1;       // a stream input, read without stdio so that a stop can wake it
  bool registered_ = false;  // a regular file, listed as open so that no output replaces it
  uint64_t device_ = 0, inode_ = 0;
  bool owned_ = false;
  std::string name_;
  uint64_t position_ = 0;
  int64_t size_ = -1;
  std::vector<uint8_t> ahead_;  // bytes peeked but not yet consumed, from ahead_at_ on
  size_t ahead_at_ = 0;
};

// An output file, opened the way its name asks, every write checked (a failure throws
// tool_error naming the file and the reason):
// - a regular file or a new name: the bytes go to a temporary file in the same folder
//   ("<dir>/.<name>.tmp-<pid>-<n>", with the old file's permissions), which commit() renames
//   over the name, so a failed or killed run never leaves a half file under the name and a
//   file that was there survives it; destroying an uncommitted output removes the temporary,
//   and so does SIGINT, SIGTERM, SIGHUP or SIGPIPE ending the process. SIGKILL cannot be
//   caught: the temporaries of that name left by a process that is gone are removed by the
//   next output of the same name;
// - a symbolic link: followed (through every link) to its final target, which is written as
//   above, so the link stays a link;
// - anything else (a device such as /dev/null, a FIFO, a terminal, "/dev/stdout" or another
//   name of the process's own standard output) and "-": written straight, in order, as the
//   bytes come; commit() flushes and closes it and reports a failed write.
// Throws tool_error when the name cannot be written (a folder, a missing or read-only folder,
// a socket).
class output_file {
 public:
  explicit output_file(const std::string& path);
  ~output_file();
  output_file(const output_file&) = delete;
  output_file& operator=(const output_file&) = delete;

  void write(const void* data, size_t size);
  void write(std::span<const uint8_t> bytes) { write(bytes.data(), bytes.size()); }
  void commit();
  // The name as the user gave it ("standard output" for "-").
  const std::string& name() const { return name_; }
  uint64_t bytes_written() const { return written_; }
  // True when the bytes go straight into the target (not a regular file through a temporary).
  bool direct() const { return temp_path_.empty(); }
  // True when the bytes go to the process's standard output ("-", "/dev/stdout", ...).
  bool standard_output() const { return standard_output_; }
  // True after a write or the commit failed (the output is then given up).
  bool failed() const { return failed_; }
  // Where the next byte goes, and a move to any byte already written or past the end, for
  // writers that finish a file by going back (sizes and an index written last). Only a file
  // written through a temporary moves; a device, FIFO or standard output throws tool_error.
  uint64_t position() const { return position_; }
  uint64_t end() const { return end_; }
  void seek(uint64_t offset);

 private:
  void flush_buffer();
  void write_fd(const uint8_t* data, size_t size);
  [[noreturn]] void fail(const std::string& what, int error);

  std::string name_;
  std::string target_;     // the file the name resolves to; the rename goes over it
  std::string temp_path_;  // empty when writing straight into the target
  int fd_ = -1;
  bool owns_fd_ = false;  // false for standard output, which main closes
  bool standard_output_ = false;
  bool failed_ = false;
  int temp_slot_ = -1;  // where the temporary is listed for removal on a fatal signal
  bool committed_ = false;
  uint64_t written_ = 0;
  uint64_t position_ = 0;
  uint64_t end_ = 0;
  std::vector<uint8_t> buffer_;
};

// The final target of a chain of symbolic links (the name itself when it is no link; a link
// to a missing name gives that name). Throws tool_error for a loop of links.
std::string resolve_links(const std::string& path);

// True when name holds one printf-style integer field: %d, %0Nd or %Nd ("%%" is a percent).
bool is_sequence_pattern(const std::string& name);
// The name for frame number n. Throws usage_error for a pattern with a field other than one
// %d.
std::string sequence_name(const std::string& pattern, int64_t n);

bool file_exists(const std::string& path);
// Lower-case extension without the dot ("png"), empty when there is none.
std::string extension_of(const std::string& path);

}  // namespace zok_tool
