// Inputs, outputs committed by rename, and name patterns.
#include "file_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "error.h"

namespace zok_tool {
namespace {

std::string system_reason() { return std::strerror(errno); }

}  // namespace

input_file::input_file(const std::string& path) : name_(path == "-" ? "standard input" : path) {
  if (path == "-") {
    file_ = stdin;
  } else {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
      throw tool_error(path + ": is a directory");
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) throw tool_error(path + ": cannot open: " + system_reason());
    owned_ = true;
    if (S_ISREG(info.st_mode)) size_ = int64_t(info.st_size);
  }
}

input_file::~input_file() {
  if (owned_) std::fclose(file_);
}

size_t input_file::read(void* data, size_t size) {
  auto* out = static_cast<uint8_t*>(data);
  const size_t from_ahead = std::min(size, ahead_.size());
  if (from_ahead > 0) {
    std::memcpy(out, ahead_.data(), from_ahead);
    ahead_.erase(ahead_.begin(), ahead_.begin() + std::ptrdiff_t(from_ahead));
  }
  size_t got = from_ahead;
  if (got < size) {
    got += std::fread(out + got, 1, size - got, file_);
    if (got < size && std::ferror(file_)) throw tool_error(name_ + ": read error");
  }
  position_ += got;
  return got;
}

std::span<const uint8_t> input_file::peek(size_t size) {
  if (ahead_.size() < size) {
    const size_t have = ahead_.size();
    ahead_.resize(size);
    const size_t got = std::fread(ahead_.data() + have, 1, size - have, file_);
    if (got < size - have && std::ferror(file_)) throw tool_error(name_ + ": read error");
    ahead_.resize(have + got);
  }
  return std::span<const uint8_t>(ahead_.data(), std::min(size, ahead_.size()));
}

void input_file::seek(uint64_t offset) {
  if (offset == position_) return;
  if (size_ < 0) {
    if (offset < position_)
      throw tool_error(name_ + ": cannot go back in a stream that is not a regular file");
    uint8_t block[65536];
    while (position_ < offset) {
      const size_t want = size_t(std::min<uint64_t>(sizeof block, offset - position_));
      if (read(block, want) < want) return;  // the end: the next read finds nothing
    }
    return;
  }
  if (::fseeko(file_, off_t(offset), SEEK_SET) != 0)
    throw tool_error(name_ + ": cannot seek: " + system_reason());
  ahead_.clear();
  position_ = offset;
}

bool input_file::at_end() { return peek(1).empty(); }

std::vector<uint8_t> input_file::read_all() {
  std::vector<uint8_t> out;
  uint8_t block[65536];
  for (;;) {
    const size_t got = read(block, sizeof block);
    out.insert(out.end(), block, block + got);
    if (got < sizeof block) break;
  }
  return out;
}

output_file::output_file(const std::string& path) : path_(path) {
  if (path == "-") {
    to_stdout_ = true;
    file_ = stdout;
    path_ = "standard output";
    return;
  }
  static std::atomic<int> counter{0};
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.empty()) throw tool_error(path + ": not a file name");
  temp_path_ = dir + "." + base + ".tmp-" + std::to_string(::getpid()) + "-" +
               std::to_string(counter++);
  file_ = std::fopen(temp_path_.c_str(), "wb");
  if (file_ == nullptr) throw tool_error(path + ": cannot create: " + system_reason());
}

output_file::~output_file() {
  if (to_stdout_ || committed_) return;
  std::fclose(file_);
  std::remove(temp_path_.c_str());
}

void output_file::write(const void* data, size_t size) {
  if (size == 0) return;
  if (std::fwrite(data, 1, size, file_) != size)
    throw tool_error(path_ + ": write error: " + system_reason());
  written_ += size;
}

void output_file::commit() {
  if (committed_) return;
  if (to_stdout_) {
    if (std::fflush(file_) != 0) throw tool_error("standard output: write error");
    committed_ = true;
    return;
  }
  const int flushed = std::fflush(file_);
  const int closed = std::fclose(file_);
  file_ = nullptr;
  committed_ = true;  // the stream is gone either way; failure removes the temporary below
  if (flushed != 0 || closed != 0) {
    std::remove(temp_path_.c_str());
    throw tool_error(path_ + ": write error: " + system_reason());
  }
  if (std::rename(temp_path_.c_str(), path_.c_str()) != 0) {
    const std::string reason = system_reason();
    std::remove(temp_path_.c_str());
    throw tool_error(path_ + ": cannot create: " + reason);
  }
}

namespace {

// Finds the one integer field; returns false for none, throws for a malformed or second one.
bool find_field(const std::string& pattern, size_t& begin, size_t& end) {
  bool found = false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') continue;
    if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[j]))) ++j;
    if (j >= pattern.size() || pattern[j] != 'd' || j - i > 4)
      throw usage_error("'" + pattern + "': only %d, %0Nd or %% may follow a percent sign");
    if (found) throw usage_error("'" + pattern + "': more than one %d in the name");
    found = true;
    begin = i;
    end = j + 1;
    i = j;
  }
  return found;
}

std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    out += s[i];
    if (s[i] == '%' && i + 1 < s.size() && s[i + 1] == '%') ++i;
  }
  return out;
}

}  // namespace

bool is_sequence_pattern(const std::string& name) {
  size_t b = 0, e = 0;
  return find_field(name, b, e);
}

std::string sequence_name(const std::string& pattern, int64_t n) {
  size_t b = 0, e = 0;
  if (!find_field(pattern, b, e)) return unescape(pattern);
  const std::string field = pattern.substr(b + 1, e - b - 2);  // "", "4" or "04"
  std::string digits = std::to_string(n);
  const size_t width = field.empty() ? 0 : size_t(std::stoi(field));
  const char fill = !field.empty() && field[0] == '0' ? '0' : ' ';
  if (digits.size() < width) digits.insert(0, width - digits.size(), fill);
  return unescape(pattern.substr(0, b)) + digits + unescape(pattern.substr(e));
}

bool file_exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::string extension_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

}  // namespace zok_tool
