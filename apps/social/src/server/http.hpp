#pragma once
// The overlay server: HTTP/1.1 with keep-alive on Boost.Beast, one coroutine
// per connection on its own strand.
//
// Listening address: 127.0.0.1, or 0.0.0.0 with the LAN switch on. Routes:
//   GET  /api/current /api/queue /api/poll        open
//   GET  /api/feed, POST /api/action, GET /moderate   need ?key=
//   GET  /avatar/{16 hex}.png                      cached profile pictures
//   GET  /overlay /overlay/poll                    pages
// Limits: request head 16 KiB, body 2 MiB, 30 s idle per connection,
// 1024 connections at once (more are closed at once).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "model/state.hpp"
#include "tavlin/error.hpp"

namespace server {

namespace asio = boost::asio;

struct Limits {
  size_t header_bytes = 16 * 1024;
  size_t body_bytes = 2 * 1024 * 1024;
  std::chrono::milliseconds idle{30000};
  size_t max_connections = 1024;
};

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
  static tavlin::Result<std::shared_ptr<Server>> start(asio::any_io_executor io, asio::any_io_executor blocking,
                                                       model::StateHandle state, Config config);
  ~Server();

  uint16_t port() const { return port_; }
  const asio::ip::address& address() const { return address_; }
  // Closes the listener; connections end after their current request.
  void stop();

  struct Impl;

 private:
  Server(std::shared_ptr<Impl> impl, asio::ip::address address, uint16_t port)
      : impl_(std::move(impl)), address_(std::move(address)), port_(port) {}
  std::shared_ptr<Impl> impl_;
  asio::ip::address address_;
  uint16_t port_;
};

}  // namespace server
