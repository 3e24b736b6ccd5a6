#pragma once
// Drops what it is given on its own thread (call-reaper), in order: outputs
// wait for their files and pipelines go to NULL there, never under a lock
// or on a GStreamer streaming thread.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace call::engine {

class Reaper {
 public:
  Reaper();
  ~Reaper();
  void drop(std::vector<std::shared_ptr<void>> items);
  // Blocks until everything handed over so far is dropped (tests, teardown).
  void flush();

 private:
  void run();
  std::mutex mutex_;  // guards queue_, busy_, quit_
  std::condition_variable cv_;
  std::deque<std::shared_ptr<void>> queue_;
  bool busy_ = false;
  bool quit_ = false;
  std::thread thread_;
};

}  // namespace call::engine
