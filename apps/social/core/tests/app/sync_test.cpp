// The copy step and the preview seen from the window state.
#include "tavlin_social/app/app.hpp"

#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "tavlin/files.hpp"
#include "tavlin_social/model/moderation.hpp"
#include "tavlin_test/ports.hpp"

namespace tavlin_4 {
namespace {

using namespace std::chrono_literals;
using testing::AppFixture;

// The first tick takes over the pushed comment. The next two find nothing new and must neither
// copy the state nor raise the save counter.
TEST(SocialSync, TicksWithoutChangeCopyAndSaveNothing) {
  AppFixture f;
  App& app = f.app();
  f.push("ann", "hello");
  EXPECT_FALSE(app.update(msg::Tick{}).changes_nothing());
  ASSERT_EQ(app.feed.size(), 1u);
  const uint64_t saves = app.saves;
  app.feed.clear();  // a copy made again would bring it back
  EXPECT_TRUE(app.update(msg::Tick{}).changes_nothing());
  EXPECT_TRUE(app.update(msg::Tick{}).changes_nothing());
  EXPECT_TRUE(app.feed.empty());
  EXPECT_EQ(app.saves, saves);
}

// Each percentage is rounded by itself: 2 of 3 votes give 67 and 1 of 3 gives 33, while three
// equal votes give 33 each and add up to 99. With no votes the percentages are 0.
TEST(SocialSync, VotesAndPercents) {
  struct Case {
    std::vector<uint32_t> counts;
    size_t options;
    std::vector<uint32_t> votes, percents;
    uint32_t total;
  } cases[] = {
      {{1, 1, 1}, 3, {1, 1, 1}, {33, 33, 33}, 3},
      {{2, 1}, 2, {2, 1}, {67, 33}, 3},
      {{0, 0}, 2, {0, 0}, {0, 0}, 0},
      {{1}, 2, {1, 0}, {100, 0}, 1},  // counts shorter than the options
  };
  for (const auto& c : cases) {
    // A new fixture per case keeps options and counts from leaking into the next one.
    AppFixture f;
    App& app = f.app();
    while (app.saved.poll.options.size() < c.options) app.update(msg::PollAddOption{});
    // The counts are written directly, so the test raises the change counter itself for the tick
    // to take notice.
    f.with_state([&](model::State& s) {
      s.poll.counts = c.counts;
      ++s.changes;
    });
    app.update(msg::Tick{});
    EXPECT_EQ(app.votes, c.votes);
    EXPECT_EQ(app.percents, c.percents);
    EXPECT_EQ(app.total_votes, c.total);
  }
}

TEST(SocialSync, AFavouriteMarkedElsewhereIsSavedOnce) {
  AppFixture f;
  App& app = f.app();
  const uint64_t id = f.push("ann", "keep me");
  app.update(msg::Tick{});
  // Read after the tick that brought in the comment, so the difference below belongs to the
  // favourite alone.
  const uint64_t saves = app.saves;
  // What the moderation page does through the server.
  f.with_state([&](model::State& s) { model::apply(s, "favourite", id); });
  app.update(msg::Tick{});
  ASSERT_EQ(app.favourites.size(), 1u);
  EXPECT_EQ(app.saves, saves + 1);
  app.update(msg::Tick{});
  EXPECT_EQ(app.saves, saves + 1);
  // Saves are queued, so the file may be read only after they have been flushed.
  ASSERT_TRUE(flush_saves());
  auto back = Saved::from_json(tavlin::files::read_file(f.settings_file()).value_or(""));
  ASSERT_TRUE(back);
  ASSERT_EQ(back->favourites.size(), 1u);
  EXPECT_EQ(back->favourites[0].text, "keep me");
}

// The number of favourites and their ids stay the same here, so a comparison by either would miss
// the edit.
TEST(SocialSync, AnEditedFavouriteReachesTheSettings) {
  AppFixture f;
  App& app = f.app();
  const uint64_t id = f.push("ann", "old text");
  f.with_state([&](model::State& s) { model::apply(s, "favourite", id); });
  app.update(msg::Tick{});
  // The favourite has already been saved by now; the one further save must come from the edited
  // text.
  const uint64_t saves = app.saves;
  f.with_state([&](model::State& s) {
    s.favourites[0].text = "new text";  // same id, other text
    ++s.changes;
  });
  app.update(msg::Tick{});
  EXPECT_EQ(app.saves, saves + 1);
  EXPECT_EQ(app.saved.favourites[0].text, "new text");
}

// Blocking through the window reaches the settings at once. Unblocking changes the live state
// first, and the saved list follows with the tick.
TEST(SocialSync, UnblockReachesTheSettingsOnTheNextTick) {
  AppFixture f;
  App& app = f.app();
  const uint64_t id = f.push("troll", "bad");
  app.update(msg::Moderate{"block", id});
  ASSERT_EQ(app.saved.blocked_users.size(), 1u);
  // A refused comment has no id, which the fixture's push reports as 0.
  EXPECT_EQ(f.push("troll", "again"), 0u);
  app.update(msg::Unblock{0});
  EXPECT_NE(f.push("troll", "back"), 0u);  // at once for new comments
  EXPECT_EQ(app.saved.blocked_users.size(), 1u);
  app.update(msg::Tick{});
  EXPECT_TRUE(app.saved.blocked_users.empty());
}

// Airing a comment from outside the window must count as a new start for automatic advance, or the
// next comment would cut it short.
TEST(SocialSync, AirChangesFromElsewhereRestartTheInterval) {
  AppFixture f;
  App& app = f.app();
  const uint64_t a = f.push("ann", "a"), b = f.push("bob", "b");
  // Only b is approved, so it is the one expected to follow a.
  app.update(msg::Moderate{"approve", b});
  app.update(msg::AutoToggle{true});
  f.clock().advance(6s);
  f.with_state([&](model::State& s) { model::apply(s, "air", a); });  // the moderation page
  app.update(msg::Tick{});
  f.clock().advance(6s);  // 12 s since the toggle, 6 s since the page aired
  app.update(msg::Tick{});
  EXPECT_EQ(app.on_air->id, a);
  // Now 8 s have passed since the page aired a and 14 s since the toggle. At 6 s and 12 s a was
  // still on air, so the interval runs from the airing.
  f.clock().advance(2s);
  app.update(msg::Tick{});
  EXPECT_EQ(app.on_air->id, b);
}

TEST(SocialSync, PicturesBecomeWindowPicturesOnce) {
  AppFixture f;
  App& app = f.app();
  auto picture = tavlin_media::share(tavlin_media::Frame::solid(128, 128, {1, 2, 3, 255}));
  f.with_state([&](model::State& s) { s.set_avatar("https://a/p.png", "/c/p.png", picture); });
  app.update(msg::Tick{});
  // Asserted before the lookup below, because operator[] would insert an empty entry for a missing
  // address.
  ASSERT_EQ(app.avatar_pictures.count("https://a/p.png"), 1u);
  EXPECT_EQ(app.avatar_pictures["https://a/p.png"], picture);
  // A different picture under the same address: the window must keep the one it already holds.
  auto other = tavlin_media::share(tavlin_media::Frame::solid(128, 128, {9, 9, 9, 255}));
  f.with_state([&](model::State& s) { s.set_avatar("https://a/p.png", "/c/p.png", other); });
  app.update(msg::Tick{});
  EXPECT_EQ(app.avatar_pictures["https://a/p.png"], picture);  // kept, not made again
}

// An idle tick leaves the preview alone, while airing a comment or choosing another kind replaces
// it.
TEST(SocialPreview, RendersOnlyWhenItsInputsChange) {
  AppFixture f;
  App& app = f.app();
  ASSERT_TRUE(app.preview);  // the first one, from the boot
  auto first = app.preview;
  app.update(msg::Tick{});
  EXPECT_EQ(app.preview, first);
  const uint64_t id = f.push("ann", "on air soon");
  app.update(msg::Moderate{"air", id});
  app.update(msg::Tick{});
  ASSERT_NE(app.preview, first);
  auto aired = app.preview;
  EXPECT_NE(*aired, *first);
  // The author's name is not part of the key.
  f.with_state([&](model::State& s) {
    // The counter is raised as well, so the tick does see a changed state and the preview has to
    // stay because of its key alone.
    s.on_air->author = "someone else";
    ++s.changes;
  });
  app.update(msg::Tick{});
  EXPECT_EQ(app.preview, aired);
  app.update(msg::StyleKind{style::Kind::Bubble});
  app.update(msg::Tick{});
  EXPECT_NE(app.preview, aired);
}

// Boots from a prepared settings file and checks what arrives in the live state, which the window
// does not share directly.
TEST(SocialBoot, SettingsFillTheStateAndRaiseTheNextId) {
  tavlin_test::TempDir dir("social-boot");
  Saved s;
  s.blocked = "Spam";
  s.web_key = "k123";
  s.repeat = true;
  model::Comment fav;
  fav.id = 7;
  fav.author = "a";
  fav.text = "t";
  fav.avatar = "https://pics/a.png";
  s.favourites.push_back(fav);
  fav.id = 42;
  s.favourites.push_back(fav);
  tavlin::files::atomic_write(dir.path() / "social-settings.json", s.to_json());
  // The tweak runs after the fixture's own defaults, so this path replaces the one in its
  // temporary folder.
  AppFixture f([&](BootOptions& o) { o.settings = dir.path() / "social-settings.json"; });
  App& app = f.app();
  EXPECT_EQ(app.saved.web_key, "k123");
  f.with_state([&](model::State& st) {
    EXPECT_EQ(st.web_key, "k123");
    EXPECT_TRUE(st.repeat);
    // Blocked words arrive in lower case: "Spam" in the file becomes "spam" in the rules.
    EXPECT_EQ(st.rules.blocked, std::vector<std::string>{"spam"});
    // Both favourites name the same avatar, yet it is queued once.
    EXPECT_EQ(st.avatar_queue, std::vector<std::string>{"https://pics/a.png"});
  });
  // The highest saved id is 42, so a new comment must start at 43 or later to avoid a clash with a
  // favourite.
  EXPECT_GE(f.push("ann", "new"), 43u);
  EXPECT_FALSE(app.auto_advance);
}

// Broken settings must not stop the boot: the toast names a file with ".invalid-" in it, and the
// settings still come with a web key of 32 characters.
TEST(SocialBoot, AnUnreadableSettingsFileIsNamedInAToast) {
  tavlin_test::TempDir dir("social-boot");
  tavlin::files::atomic_write(dir.path() / "social-settings.json", "{broken");
  AppFixture f([&](BootOptions& o) { o.settings = dir.path() / "social-settings.json"; });
  ASSERT_TRUE(f.app().toast);
  EXPECT_NE(f.app().toast->text.find("social-settings.json.invalid-"), std::string::npos)
      << f.app().toast->text;
  EXPECT_EQ(f.app().saved.web_key.size(), 32u);
}

TEST(SocialBoot, APortInUseBecomesTheServerError) {
  tavlin_test::TempDir dir("social-boot");
  Saved s;
  s.port = tavlin_test::free_port();
  tavlin::files::atomic_write(dir.path() / "social-settings.json", s.to_json());
  auto serving = [&](BootOptions& o) {
    o.settings = dir.path() / "social-settings.json";
    o.serve = true;
  };
  // The first app must live to the end of the test, since it holds the port that the second one
  // reads from the same file.
  AppFixture holder(serving);
  // The streamed message is evaluated only when the assertion fails, so the empty optional is not
  // dereferenced on success.
  ASSERT_FALSE(holder.app().server_error) << *holder.app().server_error;
  AppFixture f(serving);
  ASSERT_TRUE(f.app().server_error);
  EXPECT_FALSE(f.app().server_error->empty());
  // The rest works: moderation goes on without a server.
  const uint64_t id = f.push("ann", "still here");
  f.app().update(msg::Moderate{"air", id});
  EXPECT_EQ(f.app().on_air->id, id);
}

}  // namespace
}  // namespace tavlin_4
