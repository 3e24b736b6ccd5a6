// Two speeds of Zezuvu's remote-control server, each beside a reference
// measured in the same run:
//   - /api/state requests per second (8 inputs, the key in a header) with 64
//     keep-alive connections (wrk), beside nginx serving a static file of the
//     same bytes with as many workers as the server has threads (two);
//   - the time of a whole answer of /snapshot/program.jpg (request, the
//     route's encode of the 640x360 program picture, the answer read back on
//     a keep-alive connection), beside TurboJPEG encoding the same picture
//     with the same settings on this thread, in batches of 40.
// The sides take turns (who goes first alternates): three rounds of wrk,
// sixteen batches of snapshots, and each side's best round or batch counts.
//
//   remote_bench [--quick]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tavlin_studio/remote/remote.hpp"
#include "tavlin_test/nginx.hpp"

#include "machine.hpp"

extern char** environ;
namespace fs = std::filesystem;
using namespace tavlin_1;

namespace {

constexpr int CONNECTIONS = 64;
constexpr int WRK_THREADS = 4;
constexpr int SERVER_THREADS = 2;
constexpr const char* KEY = "s3cret";

// One GET over a fresh connection; the body, or nothing.
std::optional<std::string> get(uint16_t port, const std::string& path, const std::string& extra = {}) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "Connection: close\r\n\r\n";
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, size_t(n));
  ::close(fd);
  auto split = out.find("\r\n\r\n");
  if (!out.starts_with("HTTP/1.1 200") || split == std::string::npos) return std::nullopt;
  return out.substr(split + 4);
}

pid_t spawn(const std::vector<std::string>& argv, int stdout_fd = -1) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Runs wrk against the address; requests per second, or nothing.
std::optional<double> wrk(uint16_t port, int seconds, const std::string& path) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) return std::nullopt;
  pid_t pid = spawn({"/usr/bin/wrk", "-t" + std::to_string(WRK_THREADS), "-c" + std::to_string(CONNECTIONS),
                     "-d" + std::to_string(seconds) + "s", "-H", std::string("x-tavlin-key: ") + KEY,
                     "http://127.0.0.1:" + std::to_string(port) + path},
                    pipefd[1]);
  ::close(pipefd[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
  ::close(pipefd[0]);
  int status = 0;
  if (pid > 0) ::waitpid(pid, &status, 0);
  if (pid <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::cerr << "wrk failed:\n" << out;
    return std::nullopt;
  }
  if (out.find("Non-2xx") != std::string::npos || out.find("Socket errors") != std::string::npos)
    std::cerr << "wrk reports errors:\n" << out;
  auto at = out.find("Requests/sec:");
  if (at == std::string::npos) return std::nullopt;
  return std::stod(out.substr(at + 13));
}

// A 640x360 picture with detail, like a program monitor.
engine::FramePtr picture() {
  auto f = tavlin_media::Frame::make(640, 360);
  for (uint32_t y = 0; y < f.height; ++y) {
    uint8_t* row = f.row(y);
    for (uint32_t x = 0; x < f.width; ++x) {
      row[x * 4 + 0] = uint8_t((x * 255) / f.width);
      row[x * 4 + 1] = uint8_t((y * 255) / f.height);
      row[x * 4 + 2] = uint8_t(((x / 16 + y / 16) % 2) * 200 + (x * y) % 37);
      row[x * 4 + 3] = 255;
    }
  }
  return tavlin_media::share(std::move(f));
}

// A client that asks for one path again and again on one keep-alive
// connection and reads each answer whole.
class KeepAlive {
 public:
  explicit KeepAlive(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~KeepAlive() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The body of a 200 answer, or nothing.
  std::optional<std::string> get(const std::string& path) {
    if (fd_ < 0) return std::nullopt;
    const std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (::send(fd_, req.data(), req.size(), MSG_NOSIGNAL) != ssize_t(req.size())) return std::nullopt;
    size_t head_end = std::string::npos;
    while ((head_end = in_.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return std::nullopt;
    const std::string head = in_.substr(0, head_end);
    const size_t at = head.find("Content-Length: ");
    if (!head.starts_with("HTTP/1.1 200") || at == std::string::npos) return std::nullopt;
    const size_t length = std::strtoull(head.c_str() + at + 16, nullptr, 10);
    while (in_.size() < head_end + 4 + length)
      if (!fill()) return std::nullopt;
    std::string body = in_.substr(head_end + 4, length);
    in_.erase(0, head_end + 4 + length);
    return body;
  }

 private:
  bool fill() {
    char buf[65536];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    in_.append(buf, size_t(n));
    return true;
  }
  int fd_;
  std::string in_;
};

using Clock = std::chrono::steady_clock;

// Mean seconds per call of `fn` over `n` calls; 0 when a call fails.
template <class Fn>
double seconds_per_call(int n, Fn&& fn) {
  const auto start = Clock::now();
  for (int i = 0; i < n; ++i)
    if (!fn()) return 0;
  return std::chrono::duration<double>(Clock::now() - start).count() / n;
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = argc > 1 && std::string(argv[1]) == "--quick";
  const int seconds = quick ? 2 : 8;
  const int rounds = quick ? 1 : 3;

  // ---- /api/state
  engine::EngineOptions options;
  options.run_mixer = false;
  engine::Engine eng({1280, 720, 30}, options);
  remote::Remote r;
  r.engine = eng.shared();
  const engine::FramePtr program = picture();
  {
    std::lock_guard lock(r.engine->monitors.mutex);
    r.engine->monitors.data.program = program;
  }
  auto ctx = remote::RemoteCtx::start({true, 0, KEY}, std::move(r));
  if (ctx->bound_port() == 0) {
    std::cerr << "remote server did not bind\n";
    return 1;
  }
  remote::StateSnapshot s;
  const char* names[] = {"Camera 1 (wide)", "Camera 2 (close)", "Slides",     "Test pattern",
                         "Colour",          "Intro clip",       "Guest call", "Lower third"};
  for (uint64_t i = 0; i < 8; ++i) s.inputs.push_back({i + 1, i % 3 == 0, names[i]});
  s.program = 1;
  s.preview = 2;
  s.overlays[0] = 8;
  s.stingers = std::vector<bool>(8, false);
  s.stingers[0] = true;
  ctx->state->set(remote::state_text(s));
  const uint16_t ours = ctx->bound_port();
  auto body = get(ours, "/api/state", std::string("x-tavlin-key: ") + KEY + "\r\n");
  if (!body || *body != remote::state_text(s)) {
    std::cerr << "remote server gave no state\n";
    return 1;
  }
  fs::path exe = fs::read_symlink("/proc/self/exe");
  tavlin_test::Nginx nginx;
  if (!tavlin_test::start_nginx(nginx, {.work = exe.parent_path() / "remote_bench-nginx",
                                        .url_path = "/api/state",
                                        .body = *body,
                                        .headers = {"Cache-Control no-store", "Referrer-Policy no-referrer"},
                                        .workers = SERVER_THREADS}))
    return 1;
  std::printf("/api/state: %zu bytes, %d keep-alive connections, %d s per run\n", body->size(), CONNECTIONS,
              seconds);
  bench::print_threads("remote server " + std::to_string(SERVER_THREADS) + ", nginx " +
                       std::to_string(SERVER_THREADS) + " workers, wrk " + std::to_string(WRK_THREADS) +
                       "; snapshot client and TurboJPEG 1 each");
  bench::Stolen stolen;
  double best_ours = 0, best_nginx = 0;
  for (int k = 0; k < rounds; ++k) {
    std::optional<double> a, b;
    bench::in_turn(
        k, [&] { a = wrk(ours, seconds, "/api/state"); },
        [&] { b = wrk(nginx.port, seconds, "/api/state"); });
    if (!a || !b) return 1;
    std::printf("round %d: remote server %.0f req/s, nginx (%d workers, static file) %.0f req/s\n", k + 1, *a,
                SERVER_THREADS, *b);
    best_ours = std::max(best_ours, *a);
    best_nginx = std::max(best_nginx, *b);
  }

  // ---- /snapshot/program.jpg against the same encode
  const std::string snapshot_path = std::string("/snapshot/program.jpg?key=") + KEY;
  KeepAlive client(ours);
  tjhandle tj = tjInitCompress();
  std::vector<unsigned char> tj_out(tjBufSize(int(program->width), int(program->height), TJSAMP_420));
  unsigned long tj_size = 0;
  auto encode = [&] {
    unsigned char* buf = tj_out.data();
    tj_size = tj_out.size();
    return tjCompress2(tj, program->data.data(), int(program->width), int(program->width * 4),
                       int(program->height), TJPF_RGBX, &buf, &tj_size, TJSAMP_420, 70,
                       TJFLAG_NOREALLOC) == 0;
  };
  // The route answers the very bytes TurboJPEG makes of the picture.
  auto answer = client.get(snapshot_path);
  if (!answer || !encode() || *answer != std::string(reinterpret_cast<const char*>(tj_out.data()), tj_size)) {
    std::cerr << "the snapshot route did not answer the picture's JPEG\n";
    return 1;
  }
  // Many short batches in turns, the best batch of each side counting: a
  // load spike of the machine spoils a batch, not the figure.
  const int calls = 40, batches = quick ? 4 : 16;
  double best_answer = 1e30, best_encode = 1e30;
  for (int k = 0; k < batches; ++k) {
    double a = 0, b = 0;
    bench::in_turn(
        k, [&] { a = seconds_per_call(calls, [&] { return client.get(snapshot_path).has_value(); }); },
        [&] { b = seconds_per_call(calls, encode); });
    if (a == 0 || b == 0) {
      std::cerr << "a snapshot answer or encode failed\n";
      return 1;
    }
    best_answer = std::min(best_answer, a);
    best_encode = std::min(best_encode, b);
  }
  tjDestroy(tj);
  stolen.print("during the rounds");
  std::printf("remote server %.0f req/s, nginx %.0f req/s\n", best_ours, best_nginx);
  std::printf(
      "/snapshot/program.jpg %.3f ms per answer, TurboJPEG %.3f ms per encode (640x360, quality 70, %lu "
      "bytes)\n",
      best_answer * 1e3, best_encode * 1e3, tj_size);
  std::printf("ratio: remote_state_vs_nginx %.2f goal 0.5\n", best_ours / best_nginx);
  std::printf("ratio: snapshot_answer_vs_turbojpeg %.2f goal 0.9\n", best_encode / best_answer);
  return 0;
}
