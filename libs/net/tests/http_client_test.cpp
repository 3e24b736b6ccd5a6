/*
 * Checks the address filter through a table, and runs HttpClient against an HttpServer living in
 * the same process. Each server test gives the server a handler that maps a path to an HttpReply,
 * sends requests through a client, then looks at the result or at last_request(), the text the
 * server received. get turns a status such as 404 into a failure, while get_response and
 * post_response hand back the status with the body. Several tests send more than one request
 * through the same client, so they also show that nothing from one request leaks into the next.
 */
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
      {"93.184.216.34", true, true},
      {"2606:2800:220:1::1", true, true},
      {"127.0.0.1", false, true},
      {"127.9.9.9", false, true},
      {"::1", false, true},
      {"0.0.0.0", false, false},
      {"::", false, false},
      {"10.1.2.3", false, false},
      {"172.16.0.1", false, false},
      {"172.31.255.255", false, false},
      {"172.32.0.1", true, true},
      {"192.168.1.1", false, false},
      {"169.254.169.254", false, false},
      {"100.64.0.1", false, false},
      {"224.0.0.1", false, false},
      {"255.255.255.255", false, false},
      {"fe80::1", false, false},
      {"fc00::1", false, false},
      {"fd12:3456::1", false, false},
      {"ff02::1", false, false},
      {"::ffff:127.0.0.1", false, true},
      {"::ffff:10.0.0.1", false, false},
      {"::ffff:93.184.216.34", true, true},
      {"64:ff9b::a9fe:a9fe", false, false},
  };
  for (const auto& c : cases) {
    auto s = addr(c.address);
    EXPECT_EQ(address_allowed(reinterpret_cast<sockaddr*>(&s), false), c.allowed) << c.address;
    EXPECT_EQ(address_allowed(reinterpret_cast<sockaddr*>(&s), true), c.with_loopback) << c.address;
  }
}

TEST(HttpClient, FailuresAreErrorsWithinTheTimeLimitAndBodiesAreCapped) {
  // The bodies are sized around the client's cap of 1000 bytes: /ok meets it exactly and /big is
  // five times as long. /slow waits 3000 ms, six times the client's time limit.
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
  // An error status carries the number in its own field as well as in the text, so a caller need
  // not parse the text.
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
  // The bound lies between the client's 500 ms limit and the server's 3000 ms delay, so waiting
  // for the reply would fail here while a slow machine still has a second to spare.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1500ms) << "the overall time limit ends a slow reply";

  EXPECT_FALSE(client.get("file:///etc/hostname")) << "only http and https are fetched";
  // Once closed, the server still gives out its URL, so the next request goes to a port where
  // nobody listens.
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
  // The body has to follow the blank line directly and end the request, which rules out stray
  // bytes after it.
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
    if (path == "/to-private")
      return HttpReply{302, "text/plain", "", 0ms, "Location: http://10.0.0.1/x\r\n"};
    return HttpReply{200, "text/plain", "end"};
  });
  // public_only without allow_loopback refuses the test server itself, which listens on loopback.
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
  // With redirects off, the 302 counts as success and its own empty body comes back; get does not
  // report it as a Status failure.
  auto unfollowed = plain.get(server.url("/hop"));
  ASSERT_TRUE(unfollowed) << unfollowed.error().text;
  EXPECT_EQ(*unfollowed, "");
}

TEST(HttpClient, ErrorTextsNeverHoldTheAddress) {
  HttpServer server([](const std::string&) { return HttpReply{500, "text/plain", "x"}; });
  const std::string secret = "tok3n-s3cret";
  HttpClient client({.total_time = 300ms, .max_body_bytes = 10});
  // Four ways to fail, each with the secret in the URL: an error status, a scheme that is not
  // fetched, a port that refuses the connection, and text that is no URL. The 500 reply has a body
  // of one byte, under the cap of 10, so it fails by its status and not by its size.
  for (const std::string& url :
       {server.url("/a?key=" + secret), std::string("ftp://h/" + secret),
        std::string("http://127.0.0.1:1/" + secret), std::string("not a url " + secret)}) {
    auto r = client.get(url);
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error().text.find(secret), std::string::npos) << r.error().text;
    EXPECT_FALSE(r.error().text.empty());
    // The summary is held to more than the text: it may not name the host either.
    EXPECT_EQ(r.error().summary.find(secret), std::string::npos) << r.error().summary;
    EXPECT_EQ(r.error().summary.find("127.0.0.1"), std::string::npos) << r.error().summary;
    EXPECT_FALSE(r.error().summary.empty());
  }
  auto refused = client.get_response("http://127.0.0.1:1/" + secret);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().summary, "Couldn't connect to server");
}

// For the response calls, an HTTP status is data and not an error. What still fails is a request
// without a complete reply: a body over the cap or a timeout.
TEST(HttpClient, ResponsesKeepEveryStatusWithItsBody) {
  HttpServer server([](const std::string& path) {
    if (path == "/missing")
      return HttpReply{404, "application/json", R"({"error":{"message":"no such video"}})"};
    if (path == "/broken") return HttpReply{502, "text/html", "<html>bad gateway</html>"};
    if (path == "/hop") return HttpReply{302, "text/plain", "", 0ms, "Location: /missing\r\n"};
    if (path == "/big") return HttpReply{500, "text/plain", std::string(2000, 'x')};
    if (path == "/slow") return HttpReply{200, "text/plain", "late", 3000ms};
    return HttpReply{200, "text/plain", "fine"};
  });
  HttpClient client({.total_time = 500ms, .max_body_bytes = 1000, .max_redirects = 3});

  auto missing = client.get_response(server.url("/missing"));
  ASSERT_TRUE(missing) << missing.error().text;
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, R"({"error":{"message":"no such video"}})");

  const std::vector<std::string> headers = {"content-type: application/json"};
  auto broken = client.post_response(server.url("/broken"), "{}", headers);
  ASSERT_TRUE(broken) << broken.error().text;
  EXPECT_EQ(broken->status, 502);
  EXPECT_EQ(broken->body, "<html>bad gateway</html>");
  EXPECT_TRUE(server.last_request().starts_with("POST /broken HTTP/1.1\r\n")) << server.last_request();
  EXPECT_TRUE(server.last_request().ends_with("\r\n\r\n{}")) << server.last_request();

  auto hop = client.get_response(server.url("/hop"));
  ASSERT_TRUE(hop) << hop.error().text;
  // /hop leads to /missing, so 404 is the status of the last reply and the 302 is not seen.
  EXPECT_EQ(hop->status, 404) << "the redirect is followed to its end";

  auto ok = client.get_response(server.url("/ok"));
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "fine");

  // The cap and the time limit hold for error answers too.
  auto big = client.get_response(server.url("/big"));
  ASSERT_FALSE(big);
  // The size decides before the status matters: 2000 bytes against a cap of 1000 give TooLarge,
  // although the reply is a 500.
  EXPECT_EQ(big.error().kind, HttpFailure::TooLarge);

  // The same handle still fails on a status through get, and answers
  // through get_response after that.
  auto failed = client.get(server.url("/missing"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, HttpFailure::Status);
  EXPECT_EQ(failed.error().status, 404);
  auto again = client.get_response(server.url("/missing"));
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(again->status, 404);

  // Last: the test server answers one request at a time.
  auto slow = client.get_response(server.url("/slow"));
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().kind, HttpFailure::Failed);
  EXPECT_EQ(slow.error().summary, "Timeout was reached");
}

TEST(HttpClient, CompressionIsAskedForOnlyWhenChosen) {
  HttpServer server([](const std::string&) { return HttpReply{200, "text/plain", "x"}; });
  HttpClient plain;
  ASSERT_TRUE(plain.ready());
  ASSERT_TRUE(plain.get(server.url("/a")));
  EXPECT_EQ(server.last_request().find("Accept-Encoding"), std::string::npos) << server.last_request();
  HttpClient compressed({.accept_compressed = true});
  ASSERT_TRUE(compressed.get(server.url("/b")));
  EXPECT_NE(server.last_request().find("\r\nAccept-Encoding: "), std::string::npos) << server.last_request();
  // A second request on the same client shows that the option is applied again and does not hold
  // for the first request alone.
  ASSERT_TRUE(compressed.get(server.url("/c")));
  EXPECT_NE(server.last_request().find("\r\nAccept-Encoding: "), std::string::npos)
      << "kept across the reset";
}

}  // namespace
}  // namespace tavlin_net
