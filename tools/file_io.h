// Files as the tool uses them: inputs that may be standard input, outputs that appear only
// when complete (written to a temporary name beside the target and renamed at the end), and
// "%d" name patterns for picture sequences.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace zok_tool {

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

 private:
  std::FILE* file_ = nullptr;
  bool owned_ = false;
  std::string name_;
  uint64_t position_ = 0;
  int64_t size_ = -1;
  std::vector<uint8_t> ahead_;  // bytes peeked but not yet consumed
};

// An output that becomes visible under its name only through commit(). Until then the bytes
// go to "<dir>/.<name>.tmp-<pid>-<n>"; destroying an uncommitted output removes that file.
// "-" writes straight to standard output (commit() then only flushes).
class output_file {
 public:
  explicit output_file(const std::string& path);
  ~output_file();
  output_file(const output_file&) = delete;
  output_file& operator=(const output_file&) = delete;

  void write(const void* data, size_t size);
  void write(std::span<const uint8_t> bytes) { write(bytes.data(), bytes.size()); }
  void commit();
  std::FILE* stream() { return file_; }  // for libraries that write through a FILE*
  const std::string& name() const { return path_; }
  uint64_t bytes_written() const { return written_; }

 private:
  std::string path_;
  std::string temp_path_;
  std::FILE* file_ = nullptr;
  bool to_stdout_ = false;
  bool committed_ = false;
  uint64_t written_ = 0;
};

// True when name holds one printf-style integer field: %d, %0Nd or %Nd ("%%" is a percent).
bool is_sequence_pattern(const std::string& name);
// The name for frame number n. Throws usage_error for a pattern with a field other than one
// %d.
std::string sequence_name(const std::string& pattern, int64_t n);

bool file_exists(const std::string& path);
// Lower-case extension without the dot ("png"), empty when there is none.
std::string extension_of(const std::string& path);

}  // namespace zok_tool
