// relay_bench: the call relay beside a bare Beast WebSocket echo server,
// both measured in the same run on 127.0.0.1.
//
//  - rate: signal messages per second relayed between 100 host/guest pairs
//    (each pair keeps 16 messages in flight, every delivered signal is
//    answered), against the echo server with 200 connections keeping the
//    same 1600 messages in flight. Same message text both ways.
//  - memory: resident memory per idle WebSocket connection, 10 000
//    connections (relay: 1250 rooms of a host and 7 joined guests; echo:
//    10 000 upgraded connections), measured from /proc of each server.
//
// The relay is the real program (tavlin-call-relay, default limits); the
// clients spread over many 127.x.y.z source addresses so the per-address
// connection and room caps are never reached. Prints `ratio:` lines;
// --quick runs a few seconds with 2000 idle connections.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "machine.hpp"
#include "tavlin/subprocess.hpp"
#include "tavlin_test/ports.hpp"
#include "ws_echo_server.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// A signal as the host sends one: an ICE candidate of typical size.
const std::string kSignal =
    R"({"type":"signal","slot":0,"payload":{"candidate":"candidate:842163049 1 udp 1677729535 203.0.113.7 )"
    R"(46154 typ srflx raddr 0.0.0.0 rport 0 generation 0 ufrag sK3v network-cost 999","kind":"ice",)"
    R"("sdpMLineIndex":0}})";

void raise_fd_limit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
}

long rss_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// Client k's source address: 8 connections per address in 127.net.0.0/16
// (at most 4 rooms opened from one address in a round).
asio::ip::address source_address(size_t k, int net) {
  size_t a = k / 8;
  return asio::ip::make_address_v4(asio::ip::address_v4::bytes_type{127, static_cast<unsigned char>(net),
                                                                    static_cast<unsigned char>(a / 250),
                                                                    static_cast<unsigned char>(a % 250 + 1)});
}

struct Conn {
  explicit Conn(const asio::any_io_executor& ex) : ws(ex) {}
  websocket::stream<beast::tcp_stream> ws;
  std::atomic<uint64_t> count{0};
};

asio::awaitable<void> open(Conn& c, uint16_t port, asio::ip::address source) {
  auto& sock = beast::get_lowest_layer(c.ws).socket();
  sock.open(tcp::v4());
  sock.set_option(asio::socket_base::reuse_address(true));
  sock.bind(tcp::endpoint(source, 0));
  co_await beast::get_lowest_layer(c.ws).async_connect(
      tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), asio::use_awaitable);
  sock.set_option(tcp::no_delay(true));
  co_await c.ws.async_handshake("127.0.0.1", "/ws", asio::use_awaitable);
  c.ws.text(true);
}

asio::awaitable<std::string> read_text(Conn& c) {
  beast::flat_buffer b;
  co_await c.ws.async_read(b, asio::use_awaitable);
  co_return beast::buffers_to_string(b.data());
}

// Reads until a frame that starts with `prefix`.
asio::awaitable<void> expect(Conn& c, std::string_view prefix) {
  for (;;) {
    std::string t = co_await read_text(c);
    if (t.rfind(prefix, 0) == 0) co_return;
    if (t.find("\"error\"") != std::string::npos) throw std::runtime_error("refused: " + t);
  }
}

asio::awaitable<void> send(Conn& c, const std::string& text) {
  co_await c.ws.async_write(asio::buffer(text), asio::use_awaitable);
}

std::string host_join(const std::string& room, int guests) {
  std::string slots;
  for (int s = 0; s < guests; ++s)
    slots += (s ? "," : "") + fmt::format(R"({{"slot":{},"token":"t{}"}})", s, s);
  return fmt::format(R"({{"type":"host-join","room":"{}","secret":"s","slots":[{}],"ice_servers":[]}})", room,
                     slots);
}
std::string guest_join(const std::string& room, int slot) {
  return fmt::format(R"({{"type":"guest-join","room":"{}","slot":{},"token":"t{}","name":"Guest {}"}})", room,
                     slot, slot, slot + 1);
}

// Every received signal (or echo) is counted and answered with one more.
asio::awaitable<void> bounce(std::shared_ptr<Conn> c, int initial, bool echo) {
  for (int i = 0; i < initial; ++i) {
    auto [ec, n] = co_await c->ws.async_write(asio::buffer(kSignal), use_tuple);
    if (ec) co_return;
  }
  beast::flat_buffer b;
  for (;;) {
    auto [ec, n] = co_await c->ws.async_read(b, use_tuple);
    if (ec) co_return;
    auto data = b.cdata();
    const bool counted = echo || std::string_view(static_cast<const char*>(data.data()), data.size())
                                     .starts_with(R"({"type":"signal")");
    b.consume(b.size());
    if (!counted) continue;
    c->count.fetch_add(1, std::memory_order_relaxed);
    auto [wec, m] = co_await c->ws.async_write(asio::buffer(kSignal), use_tuple);
    if (wec) co_return;
  }
}

// A client runtime on its own threads; everything on it ends when it goes.
class Clients {
 public:
  explicit Clients(unsigned threads) : work_(asio::make_work_guard(ioc_)) {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { ioc_.run(); });
  }
  ~Clients() {
    work_.reset();
    ioc_.stop();
    for (auto& t : threads_) t.join();
  }
  asio::any_io_executor strand() { return asio::make_strand(ioc_); }

  // Runs `task` as `workers` parallel coroutines and waits for all of them.
  template <class Task>
  bool run_workers(int workers, Task task) {
    std::atomic<int> left{workers};
    std::atomic<int> failed{0};
    std::promise<void> done;
    for (int w = 0; w < workers; ++w) {
      asio::co_spawn(strand(), task(w), [&](std::exception_ptr e) {
        if (e) {
          try {
            std::rethrow_exception(e);
          } catch (const std::exception& x) {
            if (failed.fetch_add(1) == 0) std::fprintf(stderr, "relay_bench: client failed: %s\n", x.what());
          }
        }
        if (left.fetch_sub(1) == 1) done.set_value();
      });
    }
    done.get_future().wait();
    return failed.load() == 0;
  }

 private:
  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

// Messages per second through `port`: relay pairs or echo connections.
double measure_rate(uint16_t port, bool echo, unsigned client_threads, std::chrono::milliseconds warmup,
                    std::chrono::milliseconds window, int round) {
  constexpr int kPairs = 100;
  constexpr int kWindow = 16;  // messages in flight per pair
  Clients clients(client_threads);
  std::vector<std::shared_ptr<Conn>> conns(2 * kPairs);
  for (auto& c : conns) c = std::make_shared<Conn>(clients.strand());
  bool ok = clients.run_workers(kPairs, [&](int p) -> asio::awaitable<void> {
    Conn& a = *conns[2 * p];
    Conn& b = *conns[2 * p + 1];
    co_await open(a, port, source_address(2 * p, 2));
    co_await open(b, port, source_address(2 * p + 1, 2));
    if (!echo) {
      std::string room = fmt::format("rate-{}-{}", round, p);
      co_await send(a, host_join(room, 1));
      co_await expect(a, R"({"type":"host-ready")");
      co_await send(b, guest_join(room, 0));
      co_await expect(b, R"({"type":"guest-ready")");
      co_await expect(a, R"({"type":"guest-joined")");
    }
  });
  if (!ok) return 0;
  for (int i = 0; i < 2 * kPairs; ++i) {
    // Relay: the host starts the pair's 16; echo: 8 on each connection.
    int initial = echo ? kWindow / 2 : (i % 2 == 0 ? kWindow : 0);
    auto c = conns[i];
    asio::co_spawn(c->ws.get_executor(), bounce(c, initial, echo), asio::detached);
  }
  auto total = [&] {
    uint64_t n = 0;
    for (auto& c : conns) n += c->count.load(std::memory_order_relaxed);
    return n;
  };
  std::this_thread::sleep_for(warmup);
  uint64_t n0 = total();
  auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(window);
  uint64_t n1 = total();
  auto t1 = std::chrono::steady_clock::now();
  return static_cast<double>(n1 - n0) / std::chrono::duration<double>(t1 - t0).count();
}

// Bytes of server memory per idle connection.
double measure_idle_memory(uint16_t port, pid_t server, bool echo, size_t connections,
                           unsigned client_threads, int round) {
  constexpr int kPerRoom = 8;  // a host and 7 guests
  Clients clients(client_threads);
  std::vector<std::shared_ptr<Conn>> conns(connections);
  for (auto& c : conns) c = std::make_shared<Conn>(clients.strand());
  std::this_thread::sleep_for(200ms);
  const long before = rss_kb(server);
  const int workers = 128;
  bool ok = clients.run_workers(workers, [&](int w) -> asio::awaitable<void> {
    if (echo) {
      for (size_t k = static_cast<size_t>(w); k < connections; k += workers)
        co_await open(*conns[k], port, source_address(k, 1));
      co_return;
    }
    const size_t rooms = connections / kPerRoom;
    for (size_t r = static_cast<size_t>(w); r < rooms; r += workers) {
      std::string room = fmt::format("idle-{}-{}", round, r);
      Conn& host = *conns[r * kPerRoom];
      co_await open(host, port, source_address(r * kPerRoom, 1));
      co_await send(host, host_join(room, kPerRoom - 1));
      co_await expect(host, R"({"type":"host-ready")");
      for (int g = 0; g < kPerRoom - 1; ++g) {
        Conn& guest = *conns[r * kPerRoom + 1 + g];
        co_await open(guest, port, source_address(r * kPerRoom + 1 + g, 1));
        co_await send(guest, guest_join(room, g));
        co_await expect(guest, R"({"type":"guest-ready")");
      }
    }
  });
  if (!ok) return 0;
  std::this_thread::sleep_for(300ms);
  const long after = rss_kb(server);
  return static_cast<double>(after - before) * 1024.0 / static_cast<double>(connections);
}

// The relay program, logging warnings only.
tavlin::Subprocess spawn_relay(uint16_t port) {
  tavlin::Subprocess::Options options;
  options.null_stdin = false;
  options.environment = {"TAVLIN_LOG=warn"};
  auto started =
      tavlin::Subprocess::start({TAVLIN_RELAY_BIN, "--listen", fmt::format("127.0.0.1:{}", port)}, options);
  return started ? std::move(*started) : tavlin::Subprocess();
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int st = 0;
  waitpid(pid, &st, 0);
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--quick") quick = true;
  raise_fd_limit();
  signal(SIGPIPE, SIG_IGN);

  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const unsigned client_threads = std::max(2u, cores / 2);
  const size_t idle = quick ? 2000 : 10000;
  const int rounds = quick ? 1 : 2;
  const auto warmup = quick ? 300ms : 1000ms;
  const auto window = quick ? 1000ms : 3000ms;

  // Both servers start before this process makes any thread; the echo server
  // gets as many threads as the relay (one per core).
  const uint16_t echo_port = tavlin_test::free_port();
  const pid_t echo = fork();
  if (echo == 0)
    bench_echo::run_echo_server(tcp::endpoint(asio::ip::make_address("127.0.0.1"), echo_port), cores);
  const uint16_t relay_port = tavlin_test::free_port();
  tavlin::Subprocess relay_process = spawn_relay(relay_port);
  const pid_t relay = relay_process.pid();
  if (echo < 0 || relay < 0 || !tavlin_test::wait_for_tcp(echo_port, 5s) ||
      !tavlin_test::wait_for_tcp(relay_port, 5s)) {
    std::fprintf(stderr, "relay_bench: a server did not start\n");
    stop(echo);
    return 1;
  }
  std::printf("relay_bench: %u cores, one server thread per core, %u client threads%s\n", cores,
              client_threads, quick ? " (quick)" : "");

  bench::Stolen stolen;
  // Memory first, while both servers are fresh.
  const double echo_bytes = measure_idle_memory(echo_port, echo, true, idle, client_threads, 0);
  const double relay_bytes = measure_idle_memory(relay_port, relay, false, idle, client_threads, 0);
  std::printf(
      "idle memory, %zu WebSocket connections: echo %.0f bytes/connection, relay %.0f bytes/connection\n",
      idle, echo_bytes, relay_bytes);

  double echo_rate = 0, relay_rate = 0;
  for (int r = 0; r < rounds; ++r) {
    echo_rate = std::max(echo_rate, measure_rate(echo_port, true, client_threads, warmup, window, r));
    relay_rate = std::max(relay_rate, measure_rate(relay_port, false, client_threads, warmup, window, r));
  }
  std::printf("messages per second, 1600 in flight: echo %.0f, relay (100 host/guest pairs) %.0f\n",
              echo_rate, relay_rate);

  stolen.print();
  relay_process.terminate(5s);
  stop(echo);
  const double rate_ratio = echo_rate > 0 ? relay_rate / echo_rate : 0;
  const double memory_ratio = relay_bytes > 0 ? echo_bytes / relay_bytes : 0;
  std::printf("ratio: signal_rate_vs_echo %.2f goal 0.5\n", rate_ratio);
  std::printf("ratio: idle_memory_vs_echo %.2f goal 0.5\n", memory_ratio);
  return 0;
}
