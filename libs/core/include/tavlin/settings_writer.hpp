#pragma once
// Saves settings files on a background thread so a window never waits for
// the disk. Saves are merged per path: a save for a path whose earlier save
// is still waiting replaces it, so a burst (one save per keystroke) ends in
// one write of the latest content. The queue is bounded by the number of
// distinct paths. Each file is written whole through files::atomic_write.
//
// Threads: save(), flush() and last_error() from any thread; the writer
// thread ("settings-writer" unless named otherwise) does the writing and
// calls the error callback.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "tavlin/error.hpp"
#include "tavlin/files.hpp"

namespace tavlin {

class SettingsWriter {
 public:
  // Called on the writer thread after a write failed (log it, or post it
  // to the window). Never called under the writer's lock. Without one, the
  // writer logs the failure itself (target "tavlin::settings").
  using OnError = std::function<void(const std::filesystem::path&, const Error&)>;
  // A write done by the caller's own code (for files written through a
  // type's own save function); must not throw.
  using WriteFn = std::move_only_function<Result<void>()>;

  struct Options {
    std::string thread_name = "settings-writer";
    OnError on_error;  // empty: failures are only logged (and last_error())
  };

  SettingsWriter();
  explicit SettingsWriter(Options options);
  // Writes what is still waiting, then ends the thread.
  ~SettingsWriter();
  SettingsWriter(const SettingsWriter&) = delete;
  SettingsWriter& operator=(const SettingsWriter&) = delete;

  // One writer for the whole process, started on first use and never
  // destroyed (a save may still be running at exit).
  static SettingsWriter& shared();

  // Queues `bytes` as the whole new content of `path`; returns at once.
  void save(std::filesystem::path path, std::string bytes, files::WriteOptions options = {});
  // Queues a write done by `write`, merged with other saves of `path` the
  // same way.
  void save(std::filesystem::path path, WriteFn write);

  // Waits until every save queued before this call is on disk (or failed),
  // at most `limit`. True when they all were.
  bool flush(std::chrono::milliseconds limit = std::chrono::seconds(10));

  // The failure of the latest write, cleared by the next write that works.
  std::optional<Error> last_error() const;

 private:
  struct Job {
    std::filesystem::path path;
    WriteFn write;
    uint64_t first = 0;  // number of the oldest save this job carries
  };
  void enqueue(std::filesystem::path path, WriteFn write);
  void run();
  // Writes one job (lock released meanwhile); true when it was written.
  void write_one(std::unique_lock<std::mutex>& lock);
  bool done_through(uint64_t number) const;

  Options options_;
  mutable std::mutex mutex_;      // guards everything below but thread_
  std::condition_variable wake_;  // a job or quit_
  std::condition_variable done_;  // a job finished
  std::deque<Job> jobs_;
  std::optional<uint64_t> busy_;  // `first` of the job being written
  uint64_t saves_ = 0;            // saves numbered 1, 2, ...
  std::optional<Error> last_error_;
  bool quit_ = false;
  bool threaded_ = false;  // false when no thread could start: save() writes at once
  std::thread thread_;
};

}  // namespace tavlin
