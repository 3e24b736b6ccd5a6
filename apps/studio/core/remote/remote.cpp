/*
 * Serves the remote-control pages, the HTTP API, JPEG snapshots and the LAN stream files.
 * RemoteCtx::start() makes the shared queue and text cells, binds the server and runs it on two
 * workers. Each request goes through Service::route(), which checks where it comes from, picks a
 * handler by path and method, and leaves the password check to the handler. API actions are only
 * queued for the interface thread, while strokes are drawn on a thread of their own and files are
 * read on another. The destructor stops the server and joins the workers before it waits for the
 * file thread.
 */
#include "tavlin_studio/remote/remote.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <span>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "tavlin/embed.hpp"
#include "tavlin/json.hpp"
#include "tavlin/log.hpp"
#include "tavlin/utf8.hpp"
#include "tavlin/worker.hpp"
#include "tavlin_i18n/i18n.hpp"
#include "tavlin_net/guard.hpp"

namespace tavlin_1::remote {

// Build-time copies of apps/studio/web and of hls.js.
std::span<const tavlin::EmbeddedFile> web_files();
std::span<const tavlin::EmbeddedFile> hls_files();

namespace asio = boost::asio;
namespace json = tavlin::json;
using tavlin_net::Request;
using tavlin_net::Response;

namespace {

constexpr std::string_view kText = "text/plain; charset=utf-8";
// 2097152 bytes; applies to the body of a draw request alone.
constexpr uint64_t kMaxBody = 2 * 1024 * 1024;

Response text(unsigned status, std::string body) {
  Response r(status);
  r.set("Content-Type", std::string(kText));
  r.body = std::move(body);
  return r;
}

Response empty(unsigned status) { return Response(status); }

// Changes A to Z only, so UTF-8 bytes pass through unchanged and the locale has no say.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; a broken escape stays as it stands.
std::string percent_decode(std::string_view s, bool plus_is_blank) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the text, so a "%4" at the end is kept as written. "%2F" gives 2
    // * 16 + 15 = 47, which is "/".
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out.push_back(char(hex(s[i + 1]) * 16 + hex(s[i + 2])));
      i += 2;
    } else if (plus_is_blank && s[i] == '+') {
      out.push_back(' ');
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Unsigned decimal with an optional "+", as the API reads numbers.
enum class NumError { None, Empty, Invalid, TooLarge };
NumError parse_u64(std::string_view s, uint64_t& out) {
  // One leading plus is dropped. A lone "+" therefore counts as empty, and "-1" is invalid.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return NumError::Empty;
  for (char c : s)
    if (c < '0' || c > '9') return NumError::Invalid;
  // The digits are already checked, so the only failure left is a value above
  // 18446744073709551615.
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec == std::errc::result_out_of_range) return NumError::TooLarge;
  return NumError::None;
}

// For callers that treat a missing number and a malformed one alike; the reason for the failure is
// lost here.
std::optional<uint64_t> number(const std::optional<std::string>& v) {
  uint64_t n = 0;
  if (!v || parse_u64(*v, n) != NumError::None) return std::nullopt;
  return n;
}

// Both kinds of quote are escaped too, so the result fits in quoted attributes as well as in text.
std::string html_escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string_view embedded(std::string_view name) {
  const auto* f = tavlin::find_embedded(web_files(), name);
  // An unknown name gives an empty text, so a page is sent without that part instead of failing.
  return f ? f->data : std::string_view{};
}

// Fills "{{key}}" with the escaped translation of key.
std::string fill_labels(std::string_view body) {
  std::string out;
  size_t i = 0;
  while (i < body.size()) {
    const size_t open = body.find("{{", i);
    if (open == std::string_view::npos) break;
    const size_t close = body.find("}}", open + 2);
    // An opening "{{" without its "}}" ends the search, and the rest is copied as it stands.
    if (close == std::string_view::npos) break;
    out.append(body.substr(i, open - i));
    // In "<b>{{studio.go_live}}</b>" open is 3 and close is 19, so the key is the 14 characters
    // from 5 on, and i moves to 21. The inserted text is not scanned again.
    out += html_escape(tavlin_i18n::t(body.substr(open + 2, close - open - 2)));
    i = close + 2;
  }
  out.append(body.substr(i));
  return out;
}

// A JSON string literal safe inside a script element.
std::string script_string(std::string_view s) {
  std::string lit;
  json::write_string(lit, s);
  std::string out;
  for (char c : lit) {
    // A "</script>" within the text would end the script element early. The escape reads back as
    // "<" in JavaScript.
    if (c == '<')
      out += "\\u003c";
    else
      out.push_back(c);
  }
  return out;
}

// Returns the 32 raw digest bytes, not hexadecimal text.
std::string sha256(std::string_view s) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), d);
  return std::string(reinterpret_cast<const char*>(d), sizeof d);
}

// Comparing digests gives both sides the same length, so CRYPTO_memcmp can run over all 32 bytes
// whatever the length of the given key.
bool same_secret(std::string_view given, std::string_view password) {
  const auto a = sha256(given), b = sha256(password);
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool visible_ascii(std::string_view v) {
  return std::all_of(v.begin(), v.end(), [](char c) { return c == '\t' || (c >= 0x20 && c < 0x7f); });
}

// True when the Host header names this machine: an IP literal, localhost or
// the host name. Anything else is a page from another site reaching us
// through a name that resolves here.
bool host_allowed(std::string_view host) {
  // A request without a Host header is let through; only a name that is given is checked.
  if (host.empty()) return true;
  std::string h;
  // An IPv6 address stands in brackets, as in "[::1]:8090". Its own colons would confuse the port
  // cut used for other hosts below.
  if (host.front() == '[') {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    boost::system::error_code ec;
    asio::ip::make_address_v6(std::string(host.substr(1, close - 1)), ec);
    return !ec;
  }
  h = ascii_lower(host.substr(0, host.find(':')));
  // A fully qualified name may end in a dot, so "localhost." is treated like "localhost".
  if (h.ends_with('.')) h.pop_back();
  boost::system::error_code ec;
  asio::ip::make_address_v4(h, ec);
  if (!ec) return true;
  if (h == "localhost" || h.ends_with(".localhost")) return true;
  char name[256] = {};
  // The last byte of the zeroed buffer is never offered to gethostname, so the name is terminated
  // even if it was cut short.
  if (::gethostname(name, sizeof name - 1) == 0 && name[0] != '\0') {
    const std::string me = ascii_lower(name);
    if (h == me || h == me + ".local") return true;
  }
  return false;
}

// The stroke of a draw request; the error text names the problem.
tavlin::Result<engine::Stroke> parse_stroke(const json::Value& v) {
  auto fail = [](std::string s) { return tavlin::fail(std::move(s)); };
  if (!v.is_object()) return fail("invalid type: " + json::describe(v) + ", expected struct Stroke");
  engine::Stroke s;
  const auto* points = v.find("points");
  const auto* color = v.find("color");
  const auto* width = v.find("width");
  // Missing fields are reported before wrong types, in the order points, color, width.
  if (!points) return fail("missing field `points`");
  if (!color) return fail("missing field `color`");
  if (!width) return fail("missing field `width`");
  if (!points->is_array())
    return fail("points: invalid type: " + json::describe(*points) + ", expected a sequence");
  for (const auto& p : points->items()) {
    // One malformed pair refuses the whole stroke. An empty list of points passes here.
    if (!p.is_array() || p.items().size() != 2 || !p.items()[0].is_number() || !p.items()[1].is_number())
      return fail("points: expected a pair of numbers");
    s.points.push_back({std::strtof(p.items()[0].text().c_str(), nullptr),
                        std::strtof(p.items()[1].text().c_str(), nullptr)});
  }
  if (!color->is_array() || color->items().size() != 4) return fail("color: expected an array of 4 bytes");
  for (size_t k = 0; k < 4; ++k) {
    const auto& c = color->items()[k];
    uint64_t n = 0;
    // Only whole numbers written as such are taken; 256 and negative values fail here, so the cast
    // below loses nothing.
    if (!c.is_number() || !c.is_integer_text() || parse_u64(c.text(), n) != NumError::None || n > 255)
      return fail("color: expected an integer from 0 to 255");
    s.color[k] = uint8_t(n);
  }
  if (!width->is_number()) return fail("width: invalid type: " + json::describe(*width) + ", expected f32");
  s.width = std::strtof(width->text().c_str(), nullptr);
  return s;
}

bool json_content_type(std::string_view ct) {
  const auto semi = ct.find(';');
  // Parameters after the semicolon are ignored: "application/json; charset=utf-8" is compared as
  // "application/json". Without a semicolon, find gives npos and the whole value is kept.
  std::string t = ascii_lower(ct.substr(0, semi));
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.erase(t.begin());
  return t == "application/json" || (t.starts_with("application/") && t.ends_with("+json"));
}

std::string percent_encode(std::string_view s);

// A coroutine takes its arguments by value: a capturing lambda would be gone
// before the body runs.
asio::awaitable<std::optional<std::string>> read_lan_file_task(fs::path dir, std::string name) {
  // Opening and reading block, so this body has to run on the file thread's executor, where
  // livelan_file() spawns it.
  co_return read_lan_file(dir, name);
}

asio::awaitable<void> add_stroke_task(std::function<bool(engine::Stroke)> add, engine::Stroke stroke) {
  // The hook's return value is not passed on; the draw request is answered the same way for either
  // result.
  add(std::move(stroke));
  co_return;
}

// The playlist names its segments relative to itself; a browser drops the
// query when it resolves them, so each segment line carries the key too.
std::string playlist_with_key(std::string_view playlist, std::string_view key) {
  // The key arrives decoded, so it is encoded again before it goes into an address.
  const std::string suffix = "?key=" + percent_encode(key);
  std::string out;
  out.reserve(playlist.size() + 64);
  size_t pos = 0;
  while (pos < playlist.size()) {
    size_t eol = playlist.find('\n', pos);
    if (eol == std::string_view::npos) eol = playlist.size();
    std::string_view line = playlist.substr(pos, eol - pos);
    const bool cr = line.ends_with('\r');
    if (cr) line.remove_suffix(1);
    out += line;
    // Lines starting with "#" are playlist tags or comments and stay unchanged. With the key "a
    // b", the line "seg1.ts" becomes "seg1.ts?key=a%20b".
    if (!line.empty() && !line.starts_with('#')) out += suffix;
    if (cr) out += '\r';
    // Line endings are kept as found, and a last line without a newline gets none. pos then passes
    // the end and the loop stops.
    if (eol < playlist.size()) out += '\n';
    pos = eol + 1;
  }
  return out;
}

// The key of a protected route other than /api: only "key" is read; the
// query fails on bad UTF-8 or a second "key".
tavlin::Result<std::optional<std::string>> key_only(std::string_view query) {
  // There are three outcomes: an error for a bad query, an empty optional when no key was given,
  // or the key itself.
  auto params = decode_query(query);
  if (!params) return std::unexpected(params.error());
  std::optional<std::string> key;
  for (auto& p : *params) {
    if (p.name != "key") continue;
    if (key) return tavlin::fail("duplicate field `key`");
    key = std::move(p.value);
  }
  return key;
}

// Answers the requests on the two workers. Both may be in a handler at once, so what handlers
// share lies behind the locks of the cells, the queue and the monitors, or runs on a single-thread
// pool. r_ itself is not changed after construction.
class Service final : public tavlin_net::Service {
 public:
  Service(Remote r, std::shared_ptr<asio::thread_pool> files) : r_(std::move(r)), files_(std::move(files)) {}
  ~Service() override {
    // A stroke being drawn finishes first. The last holder of the service
    // can be the drawing thread itself, which cannot wait for itself: that
    // stopped pool is let go.
    drawing_->stop();
    if (drawing_->get_executor().running_in_this_thread())
      (void)drawing_.release();
    else
      drawing_->join();
  }

  // Raises the limit for drawing, since a stroke may carry many points; every other route keeps
  // the server's own limit.
  std::optional<uint64_t> body_limit(const Request& req, const tavlin_net::Limits& limits) const override {
    if (req.method == "POST" && req.path() == "/api/draw") return kMaxBody;
    return limits.body_bytes;
  }

  // Gives refusals the same Referrer-Policy that respond() puts on ordinary replies.
  Response refusal(unsigned status) const override {
    auto r = tavlin_net::Service::refusal(status);
    r.set("Referrer-Policy", "no-referrer");
    return r;
  }

  // req is taken by value and lives in this coroutine's frame, so the references that route() and
  // the handlers hold stay valid while they wait for another thread. The header keeps browsers
  // from passing on a page address that contains "?key=".
  asio::awaitable<Response> respond(Request req) override {
    Response r = co_await route(req);
    r.set("Referrer-Policy", "no-referrer");
    co_return r;
  }

 private:
  asio::awaitable<Response> route(const Request& req) {
    // This comes before the routes, so it covers the pages and files as well as the API. Browsers
    // send Sec-Fetch-Site themselves; a client that omits it is judged by the Host header alone.
    if (ascii_lower(req.header("sec-fetch-site")) == "cross-site" || !host_allowed(req.header("host")))
      co_return empty(403);
    const std::string_view path = req.path();
    const bool get = req.method == "GET" || req.method == "HEAD";
    const bool post = req.method == "POST";
    // Runs the handler at once, within this call, which is why the handlers below can capture by
    // reference. A known path with the wrong method gives 405, an unknown path 404.
    auto only = [&](bool ok, auto&& handler) -> Response { return ok ? handler() : empty(405); };

    if (path == "/") co_return only(get, [&] { return html(controller_page()); });
    if (path == "/telestrator") co_return only(get, [&] { return html(telestrator_page()); });
    if (path == "/livelan") co_return only(get, [&] { return html(livelan_page()); });
    if (path == "/hls.min.js") co_return only(get, [&] { return hls(); });
    // 9 is the length of "/livelan/". A further slash means a subfolder, and that falls through to
    // 404.
    if (path.starts_with("/livelan/") && path.find('/', 9) == std::string_view::npos) {
      if (!get) co_return empty(405);
      co_return co_await livelan_file(req, path.substr(9));
    }
    // Routes that act or show a picture answer no page of another origin.
    if ((path.starts_with("/api") || path.starts_with("/snapshot/")) && tavlin_net::from_foreign_page(req))
      co_return empty(403);
    if (path == "/api" || path == "/api/") co_return only(get, [&] { return api(req); });
    if (path == "/api/state") co_return only(get, [&] { return state(req); });
    if (path == "/api/draw") {
      if (!post) co_return empty(405);
      co_return co_await draw(req);
    }
    if (path == "/api/draw/clear") co_return only(post, [&] { return clear(req); });
    if (path == "/snapshot/program.jpg") co_return only(get, [&] { return program_jpg(req); });
    // 16 is the length of "/snapshot/input/"; what follows must be a single segment.
    if (path.starts_with("/snapshot/input/") && path.find('/', 16) == std::string_view::npos)
      co_return only(get, [&] { return input_jpg(req, path.substr(16)); });
    co_return empty(404);
  }

  static Response html(std::string page) {
    Response r(200);
    r.set("Content-Type", "text/html; charset=utf-8");
    r.body = std::move(page);
    return r;
  }

  static Response hls() {
    // The script is built into the program, so the LiveLAN page needs no internet access.
    const auto* f = tavlin::find_embedded(hls_files(), "hls.min.js");
    if (!f) return empty(404);
    Response r(200);
    r.set("Content-Type", "text/javascript; charset=utf-8");
    // It may be cached for a day (86400 seconds), unlike the state and the pictures.
    r.set("Cache-Control", "max-age=86400");
    r.body = f->data;
    return r;
  }

  static Response unauthorised() { return text(401, "password required: add ?key=…"); }
  static Response bad_query(const tavlin::Error& e) {
    return text(400, "Failed to deserialize query string: " + e.to_string());
  }

  // Reads the password cell on every request, so a new password takes effect without a restart.
  bool allowed(const std::optional<std::string>& key, const Request& req) const {
    return authorised(*r_.password, key, req.headers);
  }

  Response state_reply(bool no_store) const {
    Response r(200);
    r.set("Content-Type", "application/json");
    if (no_store) r.set("Cache-Control", "no-store");
    r.body = r_.state->get();
    return r;
  }

  // The query is parsed before the password is checked, because the key is one of its fields; a
  // malformed query therefore gives 400 even without a key. Without a function the call returns
  // the state text.
  Response api(const Request& req) {
    auto q = parse_api_query(req.query());
    if (!q) return bad_query(q.error());
    if (!allowed(q->key, req)) return unauthorised();
    if (!q->function) return state_reply(false);
    auto action = api_action(*q->function, q->input, q->value);
    if (!action) return text(400, "unknown function " + *q->function);
    if (!req.is_head()) r_.actions->push(*action);  // HEAD: GET's answer, nothing run
    // Sent as soon as the action is queued. The interface thread carries it out when it next
    // drains the queue.
    return text(200, "Function completed successfully.");
  }

  Response state(const Request& req) {
    auto key = key_only(req.query());
    if (!key) return bad_query(key.error());
    if (!allowed(*key, req)) return unauthorised();
    // Pages ask for this repeatedly, so the reply must not come from a cache.
    return state_reply(true);
  }

  // The checks run from cheap to costly: key, content type, body size, JSON syntax, then the
  // stroke's shape. They answer 401, 415, 413, 400 and 422 in that order, and the body is not
  // parsed before the first three have passed.
  asio::awaitable<Response> draw(const Request& req) {
    auto key = key_only(req.query());
    if (!key) co_return bad_query(key.error());
    if (!allowed(*key, req)) co_return unauthorised();
    if (!json_content_type(req.header("content-type")))
      co_return text(415, "Expected request with `Content-Type: application/json`");
    if (req.body_too_large) {
      auto r = text(413, "Failed to buffer the request body: length limit exceeded");
      // The body was not taken in full, so the connection is not kept for another request.
      r.close = true;
      co_return r;
    }
    auto v = json::parse(req.body);
    if (!v) co_return text(400, "Failed to parse the request body as JSON: " + v.error().to_string());
    auto stroke = parse_stroke(*v);
    if (!stroke)
      co_return text(
          422, "Failed to deserialize the JSON body into the target type: " + stroke.error().to_string());
    // More than the point limit is dropped without a word; the engine clamps
    // the width, trims the oldest strokes and draws the stroke, on the
    // drawing thread: the workers go on answering meanwhile.
    if (stroke->points.size() <= engine::kMaxStrokePoints && r_.add_stroke)
      co_await asio::co_spawn(drawing_->get_executor(), add_stroke_task(r_.add_stroke, std::move(*stroke)),
                              asio::use_awaitable);
    co_return empty(204);
  }

  Response clear(const Request& req) {
    auto key = key_only(req.query());
    if (!key) return bad_query(key.error());
    if (!allowed(*key, req)) return unauthorised();
    // The hook runs directly on the worker, not on the drawing thread, so it is not queued behind
    // strokes still waiting there.
    if (r_.clear_drawing) r_.clear_drawing();
    return empty(204);
  }

  // missing is the status sent when there is no picture or it cannot be encoded: 503 for the
  // program, 404 for an input.
  static Response jpeg_reply(const engine::FramePtr& picture, unsigned missing) {
    auto bytes = jpeg(picture);
    if (!bytes) return empty(missing);
    Response r(200);
    r.set("Content-Type", "image/jpeg");
    r.set("Cache-Control", "no-store");
    r.body = std::move(*bytes);
    return r;
  }

  Response program_jpg(const Request& req) {
    auto key = key_only(req.query());
    if (!key) return bad_query(key.error());
    if (!allowed(*key, req)) return unauthorised();
    engine::FramePtr picture;
    if (r_.engine) {
      // The lock covers only the copy of the picture handle. Encoding takes far longer and happens
      // after it is released, so the engine is not held up.
      std::lock_guard lock(r_.engine->monitors.mutex);
      picture = r_.engine->monitors.data.program;
    }
    return jpeg_reply(picture, 503);
  }

  Response input_jpg(const Request& req, std::string_view segment) {
    auto key = key_only(req.query());
    if (!key) return bad_query(key.error());
    if (!allowed(*key, req)) return unauthorised();
    // The segment names an input by its id, not by its position in the list: "7.jpg" looks up id
    // 7.
    std::string name = percent_decode(segment, false);
    while (name.ends_with(".jpg")) name.resize(name.size() - 4);
    uint64_t id = 0;
    // A name that is no number is looked up as id 0 and gives 404 unless the engine has a
    // thumbnail under that id.
    if (parse_u64(name, id) != NumError::None) id = 0;
    engine::FramePtr picture;
    if (r_.engine) {
      std::lock_guard lock(r_.engine->monitors.mutex);
      const auto& thumbs = r_.engine->monitors.data.thumbnails;
      if (auto it = thumbs.find(id); it != thumbs.end()) picture = it->second;
    }
    return jpeg_reply(picture, 404);
  }

  asio::awaitable<Response> livelan_file(const Request& req, std::string_view segment) {
    // Decoded before the checks, so an encoded slash is seen too: "a%2Fb.ts" becomes "a/b.ts" and
    // is refused.
    const std::string name = percent_decode(segment, false);
    const bool bad_char = std::any_of(
        name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
    // Only the two file types of an HLS stream are served. These checks need no disk access and
    // come before the password check, so an unsuitable name gives 404 with or without a key.
    if (name.empty() || bad_char || name.find('/') != std::string::npos ||
        name.find("..") != std::string::npos || !(name.ends_with(".ts") || name.ends_with(".m3u8")))
      co_return empty(404);
    auto key = key_only(req.query());
    if (!key) co_return bad_query(key.error());
    if (!allowed(*key, req)) co_return unauthorised();
    if (r_.livelan_dir.empty()) co_return empty(404);
    // Disk reads stay off the two workers.
    auto bytes = co_await asio::co_spawn(files_->get_executor(), read_lan_file_task(r_.livelan_dir, name),
                                         asio::use_awaitable);
    if (!bytes) co_return empty(404);
    const bool playlist = name.ends_with(".m3u8");
    Response r(200);
    r.set("Content-Type", playlist ? "application/vnd.apple.mpegurl" : "video/mp2t");
    r.set("Cache-Control", "no-store");
    // The key is added only when the request carried one in its query. A client that sends the
    // x-tavlin-key header gets the playlist unchanged and must repeat the header for each segment.
    r.body = playlist && key->has_value() ? playlist_with_key(*bytes, **key) : std::move(*bytes);
    co_return r;
  }

  Remote r_;
  // Shared with RemoteCtx::Impl, which joins the pool when the server is shut down.
  std::shared_ptr<asio::thread_pool> files_;
  // Strokes are drawn one at a time, in the order they came.
  std::unique_ptr<asio::thread_pool> drawing_ = std::make_unique<asio::thread_pool>(1);
};

// Keeps letters, digits and "-._~" and writes every other byte as "%XX". A blank becomes "%20",
// never "+".
std::string percent_encode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes are read as unsigned so that the shift gives 0 to 15 for values above 127 too: "é"
  // is C3 A9 and becomes "%C3%A9".
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(char(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> read_lan_file(const fs::path& dir, const std::string& name, uint64_t max_bytes) {
  // The name is checked again here, so the function keeps to dir whatever its caller has tested.
  if (dir.empty() || name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
    return std::nullopt;
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0) return std::nullopt;
  // Opened relative to the folder's descriptor, so the file comes from the very folder opened
  // above even if its path is replaced meanwhile.
  const int fd = ::openat(dfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  ::close(dfd);
  if (fd < 0) return std::nullopt;
  // Closes the descriptor on each of the returns below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // fstat looks at the opened file, not at its name, so the type and size belong to what is read
  // next. The size limit also bounds the allocation that follows.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) > max_bytes) return std::nullopt;
  std::string out(size_t(st.st_size), '\0');
  size_t got = 0;
  // A read may return less than asked for, hence the loop. It stops at the size seen above, so
  // bytes appended since then are left out.
  while (got < out.size()) {
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;  // shortened while being read: what is there
    got += size_t(n);
  }
  out.resize(got);
  return out;
}

// The keys come out in the order of the calls below, so a new key must be inserted at its place in
// byte order, not added at the end. Absent ids are written as null.
std::string state_text(const StateSnapshot& s) {
  std::string out;
  json::Writer w(out);
  auto opt = [&](const std::optional<uint64_t>& v) {
    if (v)
      w.unsigned_integer(*v);
    else
      w.null();
  };
  w.object();
  w.key("fadeToBlack").boolean(s.fade_to_black);
  w.key("inputs").array();
  for (size_t p = 0; p < s.inputs.size(); ++p) {
    const auto& i = s.inputs[p];
    // The first input could read {"id":7,"muted":false,"name":"Cam","number":1}: id identifies it,
    // while number shifts when the list is reordered.
    w.object().key("id").unsigned_integer(i.id).key("muted").boolean(i.muted).key("name").string(i.name);
    w.key("number").unsigned_integer(p + 1).end();
  }
  w.end();
  w.key("overlays").array();
  // All eight slots are written, so a slot's place in the array tells which overlay it is.
  for (const auto& o : s.overlays) opt(o);
  w.end();
  w.key("preview");
  opt(s.preview);
  w.key("program");
  opt(s.program);
  w.key("recording").boolean(s.recording);
  w.key("stingers").array();
  for (bool b : s.stingers) w.boolean(b);
  w.end();
  w.key("streaming").boolean(s.streaming);
  w.end();
  return out;
}

tavlin::Result<std::vector<Param>> decode_query(std::string_view query) {
  std::vector<Param> out;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    // Splitting comes before decoding, so an encoded "&" or "=" stays inside its value. "a=1&&b"
    // gives a = "1" and b = "", and the empty part is skipped.
    const std::string_view part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (part.empty()) continue;
    // Only the first "=" separates, so "key=a=b" has the value "a=b".
    const size_t eq = part.find('=');
    Param p{percent_decode(part.substr(0, eq), true),
            eq == std::string_view::npos ? std::string{} : percent_decode(part.substr(eq + 1), true)};
    if (!tavlin::utf8::valid(p.name) || !tavlin::utf8::valid(p.value))
      return tavlin::fail("invalid UTF-8 in parameter");
    out.push_back(std::move(p));
  }
  return out;
}

tavlin::Result<ApiQuery> parse_api_query(std::string_view query) {
  auto params = decode_query(query);
  if (!params) return std::unexpected(params.error());
  ApiQuery q;
  // Tells a field that is already set from one not seen yet, even when the first value was empty.
  auto once = [](std::optional<std::string>& field, std::string value,
                 std::string_view name) -> tavlin::Result<void> {
    if (field) return tavlin::fail("duplicate field `" + std::string(name) + "`");
    field = std::move(value);
    return {};
  };
  std::optional<std::string> input;
  for (auto& p : *params) {
    tavlin::Result<void> r;
    // Both spellings fill the same field, so "Function=Cut&function=Fade" is a duplicate. key has
    // one spelling only, and unknown names are ignored.
    if (p.name == "Function" || p.name == "function")
      r = once(q.function, std::move(p.value), "Function");
    else if (p.name == "Input" || p.name == "input")
      r = once(input, std::move(p.value), "Input");
    else if (p.name == "Value" || p.name == "value")
      r = once(q.value, std::move(p.value), "Value");
    else if (p.name == "key")
      r = once(q.key, std::move(p.value), "key");
    if (!r) return std::unexpected(r.error());
  }
  // Input is converted after the loop, so a duplicate anywhere in the query is reported before a
  // bad number.
  if (input) {
    uint64_t n = 0;
    switch (parse_u64(*input, n)) {
      case NumError::None:
        q.input = n;
        break;
      case NumError::Empty:
        return tavlin::fail("Input: cannot parse integer from empty string");
      case NumError::Invalid:
        return tavlin::fail("Input: invalid digit found in string");
      case NumError::TooLarge:
        return tavlin::fail("Input: number too large to fit in target type");
    }
  }
  return q;
}

std::optional<Action> api_action(std::string_view function, std::optional<uint64_t> input_given,
                                 const std::optional<std::string>& value) {
  using K = engine::actions::ActionKind;
  const std::string f = ascii_lower(function);
  // Inputs count from 1; a missing or zero Input means the first.
  const uint64_t input = input_given && *input_given != 0 ? *input_given : 1;
  // A value that is no number counts as missing, and the actions below then use their default.
  const auto v = number(value);
  auto is = [&](std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), f) != names.end();
  };
  if (is({"cut"})) return Action::unit(K::Cut);
  if (is({"fade", "auto", "transition"})) return Action::unit(K::Auto);
  if (is({"ftb", "fadetoblack"})) return Action::unit(K::FadeToBlack);
  if (is({"previewinput"})) return Action::numbered(K::Preview, input);
  if (is({"cutdirect", "quickplay"})) return Action::numbered(K::QuickPlay, input);
  if (is({"overlayinput", "overlayin"})) return Action::overlay_toggle(v.value_or(1), input);
  if (is({"overlayoff", "overlayinputout"})) return Action::numbered(K::OverlayOff, v.value_or(1));
  // Value wins over Input: "Function=Stinger&Input=3" plays slot 3, and adding "Value=2" makes it
  // slot 2.
  if (is({"stinger"})) return Action::numbered(K::Stinger, v.value_or(input));
  if (is({"record", "startstoprecording"})) return Action::unit(K::ToggleRecord);
  if (is({"stream", "startstopstreaming"})) return Action::unit(K::ToggleStream);
  if (is({"multicorder", "startstopmulticorder"})) return Action::unit(K::ToggleDirazUdezar);
  if (is({"next", "nextitem", "nextpicture"})) return Action::numbered(K::NextItem, input);
  if (is({"previous", "previousitem", "previouspicture"})) return Action::numbered(K::PreviousItem, input);
  if (is({"play"})) return Action::numbered(K::Play, input);
  if (is({"pause"})) return Action::numbered(K::Pause, input);
  if (is({"restart"})) return Action::numbered(K::Restart, input);
  if (is({"mute", "audio"})) return Action::numbered(K::ToggleMute, input);
  if (is({"mastermute"})) return Action::unit(K::MasterMute);
  if (is({"cleardrawing"})) return Action::unit(K::ClearDrawing);
  return std::nullopt;
}

bool authorised(const TextCell& password, const std::optional<std::string>& key,
                const std::vector<tavlin_net::Header>& headers) {
  // One copy serves the whole check, so a password changed meanwhile cannot mix with the old one.
  const std::string pw = password.get();
  if (pw.empty()) return true;
  // A wrong key in the query is not final; the header may still match.
  if (key && same_secret(*key, pw)) return true;
  for (const auto& h : headers) {
    if (ascii_lower(h.name) != "x-tavlin-key") continue;
    // The first header of this name decides; later ones are not looked at.
    return visible_ascii(h.value) && same_secret(h.value, pw);
  }
  return false;
}

// Only the title is escaped here. body and script go in as they are, so callers must escape any
// text they put into them, as fill_labels() and script_string() do.
std::string page(std::string_view title, std::string_view body, std::string_view script) {
  const auto lang = tavlin_i18n::snapshot();
  std::string out;
  out += "<!doctype html>\n<html lang=\"" + html_escape(lang.code) + "\" dir=\"" +
         (lang.rtl ? "rtl" : "ltr") + "\">\n";
  out +=
      "<head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">";
  out += "<title>" + html_escape(title) + "</title><style>";
  out += embedded("style.css");
  out += "</style></head>\n<body><header><b>Tavlin</b> (" + html_escape(tavlin_i18n::t("studio.product")) +
         ") · " + html_escape(title) + "</header>\n<main>\n";
  out += body;
  out += "</main>\n<script>\n";
  // The common script comes first, so the page's own script can build on it.
  out += embedded("prelude.js");
  out += script;
  out += "</script></body></html>\n";
  return out;
}

std::string controller_page() {
  // The labels are defined ahead of controller.js, which is appended below and runs after them.
  std::string script = "const LABELS = {preview: " + script_string(tavlin_i18n::t("studio.preview_short")) +
                       ", live: " + script_string(tavlin_i18n::t("studio.go_live")) + "};\n";
  script += embedded("controller.js");
  return page(tavlin_i18n::t("studio.remote.controller"), fill_labels(embedded("controller.html")), script);
}

std::string telestrator_page() {
  return page(tavlin_i18n::t("studio.remote.telestrator"), fill_labels(embedded("telestrator.html")),
              embedded("telestrator.js"));
}

std::string livelan_page() { return page("LiveLAN", embedded("livelan.html"), embedded("livelan.js")); }

std::optional<std::string> jpeg(const engine::FramePtr& picture) {
  if (!picture || picture->empty()) return std::nullopt;
  // Computed in 64 bits so that large dimensions cannot wrap round. A 1920 by 1080 picture needs
  // 8294400 bytes.
  const uint64_t need = uint64_t(picture->width) * picture->height * 4;
  if (picture->data.size() < need) return std::nullopt;
  // One compressor and one output buffer per worker thread, kept for the
  // thread's life, so an encode allocates only the returned bytes.
  struct Encoder {
    tjhandle h = tjInitCompress();
    std::vector<unsigned char> buf;
    ~Encoder() {
      if (h) tjDestroy(h);
    }
  };
  thread_local Encoder enc;
  if (!enc.h) return std::nullopt;
  const unsigned long cap = tjBufSize(int(picture->width), int(picture->height), TJSAMP_420);
  if (cap == static_cast<unsigned long>(-1)) return std::nullopt;
  // The buffer only grows, so after the largest picture no further allocation is needed on this
  // thread.
  if (enc.buf.size() < cap) enc.buf.resize(cap);
  unsigned char* out = enc.buf.data();
  // Holds the capacity going in and the encoded length coming out. TJFLAG_NOREALLOC keeps the
  // library from replacing a buffer that the vector owns.
  unsigned long size = cap;
  // RGBX: the encoder skips the fourth byte (alpha). No progressive flag: baseline.
  if (tjCompress2(enc.h, picture->data.data(), int(picture->width), int(picture->width * 4),
                  int(picture->height), TJPF_RGBX, &out, &size, TJSAMP_420, 70, TJFLAG_NOREALLOC) != 0)
    return std::nullopt;
  return std::string(reinterpret_cast<const char*>(out), size);
}

// Changing one password for another needs only the shared cell. Setting the first one or removing
// the last changes the bind address, and that takes a new socket.
bool needs_restart(const settings::RemoteSettings& before, const settings::RemoteSettings& after) {
  return before.enabled != after.enabled || before.port != after.port ||
         before.password.empty() != after.password.empty();
}

std::shared_ptr<tavlin_net::Service> make_service(Remote remote, std::shared_ptr<asio::thread_pool> files) {
  return std::make_shared<Service>(std::move(remote), std::move(files));
}

// What the running server owns. Members are destroyed in reverse order, so the server goes before
// the io context whose executor it uses. The destructor of RemoteCtx must have joined the workers
// by then, because destroying a joinable thread ends the program.
struct RemoteCtx::Impl {
  asio::io_context io{2};
  std::shared_ptr<asio::thread_pool> files = std::make_shared<asio::thread_pool>(1);
  std::shared_ptr<tavlin_net::Server> server;
  std::vector<std::thread> workers;
};

std::unique_ptr<RemoteCtx> RemoteCtx::start(const settings::RemoteSettings& settings, Remote remote) {
  std::unique_ptr<RemoteCtx> ctx(new RemoteCtx);
  ctx->impl_ = std::make_unique<Impl>();
  ctx->actions = std::make_shared<ActionQueue>();
  ctx->state = std::make_shared<TextCell>("{}");
  ctx->password = std::make_shared<TextCell>(settings.password);
  ctx->port = settings.port;
  // The service and the context share these objects, so what the interface sets through the
  // context reaches the handlers at once.
  remote.actions = ctx->actions;
  remote.state = ctx->state;
  remote.password = ctx->password;

  auto& impl = *ctx->impl_;
  // Without a password only this machine may connect.
  const auto address = settings.password.empty() ? asio::ip::address(asio::ip::address_v4::loopback())
                                                 : asio::ip::address(asio::ip::address_v4::any());
  tavlin_net::Limits limits;
  limits.max_connections = 1024;
  auto service = make_service(std::move(remote), impl.files);
  auto server = tavlin_net::Server::bind(impl.io.get_executor(), {address, settings.port}, service, limits);
  // The context is still returned, without workers or a server. The interface can go on using its
  // queue and cells and show the reason.
  if (!server) {
    ctx->failure_ = "port " + std::to_string(settings.port) + ": " + server.error().to_string();
    tavlin::log::logger("tavlin_1::remote").warn("remote control {}", ctx->failure_);
    return ctx;
  }
  impl.server = *server;
  // Asked from the socket, because a configured port 0 becomes whichever port the system chose.
  ctx->bound_port_ = impl.server->local_endpoint().port();
  ctx->bound_address_ = impl.server->local_endpoint().address();
  // Spawned before the workers start, so run() finds work waiting and does not return at once.
  asio::co_spawn(impl.io, impl.server->serve(), asio::detached);
  for (const char* name : {"remote-0", "remote-1"}) {
    auto worker = tavlin::start_worker(name, [&io = impl.io] { io.run(); });
    if (worker) {
      impl.workers.push_back(std::move(*worker));
    } else {
      // The server goes on with the worker that did start; each of them can handle any connection.
      tavlin::log::logger("tavlin_1::remote").warn("remote control thread: {}", worker.error().to_string());
    }
  }
  return ctx;
}

RemoteCtx::~RemoteCtx() {
  if (!impl_) return;
  if (impl_->server) impl_->server->stop();
  // Makes run() return even with connections still open; without it the joins below could wait for
  // ever.
  impl_->io.stop();
  for (auto& t : impl_->workers) t.join();
  // Comes after the workers have ended, so no handler can hand the pool another file to read.
  impl_->files->join();
}

std::optional<std::string> RemoteCtx::url() const {
  if (bound_port_ == 0) return std::nullopt;
  std::string host = "localhost";
  if (bound_address_.is_v4() && bound_address_.to_v4() == asio::ip::address_v4::any()) {
    // The address other machines reach us at: the local end of a UDP socket
    // aimed at a public address (connect sends nothing).
    asio::io_context io;
    asio::ip::udp::socket s(io);
    boost::system::error_code ec;
    s.open(asio::ip::udp::v4(), ec);
    // If there is no route or the connect fails, host stays "localhost".
    if (!ec) s.connect({asio::ip::make_address_v4("192.0.2.1"), 9}, ec);
    if (!ec) {
      auto local = s.local_endpoint(ec);
      if (!ec && !local.address().is_unspecified()) host = local.address().to_string();
    }
  }
  std::string out = "http://" + host + ":" + std::to_string(bound_port_) + "/";
  // Read from the cell on each call, so the address follows a password changed while the server
  // runs.
  const std::string pw = password->get();
  if (!pw.empty()) out += "?key=" + percent_encode(pw);
  return out;
}

}  // namespace tavlin_1::remote
