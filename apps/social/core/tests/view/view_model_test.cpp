/*
 * Checks the functions that turn application state into what the panel shows: filtered comment
 * lists, card borders, status marks, links, slider values and position choices. Most tests call
 * them on plain values; those that need an App take it from AppFixture and set its fields
 * directly. Lists are compared by comment id, through two small helpers.
 */
#include "tavlin_social/view/view_model.hpp"

#include <gtest/gtest.h>

#include "../app/app_fixture.hpp"

namespace tavlin_4::view {
namespace {

using testing::AppFixture;

model::Comment comment(uint64_t id, std::string author, std::string username, std::string text) {
  model::Comment c;
  c.id = id;
  c.author = std::move(author);
  c.username = std::move(username);
  c.text = std::move(text);
  return c;
}

// Reduces a list of pointers to its ids, so order and content can be compared in one check.
std::vector<uint64_t> ids(const std::vector<const model::Comment*>& list) {
  std::vector<uint64_t> out;
  for (auto* c : list) out.push_back(c->id);
  return out;
}

// "WoRlD" must find comment 1 only, although the user name of comment 3 contains "world", and
// "zed" must find nothing. The "émile" case needs lower-casing beyond ASCII.
TEST(SocialViewModel, SearchFindsTextOrAuthorInAnyCaseButNotTheUserName) {
  const std::vector<model::Comment> feed = {
      comment(1, "Ana", "zed", "Hello WORLD"),
      comment(2, "ÉMILE", "x", "bonjour"),
      comment(3, "Bo", "worldwide", "nothing here"),
  };
  struct Case {
    const char* query;  // as typed; lower-cased once by the caller
    std::vector<uint64_t> want;
  } cases[] = {
      {"", {1, 2, 3}}, {"WoRlD", {1}}, {"émile", {2}}, {"ana", {1}}, {"zed", {}}, {"xyz", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ids(comment_list(feed, tavlin_ui::lowercase(c.query), 200, nullptr)), c.want) << c.query;
}

TEST(SocialViewModel, PinnedCommentsComeFirstOnceAndTheCapHolds) {
  std::vector<model::Comment> feed;
  // Ids run from 500 down to 1, as in a feed with the newest first. The pinned comment is
  // therefore the very last and would fall outside the cap if it were not moved up.
  for (uint64_t id = 500; id >= 1; --id) feed.push_back(comment(id, "a", "", "text " + std::to_string(id)));
  const std::unordered_set<uint64_t> pinned{1};  // the oldest
  auto shown = comment_list(feed, "", FEED_CARDS, &pinned);
  ASSERT_EQ(shown.size(), 200u);
  EXPECT_EQ(shown[0]->id, 1u);
  EXPECT_EQ(shown[1]->id, 500u);
  // The pinned comment must not turn up a second time at its ordinary place.
  EXPECT_EQ(std::count_if(shown.begin(), shown.end(), [](auto* c) { return c->id == 1; }), 1);
  // A search it does not match leaves it out.
  auto searched = comment_list(feed, "text 49", FEED_CARDS, &pinned);
  // The query matches 499 to 490 and also 49. The pinned "text 1" does not match, so the newest
  // match leads.
  EXPECT_EQ(ids(searched).front(), 499u);
  // Without pins the list is simply cut, here at the larger cap for favourites.
  EXPECT_EQ(comment_list(feed, "", FAVOURITE_CARDS, nullptr).size(), 300u);
}

// There are five sources but only four statuses, so index 4 covers a source that has not reported.
// Index 3 is switched off while an old failure is still stored for it.
TEST(SocialViewModel, StatusMarks) {
  AppFixture f;
  App& app = f.app();
  app.saved.sources = {{true, model::TwitchSource{"a"}},
                       {true, model::TwitchSource{"b"}},
                       {true, model::TwitchSource{"c"}},
                       {false, model::TwitchSource{"d"}},
                       {true, model::TwitchSource{"e"}}};
  app.statuses = {model::Connecting{}, model::Connected{}, model::Failed{"refused"}, model::Failed{"old"}};
  struct Case {
    size_t index;
    StatusMark want;
  } cases[] = {
      {0, {"●", {240, 160, 32}, std::nullopt}},
      {1, {"●", {34, 180, 90}, std::nullopt}},
      {2, {"●", {224, 48, 58}, "refused"}},
      {3, {"○", {138, 144, 160}, std::nullopt}},  // disabled: grey, no failure text
      {4, {"●", {240, 160, 32}, std::nullopt}},   // nothing reported yet
  };
  for (const auto& c : cases) EXPECT_EQ(status_mark(app, c.index), c.want) << c.index;
}

TEST(SocialViewModel, ModerationLinksMaskTheKeyButCopyItWhole) {
  const Link l = moderation_link("192.168.1.4", 8088, "a1b2c3d4");
  EXPECT_EQ(l.copy, "http://192.168.1.4:8088/moderate?key=a1b2c3d4");
  EXPECT_EQ(l.shown.find("a1b2c3d4"), std::string::npos);
  // A reverse search limited to position 0 succeeds only if the text starts with the given string,
  // here the address and the first two characters of the key.
  EXPECT_EQ(l.shown.rfind("http://192.168.1.4:8088/moderate?key=a1", 0), 0u);
  EXPECT_FALSE(lan_address().empty());
}

// Values outside a slider's range go to the nearer end, while the label shows even 0 unchanged.
// Fractions are cut, so 7.9 gives 7; negative numbers give 0 and huge ones stop at the largest
// 32-bit value.
TEST(SocialViewModel, SlidersHoldTheirRangeAndLabelsTheStoredValue) {
  EXPECT_EQ(held(0, 3, 30), 3u);
  EXPECT_EQ(held(60, 3, 30), 30u);
  EXPECT_EQ(seconds_label(0), "0 s");
  EXPECT_EQ(held(250, 60, 160), 160u);
  EXPECT_EQ(held(0, 40, 400), 40u);
  EXPECT_EQ(whole(7.9), 7u);
  EXPECT_EQ(whole(-3.0), 0u);
  EXPECT_EQ(whole(1e12), UINT32_MAX);
}

// The first and the eighth swatch are found by exact colour. In the last case the colour equals
// swatch 0 again, yet nothing is selected because the platform's own colour is in use.
TEST(SocialViewModel, Swatches) {
  style::OverlayStyle s;
  s.platform_accent = false;
  s.accent = *style::parse_hex("#2F7CF6");
  EXPECT_EQ(selected_swatch(s), 0u);
  s.accent = {240, 240, 240};
  EXPECT_EQ(selected_swatch(s), 7u);
  s.accent = {1, 2, 3};
  EXPECT_EQ(selected_swatch(s), std::nullopt);
  s.accent = {47, 124, 246};
  s.platform_accent = true;
  EXPECT_EQ(selected_swatch(s), std::nullopt);
}

TEST(SocialViewModel, TheTickerOffersOnlyTopAndBottom) {
  style::OverlayStyle s;
  s.kind = style::Kind::Ticker;
  // A corner the ticker does not offer. It counts as top, so the top choice is marked although it
  // would send TopCenter.
  s.position = style::Position::TopRight;
  auto choices = position_choices(s);
  ASSERT_EQ(choices.size(), 2u);
  EXPECT_EQ(choices[0].key, "social.pos_top");
  EXPECT_TRUE(choices[0].selected);
  EXPECT_EQ(choices[0].sends, style::Position::TopCenter);
  EXPECT_EQ(choices[1].sends, style::Position::BottomCenter);
  s.kind = style::Kind::LowerThird;
  s.position = style::Position::TopCenter;
  choices = position_choices(s);
  ASSERT_EQ(choices.size(), 6u);
  EXPECT_TRUE(choices[1].selected);
  // With six choices exactly one is marked, the one equal to the stored position.
  EXPECT_EQ(std::count_if(choices.begin(), choices.end(), [](auto& c) { return c.selected; }), 1);
}

TEST(SocialViewModel, CardFlagsAndBorders) {
  AppFixture f;
  App& app = f.app();
  const auto c = comment(9, "a", "", "t");
  app.on_air = c;
  app.pinned = {9};
  app.favourites = {c};
  const CardFlags flags = card_flags(app, c);
  // The flags stand in the order queued, on air, pinned, favourite. The queue was left alone, so
  // only the first is false.
  EXPECT_EQ(flags, (CardFlags{false, true, true, true}));
  EXPECT_EQ(card_border(flags), (Border{1.5f, ON_AIR}));  // on air wins
  EXPECT_EQ(card_border({false, false, true, false}), (Border{1.5f, PINNED}));
  EXPECT_EQ(card_border({}), Border{});
}

TEST(SocialViewModel, HeadingsAndLinks) {
  AppFixture f;
  App& app = f.app();
  EXPECT_EQ(on_air_heading(app).text, "Nothing on air");
  app.on_air = comment(3, "a", "", "t");
  EXPECT_EQ(on_air_heading(app).text, "● On air");
  // The pin is added because the pinned id is that of the comment on air.
  app.pinned = {3};
  EXPECT_EQ(on_air_heading(app).text, "● On air · 📌");
  auto links = overlay_links(9000);
  EXPECT_EQ(links[0].second, "http://127.0.0.1:9000/overlay");
  EXPECT_EQ(links[1].second, "http://127.0.0.1:9000/overlay/poll");
  EXPECT_EQ(links[2].second, "http://127.0.0.1:9000/api/current");
}

}  // namespace
}  // namespace tavlin_4::view
