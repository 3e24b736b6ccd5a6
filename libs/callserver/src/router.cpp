// The route table: which answer each path gets. No sockets here, so every
// rule is tested without a server.
#include <optional>

#include "call_server/web.hpp"
#include "tavlin/json.hpp"
#include "tavlin/utf8.hpp"
#include "tavlin_i18n/i18n.hpp"
#include "tavlin_i18n/languages.hpp"

namespace call_server {

namespace {

// Cuts the target at the first "?" or "#", so "/guest.js?v=2" is matched as "/guest.js". The
// result is a view into the caller's string, not a copy.
std::string_view path_of(std::string_view target) {
  size_t q = target.find_first_of("?#");
  return q == std::string_view::npos ? target : target.substr(0, q);
}

// Returns 0 to 15, or -1 for a character that is no hex digit; percent_decode tests for the
// negative value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX sequences decoded; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the string: for "%4", i + 2 is 2 and the size is 2, so the "%"
    // is copied as it stands.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]);
      int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // Works byte by byte: "%C3" gives 12 * 16 + 3 = 195, only part of a UTF-8 character. The
        // result can therefore be invalid UTF-8, which is why route checks it after decoding.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

std::string_view embedded(std::string_view name) {
  const tavlin::EmbeddedFile* f = tavlin::find_embedded(guest_files(), name);
  return f ? f->data : std::string_view();
}

Response not_found() { return Response{404, {}, std::string_view(), false}; }

Response text(unsigned status, std::string_view body) {
  return Response{status, "text/plain; charset=utf-8", body, false};
}

// The answer for a path in the table, for GET.
std::optional<Response> route(std::string_view path) {
  if (path == "/") return Response{200, "text/html; charset=utf-8", embedded("index.html")};
  if (path == "/guest.js") return Response{200, "text/javascript; charset=utf-8", embedded("guest.js")};
  if (path == "/guest.css") return Response{200, "text/css; charset=utf-8", embedded("guest.css")};
  if (path == "/languages.json") return Response{200, "application/json", languages_json()};
  if (path == "/ws") return text(426, "This address takes WebSocket connections only.\n");
  constexpr std::string_view kLocales = "/locales/";
  if (path.starts_with(kLocales)) {
    std::string_view segment = path.substr(kLocales.size());
    // Exactly one non-empty segment may follow the prefix: "/locales/" and "/locales/a/b" both
    // count as unknown paths.
    if (segment.empty() || segment.find('/') != std::string_view::npos) return std::nullopt;
    std::string code = percent_decode(segment);
    if (!tavlin::utf8::valid(code)) return text(400, "Invalid URL: the language code is not UTF-8 text.\n");
    while (code.ends_with(".json")) code.resize(code.size() - 5);
    if (auto catalogue = tavlin_i18n::catalogue_json(code))
      return Response{200, "application/json; charset=utf-8", *catalogue};
    return not_found();
  }
  return std::nullopt;
}

}  // namespace

bool Router::is_websocket_path(std::string_view target) { return path_of(target) == "/ws"; }

Response Router::respond(Method method, std::string_view target) const {
  std::optional<Response> r = route(path_of(target));
  // The path is checked before the method, so a POST to an unknown path gets 404 and a POST to
  // "/guest.js" gets 405. HEAD gets the same Response as GET here, body included.
  if (!r) return not_found();
  if (method == Method::Other) {
    Response refused = text(405, "Method Not Allowed\n");
    refused.allow_get_head = true;
    return refused;
  }
  return std::move(*r);
}

std::shared_ptr<Router> router(std::shared_ptr<Hub> hub) { return std::make_shared<Router>(std::move(hub)); }

std::string languages_json() {
  std::string out;
  tavlin::json::Writer w(out);
  // The writer appends to out as it goes. Each language's object is closed inside the loop, and
  // the last end() closes the array, so out is complete only after that call.
  w.array();
  for (const tavlin_i18n::Language& l : tavlin_i18n::languages())
    w.object().key("code").string(l.code).key("name").string(l.name).key("rtl").boolean(l.rtl).end();
  w.end();
  return out;
}

}  // namespace call_server
