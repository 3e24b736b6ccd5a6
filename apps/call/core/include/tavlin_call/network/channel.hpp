#pragma once
// The queues between the engine's threads and the connection to the hub:
// messages for the hub, and the signals each guest's peer sends its guest.
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "call_server/messages.hpp"
#include "tavlin/json.hpp"

namespace call::network {

// An unbounded first-in-first-out queue between threads. Pushing never
// blocks; `wake` (set by the receiver at construction, must not block and
// must not touch the queue) is called after every push.
template <class T>
class Channel {
 public:
  explicit Channel(std::function<void()> wake = {}) : wake_(std::move(wake)) {}
  // `wake` runs under the queue's lock, so once close() has returned it is
  // never called again (its target may then go away).
  void push(T value) {
    std::lock_guard l(mutex_);
    if (closed_) return;
    queue_.push_back(std::move(value));
    if (wake_) wake_();
  }
  std::optional<T> pop() {
    std::lock_guard l(mutex_);
    if (queue_.empty()) return std::nullopt;
    T v = std::move(queue_.front());
    queue_.pop_front();
    return v;
  }
  void close() {
    std::lock_guard l(mutex_);
    closed_ = true;
    queue_.clear();
  }

 private:
  std::mutex mutex_;  // guards queue_, closed_
  std::deque<T> queue_;
  bool closed_ = false;
  const std::function<void()> wake_;
};

using SignalChannel = Channel<call_server::ClientMessage>;
using PeerSignal = std::pair<uint8_t, tavlin::json::Value>;
using PeerSignalChannel = Channel<PeerSignal>;

}  // namespace call::network
