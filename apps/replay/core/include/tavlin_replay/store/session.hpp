#pragma once
// The per-process disk-cache folder "session-<pid>" under the cache root.
// Each session folder holds a marker file ".lock" that its process keeps
// locked (flock) while any engine of it uses the folder, so a later start
// can tell a dead session from a live one without trusting process ids.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "tavlin/error.hpp"

namespace tavlin_3::store {

namespace fs = std::filesystem;

inline constexpr std::string_view kSessionMarker = ".lock";

// The number after "session-": decimal u32 with an optional leading "+".
std::optional<uint32_t> session_number(std::string_view name);

// Removes every "session-<n>" folder of the root whose marker no live
// process holds locked; this process's own folder is left alone. A folder
// without a marker is removed only when /proc/<n> does not exist. Errors
// are ignored.
void sweep_stale_sessions(const fs::path& root);

// One engine's use of its session folder. The folder is created (0700,
// under a root that must be private) and its marker locked by the first
// use in the process; later engines of the process share it.
class SessionUse {
 public:
  static tavlin::Result<std::unique_ptr<SessionUse>> acquire(const fs::path& root, uint32_t pid);
  ~SessionUse();  // gives the use back at once
  SessionUse(const SessionUse&) = delete;
  SessionUse& operator=(const SessionUse&) = delete;

  const fs::path& dir() const { return dir_; }
  // Gives the use back after `delay` on a detached thread; when no engine of
  // the process uses the folder any more and it holds nothing but its
  // marker, the folder is removed.
  static void release_later(std::unique_ptr<SessionUse> use, double delay_secs);

 private:
  explicit SessionUse(fs::path dir) : dir_(std::move(dir)) {}
  fs::path dir_;
};

// The session folder name of a process.
fs::path session_dir(const fs::path& root, uint32_t pid);

}  // namespace tavlin_3::store
