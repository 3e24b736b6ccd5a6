// Accepting, limiting and serving connections: the version each connection
// speaks is chosen here (TLS: by ALPN; plain: by the HTTP/2 preface), then
// its connection loop runs it (HTTP/2 below, HTTP/1.x in http1.cpp).
//
// Threads: each connection runs on a strand of its own (the accept loop makes
// it); the connection's coroutines, its service calls and its closer all run
// there. The server's shared parts (counter, open-connection table) have
// their own locks.
#include <openssl/ssl.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <array>
#include <atomic>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>

#include "connection.hpp"
#include "headers.hpp"
#include "tavlin_net/client_key.hpp"
#include "tavlin_net/http2_session.hpp"
#include "tavlin_net/server.hpp"

namespace tavlin_net {

constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

void on_task_end(std::exception_ptr e) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    net_log().warn("connection task failed: {}", x.what());
  } catch (...) {
    net_log().warn("connection task failed");
  }
}

// Open connections per client address and in total. IPv4 (also IPv4-mapped
// IPv6) counts per address, IPv6 per /64, since one IPv6 client usually
// holds a whole /64.
class ConnectionCounter : public std::enable_shared_from_this<ConnectionCounter> {
 public:
  explicit ConnectionCounter(const Limits& limits) : limits_(limits) {}

  // A handle that holds one place until dropped; nullptr when full. With
  // `force`, the place is taken over the caps (a connection was just
  // closed to make room for it). `per_address` off: only the total counts.
  enum class Full { No, Address, Total };
  std::shared_ptr<void> acquire(const std::string& key, bool per_address, bool force, Full* full = nullptr) {
    {
      std::lock_guard lock(mutex_);
      size_t& n = per_address_[key];
      Full over = total_ >= limits_.max_connections                         ? Full::Total
                  : per_address && n >= limits_.max_connections_per_address ? Full::Address
                                                                            : Full::No;
      if (full) *full = over;
      if (over != Full::No && !force) {
        if (n == 0) per_address_.erase(key);
        return nullptr;
      }
      ++n;
      ++total_;
    }
    auto self = shared_from_this();
    return std::shared_ptr<void>(self.get(), [self, key](void*) { self->release(key); });
  }

 private:
  void release(const std::string& key) {
    std::lock_guard lock(mutex_);
    --total_;
    auto it = per_address_.find(key);
    if (it != per_address_.end() && --it->second == 0) per_address_.erase(it);
  }

  const Limits limits_;
  std::mutex mutex_;  // guards per_address_, total_
  std::unordered_map<std::string, size_t> per_address_;
  size_t total_ = 0;
};

Server::Impl::Impl(asio::any_io_executor ex, std::shared_ptr<Service> s, Limits l,
                   std::shared_ptr<ssl::context> t)
    : executor(ex),
      strand(asio::make_strand(ex)),
      acceptor(strand),
      service(std::move(s)),
      limits(l),
      tls(std::move(t)),
      counter(std::make_shared<ConnectionCounter>(l)) {}

uint64_t Server::Impl::enter(asio::any_io_executor strand, std::function<void()> close,
                             std::shared_ptr<Activity> activity) {
  std::lock_guard lock(open_mutex);
  uint64_t id = ++next_id;
  open.emplace(id, Open{std::move(strand), std::move(close), std::move(activity)});
  return id;
}

void Server::Impl::leave(uint64_t id) {
  std::lock_guard lock(open_mutex);
  open.erase(id);
}

void Server::Impl::close_on_strand(uint64_t id) {
  std::function<void()> close;
  {
    std::lock_guard lock(open_mutex);
    auto it = open.find(id);
    if (it == open.end()) return;
    close = it->second.close;
  }
  close();  // on the connection's strand: its stream is alive until leave()
}

namespace {

// Closes the connection idle the longest (of `key`'s, or of all when `key`
// is null) to make room for a new one. False when none is idle.
bool evict_idle(const ImplPtr& impl, const std::string* key) {
  uint64_t victim = 0;
  asio::any_io_executor victim_strand;
  std::shared_ptr<void> freed;
  {
    std::lock_guard lock(impl->open_mutex);
    int64_t oldest = std::numeric_limits<int64_t>::max();
    Activity* chosen = nullptr;
    for (auto& [id, o] : impl->open) {
      if (!o.activity || o.activity->evicted || (key && o.activity->key != *key)) continue;
      int64_t since = o.activity->idle_since;
      if (since == Activity::kBusy || since >= oldest) continue;
      oldest = since;
      victim = id;
      victim_strand = o.strand;
      chosen = o.activity.get();
    }
    if (!chosen) return false;
    chosen->evicted = true;
    freed = std::move(chosen->place);
  }
  freed.reset();  // outside the table's lock: it takes the counter's
  asio::post(victim_strand, [impl, victim] { impl->close_on_strand(victim); });
  return true;
}

// ---- HTTP/2 -----------------------------------------------------------------------

template <class Stream>
struct H2Connection {
  H2Connection(Stream s, const Limits& limits, const Service& service, Request base,
               Http2Session::OnRequest on_request)
      : stream(std::move(s)),
        wake(stream.get_executor()),
        watch(stream.get_executor()),
        session(limits, service, std::move(base), std::move(on_request)) {}

  void close() {
    if (closed) return;
    closed = true;
    beast::error_code ec;
    socket_of(stream).shutdown(tcp::socket::shutdown_both, ec);
    socket_of(stream).close(ec);
    wake.cancel();
    watch.cancel();
  }
  void poke() { wake.cancel(); }

  Stream stream;
  asio::steady_timer wake;   // the writer waits on it for more output
  asio::steady_timer watch;  // the watchdog's tick
  Http2Session session;
  bool closed = false;
  bool writing = false;
  Clock::time_point write_started{};
  Clock::time_point last_write = Clock::now();  // when the last write finished
  Clock::time_point last_activity = Clock::now();
  std::optional<Clock::time_point> close_by;  // after GOAWAY: the latest end
  std::vector<uint8_t> in;                    // TLS reads land here
  std::shared_ptr<Activity> activity;         // idle for the caps when no stream is open
};

// Idle for the caps while no stream is open and no answer is owed.
template <class Stream>
void sync_activity(H2Connection<Stream>& c) {
  if (c.session.busy())
    c.activity->busy();
  else
    c.activity->idle();
}

template <class Stream>
asio::awaitable<void> h2_answer(ImplPtr impl, std::weak_ptr<H2Connection<Stream>> weak, int32_t id,
                                Request request) {
  Response response;
  bool failed = false;
  try {
    response = co_await impl->service->respond(std::move(request));
  } catch (const std::exception& e) {
    net_log().warn("request failed: {}", e.what());
    failed = true;
  }
  if (failed) response = Response(500);
  if (auto c = weak.lock()) {
    c->session.respond(id, std::move(response));
    c->last_activity = Clock::now();
    sync_activity(*c);
    c->poke();
  }
}

template <class Stream>
asio::awaitable<void> h2_writer(std::shared_ptr<H2Connection<Stream>> c) {
  std::string out;
  while (!c->closed) {
    out.clear();
    c->session.produce(out);
    sync_activity(*c);  // streams end as their last frames are produced
    if (out.empty()) {
      if (!c->session.alive()) break;
      c->wake.expires_at(asio::steady_timer::time_point::max());
      co_await c->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec_sink()));
      continue;
    }
    c->writing = true;
    c->write_started = Clock::now();
    auto [ec, n] = co_await asio::async_write(c->stream, asio::buffer(out), use_tuple);
    c->writing = false;
    if (ec) break;
    c->last_write = Clock::now();
    if (out.capacity() > 1024 * 1024) std::string().swap(out);
  }
  c->close();
}

template <class Stream>
asio::awaitable<void> h2_watchdog(std::shared_ptr<H2Connection<Stream>> c, Limits limits) {
  using namespace std::chrono;
  auto tick = std::min({limits.request_timeout, limits.idle_timeout, limits.write_timeout}) / 4;
  tick = std::clamp<milliseconds>(duration_cast<milliseconds>(tick), milliseconds(10), milliseconds(1000));
  while (!c->closed) {
    c->watch.expires_after(tick);
    co_await c->watch.async_wait(asio::redirect_error(asio::use_awaitable, ec_sink()));
    if (c->closed) break;
    auto now = Clock::now();
    // A client that stops reading, one that sends a request too slowly, a
    // connection that stays idle, or one past its end after GOAWAY.
    if (c->writing && now - c->write_started > limits.write_timeout) break;
    // Answers that wait for a flow-control window the client never opens
    // make no write progress either.
    if (auto since = c->session.waiting_since();
        since && now - std::max(*since, c->last_write) > limits.write_timeout)
      break;
    sync_activity(*c);
    if (auto oldest = c->session.oldest_incomplete(); oldest && now - *oldest > limits.request_timeout) break;
    if (c->close_by && now > *c->close_by) break;
    if (!c->session.busy() && now - c->last_activity > limits.idle_timeout && !c->close_by) {
      c->session.shut_down();
      c->close_by = now + limits.idle_timeout;
      c->poke();
    }
  }
  c->close();
}

template <class Stream>
asio::awaitable<void> serve_http2(ImplPtr impl, Stream stream, beast::flat_buffer buffer, Request base,
                                  OpenEntry& entry) {
  auto strand = stream.get_executor();
  auto holder = std::make_shared<std::weak_ptr<H2Connection<Stream>>>();
  auto activity = entry.activity;
  auto on_request = [impl, holder, strand, activity](int32_t id, Request request) {
    if (auto c = holder->lock()) c->last_activity = Clock::now();
    activity->busy();
    asio::co_spawn(strand, h2_answer<Stream>(impl, *holder, id, std::move(request)), on_task_end);
  };
  auto c = std::make_shared<H2Connection<Stream>>(std::move(stream), impl->limits, *impl->service,
                                                  std::move(base), on_request);
  *holder = c;
  c->activity = activity;
  beast::get_lowest_layer(c->stream).expires_never();
  std::weak_ptr<H2Connection<Stream>> weak = c;
  entry.set(strand, [weak] {
    auto conn = weak.lock();
    if (!conn || conn->closed) return;
    conn->session.shut_down();
    conn->close_by = Clock::now() + std::chrono::seconds(1);
    conn->poke();
  });
  asio::co_spawn(strand, h2_writer(c), on_task_end);
  asio::co_spawn(strand, h2_watchdog(c, impl->limits), on_task_end);

  auto data = buffer.cdata();
  bool ok = c->session.receive({static_cast<const uint8_t*>(data.data()), data.size()});
  buffer.consume(buffer.size());
  while (ok && !c->closed) {
    c->poke();
    if (!c->session.alive()) break;
    size_t n = 0;
    beast::error_code ec;
    if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
      // Plain TCP: wait for bytes without a buffer, then read them into
      // this thread's buffer, so an idle connection holds none.
      thread_local std::array<uint8_t, 16384> in;
      tcp::socket& socket = c->stream.socket();
      co_await socket.async_wait(tcp::socket::wait_read, asio::redirect_error(asio::use_awaitable, ec));
      if (!ec) {
        socket.non_blocking(true, ec);
        n = socket.read_some(asio::buffer(in), ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) continue;
        if (!ec) ok = c->session.receive({in.data(), n});
        if (!ec) sync_activity(*c);
      }
    } else {
      // TLS may hold decrypted bytes already: read through the stream.
      c->in.resize(16384);
      std::tie(ec, n) = co_await c->stream.async_read_some(asio::buffer(c->in), use_tuple);
      if (!ec) ok = c->session.receive({c->in.data(), n});
      if (!ec) sync_activity(*c);
    }
    if (ec) {
      c->close();
      break;
    }
  }
  c->poke();  // the writer sends what is left (a GOAWAY) and closes
}

// ---- one connection ------------------------------------------------------------------

asio::awaitable<void> plain_connection(ImplPtr impl, tcp::socket socket, std::shared_ptr<Activity> activity) {
  Request base;
  beast::error_code ec;
  auto peer = socket.remote_endpoint(ec);
  if (ec) co_return;
  base.peer = peer.address();
  beast::tcp_stream stream(std::move(socket));
  OpenEntry entry{*impl, activity};
  entry.set(stream.get_executor(), [&stream] {
    beast::error_code e;
    stream.socket().close(e);
  });
  // Enough bytes to tell the HTTP/2 preface from an HTTP/1.x request line.
  beast::flat_buffer buffer;
  stream.expires_after(impl->limits.idle_timeout);
  bool h2 = false;
  for (;;) {
    auto [rec, n] = co_await stream.async_read_some(buffer.prepare(4096), use_tuple);
    if (rec) co_return;
    activity->busy();
    buffer.commit(n);
    std::string_view seen(static_cast<const char*>(buffer.cdata().data()), buffer.size());
    size_t common = std::min(seen.size(), kPreface.size());
    if (seen.substr(0, common) != kPreface.substr(0, common)) break;
    if (seen.size() >= kPreface.size()) {
      h2 = true;
      break;
    }
  }
  if (h2) {
    entry.clear();
    OpenEntry h2_entry{*impl, activity};
    co_await serve_http2(impl, std::move(stream), std::move(buffer), std::move(base), h2_entry);
  } else {
    co_await serve_http1(impl, stream, buffer, std::move(base), entry);
  }
}

asio::awaitable<void> tls_connection(ImplPtr impl, tcp::socket socket, std::shared_ptr<Activity> activity) {
  Request base;
  beast::error_code ec;
  auto peer = socket.remote_endpoint(ec);
  if (ec) co_return;
  base.peer = peer.address();
  base.tls = true;
  ssl::stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), *impl->tls);
  OpenEntry entry{*impl, activity};
  entry.set(stream.get_executor(), [&stream] {
    beast::error_code e;
    beast::get_lowest_layer(stream).socket().close(e);
  });
  beast::get_lowest_layer(stream).expires_after(impl->limits.tls_handshake_timeout);
  auto [hec] = co_await stream.async_handshake(ssl::stream_base::server, use_tuple);
  if (hec) co_return;
  const unsigned char* proto = nullptr;
  unsigned int proto_len = 0;
  SSL_get0_alpn_selected(stream.native_handle(), &proto, &proto_len);
  beast::flat_buffer buffer;
  if (proto_len == 2 && std::memcmp(proto, "h2", 2) == 0) {
    entry.clear();
    OpenEntry h2_entry{*impl, activity};
    co_await serve_http2(impl, std::move(stream), std::move(buffer), std::move(base), h2_entry);
  } else {
    co_await serve_http1(impl, stream, buffer, std::move(base), entry);
  }
}

// Errors of one accept that do not stop the server (out of descriptors or
// memory for a moment, a client that went before it was accepted).
bool transient(const beast::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == asio::error::connection_aborted ||
         ec == beast::errc::too_many_files_open_in_system || ec == beast::errc::protocol_error;
}

}  // namespace

tavlin::Result<std::shared_ptr<Server>> Server::bind(asio::any_io_executor executor, tcp::endpoint address,
                                                     std::shared_ptr<Service> service, Limits limits,
                                                     std::shared_ptr<ssl::context> tls,
                                                     boost::system::error_code* system_error) {
  auto impl = std::make_shared<Impl>(executor, std::move(service), limits, std::move(tls));
  beast::error_code ec;
  impl->acceptor.open(address.protocol(), ec);
  if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(address, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec && system_error) *system_error = ec;
  if (ec) return tavlin::fail("{}", ec.message());
  auto local = impl->acceptor.local_endpoint(ec);
  if (ec) return tavlin::fail("{}", ec.message());
  impl->loopback_only = local.address().is_loopback();
  return std::shared_ptr<Server>(new Server(std::move(impl), local));
}

Server::~Server() {
  // Stops accepting; open connections go on (stop() ends them).
  ImplPtr impl = impl_;
  asio::post(impl->strand, [impl] {
    beast::error_code ec;
    impl->acceptor.close(ec);
  });
}

namespace {

asio::awaitable<tavlin::Error> accept_loop(ImplPtr impl) {
  // The port is free once serve() returns, whichever way it ends: the
  // caller may bind it again at once.
  struct CloseOnExit {
    Server::Impl& impl;
    ~CloseOnExit() {
      beast::error_code ec;
      impl.acceptor.close(ec);
    }
  } close_on_exit{*impl};
  asio::steady_timer pause(impl->executor);
  for (;;) {
    auto [ec, socket] = co_await impl->acceptor.async_accept(asio::make_strand(impl->executor), use_tuple);
    if (impl->stopped) co_return tavlin::Error("the server was stopped");
    if (ec) {
      if (!transient(ec)) co_return tavlin::Error(ec.message());
      net_log().debug("accept failed: {}", ec.message());
      pause.expires_after(std::chrono::milliseconds(50));
      auto [pause_ec] = co_await pause.async_wait(use_tuple);
      if (pause_ec) co_return tavlin::Error(pause_ec.message());
      continue;
    }
    beast::error_code remote_ec;
    auto remote = socket.remote_endpoint(remote_ec);
    if (remote_ec) continue;
    auto activity = std::make_shared<Activity>();
    activity->key = client_key(remote.address());
    const bool per_address = !(impl->loopback_only && remote.address().is_loopback());
    ConnectionCounter::Full full = ConnectionCounter::Full::No;
    auto place = impl->counter->acquire(activity->key, per_address, false, &full);
    if (!place) {
      // Full: make room by closing the connection idle the longest, of this
      // address's for its own cap, of all for the total.
      if (!evict_idle(impl, full == ConnectionCounter::Full::Address ? &activity->key : nullptr)) continue;
      place = impl->counter->acquire(activity->key, per_address, true);
    }
    activity->place = std::move(place);
    socket.set_option(tcp::no_delay(true), remote_ec);
    auto strand = socket.get_executor();
    if (impl->tls)
      asio::co_spawn(strand, tls_connection(impl, std::move(socket), std::move(activity)), on_task_end);
    else
      asio::co_spawn(strand, plain_connection(impl, std::move(socket), std::move(activity)), on_task_end);
  }
}

}  // namespace

asio::awaitable<tavlin::Error> Server::serve() {
  co_return co_await asio::co_spawn(impl_->strand, accept_loop(impl_), asio::use_awaitable);
}

void Server::stop() {
  ImplPtr impl = impl_;
  if (impl->stopped.exchange(true)) return;
  asio::post(impl->strand, [impl] {
    beast::error_code ec;
    impl->acceptor.close(ec);
  });
  std::vector<std::pair<uint64_t, asio::any_io_executor>> open;
  {
    std::lock_guard lock(impl->open_mutex);
    for (const auto& [id, o] : impl->open) open.emplace_back(id, o.strand);
  }
  for (auto& [id, strand] : open) asio::post(strand, [impl, id = id] { impl->close_on_strand(id); });
}

}  // namespace tavlin_net
