/*
 * Reads chat from an IRC server and passes it to the shared state. The server and channel texts
 * are parsed first, then the socket is connected, TLS is added if wanted, and a generated nickname
 * is registered. After that one loop takes a line at a time, answers what the protocol requires
 * and pushes chat messages. The order matters: channels are joined only after the server's
 * welcome, and the source counts as connected only once a join has completed.
 */
#include "tavlin_social/sources/irc.hpp"

#include <chrono>
#include <optional>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "tavlin/utf8.hpp"
#include "tavlin_social/sources/irc_line.hpp"
#include "tavlin_social/sources/tls.hpp"

namespace tavlin_4::sources {

namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

namespace {

// Takes one to five digits, with an optional plus sign in front: "+6697" gives 6697, while "70000"
// and an empty text fail. The length limit keeps the sum far below overflow, and out is left alone
// on failure.
bool parse_port(std::string_view s, uint16_t& out) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || s.size() > 5) return false;
  uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  if (v > 65535) return false;
  out = static_cast<uint16_t>(v);
  return true;
}

std::string nickname_now() {
  auto ns = std::chrono::system_clock::now().time_since_epoch();
  long long n = std::chrono::duration_cast<std::chrono::nanoseconds>(ns).count();
  // Keeps the last five digits of the nanosecond part, so 123456789 gives "tavlin56789". A clock
  // set before 1970 would give a negative remainder and gets a fixed number instead.
  uint64_t v = n < 0 ? 7 : static_cast<uint64_t>(n % 1'000'000'000) % 100000;
  return fmt::format("tavlin{}", v);
}

// The text after the last " :", or the whole line.
std::string trailing(std::string_view line) {
  size_t at = line.rfind(" :");
  return std::string(at == std::string_view::npos ? line : line.substr(at + 2));
}

// Counts from zero and splits at single spaces: in ":srv 001 nick", word 1 is "001". A line with
// too few words gives an empty string, which matches none of the commands compared in irc.
std::string word(std::string_view line, size_t n) {
  size_t start = 0;
  for (size_t i = 0; i < n; ++i) {
    size_t sp = line.find(' ', start);
    if (sp == std::string_view::npos) return {};
    start = sp + 1;
  }
  return std::string(line.substr(start, line.find(' ', start) - start));
}

// The plain socket, or TLS over it.
class Io {
 public:
  Io(asio::any_io_executor ex, ssl::context& ctx) : stream_(tcp::socket(ex), ctx) {}
  tcp::socket& socket() { return stream_.next_layer(); }
  ssl::stream<tcp::socket>& tls() { return stream_; }
  // Call this only after the handshake has succeeded; from then on reads and writes go through the
  // TLS layer.
  void use_tls() { tls_ = true; }

  template <class Buffer>
  auto read_some(const Buffer& b) {
    return tls_ ? stream_.async_read_some(b, tuple_awaitable) : socket().async_read_some(b, tuple_awaitable);
  }
  // Takes the data by value so that the bytes live in the coroutine frame until the write has
  // finished.
  asio::awaitable<boost::system::error_code> write(std::string data) {
    auto [ec, n] = tls_ ? co_await asio::async_write(stream_, asio::buffer(data), tuple_awaitable)
                        : co_await asio::async_write(socket(), asio::buffer(data), tuple_awaitable);
    co_return ec;
  }

 private:
  ssl::stream<tcp::socket> stream_;
  bool tls_ = false;
};

// Bytes received but not yet returned as lines. One read can bring several lines, so the same
// Reader must be used for the whole connection. The first scanned bytes are known to hold no line
// feed.
struct Reader {
  std::string buffer;
  size_t scanned = 0;
};

// The next line without its line end; errors as texts.
asio::awaitable<tavlin::Result<std::string>> next_line(Io& io, Reader& r, std::chrono::milliseconds limit) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // Set once per line and not per read, so a server that trickles single bytes still runs into the
  // limit.
  timer.expires_after(limit);
  char chunk[8192];
  for (;;) {
    size_t nl = r.buffer.find('\n', r.scanned);
    if (nl != std::string::npos) {
      std::string line = r.buffer.substr(0, nl);
      r.buffer.erase(0, nl + 1);
      r.scanned = 0;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.size() > IRC_LINE_MAX) co_return tavlin::fail("line too long");
      if (!tavlin::utf8::valid(line)) co_return tavlin::fail("stream did not contain valid UTF-8");
      co_return line;
    }
    r.scanned = r.buffer.size();
    // The extra 2 leave room for the line end. Without this check, input that never contains a
    // line feed would grow the buffer without bound.
    if (r.buffer.size() > IRC_LINE_MAX + 2) co_return tavlin::fail("line too long");
    // Whichever finishes first wins and the other is cancelled; index 1 means the timer.
    auto got = co_await (io.read_some(asio::buffer(chunk)) || timer.async_wait(tuple_awaitable));
    if (got.index() == 1) co_return tavlin::fail("deadline has elapsed");
    auto [ec, n] = std::get<0>(got);
    // A peer that drops the connection without a proper TLS shutdown is treated like an ordinary
    // close.
    if (ec == asio::error::eof || ec == ssl::error::stream_truncated) co_return tavlin::fail("disconnected");
    if (ec) co_return tavlin::fail(ec.message());
    r.buffer.append(chunk, n);
  }
}

}  // namespace

// Accepts a host with an optional scheme, port and trailing slashes. A port left out keeps the
// default of IrcServer.
tavlin::Result<IrcServer> parse_irc_server(std::string_view text) {
  auto invalid = [] { return tavlin::fail("invalid server"); };
  std::string_view s = tavlin::utf8::trim(text);
  IrcServer out;
  std::optional<bool> scheme_tls;
  if (s.starts_with("ircs://")) {
    s.remove_prefix(7);
    scheme_tls = true;
  } else if (s.starts_with("irc://")) {
    s.remove_prefix(6);
    scheme_tls = false;
  }
  while (s.ends_with('/')) s.remove_suffix(1);
  if (s.starts_with('[')) {
    size_t close = s.find(']');
    if (close == std::string_view::npos) return invalid();
    out.host = std::string(s.substr(1, close - 1));
    std::string_view after = s.substr(close + 1);
    if (!after.empty()) {
      if (!after.starts_with(':') || !parse_port(after.substr(1), out.port)) return invalid();
    }
    // Brackets are only for IPv6 addresses, so a bracketed name without a colon is refused.
    if (out.host.empty() || out.host.find(':') == std::string::npos) return invalid();
  } else if (size_t colon = s.rfind(':'); colon != std::string_view::npos) {
    if (!parse_port(s.substr(colon + 1), out.port)) return invalid();
    out.host = std::string(s.substr(0, colon));
  } else {
    out.host = std::string(s);
  }
  if (out.host.empty() || out.host.find_first_of(" /") != std::string::npos) return invalid();
  out.tls = scheme_tls ? *scheme_tls : !(out.port >= 6665 && out.port <= 6669);
  return out;
}

// Splits at commas and spaces and adds a missing prefix: "a, #b &c" gives "#a", "#b" and "&c".
// Empty pieces, such as the one between a comma and a space, are skipped.
tavlin::Result<std::vector<std::string>> parse_irc_channels(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of(", ", start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = tavlin::utf8::trim(text.substr(start, end - start));
    if (!piece.empty()) {
      std::string name = (piece[0] == '#' || piece[0] == '&') ? "" : "#";
      name.append(piece);
      out.push_back(std::move(name));
    }
    start = end + 1;
  }
  if (out.empty()) return tavlin::fail("channel name is empty");
  return out;
}

// Each return carries an error, since the reading loop has no normal end; the caller then reports
// it and reconnects.
asio::awaitable<tavlin::Result<void>> irc(std::string server_text, std::string channel_text,
                                          const Task& task) {
  auto server = parse_irc_server(server_text);
  if (!server) co_return std::unexpected(server.error());
  auto channels = parse_irc_channels(channel_text);
  if (!channels) co_return std::unexpected(channels.error());

  auto ex = co_await asio::this_coro::executor;
  auto ctx = client_tls_context();
  if (!ctx) co_return std::unexpected(ctx.error());
  Io io(ex, *ctx);

  {
    asio::steady_timer timer(ex);
    // One deadline covers both the name lookup and the connection attempts.
    timer.expires_after(task.limits.irc_connect);
    tcp::resolver resolver(ex);
    // The lambda needs a name that outlives the wait below, because its coroutine reads the
    // captures from the closure object.
    auto connect = [&]() -> asio::awaitable<boost::system::error_code> {
      auto [rec, endpoints] =
          co_await resolver.async_resolve(server->host, std::to_string(server->port), tuple_awaitable);
      if (rec) co_return rec;
      if (endpoints.empty()) co_return asio::error::host_not_found;
      auto [cec, ep] = co_await asio::async_connect(io.socket(), endpoints, tuple_awaitable);
      co_return cec;
    };
    auto got = co_await (connect() || timer.async_wait(tuple_awaitable));
    if (got.index() == 1) co_return tavlin::fail("deadline has elapsed");
    if (auto ec = std::get<0>(got)) {
      if (ec == asio::error::host_not_found || ec == asio::error::host_not_found_try_again)
        co_return tavlin::fail("could not resolve to any address");
      co_return tavlin::fail(ec.message());
    }
  }

  if (server->tls) {
    if (!usable_server_name(server->host)) co_return tavlin::fail("invalid dns name");
    boost::system::error_code addr_ec;
    asio::ip::make_address(server->host, addr_ec);
    // The server name extension takes host names only, so it is skipped when the host parses as an
    // IP address.
    if (addr_ec && !SSL_set_tlsext_host_name(io.tls().native_handle(), server->host.c_str()))
      co_return tavlin::fail("invalid dns name");
    // Has to be set before the handshake, which is when the certificate is compared with the host.
    io.tls().set_verify_callback(ssl::host_name_verification(server->host));
    auto [ec] = co_await io.tls().async_handshake(ssl::stream_base::client, tuple_awaitable);
    if (ec) co_return tavlin::fail(ec.message());
    io.use_tls();
  }

  std::string nick = nickname_now();
  std::string hello = fmt::format("NICK {}\r\nUSER tavlin 0 * :Tavlin Viredo (read-only)\r\n", nick);
  if (auto ec = co_await io.write(std::move(hello))) co_return tavlin::fail(ec.message());

  Reader reader;
  for (;;) {
    auto line = co_await next_line(io, reader, task.limits.irc_line);
    // Checked before the line's own error, so a stopped task ends as stopped and not as a read
    // failure.
    if (!task.live()) co_return tavlin::fail("stopped");
    if (!line) co_return std::unexpected(line.error());
    std::string_view l = *line;
    std::string second = word(l, 1);
    std::string reply;
    // Tested first because the second word of a PING is the server's own token and could look like
    // a numeric reply. The rest is echoed with its leading space: "PING :abc" gets "PONG :abc".
    if (l.starts_with("PING")) {
      reply = fmt::format("PONG{}\r\n", l.substr(4));
    } else if (second == "001") {
      reply = fmt::format("JOIN {}\r\n", fmt::join(*channels, ","));
    } else if (second == "433") {
      // Nicknames are capped by servers; once ours is long, give up.
      if (nick.size() >= 30) co_return tavlin::fail(trailing(l));
      // Adds one underscore per refusal: an 11-character name gets 19 more tries before it reaches
      // 30.
      nick += '_';
      reply = fmt::format("NICK {}\r\n", nick);
    } else if (second == "366") {
      task.set_status(model::Connected{});
    } else if (word(l, 0) == "ERROR" || second == "432" || second == "465" || second == "471" ||
               second == "473" || second == "474" || second == "475") {
      co_return tavlin::fail(trailing(l));
    } else if (auto chat = parse_irc_line(l)) {
      push_irc(task, model::Platform::Irc, std::move(*chat));
    }
    if (!reply.empty()) {
      if (auto ec = co_await io.write(std::move(reply))) co_return tavlin::fail(ec.message());
    }
  }
}

}  // namespace tavlin_4::sources
