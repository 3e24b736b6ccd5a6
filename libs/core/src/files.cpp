#include "tavlin/files.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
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

Result<fs::path> private_cache_dir(std::string_view name) { return ensure_private(cache_dir() / "tavlin" / name); }

Result<void> atomic_write(const fs::path& path, std::string_view bytes, WriteOptions options) {
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail("create folder {}: {}", dir.string(), ec.message());

  static thread_local std::mt19937_64 rng{std::random_device{}()};
  fs::path tmp = dir / fmt::format(".{}.tmp-{}-{:x}", path.filename().string(), ::getpid(), rng());
  mode_t mode = options.private_mode ? 0600 : 0644;
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return fail("write {}: {}", path.string(), errno_text(errno));
  auto cleanup = [&](int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail("write {}: {}", path.string(), errno_text(err));
  };
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return cleanup(errno);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (options.private_mode && ::fchmod(fd, 0600) != 0) return cleanup(errno);
  if (::fsync(fd) != 0) return cleanup(errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail("write {}: {}", path.string(), errno_text(err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail("write {}: {}", path.string(), errno_text(err));
  }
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
