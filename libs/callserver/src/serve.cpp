// The route table served through the HTTP layer (HTTP/1.1, h2c, and HTTPS
// with ALPN "h2" then "http/1.1"), and the per-connection task of the
// signalling WebSocket.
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

#include <exception>

#include "call_server/web.hpp"
#include "tavlin/log.hpp"
#include "tavlin_net/client_key.hpp"
#include "tavlin_net/server.hpp"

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
        co_await c->ws.async_close(websocket::close_code::normal, use_tuple);
        co_return;
      }
    }
    if (out->closed()) {
      if (out->overflowed()) c->abort();
      co_return;
    }
    if (c->ended) co_return;
    c->wake.expires_at(asio::steady_timer::time_point::max());
    co_await c->wake.async_wait(use_tuple);
  }
}

template <class Stream>
asio::awaitable<void> join_watch(std::shared_ptr<WsConnection<Stream>> c, std::chrono::milliseconds timeout) {
  c->join_timer.expires_after(timeout);
  auto [ec] = co_await c->join_timer.async_wait(use_tuple);
  if (!ec && !c->joined) c->abort();
}

// Ends the connection after `delay`, joined or not (the join watch is over
// by then: it shares the timer).
template <class Stream>
asio::awaitable<void> end_after(std::shared_ptr<WsConnection<Stream>> c, std::chrono::milliseconds delay) {
  c->join_timer.cancel();
  asio::steady_timer timer(c->ws.get_executor(), delay);
  co_await timer.async_wait(use_tuple);
  c->abort();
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
  Session session = hub->open_session(peer_ec ? std::string() : tavlin_net::client_key(peer.address()));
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
      if (session.too_fast) {
        // Its writer sends the error and closes; read nothing more, and end
        // the connection shortly whatever the client does.
        asio::co_spawn(ex, end_after(conn, std::chrono::seconds(2)), on_task_end);
        while (!conn->ended) {
          auto [rec, rn] = co_await conn->ws.async_read(buffer, use_tuple);
          buffer.consume(buffer.size());
          if (rec) break;
        }
        break;
      }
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

// ---- serving ------------------------------------------------------------------------

Method method_of(std::string_view m) {
  if (m == "GET") return Method::Get;
  if (m == "HEAD") return Method::Head;
  return Method::Other;
}

tavlin_net::Limits net_limits(const ServeLimits& l) {
  tavlin_net::Limits n;
  n.max_connections = l.max_connections;
  n.max_connections_per_address = l.max_connections_per_address;
  n.header_bytes = l.header_limit;
  n.body_bytes = l.body_limit;
  n.request_timeout = l.request_timeout;
  n.idle_timeout = l.request_timeout;
  n.write_timeout = l.request_timeout;
  n.tls_handshake_timeout = l.tls_handshake_timeout;
  return n;
}

// The route table as the HTTP layer sees it; /ws upgrades go to the hub.
class HubService : public tavlin_net::Service {
 public:
  explicit HubService(std::shared_ptr<Router> routes) : routes_(std::move(routes)) {}

  asio::awaitable<tavlin_net::Response> respond(tavlin_net::Request request) override {
    if (request.body_too_large) co_return refusal(413);
    Response r = routes_->respond(method_of(request.method), request.target);
    tavlin_net::Response out(r.status);
    if (!r.content_type.empty()) out.set("Content-Type", std::string(r.content_type));
    if (r.allow_get_head) out.set("Allow", "GET, HEAD");
    std::visit([&out](auto& b) { out.body = std::move(b); }, r.body);
    co_return out;
  }

  bool takes_upgrade(const tavlin_net::Request& request) const override {
    return Router::is_websocket_path(request.target);
  }
  asio::awaitable<void> upgraded(tavlin_net::PlainWebSocket ws, tavlin_net::BeastRequest request) override {
    co_await accept(std::move(ws), std::move(request));
  }
  asio::awaitable<void> upgraded(tavlin_net::TlsWebSocket ws, tavlin_net::BeastRequest request) override {
    co_await accept(std::move(ws), std::move(request));
  }

 private:
  template <class Stream>
  asio::awaitable<void> accept(websocket::stream<Stream> ws, tavlin_net::BeastRequest request) {
    ws.read_message_max(MAX_MESSAGE_BYTES);
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = std::chrono::seconds(30);
    timeouts.idle_timeout = routes_->hub()->limits().idle_timeout;
    timeouts.keep_alive_pings = true;
    ws.set_option(timeouts);
    auto [accept_ec] = co_await ws.async_accept(request, use_tuple);
    if (accept_ec) co_return;
    co_await client(std::move(ws), routes_->hub());
  }

  std::shared_ptr<Router> routes_;
};

// Work that may block (key generation) runs here, off the serving threads.
asio::thread_pool& blocking_pool() {
  static auto* pool = new asio::thread_pool(2);  // never destroyed
  return *pool;
}

using TlsSetup = tavlin::Result<std::shared_ptr<ssl::context>>;

// A coroutine function, not a capturing lambda: its argument lives in its
// own frame for as long as it runs.
asio::awaitable<TlsSetup> make_tls_task(std::vector<std::string> host_names) {
  auto cert = make_self_signed(host_names);
  if (!cert) co_return std::unexpected(cert.error());
  co_return tavlin_net::tls_context(cert->certificate_pem, cert->private_key_pem,
                                    tavlin_net::Alpn::H2AndHttp11);
}

asio::awaitable<tavlin::Error> serve_on(tcp::endpoint address, std::shared_ptr<Hub> hub, ServeLimits limits,
                                        std::shared_ptr<ssl::context> tls) {
  auto ex = co_await asio::this_coro::executor;
  auto server = tavlin_net::Server::bind(ex, address, std::make_shared<HubService>(router(std::move(hub))),
                                         net_limits(limits), std::move(tls));
  if (!server) co_return server.error();
  co_return co_await (*server)->serve();
}

}  // namespace

asio::awaitable<tavlin::Error> serve_http(tcp::endpoint address, std::shared_ptr<Hub> hub,
                                          ServeLimits limits) {
  co_return co_await serve_on(address, std::move(hub), limits, nullptr);
}

asio::awaitable<tavlin::Error> serve_https_self_signed(tcp::endpoint address,
                                                       std::vector<std::string> host_names,
                                                       std::shared_ptr<Hub> hub, ServeLimits limits) {
  // OpenSSL 3 loads its default provider on first use, once per process;
  // nothing to install here. The key and the TLS configuration are made on
  // a blocking worker.
  // The job is not told of a cancellation of this coroutine (an empty slot):
  // a cancelled co_spawn throws its "operation canceled" on the pool's own
  // thread, where nothing catches it. It takes milliseconds; a cancellation
  // then ends the serving that follows.
  TlsSetup tls =
      co_await asio::co_spawn(blocking_pool(), make_tls_task(std::move(host_names)),
                              asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
  if (!tls) co_return tls.error();
  co_return co_await serve_on(address, std::move(hub), limits, std::move(*tls));
}

}  // namespace call_server
