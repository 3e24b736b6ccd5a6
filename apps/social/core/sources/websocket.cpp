#include "tavlin_social/sources/websocket.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "tavlin_social/sources/tls.hpp"

namespace tavlin_4::sources {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
// Makes each operation return its error code in a tuple instead of throwing it, so the callers
// below test codes.
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

namespace {

struct Url {
  bool tls = true;
  std::string host, port, target;
};

tavlin::Result<Url> parse_url(std::string_view url) {
  Url out;
  if (url.starts_with("wss://")) {
    url.remove_prefix(6);
    out.port = "443";
  } else if (url.starts_with("ws://")) {
    url.remove_prefix(5);
    out.tls = false;
    out.port = "80";
  } else {
    return tavlin::fail("invalid WebSocket address");
  }
  size_t slash = url.find('/');
  std::string_view authority = url.substr(0, slash);
  out.target = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
  size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos && authority.find(']') == std::string_view::npos) {
    out.port = std::string(authority.substr(colon + 1));
    authority = authority.substr(0, colon);
  }
  out.host = std::string(authority);
  if (out.host.empty()) return tavlin::fail("invalid WebSocket address");
  return out;
}

// A proper close, a bare end of stream and a cut TLS stream all read as "disconnected". A timeout
// gets the same words as the limit in read.
std::string text_of(const boost::system::error_code& ec) {
  if (ec == ws::error::closed || ec == asio::error::eof || ec == ssl::error::stream_truncated ||
      ec == beast::error::timeout)
    return ec == beast::error::timeout ? "deadline has elapsed" : "disconnected";
  return ec.message();
}

// The context is null for a plain stream. Members are destroyed in reverse order, so the order of
// ctx_ and ws_ matters: the stream has to go first.
template <class Stream>
class Socket final : public WebSocket {
 public:
  template <class... Args>
  explicit Socket(std::unique_ptr<ssl::context> ctx, Args&&... args)
      : ctx_(std::move(ctx)), ws_(std::forward<Args>(args)...) {
    // A longer message makes the read fail instead of growing the buffer without bound.
    ws_.read_message_max(WS_MESSAGE_MAX);
  }
  Stream& ws() { return ws_; }

  // A limit of zero or less waits for as long as it takes.
  asio::awaitable<tavlin::Result<Message>> read(std::chrono::milliseconds limit) override {
    using namespace asio::experimental::awaitable_operators;
    // async_read appends, so without this the previous message would stand in front of the new
    // one.
    buffer_.clear();
    boost::system::error_code ec;
    if (limit.count() > 0) {
      asio::steady_timer timer(ws_.get_executor(), limit);
      // The operator waits for whichever finishes first and cancels the other. Index 0 is the
      // read, index 1 the timer.
      auto got = co_await (ws_.async_read(buffer_, tuple_awaitable) || timer.async_wait(tuple_awaitable));
      if (got.index() == 1) co_return tavlin::fail("deadline has elapsed");
      // The outer get picks the read's tuple from the variant, the inner one its error code.
      ec = std::get<0>(std::get<0>(got));
    } else {
      auto [rec, n] = co_await ws_.async_read(buffer_, tuple_awaitable);
      ec = rec;
    }
    if (ec) co_return tavlin::fail(text_of(ec));
    Message m;
    m.text = ws_.got_text();
    m.data = beast::buffers_to_string(buffer_.data());
    co_return m;
  }
  // Taking text by value keeps the bytes in the coroutine's frame until the write has completed.
  asio::awaitable<tavlin::Result<void>> send_text(std::string text) override {
    ws_.text(true);
    auto [ec, n] = co_await ws_.async_write(asio::buffer(text), tuple_awaitable);
    if (ec) co_return tavlin::fail(text_of(ec));
    co_return tavlin::Result<void>{};
  }

 private:
  std::unique_ptr<ssl::context> ctx_;  // outlives the stream that uses it
  Stream ws_;
  beast::flat_buffer buffer_;
};

using TlsWs = ws::stream<beast::ssl_stream<beast::tcp_stream>>;
using PlainWs = ws::stream<beast::tcp_stream>;

}  // namespace

asio::awaitable<tavlin::Result<std::unique_ptr<WebSocket>>> open_websocket(std::string url_text) {
  auto url = parse_url(url_text);
  if (!url) co_return std::unexpected(url.error());
  auto ex = co_await asio::this_coro::executor;
  tcp::resolver resolver(ex);
  auto [rec, endpoints] = co_await resolver.async_resolve(url->host, url->port, tuple_awaitable);
  if (rec) co_return tavlin::fail(rec.message());
  std::string host_header = url->host + ":" + url->port;
  auto decorate = [](ws::request_type& req) { req.set(boost::beast::http::field::user_agent, "Tavlin-4"); };
  if (url->tls) {
    auto ctx = client_tls_context();
    if (!ctx) co_return std::unexpected(ctx.error());
    // The stream keeps a reference to the context, so the context needs a fixed address on the
    // heap. Moving owned into the socket leaves the object where it is, and raw stays valid.
    auto owned = std::make_unique<ssl::context>(std::move(*ctx));
    auto* raw = owned.get();
    auto sock = std::make_unique<Socket<TlsWs>>(std::move(owned), ex, *raw);
    // This local hides the namespace alias of the same name only in plain use; before "::" the
    // compiler still finds the namespace.
    auto& ws = sock->ws();
    auto [cec, ep] = co_await beast::get_lowest_layer(ws).async_connect(endpoints, tuple_awaitable);
    if (cec) co_return tavlin::fail(cec.message());
    // Must precede the TLS handshake: the name is sent in its first message, and a server with
    // several hosts picks its certificate by it.
    if (!SSL_set_tlsext_host_name(ws.next_layer().native_handle(), url->host.c_str()))
      co_return tavlin::fail("invalid dns name");
    // The context checks the certificate's chain; this callback adds that the certificate belongs
    // to the host asked for.
    ws.next_layer().set_verify_callback(ssl::host_name_verification(url->host));
    auto [hec] = co_await ws.next_layer().async_handshake(ssl::stream_base::client, tuple_awaitable);
    if (hec) co_return tavlin::fail(hec.message());
    // Set before the handshake, because the decorator edits the upgrade request that the handshake
    // sends.
    ws.set_option(ws::stream_base::decorator(decorate));
    auto [wec] = co_await ws.async_handshake(host_header, url->target, tuple_awaitable);
    if (wec) co_return tavlin::fail(wec.message());
    co_return std::unique_ptr<WebSocket>(std::move(sock));
  }
  auto sock = std::make_unique<Socket<PlainWs>>(nullptr, ex);
  auto& ws = sock->ws();
  auto [cec, ep] = co_await beast::get_lowest_layer(ws).async_connect(endpoints, tuple_awaitable);
  if (cec) co_return tavlin::fail(cec.message());
  ws.set_option(ws::stream_base::decorator(decorate));
  auto [wec] = co_await ws.async_handshake(host_header, url->target, tuple_awaitable);
  if (wec) co_return tavlin::fail(wec.message());
  co_return std::unique_ptr<WebSocket>(std::move(sock));
}

}  // namespace tavlin_4::sources
