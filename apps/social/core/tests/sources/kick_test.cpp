// The Kick connector against local fakes of the channel and realtime APIs
// and of a Pusher WebSocket.
#include <gtest/gtest.h>

#include <cstdlib>

#include "connector_run.hpp"
#include "http_fake.hpp"
#include "tavlin_social/sources/kick.hpp"
#include "tavlin_test/env.hpp"
#include "ws_fake.hpp"

namespace s = tavlin_4::sources;
namespace model = tavlin_4::model;
using namespace std::chrono_literals;

namespace {

// Each pair holds an input and the text it must become. A closed tag gives way to its name, which
// starts after the colon behind the id and may hold colons itself: [emote:1:a:b] becomes a:b. With
// no second colon the rest of the tag is the name, so [emote:noname] gives noname. A tag that is
// not closed stays as typed.
TEST(KickText, Emotes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"hi [emote:123:wave]!", "hi wave!"},   {"[emote:1:a][emote:2:b]", "ab"},
      {"[emote:noname]", "noname"},           {"[emote:1:a:b]", "a:b"},
      {"open [emote:1:x", "open [emote:1:x"}, {"plain", "plain"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(s::kick_text(in), want) << in;
}

TEST(KickSlug, Forms) {
  // Scheme, www, a leading @, outer blanks, a trailing slash, query and fragment all fall away and
  // the rest is lower-cased. The last form names the host twice and must still give the channel.
  for (std::string text : {"https://kick.com/SomeName", "kick.com/somename/", "@SomeName", " somename?x=1",
                           "https://www.kick.com/somename#chat", "https://kick.com/kick.com/somename"}) {
    auto got = s::kick_slug(text);
    ASSERT_TRUE(got) << text;
    EXPECT_EQ(*got, "somename") << text;
  }
  // Inputs of which nothing is left after that stripping. They must give an error and not an empty
  // name, which would otherwise end up in a request path.
  for (std::string text : {"", " / ", "@@", "kick.com/@"}) {
    auto got = s::kick_slug(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error().to_string(), "channel name is empty");
  }
}

// One whole run: two HTTP lookups, the subscription, a ping and four chat events. The fake then
// closes the socket, so the run is expected to return an error even though everything before it
// went well.
TEST(KickConnector, SessionAgainstFakes) {
  // The reads pace this script: the subscription is taken before it is confirmed, and the answer
  // to the ping before the first chat line. That fixes the order of conn.received, checked below.
  fake::WsServer pusher([](fake::WsConn& c) {
    c.send(R"({"event":"pusher:connection_established","data":"{\"socket_id\":\"1.2\"}"})");
    c.read();  // subscribe
    c.send(R"({"event":"pusher_internal:subscription_succeeded","data":"{}","channel":"chatrooms.77.v2"})");
    c.send(R"({"event":"pusher:ping","data":{}})");
    c.read();  // pong
    // The data field is a JSON text inside JSON, so it needs a second parse; that is why its
    // quotes are escaped. The event name holds single backslashes once decoded.
    c.send(
        R"({"event":"App\\Events\\ChatMessageEvent","data":"{\"id\":\"m1\",\"type\":\"message\",\"content\":\"hi [emote:123:wave]\",\"sender\":{\"slug\":\"Ann-S\",\"username\":\"Ann S\"}}"})");
    // The type is neither message nor reply, so this event must leave no trace in the feed.
    c.send(
        R"({"event":"App\\Events\\ChatMessageEvent","data":"{\"id\":\"m2\",\"type\":\"pinned\",\"content\":\"x\",\"sender\":{\"slug\":\"a\"}}"})");
    // The sender has no slug here; the user id then comes from the username in lower case, bob.
    c.send(
        R"({"event":"App\\Events\\ChatMessageEvent","data":"{\"id\":\"m3\",\"type\":\"reply\",\"content\":\"yes\",\"sender\":{\"username\":\"Bob\"}}"})");
    // Data that cannot be parsed must be skipped. If it ended the run, the error below would be a
    // parse error and not "disconnected".
    c.send(R"({"event":"App\\Events\\ChatMessageEvent","data":"not json"})");
    c.close();
    c.read();
  });
  fake::HttpServer api([](const fake::HttpSeen& r) -> fake::HttpAnswer {
    // The chatroom id 77 names the subscription, chatrooms.77.v2.
    if (r.target == "/api/v2/channels/12345") return {200, R"({"id":12345,"chatroom":{"id":77}})"};
    if (r.method == "POST")
      return {
          // The first connection belongs to another provider and has to be passed over. The slash
          // in the key makes its encoding visible in the WebSocket path.
          200,
          R"({"data":{"connections":[{"provider":"other"},{"provider":"pusher","credentials":{"app_key":"k/1","cluster":"eu-1"}}]}})"};
    return {404, "{}"};
  });
  // Both addresses must be set before the run starts, and they hold until the test ends.
  tavlin_test::ScopedEnv e1("TAVLIN_TEST_KICK_URL", api.url(""));
  // The cluster lands where the real address has it, so the test sees it.
  tavlin_test::ScopedEnv e2("TAVLIN_TEST_KICK_PUSHER_URL",
                            fmt::format("ws://127.0.0.1:{}/{{cluster}}", pusher.port()));
  auto state = model::make_state();
  auto got = test_sources::run_connector(test_sources::make_task(state),
                                         [&](const s::Task& t) { return s::kick("12345", t); });
  auto& conn = pusher.finish();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(), "disconnected");
  // The key and cluster of the first pusher connection, the key encoded.
  EXPECT_EQ(conn.target, "/eu-1/app/k%2F1?protocol=7&client=js&version=8.4.0&flash=false");
  // Stops the test here if a frame is lacking, since the next checks index into the list.
  ASSERT_GE(conn.received.size(), 2u);
  // The frames are compared as text, so the order of the JSON keys counts as well as their values.
  EXPECT_EQ(conn.received[0],
            R"({"data":{"auth":"","channel":"chatrooms.77.v2"},"event":"pusher:subscribe"})");
  EXPECT_EQ(conn.received[1], R"({"data":{},"event":"pusher:pong"})");
  auto reqs = api.requests();
  // One channel lookup and one realtime lookup, with no repeats.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].header("accept"), "application/json");
  EXPECT_EQ(reqs[0].header("user-agent"), "Mozilla/5.0");
  EXPECT_EQ(reqs[1].target, "/api/v1/realtime/channels/12345/chat/connection");
  EXPECT_EQ(reqs[1].header("content-type"), "application/json");
  EXPECT_EQ(
      reqs[1].body,
      R"({"capabilities":{"accepted_providers":[{"provider":"pusher"}]},"client":{"id":"tavlin12345","type":"web"}})");
  // feed refers into the shared state, so the lock has to be held until the last check that uses
  // it.
  std::lock_guard lock(state->mutex);
  const auto& feed = state->state.feed;
  // Of the four chat events only m1 and m3 get through. The newest stands first, so m3 is feed[0]
  // and m1 is feed[1].
  ASSERT_EQ(feed.size(), 2u);
  EXPECT_EQ(feed[1].text, "hi wave");
  EXPECT_EQ(feed[1].author, "Ann S");
  // The slug Ann-S is lower-cased for the user id, while the author keeps the username as sent.
  EXPECT_EQ(feed[1].user, "ann-s");
  EXPECT_EQ(feed[0].text, "yes");
  EXPECT_EQ(feed[0].user, "bob");
  EXPECT_TRUE(state->state.seen.count("kick:m1"));
  // The status is still Connected after the failed run: the error comes back as the return value
  // and is not written to the state here.
  EXPECT_EQ(state->state.statuses.at(0), model::SourceStatus(model::Connected{}));
}

TEST(KickConnector, LookupErrorsAndFallbackKey) {
  fake::HttpServer api([](const fake::HttpSeen& r) -> fake::HttpAnswer {
    if (r.target == "/api/v2/channels/nochat") return {200, R"({"id":5})"};
    // A negative id counts as no channel, even with status 200 and a chatroom present.
    if (r.target == "/api/v2/channels/noid") return {200, R"({"id":-1,"chatroom":{"id":1}})"};
    // The body is not JSON, so the error has to come from the status and not from parsing.
    if (r.target == "/api/v2/channels/broken") return {500, "x"};
    if (r.target == "/api/v2/channels/good") return {200, R"({"id":5,"chatroom":{"id":6}})"};
    if (r.method == "POST")  // first pusher element lacks its cluster: fallback
      return {
          // The second element is complete but must not be used: the first pusher element decides
          // alone. Were it taken, the path below would start with /c/app/k.
          200,
          R"({"data":{"connections":[{"provider":"pusher","credentials":{"app_key":"zz"}},{"provider":"pusher","credentials":{"app_key":"k","cluster":"c"}}]}})"};
    return {404, "{}"};
  });
  tavlin_test::ScopedEnv e1("TAVLIN_TEST_KICK_URL", api.url(""));
  struct Case {
    std::string channel, error;
  };
  // These runs end during the lookups, before a WebSocket address is needed; this test sets that
  // address only after the loop. "missing" matches no channel above and gets the 404.
  for (const auto& c : std::vector<Case>{{"missing", "channel not found"},
                                         {"nochat", "channel has no chat"},
                                         {"noid", "channel not found"},
                                         {"broken", "HTTP status client or server error (500)"},
                                         {"  ", "channel name is empty"}}) {
    auto state = model::make_state();
    auto got = test_sources::run_connector(test_sources::make_task(state),
                                           [&](const s::Task& t) { return s::kick(c.channel, t); });
    ASSERT_FALSE(got) << c.channel;
    EXPECT_EQ(got.error().to_string(), c.error) << c.channel;
  }
  // An unusable first pusher element: the fallback is used, no error; the
  // run goes on to the WebSocket.
  fake::WsServer pusher([&](fake::WsConn& c) {
    // Here data is an object, not a JSON text as in the chat events. Its message becomes the error
    // of the run, which also shows that the connection was made.
    c.send(R"({"event":"pusher:error","data":{"code":4001,"message":"App key not in this cluster"}})");
    c.read();
  });
  tavlin_test::ScopedEnv e2("TAVLIN_TEST_KICK_PUSHER_URL",
                            fmt::format("ws://127.0.0.1:{}/{{cluster}}", pusher.port()));
  auto state = model::make_state();
  auto got = test_sources::run_connector(test_sources::make_task(state),
                                         [&](const s::Task& t) { return s::kick("good", t); });
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(), "App key not in this cluster");
  // The published key from the settings and the cluster "us2".
  EXPECT_EQ(pusher.finish().target, fmt::format("/us2/app/{}?protocol=7&client=js&version=8.4.0&flash=false",
                                                s::ServiceSettings{}.kick_app_key));
}

TEST(KickConnector, SilenceEndsTheRun) {
  // The server accepts the connection and stays silent, so only the read limit can end the run.
  fake::WsServer pusher([](fake::WsConn& c) { c.read(); });
  fake::HttpServer api([](const fake::HttpSeen& r) -> fake::HttpAnswer {
    if (r.method == "GET") return {200, R"({"id":5,"chatroom":{"id":6}})"};
    // The realtime lookup fails, yet the run must go on to the socket: the expected error is the
    // deadline, not status 500.
    return {500, "no"};
  });
  tavlin_test::ScopedEnv e1("TAVLIN_TEST_KICK_URL", api.url(""));
  // This address has no {cluster} part, which must work too.
  tavlin_test::ScopedEnv e2("TAVLIN_TEST_KICK_PUSHER_URL", fmt::format("ws://127.0.0.1:{}", pusher.port()));
  s::Limits quick;
  // Shortens the wait for a frame so that the silence is noticed within the test.
  quick.kick_read = 200ms;
  auto state = model::make_state();
  auto got = test_sources::run_connector(test_sources::make_task(state, 0, quick),
                                         [&](const s::Task& t) { return s::kick("x", t); });
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(), "deadline has elapsed");
}

}  // namespace
