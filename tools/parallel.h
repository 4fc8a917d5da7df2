// Threads for the tool: a fixed pool of workers and an ordered pipeline that reads items on
// the calling thread, works on several at once in the pool, and hands them back in order.
#pragma once

#include <atomic>
#include <condition_variable>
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

// Pulls items from produce (on the calling thread) until it returns false, runs
// work(item, part) for part 0 .. parts - 1 of each item on the pool, then finish(item) on the
// pool once every part of the item is done (finish may be empty), and calls consume(item) on
// the calling thread in the order the items were produced. At most `window` items are in
// flight. An exception from work or finish is rethrown when its item's turn to be consumed
// comes, so every earlier item is consumed first; one from produce is rethrown after every
// item produced before it has been consumed.
template <typename Item>
void run_ordered(task_pool& pool, int parts, size_t window,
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
  std::deque<std::unique_ptr<entry>> flight;
  std::exception_ptr produce_failure;
  bool producing = true;
  auto wait_all = [&flight] {
    for (auto& e : flight)
      for (auto& f : e->parts)
        if (f.valid()) f.wait();
  };
  try {
    for (;;) {
      while (producing && flight.size() < window) {
        auto e = std::make_unique<entry>();
        try {
          producing = produce(e->item);
        } catch (...) {
          produce_failure = std::current_exception();
          producing = false;
        }
        if (!producing) break;
        entry* raw = e.get();
        raw->remaining = parts;
        for (int p = 0; p < parts; ++p)
          raw->parts.push_back(pool.submit([raw, p, &work, &finish] {
            try {
              work(raw->item, p);
            } catch (...) {
              raw->failed = true;
              --raw->remaining;
              throw;
            }
            // The last part to end finishes the item, unless one of its parts failed.
            if (--raw->remaining == 0 && !raw->failed && finish) finish(raw->item);
          }));
        flight.push_back(std::move(e));
      }
      if (flight.empty()) break;
      entry& front = *flight.front();
      for (auto& f : front.parts) f.wait();
      for (auto& f : front.parts) f.get();  // the first failed part's exception
      consume(front.item);
      flight.pop_front();
    }
  } catch (...) {
    wait_all();  // workers still hold pointers into the items
    throw;
  }
  if (produce_failure) std::rethrow_exception(produce_failure);
}

}  // namespace zok_tool
