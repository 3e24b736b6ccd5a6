#include "tavlin_replay/store/session.hpp"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "tavlin/utf8.hpp"
#include "tavlin/worker.hpp"
#include "tavlin_replay/store/private_dirs.hpp"

namespace tavlin_3::store {

std::optional<uint32_t> session_number(std::string_view name) {
  constexpr std::string_view prefix = "session-";
  if (!name.starts_with(prefix)) return std::nullopt;
  std::string_view rest = name.substr(prefix.size());
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty() || rest.front() < '0' || rest.front() > '9') return std::nullopt;
  uint32_t n = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n, 10);
  if (ec != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  return n;
}

fs::path session_dir(const fs::path& root, uint32_t pid) { return root / ("session-" + std::to_string(pid)); }

namespace {

// True when some process holds the marker's lock.
std::optional<bool> marker_held(const fs::path& marker) {
  int fd = ::open(marker.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);  // releases our probe lock, if we got it
  return held;
}

// Process-wide: the session folders this process uses, with their locked
// marker and the number of engines using each. Never destroyed.
struct Registry {
  struct Entry {
    int fd = -1;
    int users = 0;
  };
  std::mutex mutex;  // guards entries
  std::map<fs::path, Entry> entries;
};
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

// Under the registry lock: removes the folder when only its marker is left.
void cleanup_locked(Registry& r, const fs::path& dir) {
  auto it = r.entries.find(dir);
  if (it == r.entries.end() || it->second.users > 0) return;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.path().filename() != kSessionMarker) return;  // camera folders still there
  }
  ::unlink((dir / kSessionMarker).c_str());
  ::rmdir(dir.c_str());
  ::close(it->second.fd);
  r.entries.erase(it);
}

}  // namespace

void sweep_stale_sessions(const fs::path& root) {
  const uint32_t self = uint32_t(::getpid());
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = tavlin::utf8::lossy(it->path().filename().string());
    auto n = session_number(name);
    if (!n || *n == self) continue;
    std::error_code type_ec;
    if (!it->is_directory(type_ec) || it->is_symlink(type_ec)) continue;
    auto held = marker_held(it->path() / kSessionMarker);
    bool stale = held ? !*held : !fs::exists("/proc/" + std::to_string(*n));
    if (!stale) continue;
    std::error_code rm_ec;
    fs::remove_all(it->path(), rm_ec);
  }
}

tavlin::Result<std::unique_ptr<SessionUse>> SessionUse::acquire(const fs::path& root, uint32_t pid) {
  if (auto ok = store::check_private_dir(root); !ok) {
    return std::unexpected(std::move(ok.error()).context(root.string()));
  }
  fs::path dir = session_dir(root, pid);
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.entries.find(dir);
  if (it != r.entries.end() && fs::exists(dir / kSessionMarker)) {
    it->second.users += 1;
    return std::unique_ptr<SessionUse>(new SessionUse(dir));
  }
  if (it != r.entries.end()) {  // removed behind our back: start afresh
    ::close(it->second.fd);
    r.entries.erase(it);
  }
  if (auto ok = store::check_private_dir(dir); !ok) {
    return std::unexpected(std::move(ok.error()).context(dir.string()));
  }
  fs::path marker = dir / kSessionMarker;
  int fd = ::open(marker.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return tavlin::fail("{}: {}", marker.string(), std::strerror(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(fd);
    return tavlin::fail("{}: {}", marker.string(), std::strerror(err));
  }
  r.entries[dir] = Registry::Entry{fd, 1};
  return std::unique_ptr<SessionUse>(new SessionUse(dir));
}

SessionUse::~SessionUse() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.entries.find(dir_);
  if (it == r.entries.end()) return;
  it->second.users -= 1;
  cleanup_locked(r, dir_);
}

void SessionUse::release_later(std::unique_ptr<SessionUse> use, double delay_secs) {
  if (!use) return;
  // Without a thread the use is given back now (the lambda holding it goes
  // at once); the folder stays if it is not empty yet.
  (void)tavlin::start_detached("replay-session", [use = std::move(use), delay_secs]() mutable {
    std::this_thread::sleep_for(std::chrono::duration<double>(delay_secs));
    use.reset();
  });
}

}  // namespace tavlin_3::store
