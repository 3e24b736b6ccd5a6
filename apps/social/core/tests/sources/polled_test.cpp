// YouTube, Facebook and Bluesky against local fakes of their APIs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "connector_run.hpp"
#include "http_fake.hpp"
#include "tavlin/log.hpp"
#include "tavlin_social/runtime/runtime.hpp"
#include "tavlin_social/sources/frame.hpp"
#include "tavlin_social/sources/polled.hpp"
#include "tavlin_test/env.hpp"
#include "tavlin_test/log_capture.hpp"
#include "tavlin_test/wait.hpp"

namespace s = tavlin_4::sources;
namespace model = tavlin_4::model;
namespace json = tavlin::json;
using namespace std::chrono_literals;

namespace {

// Text that does not parse marks the test as failed but still returns an empty value, so the
// caller's other checks run.
json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

using tavlin_test::wait_for;

// Copies the texts under the lock. The feed holds the newest first, so walking it backwards gives
// the order of arrival.
std::vector<std::string> arrivals(const model::StateHandle& st) {
  std::lock_guard lock(st->mutex);
  std::vector<std::string> out;
  for (auto it = st->state.feed.rbegin(); it != st->state.feed.rend(); ++it) out.push_back(it->text);
  return out;
}

TEST(YouTube, VideoIds) {
  // The id is found in the v parameter, in the short link's path and after live, shorts or embed,
  // and a bare id is trimmed. In the last link the parameter wins over the path: abc, not zzz.
  for (std::string text : {"https://www.youtube.com/watch?v=abc&t=1", "https://youtu.be/abc?si=x",
                           "https://www.youtube.com/live/abc", "https://youtube.com/shorts/abc/",
                           "https://www.youtube.com/embed/abc#t", "  abc  ", "https://x/live/zzz?v=abc"}) {
    EXPECT_EQ(s::youtube_video_id(text), "abc") << text;
  }
}

TEST(YouTube, WaitRule) {
  // The wait is the server's value in milliseconds but at least 5000: 5001 is kept, 1000 is
  // raised. A value that is missing, negative, fractional or a string counts as none and gives
  // 5000.
  const std::vector<std::pair<std::string, long>> cases = {
      {R"({"p":1000})", 5000},   {R"({"p":5000})", 5000},   {R"({"p":5001})", 5001},
      {R"({})", 5000},           {R"({"p":-6000})", 5000},  {R"({"p":6000.5})", 5000},
      {R"({"p":"6000"})", 5000}, {R"({"p":12000})", 12000},
  };
  for (const auto& [doc, want] : cases) {
    auto v = parse(doc);
    EXPECT_EQ(s::youtube_wait(v.find("p")).count(), want) << doc;
  }
}

// Checks how one item of each service becomes a message, with full input and with nearly
// everything missing. The prefixes yt, fb and bs keep equal ids of different services apart.
TEST(PolledItems, Fields) {
  auto yt = s::youtube_message(parse(
      R"({"id":"m1","snippet":{"displayMessage":"hi"},"authorDetails":{"channelId":"c1","displayName":"Ann","profileImageUrl":""}})"));
  EXPECT_EQ(yt.key, "yt:m1");
  EXPECT_EQ(yt.user, "c1");
  EXPECT_EQ(yt.author, "Ann");
  EXPECT_EQ(yt.text, "hi");
  // An empty link counts as no picture.
  EXPECT_EQ(yt.avatar, std::nullopt);
  auto bare = s::youtube_message(parse(R"({"snippet":{"displayMessage":"x"}})"));
  // Without author details the name stays empty; the other two services put their own name there,
  // as checked below.
  EXPECT_EQ(bare.author, "");
  EXPECT_EQ(bare.user, "");
  // Id-less items get a key from author id and text: different texts differ.
  auto other = s::youtube_message(parse(R"({"snippet":{"displayMessage":"y"}})"));
  EXPECT_TRUE(bare.key.starts_with("yt:h:")) << bare.key;
  // Five characters of prefix, yt:h:, and sixteen of hash.
  EXPECT_EQ(bare.key.size(), 5u + 16u);
  EXPECT_NE(bare.key, other.key);
  // Equal content must give an equal key, or an item without an id would be shown again on each
  // poll.
  EXPECT_EQ(bare.key, s::youtube_message(parse(R"({"snippet":{"displayMessage":"x"}})")).key);

  // The picture and the photo lie several objects deep; each is taken from its own path.
  auto fb = s::facebook_comment(parse(
      R"({"id":"f1","from":{"id":"u","name":"","picture":{"data":{"url":"https://p/a.jpg"}}},"message":"m","attachment":{"media":{"image":{"src":"https://p/i.jpg"}}}})"));
  EXPECT_EQ(fb.key, "fb:f1");
  EXPECT_EQ(fb.author, "");  // an empty name stays empty
  EXPECT_EQ(fb.avatar, "https://p/a.jpg");
  EXPECT_EQ(fb.photo, "https://p/i.jpg");
  auto fb_anon = s::facebook_comment(parse(R"({"message":"m"})"));
  EXPECT_EQ(fb_anon.author, "Facebook");
  EXPECT_EQ(fb_anon.user, "");
  EXPECT_TRUE(fb_anon.key.starts_with("fb:h:"));

  // The display name is empty, so the handle serves as the author. The post has both an image and
  // a link preview, and the image is the one taken.
  auto bs = s::bluesky_post(parse(
      R"({"uri":"at://p/1","author":{"did":"did:x","handle":"ann.bsky","displayName":""},"record":{"text":"t"},"embed":{"media":{"images":[{"thumb":"https://p/q.jpg"}]},"external":{"thumb":"https://p/e.jpg"}}})"));
  EXPECT_EQ(bs.key, "bs:at://p/1");
  EXPECT_EQ(bs.user, "did:x");
  EXPECT_EQ(bs.author, "ann.bsky");
  EXPECT_EQ(bs.username, "@ann.bsky");
  EXPECT_EQ(bs.photo, "https://p/q.jpg");
  auto bs_anon = s::bluesky_post(parse(R"({"record":{"text":"t"}})"));
  EXPECT_EQ(bs_anon.author, "Bluesky");
  // Without a handle the field stays empty and does not become a lone @.
  EXPECT_EQ(bs_anon.username, "");
  EXPECT_TRUE(bs_anon.key.starts_with("bs:h:"));
}

// The first page of a chat is what was said before the connector came. It is remembered but not
// shown; later pages are shown in the order the server lists them.
TEST(YouTube, BacklogSkippedThenNewMessagesInOrder) {
  // The handler counts pages while the test polls the number, hence the atomic.
  std::atomic<int> pages{0};
  fake::HttpServer server([&](const fake::HttpSeen& r) -> fake::HttpAnswer {
    // This lookup is not counted in pages, so page n is request n + 1. The blank in the chat id
    // shows up as a plus sign in the later requests.
    if (r.target.starts_with("/youtube/v3/videos"))
      return {200, R"({"items":[{"liveStreamingDetails":{"activeLiveChatId":"chat 1"}}]})"};
    int n = pages++;
    if (n == 0)
      return {200, R"({"nextPageToken":"t1","items":[{"id":"old1","snippet":{"displayMessage":"old"}}]})"};
    // Page two repeats old1 from the backlog, which must not appear now either.
    if (n == 1)
      return {200, R"({"nextPageToken":"t2","items":[
        {"id":"a","snippet":{"displayMessage":"first"},"authorDetails":{"displayName":"A"}},
        {"id":"b","snippet":{"displayMessage":"second"}},
        {"id":"old1","snippet":{"displayMessage":"old"}}]})"};
    return {200, R"({"items":[]})"};
  });
  tavlin_test::ScopedEnv ep("TAVLIN_TEST_YOUTUBE_URL", server.url(""));
  tavlin_4::Runtime rt;
  auto state = model::make_state();
  s::Limits limits;
  // Replaces the five-second floor, which would otherwise stretch the four pages to more than ten
  // seconds.
  limits.youtube_floor = 50ms;
  s::Sources sources(rt.executor(), rt.blocking(), state, limits);
  // The blanks around the key must go and its & must be encoded, or the key would end there and a
  // new parameter begin.
  sources.restart({{true, model::YouTubeSource{"https://youtu.be/vid?x=1", " KEY&1 "}}});
  // Four pages and the video lookup make five requests, which the check of reqs[4] needs.
  ASSERT_TRUE(wait_for([&] { return pages.load() >= 4; }));
  // Stops the polling first, so feed and request list no longer change while they are checked.
  sources.stop();
  EXPECT_EQ(arrivals(state), (std::vector<std::string>{"first", "second"}));
  auto reqs = server.requests();
  EXPECT_EQ(reqs[0].target, "/youtube/v3/videos?part=liveStreamingDetails&id=vid&key=KEY%261");
  EXPECT_EQ(reqs[1].target,
            "/youtube/v3/liveChat/messages?liveChatId=chat+1&part=snippet,authorDetails&key=KEY%261");
  EXPECT_EQ(
      reqs[2].target,
      "/youtube/v3/liveChat/messages?liveChatId=chat+1&part=snippet,authorDetails&key=KEY%261&pageToken=t1");
  EXPECT_EQ(
      reqs[4].target,  // an answer without a token keeps the last one
      "/youtube/v3/liveChat/messages?liveChatId=chat+1&part=snippet,authorDetails&key=KEY%261&pageToken=t2");
  EXPECT_EQ(reqs[0].header("user-agent"), "Tavlin-4");
}

TEST(YouTube, Errors) {
  fake::HttpServer server([](const fake::HttpSeen& r) -> fake::HttpAnswer {
    // The message from the error body is passed on word for word, its markup included.
    if (r.target.find("id=quota") != std::string::npos)
      return {
          403,
          R"({"error":{"code":403,"message":"The request cannot be completed because you have exceeded your <a href=\"/q\">quota</a>."}})"};
    // This body is not JSON, so the error must tell of the decoding.
    if (r.target.find("id=html") != std::string::npos) return {500, "<html>oops</html>", "text/html"};
    return {200, R"({"items":[]})"};
  });
  tavlin_test::ScopedEnv ep("TAVLIN_TEST_YOUTUBE_URL", server.url(""));
  struct Case {
    std::string video, key, error;
  };
  // The blank key is caught first. An empty item list, which the handler gives for "notlive",
  // means that there is no live chat.
  const std::vector<Case> cases = {
      {"abc", "   ", "YouTube API key is missing"},
      {"quota", "SECRETKEY",
       "The request cannot be completed because you have exceeded your <a href=\"/q\">quota</a>."},
      {"notlive", "SECRETKEY", "this video has no active live chat"},
  };
  for (const auto& c : cases) {
    auto state = model::make_state();
    auto got = test_sources::run_connector(test_sources::make_task(state),
                                           [&](const s::Task& t) { return s::youtube(c.video, c.key, t); });
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().to_string(), c.error);
  }
  // Three cases but two requests.
  EXPECT_EQ(server.count(), 2u);  // no request without a key
  auto state = model::make_state();
  auto html = test_sources::run_connector(
      test_sources::make_task(state), [&](const s::Task& t) { return s::youtube("html", "SECRETKEY", t); });
  ASSERT_FALSE(html);
  // Only the start is fixed; the rest depends on where and how the parsing failed.
  EXPECT_TRUE(html.error().to_string().starts_with("error decoding response body"))
      << html.error().to_string();
}

// Keys and tokens travel in the request address, so an error text that quotes the address would
// reveal them. The test looks for them in log lines and statuses, after a bad answer and after a
// refused connection.
TEST(SecretsStayOut, FailingYouTubeAndFacebook) {
  tavlin_test::LogCapture logs("tavlin_4::sources");
  // Writes each line as level|text, which the prefix check below relies on.
  logs.set_pattern("%l|%v");
  fake::HttpServer server([](const fake::HttpSeen&) -> fake::HttpAnswer {
    return {502, "bad gateway", "text/plain"};
  });
  tavlin_test::ScopedEnv yt("TAVLIN_TEST_YOUTUBE_URL", server.url(""));
  tavlin_test::ScopedEnv fb("TAVLIN_TEST_FACEBOOK_URL", server.url(""));
  tavlin_4::Runtime rt;
  auto state = model::make_state();
  s::Limits limits;
  // Keeps the time between attempts short, so that enough log lines come quickly.
  limits.pause = 100ms;
  s::Sources sources(rt.executor(), rt.blocking(), state, limits);
  // The same video is listed twice on purpose: each entry has its own run and its own status.
  sources.restart({{true, model::YouTubeSource{"v", "YTSECRET"}},
                   {true, model::FacebookSource{"1", "FBSECRET"}},
                   {true, model::YouTubeSource{"v", "YTSECRET"}}});
  // Six lines from three sources mean that at least one of them has logged more than once.
  ASSERT_TRUE(wait_for([&] { return logs.formatted().size() >= 6; }));
  // A copy made while the sources still run, so stopping them cannot affect what is checked.
  std::vector<model::SourceStatus> st;
  {
    std::lock_guard lock(state->mutex);
    st = state->state.statuses;
  }
  sources.stop();
  // Now a network failure: nothing listens on port 1.
  tavlin_test::ScopedEnv dead("TAVLIN_TEST_YOUTUBE_URL", "http://127.0.0.1:1");
  auto state2 = model::make_state();
  s::Sources again(rt.executor(), rt.blocking(), state2, limits);
  again.restart({{true, model::YouTubeSource{"v", "YTSECRET"}}});
  ASSERT_TRUE(wait_for([&] {
    std::lock_guard lock(state2->mutex);
    return !state2->state.statuses.empty() &&
           std::holds_alternative<model::Failed>(state2->state.statuses[0]);
  }));
  again.stop();
  size_t failures = 0;
  for (const auto& l : logs.formatted()) {
    EXPECT_EQ(l.find("SECRET"), std::string::npos) << l;
    EXPECT_EQ(l.find("127.0.0.1"), std::string::npos) << l;
    // Counts the failure lines, because the search for secrets would also pass on an empty log.
    // Four is one for each of the three sources and one for the refused connection.
    if (l.starts_with("warning|source ")) ++failures;
  }
  EXPECT_GE(failures, 4u);
  ASSERT_EQ(st.size(), 3u);
  for (const auto& s : st) {
    auto* f = std::get_if<model::Failed>(&s);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->text.find("SECRET"), std::string::npos) << f->text;
  }
}

// A refusal of the field list with pictures makes the connector repeat the request with plain
// fields and keep to those. The first poll that succeeds only marks what is already there.
TEST(Facebook, FallbackOnceThenPlainFieldsAndSeenFirstPoll) {
  tavlin_test::LogCapture logs("tavlin_4::sources");
  logs.set_pattern("%l|%v");
  std::atomic<int> polls{0};
  fake::HttpServer server([&](const fake::HttpSeen& r) -> fake::HttpAnswer {
    // The delimiter j is needed because the text holds a closing bracket followed by a quote,
    // which would end a plain raw string. Refused requests return here and are not counted in
    // polls.
    if (r.target.find("picture") != std::string::npos)
      return {400, R"j({"error":{"message":"(#100) Tried accessing nonexisting field (picture)"}})j"};
    int n = polls++;
    if (n == 0) return {200, R"({"data":[{"id":"2","message":"old two"},{"id":"1","message":"old one"}]})"};
    // The service lists the newest first: 4, 3, 2. Shown are 3 and then 4, the older first, and 2
    // is known from the first poll.
    return {
        200,
        R"({"data":[{"id":"4","message":"new b","from":{"id":"u","name":"N"}},{"id":"3","message":"new a"},
                              {"id":"2","message":"old two"}]})"};
  });
  tavlin_test::ScopedEnv ep("TAVLIN_TEST_FACEBOOK_URL", server.url(""));
  tavlin_4::Runtime rt;
  auto state = model::make_state();
  s::Limits limits;
  limits.facebook_every = 50ms;
  s::Sources sources(rt.executor(), rt.blocking(), state, limits);
  sources.restart({{true, model::FacebookSource{" 123 ", " TOKEN "}}});
  // The third poll gets the same page as the second, so a repeated comment would show in the list
  // below.
  ASSERT_TRUE(wait_for([&] { return polls.load() >= 3; }));
  sources.stop();
  EXPECT_EQ(arrivals(state), (std::vector<std::string>{"new a", "new b"}));
  auto reqs = server.requests();
  ASSERT_GE(reqs.size(), 3u);
  // The field list is percent-encoded as a whole, with its braces and commas. The blanks around id
  // and token are gone.
  EXPECT_EQ(
      reqs[0].target,
      "/v21.0/123/comments?access_token=TOKEN&order=reverse_chronological&filter=stream&live_filter=no_filter"
      "&fields=id%2Cfrom%7Bid%2Cname%2Cpicture%7Burl%7D%7D%2Cmessage%2Cattachment%7Bmedia%7Bimage%7Bsrc%7D%"
      "7D%7D"
      "&limit=50");
  // The plain list drops the attachment along with the picture.
  EXPECT_EQ(
      reqs[1].target,
      "/v21.0/123/comments?access_token=TOKEN&order=reverse_chronological&filter=stream&live_filter=no_filter"
      "&fields=id%2Cfrom%7Bid%2Cname%7D%2Cmessage&limit=50");
  size_t fallbacks = 0;
  for (const auto& l : logs.formatted()) {
    if (l == "info|facebook: (#100) Tried accessing nonexisting field (picture); retrying without pictures")
      ++fallbacks;
  }
  // One line only: the later polls must remember the choice and not try the pictures again.
  EXPECT_EQ(fallbacks, 1u);
}

TEST(Facebook, ErrorsWithThePlainList) {
  fake::HttpServer server([](const fake::HttpSeen&) -> fake::HttpAnswer {
    return {400, R"({"error":{"message":"Invalid OAuth access token."}})"};
  });
  tavlin_test::ScopedEnv ep("TAVLIN_TEST_FACEBOOK_URL", server.url(""));
  auto state = model::make_state();
  auto got = test_sources::run_connector(test_sources::make_task(state),
                                         [&](const s::Task& t) { return s::facebook("1", "T", t); });
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(), "Invalid OAuth access token.");
  // The refused full list and the plain one after it. When that fails too, its message ends the
  // run.
  EXPECT_EQ(server.count(), 2u);
  auto empty = test_sources::run_connector(test_sources::make_task(state),
                                           [&](const s::Task& t) { return s::facebook("1", "  ", t); });
  EXPECT_EQ(empty.error().to_string(), "Facebook access token is missing");
  // Still two: a blank token is noticed before a request is sent.
  EXPECT_EQ(server.count(), 2u);
}

TEST(Bluesky, PollsAndErrors) {
  std::atomic<int> polls{0};
  fake::HttpServer server([&](const fake::HttpSeen& r) -> fake::HttpAnswer {
    // The body has no message field, so the error is the bare status, 502. The next answer has
    // one, and there the message is used.
    if (r.target.find("q=bad") != std::string::npos) return {502, R"({"error":"x"})"};
    if (r.target.find("q=worse") != std::string::npos) return {400, R"({"message":"Invalid query"})"};
    int n = polls++;
    if (n == 0) return {200, R"({"posts":[{"uri":"at://1","record":{"text":"old"}}]})"};
    // Newest first again, so the two unknown posts are expected in reverse, "new" before "newer".
    return {200,
            R"({"posts":[{"uri":"at://3","record":{"text":"newer"}},{"uri":"at://2","record":{"text":"new"}},
                              {"uri":"at://1","record":{"text":"old"}}]})"};
  });
  tavlin_test::ScopedEnv ep("TAVLIN_TEST_BLUESKY_URL", server.url(""));
  // The last query is blank and gives an error of its own.
  for (auto [query, error] : std::vector<std::pair<std::string, std::string>>{
           {"bad", "502"}, {"worse", "Invalid query"}, {"  ", "search is empty"}}) {
    auto state = model::make_state();
    auto got = test_sources::run_connector(test_sources::make_task(state),
                                           [&](const s::Task& t) { return s::bluesky(query, t); });
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().to_string(), error);
  }
  tavlin_4::Runtime rt;
  auto state = model::make_state();
  s::Limits limits;
  limits.bluesky_every = 50ms;
  s::Sources sources(rt.executor(), rt.blocking(), state, limits);
  sources.restart({{true, model::BlueskySource{" #tavlin live "}}});
  // Three polls: one for the backlog, one that brings the new posts and one that repeats them.
  ASSERT_TRUE(wait_for([&] { return polls.load() >= 3; }));
  sources.stop();
  EXPECT_EQ(arrivals(state), (std::vector<std::string>{"new", "newer"}));
  auto reqs = server.requests();
  // The last request is looked at because the failing queries above went to the same server. The #
  // is encoded, as it would otherwise begin a fragment and cut off the query.
  EXPECT_EQ(reqs.back().target, "/xrpc/app.bsky.feed.searchPosts?q=%23tavlin+live&limit=30&sort=latest");
}

}  // namespace
