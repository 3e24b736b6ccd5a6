/*
 * Serves the overlay pages, the moderation page, cached avatars and the JSON API over HTTP.
 * Server::start builds an Impl, binds the socket and spawns the accept loop; the network layer
 * then asks Impl for a body limit and for the response to each request. respond checks the host
 * name, the path, the method and the body size in that order before it builds an answer. The state
 * is shared with the rest of the program, so it is touched only under its mutex, and file reads go
 * to the blocking executor.
 */
#include "tavlin_social/server/http.hpp"

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "tavlin/files.hpp"
#include "tavlin/json.hpp"
#include "tavlin/log.hpp"
#include "tavlin_i18n/i18n.hpp"
#include "tavlin_net/server.hpp"
#include "tavlin_social/avatars/avatars.hpp"
#include "tavlin_social/model/moderation.hpp"
#include "tavlin_social/runtime/runtime.hpp"
#include "tavlin_social/server/answers.hpp"
#include "tavlin_social/server/pages.hpp"
#include "tavlin_social/server/query.hpp"

namespace tavlin_4::server {

using asio::awaitable;
using asio::ip::tcp;
using Response = tavlin_net::Response;
using Request = tavlin_net::Request;

namespace {

Response status_only(unsigned status) { return Response(status); }

Response plain(unsigned status, std::string text) {
  Response res(status);
  res.set("Content-Type", "text/plain; charset=utf-8");
  res.body = std::move(text);
  return res;
}

// The open cross-origin header lets a page from any origin read these answers, which is why
// respond decides separately who may see local file paths.
Response no_store(std::string json) {
  Response res(200);
  res.set("Content-Type", "application/json")
      .set("Cache-Control", "no-store")
      .set("Access-Control-Allow-Origin", "*");
  res.body = std::move(json);
  return res;
}

Response html(std::string body) {
  Response res(200);
  res.set("Content-Type", "text/html; charset=utf-8")
      .set("Cache-Control", "no-store")
      .set("Access-Control-Allow-Origin", "*");
  res.body = std::move(body);
  return res;
}

// HTTP requires a 405 answer to name the methods that are allowed.
Response method_not_allowed(std::string allow) {
  Response res(405);
  res.set("Allow", std::move(allow));
  return res;
}

// Marks the connection to be closed after this answer. It is used where the request body may not
// have been read, since leftover bytes would otherwise stand where the next request is expected.
Response closing(Response res, bool close = true) {
  res.close = close;
  return res;
}

std::string lower(std::string_view s) {
  std::string t(s);
  // tolower is undefined for negative values, which a plain char can hold for bytes above 127,
  // hence the cast to unsigned char first.
  for (auto& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return t;
}

// Accepts application/json and any application/...+json type, ignoring case and parameters:
// "Application/Problem+JSON; charset=utf-8" passes. A missing header arrives as an empty value and
// fails.
bool is_json_type(std::string_view ct) {
  ct = ct.substr(0, ct.find(';'));
  while (!ct.empty() && (ct.front() == ' ' || ct.front() == '\t')) ct.remove_prefix(1);
  while (!ct.empty() && (ct.back() == ' ' || ct.back() == '\t')) ct.remove_suffix(1);
  std::string t = lower(ct);
  if (t == "application/json") return true;
  // "application/" is 12 characters, so the search for a second slash starts just after the first.
  // The length test refuses "application/+json", which has no name before the suffix.
  return t.starts_with("application/") && t.size() > std::string_view("application/+json").size() &&
         t.ends_with("+json") && t.find('/', 12) == std::string::npos;
}

// The host part of a Host value: "[::1]:8088" -> "::1", "name:80" -> "name".
std::string_view host_part(std::string_view host) {
  // Without a closing bracket the whole text is returned; it then parses as no address and
  // host_allowed turns it down.
  if (host.starts_with('[')) {
    size_t end = host.find(']');
    return end == std::string_view::npos ? host : host.substr(1, end - 1);
  }
  // Only a single colon marks a port. A bare IPv6 address such as "::1" has several and is kept
  // whole.
  size_t colon = host.find(':');
  if (colon != std::string_view::npos && host.find(':', colon + 1) == std::string_view::npos)
    return host.substr(0, colon);
  return host;
}

std::string machine_name() {
  char buf[256] = {};
  // One byte less than the buffer is offered, so the zero fill still ends the string if the name
  // is cut short.
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return lower(buf);
}

}  // namespace

// Compares without port, case or one trailing dot: "LOCALHOST.:8088" becomes "localhost." and then
// "localhost", which is accepted. Any other name must parse as an IP address or equal this
// machine's name.
bool host_allowed(std::string_view host) {
  if (host.empty()) return true;  // HTTP/1.0 without Host: no browser sends that
  std::string name = lower(host_part(host));
  if (name.ends_with('.')) name.pop_back();
  // Reached by values such as ":80" or ".", which have no name left once the port or dot is gone.
  if (name.empty()) return false;
  boost::system::error_code ec;
  asio::ip::make_address(name, ec);
  if (!ec) return true;
  if (name == "localhost") return true;
  // Looked up once, by the first request that gets this far. If the machine is renamed while the
  // program runs, the old name stays in force.
  static const std::string self = machine_name();
  return !self.empty() && name == self;
}

bool origin_is_other_site(std::string_view origin, std::string_view host) {
  if (origin.empty()) return false;
  for (std::string_view scheme : {"http://", "https://"})
    if (origin.starts_with(scheme) && lower(origin.substr(scheme.size())) == lower(host)) return false;
  return true;
}

// The service behind the socket. It is held by shared_ptr, both by the network server and by
// Server, and one instance answers all connections, so anything mutable in it needs the state's
// mutex.
struct Server::Impl : tavlin_net::Service {
  asio::any_io_executor io, blocking;
  model::StateHandle state;
  // The avatar_dir and is_local callbacks may be empty; both are tested before use and have a
  // fallback.
  Config config;
  Impl(asio::any_io_executor io_, asio::any_io_executor blocking_, model::StateHandle s, Config c)
      : io(io_), blocking(blocking_), state(std::move(s)), config(std::move(c)) {}

  std::optional<uint64_t> body_limit(const Request& req, const tavlin_net::Limits& limits) const override {
    // A POST to /api/action with a bad query or a body that is not JSON is
    // refused without reading its body.
    if (req.path() == "/api/action" && req.method == "POST" &&
        (!parse_key_query(req.query()) || !is_json_type(req.header("content-type"))))
      return std::nullopt;
    // Other routes get the normal limit even though they ignore the body; respond refuses an
    // oversized one later.
    return limits.body_bytes;
  }

  Response refusal(unsigned status) const override {
    if (status == 400) return closing(plain(400, "malformed request"));
    if (status == 413) return closing(plain(413, "request body too large"));
    return closing(status_only(status));
  }

  awaitable<Response> respond(Request req) override;
  Response action(const Request& req);
  awaitable<Response> avatar(std::string_view segment);
};

namespace {
spdlog::logger& log() { return tavlin::log::logger("tavlin_4::server"); }
}  // namespace

// Checks run from cheapest to dearest: query, content type, size, JSON, then the key under the
// lock. The first two repeat the tests in body_limit and must stay in step with them, because a
// body skipped there has to be refused here and not parsed. Those three early refusals close the
// connection; later ones can keep it, as the body has been read.
Response Server::Impl::action(const Request& req) {
  auto q = parse_key_query(req.query());
  if (!q) return closing(plain(400, "invalid query: " + q.error().to_string()));
  if (!is_json_type(req.header("content-type")))
    return closing(plain(415, "expected a JSON body (application/json)"));
  if (req.body_too_large) return closing(plain(413, "request body too large"));
  auto a = read_action(req.body);
  if (auto* refusal = std::get_if<ActionRefusal>(&a)) {
    if (*refusal == ActionRefusal::NotJson) return plain(400, "body is not valid JSON");
    return plain(422, "expected {\"op\": text, \"id\": number}");
  }
  const auto& act = std::get<Action>(a);
  bool known;
  {
    // The key check and the change share one lock, so the key cannot be replaced between them. The
    // early return releases it too.
    std::lock_guard lock(state->mutex);
    if (!key_matches(state->state.web_key, q->key)) return status_only(403);
    known = model::apply(state->state, act.op, act.id);
  }
  // An operation that apply does not recognise gives 400; success has no body, hence 204.
  return status_only(known ? 204 : 400);
}

// The segment is a view into the caller's request. respond awaits this coroutine directly and owns
// the request, so the text stays alive.
awaitable<Response> Server::Impl::avatar(std::string_view segment) {
  auto name = path_decode(segment);
  if (!name) co_return plain(400, "invalid path segment");
  // Checked after decoding, because the router looked for slashes in the raw path, where "%2F" is
  // still escaped.
  if (!avatars::valid_file_name(*name)) co_return status_only(404);
  auto dir = config.avatar_dir ? config.avatar_dir() : avatars::cache_dir();
  if (!dir) co_return status_only(404);
  auto path = *dir / *name;
  // The operation is made in its own statement: g++ 12 may destroy
  // temporaries of a co_await full-expression twice.
  auto read = tavlin_4::run_blocking(blocking, [path] { return avatars::read_cache_file(path); });
  // The job holds its own copy of the path, and the worker thread is free for other connections
  // while the file is read.
  auto bytes = co_await std::move(read);
  if (!bytes) co_return status_only(404);
  Response res(200);
  // 86400 seconds is one day, so a browser may reuse a picture without asking again.
  res.set("Content-Type", "image/png").set("Cache-Control", "max-age=86400");
  res.body = std::move(*bytes);
  co_return res;
}

// Answers one request whose body (where allowed) has been read.
awaitable<Response> Server::Impl::respond(Request req) {
  // A page on another site that reached us through a name of its own (DNS
  // rebinding) is refused; IP literals, localhost and this machine's name
  // are ours.
  if (!host_allowed(req.header("host")))
    co_return closing(plain(421, "unknown host name"), req.body_too_large);
  // These views refer to req, which this coroutine took by value, so they hold across the co_await
  // below.
  std::string_view path = req.path();
  std::string_view query = req.query();
  const std::string& method = req.method;
  // Passed on as the close flag: a small body has been consumed and the connection can be reused.
  const bool too_large = req.body_too_large;

  if (path == "/api/action") {
    if (method != "POST") co_return closing(method_not_allowed("POST"), too_large);
    co_return action(req);
  }

  // The path is matched before the method is looked at, so an unknown path gives 404 and a known
  // one with the wrong method gives 405.
  enum class Route {
    Current,
    Queue,
    Poll,
    Feed,
    Avatar,
    Overlay,
    PollPage,
    Moderate,
    None
  } which = Route::None;
  std::string_view avatar_segment;
  if (path == "/api/current")
    which = Route::Current;
  else if (path == "/api/queue")
    which = Route::Queue;
  else if (path == "/api/poll")
    which = Route::Poll;
  else if (path == "/api/feed")
    which = Route::Feed;
  else if (path == "/overlay")
    which = Route::Overlay;
  else if (path == "/overlay/poll")
    which = Route::PollPage;
  else if (path == "/moderate")
    which = Route::Moderate;
  else if (path.starts_with("/avatar/") && path.size() > 8 && path.find('/', 8) == std::string_view::npos) {
    // "/avatar/" is 8 characters, so a name of at least one character is needed. "/avatar/x.png"
    // yields "x.png", while "/avatar/a/b" stays None and gets 404.
    which = Route::Avatar;
    avatar_segment = path.substr(8);
  }

  if (which == Route::None) co_return closing(status_only(404), too_large);
  if (method != "GET" && method != "HEAD") co_return closing(method_not_allowed("GET, HEAD"), too_large);
  if (too_large) co_return closing(plain(413, "request body too large"));

  // Local file paths only for this computer, and never to a page of another
  // site, which could read them through the open cross-origin header.
  const bool local = (config.is_local ? config.is_local(req.peer) : req.peer.is_loopback()) &&
                     !origin_is_other_site(req.header("origin"), req.header("host"));
  Audience who{local};
  auto& shared = *state;
  switch (which) {
    case Route::Current: {
      std::string json;
      {
        // The lock covers only the building of the string and ends with the inner block. Do not
        // hold it across a co_await: the coroutine could resume on another thread, and a mutex
        // must be unlocked by the thread that locked it.
        std::lock_guard lock(shared.mutex);
        json = current_json(shared.state, who);
      }
      co_return no_store(std::move(json));
    }
    case Route::Queue: {
      std::string json;
      {
        std::lock_guard lock(shared.mutex);
        json = queue_json(shared.state, who);
      }
      co_return no_store(std::move(json));
    }
    case Route::Poll: {
      std::string json;
      {
        std::lock_guard lock(shared.mutex);
        json = poll_json(shared.state);
      }
      co_return no_store(std::move(json));
    }
    case Route::Feed: {
      // Unlike the three answers above, the feed needs the web key.
      auto q = parse_key_query(query);
      if (!q) co_return plain(400, "invalid query: " + q.error().to_string());
      std::string json;
      {
        std::lock_guard lock(shared.mutex);
        if (!key_matches(shared.state.web_key, q->key)) co_return status_only(403);
        json = feed_json(shared.state, who);
      }
      co_return no_store(std::move(json));
    }
    case Route::Moderate: {
      auto q = parse_key_query(query);
      if (!q) co_return plain(400, "invalid query: " + q.error().to_string());
      bool granted;
      {
        std::lock_guard lock(shared.mutex);
        // Only the verdict is taken under the lock; the page and its translations need nothing
        // from the state.
        granted = key_matches(shared.state.web_key, q->key);
      }
      if (!granted) co_return plain(403, tavlin_i18n::t("social.web.forbidden"));
      co_return html(page(moderate_page(), moderate_labels()));
    }
    case Route::Overlay:
      co_return html(page(overlay_page(), {}));
    case Route::PollPage:
      co_return html(page(poll_page(), poll_labels()));
    case Route::Avatar:
      co_return co_await avatar(avatar_segment);
    // None was answered above; the case is here so that the switch names every route.
    case Route::None:
      break;
  }
  co_return status_only(404);
}

// Returns an error instead of a server when binding fails, so a busy port reaches the caller as
// text.
tavlin::Result<std::shared_ptr<Server>> Server::start(asio::any_io_executor io,
                                                      asio::any_io_executor blocking,
                                                      model::StateHandle state, Config config) {
  // state and config are moved from here on; read the settings through impl->config.
  auto impl = std::make_shared<Impl>(io, blocking, std::move(state), std::move(config));
  // With lan set it listens on all IPv4 interfaces, otherwise on loopback, where other machines
  // cannot connect.
  tcp::endpoint ep(impl->config.lan ? asio::ip::address_v4::any() : asio::ip::address_v4::loopback(),
                   impl->config.port);
  const Limits& l = impl->config.limits;
  tavlin_net::Limits limits;
  limits.header_bytes = static_cast<uint32_t>(l.header_bytes);
  limits.body_bytes = l.body_bytes;
  // One idle setting drives all three timeouts.
  limits.request_timeout = l.idle;
  limits.idle_timeout = l.idle;
  limits.write_timeout = l.idle;
  limits.max_connections = l.max_connections;
  limits.max_connections_per_address = l.max_connections_per_address;
  boost::system::error_code bind_error;
  auto net = tavlin_net::Server::bind(io, ep, impl, limits, nullptr, &bind_error);
  if (!net) {
    // The system's text with its number, as the settings page shows it.
    if (bind_error) return tavlin::fail("{} (os error {})", bind_error.message(), bind_error.value());
    return tavlin::fail("{}", net.error().to_string());
  }
  // Read back from the socket because a configured port of 0 lets the system choose one.
  auto bound = (*net)->local_endpoint();
  asio::co_spawn(io, (*net)->serve(), [](std::exception_ptr, tavlin::Error e) {
    log().debug("overlay server ended: {}", e.to_string());
  });
  return std::shared_ptr<Server>(new Server(impl, *net, bound.address(), bound.port()));
}

// The destructor calls this again after an explicit stop, so stopping the network server twice has
// to be harmless.
void Server::stop() {
  if (net_) net_->stop();
}

Server::~Server() { stop(); }

}  // namespace tavlin_4::server
