/*
 * Decides from header fields alone whether to answer 403, comparing the request's Origin with the
 * server's own scheme and Host as text in one normal form.
 */
#include "tavlin_net/guard.hpp"

#include <string>

#include "headers.hpp"

namespace tavlin_net {

namespace {

// "scheme://host[:port]" in lower case, the scheme's default port left out.
std::string normal_origin(std::string_view scheme, std::string_view authority) {
  std::string out = to_lower(scheme) + "://" + to_lower(authority);
  const std::string_view default_port = scheme == "https" ? ":443" : scheme == "http" ? ":80" : "";
  if (!default_port.empty() && out.ends_with(default_port)) out.resize(out.size() - default_port.size());
  return out;
}

}  // namespace

std::string own_origin(const Request& request) {
  return normal_origin(request.tls ? "https" : "http", request.header("host"));
}

bool from_foreign_page(const Request& request) {
  if (request.has_header("sec-fetch-site")) {
    const std::string site = to_lower(request.header("sec-fetch-site"));
    // "same-site" is refused too, since another port on the same host counts as that; an accepted
    // value still faces the Origin check.
    if (site != "same-origin" && site != "none") return true;
  }
  if (!request.has_header("origin")) return false;
  const std::string_view origin = request.header("origin");
  const size_t sep = origin.find("://");
  // Without a Host there is no own origin to match, so the request counts as foreign.
  if (sep == std::string_view::npos || request.header("host").empty()) return true;  // "null" and the like
  return normal_origin(origin.substr(0, sep), origin.substr(sep + 3)) != own_origin(request);
}

std::optional<Response> refuse_foreign_page(const Request& request) {
  if (from_foreign_page(request)) return Response(403);
  return std::nullopt;
}

}  // namespace tavlin_net
