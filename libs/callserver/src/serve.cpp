// Serving the route table over HTTP/1.1 and HTTPS with Beast, and the
// per-connection task of the signalling WebSocket.
//
// Threads: every accepted connection runs on a strand of its own; its HTTP
// task, its WebSocket reader, writer and join watch all run on that strand,
// so a connection's state needs no lock. The hub is reached only through
// Hub::on_text / close_session (its own locks) and Outbox (thread-safe).
#include <openssl/ssl.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <array>
#include <exception>
#include <mutex>
#include <unordered_map>

#include "call_server/client_key.hpp"
#include "call_server/web.hpp"
#include "tavlin/log.hpp"

namespace call_server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// An exception that escapes a connection's task ends that connection only.
void on_task_end(std::exception_ptr e) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    tavlin::log::logger("call_server").warn("connection task failed: {}", x.what());
  } catch (...) {
    tavlin::log::logger("call_server").warn("connection task failed");
  }
}

// ---- connection limits --------------------------------------------------------

// Counts open connections per client address and in total. IPv4 (also
// IPv4-mapped IPv6) counts per address, IPv6 per /64 network, since one IPv6
// client usually holds a whole /64.
class ConnectionCounter : public std::enable_shared_from_this<ConnectionCounter> {
 public:
  explicit ConnectionCounter(const ServeLimits& limits) : limits_(limits) {}

  // A handle that holds one place until dropped; nullptr when full.
  std::shared_ptr<void> acquire(const asio::ip::address& address) {
    std::string key = client_key(address);
    {
      std::lock_guard lock(mutex_);
      size_t& n = per_address_[key];
      if (total_ >= limits_.max_connections || n >= limits_.max_connections_per_address) {
        if (n == 0) per_address_.erase(key);
        return nullptr;
      }
      ++n;
      ++total_;
    }
    // The handle points at the counter itself and gives its place back when
    // the last copy goes.
    auto self = shared_from_this();
    return std::shared_ptr<void>(self.get(), [self, key = std::move(key)](void*) { self->release(key); });
  }

 private:
  void release(const std::string& key) {
    std::lock_guard lock(mutex_);
    --total_;
    auto it = per_address_.find(key);
    if (it != per_address_.end() && --it->second == 0) per_address_.erase(it);
  }

  const ServeLimits limits_;
  std::mutex mutex_;  // guards per_address_, total_
  std::unordered_map<std::string, size_t> per_address_;
  size_t total_ = 0;
};

// ---- the signalling WebSocket ---------------------------------------------------

template <class Stream>
struct WsConnection {
  explicit WsConnection(websocket::stream<Stream>&& s)
      : ws(std::move(s)), wake(ws.get_executor()), join_timer(ws.get_executor()) {}

  // Ends the connection at once: no close handshake. On the strand only.
  void abort() {
    if (ended) return;
    ended = true;
    beast::error_code ec;
    beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(ws).socket().close(ec);
    wake.cancel();
    join_timer.cancel();
  }

  websocket::stream<Stream> ws;
  std::shared_ptr<Outbox> out;    // the session's queue (the Outbox's wake must not own it)
  asio::steady_timer wake;        // the writer waits on it; cancelled when frames arrive
  asio::steady_timer join_timer;  // a connection that never joins is closed
  bool ended = false;             // strand only
  bool joined = false;            // strand only
};

// Sends the outbox's frames in order. After "kicked", "rejected" or a link
// sent away, sends a Close frame and ends; a failed send ends it too (the
// reader then sees the socket go). An overflowed outbox ends the connection.
template <class Stream>
asio::awaitable<void> writer(std::shared_ptr<WsConnection<Stream>> c, std::shared_ptr<Outbox> out) {
  c->ws.text(true);
  for (;;) {
    while (auto frame = out->pop()) {
      auto [ec, n] = co_await c->ws.async_write(asio::buffer(frame->text), use_tuple);
      if (ec) {
        out->close();
        co_return;
      }
      if (frame->close_after) {
        out->close();
        auto [close_ec] = co_await c->ws.async_close(websocket::close_code::normal, use_tuple);
        co_return;
      }
    }
    if (out->closed()) {
      if (out->overflowed()) c->abort();
      co_return;
    }
    if (c->ended) co_return;
    c->wake.expires_at(asio::steady_timer::time_point::max());
    auto [ec] = co_await c->wake.async_wait(use_tuple);
  }
}

template <class Stream>
asio::awaitable<void> join_watch(std::shared_ptr<WsConnection<Stream>> c, std::chrono::milliseconds timeout) {
  c->join_timer.expires_after(timeout);
  auto [ec] = co_await c->join_timer.async_wait(use_tuple);
  if (!ec && !c->joined) c->abort();
}

// The per-connection task of the hub: reads frames until the peer closes,
// a read fails (a message over 256 KiB is one), the hub shuts down, or the
// connection is dropped; then the departure steps run.
template <class Stream>
asio::awaitable<void> client(websocket::stream<Stream> ws, std::shared_ptr<Hub> hub) {
  auto conn = std::make_shared<WsConnection<Stream>>(std::move(ws));
  auto ex = conn->ws.get_executor();
  std::weak_ptr<WsConnection<Stream>> weak = conn;

  beast::error_code peer_ec;
  auto peer = beast::get_lowest_layer(conn->ws).socket().remote_endpoint(peer_ec);
  Session session = hub->open_session(peer_ec ? std::string() : client_key(peer.address()));
  conn->out = session.out;
  session.out->set_wake([weak, ex] {
    asio::post(ex, [weak] {
      auto c = weak.lock();
      if (!c) return;
      // An overflowed queue means a reader too slow to keep: end it now,
      // also when its writer is stuck in a write that will not finish.
      if (c->out->overflowed()) c->abort();
      c->wake.cancel();
    });
  });
  auto subscription = hub->subscribe_shutdown([weak, ex] {
    asio::post(ex, [weak] {
      if (auto c = weak.lock()) c->abort();
    });
  });
  asio::co_spawn(ex, writer(conn, session.out), on_task_end);
  asio::co_spawn(ex, join_watch(conn, hub->limits().join_timeout), on_task_end);

  beast::flat_buffer buffer;
  while (!conn->ended && !hub->is_shut_down()) {
    auto [ec, n] = co_await conn->ws.async_read(buffer, use_tuple);
    if (ec) break;
    if (conn->ws.got_text()) {
      auto data = buffer.cdata();
      hub->on_text(session, std::string_view(static_cast<const char*>(data.data()), data.size()));
      if (!conn->joined && session.joined()) {
        conn->joined = true;
        conn->join_timer.cancel();
      }
    }  // binary frames are ignored
    buffer.consume(buffer.size());
    if (buffer.capacity() > 65536) buffer.shrink_to_fit();
  }
  hub->close_session(session);
  session.out->close();
  conn->abort();
}

// ---- HTTP ---------------------------------------------------------------------------

std::string_view reason_text(unsigned status) {
  switch (status) {
    case 400:
      return "Bad Request\n";
    case 413:
      return "Payload Too Large\n";
    case 431:
      return "Request Header Fields Too Large\n";
    default:
      return "";
  }
}

template <class Stream>
asio::awaitable<bool> write_response(Stream& stream, const Response& r, bool head, unsigned version,
                                     bool keep_alive) {
  std::string_view body = r.body_view();
  auto fill = [&](auto& res) {
    if (!r.content_type.empty()) res.set(http::field::content_type, r.content_type);
    if (r.allow_get_head) res.set(http::field::allow, "GET, HEAD");
    res.content_length(body.size());
    res.keep_alive(keep_alive);
  };
  if (head) {
    http::response<http::empty_body> res{static_cast<http::status>(r.status), version};
    fill(res);
    auto [ec, n] = co_await http::async_write(stream, res, use_tuple);
    co_return !ec;
  }
  http::response<http::span_body<const char>> res{static_cast<http::status>(r.status), version};
  res.body() = http::span_body<const char>::value_type(body.data(), body.size());
  fill(res);
  auto [ec, n] = co_await http::async_write(stream, res, use_tuple);
  co_return !ec;
}

asio::awaitable<void> close_stream(beast::tcp_stream& stream) {
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  co_return;
}

asio::awaitable<void> close_stream(ssl::stream<beast::tcp_stream>& stream) {
  beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(5));
  auto [ec] = co_await stream.async_shutdown(use_tuple);
}

Method method_of(http::verb v) {
  if (v == http::verb::get) return Method::Get;
  if (v == http::verb::head) return Method::Head;
  return Method::Other;
}

template <class Stream>
asio::awaitable<void> http_session(Stream stream, std::shared_ptr<Router> routes, ServeLimits limits,
                                   std::shared_ptr<void> place) {
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(limits.header_limit);
    parser.body_limit(limits.body_limit);
    beast::get_lowest_layer(stream).expires_after(limits.request_timeout);
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, use_tuple);
    if (ec) {
      // Malformed requests get a short refusal; a closed or timed-out
      // connection just ends.
      const bool parse_error = ec.category() == http::make_error_code(http::error::bad_target).category() &&
                               ec != http::error::end_of_stream && ec != http::error::partial_message;
      unsigned status = ec == http::error::header_limit ? 431
                        : ec == http::error::body_limit ? 413
                        : parse_error                   ? 400
                                                        : 0;
      if (status)
        co_await write_response(stream, Response{status, "text/plain; charset=utf-8", reason_text(status)},
                                false, 11, false);
      break;
    }
    auto& req = parser.get();
    if (Router::is_websocket_path(req.target()) && websocket::is_upgrade(req)) {
      beast::get_lowest_layer(stream).expires_never();
      websocket::stream<Stream> ws(std::move(stream));
      ws.read_message_max(MAX_MESSAGE_BYTES);
      websocket::stream_base::timeout timeouts{};
      timeouts.handshake_timeout = std::chrono::seconds(30);
      timeouts.idle_timeout = routes->hub()->limits().idle_timeout;
      timeouts.keep_alive_pings = true;
      ws.set_option(timeouts);
      auto [accept_ec] = co_await ws.async_accept(req, use_tuple);
      if (accept_ec) co_return;
      co_await client(std::move(ws), routes->hub());
      co_return;
    }
    const bool head = req.method() == http::verb::head;
    Response r = routes->respond(method_of(req.method()), req.target());
    const bool keep_alive = req.keep_alive();
    if (!co_await write_response(stream, r, head, req.version(), keep_alive)) co_return;
    if (!keep_alive) break;
  }
  co_await close_stream(stream);
}

asio::awaitable<void> https_session(tcp::socket socket, std::shared_ptr<ssl::context> tls,
                                    std::shared_ptr<Router> routes, ServeLimits limits,
                                    std::shared_ptr<void> place) {
  ssl::stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), *tls);
  beast::get_lowest_layer(stream).expires_after(limits.tls_handshake_timeout);
  auto [ec] = co_await stream.async_handshake(ssl::stream_base::server, use_tuple);
  if (ec) co_return;
  co_await http_session(std::move(stream), std::move(routes), limits, std::move(place));
}

// ---- listening ------------------------------------------------------------------------

tavlin::Result<tcp::acceptor> bind(const asio::any_io_executor& ex, const tcp::endpoint& address) {
  tcp::acceptor acceptor(ex);
  beast::error_code ec;
  acceptor.open(address.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(address, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return tavlin::fail(ec.message());
  return acceptor;
}

// Errors of one accept that do not stop the server (out of descriptors or
// memory for a moment, a client that went before it was accepted).
bool transient(const beast::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == asio::error::connection_aborted ||
         ec == beast::errc::too_many_files_open_in_system || ec == beast::errc::protocol_error;
}

template <class Start>
asio::awaitable<tavlin::Error> accept_loop(tcp::acceptor& acceptor, const asio::any_io_executor& ex,
                                           const ServeLimits& limits, Start start) {
  auto counter = std::make_shared<ConnectionCounter>(limits);
  asio::steady_timer pause(ex);
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(ex), use_tuple);
    if (ec) {
      if (!transient(ec)) co_return tavlin::Error(ec.message());
      pause.expires_after(std::chrono::milliseconds(50));
      auto [pause_ec] = co_await pause.async_wait(use_tuple);
      if (pause_ec) co_return tavlin::Error(pause_ec.message());
      continue;
    }
    beast::error_code remote_ec;
    auto remote = socket.remote_endpoint(remote_ec);
    if (remote_ec) continue;
    auto place = counter->acquire(remote.address());
    if (!place) continue;  // the socket closes as it goes out of scope
    socket.set_option(tcp::no_delay(true), remote_ec);
    start(std::move(socket), std::move(place));
  }
}

// Work that may block (key generation) runs here, off the serving threads.
asio::thread_pool& blocking_pool() {
  static auto* pool = new asio::thread_pool(2);  // never destroyed
  return *pool;
}

int select_alpn(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
                unsigned int inlen, void*) {
  // Only HTTP/1.1 for now. A client that offers something else gets no
  // ALPN answer and may go on without it.
  static constexpr unsigned char kHttp11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  unsigned char* selected = nullptr;
  if (SSL_select_next_proto(&selected, outlen, kHttp11, sizeof kHttp11, in, inlen) != OPENSSL_NPN_NEGOTIATED)
    return SSL_TLSEXT_ERR_NOACK;
  *out = selected;
  return SSL_TLSEXT_ERR_OK;
}

struct TlsSetup {
  std::shared_ptr<ssl::context> context;
  std::optional<tavlin::Error> error;
};

TlsSetup make_tls(const std::vector<std::string>& host_names) {
  auto cert = make_self_signed(host_names);
  if (!cert) return {nullptr, cert.error()};
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_server);
  SSL_CTX* native = ctx->native_handle();
  beast::error_code ec;
  ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                       ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use,
                   ec);
  bool ok = !ec && SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) == 1 &&
            SSL_CTX_set_max_proto_version(native, TLS1_3_VERSION) == 1 &&
            SSL_CTX_set_cipher_list(native,
                                    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
                                    "ECDHE-ECDSA-CHACHA20-POLY1305") == 1 &&
            SSL_CTX_set_ciphersuites(native,
                                     "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:"
                                     "TLS_CHACHA20_POLY1305_SHA256") == 1 &&
            SSL_CTX_set1_groups_list(native, "X25519:P-256:P-384") == 1;
  SSL_CTX_set_options(native, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  if (ok) ctx->use_certificate_chain(asio::buffer(cert->certificate_pem), ec);
  if (ok && !ec) ctx->use_private_key(asio::buffer(cert->private_key_pem), ssl::context::pem, ec);
  if (!ok || ec) {
    unsigned long code = ERR_get_error();
    char buf[256] = "TLS configuration failed";
    if (code) ERR_error_string_n(code, buf, sizeof buf);
    return {nullptr, tavlin::Error(ec ? ec.message() : std::string(buf))};
  }
  SSL_CTX_set_alpn_select_cb(native, select_alpn, nullptr);
  return {ctx, std::nullopt};
}

// A coroutine function, not a capturing lambda: its argument lives in its
// own frame for as long as it runs.
asio::awaitable<TlsSetup> make_tls_task(std::vector<std::string> host_names) {
  co_return make_tls(host_names);
}

}  // namespace

asio::awaitable<tavlin::Error> serve_http(tcp::endpoint address, std::shared_ptr<Hub> hub,
                                          ServeLimits limits) {
  auto ex = co_await asio::this_coro::executor;
  auto acceptor = bind(ex, address);
  if (!acceptor) co_return acceptor.error();
  auto routes = router(std::move(hub));
  co_return co_await accept_loop(*acceptor, ex, limits, [&](tcp::socket socket, std::shared_ptr<void> place) {
    auto strand = socket.get_executor();
    asio::co_spawn(strand,
                   http_session(beast::tcp_stream(std::move(socket)), routes, limits, std::move(place)),
                   on_task_end);
  });
}

asio::awaitable<tavlin::Error> serve_https_self_signed(tcp::endpoint address,
                                                       std::vector<std::string> host_names,
                                                       std::shared_ptr<Hub> hub, ServeLimits limits) {
  auto ex = co_await asio::this_coro::executor;
  // OpenSSL 3 loads its default provider on first use, once per process;
  // nothing to install here.
  TlsSetup tls =
      co_await asio::co_spawn(blocking_pool(), make_tls_task(std::move(host_names)), asio::use_awaitable);
  if (tls.error) co_return *tls.error;
  auto acceptor = bind(ex, address);
  if (!acceptor) co_return acceptor.error();
  auto routes = router(std::move(hub));
  co_return co_await accept_loop(*acceptor, ex, limits, [&](tcp::socket socket, std::shared_ptr<void> place) {
    auto strand = socket.get_executor();
    asio::co_spawn(strand, https_session(std::move(socket), tls.context, routes, limits, std::move(place)),
                   on_task_end);
  });
}

}  // namespace call_server
