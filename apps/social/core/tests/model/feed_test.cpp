// The ring feed against std::deque, and the seen set's key blocks.
#include "tavlin_social/model/feed.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <set>
#include <vector>

#include "tavlin_social/model/state.hpp"

namespace tavlin_4 {

using model::Comment;
using model::Feed;
using model::Platform;

namespace {

// Texts long enough to live on the heap, so a slot that is moved twice,
// destroyed twice or never destroyed shows up under the sanitizers.
Comment comment(uint64_t id) {
  Comment c;
  c.id = id;
  c.platform = static_cast<Platform>(id % model::PLATFORM_COUNT);
  c.user = "user-" + std::to_string(id % 7);
  c.text = "a comment long enough for the heap, number " + std::to_string(id);
  if (id % 3 == 0) c.avatar = "https://example.org/avatar/" + std::to_string(id) + ".png";
  return c;
}

std::vector<uint64_t> ids_of(const auto& list) {
  std::vector<uint64_t> out;
  for (const auto& c : list) out.push_back(c.id);
  return out;
}

// Every way of reading the feed gives what the deque gives.
void expect_same(const Feed& feed, const std::deque<Comment>& model) {
  ASSERT_EQ(feed.size(), model.size());
  EXPECT_EQ(feed.empty(), model.empty());
  EXPECT_GE(feed.capacity(), feed.size());
  EXPECT_TRUE(std::equal(feed.begin(), feed.end(), model.begin(), model.end()));
  EXPECT_TRUE(std::equal(feed.rbegin(), feed.rend(), model.rbegin(), model.rend()));
  for (size_t i = 0; i < model.size(); ++i) ASSERT_EQ(feed[i], model[i]) << i;
  if (!model.empty()) {
    EXPECT_EQ(feed.front(), model.front());
    EXPECT_EQ(feed.back(), model.back());
  }
  EXPECT_EQ(feed.end() - feed.begin(), static_cast<std::ptrdiff_t>(model.size()));
}

}  // namespace

static_assert(std::random_access_iterator<Feed::iterator>);
static_assert(std::random_access_iterator<Feed::const_iterator>);

// Long random runs of every operation, so the ring wraps, grows while
// wrapped and erases across the wrap point.
TEST(SocialFeed, MatchesADeque) {
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    Feed feed;
    std::deque<Comment> model;
    uint64_t next = 1;
    for (int n = 0; n < 6'000; ++n) {
      const int op = std::uniform_int_distribution<int>(0, 99)(random);
      // Mostly growth at first, then a balance around a few hundred entries.
      const bool grow = model.size() < 300 && op < 60;
      if (grow || op < 35) {
        Comment c = comment(next++);
        if (op % 2 == 0) {
          feed.push_front(c);
          model.push_front(c);
        } else {
          EXPECT_EQ(feed.emplace_back(c).id, c.id);
          model.push_back(c);
        }
      } else if (model.empty()) {
        continue;
      } else if (op < 60) {
        feed.pop_back();
        model.pop_back();
      } else if (op < 80) {
        feed.pop_front();
        model.pop_front();
      } else if (op < 95) {
        const size_t at = std::uniform_int_distribution<size_t>(0, model.size() - 1)(random);
        auto next_it = feed.erase(feed.begin() + static_cast<std::ptrdiff_t>(at));
        auto model_next = model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
        EXPECT_EQ(next_it - feed.begin(), model_next - model.begin());
      } else if (op < 98) {
        const uint64_t mod = std::uniform_int_distribution<uint64_t>(2, 9)(random);
        auto pred = [mod](const Comment& c) { return c.id % mod == 0; };
        EXPECT_EQ(feed.erase_if(pred), std::erase_if(model, pred));
      } else {
        Feed copy(feed);  // copies are independent of the original
        copy.push_front(comment(0));
        expect_same(feed, model);
        Feed moved(std::move(copy));
        EXPECT_EQ(moved.size(), model.size() + 1);
        EXPECT_TRUE(copy.empty());
        feed = moved;
        feed.pop_front();
      }
      expect_same(feed, model);
      if (HasFatalFailure()) return;
    }
    feed.clear();
    EXPECT_TRUE(feed.empty());
    feed.push_front(comment(1));
    EXPECT_EQ(ids_of(feed), std::vector<uint64_t>{1});
  }
}

TEST(SocialFeed, ListAssignmentAndErasingThroughReverseIterators) {
  Feed feed = {comment(3), comment(2), comment(1)};
  EXPECT_EQ(ids_of(feed), (std::vector<uint64_t>{3, 2, 1}));
  feed = {comment(9)};
  EXPECT_EQ(ids_of(feed), std::vector<uint64_t>{9});
  feed = {comment(5), comment(4), comment(3), comment(2), comment(1)};
  // The oldest entry with an even id, found from the back.
  auto victim = std::find_if(feed.rbegin(), feed.rend(), [](const Comment& c) { return c.id % 2 == 0; });
  feed.erase(std::next(victim).base());
  EXPECT_EQ(ids_of(feed), (std::vector<uint64_t>{5, 4, 3, 1}));
  std::vector<Comment> copied(feed.begin(), feed.begin() + 2);
  EXPECT_EQ(ids_of(copied), (std::vector<uint64_t>{5, 4}));
}

// Held at its bound, the feed keeps one set of slots: in at the front, out
// at the back, newest first.
TEST(SocialFeed, StateFeedAtItsBoundKeepsItsSlots) {
  model::State s;
  for (int i = 0; i < 600; ++i) {
    model::Incoming in;
    in.key = "slot-" + std::to_string(i);
    in.author = "Ana";
    in.text = "comment " + std::to_string(i);
    ASSERT_TRUE(s.push(Platform::Twitch, std::move(in)));
  }
  const size_t slots = s.feed.capacity();
  EXPECT_LE(slots, 1024u);
  for (int i = 600; i < 3'000; ++i) {
    model::Incoming in;
    in.key = "slot-" + std::to_string(i);
    in.author = "Ana";
    in.text = "comment " + std::to_string(i);
    ASSERT_TRUE(s.push(Platform::Twitch, std::move(in)));
  }
  EXPECT_EQ(s.feed.capacity(), slots);
  ASSERT_EQ(s.feed.size(), model::FEED_MAX);
  EXPECT_EQ(s.feed.front().text, "comment 2999");
  EXPECT_EQ(s.feed.back().text, "comment 2500");
}

// Keys of every length (empty, across eight-byte words, longer than one
// block of key bytes, with NUL bytes) against a plain queue and set, with a
// limit small enough that blocks are emptied and freed many times.
TEST(SocialSeen, KeysOfAnyLengthMatchAPlainQueueAndSet) {
  std::mt19937 random(7);
  const size_t limit = 40;
  model::SeenKeys seen(limit);
  std::deque<std::string> order;
  std::set<std::string> keys;
  auto make_key = [&] {
    const int kind = std::uniform_int_distribution<int>(0, 99)(random);
    size_t length = kind < 2 ? 70'000 + kind : std::uniform_int_distribution<size_t>(0, 40)(random);
    std::string key(length, 'a');
    for (auto& ch : key) ch = "ab\0"[std::uniform_int_distribution<int>(0, 2)(random)];
    return key;
  };
  for (int n = 0; n < 20'000; ++n) {
    const std::string key = make_key();
    const bool fresh = !keys.contains(key);
    ASSERT_EQ(seen.insert(key), fresh) << n;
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
  for (const auto& k : order) EXPECT_TRUE(seen.contains(k));
  model::SeenKeys copy(seen);
  for (const auto& k : order) EXPECT_TRUE(copy.contains(k));
}

// A moved set takes the keys and their order; the moved-from one starts
// empty and forgets oldest first again.
TEST(SocialSeen, MoveTakesKeysAndOrder) {
  model::SeenKeys a(3);
  for (const char* k : {"p", "q", "r", "s"}) a.insert(k);  // "p" forgotten, next to go: "q"
  model::SeenKeys b(std::move(a));
  EXPECT_TRUE(b.insert("t"));
  EXPECT_FALSE(b.contains("q"));
  EXPECT_TRUE(b.contains("r"));
  EXPECT_TRUE(a.empty());
  for (const char* k : {"1", "2", "3", "4"}) EXPECT_TRUE(a.insert(k));
  EXPECT_FALSE(a.contains("1"));
  EXPECT_TRUE(a.contains("2"));
  a = std::move(b);
  EXPECT_TRUE(a.contains("t"));
  EXPECT_FALSE(a.contains("2"));
  EXPECT_TRUE(b.empty());
}

TEST(SocialSeen, LimitIsClamped) {
  EXPECT_EQ(model::SeenKeys(0).limit(), 1u);
  EXPECT_EQ(model::SeenKeys(SIZE_MAX).limit(), model::SeenKeys::MAX_LIMIT);
  EXPECT_GE(model::SeenKeys::MAX_LIMIT, model::SEEN_MAX);
}

// Equal hashes are never enough: keys that differ only in their last byte,
// in a NUL byte or in their length stay apart.
TEST(SocialSeen, ExactKeys) {
  model::SeenKeys seen;
  const std::string keys[] = {"Twitch:abcdefgh",    "Twitch:abcdefgi",     std::string("a\0", 2), "a", "",
                              std::string(1, '\0'), "Twitch:abcdefgh\x01", "twitch:abcdefgh"};
  for (const auto& k : keys) EXPECT_TRUE(seen.insert(k)) << k.size();
  for (const auto& k : keys) EXPECT_FALSE(seen.insert(k)) << k.size();
  EXPECT_EQ(seen.size(), std::size(keys));
  EXPECT_FALSE(seen.contains("Twitch:abcdefgj"));
  EXPECT_FALSE(seen.contains(std::string("a\0\0", 3)));
}

}  // namespace tavlin_4
