/*
 * Writes settings files on a background thread so that the saving thread need not wait for the
 * disk. Saves go into a queue holding at most one waiting job per path; run takes jobs from the
 * front and write_one carries them out with the mutex released. If the thread cannot start,
 * enqueue writes in the calling thread instead. The destructor lets the queue drain before it
 * joins.
 */
#include "tavlin/settings_writer.hpp"

#include <algorithm>
#include <exception>

#include "tavlin/log.hpp"
#include "tavlin/worker.hpp"

namespace tavlin {

namespace {
spdlog::logger& writer_log() { return log::logger("tavlin::settings"); }
}  // namespace

SettingsWriter::SettingsWriter() : SettingsWriter(Options{}) {}

SettingsWriter::SettingsWriter(Options options) : options_(std::move(options)) {
  auto thread = start_worker(options_.thread_name, [this] { run(); });
  if (thread) {
    thread_ = std::move(*thread);
    threaded_ = true;
  } else {
    writer_log().warn("settings are written by the saving thread: {}", thread.error().to_string());
  }
}

SettingsWriter::~SettingsWriter() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

SettingsWriter& SettingsWriter::shared() {
  static SettingsWriter* writer = new SettingsWriter();  // never destroyed
  return *writer;
}

void SettingsWriter::save(std::filesystem::path path, std::string bytes, files::WriteOptions options) {
  // Copied first, because `path` itself is moved into enqueue while the write still needs it.
  const std::filesystem::path target = path;
  enqueue(std::move(path), [target, bytes = std::move(bytes), options]() -> Result<void> {
    return files::atomic_write(target, bytes, options);
  });
}

void SettingsWriter::save(std::filesystem::path path, WriteFn write) {
  enqueue(std::move(path), std::move(write));
}

void SettingsWriter::enqueue(std::filesystem::path path, WriteFn write) {
  std::unique_lock lock(mutex_);
  const uint64_t number = ++saves_;
  // A job being written has already left the queue, so a new save for its path is queued behind
  // it.
  auto same = std::find_if(jobs_.begin(), jobs_.end(), [&](const Job& job) { return job.path == path; });
  if (same != jobs_.end()) {
    // Saves A, B, A get numbers 1, 2, 3, but A's job keeps 1. A flush that began at 2 thus still
    // waits for A.
    same->write = std::move(write);  // the latest content wins; `first` stays
  } else {
    jobs_.push_back(Job{std::move(path), std::move(write), number});
  }
  if (!threaded_) {
    while (!jobs_.empty()) write_one(lock);
    return;
  }
  lock.unlock();
  wake_.notify_all();
}

// Enter with the lock held and jobs_ not empty; the lock is held again on return. The write and
// on_error run unlocked, so other threads can save meanwhile.
void SettingsWriter::write_one(std::unique_lock<std::mutex>& lock) {
  Job job = std::move(jobs_.front());
  jobs_.pop_front();
  // Marks the popped job as unfinished, or done_through would miss it.
  busy_ = job.first;
  lock.unlock();
  Result<void> written;
  try {
    written = job.write();
  } catch (const std::exception& e) {
    written = fail("{}", e.what());
  }
  if (!written) {
    if (options_.on_error) {
      options_.on_error(job.path, written.error());
    } else {
      writer_log().warn("settings not saved to {}: {}", job.path.string(), written.error().to_string());
    }
  }
  job.write = nullptr;  // release what the write held outside the lock
  lock.lock();
  if (written) {
    last_error_.reset();
  } else {
    // Holds the outcome of the latest write alone: a later success, even for another path, clears
    // it.
    last_error_ = written.error();
  }
  busy_.reset();
  done_.notify_all();
}

void SettingsWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return quit_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // quit, with everything written
    write_one(lock);
  }
}

bool SettingsWriter::done_through(uint64_t number) const {
  if (busy_ && *busy_ <= number) return false;
  return std::none_of(jobs_.begin(), jobs_.end(), [&](const Job& job) { return job.first <= number; });
}

// Waits for saves made before the call, not for new paths added during it. False means the limit
// passed; true means the writes ended, even if some failed.
bool SettingsWriter::flush(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  const uint64_t number = saves_;
  return done_.wait_for(lock, limit, [&] { return done_through(number); });
}

std::optional<Error> SettingsWriter::last_error() const {
  std::lock_guard lock(mutex_);
  return last_error_;
}

}  // namespace tavlin
