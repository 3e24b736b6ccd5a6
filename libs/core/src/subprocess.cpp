#include "tavlin/subprocess.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace tavlin {

tavlin::Result<Subprocess> Subprocess::start(const std::vector<std::string>& argv, const Options& options) {
  if (argv.empty()) return tavlin::fail("no program given");
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.null_stdin) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const auto output = [&](int fd, const std::filesystem::path& path) {
    if (!path.empty())
      posix_spawn_file_actions_addopen(&actions, fd, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    else if (options.null_output)
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_WRONLY, 0);
  };
  output(1, options.stdout_path);
  output(2, options.stderr_path);
  // dup2 gives the child copies without close-on-exec; callers keep their
  // own descriptors above the target numbers so no mapping overwrites a
  // source still to be copied.
  for (const auto& [ours, theirs] : options.fds) posix_spawn_file_actions_adddup2(&actions, ours, theirs);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // The inherited environment with the caller's entries in place of those
  // with the same name.
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    const auto replaced = [&](const std::string& mine) {
      const size_t eq = mine.find('=');
      return eq != std::string::npos && entry.size() > eq &&
             entry.substr(0, eq + 1) == std::string_view(mine).substr(0, eq + 1);
    };
    if (std::none_of(options.environment.begin(), options.environment.end(), replaced)) env.push_back(*e);
  }
  for (const auto& mine : options.environment) env.push_back(const_cast<char*>(mine.c_str()));
  env.push_back(nullptr);

  pid_t pid = -1;
  const int rc = options.search_path
                     ? posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), env.data())
                     : posix_spawn(&pid, args[0], &actions, &attributes, args.data(), env.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return tavlin::fail("{}", std::strerror(rc));
  return Subprocess(pid);
}

Subprocess::~Subprocess() { kill(); }

Subprocess& Subprocess::operator=(Subprocess&& other) noexcept {
  if (this != &other) {
    kill();
    pid_ = std::exchange(other.pid_, -1);
  }
  return *this;
}

void Subprocess::kill() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);  // in case it left its group
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

namespace {

// Looks at the child without reaping it: while it is a zombie its number
// still names its group, so helpers it left behind can be killed safely.
// 1 when it has exited (code set), 0 while it runs, -1 when it is unknown.
int peek(pid_t pid, int& code) {
  siginfo_t info{};
  int rc;
  do {
    rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return -1;
  if (info.si_pid != pid) return 0;
  code = info.si_code == CLD_EXITED ? info.si_status : -1;
  return 1;
}

// Short first naps, so a quick child costs little, growing to 50 ms.
std::chrono::milliseconds nap(int round) {
  return std::chrono::milliseconds(std::min(50, 2 << std::min(round, 5)));
}

}  // namespace

bool Subprocess::exited() const {
  int code = -1;
  return pid_ <= 0 || peek(pid_, code) != 0;
}

void Subprocess::terminate(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  const auto until = std::chrono::steady_clock::now() + grace;
  int code = -1;
  for (int round = 0; peek(pid_, code) == 0 && std::chrono::steady_clock::now() < until; ++round)
    std::this_thread::sleep_for(nap(round));
  kill();
}

Subprocess::Outcome Subprocess::wait(std::chrono::milliseconds limit, const std::atomic<bool>* stop) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (int round = 0; pid_ > 0; ++round) {
    int code = -1;
    const int state = peek(pid_, code);
    if (state == 1) {
      kill();
      return {Ended::Exited, code};
    }
    if (state < 0) {
      pid_ = -1;
      return {Ended::Exited, -1};
    }
    if (stop && stop->load()) {
      kill();
      return {Ended::Stopped, -1};
    }
    if (std::chrono::steady_clock::now() >= until) {
      kill();
      return {Ended::TimedOut, -1};
    }
    std::this_thread::sleep_for(nap(round));
  }
  return {Ended::Exited, -1};
}

}  // namespace tavlin
