#pragma once
// A route guard for servers that browsers reach: a page from another origin
// (another site, or another port on the same machine) can make a browser
// send requests with the user's network position, so a route that changes
// state or hands out a picture answers only requests that are not from such
// a page. Browsers say where a request comes from in `Origin` and
// `Sec-Fetch-Site`; plain clients (controllers, scripts, curl) send neither
// and pass.
#include <optional>
#include <string_view>

#include "tavlin_net/server.hpp"

namespace tavlin_net {

// This server's own origin as the request names it: "http://" or
// "https://" (by the connection) and the Host field, lower case, without
// the scheme's default port.
std::string own_origin(const Request& request);

// True when a browser sent the request from a page of another origin: an
// `Origin` field that is present and is not this server's own origin ("null"
// included), or a `Sec-Fetch-Site` other than "same-origin" or "none".
bool from_foreign_page(const Request& request);

// The guard: 403 with an empty body for a request from a foreign page,
// nothing otherwise.
std::optional<Response> refuse_foreign_page(const Request& request);

}  // namespace tavlin_net
