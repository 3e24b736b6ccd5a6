/*
 * Checks how requests sent by other sites' pages are told from the server's own and from plain
 * clients. A table of header sets is turned into POST requests, and the verdict and the refusal
 * built on it must agree for each row.
 */
#include "tavlin_net/guard.hpp"

#include <gtest/gtest.h>

namespace tavlin_net {
namespace {

Request with(std::vector<Header> headers, bool tls = false) {
  Request r;
  r.method = "POST";
  r.target = "/api/draw";
  r.headers = std::move(headers);
  r.tls = tls;
  return r;
}

TEST(ForeignPageGuard, RefusesOtherOriginsAndSites) {
  struct Case {
    const char* name;
    std::vector<Header> headers;
    bool tls;
    bool foreign;
  } cases[] = {
      {"plain client", {{"Host", "127.0.0.1:8090"}}, false, false},
      {"plain client without host", {}, false, false},
      {"own origin", {{"Host", "127.0.0.1:8090"}, {"Origin", "http://127.0.0.1:8090"}}, false, false},
      {"own origin, other case",
       {{"Host", "LocalHost:8090"}, {"Origin", "HTTP://localhost:8090"}},
       false,
       false},
      {"default port left out", {{"Host", "box:80"}, {"Origin", "http://box"}}, false, false},
      {"tls default port", {{"Host", "box"}, {"Origin", "https://box:443"}}, true, false},
      {"ipv6 host", {{"Host", "[::1]:8090"}, {"Origin", "http://[::1]:8090"}}, false, false},
      {"another local port", {{"Host", "127.0.0.1:8090"}, {"Origin", "http://127.0.0.1:9999"}}, false, true},
      {"another name", {{"Host", "127.0.0.1:8090"}, {"Origin", "http://localhost:8090"}}, false, true},
      {"other scheme", {{"Host", "127.0.0.1:8090"}, {"Origin", "https://127.0.0.1:8090"}}, false, true},
      {"plain page to tls server", {{"Host", "box"}, {"Origin", "http://box"}}, true, true},
      {"opaque origin", {{"Host", "127.0.0.1:8090"}, {"Origin", "null"}}, false, true},
      {"origin without host", {{"Origin", "http://127.0.0.1:8090"}}, false, true},
      {"suffix of the host", {{"Host", "box:8090"}, {"Origin", "http://box:8090.evil"}}, false, true},
      {"same-origin fetch", {{"Host", "h"}, {"Sec-Fetch-Site", "same-origin"}}, false, false},
      {"typed address", {{"Host", "h"}, {"Sec-Fetch-Site", "none"}}, false, false},
      {"same-site page", {{"Host", "h"}, {"Sec-Fetch-Site", "same-site"}}, false, true},
      {"cross-site page", {{"Host", "h"}, {"Sec-Fetch-Site", "Cross-Site"}}, false, true},
      {"empty fetch site", {{"Host", "h"}, {"Sec-Fetch-Site", ""}}, false, true},
      {"good origin, bad site",
       {{"Host", "h:1"}, {"Origin", "http://h:1"}, {"Sec-Fetch-Site", "same-site"}},
       false,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request r = with(c.headers, c.tls);
    EXPECT_EQ(from_foreign_page(r), c.foreign);
    auto refusal = refuse_foreign_page(r);
    EXPECT_EQ(refusal.has_value(), c.foreign);
    // EXPECT_EQ lets the test go on after a mismatch, so the optional is checked again before it
    // is read.
    if (refusal) {
      EXPECT_EQ(refusal->status, 403u);
      EXPECT_EQ(refusal->body_view(), "");
    }
  }
}

}  // namespace
}  // namespace tavlin_net
