// Two speeds of Zezuvu's remote-control server, each beside a reference
// measured in the same run:
//   - /api/state requests per second (8 inputs, the key in a header) with 64
//     keep-alive connections (wrk), beside nginx serving a static file of the
//     same bytes with as many workers as the server has threads (two);
//   - snapshot encodes per second of remote::jpeg on a 640x360 picture,
//     beside TurboJPEG alone on the same pixels and settings.
//
//   remote_bench [--quick]
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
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
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tavlin_studio/remote/remote.hpp"
#include "tavlin_test/nginx.hpp"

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

void BM_RemoteJpeg(benchmark::State& state) {
  auto p = picture();
  size_t bytes = 0;
  for (auto _ : state) {
    auto j = remote::jpeg(p);
    if (!j) state.SkipWithError("encode failed");
    bytes = j ? j->size() : 0;
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
  state.counters["bytes"] = double(bytes);
}

void BM_TurboJpeg(benchmark::State& state) {
  auto p = picture();
  tjhandle h = tjInitCompress();
  std::vector<unsigned char> out(tjBufSize(int(p->width), int(p->height), TJSAMP_420));
  unsigned char* buf = out.data();
  unsigned long size = out.size();
  for (auto _ : state) {
    size = out.size();
    if (tjCompress2(h, p->data.data(), int(p->width), int(p->width * 4), int(p->height), TJPF_RGBX, &buf,
                    &size, TJSAMP_420, 70, TJFLAG_NOREALLOC) != 0)
      state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(buf);
  }
  tjDestroy(h);
  state.SetItemsProcessed(int64_t(state.iterations()));
  state.counters["bytes"] = double(size);
}

BENCHMARK(BM_RemoteJpeg)->MinTime(0.5);
BENCHMARK(BM_TurboJpeg)->MinTime(0.5);

// Keeps the items per second of every run.
class Rates : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> rate;
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      auto it = r.counters.find("items_per_second");
      if (it == r.counters.end()) continue;
      // "BM_RemoteJpeg/min_time:0.500" counts as "BM_RemoteJpeg".
      const std::string name = r.benchmark_name().substr(0, r.benchmark_name().find('/'));
      rate[name] = std::max(rate[name], double(it->second));
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  bool quick = argc > 1 && std::string(argv[1]) == "--quick";
  const int seconds = quick ? 2 : 8;
  const int rounds = quick ? 1 : 2;

  // ---- snapshot encoding
  std::vector<char*> bargs{argv[0]};
  std::string reps = quick ? "--benchmark_repetitions=1" : "--benchmark_repetitions=3";
  bargs.push_back(reps.data());
  int bargc = int(bargs.size());
  benchmark::Initialize(&bargc, bargs.data());
  Rates rates;
  benchmark::RunSpecifiedBenchmarks(&rates);
  const double ours_jpeg = rates.rate["BM_RemoteJpeg"], tj = rates.rate["BM_TurboJpeg"];

  // ---- /api/state
  engine::EngineOptions options;
  options.run_mixer = false;
  engine::Engine eng({1280, 720, 30}, options);
  remote::Remote r;
  r.engine = eng.shared();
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
  std::printf("/api/state: %zu bytes, %d keep-alive connections, %d wrk threads, %d s per run\n",
              body->size(), CONNECTIONS, WRK_THREADS, seconds);
  double best_ours = 0, best_nginx = 0;
  for (int k = 0; k < rounds; ++k) {
    auto a = wrk(ours, seconds, "/api/state");
    auto b = wrk(nginx.port, seconds, "/api/state");
    if (!a || !b) return 1;
    std::printf("round %d: remote server %.0f req/s, nginx (%d workers, static file) %.0f req/s\n", k + 1, *a,
                SERVER_THREADS, *b);
    best_ours = std::max(best_ours, *a);
    best_nginx = std::max(best_nginx, *b);
  }
  std::printf("remote server %.0f req/s, nginx %.0f req/s\n", best_ours, best_nginx);
  std::printf("remote::jpeg %.0f encodes/s, TurboJPEG %.0f encodes/s (640x360, quality 70)\n", ours_jpeg, tj);
  std::printf("ratio: remote_state_vs_nginx %.2f goal 0.5\n", best_ours / best_nginx);
  std::printf("ratio: snapshot_jpeg_vs_turbojpeg %.2f goal 0.9\n", tj > 0 ? ours_jpeg / tj : 0.0);
  return 0;
}
