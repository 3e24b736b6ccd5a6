#pragma once
// Background jobs of the update step: a job runs on a thread of its own and
// its result comes back as a Message through the returned Task.
#include <functional>
#include <future>
#include <memory>
#include <string_view>
#include <utility>

#include "tavlin_titles/app/message.hpp"

namespace tavlin_5 {

inline constexpr std::string_view kWorkerStopped = "worker stopped";

// Starts a thread for a job; throws (std::system_error) when none can start.
using ThreadStarter = std::function<void(std::function<void()>)>;
ThreadStarter default_thread_starter();

// Runs `job` on a detached thread of its own; the task waits for its value
// off the interface thread and posts `done(value)`, or `stopped()` when the
// job threw or its thread could not start.
template <class T>
Task background(std::function<T()> job, std::function<Message(T)> done, std::function<Message()> stopped,
                const ThreadStarter& start = default_thread_starter()) {
  auto promise = std::make_shared<std::promise<T>>();
  std::future<T> future = promise->get_future();
  try {
    start([promise, job = std::move(job)]() mutable {
      try {
        promise->set_value(job());
      } catch (...) {
        // The promise goes unset: the waiting side reads "worker stopped".
      }
    });
  } catch (...) {
  }
  auto shared = std::make_shared<std::future<T>>(std::move(future));
  return Task::perform([shared, done = std::move(done), stopped = std::move(stopped)]() -> Message {
    try {
      return done(shared->get());
    } catch (...) {
      return stopped();
    }
  });
}

}  // namespace tavlin_5
