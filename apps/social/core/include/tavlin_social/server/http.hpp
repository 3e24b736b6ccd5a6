#pragma once
// The overlay server, on the shared HTTP layer: HTTP/1.1 with keep-alive,
// and HTTP/2 for clients that open with its preface (h2c).
//
// Listening address: 127.0.0.1, or 0.0.0.0 with the LAN switch on. Routes:
//   GET  /api/current /api/queue /api/poll        open
//   GET  /api/feed, POST /api/action, GET /moderate   need ?key=
//   GET  /avatar/{16 hex}.png                      cached profile pictures
//   GET  /overlay /overlay/poll                    pages
// Limits: request head 16 KiB, body 2 MiB, 30 s idle per connection,
// 1024 connections at once and 64 per client address (more are closed at
// once). Requests naming another host (Host not an IP literal, localhost or
// this machine's name) are refused with 421.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>

#include "tavlin/error.hpp"
#include "tavlin_social/model/state.hpp"

namespace tavlin_net {
class Server;
}

namespace tavlin_4::server {

namespace asio = boost::asio;

struct Limits {
  size_t header_bytes = 16 * 1024;
  size_t body_bytes = 2 * 1024 * 1024;
  std::chrono::milliseconds idle{30000};
  size_t max_connections = 1024;
  size_t max_connections_per_address = 64;
};

// Whether a Host value names this server: empty, an IP literal, localhost or
// this machine's name (any case, any port).
bool host_allowed(std::string_view host);
// Whether an Origin value is a site other than the one the Host names.
bool origin_is_other_site(std::string_view origin, std::string_view host);

struct Config {
  uint16_t port = 8088;
  bool lan = false;
  // Where /avatar/{name} reads pictures; nothing: avatars::cache_dir().
  std::function<std::optional<std::filesystem::path>()> avatar_dir;
  // Which peers count as this computer (they alone see local file paths in
  // `image_path`); nothing: loopback addresses.
  std::function<bool(const asio::ip::address&)> is_local;
  Limits limits;
};

class Server {
 public:
  // Binds the listener now (so a bind error comes back at once, with the
  // system's message) and starts accepting on `io`. File reads go to
  // `blocking`.
  static tavlin::Result<std::shared_ptr<Server>> start(asio::any_io_executor io,
                                                       asio::any_io_executor blocking,
                                                       model::StateHandle state, Config config);
  ~Server();

  uint16_t port() const { return port_; }
  const asio::ip::address& address() const { return address_; }
  // Closes the listener and ends the open connections.
  void stop();

  struct Impl;

 private:
  Server(std::shared_ptr<Impl> impl, std::shared_ptr<tavlin_net::Server> net, asio::ip::address address,
         uint16_t port)
      : impl_(std::move(impl)), net_(std::move(net)), address_(std::move(address)), port_(port) {}
  std::shared_ptr<Impl> impl_;
  std::shared_ptr<tavlin_net::Server> net_;
  asio::ip::address address_;
  uint16_t port_;
};

}  // namespace tavlin_4::server
