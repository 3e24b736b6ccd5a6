// Accepting, limiting and serving connections: the version each connection
// speaks is chosen here (TLS: by ALPN; plain: by the HTTP/2 preface), then
// one of the two connection loops below runs it.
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

#include "headers.hpp"
#include "tavlin/log.hpp"
#include "tavlin_net/client_key.hpp"
#include "tavlin_net/http2_session.hpp"
#include "tavlin_net/server.hpp"

namespace tavlin_net {

namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

spdlog::logger& log() { return tavlin::log::logger("tavlin_net"); }

// An exception that escapes a connection's task ends that connection only.
void on_task_end(std::exception_ptr e) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    log().warn("connection task failed: {}", x.what());
  } catch (...) {
    log().warn("connection task failed");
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

// Whether a connection has a request in flight, read by the accept loop
// when a cap is reached to find the connection idle the longest.
struct Activity {
  static int64_t now() { return Clock::now().time_since_epoch().count(); }
  void idle() {
    int64_t busy = kBusy;
    idle_since.compare_exchange_strong(busy, now());
  }
  void busy() { idle_since = kBusy; }
  static constexpr int64_t kBusy = -1;
  std::string key;                         // the client's address key
  std::atomic<int64_t> idle_since{now()};  // kBusy while a request is in flight
  std::atomic<bool> evicted{false};        // chosen to make room
};

tcp::socket& socket_of(beast::tcp_stream& s) { return s.socket(); }
tcp::socket& socket_of(ssl::stream<beast::tcp_stream>& s) { return s.next_layer().socket(); }

}  // namespace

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

  Impl(asio::any_io_executor ex, std::shared_ptr<Service> s, Limits l, std::shared_ptr<ssl::context> t)
      : executor(ex),
        strand(asio::make_strand(ex)),
        acceptor(strand),
        service(std::move(s)),
        limits(l),
        tls(std::move(t)),
        counter(std::make_shared<ConnectionCounter>(l)) {}

  uint64_t enter(asio::any_io_executor strand, std::function<void()> close,
                 std::shared_ptr<Activity> activity) {
    std::lock_guard lock(open_mutex);
    uint64_t id = ++next_id;
    open.emplace(id, Open{std::move(strand), std::move(close), std::move(activity)});
    return id;
  }

  void leave(uint64_t id) {
    std::lock_guard lock(open_mutex);
    open.erase(id);
  }
  void close_on_strand(uint64_t id) {
    std::function<void()> close;
    {
      std::lock_guard lock(open_mutex);
      auto it = open.find(id);
      if (it == open.end()) return;
      close = it->second.close;
    }
    close();  // on the connection's strand: its stream is alive until leave()
  }
};

namespace {

using ImplPtr = std::shared_ptr<Server::Impl>;

// Closes the connection idle the longest (of `key`'s, or of all when `key`
// is null) to make room for a new one. False when none is idle.
bool evict_idle(const ImplPtr& impl, const std::string* key) {
  uint64_t victim = 0;
  asio::any_io_executor victim_strand;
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
  }
  asio::post(victim_strand, [impl, victim] { impl->close_on_strand(victim); });
  return true;
}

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

// ---- HTTP/1.1 -------------------------------------------------------------------

unsigned refusal_status(const beast::error_code& ec) {
  if (ec == http::error::header_limit) return 431;
  if (ec == http::error::body_limit) return 413;
  const bool parse_error = ec.category() == http::make_error_code(http::error::bad_target).category() &&
                           ec != http::error::end_of_stream && ec != http::error::partial_message;
  return parse_error ? 400 : 0;
}

Request request_from(const BeastRequest& m, const Request& base) {
  Request r = base;
  r.method = std::string(m.method_string());
  r.target = std::string(m.target());
  r.version = m.version();
  r.headers.reserve(8);
  for (const auto& f : m) r.headers.push_back({std::string(f.name_string()), std::string(f.value())});
  return r;
}

beast::error_code& ec_sink() {
  thread_local beast::error_code ec;
  return ec;
}

// The time limit of an HTTP/1.x connection: one deadline, moved forward
// as the connection goes from step to step, and one timer that wakes about
// twice per limit to check it (arming a timer per read and write costs more
// than the whole request). Strand only.
struct Deadline {
  explicit Deadline(const asio::any_io_executor& ex) : timer(ex) {}
  void after(std::chrono::milliseconds d) { at = Clock::now() + d; }
  void off() { at = Clock::time_point::max(); }
  asio::steady_timer timer;
  Clock::time_point at = Clock::time_point::max();
  bool ended = false;
};

// Closes `socket` once the deadline passes. `socket` is used only while
// the connection has not ended, which it says on its strand before its
// stream goes.
asio::awaitable<void> deadline_watch(std::shared_ptr<Deadline> d, tcp::socket* socket, Clock::duration tick) {
  while (!d->ended) {
    d->timer.expires_after(tick);
    co_await d->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec_sink()));
    if (d->ended) break;
    if (Clock::now() > d->at) {
      beast::error_code ec;
      socket->close(ec);
      break;
    }
  }
}

template <class Stream>
asio::awaitable<bool> write_all(Stream& stream, const std::string& out, const Limits& limits,
                                Deadline& deadline) {
  deadline.after(limits.write_timeout);
  auto [ec, n] = co_await asio::async_write(stream, asio::buffer(out), use_tuple);
  co_return !ec;
}

// Closing a socket that still holds unread bytes (the rest of a refused
// body, say) resets the connection, and the client may then lose the answer
// it was just sent. So after our last byte, read and drop what the client
// still sends until it closes, for at most 2 s and 4 MiB.
asio::awaitable<void> finish(beast::tcp_stream& stream) {
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  if (ec) co_return;
  stream.expires_after(std::chrono::seconds(2));
  std::array<char, 16384> sink;
  size_t drained = 0;
  while (drained < (size_t(4) << 20)) {
    auto [read_ec, n] = co_await stream.async_read_some(asio::buffer(sink), use_tuple);
    if (read_ec) break;
    drained += n;
  }
}

asio::awaitable<void> finish(ssl::stream<beast::tcp_stream>& stream) {
  beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(2));
  co_await stream.async_shutdown(asio::redirect_error(asio::use_awaitable, ec_sink()));
}

template <class Stream>
asio::awaitable<void> serve_http1(ImplPtr impl, Stream& stream, beast::flat_buffer& buffer, Request base,
                                  OpenEntry& entry) {
  const Limits& limits = impl->limits;
  Service& service = *impl->service;
  std::string out;  // the answer being written, reused between requests
  beast::get_lowest_layer(stream).expires_never();
  auto deadline = std::make_shared<Deadline>(stream.get_executor());
  {
    using namespace std::chrono;
    auto tick = std::min({limits.request_timeout, limits.idle_timeout, limits.write_timeout}) / 2;
    tick = std::clamp<milliseconds>(duration_cast<milliseconds>(tick), milliseconds(10), milliseconds(10000));
    asio::co_spawn(stream.get_executor(), deadline_watch(deadline, &socket_of(stream), tick), on_task_end);
  }
  struct End {
    Deadline& d;
    ~End() {
      d.ended = true;
      d.timer.cancel();
    }
  } end{*deadline};
  for (;;) {
    if (impl->stopped) break;
    if (buffer.size() == 0) {
      // Between requests: idle time. Once a byte is here, the whole head
      // must follow within the request time.
      deadline->after(limits.idle_timeout);
      entry.activity->idle();
      auto [ec, n] = co_await stream.async_read_some(buffer.prepare(4096), use_tuple);
      if (ec) break;
      entry.activity->busy();
      buffer.commit(n);
    }
    http::request_parser<http::string_body> parser;
    parser.header_limit(limits.header_bytes);
    parser.body_limit(boost::none);  // set per request below
    deadline->after(limits.request_timeout);
    auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, use_tuple);
    // The parser applies its limit to each stretch it looks at, so a head
    // of many small fields arriving in pieces can pass it: `n` is the whole
    // head, and the cap is for that.
    if (!ec && n > limits.header_bytes) ec = http::error::header_limit;
    if (ec) {
      if (unsigned status = refusal_status(ec)) {
        out.clear();
        serialize_http1(service.refusal(status), 11, false, false, out);
        co_await write_all(stream, out, limits, *deadline);
      }
      break;
    }
    Request request = request_from(parser.get(), base);
    if (service.takes_upgrade(request) && websocket::is_upgrade(parser.get())) {
      // The stream is the service's from here on; stop() no longer ends it.
      entry.clear();
      deadline->ended = true;
      deadline->timer.cancel();
      // This frame waits as long as the WebSocket lives: keep it small.
      buffer.consume(buffer.size());
      buffer.shrink_to_fit();
      std::string().swap(out);
      co_await service.upgraded(websocket::stream<Stream>(std::move(stream)), parser.release());
      co_return;
    }
    const unsigned version = parser.get().version();
    const bool head = request.is_head();
    bool keep_alive = parser.get().keep_alive();
    bool must_close = false;
    auto cap = service.body_limit(request, limits);
    if (!parser.is_done()) {
      auto declared = parser.content_length();
      if (!cap) {
        must_close = true;  // the body stays unread
      } else if (declared && *declared > *cap) {
        request.body_too_large = true;
        must_close = true;
      } else {
        if (iequals(request.header("expect"), "100-continue")) {
          // The client waits for this before it sends the body.
          static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
          if (!co_await write_all(stream, kContinue, limits, *deadline)) break;
        }
        parser.body_limit(*cap);
        deadline->after(limits.request_timeout);
        auto [bec, bn] = co_await http::async_read(stream, buffer, parser, use_tuple);
        if (bec == http::error::body_limit) {
          request.body_too_large = true;
          must_close = true;
        } else if (bec) {
          if (unsigned status = refusal_status(bec)) {
            out.clear();
            serialize_http1(service.refusal(status), 11, false, false, out);
            co_await write_all(stream, out, limits, *deadline);
          }
          break;
        } else {
          request.body = std::move(parser.get().body());
        }
      }
    }
    deadline->off();
    Response response = co_await service.respond(std::move(request));
    keep_alive = keep_alive && !response.close && !must_close && !impl->stopped;
    out.clear();
    serialize_http1(response, version, keep_alive, head, out);
    if (!co_await write_all(stream, out, limits, *deadline) || !keep_alive) break;
    if (out.capacity() > 65536) std::string().swap(out);
  }
  co_await finish(stream);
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
    log().warn("request failed: {}", e.what());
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

asio::awaitable<void> plain_connection(ImplPtr impl, tcp::socket socket,
                                       [[maybe_unused]] std::shared_ptr<void> place,
                                       std::shared_ptr<Activity> activity) {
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

asio::awaitable<void> tls_connection(ImplPtr impl, tcp::socket socket,
                                     [[maybe_unused]] std::shared_ptr<void> place,
                                     std::shared_ptr<Activity> activity) {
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
      log().debug("accept failed: {}", ec.message());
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
    socket.set_option(tcp::no_delay(true), remote_ec);
    auto strand = socket.get_executor();
    if (impl->tls)
      asio::co_spawn(strand, tls_connection(impl, std::move(socket), std::move(place), std::move(activity)),
                     on_task_end);
    else
      asio::co_spawn(strand, plain_connection(impl, std::move(socket), std::move(place), std::move(activity)),
                     on_task_end);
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
