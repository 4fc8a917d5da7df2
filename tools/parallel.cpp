// SPDX-License-Identifier: BSD-2-Clause
// The worker pool.
#include "parallel.h"

#include <algorithm>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zok_tool {

// Workers take tasks from one queue in the order submitted, and each task's future reports its end
// or its exception. One mutex guards the queue and the stop flag. Destroying the pool wakes the
// workers, lets them empty the queue and joins them.
int default_thread_count() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : int(n);
}

size_t pipeline_window(int threads, uint64_t item_bytes) {
  constexpr uint64_t budget = uint64_t{128} << 20;
  const uint64_t wanted = uint64_t(threads < 1 ? 1 : threads) + 2;
  // With 8 threads and 32 MB items, 10 are wanted but 4 fit, so the window is 4.
  const uint64_t affordable = item_bytes == 0 ? wanted : budget / item_bytes;
  return size_t(std::max<uint64_t>(2, std::min(wanted, affordable)));
}

size_t pipeline_window(int threads, uint64_t item_bytes, uint64_t worker_bytes) {
  constexpr uint64_t budget = uint64_t{128} << 20;
  const uint64_t workers = uint64_t(threads < 1 ? 1 : threads);
  size_t window = 2;
  for (uint64_t w = 3; w <= workers + workers / 2 + 2; ++w) {
    if (std::min(w, workers) * worker_bytes + w * item_bytes > budget) break;
    window = size_t(w);
  }
  return window;
}

void reuse_freed_memory() {
#if defined(__GLIBC__)
  // Blocks below 64 MB come from the heaps rather than a mapping of their own each, and a heap
  // gives back its top only beyond 256 MB free.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  // What each heap keeps is its largest picture: no more heaps than 8 keep them.
  mallopt(M_ARENA_MAX, 8);
#endif
}

task_pool::task_pool(int threads) {
  if (threads < 1) threads = 1;
  for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { run(); });
}

task_pool::~task_pool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : workers_) t.join();
}

std::future<void> task_pool::submit(std::function<void()> task) {
  // std::function needs a copyable callable and a packaged_task can't be copied, hence the shared
  // pointer.
  auto packaged = std::make_shared<std::packaged_task<void()>>(std::move(task));
  std::future<void> result = packaged->get_future();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.emplace_back([packaged] { (*packaged)(); });
  }
  wake_.notify_one();
  return result;
}

void task_pool::run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

}  // namespace zok_tool
