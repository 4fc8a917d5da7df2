// SPDX-License-Identifier: BSD-2-Clause
// The tool's parsers read files by name; the tool fuzz targets hand them each input as an
// anonymous in-memory file, named through /proc/self/fd, so no disk file is written per run.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "fuzz_common.h"

namespace zok::fuzz {

class memory_file {
 public:
  memory_file() : fd_(::memfd_create("zok-fuzz-input", 0)) {
    if (fd_ < 0) fail("memfd_create");
  }
  ~memory_file() { ::close(fd_); }
  memory_file(const memory_file&) = delete;
  memory_file& operator=(const memory_file&) = delete;

  // Replaces the file's contents; returns a name that opens them from the start.
  const std::string& hold(const uint8_t* data, size_t size) {
    if (::ftruncate(fd_, 0) != 0) fail("ftruncate");
    size_t done = 0;
    while (done < size) {
      const ssize_t n = ::pwrite(fd_, data + done, size - done, off_t(done));
      if (n <= 0) fail("pwrite", long(n));
      done += size_t(n);
    }
    return name_;
  }

 private:
  int fd_;
  std::string name_ = "/proc/self/fd/" + std::to_string(fd_);
};

}  // namespace zok::fuzz
