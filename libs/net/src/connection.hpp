#pragma once
// What the accept loop and the connection loops of both HTTP versions
// share: the server's state, the open-connection table that stop() and the
// caps use, and how a connection's task ends.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "tavlin/log.hpp"
#include "tavlin_net/server.hpp"

namespace tavlin_net {

using Clock = std::chrono::steady_clock;
namespace ssl = asio::ssl;

inline constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

inline spdlog::logger& net_log() { return tavlin::log::logger("tavlin_net"); }

// An exception that escapes a connection's task ends that connection only.
void on_task_end(std::exception_ptr e);

// Where an error code nobody reads goes (a timer's wait that was cancelled).
inline beast::error_code& ec_sink() {
  thread_local beast::error_code ec;
  return ec;
}

inline tcp::socket& socket_of(beast::tcp_stream& s) { return s.socket(); }
inline tcp::socket& socket_of(ssl::stream<beast::tcp_stream>& s) { return s.next_layer().socket(); }

// Whether a connection has a request in flight, read by the accept loop
// when a cap is reached to find the connection idle the longest.
struct Activity {
  static int64_t now() { return Clock::now().time_since_epoch().count(); }
  void idle() {
    int64_t busy = kBusy;
    idle_since.compare_exchange_strong(busy, now());
  }
  void busy() { idle_since.store(kBusy, std::memory_order_relaxed); }
  static constexpr int64_t kBusy = -1;
  std::string key;                         // the client's address key
  std::atomic<int64_t> idle_since{now()};  // kBusy while a request is in flight
  std::atomic<bool> evicted{false};        // chosen to make room
  // The connection's place under the caps. Set before the connection
  // starts; taken (under the open-connection table's lock) when it is
  // chosen to make room, so the place is free at once rather than once the
  // closed connection has wound down: a client that reconnects at once
  // then finds room instead of closing another connection in turn.
  std::shared_ptr<void> place;
};

class ConnectionCounter;

struct Server::Impl {
  asio::any_io_executor executor;
  // The acceptor is only touched on its own strand: an accept running on
  // one thread while stop() closes it on another can close the descriptor
  // twice, and by then its number may belong to another socket.
  asio::strand<asio::any_io_executor> strand;
  tcp::acceptor acceptor;
  std::shared_ptr<Service> service;
  Limits limits;
  std::shared_ptr<ssl::context> tls;
  std::shared_ptr<ConnectionCounter> counter;
  std::atomic<bool> stopped{false};
  bool loopback_only = false;  // bound to a loopback address

  // Open connections, so stop() can end them: id -> (strand, closer). The
  // closer runs on the connection's strand and only while the entry is
  // still here; a connection removes its entry on its strand before its
  // stream goes.
  struct Open {
    asio::any_io_executor strand;
    std::function<void()> close;
    std::shared_ptr<Activity> activity;
  };
  std::mutex open_mutex;  // guards open, next_id
  std::unordered_map<uint64_t, Open> open;
  uint64_t next_id = 0;

  Impl(asio::any_io_executor ex, std::shared_ptr<Service> s, Limits l, std::shared_ptr<ssl::context> t);

  uint64_t enter(asio::any_io_executor strand, std::function<void()> close,
                 std::shared_ptr<Activity> activity);
  void leave(uint64_t id);
  void close_on_strand(uint64_t id);
};

using ImplPtr = std::shared_ptr<Server::Impl>;

// Removes the connection's entry when its task ends, on its strand.
struct OpenEntry {
  Server::Impl& impl;
  std::shared_ptr<Activity> activity;
  uint64_t id = 0;
  ~OpenEntry() {
    if (id) impl.leave(id);
  }
  void set(asio::any_io_executor strand, std::function<void()> close) {
    if (id) impl.leave(id);
    id = impl.enter(std::move(strand), std::move(close), activity);
  }
  void clear() {
    if (id) impl.leave(id);
    id = 0;
  }
};

// One HTTP/1.x connection from its first bytes (already in `buffer`) to its
// end.
asio::awaitable<void> serve_http1(ImplPtr impl, beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                  Request base, OpenEntry& entry);
asio::awaitable<void> serve_http1(ImplPtr impl, ssl::stream<beast::tcp_stream>& stream,
                                  beast::flat_buffer& buffer, Request base, OpenEntry& entry);

}  // namespace tavlin_net
