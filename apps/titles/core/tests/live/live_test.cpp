/*
 * Checks the live title record without a network: its JSON text, the Host names that are answered,
 * the reply to a request, and the consistency of copies taken on another thread. The text and
 * reply tests build the record or its link directly, while the threaded test drives a whole app
 * through the harness. live_reply takes method, path and Host as plain strings, so the status
 * rules can be tested with no server running.
 */
#include "tavlin_titles/live/live.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include <tavlin/json.hpp>

#include "support/harness.hpp"

namespace tavlin_5::live {
namespace {

TEST(TitlesLive, FreshRecordJson) {
  Live live{tavlin_media::Template::default_(), {}, false, std::nullopt, std::nullopt};
  auto text = live_json(live);
  ASSERT_TRUE(text) << to_string(text.error());
  // Both ends of the text are compared as literals, so key order and compact spacing are part of
  // what is tested. Unset stamps are written as null, not left out.
  EXPECT_TRUE(text->starts_with(R"({"template":{"format":"tavlin-title-1",)")) << *text;
  EXPECT_TRUE(text->ends_with(R"(,"values":{},"visible":false,"shown_at_ms":null,"hidden_at_ms":null})"))
      << *text;
  // A non-ASCII letter and a quote: the ü must come out as it is, the quote with a backslash
  // before it.
  live.values["a"] = "ü\"";
  live.visible = true;
  live.shown_at_ms = 1700000000123;
  text = live_json(live);
  EXPECT_TRUE(text->ends_with(
      R"("values":{"a":"ü\""},"visible":true,"shown_at_ms":1700000000123,"hidden_at_ms":null})"))
      << *text;
  auto parsed = tavlin::json::parse(*text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*tavlin_media::read_template(*parsed->find("template")), live.template_);
}

TEST(TitlesLive, HostCheck) {
  struct Case {
    const char* host;
    bool ok;
  };
  // The port may be missing, but a colon must be followed by digits alone. An IPv6 address needs
  // both brackets, and localhost matches in upper case too but not as the start of a longer name.
  // A full IPv4 address other than loopback passes; the three-part "1.2.3" does not.
  Case cases[] = {{"127.0.0.1:8089", true},
                  {"127.0.0.1", true},
                  {"localhost:8089", true},
                  {"LOCALHOST", true},
                  {"[::1]:8089", true},
                  {"[::1]", true},
                  {"192.168.1.4", true},
                  {"evil.example:8089", false},
                  {"", false},
                  {"127.0.0.1:", false},
                  {"[::1", false},
                  {"localhost.evil.com", false},
                  {"127.0.0.1:80x", false},
                  {"[::1]x", false},
                  {"1.2.3", false}};
  for (auto& c : cases) EXPECT_EQ(host_allowed(c.host), c.ok) << c.host;
}

// Readers copying the record while the interface takes on and off air never
// see the flag disagree with the stamps.
TEST(TitlesLive, TakesArePublishedWhole) {
  testing::Harness h;
  auto live = h.app->live;
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0}, seen{0};
  std::thread reader([&] {
    while (!stop) {
      Live l = live->snapshot();
      // On air means a start stamp and no end stamp. Off air means never shown (no start) or ended
      // (an end stamp); a start without an end while the flag is false counts as bad.
      bool consistent = l.visible ? (l.shown_at_ms && !l.hidden_at_ms) : (!l.shown_at_ms || l.hidden_at_ms);
      if (!consistent) ++bad;
      ++seen;
    }
  });
  // The reader is running before the takes start (a loaded machine may
  // schedule it late).
  while (seen.load() == 0) std::this_thread::yield();
  // The test clock moves 5 ms before each take, 2 seconds over the 400 takes, without real
  // waiting.
  for (int i = 0; i < 400; ++i) {
    h.advance(std::chrono::milliseconds(5));
    h.send(message::Take{});
  }
  // The reader refers to locals of this test, so it has to be joined before they go out of scope.
  stop = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(seen.load(), 0);
}

}  // namespace
}  // namespace tavlin_5::live

namespace tavlin_5::live {
namespace {

TEST(TitlesLive, Replies) {
  LiveLink link(Live{tavlin_media::Template::default_(), {}, false, std::nullopt, std::nullopt});
  struct Case {
    const char* method;
    const char* path;
    const char* host;
    int status;
    bool body;
  };
  // A query does not affect the path match, and HEAD gets the status of GET without the body.
  // Refusals have empty bodies too: 405 for the method, 404 for the path, 403 for the Host.
  Case cases[] = {
      {"GET", "/api/title/current", "127.0.0.1:8089", 200, true},
      {"GET", "/api/title/current?x=1", "localhost:8089", 200, true},
      {"HEAD", "/api/title/current", "127.0.0.1:8089", 200, false},
      {"POST", "/api/title/current", "127.0.0.1:8089", 405, false},
      {"GET", "/api/title", "127.0.0.1:8089", 404, false},
      {"GET", "/", "127.0.0.1:8089", 404, false},
      {"GET", "/api/title/current", "attacker.example:8089", 403, false},
  };
  for (auto& c : cases) {
    LiveReply r = live_reply(link, c.method, c.path, c.host);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.host;
    EXPECT_EQ(!r.body.empty(), c.body) << c.method << " " << c.path;
    if (c.status == 200) {
      EXPECT_EQ(r.content_type, "application/json");
      EXPECT_TRUE(r.no_store);
    }
  }
  EXPECT_EQ(live_reply(link, "GET", "/api/title/current", "127.0.0.1").body, *live_json(link.snapshot()));
  // Each publication is seen by the next request, its values and its flag.
  auto t = tavlin_media::Template::default_();
  tavlin_media::FieldValues values{{"headline", "Second take"}};
  link.publish(&t, &values, true, 1234, std::nullopt);
  const std::string after = live_reply(link, "GET", "/api/title/current", "127.0.0.1").body;
  EXPECT_EQ(after, *live_json(link.snapshot()));
  EXPECT_NE(after.find("Second take"), std::string::npos) << after;
  EXPECT_NE(after.find("\"visible\":true"), std::string::npos) << after;
  // This publication passes no template and no values; the check is that its end stamp reaches the
  // next reply.
  link.publish(nullptr, nullptr, false, 1234, 5678);
  EXPECT_NE(live_reply(link, "GET", "/api/title/current", "127.0.0.1").body.find("\"hidden_at_ms\":5678"),
            std::string::npos);
  // A template that cannot be written (a box of NaN) answers 500 in plain text.
  Live broken = link.snapshot();
  // JSON has no way to write NaN, so live_json has no text to give and the error message becomes
  // the body.
  broken.template_.layers[0].bounds.w = std::nanf("");
  LiveLink bad(broken);
  LiveReply r = live_reply(bad, "GET", "/api/title/current", "127.0.0.1");
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.body.find("finite"), std::string::npos) << r.body;
}

}  // namespace
}  // namespace tavlin_5::live
