/*
 * Checks how raw incoming messages become stored comments, and the text helpers and key set that
 * this rests on. The first tests put literal inputs to the cleaning, word splitting, initials and
 * platform name functions. The push tests then follow a message through State: its key is
 * remembered first, block rules, votes and keywords may drop it, and a kept one goes to the front
 * of a bounded feed, with avatar queueing and auto-approval on the way. The last tests compare the
 * key set with a plain queue and set. Each test builds its own State, but message keys and the
 * next comment id are shared by the whole process.
 */
#include "tavlin_social/model/state.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <regex>
#include <set>

#include "tavlin/json.hpp"
#include "tavlin_social/server/answers.hpp"
#include "tavlin_social/settings/saved.hpp"
#include "tavlin_social/text/text.hpp"

namespace tavlin_4 {

using model::Incoming;
using model::Platform;
using model::State;

namespace {
// Counts across all tests, so each message built here has a key of its own. Push refuses a key it
// has seen, so a repeated one would make a message vanish for a reason the test is not about.
int key_seq = 0;
// With no user given the field stays empty, and push then uses the lower-cased author as the user
// key. Tests about blocking and voting depend on that.
Incoming msg(std::string text, std::string author = "Ana", std::string user = "") {
  Incoming in;
  in.key = "k" + std::to_string(++key_seq);
  in.user = std::move(user);
  in.author = std::move(author);
  in.text = std::move(text);
  return in;
}
}  // namespace

// White space controls turn into plain spaces, a CR LF pair into one space rather than two, and
// other control characters disappear. Existing runs of spaces and spaces at the ends are left
// alone, so cleaning does not trim.
TEST(SocialClean, Table) {
  struct Case {
    std::string in;
    size_t max;
    std::string out;
  } cases[] = {
      {"a\tb\r\nc", 400, "a b c"},
      {"  keep  spaces ", 400, "  keep  spaces "},
      {"x\x7f\xc2\x80\xc2\x9fy\xc2\xa0", 400, "xy\xc2\xa0"},  // DEL and C1 dropped, NBSP kept
      {"\x01\x02\x1b", 400, ""},
      {"\xc3\xa9\xc3\xa9\xc3\xa9", 2, "\xc3\xa9\xc3\xa9"},  // counts characters, not bytes
      {"\ta", 1, " "},                                      // a space made from a tab counts
      {"ab\xff", 400, "ab\xef\xbf\xbd"},                    // invalid byte becomes U+FFFD
  };
  // The input is printed on failure because the loop gives no other hint of which row broke.
  for (const auto& c : cases) EXPECT_EQ(model::clean(c.in, c.max), c.out) << c.in;
  EXPECT_EQ(model::clean(std::string(500, 'x'), 400), std::string(400, 'x'));
}

// Commas, semicolons and line breaks separate entries, while a space inside an entry belongs to
// it, so "Two Words" stays one entry.
TEST(SocialSplitWords, Table) {
  using V = std::vector<std::string>;
  EXPECT_EQ(text::split_words("Spam; \nEGGS,"), (V{"spam", "eggs"}));
  // Empty pieces between separators are dropped but duplicates stay, so code using the list has to
  // cope with the same word twice.
  EXPECT_EQ(text::split_words(" a , a ;;\n"), (V{"a", "a"}));
  // Lower-casing must cover letters outside ASCII too, or "ÄRGER" would keep its capital.
  EXPECT_EQ(text::split_words("ÄRGER, Two Words"), (V{"ärger", "two words"}));
  EXPECT_EQ(text::split_words(""), V{});
}

// At most two words count, and hyphens, dots and underscores separate words as spaces do:
// "j.r._tolkien" stops at "JR". Brackets around a word are skipped, but a first word made of
// punctuation alone gives "?" even when a name follows. The result can be longer than two letters,
// since the capital of "ß" is "SS": "ßa b" gives "SSB".
TEST(SocialInitials, Table) {
  struct Case {
    const char* author;
    const char* out;
  } cases[] = {
      {"ana maria", "AM"},  {"ana-maria", "AM"}, {"j.r._tolkien", "JR"}, {"Ana", "A"},
      {"!!! bob", "?"},     {"", "?"},           {"   ", "?"},           {"ana !!!", "A"},
      {"(ana) (bo)", "AB"}, {"straße", "S"},     {"ßa b", "SSB"},        {"élodie", "É"},
      {"42 x", "4X"},
  };
  for (const auto& c : cases) {
    model::Comment comment;
    comment.author = c.author;
    EXPECT_EQ(comment.initials(), c.out) << c.author;
  }
}

// The label and the name are separate strings: Manual is labelled "Tavlin" but named "Manual".
// Looking up a platform goes by the name and is case-sensitive.
TEST(SocialPlatform, NamesAndLabels) {
  EXPECT_EQ(model::label(Platform::Rss), "RSS");
  EXPECT_EQ(model::label(Platform::Irc), "IRC");
  EXPECT_EQ(model::label(Platform::Manual), "Tavlin");
  EXPECT_EQ(model::platform_name(Platform::Manual), "Manual");
  EXPECT_EQ(model::platform_from_name("YouTube"), Platform::YouTube);
  EXPECT_EQ(model::platform_from_name("youtube"), std::nullopt);
}

TEST(SocialPush, StoresCleanedComment) {
  State s;
  // A hundred letters exceed the sixty kept for a name, so the cut shows in both the author and
  // the user key derived from it.
  Incoming in = msg("a\tb\r\nc", std::string(100, 'N'));
  in.username = "handle\x01";
  in.avatar = "https://x/a.png";
  in.photo = "ftp://photo";
  auto id = s.push(Platform::Twitch, in);
  // Stops the test here if the push was refused, since the lines below read the id and the first
  // feed entry.
  ASSERT_TRUE(id);
  ASSERT_EQ(s.feed.size(), 1u);
  const auto& c = s.feed.front();
  EXPECT_EQ(c.id, *id);
  EXPECT_EQ(c.text, "a b c");
  EXPECT_EQ(c.author, std::string(60, 'N'));
  EXPECT_EQ(c.user, std::string(60, 'n'));  // lower-cased display name
  EXPECT_EQ(c.username, "handle");
  EXPECT_EQ(c.avatar, "https://x/a.png");
  EXPECT_EQ(c.photo, "ftp://photo");  // kept whatever its scheme
  // The seconds may start with 6 because a clock can report second 60 during a leap second.
  EXPECT_TRUE(std::regex_match(c.time, std::regex("[0-2][0-9]:[0-5][0-9]:[0-6][0-9]")));
  EXPECT_EQ(s.avatar_queue, std::vector<std::string>{"https://x/a.png"});
  EXPECT_EQ(s.changes, 1u);
}

TEST(SocialPush, IdsIncrease) {
  State s;
  auto a = s.push(Platform::Manual, msg("one"));
  auto b = s.push(Platform::Manual, msg("two"));
  ASSERT_TRUE(a && b);
  // Only the step from one id to the next is tested, since the starting value depends on what ran
  // earlier in the process.
  EXPECT_EQ(*b, *a + 1);
  EXPECT_EQ(s.feed.front().text, "two");  // newest first
}

// Each case pushes a comment into a state prepared by `setup`; the table says
// whether it is stored and which counters move.
TEST(SocialPush, DropTable) {
  // Each row's message gets its own key when the table is built, so no row can be dropped as a
  // repeat.
  struct Case {
    const char* name;
    std::function<void(State&)> setup;
    Incoming in;
    Platform platform;
    bool stored;
    uint64_t changes;
    uint64_t filtered;
  } cases[] = {
      {"blank text", [](State&) {}, msg(" \t\r\n\x01 "), Platform::Twitch, false, 0, 0},
      {"only wide white space", [](State&) {}, msg("\u3000\u00a0"), Platform::Twitch, false, 0, 0},
      {"leading space kept", [](State&) {}, msg("  hi"), Platform::Twitch, true, 1, 0},
      {"leading wide space kept", [](State&) {}, msg("\u3000hi"), Platform::Twitch, true, 1, 0},
      {"blocked user by key",
       [](State& s) {
         // The message's author is "Someone", not the "x" in the rule, so the match can only come
         // from platform and user key together.
         s.rules.blocked_users.push_back({Platform::Twitch, "u1", "x"});
       },
       msg("hi", "Someone", "u1"), Platform::Twitch, false, 0, 0},
      {"blocked user other platform",
       [](State& s) {
         s.rules.blocked_users.push_back({Platform::Kick, "u1", "x"});
       },
       msg("hi", "Someone", "u1"), Platform::Twitch, true, 1, 0},
      {"blocked user by name any case",
       [](State& s) {
         // The message carries no user, so its key is made from "ANA" in lower case and meets the
         // rule's "ana".
         s.rules.blocked_users.push_back({Platform::Irc, "ana", "Ana"});
       },
       msg("hi", "ANA"), Platform::Irc, false, 0, 0},
      {"blocked word inside word", [](State& s) { s.rules.blocked = {"spam"}; }, msg("no SPAMMING here"),
       Platform::Twitch, false, 0, 0},
      {"blocked word only in name", [](State& s) { s.rules.blocked = {"spam"}; }, msg("fine", "Spammer"),
       Platform::Twitch, true, 1, 0},
      {"keyword kept any case", [](State& s) { s.rules.only_keywords = {"question"}; }, msg("A QUESTION?"),
       Platform::Twitch, true, 1, 0},
      {"keyword missing filtered", [](State& s) { s.rules.only_keywords = {"question"}; }, msg("hello"),
       Platform::Twitch, false, 0, 1},
      {"vote hidden",
       [](State& s) {
         // A counted vote is one change and a stored comment is another. Hidden, this vote gives 1
         // change; the next row shows the same vote and gives 2.
         s.poll.open = true;
         s.rules.hide_votes = true;
       },
       msg("1"), Platform::Twitch, false, 1, 0},
      {"vote shown", [](State& s) { s.poll.open = true; }, msg("1"), Platform::Twitch, true, 2, 0},
      {"vote hidden before keyword filter",
       [](State& s) {
         // The text "#a" lacks the keyword, so if the keyword filter ran before the vote check,
         // the filtered counter would be 1 instead of 0.
         s.poll.open = true;
         s.rules.hide_votes = true;
         s.rules.only_keywords = {"zzz"};
       },
       msg("#a"), Platform::Twitch, false, 1, 0},
  };
  for (auto& c : cases) {
    State s;
    // Every row supplies a callable, if only an empty lambda, because calling an empty
    // std::function throws.
    c.setup(s);
    auto id = s.push(c.platform, c.in);
    EXPECT_EQ(id.has_value(), c.stored) << c.name;
    EXPECT_EQ(s.feed.size(), c.stored ? 1u : 0u) << c.name;
    EXPECT_EQ(s.changes, c.changes) << c.name;
    EXPECT_EQ(s.filtered, c.filtered) << c.name;
  }
}

TEST(SocialPush, KeySeenEvenWhenDropped) {
  State s;
  s.rules.blocked = {"bad"};
  Incoming first = msg("bad words");
  first.key = "twitch:1";
  EXPECT_FALSE(s.push(Platform::Twitch, first));
  // With the rule gone and a harmless text, the remembered key is the one thing left that can
  // refuse the second message. It must therefore be recorded before the block rules run.
  s.rules.blocked.clear();
  Incoming again = msg("good words");
  again.key = "twitch:1";
  EXPECT_FALSE(s.push(Platform::Twitch, again));
  EXPECT_TRUE(s.feed.empty());
}

TEST(SocialPush, VoteCountedWhenHidden) {
  State s;
  s.poll.open = true;
  s.rules.hide_votes = true;
  EXPECT_FALSE(s.push(Platform::Twitch, msg("vote #A!", "Ana")));
  // "#A" inside a longer text counts for the first option. Hiding affects the feed alone, not the
  // count.
  EXPECT_EQ(s.poll.counts, (std::vector<uint32_t>{1, 0}));
  // Voters are keyed by platform name and user key, so the same name on another platform is a
  // different voter.
  EXPECT_EQ(s.poll.voters.count("Twitch:ana"), 1u);
  // Same author with other letter case is the same voter.
  EXPECT_FALSE(s.push(Platform::Twitch, msg("2", "ANA")));
  // The second message names the other option: {1, 1} would mean a second voter was taken, and {0,
  // 1} that the vote had moved. The first vote stands.
  EXPECT_EQ(s.poll.counts, (std::vector<uint32_t>{1, 0}));
}

TEST(SocialPush, AvatarSchemesAndQueueOnce) {
  State s;
  const char* refused[] = {"HTTPS://x/a.png", "ftp://x/a.png", "javascript:alert(1)", "//x/a.png"};
  // The scheme has to be http or https in lower case. A refused picture does not refuse the
  // comment, which is stored without an avatar.
  for (auto* a : refused) {
    Incoming in = msg("t");
    in.avatar = a;
    s.push(Platform::Twitch, in);
    EXPECT_FALSE(s.feed.front().avatar) << a;
  }
  // Three comments share one address, which must be queued once, or the same picture would be
  // asked for three times.
  for (int i = 0; i < 3; ++i) {
    Incoming in = msg("t");
    in.avatar = "http://same/pic";
    s.push(Platform::Twitch, in);
  }
  EXPECT_EQ(s.avatar_queue, std::vector<std::string>{"http://same/pic"});
  // A cached address fills avatar_path at once and is not queued.
  s.avatar_queue.clear();
  // The cache is keyed by the picture's address, so a later comment with that address finds its
  // path without any work queued.
  s.avatar_cache["https://c/p"] = {"/cache/0123456789abcdef.png", nullptr};
  Incoming in = msg("t");
  in.avatar = "https://c/p";
  s.push(Platform::Twitch, in);
  EXPECT_EQ(s.feed.front().avatar_path, "/cache/0123456789abcdef.png");
  EXPECT_TRUE(s.avatar_queue.empty());
}

// Connectors hand over raw bytes (an IRC nick, a feed's picture link); what
// push stores must still write as JSON that reads back, or a favourite or a
// blocked person would make the settings file unreadable at the next start.
TEST(SocialPush, RawFieldsBecomeValidUtf8) {
  State s;
  Incoming in = msg("hi", "Ana", "nick\xff\xfe");
  in.avatar = "https://x/\xc3.png";
  in.photo = "http://p/\xe2\x82";
  auto id = s.push(Platform::Irc, in);
  ASSERT_TRUE(id);
  const auto& c = s.feed.front();
  // Neither byte can start a UTF-8 sequence, so each becomes one U+FFFD.
  EXPECT_EQ(c.user, "nick\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(c.avatar, "https://x/\xEF\xBF\xBD.png");
  // The text ends inside a three-byte sequence, and each of the two stray bytes is replaced
  // separately rather than the pair as one.
  EXPECT_EQ(c.photo, "http://p/\xEF\xBF\xBD\xEF\xBF\xBD");
  // The same raw nick is still the same author for blocking.
  s.toggle_favourite(*id);
  // Favourite first, then air, then block: blocking needs to find the comment by id, and the
  // favourite copy made here outlives the block.
  s.set_air(s.find(*id));
  s.block_author(*id);
  EXPECT_FALSE(s.push(Platform::Irc, msg("again", "Ana", "nick\xff\xfe")));

  tavlin_4::Saved saved;
  saved.favourites = s.favourites;
  saved.blocked_users = s.rules.blocked_users;
  auto back = tavlin_4::Saved::from_json(saved.to_json());
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, saved);

  // Blocking took the comment off the air, so the surviving favourite copy is aired again to put
  // the repaired fields through the JSON answer.
  s.set_air(s.favourites.front());
  EXPECT_TRUE(tavlin::json::parse(server::current_json(s)));
}

TEST(SocialPush, AutoApproveOnce) {
  State s;
  // The rule is listed twice and matches three times in the text, yet the comment may enter the
  // queue once.
  s.rules.auto_approve = {"go", "go"};
  auto id = s.push(Platform::Twitch, msg("go go GO"));
  ASSERT_EQ(s.queue.size(), 1u);
  EXPECT_EQ(s.queue[0].id, *id);
}

TEST(SocialPush, FeedBoundDropsOldestUnpinned) {
  State s;
  std::vector<uint64_t> ids;
  for (int i = 0; i < 500; ++i) ids.push_back(*s.push(Platform::Twitch, msg("c" + std::to_string(i))));
  // The feed is newest first, so after the push index 0 is the new comment and index 499 the
  // pinned ids[0]. With ids[1] dropped, ids[2] moves to index 498.
  s.pinned.insert(ids[0]);  // the oldest is pinned: the second oldest goes
  s.push(Platform::Twitch, msg("new"));
  ASSERT_EQ(s.feed.size(), 500u);
  EXPECT_EQ(s.feed.back().id, ids[0]);
  EXPECT_EQ(s.feed[498].id, ids[2]);
}

TEST(SocialPush, FeedBoundAllPinnedRemovesNewComment) {
  State s;
  s.rules.auto_approve = {"approve"};
  // With every older comment pinned, the newcomer is the only one the bound may remove.
  for (int i = 0; i < 500; ++i) s.pinned.insert(*s.push(Platform::Twitch, msg("c")));
  auto id = s.push(Platform::Twitch, msg("approve me"));
  // Push still returns an id although the comment has already left the feed, so a caller must not
  // assume that the id can be found there.
  ASSERT_TRUE(id);
  EXPECT_EQ(s.feed.size(), 500u);
  EXPECT_NE(s.feed.front().id, *id);
  // The queue holds its own copy, so an auto-approved comment survives being removed from the
  // feed.
  ASSERT_EQ(s.queue.size(), 1u);
  EXPECT_EQ(s.queue[0].id, *id);
}

TEST(SocialNextId, RaiseNeverLowers) {
  // The counter belongs to the process and stays raised after this test, so values are compared
  // with what it held at the start.
  uint64_t now = model::NEXT_ID.load();
  model::raise_next_id(now + 100);
  EXPECT_EQ(model::NEXT_ID.load(), now + 100);
  model::raise_next_id(5);
  EXPECT_EQ(model::NEXT_ID.load(), now + 100);
}

// The key set forgets its oldest keys once full; recent keys keep deduping.
TEST(SocialSeen, CapsAtLimitForgettingOldestFirst) {
  State s;
  EXPECT_EQ(s.seen.limit(), model::SEEN_MAX);
  // The surplus of 2,500 is the number of keys forgotten: k0 to k2499 go and k2500 is the oldest
  // left.
  const size_t total = model::SEEN_MAX + 2'500;
  for (size_t i = 0; i < total; ++i) s.seen.insert("k" + std::to_string(i));
  EXPECT_EQ(s.seen.size(), model::SEEN_MAX);
  EXPECT_FALSE(s.seen.contains("k0"));
  EXPECT_FALSE(s.seen.contains("k2499"));  // the last of the forgotten
  EXPECT_TRUE(s.seen.contains("k2500"));   // the oldest kept
  EXPECT_TRUE(s.seen.contains("k" + std::to_string(total - 1)));

  // A recent key still drops its comment; a forgotten one is taken again.
  Incoming recent = msg("again");
  // The key is set by hand because msg numbers its keys in the same "k" form; this one must be
  // among those still held.
  recent.key = "k" + std::to_string(total - 10);
  EXPECT_FALSE(s.push(Platform::Twitch, recent));
  Incoming old = msg("back");
  old.key = "k5";
  EXPECT_TRUE(s.push(Platform::Twitch, old));
  EXPECT_EQ(s.seen.size(), model::SEEN_MAX);
  EXPECT_FALSE(s.seen.contains("k2500"));  // pushed out by "k5"
}

TEST(SocialSeen, OrderTable) {
  // Kept and gone together name every key inserted. In the repeat row, "a" comes again while "a"
  // and "b" fill the set; it keeps its old place, so "c" pushes out "a". Had the repeat refreshed
  // it, "b" would have gone.
  struct Case {
    const char* name;
    size_t limit;
    std::vector<std::string> inserts;
    std::vector<std::string> kept;
    std::vector<std::string> gone;
  };
  const Case cases[] = {
      {"under the limit", 3, {"a", "b"}, {"a", "b"}, {}},
      {"one over", 3, {"a", "b", "c", "d"}, {"b", "c", "d"}, {"a"}},
      {"repeat does not refresh or count", 2, {"a", "b", "a", "c"}, {"b", "c"}, {"a"}},
      {"limit one", 1, {"a", "b", "c"}, {"c"}, {"a", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model::SeenKeys seen(c.limit);
    for (const auto& k : c.inserts) seen.insert(k);
    EXPECT_EQ(seen.size(), c.kept.size());
    for (const auto& k : c.kept) EXPECT_TRUE(seen.contains(k)) << k;
    for (const auto& k : c.gone) EXPECT_FALSE(seen.contains(k)) << k;
  }
}

// The block-at-a-time byte tests against a byte loop: every boundary byte
// at every place of texts around one and two blocks of eight and sixteen,
// so each lane and each tail are hit.
TEST(SocialText, AsciiTestsMatchAByteLoop) {
  // The values lie on both sides of each limit: 0x1F and 0x20, 0x7E and 0x7F, 0x7F and 0x80. DEL
  // matters most, being ASCII but not printable, so the two tests must disagree on it.
  const unsigned char probes[] = {0x00, 0x01, 0x09, 0x1F, 0x20, 0x21, 0x41,
                                  0x7E, 0x7F, 0x80, 0xA0, 0xC3, 0xFF};
  for (size_t length : {1, 7, 8, 9, 15, 16, 17, 21, 33, 40}) {
    for (size_t at = 0; at < length; ++at) {
      for (unsigned char probe : probes) {
        // The filler passes both tests, so the one probe byte alone decides the expected answer.
        std::string s(length, 'a');
        s[at] = static_cast<char>(probe);
        const bool printable = probe >= 0x20 && probe <= 0x7E;
        // The cast makes the message show the byte's number instead of a raw character.
        EXPECT_EQ(text::is_ascii(s), probe < 0x80) << length << " " << at << " " << int(probe);
        EXPECT_EQ(text::is_printable_ascii(s), printable) << length << " " << at << " " << int(probe);
      }
    }
  }
  EXPECT_TRUE(text::is_ascii(""));
  EXPECT_TRUE(text::is_printable_ascii(""));
  // A control byte after a byte that borrows must still be seen.
  EXPECT_FALSE(text::is_printable_ascii(std::string("abc\x01\x1f\x7f\x7e\x20xyz", 11)));
}

// Against a plain model (a queue and a set) over long random runs with
// many repeats, so that keys are found, forgotten and taken again while the
// table grows and entries are removed from the middle of probe runs.
TEST(SocialSeen, MatchesAPlainQueueAndSet) {
  for (size_t limit : {size_t{1}, size_t{2}, size_t{7}, size_t{50}, size_t{1000}}) {
    SCOPED_TRACE(limit);
    // Seeding with the limit repeats the same run each time, so a failing step number can be
    // reached again.
    std::mt19937 random(static_cast<uint32_t>(limit));
    // The keys number about three times the limit, so once the set is full roughly a third of the
    // draws are repeats and the others push a key out.
    std::uniform_int_distribution<int> pick(0, static_cast<int>(limit * 3));
    model::SeenKeys seen(limit);
    std::deque<std::string> order;
    std::set<std::string> keys;
    for (int n = 0; n < 20'000; ++n) {
      std::string key = "key-" + std::to_string(pick(random));
      const bool fresh = !keys.contains(key);
      // Stops at the first difference, since every later step would start from two sets that no
      // longer agree.
      ASSERT_EQ(seen.insert(key), fresh) << key << " at " << n;
      if (fresh) {
        keys.insert(key);
        order.push_back(key);
        if (order.size() > limit) {
          keys.erase(order.front());
          order.pop_front();
        }
      }
      ASSERT_EQ(seen.size(), keys.size());
    }
    // Asks for every key that could have been drawn, both ends included, so forgotten keys are
    // checked as well as held ones.
    for (int k = 0; k <= static_cast<int>(limit * 3); ++k) {
      const std::string key = "key-" + std::to_string(k);
      EXPECT_EQ(seen.contains(key), keys.contains(key)) << key;
    }
  }
}

TEST(SocialSeen, CopyKeepsOrderIndependently) {
  model::SeenKeys a(2);
  a.insert("x");
  a.insert("y");
  model::SeenKeys b(a);
  // The copy has the limit of two and its own record of age, so each set forgets by its own
  // inserts.
  a.insert("z");  // evicts x from a only
  EXPECT_TRUE(b.contains("x"));
  EXPECT_FALSE(a.contains("x"));
  b.insert("w");  // b's own order: evicts x
  EXPECT_FALSE(b.contains("x"));
  EXPECT_TRUE(b.contains("y"));
  EXPECT_FALSE(b.insert("y"));
  // "w" went into b alone, so it is still new to a.
  EXPECT_TRUE(a.insert("w"));
}

}  // namespace tavlin_4
