// The version-independent request and answer, the service's defaults, and
// how an answer is written as HTTP/1.x.
#include <boost/beast/http/status.hpp>

#include "headers.hpp"
#include "tavlin_net/server.hpp"

namespace tavlin_net {

namespace http = beast::http;

// The first match wins when a name repeats. A missing header and one with an empty value look
// alike here; has_header() tells them apart.
std::string_view Request::header(std::string_view name) const {
  for (const Header& h : headers)
    if (iequals(h.name, name)) return h.value;
  return {};
}

bool Request::has_header(std::string_view name) const {
  for (const Header& h : headers)
    if (iequals(h.name, name)) return true;
  return false;
}

std::string_view Request::path() const {
  std::string_view t = target;
  return t.substr(0, t.find_first_of("?#"));
}

// The fragment is cut after the '?' is found: "/a?x=1#f" gives "x=1". No query and an empty one
// both come back empty.
std::string_view Request::query() const {
  std::string_view t = target;
  size_t q = t.find('?');
  if (q == std::string_view::npos) return {};
  t = t.substr(q + 1);
  return t.substr(0, t.find('#'));
}

Response Service::refusal(unsigned status) const {
  Response r(status);
  r.set("Content-Type", "text/plain; charset=utf-8");
  switch (status) {
    case 400:
      r.body = std::string_view("Bad Request\n");
      break;
    case 413:
      r.body = std::string_view("Payload Too Large\n");
      break;
    case 431:
      r.body = std::string_view("Request Header Fields Too Large\n");
      break;
    case 503:
      r.body = std::string_view("Service Unavailable\n");
      break;
    default:
      r.body = std::string_view("Error\n");
      break;
  }
  r.close = true;
  return r;
}

asio::awaitable<void> Service::upgraded(PlainWebSocket, BeastRequest) { co_return; }
asio::awaitable<void> Service::upgraded(TlsWebSocket, BeastRequest) { co_return; }

// Appends to `out` without clearing it, so text already there stays in front.
void serialize_http1(const Response& r, unsigned version, bool keep_alive, bool head, std::string& out) {
  std::string_view body = r.body_view();
  out.reserve(out.size() + 256 + (head ? 0 : body.size()));
  out += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  out += std::to_string(r.status);
  out += ' ';
  auto reason = http::obsolete_reason(static_cast<http::status>(r.status));
  out.append(reason.data(), reason.size());
  out += "\r\n";
  for (const auto& [name, value] : r.headers) {
    // A service's own values are dropped, so the answer can't carry a second length or a
    // Connection line that contradicts `keep_alive`.
    if (iequals(name, "content-length") || iequals(name, "connection")) continue;  // ours below
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  // The length is written for HEAD too, as the size the body would have had, though the body
  // itself is held back below.
  if (writes_content_length(r.status)) {
    out += "Content-Length: ";
    out += std::to_string(body.size());
    out += "\r\n";
  }
  // HTTP/1.0 closes by default and HTTP/1.1 stays open, so a Connection line is written only where
  // the answer departs from its version's default.
  if (version == 10 && keep_alive) out += "Connection: keep-alive\r\n";
  if (version != 10 && !keep_alive) out += "Connection: close\r\n";
  out += "\r\n";
  if (!head && writes_content_length(r.status)) out += body;
}

}  // namespace tavlin_net
