#pragma once
// The hub served on its own threads for tests; the clients are in
// libs/test_support.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "call_server/hub.hpp"
#include "call_server/web.hpp"
#include "tavlin_test/ports.hpp"
#include "tavlin_test/wait.hpp"
#include "tavlin_test/ws_client.hpp"

namespace call_server::test {

using namespace tavlin_test;

// serve_http or serve_https_self_signed on 127.0.0.1, run on two threads of
// its own; shut down (hub and runtime) when destroyed.
class TestServer {
 public:
  enum class Kind { Http, Https };

  // Bound to `bind`: on a loopback address, loopback clients are held to
  // the total connection cap only.
  explicit TestServer(HubLimits hub_limits = {}, ServeLimits limits = {}, Kind kind = Kind::Http,
                      const char* bind = "127.0.0.1")
      : hub_(Hub::make(hub_limits)), port_(tavlin_test::free_port()) {
    tcp::endpoint address(asio::ip::make_address(bind), port_);
    auto done = [this](std::exception_ptr, tavlin::Error e) { error_ = e.to_string(); };
    if (kind == Kind::Http)
      asio::co_spawn(ioc_, serve_http(address, hub_, limits), done);
    else
      asio::co_spawn(ioc_, serve_https_self_signed(address, {"localhost"}, hub_, limits), done);
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { ioc_.run(); });
    tavlin_test::wait_for_tcp(port_, 2s);
  }
  ~TestServer() {
    hub_->shutdown();
    ioc_.stop();
    for (auto& t : threads_) t.join();
  }

  uint16_t port() const { return port_; }
  Hub& hub() { return *hub_; }

 private:
  asio::io_context ioc_;
  std::shared_ptr<Hub> hub_;
  uint16_t port_;
  std::string error_;
  std::vector<std::thread> threads_;
};

}  // namespace call_server::test
