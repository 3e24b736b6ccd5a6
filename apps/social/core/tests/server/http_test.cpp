/*
 * Runs the real server on a free port, sends it requests over sockets and checks status, headers
 * and bytes. The fixture makes a fresh state, directory and server for each test. Server code runs
 * on the runtime's threads, so tests change or read the state under its mutex and release it
 * before sending a request. A test may call start again to get another configuration with the same
 * state; the port then changes too. Later tests go below the request helper and write raw bytes or
 * open sockets themselves.
 */
#include "tavlin_social/server/http.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tavlin_i18n/i18n.hpp"
#include "tavlin_social/runtime/runtime.hpp"
#include "tavlin_social/server/answers.hpp"
#include "tavlin_test/http_clients.hpp"

namespace tavlin_4 {

namespace fs = std::filesystem;
using tavlin_test::request;

namespace {
// FeedKeyRule spells these characters out in its queries, so a new value has to be entered there
// as well.
const std::string KEY = "5f0c2d9e8b7a61f4c3b2a1908f7e6d5c";

// Holds one running server and what it depends on. The helpers that touch the state take its mutex
// themselves, so a test must not hold that lock when it calls them.
class SocialServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's directory.
    dir = fs::temp_directory_path() / ("social-http-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    state = model::make_state();
    // No lock is needed yet, because the server that shares this state starts on the next line.
    state->state.web_key = KEY;
    start({});
  }
  void TearDown() override {
    // The order matters: the server stops first, then the runtime that carries its work, and the
    // directory goes last, when no request can still be reading from it. The pointer is null if
    // the first start failed.
    if (server) server->stop();
    runtime.stop();
    fs::remove_all(dir);
  }
  // Replaces any running server. The caller's port and avatar_dir are overwritten, while other
  // settings, such as is_local, are kept.
  void start(server::Config config) {
    if (server) server->stop();
    // Port 0 lets the system pick a free one, so the real number has to be read back from the
    // server afterwards.
    config.port = 0;
    // The lambda holds its own copy of the path and does not refer back to the fixture.
    config.avatar_dir = [d = dir] { return std::optional<fs::path>(d); };
    auto s = server::Server::start(runtime.executor(), runtime.blocking(), state, config);
    // A failed ASSERT returns from this function alone; the test body that called it goes on.
    ASSERT_TRUE(s) << s.error().to_string();
    server = *s;
    port = server->port();
  }
  // Puts on air the comment whose fields CurrentOnAirExactBytes expects byte for byte.
  model::Comment& put_on_air() {
    model::Comment c;
    c.id = 42;
    c.platform = model::Platform::Twitch;
    c.user = "ana";
    c.author = "Ana";
    c.username = "ana";
    c.text = "Hello";
    c.time = "20:15:03";
    std::lock_guard lock(state->mutex);
    state->state.set_air(c);
    return *state->state.on_air;
  }
  // Adds a comment to the feed and returns its id. The counter gives each message its own key, and
  // dereferencing the result requires that the state accepts the message instead of dropping it.
  uint64_t push(const std::string& text) {
    static int n = 0;
    model::Incoming in;
    in.key = "t:" + std::to_string(++n);
    in.author = "Bob";
    in.text = text;
    std::lock_guard lock(state->mutex);
    return *state->state.push(model::Platform::Twitch, in);
  }

  // Declared first and so destroyed last: members go in reverse order, and the server must not
  // outlive its runtime.
  tavlin_4::Runtime runtime;
  model::StateHandle state;
  std::shared_ptr<server::Server> server;
  uint16_t port = 0;
  fs::path dir;
};

const std::string DEFAULT_STYLE =
    R"({"accent":[47,124,246],"kind":"lower-third","platform_accent":true,"position":"bottom-left",)"
    R"("show_avatar":true,"show_platform":true,"size":100,"ticker_speed":120})";
}  // namespace

TEST_F(SocialServer, BindsLoopbackByDefault) { EXPECT_EQ(server->address().to_string(), "127.0.0.1"); }

TEST_F(SocialServer, CurrentNothingOnAir) {
  auto r = request(port, "GET", "/api/current");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("content-type"), "application/json");
  EXPECT_EQ(r.header("cache-control"), "no-store");
  // The star lets a page from any origin read the answer. PagesOfOtherSitesGetNoLocalPaths checks
  // what is left out for such pages.
  EXPECT_EQ(r.header("access-control-allow-origin"), "*");
  EXPECT_EQ(r.body, R"({"accent":[47,124,246],"headline":"","image":"","image_local":"","image_path":"",)"
                    R"("initials":"","photo":"","pinned":false,"platform":"","style":)" +
                        DEFAULT_STYLE + R"(,"subline":"","time":"","username":"","visible":false})");
}

TEST_F(SocialServer, CurrentOnAirExactBytes) {
  put_on_air();
  // A query that this route does not use is ignored and does not change the answer.
  auto r = request(port, "GET", "/api/current?anything=1");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(
      r.body,
      R"({"accent":[145,70,255],"favourite":false,"headline":"Ana","id":42,"image":"",)"
      R"("image_local":"","image_path":"","initials":"A","photo":"","pinned":false,"platform":"Twitch",)"
      R"("platform_accent":[145,70,255],"style":)" +
          DEFAULT_STYLE + R"(,"subline":"Hello","time":"20:15:03","username":"ana","visible":true})");
}

TEST_F(SocialServer, OpenRoutesAndMethods) {
  // Paths match exactly: a trailing slash or another letter case gives 404. A known path with the
  // wrong method gives 405 and names the allowed ones in Allow. An empty content_type or allow
  // expects header() to return an empty text.
  struct Case {
    const char* method;
    const char* path;
    long status;
    const char* content_type;
    const char* allow;
  } cases[] = {
      {"GET", "/api/queue", 200, "application/json", ""},
      {"GET", "/api/poll", 200, "application/json", ""},
      {"GET", "/overlay", 200, "text/html; charset=utf-8", ""},
      {"GET", "/overlay/poll", 200, "text/html; charset=utf-8", ""},
      {"HEAD", "/api/poll", 200, "application/json", ""},
      {"POST", "/api/current", 405, "", "GET, HEAD"},
      {"DELETE", "/overlay", 405, "", "GET, HEAD"},
      {"GET", "/api/action", 405, "", "POST"},
      {"GET", "/overlay/", 404, "", ""},
      {"GET", "/api/current/", 404, "", ""},
      {"GET", "/", 404, "", ""},
      {"GET", "/API/current", 404, "", ""},
      {"GET", "/avatar/", 404, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    auto r = request(port, c.method, c.path, c.method == std::string("POST") ? "{}" : "",
                     c.method == std::string("POST") ? "application/json" : "");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.header("content-type"), c.content_type);
    EXPECT_EQ(r.header("allow"), c.allow);
    if (c.status >= 400) {
      EXPECT_EQ(r.body, "");
    }
  }
}

TEST_F(SocialServer, HeadHasGetHeadersNoBody) {
  put_on_air();
  auto get = request(port, "GET", "/api/current");
  // The raw bytes are read here, because an HTTP client would not show a body sent by mistake
  // after a HEAD answer.
  auto head =
      tavlin_test::raw(port, "HEAD /api/current HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n")) << head;
  // HEAD has to announce the length that GET would send, although no body follows.
  EXPECT_NE(head.find("Content-Length: " + std::to_string(get.body.size()) + "\r\n"), std::string::npos)
      << head;
  EXPECT_NE(head.find("Cache-Control: no-store\r\n"), std::string::npos);
  EXPECT_TRUE(head.ends_with("\r\n\r\n")) << head;  // nothing after the head
}

TEST_F(SocialServer, FeedKeyRule) {
  push("hello");
  // The parameter name is case-sensitive and the whole key has to match. "%32" decodes to '2' and
  // so completes the key. Two key parameters are a bad request even when one of them is right.
  struct Case {
    const char* query;
    long status;
  } cases[] = {
      {"", 403},
      {"?key=", 403},
      {"?key=wrong", 403},
      {"?KEY=5f0c2d9e8b7a61f4c3b2a1908f7e6d5c", 403},
      {"?key=5f0c2d9e8b7a61f4c3b2a1908f7e6d5", 403},  // a prefix of the key
      {"?key=5f0c2d9e8b7a61f4c3b2a1908f7e6d5c", 200},
      {"?x=1&key=5f0c2d9e8b7a61f4c3b2a1908f7e6d5c&y", 200},
      {"?key=5f0c%32d9e8b7a61f4c3b2a1908f7e6d5c", 200},  // percent escapes decoded
      {"?key=a&key=5f0c2d9e8b7a61f4c3b2a1908f7e6d5c", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto r = request(port, "GET", std::string("/api/feed") + c.query);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 403) {
      // The refusal is bare: without the cross-origin header, a page from another origin cannot
      // read it either.
      EXPECT_EQ(r.body, "");
      EXPECT_FALSE(r.has("content-type"));
      EXPECT_FALSE(r.has("cache-control"));
      EXPECT_FALSE(r.has("access-control-allow-origin"));
    }
    if (c.status == 200) {
      EXPECT_EQ(r.header("cache-control"), "no-store");
      // The single push above has raised the change counter to 1.
      EXPECT_TRUE(r.body.starts_with("{\"changes\":1,\"feed\":[{")) << r.body;
    }
    if (c.status == 400) {
      EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
    }
  }
}

TEST_F(SocialServer, EmptyStateKeyRefusesEverything) {
  {
    std::lock_guard lock(state->mutex);
    // With the state's key cleared, a request whose key is empty as well must not count as a
    // match. The three routes that take a key are tried in turn.
    state->state.web_key.clear();
  }
  EXPECT_EQ(request(port, "GET", "/api/feed?key=").status, 403);
  EXPECT_EQ(request(port, "GET", "/moderate?key=").status, 403);
  EXPECT_EQ(request(port, "POST", "/api/action?key=", R"({"op":"next"})", "application/json").status, 403);
}

TEST_F(SocialServer, OldEightDigitKeyStillWorks) {
  {
    std::lock_guard lock(state->mutex);
    // The key's length is not fixed, so a shorter one works, but the comparison is case-sensitive.
    state->state.web_key = "00c0ffee";
  }
  EXPECT_EQ(request(port, "GET", "/api/feed?key=00c0ffee").status, 200);
  EXPECT_EQ(request(port, "GET", "/api/feed?key=00C0FFEE").status, 403);
}

TEST_F(SocialServer, ActionTable) {
  const std::string good = "/api/action?key=" + KEY;
  const std::string bad = "/api/action?key=nope";
  // The rows also fix the order of the checks. A wrong key with a broken body gives 400 and with a
  // wrong shape 422, so the body is read before the key is compared. Text that is not JSON gives
  // 400; valid JSON of the wrong shape gives 422. An array is read by position: ["approve",7] is
  // the operation and its id. A type passes as application/json or with a +json suffix, in any
  // letter case and with parameters.
  struct Case {
    std::string path;
    std::string body;
    std::string type;
    long status;
  } cases[] = {
      {good, R"({"op":"next"})", "application/json", 204},
      {good, R"({"op":"next","extra":[1,2]})", "application/json", 204},
      {good, R"({"op":"jump","id":3})", "application/json", 400},
      {good, R"({"id":3})", "application/json", 422},
      {good, R"({"op":"next","id":-1})", "application/json", 422},
      {good, R"({"op":"next","id":1.5})", "application/json", 422},
      {good, R"({"op":"next","id":null})", "application/json", 422},
      {good, R"({"op":5})", "application/json", 422},
      {good, R"([])", "application/json", 422},
      {good, R"(["next"])", "application/json", 204},
      {good, R"(["approve",7])", "application/json", 204},
      {good, R"(["next",1,2])", "application/json", 422},
      {good, R"("next")", "application/json", 422},
      {good, R"({"op":"next"})", "text/plain", 415},
      {good, R"({"op":"next"})", "", 415},
      {good, R"({"op":"next"})", "application/json; charset=utf-8", 204},
      {good, R"({"op":"next"})", "Application/JSON", 204},
      {good, R"({"op":"next"})", "application/problem+json", 204},
      {good, R"({"op":"next"})", "text/json", 415},
      {good, R"({"op":"next")", "application/json", 400},
      {good, "", "application/json", 400},
      {bad, R"({"op":"next"})", "application/json", 403},
      {bad, "not json", "application/json", 400},
      {bad, R"({"id":1})", "application/json", 422},
      {"/api/action", R"({"op":"next"})", "application/json", 403},
      {"/api/action?key=1&key=2", "not json", "text/plain", 400},  // the query is read first
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body + " " + c.type);
    auto r = request(port, "POST", c.path, c.body, c.type);
    EXPECT_EQ(r.status, c.status);
    // Status 400 comes in two forms: an unknown operation, the "jump" row, has an empty body like
    // 403, while unreadable input is answered with a text that says why.
    if (c.status == 204 || c.status == 403 || (c.status == 400 && c.body.find("jump") != std::string::npos)) {
      EXPECT_EQ(r.body, "");
      EXPECT_FALSE(r.has("content-type"));
      // HTTP forbids a Content-Length on 204; strict clients reject it.
      if (c.status == 204) {
        EXPECT_FALSE(r.has("content-length"));
      }
    } else if (c.status != 204) {
      EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
      EXPECT_FALSE(r.body.empty());
    }
  }
}

TEST_F(SocialServer, ActionRunsOperations) {
  uint64_t id = push("approve me");
  const std::string path = "/api/action?key=" + KEY;
  EXPECT_EQ(
      request(port, "POST", path, R"({"op":"approve","id":)" + std::to_string(id) + "}", "application/json")
          .status,
      204);
  // approve moved the comment to the queue and next takes it from there to the air, which is why
  // the queue is empty below.
  EXPECT_EQ(request(port, "POST", path, R"({"op":"next"})", "application/json").status, 204);
  auto current = request(port, "GET", "/api/current");
  EXPECT_NE(current.body.find("\"subline\":\"approve me\""), std::string::npos);
  EXPECT_NE(current.body.find("\"visible\":true"), std::string::npos);
  uint64_t changes;
  {
    // The inner scope releases the mutex before the next request; holding it would block the
    // server while this thread waits for the answer.
    std::lock_guard lock(state->mutex);
    changes = state->state.changes;
    EXPECT_TRUE(state->state.queue.empty());
  }
  EXPECT_EQ(request(port, "POST", path, R"({"op":"hide"})", "application/json").status, 204);
  EXPECT_NE(request(port, "GET", "/api/current").body.find("\"visible\":false"), std::string::npos);
  std::lock_guard lock(state->mutex);
  // Between the two readings lie one hide and one read of /api/current, and the counter has to be
  // exactly two higher.
  EXPECT_EQ(state->state.changes, changes + 2);
}

TEST_F(SocialServer, ActionBodyLimit) {
  const std::string path = "/api/action?key=" + KEY;
  // The padding alone fills the 2 MiB limit; the JSON around it adds 22 bytes and takes the body
  // over.
  std::string big = R"({"op":"next","pad":")" + std::string(2 * 1024 * 1024, 'x') + "\"}";
  EXPECT_EQ(request(port, "POST", path, big, "application/json").status, 413);
  // Exactly at the limit is read (and is JSON, so it runs).
  std::string exact = R"({"op":"next","pad":")";
  // The 2 taken off leaves room for the closing quote and brace: 2097152 - 20 - 2 = 2097130
  // letters after the 20 characters of the opening.
  exact += std::string(2 * 1024 * 1024 - exact.size() - 2, 'x') + "\"}";
  ASSERT_EQ(exact.size(), 2u * 1024 * 1024);
  EXPECT_EQ(request(port, "POST", path, exact, "application/json").status, 204);
  // A chunked body over the limit is cut off while it is read.
  std::string chunked = "POST " + path +
                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                        "Transfer-Encoding: chunked\r\n\r\n";
  // Chunk sizes are hexadecimal: 100000 is 1 MiB, so three chunks make 3 MiB. No Content-Length
  // announces this, so the server has to count as it reads.
  for (int i = 0; i < 3; ++i) chunked += "100000\r\n" + std::string(0x100000, ' ') + "\r\n";
  chunked += "0\r\n\r\n";
  EXPECT_TRUE(tavlin_test::raw(port, chunked).starts_with("HTTP/1.1 413")) << "chunked";
}

TEST_F(SocialServer, ModeratePage) {
  auto refused = request(port, "GET", "/moderate?key=wrong");
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.header("content-type"), "text/plain; charset=utf-8");
  // Unlike the feed, this refusal carries a readable text, since a person opens the page in a
  // browser. The next line fixes the English wording as well.
  EXPECT_EQ(refused.body, tavlin_i18n::t("social.web.forbidden"));
  EXPECT_EQ(refused.body, "This link is missing the access key. Copy it again from Tavlin (Viredo).");
  auto page = request(port, "GET", "/moderate?key=" + KEY);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.header("cache-control"), "no-store");
  EXPECT_EQ(page.header("access-control-allow-origin"), "*");
  EXPECT_NE(page.body.find("<html lang=\"en\" dir=\"ltr\">"), std::string::npos);
  // {name} stays in the delivered page, for its script to fill in; __LABELS__ must be gone.
  EXPECT_NE(page.body.find("\"block_confirm\":\"Hide everything {name} writes?\""), std::string::npos);
  EXPECT_EQ(page.body.find("__LABELS__"), std::string::npos);
  auto poll = request(port, "GET", "/overlay/poll");
  EXPECT_NE(
      poll.body.find(R"({"closed":"Voting closed","type_to_vote":"type {keyword}","votes":"{n} votes"})"),
      std::string::npos);
}

TEST_F(SocialServer, AvatarRoute) {
  const std::string name = "0123456789abcdef.png";
  // The content is not a real picture; the route has to return the bytes unchanged.
  std::ofstream(dir / name, std::ios::binary) << "\x89PNG fake bytes";
  // A name needs 16 hexadecimal digits and ".png", 20 bytes in all. "..%2F0123456789abc.png"
  // decodes to exactly 20 bytes, so it is refused for its characters and not for its length.
  struct Case {
    std::string path;
    long status;
  } cases[] = {
      {"/avatar/" + name, 200},
      {"/avatar/0123456789ABCDEF.png", 404},  // passes the check, then looked up as written
      {"/avatar/0123456789abcde.png", 404},   // 19 bytes
      {"/avatar/0123456789abcdeg.png", 404},  // not hexadecimal
      {"/avatar/0123456789abcdef.PNG", 404},
      {"/avatar/..%2F0123456789abc.png", 404},  // an encoded slash decodes, then fails the check
      {"/avatar/%FF23456789abcdef.png", 400},   // not text once decoded
      {"/avatar/a/0123456789abcdef.png", 404},
      {"/avatar/fedcba9876543210.png", 404},  // valid, missing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = request(port, "GET", c.path);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(r.body, "\x89PNG fake bytes");
      EXPECT_EQ(r.header("content-type"), "image/png");
      // 86400 seconds is one day. Unlike the JSON answers, a picture may be cached, and it carries
      // no cross-origin header.
      EXPECT_EQ(r.header("cache-control"), "max-age=86400");
      EXPECT_FALSE(r.has("access-control-allow-origin"));
    } else if (c.status == 404) {
      EXPECT_EQ(r.body, "");
    }
  }
  // The same name that gave 404 above is found once such a file exists, so the case is not changed
  // for the lookup. This relies on a file system that tells upper from lower case.
  std::ofstream(dir / "0123456789ABCDEF.png", std::ios::binary) << "upper";
  EXPECT_EQ(request(port, "GET", "/avatar/0123456789ABCDEF.png").body, "upper");
}

TEST_F(SocialServer, LocalPathsOnlyForLocalPeers) {
  {
    std::lock_guard lock(state->mutex);
    model::Comment c;
    c.id = 9;
    c.author = "Ana";
    c.text = "hi";
    c.avatar = "https://x/a.png";
    c.avatar_path = "/home/someone/.cache/tavlin/social-avatars/0123456789abcdef.png";
    // The comment goes into the feed, the queue and on air, so that each of the three routes has a
    // path it could give away.
    state->state.feed.push_front(c);
    state->state.queue.push_back(c);
    state->state.set_air(c);
  }
  // A check with the default setting comes first: it proves that the path is there to be hidden.
  EXPECT_NE(request(port, "GET", "/api/current").body.find("\"image_path\":\"/home/someone/"),
            std::string::npos);
  server::Config remote;
  // The client still connects over loopback; this makes the server treat it as a remote peer.
  remote.is_local = [](const auto&) { return false; };
  start(remote);
  for (const std::string& path :
       std::vector<std::string>{"/api/current", "/api/queue", "/api/feed?key=" + KEY}) {
    auto r = request(port, "GET", path);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.find("/home/someone"), std::string::npos) << path;
    EXPECT_NE(r.body.find("\"image_local\":\"/avatar/0123456789abcdef.png\""), std::string::npos) << path;
  }
}

TEST_F(SocialServer, KeepAliveAndPipelining) {
  // Both requests go out in one write. The second asks for the connection to close, which ends the
  // reading in raw.
  std::string two =
      "GET /api/poll HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nGET /api/queue HTTP/1.1\r\nHost: "
      "127.0.0.1\r\nConnection: close\r\n\r\n";
  auto out = tavlin_test::raw(port, two);
  EXPECT_EQ(tavlin_test::count(out, "HTTP/1.1 200 OK\r\n"), 2u) << out;
  // Only the queue answer holds this text, so the second request was answered and not the first
  // one twice.
  EXPECT_NE(out.find("{\"on_air\":null"), std::string::npos);
  // HTTP/1.0 without keep-alive: one answer, then the server closes.
  auto old = tavlin_test::raw(port, "GET /api/poll HTTP/1.0\r\n\r\n");
  EXPECT_TRUE(old.starts_with("HTTP/1.0 200 OK\r\n")) << old;
}

TEST_F(SocialServer, ExpectContinue) {
  std::string body = R"({"op":"poll_open"})";
  // The body is sent along without waiting for permission. The server still has to send the
  // interim 100 answer before the final one.
  auto out = tavlin_test::raw(
      port, "POST /api/action?key=" + KEY +
                " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                "Content-Type: application/json\r\nExpect: 100-continue\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_TRUE(out.starts_with("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n")) << out;
  std::lock_guard lock(state->mutex);
  EXPECT_TRUE(state->state.poll.open);
}

TEST_F(SocialServer, MalformedAndOversizedHeads) {
  EXPECT_TRUE(tavlin_test::raw(port, "NONSENSE\r\n\r\n").starts_with("HTTP/1.1 400")) << "garbage";
  // A header of 20000 bytes goes over the limit for the request head, and 431 is the status for
  // header fields that are too large.
  std::string huge =
      "GET /api/poll HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n";
  EXPECT_TRUE(tavlin_test::raw(port, huge).starts_with("HTTP/1.1 431"));
}

TEST_F(SocialServer, SecondBindFailsWithSystemText) {
  server::Config config;
  // The port of the running fixture server, so this bind has to fail. The expected text is the one
  // Linux gives for error 98.
  config.port = port;
  auto second = server::Server::start(runtime.executor(), runtime.blocking(), state, config);
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().to_string().find("Address already in use (os error 98)"), std::string::npos)
      << second.error().to_string();
  EXPECT_EQ(request(port, "GET", "/api/poll").status, 200);  // the first one is unaffected
}

TEST_F(SocialServer, StopClosesListener) {
  server->stop();
  // Gives the listener time to close after stop returns. Status 0 below means that no HTTP answer
  // came at all.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(request(port, "GET", "/api/poll").status, 0);
}

// Every route answers alike over HTTP/1.1 and over HTTP/2 with prior
// knowledge.
TEST_F(SocialServer, RoutesAlikeOverHttp1AndH2c) {
  put_on_air();
  push("queued");
  // The POST rows are all refused and change nothing, so both requests of a row see the same state
  // and their bodies can be compared.
  struct Case {
    const char* method;
    std::string path;
    std::string body;
    const char* content_type;
  } cases[] = {
      {"GET", "/api/current", "", ""},
      {"HEAD", "/api/current", "", ""},
      {"GET", "/api/queue", "", ""},
      {"GET", "/api/poll", "", ""},
      {"GET", "/api/feed?key=" + KEY, "", ""},
      {"GET", "/api/feed?key=wrong", "", ""},
      {"GET", "/overlay", "", ""},
      {"GET", "/overlay/poll", "", ""},
      {"GET", "/moderate?key=" + KEY, "", ""},
      {"GET", "/moderate", "", ""},
      {"GET", "/avatar/0123456789abcdef.png", "", ""},
      {"POST", "/api/current", "{}", "application/json"},
      {"GET", "/api/action", "", ""},
      {"POST", "/api/action?key=" + KEY, "not json", "application/json"},
      {"POST", "/api/action?key=" + KEY, R"({"op":"nonsense"})", "application/json"},
      {"POST", "/api/action?key=" + KEY, "{}", "text/plain"},
      {"GET", "/nope", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    auto one = request(port, c.method, c.path, c.body, c.content_type);
    // The last argument switches the request to HTTP/2.
    auto two = request(port, c.method, c.path, c.body, c.content_type, {}, true);
    // Without this, two failed connections would both report 0 and pass as equal.
    EXPECT_NE(one.status, 0);
    EXPECT_EQ(two.status, one.status);
    EXPECT_EQ(two.body, one.body);
    for (const char* name :
         {"content-type", "content-length", "cache-control", "access-control-allow-origin", "allow"})
      EXPECT_EQ(two.header(name), one.header(name)) << name;
  }
}

TEST_F(SocialServer, OnlyThisMachinesHostNames) {
  // A zeroed buffer and a size one smaller leave a terminating zero even if the system cuts the
  // name short.
  char self[256] = {};
  ::gethostname(self, sizeof self - 1);
  const std::string p = std::to_string(port);
  // An IP address in Host is accepted even when it is not the one listened on. Names have to equal
  // localhost or this machine's own name, so a foreign name that merely begins with one of them
  // gets 421.
  struct Case {
    std::string host;
    long status;
  } cases[] = {
      {"127.0.0.1:" + p, 200},         {"[::1]:" + p, 200},
      {"localhost:" + p, 200},         {"LOCALHOST", 200},
      {"192.168.1.20:" + p, 200},      {std::string(self) + ":" + p, 200},
      {"evil.example", 421},           {"evil.example:" + p, 421},
      {"127.0.0.1.evil.example", 421}, {"localhost.evil.example", 421},
  };
  for (bool h2c : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.host + (h2c ? " h2c" : " http/1.1"));
      auto r = request(port, "GET", "/api/queue", "", "", {"Host: " + c.host}, h2c);
      EXPECT_EQ(r.status, c.status);
      if (c.status == 421) {
        // The refusal must not carry the queue along in its body.
        EXPECT_EQ(r.body.find("on_air"), std::string::npos);
      }
    }
  }
}

TEST_F(SocialServer, PagesOfOtherSitesGetNoLocalPaths) {
  {
    std::lock_guard lock(state->mutex);
    model::Comment c;
    c.id = 9;
    c.author = "Ana";
    c.text = "hi";
    c.avatar = "https://x/a.png";
    c.avatar_path = "/home/someone/.cache/tavlin/social-avatars/0123456789abcdef.png";
    state->state.feed.push_front(c);
    state->state.queue.push_back(c);
    state->state.set_air(c);
  }
  const std::string own = "http://127.0.0.1:" + std::to_string(port);
  struct Case {
    std::string origin;  // "" : none sent
    bool paths;
  } cases[] = {{"", true},
               {own, true},
               {"http://evil.example", false},
               {"null", false},
               {"http://127.0.0.1:1", false}};
  for (const auto& c : cases) {
    for (const std::string& path :
         std::vector<std::string>{"/api/current", "/api/queue", "/api/feed?key=" + KEY}) {
      SCOPED_TRACE(c.origin + " " + path);
      std::vector<std::string> headers;
      if (!c.origin.empty()) headers.push_back("Origin: " + c.origin);
      auto r = request(port, "GET", path, "", "", headers);
      EXPECT_EQ(r.status, 200);
      // Other sites may still read the answer; what they lose is the local path, while image_local
      // keeps its value.
      EXPECT_EQ(r.header("access-control-allow-origin"), "*");
      EXPECT_EQ(r.body.find("/home/someone") != std::string::npos, c.paths);
      EXPECT_NE(r.body.find("\"image_local\":\"/avatar/0123456789abcdef.png\""), std::string::npos);
    }
  }
}

TEST_F(SocialServer, ManyIdleConnectionsFromOneAddressDoNotLockOthersOut) {
  std::vector<int> held;
  // The connections send nothing and stay open. The client ends alone take 1030 descriptors in
  // this process and the server's ends come on top, so the process limit has to allow for them.
  for (int i = 0; i < 1030; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On a failure the socket is closed and the loop ends; the size check below then reports how
    // far it got.
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      if (fd >= 0) ::close(fd);
      break;
    }
    held.push_back(fd);
  }
  EXPECT_EQ(held.size(), 1030u);
  // Time for the server to take in the waiting connections before the other client arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Another client address: 127.0.0.2, also loopback.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(0x7f000002);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  // After five seconds without data recv fails and the loop below ends, so a missing answer fails
  // the test instead of hanging it.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string req = "GET /api/poll HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  // MSG_NOSIGNAL turns a connection closed by the server into an error value; otherwise SIGPIPE
  // could end the whole test process.
  ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), ssize_t(req.size()));
  std::string out;
  char buf[4096];
  // Reads until the server closes, which the Connection: close header asks for, since an answer
  // may arrive in several pieces.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, size_t(n));
  ::close(fd);
  EXPECT_TRUE(out.starts_with("HTTP/1.1 200 OK\r\n")) << out;
  // Closed last, because the held connections must still be open while the other address gets its
  // answer.
  for (int h : held) ::close(h);
}

}  // namespace tavlin_4
