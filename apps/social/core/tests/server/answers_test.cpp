/*
 * Checks the exact text of the JSON answers and HTML pages built from a state that lives in the
 * test, with no server, thread or lock involved. The expected strings are written out in full, so
 * a change in member order, number form or escaping shows up as a failure. Object members come in
 * alphabetical order throughout. The page tests at the end cover how labels are put into the
 * templates and what the embedded pages may contain.
 */
#include "tavlin_social/server/answers.hpp"

#include <gtest/gtest.h>

#include "tavlin_social/server/pages.hpp"

namespace tavlin_4 {

using model::Comment;
using model::Platform;
using model::State;

namespace {
// The style object of an untouched state, joined into the expected answers; a changed default has
// to be changed here as well.
const std::string DEFAULT_STYLE =
    R"({"accent":[47,124,246],"kind":"lower-third","platform_accent":true,"position":"bottom-left",)"
    R"("show_avatar":true,"show_platform":true,"size":100,"ticker_speed":120})";

// Has no avatar or photo, so the image members are empty unless a test fills them in. Twitch gives
// it the accent [145,70,255].
Comment ana() {
  Comment c;
  c.id = 42;
  c.platform = Platform::Twitch;
  c.user = "ana";
  c.author = "Ana";
  c.username = "ana";
  c.text = "Hello";
  c.time = "20:15:03";
  return c;
}
}  // namespace

TEST(SocialAnswers, CurrentNothingOnAir) {
  State s;
  // With nothing on air the text members stay present and empty, so a page can read them without
  // checking, while "id", "favourite" and "platform_accent" are left out.
  EXPECT_EQ(
      server::current_json(s),
      R"({"accent":[47,124,246],"headline":"","image":"","image_local":"","image_path":"","initials":"",)"
      R"("photo":"","pinned":false,"platform":"","style":)" +
          DEFAULT_STYLE + R"(,"subline":"","time":"","username":"","visible":false})");
  // There is no comment to take a platform colour from, so the style's own accent is used even
  // though platform_accent is on.
  s.style.accent = {1, 2, 3};
  s.style.platform_accent = true;
  EXPECT_TRUE(server::current_json(s).starts_with(R"({"accent":[1,2,3],)"));
}

TEST(SocialAnswers, CurrentOnAir) {
  State s;
  s.on_air = ana();
  EXPECT_EQ(
      server::current_json(s),
      R"({"accent":[145,70,255],"favourite":false,"headline":"Ana","id":42,"image":"","image_local":"",)"
      R"("image_path":"","initials":"A","photo":"","pinned":false,"platform":"Twitch",)"
      R"("platform_accent":[145,70,255],"style":)" +
          DEFAULT_STYLE + R"(,"subline":"Hello","time":"20:15:03","username":"ana","visible":true})");
  // Switching platform_accent off changes "accent" to the style's colour; the member
  // "platform_accent" still reports the Twitch colour.
  s.style.platform_accent = false;
  s.style.accent = {10, 20, 30};
  auto j = server::current_json(s);
  EXPECT_TRUE(j.starts_with(R"({"accent":[10,20,30],)")) << j;
  EXPECT_NE(j.find(R"("platform_accent":[145,70,255])"), std::string::npos);
}

TEST(SocialAnswers, CommentFlagsPicturesAndEscapes) {
  State s;
  Comment c = ana();
  c.platform = Platform::Manual;
  // JSON needs escapes for the quotes, the backslash and the line break, but "</script>" passes
  // through unchanged here. The initials come from the first two words with the quote mark
  // skipped, hence "ZZ".
  c.author = "Zoë \"Z\" </script>";
  c.text = "a/b\\c\n";
  c.avatar = "https://x/a.png";
  c.avatar_path = "/home/u/.cache/tavlin/social-avatars/0123456789abcdef.png";
  c.photo = "https://x/p.jpg";
  // The favourites hold whole comments and the pins hold ids, and both flags turn true for id 42.
  s.favourites = {c};
  s.pinned = {42};
  EXPECT_EQ(server::comment_json(s, c),
            R"({"accent":[47,124,246],"favourite":true,"headline":"Zoë \"Z\" </script>","id":42,)"
            R"("image":"https://x/a.png","image_local":"/avatar/0123456789abcdef.png",)"
            R"("image_path":"/home/u/.cache/tavlin/social-avatars/0123456789abcdef.png","initials":"ZZ",)"
            R"("photo":"https://x/p.jpg","pinned":true,"platform":"Tavlin","platform_accent":[47,124,246],)"
            R"("subline":"a/b\\c\n","time":"20:15:03","username":"ana"})");
  // Peers on other machines never see local paths.
  auto remote = server::comment_json(s, c, server::Audience{false});
  // The member stays in the answer with an empty value instead of disappearing. image_local holds
  // just the file name under /avatar/, so it is kept for remote peers.
  EXPECT_NE(remote.find(R"("image_path":"")"), std::string::npos);
  EXPECT_NE(remote.find(R"("image_local":"/avatar/0123456789abcdef.png")"), std::string::npos);
}

TEST(SocialAnswers, PlatformTable) {
  struct Case {
    Platform p;
    const char* text;
    style::Rgb colour;
  } cases[] = {
      {Platform::Twitch, "Twitch", {145, 70, 255}},     {Platform::YouTube, "YouTube", {255, 30, 30}},
      {Platform::Facebook, "Facebook", {24, 119, 242}}, {Platform::Bluesky, "Bluesky", {0, 133, 255}},
      {Platform::Kick, "Kick", {40, 170, 20}},          {Platform::Rss, "RSS", {238, 128, 34}},
      {Platform::Irc, "IRC", {90, 110, 130}},           {Platform::Manual, "Tavlin", {47, 124, 246}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(server::platform_text(c.p), c.text);
    EXPECT_EQ(server::platform_colour(c.p), c.colour);
  }
}

TEST(SocialAnswers, ImageLocalTable) {
  // The result uses the last named part of the path: a trailing slash or "/." is passed over. The
  // root, ".." and an empty path have no such part and give an empty text.
  struct Case {
    std::optional<std::string> path;
    const char* out;
  } cases[] = {
      {std::nullopt, ""},
      {"/c/0123456789abcdef.png", "/avatar/0123456789abcdef.png"},
      {"rel.png", "/avatar/rel.png"},
      {"/c/dir/", "/avatar/dir"},
      {"/c/x.png/.", "/avatar/x.png"},
      {"/", ""},
      {"/c/..", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(server::image_local(c.path), c.out) << c.path.value_or("(none)");
}

TEST(SocialAnswers, QueueAndTicker) {
  State s;
  EXPECT_EQ(server::queue_json(s), R"({"on_air":null,"queue":[],"style":)" + DEFAULT_STYLE + "}");
  Comment a = ana(), b = ana();
  b.id = 43;
  s.queue = {a, b};
  s.on_air = a;
  auto j = server::queue_json(s);
  EXPECT_TRUE(j.starts_with(R"({"on_air":{"accent")"));
  EXPECT_NE(j.find(R"("queue":[{"accent":[145,70,255],"favourite":false,"headline":"Ana","id":42,)"),
            std::string::npos);
  // The comment on air is also in the queue, yet the list has two entries and not three: id 42
  // appears once, in front.
  auto ticker = server::ticker_list(s);
  ASSERT_EQ(ticker.size(), 2u);
  EXPECT_EQ(ticker[0]->id, 42u);
  EXPECT_EQ(ticker[1]->id, 43u);
  s.on_air.reset();
  EXPECT_EQ(server::ticker_list(s).size(), 2u);
}

TEST(SocialAnswers, FeedNewest150) {
  State s;
  // push_front puts the newest first, so the feed runs from 500 down. The answer stops after 150
  // comments: 500 - 150 + 1 = 351 is the last id included.
  for (uint64_t i = 1; i <= 500; ++i) {
    Comment c = ana();
    c.id = i;
    s.feed.push_front(c);
  }
  s.changes = 77;
  auto j = server::feed_json(s);
  EXPECT_TRUE(j.starts_with(
      R"({"changes":77,"feed":[{"accent":[145,70,255],"favourite":false,"headline":"Ana","id":500,)"));
  EXPECT_NE(j.find(R"("id":351,)"), std::string::npos);
  EXPECT_EQ(j.find(R"("id":350,)"), std::string::npos);
  EXPECT_TRUE(j.ends_with(R"(],"on_air":null,"queue":[]})"));
}

TEST(SocialAnswers, PollBytes) {
  State s;
  // The keyword text "1, #A" is sent as separate tokens in lower case. A poll without votes
  // reports 0 percent and no leader.
  EXPECT_EQ(server::poll_json(s),
            R"({"accent":[47,124,246],"open":false,"options":[)"
            R"({"keywords":["1","#a"],"label":"","leading":false,"percent":0,"votes":0},)"
            R"({"keywords":["2","#b"],"label":"","leading":false,"percent":0,"votes":0}],)"
            R"("question":"","total":0,"visible":false})");
  s.poll.spec.question = "Best?";
  s.poll.spec.options = {{"A", "a"}, {"B", "b"}, {"C", "c"}};
  s.poll.counts = {3, 3, 0};
  s.poll.open = true;
  s.poll.visible = true;
  s.style.platform_accent = true;
  // A poll has no platform, so platform_accent has no effect and the style's accent is sent. In
  // the 3 to 3 tie the later option, B, leads.
  s.style.accent = {9, 8, 7};
  EXPECT_EQ(server::poll_json(s), R"({"accent":[9,8,7],"open":true,"options":[)"
                                  R"({"keywords":["a"],"label":"A","leading":false,"percent":50,"votes":3},)"
                                  R"({"keywords":["b"],"label":"B","leading":true,"percent":50,"votes":3},)"
                                  R"({"keywords":["c"],"label":"C","leading":false,"percent":0,"votes":0}],)"
                                  R"("question":"Best?","total":6,"visible":true})");
}

TEST(SocialPages, PlaceholdersAndScriptEscape) {
  // The names are given in reverse order on purpose: the object comes out sorted, with "closed"
  // first.
  std::string_view names[] = {"votes", "closed"};
  auto out =
      server::page("<html lang=\"__LANG__\" dir=\"__DIR__\"><script>const L = __LABELS__;</script>", names);
  EXPECT_EQ(out,
            "<html lang=\"en\" dir=\"ltr\"><script>const L = "
            "{\"closed\":\"Voting closed\",\"votes\":\"{n} votes\"};</script>");
  EXPECT_EQ(server::page("__LABELS__", {}), "{}");
  // A text holding "</" cannot end the script element it is placed in (a
  // missing key shows the key itself, which carries the name).
  std::string_view closing[] = {"</script><b>"};
  // The slash is escaped in the name and in the text alike. JSON and JavaScript read "<\/" as
  // "</", so the page still gets the original characters.
  EXPECT_EQ(server::page("__LABELS__", closing), R"({"<\/script><b>":"social.web.<\/script><b>"})");
  // Every embedded page is there and carries its placeholders.
  EXPECT_NE(server::overlay_page().find("lang=\"__LANG__\""), std::string_view::npos);
  EXPECT_EQ(server::overlay_page().find("__DIR__"), std::string_view::npos);
  EXPECT_NE(server::poll_page().find("__LABELS__"), std::string_view::npos);
  EXPECT_NE(server::moderate_page().find("__LABELS__"), std::string_view::npos);
  // Adding or removing a label on the moderation page means changing this number.
  EXPECT_EQ(server::moderate_labels().size(), 18u);
  // No page ever turns server text into markup.
  for (auto p : {server::overlay_page(), server::poll_page(), server::moderate_page()}) {
    // This is a plain search through the page source, so the word fails the test even inside a
    // script comment.
    EXPECT_EQ(p.find("innerHTML"), std::string_view::npos);
    EXPECT_EQ(p.find("insertAdjacentHTML"), std::string_view::npos);
    EXPECT_EQ(p.find("document.write"), std::string_view::npos);
  }
}

}  // namespace tavlin_4
