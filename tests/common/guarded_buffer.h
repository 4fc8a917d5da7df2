// SPDX-License-Identifier: BSD-2-Clause
// Test buffers that end right at an inaccessible page, so a read one byte past the end
// faults instead of passing unnoticed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#include <unistd.h>
#define ZOK_TEST_HAVE_GUARD_PAGES 1
#endif

namespace zok::test {

#ifdef ZOK_TEST_HAVE_GUARD_PAGES
// Holds a copy of `bytes` whose last byte is the last accessible byte before a PROT_NONE page.
class guarded_buffer {
 public:
  explicit guarded_buffer(const std::vector<uint8_t>& bytes) : size_(bytes.size()) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t data_pages = (size_ + page - 1) / page + 1;
    mapped_ = (data_pages + 1) * page;
    void* p = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
      base_ = nullptr;
      return;
    }
    base_ = static_cast<uint8_t*>(p);
    uint8_t* guard = base_ + data_pages * page;
    mprotect(guard, page, PROT_NONE);
    data_ = guard - size_;
    if (size_ != 0) std::memcpy(data_, bytes.data(), size_);
    mprotect(base_, data_pages * page, PROT_READ);  // the decoder must not write the frame
  }
  guarded_buffer(const guarded_buffer&) = delete;
  guarded_buffer& operator=(const guarded_buffer&) = delete;
  ~guarded_buffer() {
    if (base_ != nullptr) munmap(base_, mapped_);
  }
  bool ok() const { return base_ != nullptr; }
  const uint8_t* data() const { return data_; }
  const uint8_t* end() const { return data_ + size_; }
  size_t size() const { return size_; }

 private:
  size_t size_;
  size_t mapped_ = 0;
  uint8_t* base_ = nullptr;
  uint8_t* data_ = nullptr;
};
#endif

}  // namespace zok::test
