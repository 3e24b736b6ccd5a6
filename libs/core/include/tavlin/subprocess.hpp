#pragma once
// Child processes (office converter, pdftoppm, the web browser, the peers
// tests start): started directly (never through a shell) in a process group
// of their own, so that killing the group also ends the helpers they start;
// killed and reaped when dropped.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tavlin/error.hpp"

namespace tavlin {

class Subprocess {
 public:
  struct Options {
    bool search_path = true;   // find argv[0] in PATH unless it holds a "/"
    bool null_stdin = true;    // else inherited
    bool null_output = false;  // stdout and stderr to /dev/null, else inherited
    // When set: stdout or stderr into this file, created or truncated
    // (mode 0644); overrides null_output for that stream.
    std::filesystem::path stdout_path;
    std::filesystem::path stderr_path;
    // Descriptors of ours that the child gets as the given numbers.
    std::vector<std::pair<int, int>> fds;
    // "NAME=value" entries that replace or add to the inherited environment.
    std::vector<std::string> environment;
  };
  // How a wait ended.
  enum class Ended { Exited, TimedOut, Stopped };
  struct Outcome {
    Ended how = Ended::Exited;
    int exit_code = -1;  // for Exited: the exit status, -1 after a signal
  };

  Subprocess() = default;
  // The system's error when the program cannot be started.
  static tavlin::Result<Subprocess> start(const std::vector<std::string>& argv, const Options& options);
  // Kills the group and reaps the child.
  ~Subprocess();
  Subprocess(Subprocess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  Subprocess& operator=(Subprocess&& other) noexcept;

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }

  // Waits for the child to exit, at most `limit`; polls `stop` (when given)
  // every 50 ms. On a time-out or a stop the group is killed and reaped.
  Outcome wait(std::chrono::milliseconds limit, const std::atomic<bool>* stop);
  // SIGKILL to the whole group, then reaps the child. Errors are ignored.
  void kill();
  // SIGTERM to the whole group, up to `grace` for the child to exit, then
  // kill(): for peers that should get the chance to end cleanly.
  void terminate(std::chrono::milliseconds grace);
  // Whether the child has exited; it is not reaped, so its group can still
  // be killed.
  bool exited() const;

 private:
  explicit Subprocess(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
};

}  // namespace tavlin
