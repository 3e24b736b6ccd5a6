#pragma once
// A loopback WebSocket client (plain or TLS) for tests and benchmarks:
// blocking, each read with a time limit.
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
#include <string_view>

namespace tavlin_test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// What one read gave: a text frame, or how the connection ended.
struct Got {
  std::string text;
  beast::error_code error;
  bool timed_out = false;
  bool binary = false;
  bool ok() const { return !error && !timed_out; }
};

template <class Next>
class WsClient {
 public:
  explicit WsClient(std::unique_ptr<websocket::stream<Next>> ws, std::unique_ptr<asio::io_context> ioc,
                    std::shared_ptr<ssl::context> tls = nullptr)
      : tls_(std::move(tls)), ioc_(std::move(ioc)), ws_(std::move(ws)) {}

  void send(std::string_view text) {
    ws_->text(true);
    ws_->write(asio::buffer(text));
  }
  void send_binary(std::string_view bytes) {
    ws_->binary(true);
    ws_->write(asio::buffer(bytes));
  }

  Got recv(std::chrono::milliseconds timeout = 5s) {
    beast::flat_buffer buffer;
    std::optional<beast::error_code> done;
    // The handler writes to locals of this call, so it has to run before the function returns.
    ws_->async_read(buffer, [&](beast::error_code ec, size_t) { done = ec; });
    // A context that ran out of work counts as stopped and would run nothing, so it is restarted
    // before each run.
    ioc_->restart();
    ioc_->run_for(timeout);
    Got got;
    if (!done) {
      got.timed_out = true;
      // Cancelling makes the pending read complete with an error; the second run lets its handler
      // finish while `buffer` and `done` still exist.
      beast::get_lowest_layer(*ws_).cancel();
      ioc_->restart();
      ioc_->run_for(1s);
      return got;
    }
    got.error = *done;
    got.binary = ws_->got_binary();
    got.text = beast::buffers_to_string(buffer.cdata());
    return got;
  }

  // The next text frame, or a failure text that names what came instead.
  std::string next(std::chrono::milliseconds timeout = 5s) {
    Got g = recv(timeout);
    // On a timeout `error` stays unset, so the time limit is asked about first.
    if (g.timed_out) return "<timeout>";
    if (g.error) return "<closed: " + g.error.message() + ">";
    return g.text;
  }

  // True when the server ends the connection within the time.
  bool ends_within(std::chrono::milliseconds timeout) {
    for (;;) {
      // Frames that arrive before the close are read and dropped.
      Got g = recv(timeout);
      if (g.timed_out) return false;
      if (g.error) return true;
    }
  }

  websocket::stream<Next>& stream() { return *ws_; }

 private:
  // Members are destroyed in reverse order: the stream goes first, then the io_context it runs on,
  // then the TLS settings.
  std::shared_ptr<ssl::context> tls_;
  std::unique_ptr<asio::io_context> ioc_;
  std::unique_ptr<websocket::stream<Next>> ws_;
};

using PlainClient = WsClient<beast::tcp_stream>;
using TlsClient = WsClient<ssl::stream<beast::tcp_stream>>;

inline std::unique_ptr<PlainClient> connect_ws(uint16_t port, std::string_view path = "/ws",
                                               const std::string& bind_address = "", int receive_buffer = 0) {
  auto ioc = std::make_unique<asio::io_context>();
  auto ws = std::make_unique<websocket::stream<beast::tcp_stream>>(*ioc);
  auto& sock = beast::get_lowest_layer(*ws).socket();
  // Binding and socket options need an open socket, and the receive buffer is set before
  // connecting because TCP agrees on window scaling during the handshake.
  if (!bind_address.empty() || receive_buffer > 0) sock.open(tcp::v4());
  if (!bind_address.empty()) sock.bind(tcp::endpoint(asio::ip::make_address(bind_address), 0));
  if (receive_buffer > 0) sock.set_option(asio::socket_base::receive_buffer_size(receive_buffer));
  beast::get_lowest_layer(*ws).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  ws->handshake("127.0.0.1:" + std::to_string(port), std::string(path));
  return std::make_unique<PlainClient>(std::move(ws), std::move(ioc));
}

inline std::unique_ptr<TlsClient> connect_wss(uint16_t port) {
  auto tls = std::make_shared<ssl::context>(ssl::context::tls_client);
  // The server's certificate is accepted whoever issued it, so no CA has to be loaded here.
  tls->set_verify_mode(ssl::verify_none);
  auto ioc = std::make_unique<asio::io_context>();
  auto ws = std::make_unique<websocket::stream<ssl::stream<beast::tcp_stream>>>(*ioc, *tls);
  beast::get_lowest_layer(*ws).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  ws->next_layer().handshake(ssl::stream_base::client);
  ws->handshake("localhost:" + std::to_string(port), "/ws");
  return std::make_unique<TlsClient>(std::move(ws), std::move(ioc), tls);
}

}  // namespace tavlin_test
