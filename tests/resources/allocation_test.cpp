// SPDX-License-Identifier: BSD-2-Clause
// Neither entry point takes memory from the heap: the global allocation functions of this
// program are replaced by counting ones, and every kind of call must leave the count at 0.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstddef>
#include <new>
#include <vector>

#include "calls.h"

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
void* volatile kept;

void note() {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

// C allocation, where the C library lets a program interpose its own functions (glibc, whose
// real ones stay reachable as __libc_*) and no sanitizer has already replaced them.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define ZOK_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZOK_SANITIZED 1
#endif
#if defined(__GLIBC__) && !defined(ZOK_SANITIZED)
#define ZOK_COUNT_MALLOC 1
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t n) {
  note();
  return __libc_malloc(n);
}
void* calloc(size_t count, size_t n) {
  note();
  return __libc_calloc(count, n);
}
void* realloc(void* p, size_t n) {
  note();
  return __libc_realloc(p, n);
}
void* memalign(size_t align, size_t n) {
  note();
  return __libc_memalign(align, n);
}
void* aligned_alloc(size_t align, size_t n) {
  note();
  return __libc_memalign(align, n);
}
int posix_memalign(void** out, size_t align, size_t n) {
  note();
  void* p = __libc_memalign(align, n);
  if (p == nullptr) return 12;  // ENOMEM
  *out = p;
  return 0;
}
void free(void* p) { __libc_free(p); }
}
#endif

// Memory for the C++ forms, taken without counting a second time.
void* raw_alloc(size_t n, size_t align) {
#ifdef ZOK_COUNT_MALLOC
  return __libc_memalign(align, n ? n : 1);
#else
  return std::aligned_alloc(align, ((n ? n : 1) + align - 1) / align * align);
#endif
}
void raw_free(void* p) {
#ifdef ZOK_COUNT_MALLOC
  __libc_free(p);
#else
  std::free(p);
#endif
}

// C++ allocation: every replaceable form that a library could reach.
void* operator new(size_t n) {
  note();
  if (void* p = raw_alloc(n, alignof(std::max_align_t))) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  note();
  return raw_alloc(n, alignof(std::max_align_t));
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void* operator new(size_t n, std::align_val_t a) {
  note();
  if (void* p = raw_alloc(n, size_t(a))) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n, std::align_val_t a) { return operator new(n, a); }
void operator delete(void* p) noexcept { raw_free(p); }
void operator delete[](void* p) noexcept { raw_free(p); }
void operator delete(void* p, size_t) noexcept { raw_free(p); }
void operator delete[](void* p, size_t) noexcept { raw_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { raw_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { raw_free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { raw_free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { raw_free(p); }

namespace zok::test {
namespace {

template <typename Body>
long allocations_during(Body&& body) {
  allocations.store(0);
  counting.store(true);
  body();
  counting.store(false);
  return allocations.load();
}

// The counters see what a call would do: otherwise a zero below proves nothing.
TEST(Allocation, TheCountersSeeAllocations) {
  EXPECT_EQ(allocations_during([] {
              int* volatile p = new int(7);
              delete p;
            }),
            1);
  EXPECT_EQ(allocations_during([] {
              std::vector<double> v(3);
              kept = v.data();
            }),
            1);
#ifdef ZOK_COUNT_MALLOC
  EXPECT_EQ(allocations_during([] {
              void* volatile p = std::malloc(100);
              std::free(p);
            }),
            1);
#endif
}

TEST(Allocation, NoCallAllocates) {
  for (const auto [width, height] : {std::pair{720, 486}, std::pair{1920, 1080}}) {
    const picture_under_test p = make_picture(width, height);
    ASSERT_GT(p.frame.size(), 0u);
    for (const call_case& c : call_cases()) {
      SCOPED_TRACE(::testing::Message() << width << "x" << height << ", " << c.name);
      call_buffers b;
      prepare(p, c, b);
      int32_t result = -1;
      EXPECT_EQ(allocations_during([&] { result = run(c, b); }), 0);
      if (c.encode) EXPECT_GT(result, 0);
    }
  }
}

}  // namespace
}  // namespace zok::test
