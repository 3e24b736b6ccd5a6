/*
 * Serves the desk's state over HTTP from Asio coroutines. start() binds the listener and spawns
 * accept_loop(), which spawns a session() for each connection it admits. session() reads a request
 * head, gets a Reply from route(), writes it, and repeats while the connection may stay open. The
 * coroutines share one Impl, and the model state inside it is used under its mutex. A Reply must
 * end the connection when body bytes may be left unread, because the next head is parsed from the
 * same stream.
 */
#include "server/http.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "avatars/avatars.hpp"
#include "runtime/runtime.hpp"
#include "server/answers.hpp"
#include "server/apply.hpp"
#include "server/pages.hpp"
#include "server/query.hpp"
#include "tavlin/files.hpp"
#include "tavlin/json.hpp"
#include "tavlin/log.hpp"
#include "tavlin_i18n/i18n.hpp"

namespace server {

namespace beast = boost::beast;
namespace http = beast::http;
using asio::awaitable;
using asio::ip::tcp;
// Operations awaited with this token return their error code as the first tuple element instead of
// throwing, so the code has to be tested after the co_await.
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

using Response = http::response<http::string_body>;
using Parser = http::request_parser<http::string_body>;

// Held by shared_ptr from the Server, the accept loop and the sessions, so it lives until the last
// of them ends, even when the Server object is already gone.
struct Server::Impl {
  asio::any_io_executor io, blocking;
  // Has a strand of its own. accept_loop() runs there and stop() posts the close there, so the two
  // never touch the acceptor at the same time.
  tcp::acceptor acceptor;
  model::StateHandle state;
  Config config;
  // Raised by accept_loop() before a session is spawned and lowered by ConnectionCount when the
  // session ends.
  std::atomic<size_t> connections{0};
  // Set by stop() and read from the accept loop and the sessions, which run on different strands,
  // hence atomic.
  std::atomic<bool> stopped{false};

  Impl(asio::any_io_executor io_, asio::any_io_executor blocking_, model::StateHandle s, Config c)
      : io(io_), blocking(blocking_), acceptor(asio::make_strand(io_)), state(std::move(s)), config(std::move(c)) {}
};

namespace {

spdlog::logger& log() { return tavlin::log::logger("tavlin_4::server"); }

// 11 is Beast's number for HTTP/1.1. For routed answers session() replaces it with the version of
// the request.
Response status_only(http::status status) {
  Response res{status, 11};
  return res;
}

Response plain(http::status status, std::string text) {
  Response res{status, 11};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.body() = std::move(text);
  return res;
}

Response no_store(std::string json) {
  Response res{http::status::ok, 11};
  res.set(http::field::content_type, "application/json");
  res.set(http::field::cache_control, "no-store");
  // The wildcard lets scripts on pages from other origins read the answer.
  res.set(http::field::access_control_allow_origin, "*");
  res.body() = std::move(json);
  return res;
}

Response html(std::string body) {
  Response res{http::status::ok, 11};
  res.set(http::field::content_type, "text/html; charset=utf-8");
  res.set(http::field::cache_control, "no-store");
  res.set(http::field::access_control_allow_origin, "*");
  res.body() = std::move(body);
  return res;
}

// HTTP requires a 405 answer to list the permitted methods in Allow.
Response method_not_allowed(std::string_view allow) {
  Response res{http::status::method_not_allowed, 11};
  res.set(http::field::allow, allow);
  return res;
}

// Drops parameters, trims blanks and ignores case, then accepts application/json or an application
// subtype ending in +json. "Application/LD+JSON; charset=utf-8" becomes "application/ld+json" and
// passes. "application/+json" fails, because the size test wants at least one character before the
// plus.
bool is_json_type(std::string_view ct) {
  ct = ct.substr(0, ct.find(';'));
  while (!ct.empty() && (ct.front() == ' ' || ct.front() == '\t')) ct.remove_prefix(1);
  while (!ct.empty() && (ct.back() == ' ' || ct.back() == '\t')) ct.remove_suffix(1);
  std::string t(ct);
  for (auto& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (t == "application/json") return true;
  return t.starts_with("application/") && t.size() > std::string_view("application/+json").size() &&
         t.ends_with("+json") && t.find('/', 12) == std::string::npos;
}

// Only Read leaves the stream at the start of the next request. After TooLarge an answer can still
// be sent, but the connection must close; after Failed no answer is sent.
enum class Body { Read, TooLarge, Failed };

// Reads the rest of the request. A declared length over the limit is refused
// before anything is read; the connection must then close.
awaitable<Body> read_body(beast::tcp_stream& stream, beast::flat_buffer& buffer, Parser& parser, const Limits& limits) {
  if (parser.is_done()) co_return Body::Read;
  // With the default limit a declared length of 2097152 is allowed and 2097153 is refused. A
  // chunked body declares no length, so the parser's own limit below catches that case during the
  // read.
  if (auto len = parser.content_length(); len && *len > limits.body_bytes) co_return Body::TooLarge;
  parser.body_limit(limits.body_bytes);
  // One deadline covers both the 100-continue answer and the whole body; it is not renewed as
  // pieces arrive.
  stream.expires_after(limits.idle);
  if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
    // The client waits for this before it sends the body.
    http::response<http::empty_body> go_on{http::status::continue_, parser.get().version()};
    auto [wec, wn] = co_await http::async_write(stream, go_on, tuple_awaitable);
    if (wec) co_return Body::Failed;
  }
  auto [ec, n] = co_await http::async_read(stream, buffer, parser, tuple_awaitable);
  if (ec == http::error::body_limit) co_return Body::TooLarge;
  if (ec) co_return Body::Failed;
  co_return Body::Read;
}

// What a route hands back to session(). When abort is set, res is never looked at.
struct Reply {
  Response res;
  bool close = false;   // the connection ends after this answer
  bool abort = false;   // the connection ends without an answer
};

// The access-key rule of the guarded routes; the query is already read.
bool granted(Server::Impl& impl, const KeyQuery& q) {
  // Takes the state mutex itself; route() calls it without holding that lock.
  std::lock_guard lock(impl.state->mutex);
  return key_matches(impl.state->state.web_key, q.key);
}

// Checks run in the order query, content type, body, JSON shape, key, operation name. The first
// two refusals come before the body is read and therefore close the connection; once the body has
// been read, a refusal leaves it usable for the next request.
awaitable<Reply> action(Server::Impl& impl, beast::tcp_stream& stream, beast::flat_buffer& buffer, Parser& parser,
                        std::string_view query) {
  auto q = parse_key_query(query);
  if (!q) co_return Reply{plain(http::status::bad_request, "invalid query: " + q.error().to_string()), true};
  auto ct = parser.get()[http::field::content_type];
  if (!is_json_type(std::string_view(ct.data(), ct.size())))
    co_return Reply{plain(http::status::unsupported_media_type, "expected a JSON body (application/json)"), true};
  Body body = co_await read_body(stream, buffer, parser, impl.config.limits);
  if (body == Body::TooLarge) co_return Reply{plain(http::status::payload_too_large, "request body too large"), true};
  if (body == Body::Failed) co_return Reply{{}, true, true};
  auto a = read_action(parser.get().body());
  if (auto* refusal = std::get_if<ActionRefusal>(&a)) {
    if (*refusal == ActionRefusal::NotJson) co_return Reply{plain(http::status::bad_request, "body is not valid JSON")};
    co_return Reply{plain(http::status::unprocessable_entity, "expected {\"op\": text, \"id\": number}")};
  }
  const auto& act = std::get<Action>(a);
  bool known;
  {
    // The key check and the operation share one lock, so the key cannot change between them. There
    // is no co_await inside this block: a suspended coroutine would keep the mutex locked and
    // might resume on another thread.
    std::lock_guard lock(impl.state->mutex);
    if (!key_matches(impl.state->state.web_key, q->key)) co_return Reply{status_only(http::status::forbidden)};
    known = apply(impl.state->state, act.op, act.id);
  }
  // 204 for a known operation, 400 for an unknown name.
  co_return Reply{status_only(known ? http::status::no_content : http::status::bad_request)};
}

// A bad name, a missing directory and an unreadable file all end in 404; only a segment that
// cannot be decoded gives 400.
awaitable<Reply> avatar(Server::Impl& impl, std::string_view segment) {
  auto name = path_decode(segment);
  if (!name) co_return Reply{plain(http::status::bad_request, "invalid path segment")};
  // The check is made on the decoded name, the same string that is joined to the directory below.
  if (!avatars::valid_file_name(*name)) co_return Reply{status_only(http::status::not_found)};
  auto dir = impl.config.avatar_dir ? impl.config.avatar_dir() : avatars::cache_dir();
  if (!dir) co_return Reply{status_only(http::status::not_found)};
  auto path = *dir / *name;
  // The operation is made in its own statement: g++ 12 may destroy
  // temporaries of a co_await full-expression twice.
  auto read = tavlin_4::run_blocking(impl.blocking, [path] { return avatars::read_cache_file(path); });
  auto bytes = co_await std::move(read);
  if (!bytes) co_return Reply{status_only(http::status::not_found)};
  Response res{http::status::ok, 11};
  res.set(http::field::content_type, "image/png");
  res.set(http::field::cache_control, "max-age=86400");
  res.body() = std::move(*bytes);
  co_return Reply{std::move(res)};
}

// Answers one request whose head has been read.
awaitable<Reply> route(Server::Impl& impl, beast::tcp_stream& stream, beast::flat_buffer& buffer, Parser& parser,
                       bool local) {
  const auto& req = parser.get();
  // target, path, query and avatar_segment are views into the parser's request. The parser belongs
  // to session() and outlives this coroutine.
  std::string_view target(req.target().data(), req.target().size());
  size_t qmark = target.find('?');
  std::string_view path = target.substr(0, qmark);
  // "/api/feed?key=abc" splits into "/api/feed" and "key=abc". Without a question mark the query
  // is empty.
  std::string_view query = qmark == std::string_view::npos ? std::string_view() : target.substr(qmark + 1);
  auto method = req.method();

  // Handled before the general body read below, since action() has checks to make before it takes
  // in the body.
  if (path == "/api/action") {
    if (method != http::verb::post) {
      // The body of a wrong method is consumed too, so a kept-alive connection can carry on after
      // the 405.
      Body b = co_await read_body(stream, buffer, parser, impl.config.limits);
      co_return Reply{method_not_allowed("POST"), b != Body::Read, b == Body::Failed};
    }
    co_return co_await action(impl, stream, buffer, parser, query);
  }

  enum class Route { Current, Queue, Poll, Feed, Avatar, Overlay, PollPage, Moderate, None } which = Route::None;
  std::string_view avatar_segment;
  if (path == "/api/current") which = Route::Current;
  else if (path == "/api/queue") which = Route::Queue;
  else if (path == "/api/poll") which = Route::Poll;
  else if (path == "/api/feed") which = Route::Feed;
  else if (path == "/overlay") which = Route::Overlay;
  else if (path == "/overlay/poll") which = Route::PollPage;
  else if (path == "/moderate") which = Route::Moderate;
  else if (path.starts_with("/avatar/") && path.size() > 8 && path.find('/', 8) == std::string_view::npos) {
    which = Route::Avatar;
    // "/avatar/" is 8 characters long, so "/avatar/ab.png" leaves "ab.png". The condition above
    // has already ruled out an empty segment and a second slash.
    avatar_segment = path.substr(8);
  }

  // Whatever the answer, the request body is consumed first so that the
  // next request on the connection starts in the right place.
  Body body = co_await read_body(stream, buffer, parser, impl.config.limits);
  if (body == Body::Failed) co_return Reply{{}, true, true};
  // An unknown path wins over a wrong method, and both win over an oversized body. The second
  // value closes the connection if the body was not fully read.
  if (which == Route::None) co_return Reply{status_only(http::status::not_found), body != Body::Read};
  if (method != http::verb::get && method != http::verb::head)
    co_return Reply{method_not_allowed("GET, HEAD"), body != Body::Read};
  if (body == Body::TooLarge)
    co_return Reply{plain(http::status::payload_too_large, "request body too large"), true};

  // Passed to the JSON builders so that they can answer this computer and other peers differently.
  Audience who{local};
  auto& shared = *impl.state;
  switch (which) {
    case Route::Current: {
      std::string json;
      {
        // The JSON is built into a string under the lock, and the lock is gone before the answer
        // is written. A slow client therefore never holds up the state.
        std::lock_guard lock(shared.mutex);
        json = current_json(shared.state, who);
      }
      co_return Reply{no_store(std::move(json))};
    }
    case Route::Queue: {
      std::string json;
      {
        std::lock_guard lock(shared.mutex);
        json = queue_json(shared.state, who);
      }
      co_return Reply{no_store(std::move(json))};
    }
    case Route::Poll: {
      std::string json;
      {
        std::lock_guard lock(shared.mutex);
        json = poll_json(shared.state);
      }
      co_return Reply{no_store(std::move(json))};
    }
    case Route::Feed: {
      auto q = parse_key_query(query);
      if (!q) co_return Reply{plain(http::status::bad_request, "invalid query: " + q.error().to_string())};
      std::string json;
      {
        std::lock_guard lock(shared.mutex);
        // The key is compared and the feed built under the same lock, so both see the same state.
        if (!key_matches(shared.state.web_key, q->key)) co_return Reply{status_only(http::status::forbidden)};
        json = feed_json(shared.state, who);
      }
      co_return Reply{no_store(std::move(json))};
    }
    case Route::Moderate: {
      auto q = parse_key_query(query);
      if (!q) co_return Reply{plain(http::status::bad_request, "invalid query: " + q.error().to_string())};
      if (!granted(impl, *q))
        co_return Reply{plain(http::status::forbidden, tavlin_i18n::t("social.web.forbidden"))};
      co_return Reply{html(page(moderate_page(), moderate_labels()))};
    }
    case Route::Overlay: co_return Reply{html(page(overlay_page(), {}))};
    case Route::PollPage: co_return Reply{html(page(poll_page(), poll_labels()))};
    case Route::Avatar: co_return co_await avatar(impl, avatar_segment);
    case Route::None: break;
  }
  co_return Reply{status_only(http::status::not_found)};
}

// "HTTP/1.1 200 OK", the fields (keep_alive() has set Connection), the
// Content-Length (never on 204, where HTTP forbids it), the body.
void serialize(const Response& res, bool head, std::string& out) {
  // Text is appended to out, so the caller has to clear it between answers, as session() does.
  out.reserve(256 + res.body().size());
  out += res.version() == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  out += std::to_string(res.result_int());
  out += ' ';
  auto reason = res.reason();
  out.append(reason.data(), reason.size());
  out += "\r\n";
  for (const auto& field : res) {
    auto name = field.name_string();
    auto value = field.value();
    out.append(name.data(), name.size());
    out += ": ";
    out.append(value.data(), value.size());
    out += "\r\n";
  }
  if (res.result() != http::status::no_content) {
    out += "Content-Length: ";
    out += std::to_string(res.body().size());
    out += "\r\n";
  }
  out += "\r\n";
  if (!head) out += res.body();
}

// Only lowers the counter; the matching increment is in accept_loop(). As a local of session() it
// does so on each way out of the coroutine.
struct ConnectionCount {
  std::atomic<size_t>& n;
  explicit ConnectionCount(std::atomic<size_t>& c) : n(c) {}
  ~ConnectionCount() { --n; }
};

// Serves the requests of one connection in sequence. The shared_ptr is taken by value, so the
// coroutine frame keeps Impl alive; route() and what it calls can use a plain reference.
awaitable<void> session(std::shared_ptr<Server::Impl> impl, tcp::socket socket) {
  ConnectionCount count(impl->connections);
  boost::system::error_code ec;
  auto peer = socket.remote_endpoint(ec);
  // If the peer's address cannot be read, the connection counts as not local.
  bool local = !ec && (impl->config.is_local ? impl->config.is_local(peer.address()) : peer.address().is_loopback());
  beast::tcp_stream stream(std::move(socket));
  // Lives outside the loop because a read may also take in the first bytes of the next request,
  // which the next parser then needs.
  beast::flat_buffer buffer;
  std::string out;  // the answer being written, reused between requests
  const Limits& limits = impl->config.limits;
  for (;;) {
    // A Beast parser handles a single message, so each request gets a new one.
    Parser parser;
    parser.header_limit(static_cast<uint32_t>(limits.header_bytes));
    parser.body_limit(boost::none);  // checked per route after the head
    stream.expires_after(limits.idle);
    auto [rec, n] = co_await http::async_read_header(stream, buffer, parser, tuple_awaitable);
    if (rec) {
      Response res;
      // An oversized head gets 431 and a head the parser rejects gets 400. Errors from other
      // categories, such as a timeout or a reset, and a connection that ended get no answer.
      if (rec == http::error::header_limit) {
        res = status_only(http::status::request_header_fields_too_large);
      } else if (rec.category() == http::make_error_code(http::error::bad_target).category() &&
                 rec != http::error::end_of_stream && rec != http::error::partial_message) {
        res = plain(http::status::bad_request, "malformed request");
      } else {
        break;  // closed, reset or idle too long
      }
      res.keep_alive(false);
      // Sets Content-Length. This answer goes through Beast's writer and not through serialize(),
      // which adds the length itself.
      res.prepare_payload();
      stream.expires_after(limits.idle);
      co_await http::async_write(stream, res, tuple_awaitable);
      break;
    }
    // These three are copied out of the request before route() runs, and they shape the answer
    // afterwards.
    bool head = parser.get().method() == http::verb::head;
    unsigned version = parser.get().version();
    bool keep_alive = parser.get().keep_alive();
    Reply reply = co_await route(*impl, stream, buffer, parser, local);
    if (reply.abort) break;
    Response& res = reply.res;
    // Has to come before keep_alive(), because the Connection field depends on the version:
    // HTTP/1.1 stays open by default and HTTP/1.0 does not.
    res.version(version);
    // When the server has been stopped, this answer still goes out, but it is the last one on the
    // connection.
    res.keep_alive(keep_alive && !reply.close && !impl->stopped);
    // Head and body go out in one buffer and one write call; HEAD keeps the
    // Content-Length of the GET answer and sends no body.
    out.clear();
    serialize(res, head, out);
    stream.expires_after(limits.idle);
    auto [wec, wn] = co_await asio::async_write(stream, asio::buffer(out), tuple_awaitable);
    if (wec || !res.keep_alive()) break;
  }
  // Tells the client that no more data follows; the socket itself closes when stream is destroyed.
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
}

awaitable<void> accept_loop(std::shared_ptr<Server::Impl> impl) {
  for (;;) {
    // Each connection gets a strand of its own, so its handlers never run at the same time while
    // different connections can run in parallel.
    auto [ec, socket] = co_await impl->acceptor.async_accept(asio::make_strand(impl->io), tuple_awaitable);
    // A connection accepted just as the server stops is dropped here, when socket goes out of
    // scope.
    if (impl->stopped || ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) co_return;
    if (ec) {
      // Out of descriptors and the like: wait a little instead of spinning.
      log().debug("accept failed: {}", ec.message());
      asio::steady_timer pause(impl->acceptor.get_executor(), std::chrono::milliseconds(50));
      co_await pause.async_wait(tuple_awaitable);
      continue;
    }
    // fetch_add returns the old value. With a limit of 1024, an old value of 1023 admits the
    // 1024th connection; an old value of 1024 is refused and the count taken back. Counting here
    // also covers sessions that are spawned but have not started running.
    if (impl->connections.fetch_add(1) >= impl->config.limits.max_connections) {
      --impl->connections;
      socket.close(ec);
      continue;
    }
    // Turns off Nagle's algorithm, so small answers are not held back to be merged with later
    // data.
    socket.set_option(tcp::no_delay(true), ec);
    auto ex = socket.get_executor();
    asio::co_spawn(ex, session(impl, std::move(socket)), asio::detached);
  }
}

}  // namespace

// Opening, binding and listening happen on the caller's thread, before any coroutine exists. On
// failure Impl is simply released and nothing is left running.
tavlin::Result<std::shared_ptr<Server>> Server::start(asio::any_io_executor io, asio::any_io_executor blocking,
                                                     model::StateHandle state, Config config) {
  auto impl = std::make_shared<Impl>(io, blocking, std::move(state), std::move(config));
  tcp::endpoint ep(impl->config.lan ? asio::ip::address_v4::any() : asio::ip::address_v4::loopback(),
                   impl->config.port);
  boost::system::error_code ec;
  // Each step runs only if the ones before it succeeded, so ec keeps the first error for the
  // message.
  impl->acceptor.open(ep.protocol(), ec);
  if (!ec) impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(ep, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    return tavlin::fail("{} (os error {})", ec.message(), ec.value());
  }
  // Asks the socket and not the configuration: with port 0 the system picks a free port, and this
  // is where it becomes known.
  auto bound = impl->acceptor.local_endpoint(ec);
  asio::co_spawn(impl->acceptor.get_executor(), accept_loop(impl), asio::detached);
  // The constructor is private, which std::make_shared could not call.
  return std::shared_ptr<Server>(new Server(impl, bound.address(), bound.port()));
}

// May be called from any thread and more than once; the exchange lets only the first call through.
void Server::stop() {
  if (impl_->stopped.exchange(true)) return;
  // The posted handler holds its own reference, since the Server may be destroyed before the
  // handler runs.
  auto impl = impl_;
  asio::post(impl->acceptor.get_executor(), [impl] {
    boost::system::error_code ec;
    impl->acceptor.close(ec);
  });
}

// The accept loop holds Impl and not the Server, so dropping the last Server pointer gets here and
// ends the loop.
Server::~Server() { stop(); }

}  // namespace server
