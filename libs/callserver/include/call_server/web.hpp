#pragma once
// The hub's web face: the route table (guest page, its language list and
// catalogues, the signalling WebSocket at /ws) and the two ways to serve it,
// plain HTTP and HTTPS with a self-signed certificate made at every start.
//
// Plain HTTP serves HTTP/1.1 and HTTP/2 with prior knowledge (h2c); HTTPS
// offers ALPN "h2" then "http/1.1". The WebSocket at /ws is HTTP/1.1.
//
// Both serve functions run on the caller's io_context and return only with
// an error (binding, certificate, or a fatal accept error); cancelling their
// task stops accepting. Spawn them on the io_context's own executor, not on a
// strand: every accepted connection gets a strand of its own from it.
// Upgraded WebSocket connections live on until they end or the hub shuts
// down (Hub::shutdown).
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "call_server/hub.hpp"
#include "tavlin/embed.hpp"
#include "tavlin/error.hpp"

namespace call_server {

// The guest page's three files, as compiled in: "index.html", "guest.css",
// "guest.js".
std::span<const tavlin::EmbeddedFile> guest_files();

// Limits of one server (HTTP side; the WebSocket side is HubLimits).
struct ServeLimits {
  // Open TCP connections (HTTP and WebSocket alike), in total and per
  // client address (IPv6 clients counted per /64). Over the limit, a new
  // connection is closed at once.
  size_t max_connections = 20000;
  size_t max_connections_per_address = 64;
  // Time to receive one request, and how long an idle keep-alive
  // connection stays open.
  std::chrono::milliseconds request_timeout = std::chrono::seconds(20);
  std::chrono::milliseconds tls_handshake_timeout = std::chrono::seconds(10);
  // Request header bytes (431 beyond) and body bytes (413 beyond).
  uint32_t header_limit = 8192;
  uint64_t body_limit = 16384;
};

enum class Method { Get, Head, Other };

// One answer of the route table.
struct Response {
  unsigned status = 200;
  std::string_view content_type;                     // empty: no Content-Type header
  std::variant<std::string_view, std::string> body;  // a constant text or one built for this request
  bool allow_get_head = false;                       // 405: add "Allow: GET, HEAD"

  std::string_view body_view() const {
    return std::holds_alternative<std::string_view>(body) ? std::get<std::string_view>(body)
                                                          : std::string_view(std::get<std::string>(body));
  }
};

// The route table, shared by all connections of one server.
class Router {
 public:
  explicit Router(std::shared_ptr<Hub> hub) : hub_(std::move(hub)) {}

  const std::shared_ptr<Hub>& hub() const { return hub_; }

  // The target's path names the WebSocket route.
  static bool is_websocket_path(std::string_view target);

  // The answer to a request that is not a WebSocket upgrade. HEAD gets the
  // GET answer; the server leaves its body out.
  Response respond(Method method, std::string_view target) const;

 private:
  std::shared_ptr<Hub> hub_;
};

std::shared_ptr<Router> router(std::shared_ptr<Hub> hub);

// "/languages.json": a compact array of {"code","name","rtl"} in list order.
std::string languages_json();

// Serves the routes over plain HTTP on `address`. Returns the bind error
// (the system's text) or a serving error.
boost::asio::awaitable<tavlin::Error> serve_http(boost::asio::ip::tcp::endpoint address,
                                                 std::shared_ptr<Hub> hub, ServeLimits limits = {});

// Serves the routes over HTTPS (TLS 1.2 and 1.3) with a new ECDSA P-256
// self-signed certificate for `host_names`. Returns the certificate error
// before binding, else as serve_http.
boost::asio::awaitable<tavlin::Error> serve_https_self_signed(boost::asio::ip::tcp::endpoint address,
                                                              std::vector<std::string> host_names,
                                                              std::shared_ptr<Hub> hub,
                                                              ServeLimits limits = {});

// A new key pair and self-signed certificate, as PEM texts. A host name that
// reads as an IP address becomes an IP-address entry of the subject
// alternative names, any other a DNS-name entry, in the given order. Valid
// from 1975-01-01 to 4096-01-01 (UTC), signed with ECDSA and SHA-256.
struct SelfSigned {
  std::string certificate_pem;
  std::string private_key_pem;
};
tavlin::Result<SelfSigned> make_self_signed(const std::vector<std::string>& host_names);

}  // namespace call_server
