// SPDX-License-Identifier: BSD-2-Clause
// slice_pool.h - a few long-lived threads that decode the slice ranges of one frame at once.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zok::gst {

// run(n, job) calls job(0) .. job(n - 1), job(0) on the calling thread and the others on the
// pool's threads, and returns when all have returned. The threads are made once and wait
// between frames; n - 1 must not exceed the count the pool was made with.
class slice_pool {
 public:
  explicit slice_pool(int helpers);
  ~slice_pool();
  slice_pool(const slice_pool&) = delete;
  slice_pool& operator=(const slice_pool&) = delete;

  int helpers() const { return int(threads_.size()); }
  void run(int n, const std::function<void(int)>& job);

 private:
  void work(int index);

  std::mutex mutex_;
  std::condition_variable start_;
  std::condition_variable done_;
  const std::function<void(int)>* job_ = nullptr;
  int jobs_ = 0;        // jobs of the current round, the caller's included
  int pending_ = 0;     // helpers' jobs of the current round not yet finished
  unsigned round_ = 0;  // counts rounds, so a helper runs each round once
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace zok::gst
