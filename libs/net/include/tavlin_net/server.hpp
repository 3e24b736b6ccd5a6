#pragma once
// The one HTTP server layer of the suite: HTTP/1.1 (Beast) with keep-alive
// and WebSocket upgrade, HTTP/2 (nghttp2) over TLS by ALPN "h2" and over
// plain TCP for clients that open with the HTTP/2 preface (prior
// knowledge), one set of limits for all of them.
//
// A server is a listener plus a `Service`: the service sees one
// version-independent `Request` at a time and answers a `Response`; the
// layer writes it as HTTP/1.1 or HTTP/2. HEAD is answered with the headers
// of GET and no body whatever the service put in the body.
//
// Threads: the server runs on the executor it was bound with (an
// io_context's, not a strand); every connection gets a strand of its own and
// all of a connection's work (its reads, writes, the service's coroutine for
// each of its requests) runs on it.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "tavlin/error.hpp"

namespace tavlin_net {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// Limits of one server. Every connection, whatever its HTTP version, is held
// to them.
struct Limits {
  // Open connections in total and per client address (IPv4 per address,
  // IPv6 per /64 network). When a new connection would go over either, the
  // connection idle the longest (no request in flight: between keep-alive
  // requests, or none sent yet) is closed to make room, among the same
  // address's for the per-address cap and among all for the total; when
  // none is idle, the new connection is closed at once. A server bound to a
  // loopback address holds its loopback clients to the total only: they are
  // all one address.
  size_t max_connections = 20000;
  size_t max_connections_per_address = 64;
  // Request head bytes: 431 beyond (HTTP/2: the decoded header list,
  // counted as the protocol counts it, 32 bytes more per field).
  uint32_t header_bytes = 8192;
  // Body bytes of a request when the service does not say otherwise: 413.
  uint64_t body_bytes = 16384;
  // Time from the first byte of a request to its last; time an idle
  // connection stays open; time for the TLS handshake; time an answer may
  // wait without a byte of it going out (a client that does not read, or
  // an HTTP/2 client that does not open its flow-control window): then the
  // connection is closed, whatever the version.
  std::chrono::milliseconds request_timeout = std::chrono::seconds(20);
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(20);
  std::chrono::milliseconds tls_handshake_timeout = std::chrono::seconds(10);
  std::chrono::milliseconds write_timeout = std::chrono::seconds(20);
  // HTTP/2: streams open at once (more are refused), stream resets by the
  // client and control frames (SETTINGS, PING, PRIORITY, WINDOW_UPDATE, and
  // frames without payload that end nothing) per second; over either cap
  // the connection ends with GOAWAY ENHANCE_YOUR_CALM.
  uint32_t h2_max_streams = 100;
  uint32_t h2_resets_per_second = 200;
  uint32_t h2_control_frames_per_second = 500;
  // HTTP/2: body bytes of answers a connection holds while they wait to be
  // sent. A body given as a constant text costs nothing and a shared body
  // counts once however many streams send it. An answer that would go over
  // (while another one waits) is replaced by 503.
  uint64_t h2_answer_bytes = 8u << 20;
};

struct Header {
  std::string name;  // as received (HTTP/2: lower case)
  std::string value;
};

struct Request {
  std::string method;     // "GET", "HEAD", "POST", …
  std::string target;     // origin form: path and query
  unsigned version = 11;  // 10, 11 or 20
  std::vector<Header> headers;
  // Filled when the service allowed a body (Service::body_limit).
  std::string body;
  bool body_too_large = false;  // the body went over the allowed bytes; `body` holds nothing
  asio::ip::address peer;
  bool tls = false;

  // The first field of that name (case-insensitive), or "". The HTTP/2
  // ":authority" is found as "host".
  std::string_view header(std::string_view name) const;
  bool has_header(std::string_view name) const;
  std::string_view path() const;   // the target up to "?" or "#"
  std::string_view query() const;  // after "?", up to "#"
  bool is_head() const { return method == "HEAD"; }
};

struct Response {
  unsigned status = 200;
  // In the order written. Content-Length is written by the layer (never on
  // 1xx, 204 and 304); Connection too (HTTP/1.x only).
  std::vector<std::pair<std::string, std::string>> headers;
  // A constant text (it outlives the server), one built for this request,
  // or one shared by many answers (the same file to many streams).
  using SharedBody = std::shared_ptr<const std::string>;
  std::variant<std::string_view, std::string, SharedBody> body;
  bool close = false;  // HTTP/1.x: end the connection after this answer

  Response() = default;
  explicit Response(unsigned s) : status(s) {}
  Response& set(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  std::string_view body_view() const {
    if (auto* v = std::get_if<std::string_view>(&body)) return *v;
    if (auto* s = std::get_if<std::string>(&body)) return *s;
    const auto& shared = std::get<SharedBody>(body);
    return shared ? std::string_view(*shared) : std::string_view();
  }
};

using PlainWebSocket = beast::websocket::stream<beast::tcp_stream>;
using TlsWebSocket = beast::websocket::stream<asio::ssl::stream<beast::tcp_stream>>;
using BeastRequest = beast::http::request<beast::http::string_body>;

// What a server serves. Called on the connection's strand; one service
// object serves every connection at once, so its own state needs its own
// locks.
class Service {
 public:
  virtual ~Service() = default;

  // The body bytes this request may send, asked once its head is read.
  // Nothing: the body is not read at all and the connection (HTTP/1.x) ends
  // after the answer. A body over the limit is not kept: the request comes
  // with `body_too_large` and the connection ends after the answer.
  virtual std::optional<uint64_t> body_limit(const Request&, const Limits& limits) const {
    return limits.body_bytes;
  }

  // The answer to one request.
  virtual asio::awaitable<Response> respond(Request request) = 0;

  // The answer the layer sends on its own: 400 (malformed request), 431
  // (head too large), 413 (a body over the limit, when respond is not asked).
  virtual Response refusal(unsigned status) const;

  // HTTP/1.1 only: true when this request is a WebSocket upgrade that the
  // service takes over; then one of `upgraded` gets the stream, unaccepted.
  virtual bool takes_upgrade(const Request&) const { return false; }
  virtual asio::awaitable<void> upgraded(PlainWebSocket, BeastRequest);
  virtual asio::awaitable<void> upgraded(TlsWebSocket, BeastRequest);
};

// The ALPN list a TLS server offers.
enum class Alpn { H2AndHttp11, Http11Only };

// A TLS server configuration from a PEM certificate chain and key: TLS 1.2
// and 1.3, AES-GCM and ChaCha20-Poly1305, groups X25519, P-256 and P-384, no
// renegotiation, ALPN as given. The error is OpenSSL's text.
tavlin::Result<std::shared_ptr<asio::ssl::context>> tls_context(std::string_view certificate_pem,
                                                                std::string_view private_key_pem, Alpn alpn);

class Server : public std::enable_shared_from_this<Server> {
 public:
  // Binds and listens on `address` now, so a bind error (the system's text)
  // comes back at once. Without `tls`, serves plain HTTP/1.1 and h2c; with
  // it, HTTPS with the context's ALPN. `system_error`, when given, gets
  // the system's code of a failed bind.
  static tavlin::Result<std::shared_ptr<Server>> bind(asio::any_io_executor executor, tcp::endpoint address,
                                                      std::shared_ptr<Service> service, Limits limits = {},
                                                      std::shared_ptr<asio::ssl::context> tls = nullptr,
                                                      boost::system::error_code* system_error = nullptr);
  ~Server();

  tcp::endpoint local_endpoint() const { return local_; }

  // Accepts connections until the listener fails or is closed; returns that
  // error. A failing connection never ends it; running out of descriptors
  // pauses it briefly. Cancelling the awaiting task stops accepting;
  // connections already open go on.
  asio::awaitable<tavlin::Error> serve();

  // Closes the listener and ends every open connection (HTTP/2: GOAWAY
  // first). Upgraded WebSockets belong to the service and are not ended.
  // Any thread.
  void stop();

  struct Impl;

 private:
  explicit Server(std::shared_ptr<Impl> impl, tcp::endpoint local) : impl_(std::move(impl)), local_(local) {}
  std::shared_ptr<Impl> impl_;
  tcp::endpoint local_;
};

}  // namespace tavlin_net
