/*
 * Checks what each moderation action does to a State: which lists a comment enters or leaves, and
 * how far the change counters move. Comments are placed in the lists by hand with fixed ids,
 * bypassing push, so counters start at zero and expected lists can be written as plain ids. The
 * feed, queue, history, favourites and the comment on air hold separate copies, which is why edits
 * and avatars are checked in each. The last tests run the actions by name through model::apply,
 * which adds one change of its own to what the action counts.
 */
#include "tavlin_social/model/moderation.hpp"

#include <gtest/gtest.h>

#include "tavlin_social/model/state.hpp"

namespace tavlin_4 {

using model::Comment;
using model::Platform;
using model::State;

namespace {
// The author is derived from the user, which lets the blocking test predict the stored display
// name: user "bad" gives "Name bad".
Comment comment(uint64_t id, std::string user = "u", Platform p = Platform::Twitch) {
  Comment c;
  c.id = id;
  c.platform = p;
  c.user = user;
  c.author = "Name " + user;
  c.text = "text " + std::to_string(id);
  c.time = "12:00:00";
  return c;
}
// Reduces a list to its ids, so one comparison covers membership, order and duplicates. It takes
// any iterable, as the feed has a container type of its own.
std::vector<uint64_t> ids(const auto& list) {
  std::vector<uint64_t> out;
  for (const auto& c : list) out.push_back(c.id);
  return out;
}
using Ids = std::vector<uint64_t>;

// Feed 3,2,1 (newest first), queue 1,2.
State sample() {
  State s;
  // Pushing to the front makes the last id the newest. Comment 3 is in the feed alone, while 1 and
  // 2 are also queued, which gives tests both a queued and an unqueued comment.
  for (uint64_t i = 1; i <= 3; ++i) s.feed.push_front(comment(i, "u" + std::to_string(i)));
  s.queue = {comment(1, "u1"), comment(2, "u2")};
  return s;
}
}  // namespace

TEST(SocialSetAir, MovesFromQueueToHistoryKeepsFeed) {
  State s = sample();
  s.set_air(comment(1, "u1"));
  EXPECT_EQ(ids(s.queue), Ids{2});
  EXPECT_EQ(ids(s.history), Ids{1});
  EXPECT_EQ(ids(s.feed), (Ids{3, 2, 1}));
  EXPECT_EQ(s.on_air->id, 1u);
  s.set_air(comment(2, "u2"));
  // The history goes from 1 to 1, 2 and then 2, 1: the old entry is removed before the comment is
  // added at the end.
  s.set_air(comment(1, "u1"));  // again: moves to the end, no second entry
  EXPECT_EQ(ids(s.history), (Ids{2, 1}));
  EXPECT_EQ(s.changes, 3u);
  EXPECT_EQ(s.air_changes, 3u);
  // Clearing the air adds nothing to the history and takes nothing from it.
  s.set_air(std::nullopt);
  EXPECT_FALSE(s.on_air);
  EXPECT_EQ(ids(s.history), (Ids{2, 1}));
}

TEST(SocialSetAir, HistoryKeepsNewest100) {
  State s;
  // One more than the history holds, so exactly comment 1 falls off the old end.
  for (uint64_t i = 1; i <= 101; ++i) s.set_air(comment(i));
  ASSERT_EQ(s.history.size(), 100u);
  EXPECT_EQ(s.history.front().id, 2u);
  EXPECT_EQ(s.history.back().id, 101u);
}

TEST(SocialNext, QueueThenRepeatThenClear) {
  State s = sample();
  // Takes the front of the queue and airs it, which also moves it into the history. Two calls
  // therefore empty the sample queue.
  s.next(false);
  EXPECT_EQ(s.on_air->id, 1u);
  s.next(false);
  EXPECT_EQ(s.on_air->id, 2u);
  s.set_air(comment(3));
  // history 1,2,3; queue empty; repeat walks positions 1,2,0,1
  std::vector<uint64_t> shown;
  // The repeat position is kept apart from what is on air: comment 3 is showing, yet the first
  // step goes to position 1, comment 2. After the last position it wraps to 0.
  for (int i = 0; i < 4; ++i) {
    s.next(true);
    shown.push_back(s.on_air->id);
  }
  EXPECT_EQ(shown, (Ids{2, 3, 1, 2}));
  // Repeating leaves the history in order, unlike airing through set_air, which moves the comment
  // to the end. Moving entries while walking them would make the walk skip some.
  EXPECT_EQ(ids(s.history), (Ids{1, 2, 3}));
  s.next(false);
  EXPECT_FALSE(s.on_air);
}

TEST(SocialNext, RepeatWithOneEntry) {
  State s;
  s.set_air(comment(9));
  // The step past the only entry has to wrap back to it rather than run off the end or clear the
  // air.
  s.next(true);
  EXPECT_EQ(s.on_air->id, 9u);
}

TEST(SocialFind, OrderAndHistoryNotSearched) {
  State s;
  Comment in_feed = comment(5);
  in_feed.text = "feed copy";
  Comment in_queue = comment(5);
  in_queue.text = "queue copy";
  s.feed.push_back(in_feed);
  s.queue.push_back(in_queue);
  // Both copies have id 5, so the text tells which list was searched first.
  EXPECT_EQ(s.find(5)->text, "feed copy");
  s.history.push_back(comment(6));
  EXPECT_FALSE(s.find(6));
  s.on_air = comment(7);
  EXPECT_TRUE(s.find(7));
}

TEST(SocialEdit, ReachesEveryCopyBlankIgnored) {
  State s = sample();
  // Airing moves comment 1 from the queue to the history. With the feed, the air and the favourite
  // added next, four copies exist for the edit to reach.
  s.set_air(comment(1, "u1"));
  s.favourites.push_back(comment(1, "u1"));
  uint64_t before = s.changes;
  // The text is blank once cleaned, so the edit is refused before anything is counted.
  s.edit(1, " \t ");
  EXPECT_EQ(s.changes, before);
  s.edit(1, "new\ttext");
  EXPECT_EQ(s.on_air->text, "new text");
  EXPECT_EQ(s.history[0].text, "new text");
  EXPECT_EQ(s.feed.back().text, "new text");
  EXPECT_EQ(s.favourites[0].text, "new text");
  // One edit is one change, however many copies it touched.
  EXPECT_EQ(s.changes, before + 1);
  s.edit(999, "nobody");  // still counts
  EXPECT_EQ(s.changes, before + 2);
}

TEST(SocialToggleFavourite, AddRemoveUnknown) {
  State s = sample();
  s.toggle_favourite(2);
  s.toggle_favourite(3);
  // A new favourite goes to the front, so the later 3 stands before 2.
  EXPECT_EQ(ids(s.favourites), (Ids{3, 2}));
  s.toggle_favourite(2);
  EXPECT_EQ(ids(s.favourites), Ids{3});
  uint64_t before = s.changes;
  // An unknown id alters no list but still counts as a change, unlike blocking, where an unknown
  // id counts nothing.
  s.toggle_favourite(404);
  EXPECT_EQ(s.changes, before + 1);
  EXPECT_EQ(ids(s.favourites), Ids{3});
}

TEST(SocialBlockAuthor, RemovesAuthorKeepsFavouritesAndHistory) {
  State s;
  // Comments 1 and 4 share platform and user key; 3 has the same key on another platform, so
  // matching on the key alone would wrongly remove it.
  s.feed = {comment(1, "bad"), comment(2, "ok"), comment(3, "bad", Platform::Kick), comment(4, "bad")};
  s.queue = {comment(4, "bad"), comment(2, "ok")};
  s.favourites = {comment(1, "bad")};
  // Puts the author on air and in the history, so the block has to clear the one and leave the
  // other.
  s.set_air(comment(4, "bad"));
  uint64_t air = s.air_changes;
  s.block_author(1);
  EXPECT_EQ(ids(s.feed), (Ids{2, 3}));  // the Kick author with the same key stays
  EXPECT_EQ(ids(s.queue), Ids{2});
  EXPECT_FALSE(s.on_air);
  EXPECT_EQ(s.air_changes, air + 1);
  EXPECT_EQ(ids(s.favourites), Ids{1});
  EXPECT_EQ(ids(s.history), Ids{4});
  ASSERT_EQ(s.rules.blocked_users.size(), 1u);
  EXPECT_EQ(s.rules.blocked_users[0], (model::BlockedUser{Platform::Twitch, "bad", "Name bad"}));
  s.block_author(1);  // found in favourites: no second entry
  EXPECT_EQ(s.rules.blocked_users.size(), 1u);
  uint64_t changes = s.changes;
  s.block_author(777);
  EXPECT_EQ(s.changes, changes);
}

TEST(SocialDismiss, LeavesAirAndQueue) {
  State s = sample();
  // Set directly because set_air would take comment 1 out of the queue, which must still hold it
  // after the dismissal.
  s.on_air = comment(1, "u1");
  s.pinned.insert(1);
  s.dismiss(1);
  EXPECT_EQ(ids(s.feed), (Ids{3, 2}));
  EXPECT_EQ(ids(s.queue), (Ids{1, 2}));
  EXPECT_TRUE(s.on_air);
  EXPECT_FALSE(s.pinned.contains(1));
}

TEST(SocialPin, TogglesAndPinnedOnAir) {
  State s;
  // Pins are bare ids, so one can be set although no list holds such a comment.
  s.toggle_pin(8);
  EXPECT_TRUE(s.pinned.contains(8));
  EXPECT_FALSE(s.is_pinned_on_air());
  s.on_air = comment(8);
  EXPECT_TRUE(s.is_pinned_on_air());
  s.toggle_pin(8);
  EXPECT_FALSE(s.is_pinned_on_air());
  EXPECT_EQ(s.changes, 2u);
  // Each toggle counts as an air change too, even the first, made while nothing was on air.
  EXPECT_EQ(s.air_changes, 2u);
}

TEST(SocialSetStatus, GrowsWithConnecting) {
  State s;
  // Index 3 in an empty list makes it grow to four, and the places before it are filled with
  // Connecting.
  s.set_status(3, model::Failed{"disconnected"});
  ASSERT_EQ(s.statuses.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::holds_alternative<model::Connecting>(s.statuses[i]));
  EXPECT_EQ(std::get<model::Failed>(s.statuses[3]).text, "disconnected");
  EXPECT_EQ(s.changes, 1u);
}

TEST(SocialSetAvatar, FillsEveryList) {
  State s;
  Comment c = comment(1);
  c.avatar = "https://pic";
  s.feed = {c};
  s.queue = {c};
  s.favourites = {c};
  s.history = {c};
  s.on_air = c;
  // Comments are matched by picture address, not by id, so everyone using that picture gets the
  // path at once.
  s.set_avatar("https://pic", "/p/x.png", nullptr);
  EXPECT_EQ(s.feed[0].avatar_path, "/p/x.png");
  EXPECT_EQ(s.queue[0].avatar_path, "/p/x.png");
  EXPECT_EQ(s.favourites[0].avatar_path, "/p/x.png");
  EXPECT_EQ(s.history[0].avatar_path, "/p/x.png");
  EXPECT_EQ(s.on_air->avatar_path, "/p/x.png");
  // The result is also remembered, so a later comment with the same address gets its path from the
  // cache.
  EXPECT_EQ(s.avatar_cache.at("https://pic").path, "/p/x.png");
  EXPECT_EQ(s.air_changes, 1u);
}

// Every named operation: its effect and the counter it adds on top.
TEST(SocialApply, OperationTable) {
  struct Case {
    const char* op;
    uint64_t id;
    std::function<void(State&)> setup;
    std::function<void(const State&)> check;
    uint64_t changes;  // total increase
  } cases[] = {
      {"approve",
       3,
       {},
       [](const State& s) {
         // Comment 3 is found in the feed and copied to the end of the queue.
         EXPECT_EQ(ids(s.queue), (Ids{1, 2, 3}));
       },
       1},
      {"approve",
       2,
       {},
       [](const State& s) {
         // Already queued, so it is not added twice, but the operation still counts.
         EXPECT_EQ(ids(s.queue), (Ids{1, 2}));
       },
       1},
      {"approve", 9, [](State& s) { s.on_air = comment(9); },
       [](const State& s) {
         // Comment 9 exists only on air, so approving has to look beyond the feed and queue.
         EXPECT_EQ(ids(s.queue), (Ids{1, 2, 9}));
       },
       1},
      {"approve",
       404,
       {},
       [](const State& s) {
         EXPECT_EQ(ids(s.queue), (Ids{1, 2}));
       },
       1},
      {"air",
       2,
       {},
       [](const State& s) {
         // Two changes: one from set_air and one from apply. The next row has an unknown id, airs
         // nothing and leaves only apply's own.
         EXPECT_EQ(s.on_air->id, 2u);
         EXPECT_EQ(ids(s.queue), Ids{1});
         EXPECT_EQ(ids(s.history), Ids{2});
       },
       2},
      {"air", 404, {}, [](const State& s) { EXPECT_FALSE(s.on_air); }, 1},
      {"next", 0, {}, [](const State& s) { EXPECT_EQ(s.on_air->id, 1u); }, 2},
      {"next", 0,
       [](State& s) {
         // With the queue empty and repeat off, moving on takes the current comment off the air.
         s.queue.clear();
         s.on_air = comment(3);
       },
       [](const State& s) { EXPECT_FALSE(s.on_air); }, 2},
      {"next", 0,
       [](State& s) {
         // Apply passes the state's own repeat setting on. The position starts at 0 and steps
         // before showing, so the second entry, 6, comes first.
         s.queue.clear();
         s.repeat = true;
         s.history = {comment(5), comment(6)};
       },
       [](const State& s) { EXPECT_EQ(s.on_air->id, 6u); }, 2},
      {"hide", 0, [](State& s) { s.on_air = comment(1); }, [](const State& s) { EXPECT_FALSE(s.on_air); }, 2},
      {"up",
       2,
       {},
       [](const State& s) {
         EXPECT_EQ(ids(s.queue), (Ids{2, 1}));
       },
       1},
      {"up",
       1,
       {},
       [](const State& s) {
         // The first entry has nowhere to go and stays, without wrapping to the end.
         EXPECT_EQ(ids(s.queue), (Ids{1, 2}));
       },
       1},
      {"up", 3, [](State& s) { s.queue.push_back(comment(3)); },
       [](const State& s) {
         // Moves by one place, not to the top: 1, 2, 3 becomes 1, 3, 2.
         EXPECT_EQ(ids(s.queue), (Ids{1, 3, 2}));
       },
       1},
      {"unqueue", 1, [](State& s) { s.queue.push_back(comment(1)); },
       [](const State& s) { EXPECT_EQ(ids(s.queue), Ids{2}); }, 1},
      {"pin", 404, {}, [](const State& s) { EXPECT_TRUE(s.pinned.contains(404)); }, 2},
      {"favourite", 3, {}, [](const State& s) { EXPECT_EQ(ids(s.favourites), Ids{3}); }, 2},
      {"block",
       3,
       {},
       [](const State& s) {
         EXPECT_EQ(ids(s.feed), (Ids{2, 1}));
       },
       2},
      {"dismiss",
       3,
       {},
       [](const State& s) {
         EXPECT_EQ(ids(s.feed), (Ids{2, 1}));
       },
       2},
      {"poll_open", 0, {}, [](const State& s) { EXPECT_TRUE(s.poll.open); }, 1},
      {"poll_close", 0,
       [](State& s) {
         s.poll.open = true;
         s.poll.counts = {4, 1};
       },
       [](const State& s) {
         // Closing stops the poll but keeps its counts, so the result can still be shown.
         EXPECT_FALSE(s.poll.open);
         EXPECT_EQ(s.poll.counts, (std::vector<uint32_t>{4, 1}));
       },
       1},
      {"poll_show", 0, {}, [](const State& s) { EXPECT_TRUE(s.poll.visible && !s.poll.open); }, 1},
      {"poll_hide", 0, [](State& s) { s.poll.visible = true; },
       [](const State& s) { EXPECT_FALSE(s.poll.visible); }, 1},
      {"poll_reset", 0,
       [](State& s) {
         s.poll.counts = {4, 1};
         s.poll.voters["a"] = 0;
       },
       [](const State& s) {
         // The counts go to zero but the number of options stays at two. The voters are forgotten
         // as well, or those who had voted could not vote again.
         EXPECT_EQ(s.poll.counts, (std::vector<uint32_t>{0, 0}));
         EXPECT_TRUE(s.poll.voters.empty());
       },
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + std::to_string(c.id));
    State s = sample();
    // Rows without preparation pass {}, an empty std::function, which throws if called.
    if (c.setup) c.setup(s);
    // Read after the setup, so only what apply adds is measured.
    uint64_t before = s.changes;
    EXPECT_TRUE(model::apply(s, c.op, c.id));
    c.check(s);
    EXPECT_EQ(s.changes - before, c.changes);
  }
}

TEST(SocialApply, UnknownNamesChangeNothing) {
  // Names must match exactly: another case, a hyphen for the underscore or a trailing space is
  // enough to be refused.
  for (const char* op : {"Approve", "poll-open", "", "jump", "approve "}) {
    State s = sample();
    // Comment 1 exists in the sample, so the name alone can be the reason for the refusal.
    EXPECT_FALSE(model::apply(s, op, 1)) << op;
    // A refused name does not even earn the one change that apply adds for a known one.
    EXPECT_EQ(s.changes, 0u);
    EXPECT_EQ(ids(s.queue), (Ids{1, 2}));
  }
}

}  // namespace tavlin_4
