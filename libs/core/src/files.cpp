#include "tavlin/files.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <string>

namespace tavlin::files {

namespace {

std::string errno_text(int err) { return std::strerror(err); }

fs::path env_path(const char* name) {
  const char* v = std::getenv(name);
  if (v && *v == '/') return fs::path(v);
  return {};
}

// Reads XDG_<NAME>_DIR from user-dirs.dirs ("$HOME/Videos" form).
fs::path user_dir(std::string_view name) {
  std::ifstream in(config_dir() / "user-dirs.dirs");
  std::string line;
  std::string key = "XDG_" + std::string(name) + "_DIR=";
  while (std::getline(in, line)) {
    if (!line.starts_with(key)) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    if (value.starts_with("$HOME")) return home_dir() / fs::path(value.substr(5)).relative_path();
    if (!value.empty() && value.front() == '/') return fs::path(value);
  }
  return {};
}

// Makes a folder mode 0700 and checks that it is ours and closed to others.
Result<fs::path> ensure_private(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return fail("create folder {}: {}", dir.string(), errno_text(errno));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return fail("folder {}: {}", dir.string(), errno_text(errno));
  if (!S_ISDIR(st.st_mode)) return fail("folder {}: not a folder", dir.string());
  if (st.st_uid != ::geteuid()) return fail("folder {}: owned by another user", dir.string());
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
    return fail("folder {}: {}", dir.string(), errno_text(errno));
  return dir;
}

}  // namespace

fs::path home_dir() {
  if (auto h = env_path("HOME"); !h.empty()) return h;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return fs::path(pw->pw_dir);
  return fs::temp_directory_path();
}

fs::path config_dir() {
  if (auto p = env_path("XDG_CONFIG_HOME"); !p.empty()) return p;
  return home_dir() / ".config";
}

fs::path cache_dir() {
  if (auto p = env_path("XDG_CACHE_HOME"); !p.empty()) return p;
  return home_dir() / ".cache";
}

fs::path documents_dir() {
  if (auto p = user_dir("DOCUMENTS"); !p.empty()) return p;
  auto d = home_dir() / "Documents";
  std::error_code ec;
  return fs::is_directory(d, ec) ? d : home_dir();
}

fs::path videos_dir() {
  if (auto p = user_dir("VIDEOS"); !p.empty()) return p;
  auto d = home_dir() / "Videos";
  std::error_code ec;
  return fs::is_directory(d, ec) ? d : home_dir();
}

fs::path runtime_dir() {
  std::error_code ec;
  if (auto p = env_path("XDG_RUNTIME_DIR"); !p.empty() && fs::is_directory(p, ec)) return p;
  return fs::temp_directory_path(ec);
}

Result<fs::path> private_dir(std::string_view name) {
  fs::path base = runtime_dir();
  // Outside a per-user runtime folder, make the name per user so users of a
  // shared temporary folder never meet.
  std::string folder(name);
  if (env_path("XDG_RUNTIME_DIR").empty()) folder += "-" + std::to_string(::geteuid());
  return ensure_private(base / folder);
}

Result<fs::path> private_cache_dir(std::string_view name) {
  return ensure_private(cache_dir() / "tavlin" / name);
}

namespace {

// The file a write to `path` lands in: `path` itself, or, when it is a
// symbolic link, the file at the end of its chain of links (which need not
// exist yet). Replacing the link itself would cut it off from that file.
Result<fs::path> write_target(const fs::path& path) {
  fs::path p = path;
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    if (hops == 40) return fail("write {}: {}", path.string(), errno_text(ELOOP));
    std::error_code ec;
    const fs::path next = fs::read_symlink(p, ec);
    if (ec) return fail("write {}: {}", path.string(), ec.message());
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
}

// Temporary names are ".NAME.tmp-PID-RANDOM" beside NAME.
std::string temporary_prefix(const fs::path& target) { return "." + target.filename().string() + ".tmp-"; }

// Removes temporary siblings of `target` left by writers of this helper that
// were killed mid-write: those whose process is gone. A live process's
// temporary may belong to a write under way and is left alone.
void remove_stale_temporaries(const fs::path& dir, const fs::path& target) {
  const std::string prefix = temporary_prefix(target);
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix)) continue;
    const std::string_view rest = std::string_view(name).substr(prefix.size());
    const size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string_view::npos) continue;
    long long pid = 0;
    bool digits = true;
    for (char c : rest.substr(0, dash)) {
      if (c < '0' || c > '9' || pid > INT32_MAX) {
        digits = false;
        break;
      }
      pid = pid * 10 + (c - '0');
    }
    if (!digits || pid <= 0 || pid > INT32_MAX) continue;
    if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;  // alive (or not ours to ask)
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    ::unlink(it->path().c_str());
  }
}

// 0, or the errno of the failed write.
int write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

Result<void> atomic_write(const fs::path& path, std::string_view bytes, WriteOptions options) {
  auto resolved = write_target(path);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  const fs::path target = std::move(*resolved);
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail("create folder {}: {}", dir.string(), ec.message());
  auto failed = [&](int err) { return fail("write {}: {}", path.string(), errno_text(err)); };

  remove_stale_temporaries(dir, target);
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  const fs::path tmp = dir / fmt::format("{}{}-{:x}", temporary_prefix(target), ::getpid(), rng());
  const mode_t mode = options.private_mode ? 0600 : 0644;

  // An unnamed file first: a writer killed before it is linked leaves
  // nothing behind. It gets its temporary name only once its bytes are on
  // disk, just before the rename. File systems without O_TMPFILE, and
  // systems where it cannot be linked, take a named temporary file.
  bool named = false;
  int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (fd < 0) {
    named = true;
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return failed(errno);
  }
  auto cleanup = [&](int err) {
    if (fd >= 0) ::close(fd);
    if (named) ::unlink(tmp.c_str());
    return failed(err);
  };
  if (const int err = write_all(fd, bytes); err != 0) return cleanup(err);
  if (options.private_mode && ::fchmod(fd, 0600) != 0) return cleanup(errno);
  if (::fsync(fd) != 0) return cleanup(errno);
  if (!named) {
    // AT_EMPTY_PATH needs CAP_DAC_READ_SEARCH; /proc/self/fd works for anyone.
    const std::string proc = fmt::format("/proc/self/fd/{}", fd);
    if (::linkat(fd, "", AT_FDCWD, tmp.c_str(), AT_EMPTY_PATH) != 0 &&
        ::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, tmp.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      // Cannot name it: write the bytes again into a named file.
      ::close(fd);
      named = true;
      fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      if (fd < 0) return failed(errno);
      if (const int err = write_all(fd, bytes); err != 0) return cleanup(err);
      if (options.private_mode && ::fchmod(fd, 0600) != 0) return cleanup(errno);
      if (::fsync(fd) != 0) return cleanup(errno);
    }
    named = true;  // from here it has a name to remove on failure
  }
  if (::close(fd) != 0) {
    fd = -1;
    return cleanup(errno);
  }
  fd = -1;
  if (::rename(tmp.c_str(), target.c_str()) != 0) return cleanup(errno);
  if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

Result<std::string> read_file(const fs::path& path, size_t max_bytes) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; regular files
  // read the same with it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail("read {}: {}", path.string(), errno_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail("read {}: not a regular file", path.string());
  }
  if (static_cast<uint64_t>(st.st_size) > max_bytes) {
    ::close(fd);
    return fail("read {}: file too large ({} bytes)", path.string(), st.st_size);
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail("read {}: {}", path.string(), errno_text(err));
    }
    if (n == 0) break;
    if (out.size() + static_cast<size_t>(n) > max_bytes) {
      ::close(fd);
      return fail("read {}: file too large", path.string());
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<fs::path> keep_aside(const fs::path& path) {
  fs::path aside = path;
  aside += fmt::format(".invalid-{}", static_cast<long long>(std::time(nullptr)));
  for (int i = 1; fs::exists(aside); ++i) {
    aside = path;
    aside += fmt::format(".invalid-{}-{}", static_cast<long long>(std::time(nullptr)), i);
  }
  if (::rename(path.c_str(), aside.c_str()) != 0)
    return fail("keep {} aside: {}", path.string(), errno_text(errno));
  return aside;
}

}  // namespace tavlin::files
