/*
 * Listens on a free loopback port and plays one scripted WebSocket session on its own thread,
 * recording what the peer sends. The constructor binds before it starts the thread, so port() can
 * be used at once. The thread accepts one connection, does the TLS handshake if a certificate was
 * given, answers the upgrade request, fills in the functions of WsConn and runs the script with
 * it. Call finish() before looking at the records or tls_error, since the thread writes them
 * without a lock.
 */
#pragma once
// A WebSocket peer on 127.0.0.1 for the chat connector tests (Beast,
// blocking, one connection), plain or TLS with a given certificate.
#include <sys/socket.h>
#include <sys/time.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace fake {

// The functions refer to the stream on the server thread's stack, so they may be called only while
// the script runs. The counters and texts stay valid as long as the server object.
struct WsConn {
  std::function<std::optional<std::string>()> read;  // next text, nothing on close/error/5 s
  std::function<void(const std::string&)> send;
  std::function<void()> close;  // sends a close frame
  std::function<void()> ping;
  // Counted by the control callback, which Beast runs inside a read, so a pong shows up only once
  // the script reads again.
  int pongs = 0;
  std::vector<std::string> received;
  std::string target;  // of the opening request: path and query
};

class WsServer {
 public:
  // `cert`/`key`: PEM files for TLS; empty for plain ws.
  WsServer(std::function<void(WsConn&)> script, std::string cert = {}, std::string key = {})
      : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    // Binding to port 0 lets the system pick a free port, which is read back here.
    port_ = acceptor_.local_endpoint().port();
    // The script and the paths are captured by value because the constructor's parameters are gone
    // while the thread still runs.
    thread_ = std::thread([this, script = std::move(script), cert, key] {
      namespace ws = boost::beast::websocket;
      boost::system::error_code ec;
      boost::asio::ip::tcp::socket sock(io_);
      acceptor_.accept(sock, ec);
      if (ec) return;
      timeval tv{5, 0};
      ::setsockopt(sock.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      // Generic, so that the plain and the TLS stream share one session body.
      auto run = [&](auto& w) {
        w.control_callback([&](ws::frame_type kind, boost::beast::string_view) {
          if (kind == ws::frame_type::pong) ++conn_.pongs;
        });
        boost::beast::flat_buffer head;
        boost::beast::http::request<boost::beast::http::string_body> req;
        // The upgrade request is read by hand so that its target can be kept; accept then gets the
        // parsed request.
        boost::beast::http::read(w.next_layer(), head, req, ec);
        if (ec) return;
        conn_.target = std::string(req.target());
        w.accept(req, ec);
        if (ec) return;
        conn_.read = [&]() -> std::optional<std::string> {
          boost::beast::flat_buffer b;
          boost::system::error_code rec;
          w.read(b, rec);
          if (rec) return std::nullopt;
          std::string t = boost::beast::buffers_to_string(b.data());
          conn_.received.push_back(t);
          return t;
        };
        conn_.send = [&](const std::string& t) {
          // Errors go into a local code and are dropped, so a peer that has already left does not
          // raise an exception on this thread.
          boost::system::error_code sec;
          w.text(true);
          w.write(boost::asio::buffer(t), sec);
        };
        conn_.close = [&] {
          boost::system::error_code cec;
          w.close(ws::close_code::normal, cec);
        };
        conn_.ping = [&] {
          boost::system::error_code pec;
          w.ping({}, pec);
        };
        script(conn_);
      };
      if (cert.empty()) {
        ws::stream<boost::asio::ip::tcp::socket> w(std::move(sock));
        run(w);
      } else {
        // Declared before the stream that uses it, so it is destroyed after it.
        boost::asio::ssl::context ctx(boost::asio::ssl::context::tls_server);
        ctx.use_certificate_chain_file(cert);
        ctx.use_private_key_file(key, boost::asio::ssl::context::pem);
        ws::stream<boost::asio::ssl::stream<boost::asio::ip::tcp::socket>> w(std::move(sock), ctx);
        w.next_layer().handshake(boost::asio::ssl::stream_base::server, ec);
        if (ec) {
          tls_error = ec.message();
          return;
        }
        run(w);
      }
    });
  }
  ~WsServer() { finish(); }
  uint16_t port() const { return port_; }
  WsConn& finish() {
    // The check lets a test call this and the destructor call it again. The join waits for the
    // script to end, so a client has to connect first.
    if (thread_.joinable()) thread_.join();
    return conn_;
  }
  std::string tls_error;

 private:
  // Comes before the acceptor, which is built on it in the constructor.
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  uint16_t port_ = 0;
  std::thread thread_;
  WsConn conn_;
};

}  // namespace fake
