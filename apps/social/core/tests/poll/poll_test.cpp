/*
 * Drives a poll value directly, with no server or lock around it. The cases set its fields, feed
 * it messages through vote, swap its spec or reset it, and then read counts, voters and results.
 * Counts and voters are checked side by side, because one holds the tally and the other remembers
 * which option a voter got. A fresh poll is closed, so cases that expect votes to count open it
 * first.
 */
#include "tavlin_social/poll/poll.hpp"

#include <gtest/gtest.h>

namespace tavlin_4 {

using poll_::Poll;
using poll_::PollSpec;

TEST(SocialPollSpec, DefaultsAndOptionFor) {
  PollSpec spec;
  EXPECT_EQ(spec.question, "");
  ASSERT_EQ(spec.options.size(), 2u);
  EXPECT_EQ(spec.options[0].keywords, "1, #A");
  EXPECT_EQ(spec.options[1].keywords, "2, #B");
  EXPECT_EQ(PollSpec::option_for(2).keywords, "3, #C");
  // The argument is a zero-based position: the number is position plus one and the letter is 'A'
  // plus position, so 26 gives 27 and '[', the ASCII character after 'Z'.
  EXPECT_EQ(PollSpec::option_for(26).keywords, "27, #[");  // past 'Z'
  EXPECT_EQ(PollSpec::option_for(0).label, "");
}

TEST(SocialPollTokens, Table) {
  using V = std::vector<std::string>;
  EXPECT_EQ(poll_::tokens("Vote #A!"), (V{"vote", "#a"}));
  EXPECT_EQ(poll_::tokens("  (1)  ...  "), (V{"1"}));
  EXPECT_EQ(poll_::tokens("¿Sí?"), (V{"sí"}));
}

// Each case: a fresh open poll with the default options unless `options`
// is given, one message; whether it is a vote and for which option.
TEST(SocialPollVote, Table) {
  // "1 or 2" names two options and counts for neither, while "#b #B" names one option twice and is
  // a single vote for position 1. "12" is a token of its own.
  struct Case {
    const char* text;
    bool vote;
    int option;  // -1: none counted
  } cases[] = {
      {"1", true, 0},    {"#a", true, 0},       {"I pick #A!", true, 0}, {"#A.", true, 0},
      {"a", false, -1},  {"1 or 2", false, -1}, {"2", true, 1},          {"  2  ", true, 1},
      {"12", false, -1}, {"#b #B", true, 1},    {"", false, -1},
  };
  for (const auto& c : cases) {
    Poll p;
    p.open = true;
    EXPECT_EQ(p.vote("Twitch:x", c.text), c.vote) << c.text;
    if (c.option >= 0) {
      std::vector<uint32_t> want(2, 0);
      want[c.option] = 1;
      EXPECT_EQ(p.counts, want) << c.text;
    } else {
      EXPECT_TRUE(p.voters.empty()) << c.text;
    }
  }
}

TEST(SocialPollVote, MultiWordKeyword) {
  Poll p;
  p.open = true;
  p.spec.options = {{"Yes", "big yes"}, {"No", "no"}};
  // Voter ids differ from line to line, so the first-vote rule cannot hide how the keyword
  // matched.
  EXPECT_TRUE(p.vote("a", "BIG  YES") == false);  // whole message differs (two spaces)
  EXPECT_TRUE(p.vote("b", "Big Yes"));
  EXPECT_FALSE(p.vote("c", "big yes please"));
  EXPECT_EQ(p.counts, (std::vector<uint32_t>{1, 0}));
}

TEST(SocialPollVote, FirstVoteStandsAndClosedPollIgnores) {
  Poll p;
  EXPECT_FALSE(p.vote("v", "1"));  // closed
  p.open = true;
  EXPECT_TRUE(p.vote("v", "1"));
  EXPECT_TRUE(p.vote("v", "2"));  // still a vote, but does not move
  EXPECT_EQ(p.counts, (std::vector<uint32_t>{1, 0}));
  EXPECT_EQ(p.voters.at("v"), 0u);
}

TEST(SocialPollSetSpec, LabelsKeepVotesKeywordsReset) {
  Poll p;
  p.open = true;
  p.visible = true;
  p.vote("v", "1");
  PollSpec renamed = p.spec;
  renamed.question = "Q?";
  renamed.options[0].label = "Cats";
  p.set_spec(renamed);
  EXPECT_EQ(p.counts, (std::vector<uint32_t>{1, 0}));
  EXPECT_EQ(p.spec.question, "Q?");

  PollSpec rekeyed = p.spec;
  rekeyed.options[1].keywords = "2, #b";  // case change counts as a change
  p.set_spec(rekeyed);
  EXPECT_EQ(p.counts, (std::vector<uint32_t>{0, 0}));
  EXPECT_TRUE(p.voters.empty());
  EXPECT_TRUE(p.open && p.visible);

  // Voters was emptied by the rekeying, so "v" can vote again; that gives the longer spec a vote
  // to discard.
  p.vote("v", "1");
  PollSpec longer = p.spec;
  longer.options.push_back(PollSpec::option_for(2));
  p.set_spec(longer);
  EXPECT_EQ(p.counts, (std::vector<uint32_t>{0, 0, 0}));
}

TEST(SocialPollResults, Table) {
  struct Case {
    std::vector<uint32_t> counts;
    size_t options;
    uint64_t total;
    std::vector<uint32_t> percent;
    std::optional<size_t> leading;
  } cases[] = {
      {{0, 0}, 2, 0, {0, 0}, std::nullopt}, {{}, 2, 0, {0, 0}, std::nullopt},
      {{1, 1, 1}, 3, 3, {33, 33, 33}, 2},   {{3, 3, 0}, 3, 6, {50, 50, 0}, 1},
      {{3, 5, 5}, 3, 13, {23, 38, 38}, 2},  {{1, 7}, 2, 8, {13, 88}, 1},  // 12.5 rounds away from zero
      {{2, 1}, 2, 3, {67, 33}, 0},          {{4}, 3, 4, {100, 0, 0}, 0},  // positions beyond counts hold 0
  };
  for (const auto& c : cases) {
    Poll p;
    p.spec.options.clear();
    for (size_t i = 0; i < c.options; ++i) p.spec.options.push_back(PollSpec::option_for(i));
    // Counts are set without votes. For {3, 5, 5}, 5/13 is 38.46 and gives 38, so percentages may
    // add up to 99; the tie goes to the later position, 2.
    p.counts = c.counts;
    auto r = p.results();
    EXPECT_EQ(r.total, c.total);
    EXPECT_EQ(r.percent, c.percent);
    EXPECT_EQ(r.leading, c.leading);
  }
}

TEST(SocialPollReset, ClearsVotesKeepsFlags) {
  Poll p;
  p.open = true;
  p.vote("a", "1");
  p.reset();
  EXPECT_EQ(p.counts, (std::vector<uint32_t>{0, 0}));
  EXPECT_TRUE(p.voters.empty());
  EXPECT_TRUE(p.open);
}

}  // namespace tavlin_4
