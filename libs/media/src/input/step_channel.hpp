#pragma once
// The step channel of playlist and slide loops: unbounded, many senders
// (copies of the runtime's StepSender), one receiver (the loop).
//
// The channel counts as closed when every sender copy is gone; steps sent
// after the receiver has gone are dropped, so nothing queues without a
// reader.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "tavlin_media/input.hpp"

namespace tavlin_media::input {

class StepChannel {
 public:
  enum class Status { Step, Timeout, Closed };
  struct Received {
    Status status = Status::Timeout;
    int32_t step = 0;
  };

  // A new channel with its receiving end; `sender` is the first sending end.
  static std::shared_ptr<StepChannel> open(StepSender& sender);
  ~StepChannel();  // the receiver is gone

  // Waits up to `timeout` for a step.
  Received receive_for(std::chrono::milliseconds timeout);
  // A step that is already waiting, without waiting.
  std::optional<int32_t> try_receive();

  struct Shared;

 private:
  explicit StepChannel(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

// Opens a channel, stores its sender in the runtime (replacing any earlier
// one) and returns the receiving end.
std::shared_ptr<StepChannel> open_step_channel(InputRuntime& runtime);

}  // namespace tavlin_media::input
