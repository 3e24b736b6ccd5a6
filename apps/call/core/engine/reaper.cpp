// The reaper thread.
#include "tavlin_call/engine/reaper.hpp"

#include "tavlin/log.hpp"
#include "tavlin/worker.hpp"

namespace call::engine {

// Releases objects on a thread of its own, so that slow destructors do not hold up whoever drops
// them. drop() queues references, run() lets them go one at a time, and flush() waits until that
// is done. The destructor lets the queue empty before it joins the thread.
Reaper::Reaper() {
  auto started = tavlin::start_worker("call-reaper", [this] { run(); });
  if (started) {
    thread_ = std::move(*started);
  } else {
    // Without the thread, drop() lets go of what it gets at once.
    tavlin::log::logger("call::engine").error("call-reaper: {}", started.error().to_string());
  }
}

Reaper::~Reaper() {
  {
    std::lock_guard l(mutex_);
    quit_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Reaper::drop(std::vector<std::shared_ptr<void>> items) {
  if (items.empty()) return;
  if (!thread_.joinable()) {
    items.clear();
    return;
  }
  {
    std::lock_guard l(mutex_);
    for (auto& i : items) queue_.push_back(std::move(i));
  }
  cv_.notify_all();
}

void Reaper::flush() {
  std::unique_lock l(mutex_);
  cv_.wait(l, [&] { return queue_.empty() && !busy_; });
}

void Reaper::run() {
  std::unique_lock l(mutex_);
  for (;;) {
    cv_.wait(l, [&] { return quit_ || !queue_.empty(); });
    if (queue_.empty()) return;  // quit with nothing left
    std::shared_ptr<void> item = std::move(queue_.front());
    queue_.pop_front();
    // Marks the item as still in work while the mutex is open; otherwise flush() could return
    // before its destructor has finished.
    busy_ = true;
    l.unlock();
    item.reset();
    l.lock();
    busy_ = false;
    cv_.notify_all();
  }
}

}  // namespace call::engine
