// Requests per second of Viredo's /api/current with 64 keep-alive
// connections (wrk), beside nginx serving a static JSON file of the same
// bytes, both on 127.0.0.1 in the same run. nginx runs with its own
// configuration, pid and temporary folders under the build folder and as
// many workers as the overlay server has threads (two). The two take turns,
// three rounds each (who goes first alternates), and each side's best round
// counts.
//
//   overlay_bench [--quick]
#include <fcntl.h>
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

#include "tavlin/subprocess.hpp"
#include "tavlin_social/model/state.hpp"
#include "tavlin_social/runtime/runtime.hpp"
#include "tavlin_social/server/http.hpp"
#include "tavlin_test/http_clients.hpp"
#include "tavlin_test/nginx.hpp"
#include "tavlin_test/ports.hpp"

#include "machine.hpp"

namespace model = tavlin_4::model;
namespace server = tavlin_4::server;

namespace fs = std::filesystem;

namespace {

constexpr int CONNECTIONS = 64;
constexpr int WRK_THREADS = 4;
constexpr int SERVER_THREADS = 2;

// One GET over a fresh connection; the body of a 200 answer, or nothing.
std::optional<std::string> get(uint16_t port, const std::string& path) {
  auto reply = tavlin_test::request(port, "GET", path);
  if (reply.status != 200) return std::nullopt;
  return reply.body;
}

// Runs wrk against the address; requests per second, or nothing.
std::optional<double> wrk(uint16_t port, int seconds) {
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return std::nullopt;
  tavlin::Subprocess::Options options;
  options.fds = {{pipefd[1], STDOUT_FILENO}};
  auto child = tavlin::Subprocess::start(
      {"/usr/bin/wrk", "-t" + std::to_string(WRK_THREADS), "-c" + std::to_string(CONNECTIONS),
       "-d" + std::to_string(seconds) + "s", "http://127.0.0.1:" + std::to_string(port) + "/api/current"},
      options);
  ::close(pipefd[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
  ::close(pipefd[0]);
  const int code = child ? child->wait(std::chrono::seconds(seconds + 30), nullptr).exit_code : -1;
  if (code != 0) {
    std::cerr << "wrk failed:\n" << out;
    return std::nullopt;
  }
  if (out.find("Non-2xx") != std::string::npos || out.find("Socket errors") != std::string::npos)
    std::cerr << "wrk reports errors:\n" << out;
  auto at = out.find("Requests/sec:");
  if (at == std::string::npos) return std::nullopt;
  return std::stod(out.substr(at + 13));
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = argc > 1 && std::string(argv[1]) == "--quick";
  const int seconds = quick ? 2 : 8;
  const int rounds = quick ? 1 : 3;

  tavlin_4::Runtime runtime(SERVER_THREADS);
  auto state = model::make_state();
  {
    // A realistic on-air comment with a cached picture.
    model::Comment c;
    c.id = 4242;
    c.platform = model::Platform::YouTube;
    c.user = "UCabcdefghijklmnopqrstuv";
    c.author = "Ana María Sánchez";
    c.username = "@anamaria";
    c.text = "Greetings from Lisbon! What camera are you using for the wide shot? The colours look great 🎥";
    c.time = "20:15:03";
    c.avatar =
        "https://yt3.ggpht.com/ytc/AIdro_abcdefghijklmnopqrstuvwxyz0123456789=s88-c-k-c0x00ffffff-no-rj";
    c.avatar_path = "/home/user/.cache/tavlin/social-avatars/0123456789abcdef.png";
    std::lock_guard lock(state->mutex);
    state->state.queue.push_back(c);
    state->state.set_air(c);
  }
  server::Config config;
  config.port = 0;
  auto server = server::Server::start(runtime.executor(), runtime.blocking(), state, config);
  if (!server) {
    std::cerr << "overlay server: " << server.error().to_string() << "\n";
    return 1;
  }
  uint16_t ours = (*server)->port();
  auto body = get(ours, "/api/current");
  if (!body) {
    std::cerr << "overlay server gave no answer\n";
    return 1;
  }

  fs::path exe = fs::read_symlink("/proc/self/exe");
  tavlin_test::Nginx nginx;
  if (!tavlin_test::start_nginx(nginx,
                                {.work = exe.parent_path() / "overlay_bench-nginx",
                                 .url_path = "/api/current",
                                 .body = *body,
                                 .headers = {"Cache-Control no-store", "Access-Control-Allow-Origin *"},
                                 .workers = SERVER_THREADS}))
    return 1;

  std::printf("/api/current: %zu bytes, %d keep-alive connections, %d wrk threads, %d s per run\n",
              body->size(), CONNECTIONS, WRK_THREADS, seconds);
  bench::print_threads("overlay server " + std::to_string(SERVER_THREADS) + ", nginx " +
                       std::to_string(SERVER_THREADS) + " workers, wrk " + std::to_string(WRK_THREADS));
  bench::Stolen stolen;
  double best_ours = 0, best_nginx = 0;
  for (int r = 0; r < rounds; ++r) {
    std::optional<double> a, b;
    bench::in_turn(
        r, [&] { a = wrk(ours, seconds); }, [&] { b = wrk(nginx.port, seconds); });
    if (!a || !b) return 1;
    std::printf("round %d: overlay server %.0f req/s, nginx (%d workers, static file) %.0f req/s\n", r + 1,
                *a, SERVER_THREADS, *b);
    best_ours = std::max(best_ours, *a);
    best_nginx = std::max(best_nginx, *b);
  }
  stolen.print("during the rounds");
  std::printf("overlay server %.0f req/s, nginx %.0f req/s\n", best_ours, best_nginx);
  std::printf("ratio: overlay_current_vs_nginx %.2f goal 0.5\n", best_ours / best_nginx);
  (*server)->stop();
  return 0;
}
