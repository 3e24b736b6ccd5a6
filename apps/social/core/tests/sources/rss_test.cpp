// Feed documents and the feed connector against a local HTTP server.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "connector_run.hpp"
#include "http_fake.hpp"
#include "tavlin_social/runtime/runtime.hpp"
#include "tavlin_social/sources/frame.hpp"
#include "tavlin_social/sources/rss.hpp"
#include "tavlin_test/wait.hpp"

namespace s = tavlin_4::sources;
namespace model = tavlin_4::model;
using namespace std::chrono_literals;

namespace {

// Read in binary, so the parser gets the bytes as they are stored.
std::string fixture(const char* name) {
  std::ifstream in(std::filesystem::path(TAVLIN_SOURCES_TEST_DIR) / "feeds" / name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(StripHtml, Cases) {
  // A tag counts as a blank, and runs of blanks shrink to one with none at the ends: one<br>two
  // gives "one two". A no-break space is a blank as well, both as an entity and as the character.
  // A < without its > drops the rest, while a lone > stays.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<p>A <b>bold</b>   claim</p>", "A bold claim"},
      {"a&lt;b&gt;c", "a<b>c"},  // escaped markup survives as text
      {"&amp;lt;", "&lt;"},      // & decoded last, once
      {"x&nbsp;y &quot;q&quot; &#39;s&#39; &apos;t&apos;", "x y \"q\" 's' 't'"},
      {"&#38; &eacute;", "&#38; &eacute;"},  // no other entity
      {"a > b", "a > b"},
      {"keep <never closed", "keep"},
      {"one<br>two", "one two"},
      {"  \t lots \n of\u00a0space  ", "lots of space"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(s::strip_html(in), want) << in;
}

// Both fixtures hold the same news in different formats, so title, picture and items must come out
// equal. The RSS 2 result is checked against fixed values first; without that, two equally wrong
// results would pass.
TEST(ParseFeed, Rss1GivesWhatRss2Gives) {
  auto two = s::parse_feed(fixture("rss2.xml"));
  auto one = s::parse_feed(fixture("rss1.xml"));
  ASSERT_TRUE(two) << two.error().to_string();
  ASSERT_TRUE(one) << one.error().to_string();
  EXPECT_EQ(two->title, "Example & News");
  EXPECT_EQ(two->picture, "https://news.example/logo.png");
  ASSERT_EQ(two->items.size(), 20u);
  // Items keep the order of the document, which starts with the newest.
  EXPECT_EQ(two->items[0], (s::FeedItem{"urn:item:20", "Item 20", "Writer 20", std::nullopt}));
  EXPECT_EQ(one->title, two->title);
  EXPECT_EQ(one->picture, two->picture);
  EXPECT_EQ(one->items, two->items);
}

// The root element carries a namespace prefix and must still be recognised as Atom.
TEST(ParseFeed, AtomWithPrefixedRoot) {
  auto feed = s::parse_feed(fixture("atom.xml"));
  ASSERT_TRUE(feed) << feed.error().to_string();
  EXPECT_EQ(feed->title, "Video Channel");                     // escaped markup removed
  EXPECT_EQ(feed->picture, "https://video.example/logo.png");  // empty icon skipped
  ASSERT_EQ(feed->items.size(), 2u);
  // Title from the summary's words; nested thumbnail not taken.
  EXPECT_EQ(feed->items[0], (s::FeedItem{"yt:video:2", "A bold claim", "", std::nullopt}));
  // Id from the link; video enclosure skipped for the image thumbnail.
  EXPECT_EQ(feed->items[1], (s::FeedItem{"https://video.example/1", "First <b> video", "Some Author",
                                         "https://video.example/1.jpg"}));
}

TEST(ParseFeed, ErrorsAndHostileDocuments) {
  // Well-formed markup with another root is refused with a text of its own. The next two, a
  // cut-off document and an empty one, need only fail.
  EXPECT_EQ(s::parse_feed("<html><body/></html>").error().to_string(), "not an RSS or Atom feed");
  EXPECT_FALSE(s::parse_feed("<rss><channel>"));
  EXPECT_FALSE(s::parse_feed(""));
  // Entities of a document type declaration are never expanded.
  std::string laughs = R"(<?xml version="1.0"?>
<!DOCTYPE lolz [<!ENTITY lol "lol"><!ENTITY lol1 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;">
<!ENTITY lol2 "&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;">
<!ENTITY lol3 "&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;">]>
<rss><channel><title>&lol3;</title><item><title>&lol3;&lol3;</title><guid>g</guid></item></channel></rss>)";
  auto feed = s::parse_feed(laughs);
  ASSERT_TRUE(feed) << feed.error().to_string();
  // Each level repeats the one below ten times, so lol3 would be 1000 times "lol", or 3000
  // characters. It stands once in the feed title and twice in the item, 9000 in all if expanded.
  EXPECT_LT(feed->title.size() + feed->items.at(0).title.size(), 100u);
  // At most FEED_ITEMS_MAX items are read.
  std::string many = "<rss><channel>";
  // Five items more than the limit. The surplus is left out without an error, and an item with
  // nothing but a title still counts.
  for (size_t i = 0; i < s::FEED_ITEMS_MAX + 5; ++i) many += "<item><title>t</title></item>";
  many += "</channel></rss>";
  EXPECT_EQ(s::parse_feed(many)->items.size(), s::FEED_ITEMS_MAX);
}

TEST(ParseFeed, PictureRules) {
  // The first item has an image without a stated type, which is accepted. In the second the audio
  // enclosure comes first and must be passed over for the thumbnail.
  auto feed = s::parse_feed(R"(<rss><channel>
    <item><guid>a</guid><content url="https://p/a.png"/></item>
    <item><guid>b</guid><enclosure url="https://p/b.mp3" type="audio/mpeg"/><thumbnail url="https://p/b.jpg" type="image/jpeg"/></item>
    <item><guid>c</guid><x:content x:url="https://p/c.png" xmlns:x="urn:x"/></item>
  </channel></rss>)");
  ASSERT_TRUE(feed);
  EXPECT_EQ(feed->items[0].picture, "https://p/a.png");
  EXPECT_EQ(feed->items[1].picture, "https://p/b.jpg");
  EXPECT_EQ(feed->items[2].picture, std::nullopt);  // the url attribute has a prefix
}

// Copies the texts under the lock, from the back of the feed because the newest stands first.
std::vector<std::string> feed_texts(const model::StateHandle& st) {
  std::lock_guard lock(st->mutex);
  std::vector<std::string> out;
  for (auto it = st->state.feed.rbegin(); it != st->state.feed.rend(); ++it) out.push_back(it->text);
  return out;  // arrival order
}

using tavlin_test::wait_for;

// Runs the connector against a document that changes midway. A first fetch shows the newest five
// items and remembers all the others; after that only unknown ids are shown.
TEST(RssConnector, FirstFetchShowsFiveThenOnlyNewItems) {
  // Guards body, which the test changes while the server is handing it out.
  std::mutex mutex;
  std::string body = fixture("rss2.xml");
  fake::HttpServer server([&](const fake::HttpSeen&) {
    std::lock_guard lock(mutex);
    return fake::HttpAnswer{200, body, "application/rss+xml"};
  });
  tavlin_4::Runtime rt;
  auto state = model::make_state();
  s::Limits limits;
  limits.rss_every = 150ms;
  s::Sources sources(rt.executor(), rt.blocking(), state, limits);
  const std::string url = server.url("/feed.xml");
  // The blanks around the link must be trimmed; the key checked below contains the bare link.
  sources.restart({{true, model::RssSource{"  " + url + " "}}});
  // The document has 20 items. The newest five are 16 to 20, and they are added oldest first so
  // that Item 20 ends on top.
  ASSERT_TRUE(wait_for([&] { return feed_texts(state).size() == 5; }));
  EXPECT_EQ(feed_texts(state),
            (std::vector<std::string>{"Item 16", "Item 17", "Item 18", "Item 19", "Item 20"}));
  {
    std::lock_guard lock(state->mutex);
    EXPECT_TRUE(state->state.seen.count("rss:" + url + ":urn:item:1"));  // remembered, not shown
    // The front is Item 20. It names a writer, so the feed's title goes into the second name
    // field.
    const auto& c = state->state.feed.front();
    EXPECT_EQ(c.author, "Writer 20");
    EXPECT_EQ(c.username, "Example & News");
    EXPECT_EQ(c.avatar, "https://news.example/logo.png");
    EXPECT_EQ(state->state.statuses.at(0), model::SourceStatus(model::Connected{}));
  }
  {
    std::lock_guard lock(mutex);
    // New items belong at the top, so the text goes in before the first item of the document.
    auto at = body.find("  <item>");
    body.insert(at, "  <item><title>Item 21</title><guid>urn:item:21</guid></item>\n");
  }
  ASSERT_TRUE(wait_for([&] { return feed_texts(state).size() == 6; }));
  size_t fetches = server.count();
  // Two more fetches of the unchanged document give a repeated item the chance to appear; the
  // count after the stop must still be 6.
  ASSERT_TRUE(wait_for([&] { return server.count() >= fetches + 2; }));
  sources.stop();
  auto texts = feed_texts(state);
  ASSERT_EQ(texts.size(), 6u);
  EXPECT_EQ(texts.back(), "Item 21");
  {
    std::lock_guard lock(state->mutex);
    const auto& c = state->state.feed.front();
    EXPECT_EQ(c.author, "Example & News");  // no author: the feed's title
    EXPECT_EQ(c.username, "");
  }
  auto reqs = server.requests();
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/feed.xml");
  EXPECT_EQ(reqs[0].header("accept"), "application/rss+xml, application/atom+xml, application/xml, text/xml");
  EXPECT_EQ(reqs[0].header("user-agent"), "Tavlin-4");
}

TEST(RssConnector, Errors) {
  fake::HttpServer server([](const fake::HttpSeen& r) {
    if (r.target.starts_with("/missing")) return fake::HttpAnswer{404, "no", "text/plain"};
    return fake::HttpAnswer{200, "<html/>", "text/html"};
  });
  struct Case {
    std::string url, error;
  };
  // The first two links are refused by their beginning. The last one meets a closed port; its text
  // depends on the system, so the empty string means that the wording is not checked.
  const std::vector<Case> cases = {
      {"ftp://example.org/feed", "the link must start with https://"},
      {"example.org/feed", "the link must start with https://"},
      {server.url("/missing?key=SECRET"), "HTTP status client or server error (404)"},
      {server.url("/page"), "not an RSS or Atom feed"},
      {"http://127.0.0.1:1/feed?token=SECRET", ""},
  };
  for (const auto& c : cases) {
    auto state = model::make_state();
    auto got = test_sources::run_connector(test_sources::make_task(state),
                                           [&](const s::Task& t) { return s::rss(c.url, t); });
    ASSERT_FALSE(got) << c.url;
    auto text = got.error().to_string();
    if (!c.error.empty()) {
      EXPECT_EQ(text, c.error) << c.url;
    }
    // A link can carry a key in its query, so neither the query nor the host may appear in an
    // error text.
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
    EXPECT_EQ(text.find("127.0.0.1"), std::string::npos) << text;
  }
}

// Two clients against one server, each limit tested from both sides: the small one fails on size
// and on time, the big one takes the same body whole.
TEST(Fetch, BodyCapAndTimeLimit) {
  fake::HttpServer server([](const fake::HttpSeen& r) {
    // Twice the small client's 300 ms.
    if (r.target == "/slow") std::this_thread::sleep_for(600ms);
    return fake::HttpAnswer{200, std::string(4096, 'x'), "text/plain"};
  });
  // The result is unwrapped at once here, while big keeps it for the check; hence *small but **big
  // below. The values are user agent, time limit and largest body in bytes.
  auto small = *s::make_http_client({"Tavlin-4", 300ms, 1000});
  auto big = s::make_http_client({"Tavlin-4", 5s, 1 << 20});
  ASSERT_TRUE(big);
  // 4096 bytes against a cap of 1000: the answer is an error, not a body cut short.
  EXPECT_EQ(s::perform(*small, {server.url("/x"), {}, {}}).error().to_string(), "response body too large");
  auto slow = s::perform(*small, {server.url("/slow"), {}, {}});
  ASSERT_FALSE(slow);
  // The part after the colon is libcurl's own text for a timeout.
  EXPECT_EQ(slow.error().to_string(), "error sending request: Timeout was reached");
  auto ok = s::perform(**big, {server.url("/x"), {}, {}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->body.size(), 4096u);
}

}  // namespace
