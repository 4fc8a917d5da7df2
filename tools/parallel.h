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
  struct entry {
    Item item;
    std::atomic<int> remaining{0};
    std::atomic<bool> failed{false};
    std::vector<std::future<void>> parts;
  };
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::unique_ptr<entry>> entries;  // every entry made, at most `window`
  std::vector<entry*> spare;                    // entries free for the next item
  std::deque<entry*> flight;                    // produced, in order, not yet consumed
  bool produced_all = false;                    // the reading thread has stopped
  bool stopping = false;                        // consume failed: read no more
  std::exception_ptr produce_failure;

  std::thread reader([&] {
    for (;;) {
      entry* e = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] {
          return stopping || !spare.empty() || entries.size() < std::max<size_t>(window, 1);
        });
        if (stopping) break;
        if (!spare.empty()) {
          e = spare.back();
          spare.pop_back();
        } else {
          entries.push_back(std::make_unique<entry>());
          e = entries.back().get();
        }
      }
      bool more = false;
      try {
        more = produce(e->item);
      } catch (...) {
        produce_failure = std::current_exception();
      }
      if (!more) break;
      e->parts.clear();
      e->failed = false;
      e->remaining = parts;
      for (int p = 0; p < parts; ++p)
        e->parts.push_back(pool.submit([e, p, &work, &finish] {
          try {
            work(e->item, p);
          } catch (...) {
            e->failed = true;
            --e->remaining;
            throw;
          }
          // The last part to end finishes the item, unless one of its parts failed.
          if (--e->remaining == 0 && !e->failed && finish) finish(e->item);
        }));
      std::lock_guard<std::mutex> lock(mutex);
      flight.push_back(e);
      changed.notify_all();
    }
    std::lock_guard<std::mutex> lock(mutex);
    produced_all = true;
    changed.notify_all();
  });

  try {
    for (;;) {
      entry* e = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return produced_all || !flight.empty(); });
        if (flight.empty()) break;
        e = flight.front();
        flight.pop_front();
      }
      for (auto& f : e->parts) f.wait();
      for (auto& f : e->parts) f.get();  // the first failed part's exception
      consume(e->item);
      std::lock_guard<std::mutex> lock(mutex);
      spare.push_back(e);
      changed.notify_all();
    }
  } catch (...) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
      changed.notify_all();
    }
    reader.join();
    // Workers still hold pointers into the items.
    for (auto& e : entries)
      for (auto& f : e->parts)
        if (f.valid()) f.wait();
    throw;
  }
  reader.join();
  if (produce_failure) std::rethrow_exception(produce_failure);
}

}  // namespace zok_tool
