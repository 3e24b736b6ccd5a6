/*
 * Carries integer steps from any number of sender closures to one receiver through a deque guarded
 * by a single mutex. Both ends share ownership of that state, so either may be destroyed first.
 * Sender copies share one end object whose destructor marks the senders gone and wakes the
 * receiver; the receiver's destructor marks itself gone, and later sends return without queuing.
 */
#include "step_channel.hpp"

namespace tavlin_media::input {

struct StepChannel::Shared {
  std::mutex mutex;  // guards the fields below
  std::condition_variable changed;
  std::deque<int32_t> steps;
  bool senders_gone = false;
  bool receiver_gone = false;
};

namespace {

// Held by every copy of a StepSender; the last copy to go closes the channel.
struct SenderEnd {
  explicit SenderEnd(std::shared_ptr<StepChannel::Shared> s) : shared(std::move(s)) {}
  SenderEnd(const SenderEnd&) = delete;
  SenderEnd& operator=(const SenderEnd&) = delete;
  std::shared_ptr<StepChannel::Shared> shared;
  ~SenderEnd() {
    {
      std::lock_guard lock(shared->mutex);
      shared->senders_gone = true;
    }
    shared->changed.notify_all();
  }
};

}  // namespace

std::shared_ptr<StepChannel> StepChannel::open(StepSender& sender) {
  auto shared = std::make_shared<Shared>();
  auto end = std::make_shared<SenderEnd>(shared);
  sender = [end](int32_t step) {
    Shared& s = *end->shared;
    {
      std::lock_guard lock(s.mutex);
      if (s.receiver_gone) return;
      s.steps.push_back(step);
    }
    // Notifying after the unlock lets the woken receiver take the mutex at once.
    s.changed.notify_one();
  };
  return std::shared_ptr<StepChannel>(new StepChannel(std::move(shared)));
}

StepChannel::~StepChannel() {
  std::lock_guard lock(shared_->mutex);
  shared_->receiver_gone = true;
  // A surviving sender keeps Shared alive, so unread steps are freed here rather than with it.
  shared_->steps.clear();
}

StepChannel::Received StepChannel::receive_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(shared_->mutex);
  shared_->changed.wait_for(lock, timeout, [&] { return !shared_->steps.empty() || shared_->senders_gone; });
  // The queue is looked at before senders_gone, so nothing sent is lost: with step 3 queued and
  // the senders gone, this call returns Step 3 and the next one Closed.
  if (!shared_->steps.empty()) {
    const int32_t step = shared_->steps.front();
    shared_->steps.pop_front();
    return {Status::Step, step};
  }
  return {shared_->senders_gone ? Status::Closed : Status::Timeout, 0};
}

std::optional<int32_t> StepChannel::try_receive() {
  std::lock_guard lock(shared_->mutex);
  if (shared_->steps.empty()) return std::nullopt;
  const int32_t step = shared_->steps.front();
  shared_->steps.pop_front();
  return step;
}

std::shared_ptr<StepChannel> open_step_channel(InputRuntime& runtime) {
  StepSender sender;
  auto channel = StepChannel::open(sender);
  runtime.set_step_sender(std::move(sender));
  return channel;
}

}  // namespace tavlin_media::input
