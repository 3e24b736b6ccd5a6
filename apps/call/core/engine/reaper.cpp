// The reaper thread.
#include "tavlin_call/engine/reaper.hpp"

#include <pthread.h>

namespace call::engine {

Reaper::Reaper() : thread_([this] { run(); }) {}

Reaper::~Reaper() {
  {
    std::lock_guard l(mutex_);
    quit_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void Reaper::drop(std::vector<std::shared_ptr<void>> items) {
  if (items.empty()) return;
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
  pthread_setname_np(pthread_self(), "call-reaper");
  std::unique_lock l(mutex_);
  for (;;) {
    cv_.wait(l, [&] { return quit_ || !queue_.empty(); });
    if (queue_.empty()) return;  // quit with nothing left
    std::shared_ptr<void> item = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    l.unlock();
    item.reset();
    l.lock();
    busy_ = false;
    cv_.notify_all();
  }
}

}  // namespace call::engine
