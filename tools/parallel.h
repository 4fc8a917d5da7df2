// SPDX-License-Identifier: BSD-2-Clause
// Threads for the tool: a fixed pool of workers and an ordered pipeline that reads items on
// the calling thread, works on several at once in the pool, and hands them back in order.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zok_tool {

// The default thread count: all cores.
int default_thread_count();

// How many items a pipeline keeps in flight for `threads` workers when each item holds about
// `item_bytes` of memory: two more than the threads (one being read, one waiting to be
// written), but no more than a budget of 128 MB of items allows, and at least 2. The budget
// is what keeps a long sequence or a large thread count in bounded memory.
size_t pipeline_window(int threads, uint64_t item_bytes);
// The same for a pipeline whose items hold only `item_bytes` between the steps, while most of
// the memory is what a worker takes for the item it works on (`worker_bytes`: a picture file
// read, decoded and converted, or a picture made and written, freed before the next item): at
// most min(threads, window) items are worked on at once. The window is then up to one and a
// half times the threads and two more, so that workers seldom wait for an item that is slow
// to finish before the later ones can go; the same 128 MB budget covers both, and the window
// is at least 2.
size_t pipeline_window(int threads, uint64_t item_bytes, uint64_t worker_bytes);

// Keeps the memory of freed pictures in the process for the next ones rather than giving it
// back to the system at once: a pipeline that makes a picture of each file anew (and frees it
// when the file is coded or written) would otherwise take fresh pages, and the faults that
// fill them, for every file. The memory kept is what the workers used at their peak, so the
// pipeline's bound holds. Only where the C library allows it; call before the pool starts.
void reuse_freed_memory();

class task_pool {
 public:
  explicit task_pool(int threads);
  ~task_pool();
  task_pool(const task_pool&) = delete;
  task_pool& operator=(const task_pool&) = delete;

  int size() const { return int(workers_.size()); }
  std::future<void> submit(std::function<void()> task);

 private:
  void run();
  std::vector<std::thread> workers_;
  std::deque<std::function<void()>> queue_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
};

namespace detail {

// The state of one run_ordered call: its entries (an item and the futures of its parts), the
// free ones, and those in flight in the order they were produced. read() runs on the reading
// thread, consume_all() on the calling thread; the mutex guards the lists and the flags.
template <typename Item>
class ordered_run {
 public:
  ordered_run(task_pool& pool, int parts, const size_t& window,
              const std::function<void(Item&, int)>& work, const std::function<void(Item&)>& finish)
      : pool_(pool), parts_(parts), window_(window), work_(work), finish_(finish) {}

  // The reading thread: fills free entries from produce and starts their parts, until produce
  // returns false or throws (kept for rethrow_produce_failure) or the run stops.
  void read(const std::function<bool(Item&)>& produce) {
    while (entry* e = take_free_entry()) {
      bool more = false;
      try {
        more = produce(e->item);
      } catch (...) {
        produce_failure_ = std::current_exception();
      }
      if (!more) break;
      start_parts(e);
      std::lock_guard<std::mutex> lock(mutex_);
      flight_.push_back(e);
      changed_.notify_all();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    produced_all_ = true;
    changed_.notify_all();
  }

  // The calling thread: consumes the items in order, each once all its parts are done; a failed
  // part's exception, or consume's, leaves here.
  void consume_all(const std::function<void(Item&)>& consume) {
    while (entry* e = next_in_order()) {
      for (auto& f : e->parts) f.wait();
      for (auto& f : e->parts) f.get();  // the first failed part's exception
      consume(e->item);
      std::lock_guard<std::mutex> lock(mutex_);
      spare_.push_back(e);
      changed_.notify_all();
    }
  }

  // After consume_all failed: the reading thread reads no more.
  void stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }

  // Workers still hold pointers into the items until their parts end.
  void wait_for_parts() {
    for (auto& e : entries_)
      for (auto& f : e->parts)
        if (f.valid()) f.wait();
  }

  void rethrow_produce_failure() {
    if (produce_failure_) std::rethrow_exception(produce_failure_);
  }

 private:
  struct entry {
    Item item;
    std::atomic<int> remaining{0};
    std::atomic<bool> failed{false};
    std::vector<std::future<void>> parts;
  };

  // A spare entry, or a new one while fewer than `window` exist; null once the run stops.
  entry* take_free_entry() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] {
      return stopping_ || !spare_.empty() || entries_.size() < std::max<size_t>(window_, 1);
    });
    if (stopping_) return nullptr;
    if (!spare_.empty()) {
      entry* e = spare_.back();
      spare_.pop_back();
      return e;
    }
    entries_.push_back(std::make_unique<entry>());
    return entries_.back().get();
  }

  void start_parts(entry* e) {
    e->parts.clear();
    e->failed = false;
    e->remaining = parts_;
    for (int p = 0; p < parts_; ++p)
      e->parts.push_back(pool_.submit([e, p, this] {
        try {
          work_(e->item, p);
        } catch (...) {
          e->failed = true;
          --e->remaining;
          throw;
        }
        // The last part to end finishes the item, unless one of its parts failed.
        if (--e->remaining == 0 && !e->failed && finish_) finish_(e->item);
      }));
  }

  // The oldest item in flight, waiting for one; null once every item has been consumed.
  entry* next_in_order() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return produced_all_ || !flight_.empty(); });
    if (flight_.empty()) return nullptr;
    entry* e = flight_.front();
    flight_.pop_front();
    return e;
  }

  task_pool& pool_;
  const int parts_;
  const size_t& window_;
  const std::function<void(Item&, int)>& work_;
  const std::function<void(Item&)>& finish_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<entry>> entries_;  // every entry made, at most `window`
  std::vector<entry*> spare_;                    // entries free for the next item
  std::deque<entry*> flight_;                    // produced, in order, not yet consumed
  bool produced_all_ = false;                    // the reading thread has stopped
  bool stopping_ = false;                        // consume failed: read no more
  std::exception_ptr produce_failure_;
};

}  // namespace detail

// Pulls items from produce (on a reading thread of its own) until it returns false, runs
// work(item, part) for part 0 .. parts - 1 of each item on the pool, then finish(item) on the
// pool once every part of the item is done (finish may be empty), and calls consume(item) on
// the calling thread in the order the items were produced, so reading, the work and the
// writing all overlap. At most `window` items are in flight; their Items are used again for
// later ones (buffers keep their memory, so a long sequence costs no new allocations), which
// means each stage must set what a later stage reads rather than count on a fresh Item (an
// item's buffers hold an earlier item's bytes until they are written over). produce runs on one
// thread and consume on another: what they share must be safe for that (the pool and the
// item itself are). An exception from work or finish is rethrown when its item's turn to be
// consumed comes, so every earlier item is consumed first; one from produce is rethrown after
// every item produced before it has been consumed. Once consume (or the rethrow for an item)
// throws, no more items are produced.
//
// `window` is read by the reading thread before each item, so produce may change it (when the
// first item tells how large the items are).
template <typename Item>
void run_ordered(task_pool& pool, int parts, const size_t& window,
                 const std::function<bool(Item&)>& produce,
                 const std::function<void(Item&, int)>& work,
                 const std::function<void(Item&)>& finish,
                 const std::function<void(Item&)>& consume) {
  detail::ordered_run<Item> run(pool, parts, window, work, finish);
  std::thread reader([&] { run.read(produce); });
  try {
    run.consume_all(consume);
  } catch (...) {
    run.stop();
    reader.join();
    run.wait_for_parts();
    throw;
  }
  reader.join();
  run.rethrow_produce_failure();
}

}  // namespace zok_tool
