/*
 * Turns the shared title record into the JSON and the HTTP status that a request gets. publish()
 * replaces the record and drops the cached text in one locked step; the next json() call writes
 * the text again and later requests share it. live_reply() checks the host, the path and the
 * method before it asks for that text, so a refused request costs no JSON work.
 */
#include "tavlin_titles/live/live.hpp"

#include <arpa/inet.h>

#include <tavlin/json.hpp>

namespace tavlin_5::live {

namespace json = tavlin::json;

tavlin::Result<std::string> live_json(const Live& live) {
  auto t = live.template_.to_compact();
  if (!t) return std::unexpected(std::move(t.error()));
  std::string out;
  out.reserve(t->size() + 256);
  json::Writer w(out);
  // The template is already compact JSON and is spliced in unquoted; the values go through the
  // writer, which escapes them. The first end() below closes "values", the last one the whole
  // object.
  w.object().key("template").raw(*t).key("values").object();
  for (const auto& [k, v] : live.values) w.key(k).string(v);
  w.end().key("visible").boolean(live.visible);
  w.key("shown_at_ms");
  live.shown_at_ms ? w.integer(*live.shown_at_ms) : w.null();
  w.key("hidden_at_ms");
  live.hidden_at_ms ? w.integer(*live.hidden_at_ms) : w.null();
  w.end();
  return out;
}

void LiveLink::publish(const tavlin_media::Template* on_air_template,
                       const tavlin_media::FieldValues* on_air_values, bool visible,
                       std::optional<int64_t> shown_at_ms, std::optional<int64_t> hidden_at_ms) {
  // Copies are made before the lock so the server's readers wait only for
  // the moves.
  std::optional<tavlin_media::Template> t;
  std::optional<tavlin_media::FieldValues> v;
  // A null pointer leaves the optional empty, and the record then keeps its earlier template or
  // values.
  if (on_air_template) t = *on_air_template;
  if (on_air_values) v = *on_air_values;
  std::lock_guard lock(mutex_);
  if (t) live_.template_ = std::move(*t);
  if (v) live_.values = std::move(*v);
  live_.visible = visible;
  live_.shown_at_ms = shown_at_ms;
  live_.hidden_at_ms = hidden_at_ms;
  // Must happen under the same lock as the changes above, or a request could be given the text of
  // the previous record. Requests that already hold the old text keep it alive through their
  // shared pointer.
  json_.reset();
}

std::shared_ptr<const tavlin::Result<std::string>> LiveLink::json() const {
  std::lock_guard lock(mutex_);
  // Written while the lock is held, so the text matches one publication and requests arriving
  // together share one write. A failure is cached too, until the next publication.
  if (!json_) json_ = std::make_shared<const tavlin::Result<std::string>>(live_json(live_));
  return json_;
}

LiveReply live_reply(const LiveLink& link, std::string_view method, std::string_view path,
                     std::string_view host) {
  LiveReply r;
  if (!host_allowed(host)) {
    r.status = 403;
    return r;
  }
  // The query is not looked at.
  std::string_view bare = path.substr(0, path.find('?'));
  // The match is exact once the query is cut: "/api/title/current?x=1" is accepted,
  // "/api/title/current/" is not.
  if (bare != kLivePath) {
    r.status = 404;
    return r;
  }
  if (method != "GET" && method != "HEAD") {
    r.status = 405;
    return r;
  }
  const auto text = link.json();
  if (!*text) {
    r.status = 500;
    r.content_type = "text/plain; charset=utf-8";
    r.body = method == "HEAD" ? std::string() : to_string(text->error());
    return r;
  }
  r.content_type = "application/json";
  r.no_store = true;
  if (method == "GET") r.body = **text;
  return r;
}

bool host_allowed(std::string_view host) {
  if (host.empty()) return false;
  std::string name;
  // In "[::1]:8089" the bracket closes at index 4, leaving "::1" as the address and ":8089" as the
  // rest.
  if (host.front() == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && (rest.front() != ':' || rest.size() == 1)) return false;
    name = std::string(host.substr(1, close - 1));
    in6_addr a6;
    return inet_pton(AF_INET6, name.c_str(), &a6) == 1;
  }
  size_t colon = host.rfind(':');
  std::string_view h = host;
  if (colon != std::string_view::npos) {
    std::string_view port = host.substr(colon + 1);
    if (port.empty() || port.find_first_not_of("0123456789") != std::string_view::npos) return false;
    h = host.substr(0, colon);
  }
  name = std::string(h);
  for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (name == "localhost") return true;
  in_addr a4;
  return inet_pton(AF_INET, name.c_str(), &a4) == 1;
}

}  // namespace tavlin_5::live
