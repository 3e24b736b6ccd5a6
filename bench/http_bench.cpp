// http_bench: a small JSON route served by the shared HTTP layer beside
// nginx serving the same bytes, both measured in the same run on 127.0.0.1
// with the same number of worker threads.
//
//  - HTTP/2 (h2c): h2load, 64 connections x 10 streams each;
//  - HTTP/1.1 keep-alive: wrk, 64 connections;
//  - memory per idle HTTP/2 connection of our server (resident memory of
//    this process before and after opening the connections).
//
// The two servers take turns, three rounds of each load (who goes first
// alternates), and each side's best round counts, so a busy moment of the
// machine does not decide the ratio. Prints `ratio:` lines (ours / nginx,
// requests per second); --quick runs one short round.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "tavlin/subprocess.hpp"
#include "tavlin_net/server.hpp"
#include "tavlin_test/ports.hpp"
#include "tavlin_test/shell.hpp"

#include "machine.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Both servers send these bytes, and Nginx::start() also compares curl's output with them. The
// text goes into a single-quoted nginx string, so it must hold no single quote and no dollar sign,
// which nginx would read as a variable.
const std::string kBody = R"({"ok":true,"name":"tavlin","n":1})";
constexpr unsigned kThreads = 4;

class Small : public tavlin_net::Service {
 public:
  asio::awaitable<tavlin_net::Response> respond(tavlin_net::Request) override {
    tavlin_net::Response r(200);
    r.set("Content-Type", "application/json");
    // The view points at a constant that lives as long as the program, so it stays valid however
    // long the response is held.
    r.body = std::string_view(kBody);
    co_return r;
  }
};

using tavlin_test::run;

// atof skips the blanks after the label and stops at the first character that is not part of a
// number. A missing label gives 0, which cannot win the best-of-rounds maximum.
double number_after(const std::string& text, const std::string& label) {
  size_t at = text.find(label);
  if (at == std::string::npos) return 0;
  return std::atof(text.c_str() + at + label.size());
}

// h2load's "finished in 1.23s, 456789.00 req/s".
double h2load(uint16_t port, bool quick) {
  std::string out = run(fmt::format("h2load -t {} -c 64 -m 10 -n {} http://127.0.0.1:{}/small.json 2>&1",
                                    kThreads, quick ? 100000 : 1000000, port));
  size_t at = out.find("finished in");
  if (at == std::string::npos) return 0;
  size_t comma = out.find(", ", at);
  // Skips the comma and the blank, so atof starts at the rate and stops before "req/s".
  double rate = std::atof(out.c_str() + comma + 2);
  // The leading blank matters: without it "10 failed" would match too. A mismatch only prints
  // h2load's output; the rate is still returned.
  if (out.find(" 0 failed, 0 errored") == std::string::npos)
    std::fprintf(stderr, "h2load: %s\n", out.c_str());
  return rate;
}

double wrk(uint16_t port, bool quick) {
  std::string out = run(fmt::format("wrk -t {} -c 64 -d {}s http://127.0.0.1:{}/small.json 2>&1", kThreads,
                                    quick ? 2 : 8, port));
  return number_after(out, "Requests/sec:");
}

struct Nginx {
  tavlin::Subprocess process;
  std::filesystem::path dir;
  uint16_t h2_port = 0, http1_port = 0;

  bool start() {
    dir = std::filesystem::temp_directory_path() / fmt::format("http-bench-{}", ::getpid());
    std::filesystem::create_directories(dir / "logs");
    h2_port = tavlin_test::free_port();
    http1_port = tavlin_test::free_port();
    // Doubled braces come out as single ones. The request limits are high because one connection
    // carries many requests: 1000000 over 64 connections is 15625 each, and nginx closes a
    // connection that reaches its limit.
    std::ofstream(dir / "nginx.conf") << fmt::format(
        "worker_processes {};\nerror_log {}/logs/error.log;\npid {}/nginx.pid;\n"
        "events {{ worker_connections 4096; }}\n"
        "http {{ access_log off; keepalive_requests 1000000; http2_max_requests 1000000;\n"
        "  client_body_temp_path {}/logs; proxy_temp_path {}/logs; fastcgi_temp_path {}/logs;\n"
        "  uwsgi_temp_path {}/logs; scgi_temp_path {}/logs;\n"
        "  server {{ listen 127.0.0.1:{} http2; listen 127.0.0.1:{};\n"
        "    location = /small.json {{ default_type application/json; return 200 '{}'; }} }} }}\n",
        kThreads, dir.string(), dir.string(), dir.string(), dir.string(), dir.string(), dir.string(),
        dir.string(), h2_port, http1_port, kBody);
    std::string conf = (dir / "nginx.conf").string(), prefix = dir.string();
    // With "daemon off;" the nginx master stays the child started here, so the destructor's
    // terminate() reaches it instead of a parent that has already exited.
    auto started = tavlin::Subprocess::start({"nginx", "-p", prefix, "-c", conf, "-g", "daemon off;"}, {});
    if (!started) return false;
    process = std::move(*started);
    // Polls up to 100 times with 50 ms pauses, about 5 s plus curl's own time. Comparing the whole
    // body means an error page does not count as ready.
    for (int i = 0; i < 100; ++i) {
      if (run(fmt::format("curl -s http://127.0.0.1:{}/small.json", http1_port)) == kBody) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  // nginx is ended before its directory goes, as it keeps its logs and pid file there. An empty
  // path means start() never ran, so nothing is removed.
  ~Nginx() {
    process.terminate(std::chrono::seconds(5));
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
};

// The label is 6 characters long; atol skips the padding after it and stops at the unit. Returns 0
// when the line is not found.
long resident_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  return 0;
}

// Opens `n` h2c connections that each send the preface and SETTINGS and
// then stay idle; the resident memory they added, per connection.
double idle_h2_bytes(uint16_t port, int n) {
  asio::io_context ioc;
  std::vector<tcp::socket> held;
  // The sockets must stay in this vector until the second reading, since destroying one closes its
  // connection.
  held.reserve(n);
  // The length 9 is given because the frame header contains zero bytes, and a plain C string would
  // end at the first.
  const std::string hello =
      std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") + std::string("\0\0\0\x04\0\0\0\0\0", 9);
  std::this_thread::sleep_for(200ms);
  long before = resident_kib();
  for (int i = 0; i < n; ++i) {
    tcp::socket s(ioc);
    boost::system::error_code ec;
    s.open(tcp::v4(), ec);
    // Spread over source addresses: the per-address cap is not what is measured.
    s.bind(tcp::endpoint(asio::ip::address_v4(0x7f000000u + 2 + i / 50), 0), ec);
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    // Both ends of a connection are in this process and take two descriptors, so a low limit can
    // end the loop early. The average below divides by the connections held, not by n.
    if (ec) break;
    asio::write(s, asio::buffer(hello), ec);
    held.push_back(std::move(s));
  }
  // The server handles the new connections on other threads; the pause lets it catch up before
  // memory is read.
  std::this_thread::sleep_for(1s);
  long after = resident_kib();
  // KiB to bytes, then per connection: 50000 KiB more over 5000 connections gives 10240 bytes.
  return held.empty() ? 0 : double(after - before) * 1024 / double(held.size());
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  for (int i = 1; i < argc; ++i) quick |= std::string_view(argv[i]) == "--quick";
  ::signal(SIGPIPE, SIG_IGN);

  asio::io_context ioc(kThreads);
  tavlin_net::Limits limits;
  limits.max_connections_per_address = 100000;
  // Port 0 lets the system pick a free port, which is read back below for the load tools.
  auto server =
      tavlin_net::Server::bind(ioc.get_executor(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0),
                               std::make_shared<Small>(), limits);
  if (!server) {
    std::fprintf(stderr, "bind: %s\n", server.error().to_string().c_str());
    return 1;
  }
  asio::co_spawn(ioc, (*server)->serve(), [](std::exception_ptr, tavlin::Error) {});
  // Keeps run() from returning in the worker threads when there is no work pending.
  auto guard = asio::make_work_guard(ioc);
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < kThreads; ++i) threads.emplace_back([&] { ioc.run(); });
  const uint16_t ours = (*server)->local_endpoint().port();

  Nginx nginx;
  if (!nginx.start()) {
    std::fprintf(stderr, "nginx did not start\n");
    return 1;
  }
  bench::print_threads(fmt::format("ours {} (one io_context), nginx {} workers, h2load and wrk {} each",
                                   kThreads, kThreads, kThreads));
  bench::Stolen stolen;
  double our_h2 = 0, nginx_h2 = 0, our_h1 = 0, nginx_h1 = 0;
  const int rounds = quick ? 1 : 3;
  for (int r = 0; r < rounds; ++r) {
    double a = 0, b = 0, c = 0, d = 0;
    bench::in_turn(
        r, [&] { a = h2load(ours, quick); }, [&] { b = h2load(nginx.h2_port, quick); });
    bench::in_turn(
        r, [&] { c = wrk(ours, quick); }, [&] { d = wrk(nginx.http1_port, quick); });
    std::printf("round %d: h2 ours %.0f, nginx %.0f req/s; http/1.1 ours %.0f, nginx %.0f req/s\n", r + 1, a,
                b, c, d);
    std::fflush(stdout);
    // Each of the four figures keeps its own best, so a ratio may pair our round 1 with nginx's
    // round 3.
    our_h2 = std::max(our_h2, a);
    nginx_h2 = std::max(nginx_h2, b);
    our_h1 = std::max(our_h1, c);
    nginx_h1 = std::max(nginx_h1, d);
  }
  // Printed before the idle test, so its pauses do not dilute the stolen share.
  stolen.print("during the rounds");
  double idle = idle_h2_bytes(ours, quick ? 1000 : 5000);

  std::printf("h2 (h2load 64x10), best round: ours %.0f req/s, nginx %.0f req/s\n", our_h2, nginx_h2);
  std::printf("http/1.1 (wrk 64), best round: ours %.0f req/s, nginx %.0f req/s\n", our_h1, nginx_h1);
  std::printf("memory per idle HTTP/2 connection: %.0f bytes\n", idle);
  // A side that gave no rate prints 0.00 instead of dividing by zero. For example, 300000 against
  // 400000 req/s gives 0.75.
  std::printf("ratio: h2_vs_nginx %.2f goal 0.5\n", nginx_h2 > 0 ? our_h2 / nginx_h2 : 0.0);
  std::printf("ratio: http1_vs_nginx %.2f goal 0.5\n", nginx_h1 > 0 ? our_h1 / nginx_h1 : 0.0);
  std::fflush(stdout);
  (*server)->stop();
  guard.reset();
  // Makes run() return in every worker without waiting for open connections. The joins must
  // follow, as destroying a joinable std::thread ends the program.
  ioc.stop();
  for (auto& t : threads) t.join();
  return 0;
}
