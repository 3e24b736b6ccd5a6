// One HTTP/1.x connection: keep-alive, pipelining, bodies, 100-continue,
// the WebSocket hand-over, and its time limits.
//
// The bytes already read are parsed before anything more is read, so
// requests pipelined in one read are all answered, in order, without a read
// between them; their answers gather in one buffer that goes out when the
// client has nothing more buffered (or before any wait for its bytes).
// Plain TCP answers are written straight to the non-blocking socket and
// only what it does not take waits for it: a small answer costs no trip
// through the scheduler, which in a multi-threaded io_context means waking
// another thread.
//
// Threads: everything here runs on the connection's strand.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <algorithm>
#include <array>

#include "connection.hpp"
#include "headers.hpp"

namespace tavlin_net {

namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

using Parser = http::request_parser<http::string_body>;

constexpr size_t kHeadReadBytes = 4096;
constexpr size_t kBodyReadBytes = 16384;
// Answers to pipelined requests gather up to this before they are written.
constexpr size_t kGatherBytes = 65536;

unsigned refusal_status(const beast::error_code& ec) {
  if (ec == http::error::header_limit) return 431;
  if (ec == http::error::body_limit) return 413;
  const bool parse_error = ec.category() == http::make_error_code(http::error::bad_target).category() &&
                           ec != http::error::end_of_stream && ec != http::error::partial_message;
  return parse_error ? 400 : 0;
}

Request request_from(const BeastRequest& m, const Request& base) {
  Request r = base;
  r.method = std::string(m.method_string());
  r.target = std::string(m.target());
  r.version = m.version();
  r.headers.reserve(8);
  for (const auto& f : m) r.headers.push_back({std::string(f.name_string()), std::string(f.value())});
  return r;
}

// The time limit of an HTTP/1.x connection: one deadline, moved forward
// as the connection goes from step to step, and one timer that wakes about
// twice per limit to check it (arming a timer per read and write costs more
// than the whole request). Strand only.
struct Deadline {
  explicit Deadline(const asio::any_io_executor& ex) : timer(ex) {}
  void after(std::chrono::milliseconds d) { at = Clock::now() + d; }
  void off() { at = Clock::time_point::max(); }
  asio::steady_timer timer;
  Clock::time_point at = Clock::time_point::max();
  bool ended = false;
};

// Closes `socket` once the deadline passes. `socket` is used only while
// the connection has not ended, which it says on its strand before its
// stream goes.
asio::awaitable<void> deadline_watch(std::shared_ptr<Deadline> d, tcp::socket* socket, Clock::duration tick) {
  while (!d->ended) {
    d->timer.expires_after(tick);
    co_await d->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec_sink()));
    if (d->ended) break;
    if (Clock::now() > d->at) {
      beast::error_code ec;
      socket->close(ec);
      break;
    }
  }
}

// Reads what the client sends next into `buffer`.
asio::awaitable<beast::error_code> read_into(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                             size_t n) {
  auto [ec, got] = co_await stream.socket().async_read_some(buffer.prepare(n), use_tuple);
  buffer.commit(got);
  co_return ec;
}
asio::awaitable<beast::error_code> read_into(ssl::stream<beast::tcp_stream>& stream,
                                             beast::flat_buffer& buffer, size_t n) {
  auto [ec, got] = co_await stream.async_read_some(buffer.prepare(n), use_tuple);
  buffer.commit(got);
  co_return ec;
}

// All of `out`, waiting for the socket to take it.
asio::awaitable<bool> write_rest(beast::tcp_stream& stream, std::string_view out) {
  auto [ec, n] = co_await asio::async_write(stream.socket(), asio::buffer(out), use_tuple);
  co_return !ec;
}
asio::awaitable<bool> write_rest(ssl::stream<beast::tcp_stream>& stream, std::string_view out) {
  auto [ec, n] = co_await asio::async_write(stream, asio::buffer(out), use_tuple);
  co_return !ec;
}

// As much of `out` as the socket takes now, without waiting. TLS takes none
// this way: its records are written by the stream.
size_t write_now(beast::tcp_stream& stream, std::string_view out, beast::error_code& ec) {
  size_t n = stream.socket().write_some(asio::buffer(out), ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) ec = {};
  return n;
}
size_t write_now(ssl::stream<beast::tcp_stream>&, std::string_view, beast::error_code&) { return 0; }

// Closing a socket that still holds unread bytes (the rest of a refused
// body, say) resets the connection, and the client may then lose the answer
// it was just sent. So after our last byte, read and drop what the client
// still sends until it closes, for at most 2 s and 4 MiB.
asio::awaitable<void> finish(beast::tcp_stream& stream) {
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  if (ec) co_return;
  stream.expires_after(std::chrono::seconds(2));
  std::array<char, 16384> sink;
  size_t drained = 0;
  while (drained < (size_t(4) << 20)) {
    auto [read_ec, n] = co_await stream.async_read_some(asio::buffer(sink), use_tuple);
    if (read_ec) break;
    drained += n;
  }
}

asio::awaitable<void> finish(ssl::stream<beast::tcp_stream>& stream) {
  beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(2));
  co_await stream.async_shutdown(asio::redirect_error(asio::use_awaitable, ec_sink()));
}

void set_blocking(beast::tcp_stream& stream) {
  beast::error_code ec;
  stream.socket().non_blocking(false, ec);
}
void set_blocking(ssl::stream<beast::tcp_stream>&) {}

template <class Stream>
class Http1 {
 public:
  Http1(ImplPtr impl, Stream& stream, beast::flat_buffer& buffer, OpenEntry& entry)
      : impl_(std::move(impl)),
        limits_(impl_->limits),
        service_(*impl_->service),
        stream_(stream),
        buffer_(buffer),
        entry_(entry),
        deadline_(std::make_shared<Deadline>(stream.get_executor())) {}

  asio::awaitable<void> run(Request base) {
    start_watch();
    struct End {
      Deadline& d;
      ~End() {
        d.ended = true;
        d.timer.cancel();
      }
    } end{*deadline_};
    for (;;) {
      if (impl_->stopped) break;
      Parser parser;
      parser.header_limit(limits_.header_bytes);
      parser.body_limit(boost::none);  // set per request below
      if (auto ec = co_await read_head(parser)) {
        if (unsigned status = refusal_status(ec))
          serialize_http1(service_.refusal(status), 11, false, false, out_);
        break;
      }
      Request request = request_from(parser.get(), base);
      if (service_.takes_upgrade(request) && websocket::is_upgrade(parser.get())) {
        if (!co_await flush()) break;
        request = Request();  // this frame waits as long as the WebSocket lives
        co_await upgrade(parser);
        co_return;
      }
      const unsigned version = parser.get().version();
      const bool head = request.is_head();
      bool keep_alive = parser.get().keep_alive();
      bool must_close = false;
      if (!parser.is_done()) {
        auto outcome = co_await read_body(parser, request);
        if (outcome == Body::Failed) break;
        must_close = outcome == Body::LeftUnread;
      }
      deadline_->off();
      Response response = co_await service_.respond(std::move(request));
      keep_alive = keep_alive && !response.close && !must_close && !impl_->stopped;
      serialize_http1(response, version, keep_alive, head, out_);
      if (!keep_alive) break;
      // More requests already here: their answers join this one.
      if (buffer_.size() == 0 || out_.size() >= kGatherBytes) {
        if (!co_await flush()) break;
      }
    }
    if (co_await flush()) co_await finish(stream_);
  }

 private:
  void start_watch() {
    using namespace std::chrono;
    auto tick = std::min({limits_.request_timeout, limits_.idle_timeout, limits_.write_timeout}) / 2;
    tick = std::clamp<milliseconds>(duration_cast<milliseconds>(tick), milliseconds(10), milliseconds(10000));
    asio::co_spawn(stream_.get_executor(), deadline_watch(deadline_, &socket_of(stream_), tick), on_task_end);
  }

  // Feeds the bytes already here to the parser; true once it needs more.
  // `used` counts what it took.
  static bool parse(Parser& parser, beast::flat_buffer& buffer, size_t& used, beast::error_code& ec) {
    if (buffer.size() == 0) return true;
    size_t n = parser.put(buffer.data(), ec);
    buffer.consume(n);
    used += n;
    if (ec == http::error::need_more) {
      ec = {};
      return true;
    }
    return n == 0 && !ec && !parser.is_done();
  }

  // The request's head, from the bytes here and what follows. Between
  // requests the connection is idle; once a byte of a request is here, the
  // whole head must follow within the request time. The cap is for the whole
  // head: the parser applies its own to each stretch it looks at, so a head
  // of many small fields arriving in pieces could pass it.
  asio::awaitable<beast::error_code> read_head(Parser& parser) {
    size_t used = 0;
    for (;;) {
      beast::error_code ec;
      const bool more = parse(parser, buffer_, used, ec);
      if (ec) co_return ec;
      if (parser.is_header_done()) {
        if (used > limits_.header_bytes) co_return http::error::header_limit;
        co_return beast::error_code{};
      }
      if (!more) continue;
      if (used + buffer_.size() > limits_.header_bytes) co_return http::error::header_limit;
      // Answers owed go out before waiting for the client, which may wait
      // for them.
      if (!co_await flush()) co_return asio::error::broken_pipe;
      const bool between = used == 0 && buffer_.size() == 0;
      deadline_->after(between ? limits_.idle_timeout : limits_.request_timeout);
      if (between) entry_.activity->idle();
      ec = co_await read_into(stream_, buffer_, kHeadReadBytes);
      if (ec) co_return ec;
      entry_.activity->busy();
      if (between) deadline_->after(limits_.request_timeout);
    }
  }

  enum class Body { Read, LeftUnread, Failed };

  // The request's body, as the service allows it. A body the service does
  // not take, or one over its cap, is left unread and ends the connection
  // after the answer.
  asio::awaitable<Body> read_body(Parser& parser, Request& request) {
    auto cap = service_.body_limit(request, limits_);
    if (!cap) co_return Body::LeftUnread;
    auto declared = parser.content_length();
    if (declared && *declared > *cap) {
      request.body_too_large = true;
      co_return Body::LeftUnread;
    }
    if (iequals(request.header("expect"), "100-continue")) {
      // The client waits for this before it sends the body.
      out_ += "HTTP/1.1 100 Continue\r\n\r\n";
      if (!co_await flush()) co_return Body::Failed;
    }
    parser.body_limit(*cap);
    deadline_->after(limits_.request_timeout);
    size_t used = 0;
    for (;;) {
      beast::error_code ec;
      const bool more = parse(parser, buffer_, used, ec);
      if (ec == http::error::body_limit) {
        request.body_too_large = true;
        co_return Body::LeftUnread;
      }
      if (!ec && parser.is_done()) break;
      if (!ec && more) {
        if (!co_await flush()) co_return Body::Failed;
        ec = co_await read_into(stream_, buffer_, kBodyReadBytes);
      }
      if (ec == asio::error::eof) parser.put_eof(ec);
      if (ec) {
        if (unsigned status = refusal_status(ec)) {
          serialize_http1(service_.refusal(status), 11, false, false, out_);
          co_await flush();
        }
        co_return Body::Failed;
      }
    }
    request.body = std::move(parser.get().body());
    co_return Body::Read;
  }

  // Writes the answers gathered so far.
  asio::awaitable<bool> flush() {
    if (out_.empty()) co_return true;
    beast::error_code ec;
    size_t n = write_now(stream_, out_, ec);
    bool ok = !ec;
    if (ok && n < out_.size()) {
      deadline_->after(limits_.write_timeout);
      ok = co_await write_rest(stream_, std::string_view(out_).substr(n));
    }
    out_.clear();
    if (out_.capacity() > kGatherBytes * 2) std::string().swap(out_);
    co_return ok;
  }

  // The stream is the service's from here on; stop() no longer ends it.
  asio::awaitable<void> upgrade(Parser& parser) {
    entry_.clear();
    deadline_->ended = true;
    deadline_->timer.cancel();
    // This frame waits as long as the WebSocket lives: keep it small.
    buffer_.consume(buffer_.size());
    buffer_.shrink_to_fit();
    std::string().swap(out_);
    set_blocking(stream_);
    co_await service_.upgraded(websocket::stream<Stream>(std::move(stream_)), parser.release());
  }

  ImplPtr impl_;
  const Limits& limits_;
  Service& service_;
  Stream& stream_;
  beast::flat_buffer& buffer_;
  OpenEntry& entry_;
  std::shared_ptr<Deadline> deadline_;
  std::string out_;  // answers not yet written, reused between requests
};

}  // namespace

asio::awaitable<void> serve_http1(ImplPtr impl, beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                  Request base, OpenEntry& entry) {
  stream.expires_never();
  beast::error_code ec;
  stream.socket().non_blocking(true, ec);
  if (ec) co_return;
  Http1<beast::tcp_stream> connection(std::move(impl), stream, buffer, entry);
  co_await connection.run(std::move(base));
}

asio::awaitable<void> serve_http1(ImplPtr impl, ssl::stream<beast::tcp_stream>& stream,
                                  beast::flat_buffer& buffer, Request base, OpenEntry& entry) {
  beast::get_lowest_layer(stream).expires_never();
  Http1<ssl::stream<beast::tcp_stream>> connection(std::move(impl), stream, buffer, entry);
  co_await connection.run(std::move(base));
}

}  // namespace tavlin_net
