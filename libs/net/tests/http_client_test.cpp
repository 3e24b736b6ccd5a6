#include "tavlin_net/http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "tavlin_test/http_server.hpp"

namespace tavlin_net {
namespace {

using namespace std::chrono_literals;
using tavlin_test::HttpReply;
using tavlin_test::HttpServer;

sockaddr_storage addr(const char* text) {
  sockaddr_storage s{};
  if (std::string_view(text).find(':') != std::string_view::npos) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&s);
    a->sin6_family = AF_INET6;
    inet_pton(AF_INET6, text, &a->sin6_addr);
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&s);
    a->sin_family = AF_INET;
    inet_pton(AF_INET, text, &a->sin_addr);
  }
  return s;
}


TEST(HttpClientGuard, AddressTable) {
  struct Case {
    const char* address;
    bool allowed;
    bool with_loopback;
  } cases[] = {
      {"93.184.216.34", true, true},   {"2606:2800:220:1::1", true, true},
      {"127.0.0.1", false, true},      {"127.9.9.9", false, true},     {"::1", false, true},
      {"0.0.0.0", false, false},       {"::", false, false},           {"10.1.2.3", false, false},
      {"172.16.0.1", false, false},    {"172.31.255.255", false, false}, {"172.32.0.1", true, true},
      {"192.168.1.1", false, false},   {"169.254.169.254", false, false}, {"100.64.0.1", false, false},
      {"224.0.0.1", false, false},     {"255.255.255.255", false, false}, {"fe80::1", false, false},
      {"fc00::1", false, false},       {"fd12:3456::1", false, false}, {"ff02::1", false, false},
      {"::ffff:127.0.0.1", false, true}, {"::ffff:10.0.0.1", false, false}, {"::ffff:93.184.216.34", true, true},
      {"64:ff9b::a9fe:a9fe", false, false},
  };
  for (const auto& c : cases) {
    auto s = addr(c.address);
    EXPECT_EQ(address_allowed(reinterpret_cast<sockaddr*>(&s), false), c.allowed) << c.address;
    EXPECT_EQ(address_allowed(reinterpret_cast<sockaddr*>(&s), true), c.with_loopback) << c.address;
  }
}

TEST(HttpClient, FailuresAreErrorsWithinTheTimeLimitAndBodiesAreCapped) {
  HttpServer server([](const std::string& path) {
    if (path == "/big") return HttpReply{200, "text/plain", std::string(5000, 'x')};
    if (path == "/slow") return HttpReply{200, "text/plain", "late", 3000ms};
    if (path == "/ok") return HttpReply{200, "text/plain", std::string(1000, 'y')};
    return HttpReply{404, "text/plain", "no"};
  });
  HttpClient client({.total_time = 500ms, .max_body_bytes = 1000});
  auto ok = client.get(server.url("/ok"));
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_EQ(ok->size(), 1000u) << "exactly the cap is allowed";

  auto missing = client.get(server.url("/nothing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, HttpFailure::Status);
  EXPECT_EQ(missing.error().status, 404);
  EXPECT_NE(missing.error().text.find("404"), std::string::npos) << missing.error().text;

  auto big = client.get(server.url("/big"));
  ASSERT_FALSE(big) << "a body over the cap fails";
  EXPECT_EQ(big.error().kind, HttpFailure::TooLarge);
  EXPECT_EQ(big.error().text, "reply body larger than 1000 bytes");

  const auto before = std::chrono::steady_clock::now();
  auto slow = client.get(server.url("/slow"));
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().kind, HttpFailure::Failed);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1500ms) << "the overall time limit ends a slow reply";

  EXPECT_FALSE(client.get("file:///etc/hostname")) << "only http and https are fetched";
  server.close();
  EXPECT_FALSE(client.get(server.url("/ok"))) << "refused connection";
}

TEST(HttpClient, PostSendsBodyHeadersAndUserAgent) {
  HttpServer server([](const std::string&) { return HttpReply{200, "application/json", "{\"ok\":true}"}; });
  HttpClient client({.user_agent = "Tavlin-test/1"});
  const std::vector<std::string> headers = {"Authorization: Bearer abc", "Content-Type: application/json"};
  auto reply = client.post(server.url("/api/send"), R"({"text":"hi"})", headers);
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(*reply, "{\"ok\":true}");
  const std::string request = server.last_request();
  EXPECT_TRUE(request.starts_with("POST /api/send HTTP/1.1\r\n")) << request;
  EXPECT_NE(request.find("\r\nAuthorization: Bearer abc\r\n"), std::string::npos) << request;
  EXPECT_NE(request.find("\r\nUser-Agent: Tavlin-test/1\r\n"), std::string::npos) << request;
  EXPECT_TRUE(request.ends_with("\r\n\r\n{\"text\":\"hi\"}")) << request;

  // The same client then GETs: no body, no leftover headers from the POST.
  ASSERT_TRUE(client.get(server.url("/again")));
  const std::string get = server.last_request();
  EXPECT_TRUE(get.starts_with("GET /again HTTP/1.1\r\n")) << get;
  EXPECT_EQ(get.find("Authorization"), std::string::npos) << get;
}

TEST(HttpClient, GuardRefusesLoopbackUnlessAllowedAndRedirectsFollowTheOptions) {
  HttpServer server([](const std::string& path) {
    if (path == "/hop") return HttpReply{302, "text/plain", "", 0ms, "Location: /end\r\n"};
    if (path == "/to-private") return HttpReply{302, "text/plain", "", 0ms, "Location: http://10.0.0.1/x\r\n"};
    return HttpReply{200, "text/plain", "end"};
  });
  HttpClient guarded({.max_redirects = 5, .public_only = true});
  auto refused = guarded.get(server.url("/end?key=secret"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpFailure::Refused);
  EXPECT_EQ(refused.error().text, "address not allowed (loopback, private or link-local network)");
  EXPECT_EQ(server.requests(), 0) << "the refused attempt never reached the server";

  HttpClient tests({.max_redirects = 5, .public_only = true, .allow_loopback = true});
  auto hop = tests.get(server.url("/hop"));
  ASSERT_TRUE(hop) << hop.error().text;
  EXPECT_EQ(*hop, "end");
  auto private_hop = tests.get(server.url("/to-private"));
  ASSERT_FALSE(private_hop);
  EXPECT_EQ(private_hop.error().kind, HttpFailure::Refused) << "a redirect is checked as well";

  HttpClient plain;  // no redirects followed
  auto unfollowed = plain.get(server.url("/hop"));
  ASSERT_TRUE(unfollowed) << unfollowed.error().text;
  EXPECT_EQ(*unfollowed, "");
}

TEST(HttpClient, ErrorTextsNeverHoldTheAddress) {
  HttpServer server([](const std::string&) { return HttpReply{500, "text/plain", "x"}; });
  const std::string secret = "tok3n-s3cret";
  HttpClient client({.total_time = 300ms, .max_body_bytes = 10});
  for (const std::string& url : {server.url("/a?key=" + secret), std::string("ftp://h/" + secret),
                                 std::string("http://127.0.0.1:1/" + secret), std::string("not a url " + secret)}) {
    auto r = client.get(url);
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error().text.find(secret), std::string::npos) << r.error().text;
    EXPECT_FALSE(r.error().text.empty());
  }
}

}  // namespace
}  // namespace tavlin_net
