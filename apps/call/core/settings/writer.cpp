// The background writer of the settings file.
#include "tavlin_call/settings/writer.hpp"

#include <pthread.h>

#include <algorithm>

namespace call::settings {

SettingsWriter::SettingsWriter(Write write, Failed failed)
    : write_(std::move(write)), failed_(std::move(failed)), thread_([this] { run(); }) {}

// A config still pending is written before the join returns, because run leaves its loop only when
// nothing is pending.
SettingsWriter::~SettingsWriter() {
  {
    std::lock_guard l(mutex_);
    quit_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void SettingsWriter::submit(uint64_t number, CallConfig config) {
  {
    std::lock_guard l(mutex_);
    // Only the newest config matters: with number 5 pending, 4 is dropped and 6 replaces it.
    if (number <= written_ || (pending_ && pending_->first >= number)) return;
    pending_.emplace(number, std::move(config));
  }
  cv_.notify_all();
}

void SettingsWriter::flush() {
  std::unique_lock l(mutex_);
  cv_.wait(l, [&] { return !pending_ && !busy_; });
}

void SettingsWriter::run() {
  pthread_setname_np(pthread_self(), "call-settings");
  std::unique_lock l(mutex_);
  for (;;) {
    cv_.wait(l, [&] { return quit_ || pending_; });
    if (!pending_) return;
    auto [number, config] = std::move(*pending_);
    pending_.reset();
    busy_ = true;
    l.unlock();
    // Runs unlocked so that submit does not wait for the disk; busy_ keeps flush waiting
    // meanwhile. A failed write still counts as written and is not retried.
    auto r = write_(config);
    if (!r) failed_(r.error().to_string());
    l.lock();
    written_ = std::max(written_, number);
    busy_ = false;
    cv_.notify_all();
  }
}

}  // namespace call::settings
