// SPDX-License-Identifier: BSD-2-Clause
#include "slice_pool.h"

namespace zok::gst {

// Runs one job per round: run() publishes the job and a new round number under mutex_, helpers
// with an index below n call it unlocked, and the last one done wakes run(). Since run() waits for
// them, the job pointer outlives its use.
slice_pool::slice_pool(int helpers) {
  threads_.reserve(size_t(helpers));
  for (int i = 0; i < helpers; ++i) threads_.emplace_back([this, i] { work(i + 1); });
}

slice_pool::~slice_pool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  start_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void slice_pool::run(int n, const std::function<void(int)>& job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job_ = &job;
    jobs_ = n;
    pending_ = n - 1;
    ++round_;
  }
  if (n > 1) start_.notify_all();
  job(0);
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [this] { return pending_ == 0; });
  job_ = nullptr;
}

void slice_pool::work(int index) {
  unsigned seen = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    start_.wait(lock, [&] { return stopping_ || round_ != seen; });
    if (stopping_) return;
    // A helper with no part in some rounds may sleep through them and catches up here to the
    // latest number.
    seen = round_;
    if (index >= jobs_) continue;  // this round needs fewer threads
    const std::function<void(int)>* job = job_;
    lock.unlock();
    (*job)(index);
    lock.lock();
    if (--pending_ == 0) done_.notify_one();
  }
}

}  // namespace zok::gst
