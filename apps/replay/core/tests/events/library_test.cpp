/*
 * Checks the library of saved moments: how tag text is split, which moments a search shows, and
 * how lists are added and reordered. Each test works on values in memory and needs no engine.
 */
#include "tavlin_replay/events/library.hpp"

#include <gtest/gtest.h>

namespace tavlin_3::events {
namespace {

// Commas, semicolons and # separate tags, and runs of white space inside a tag shrink to one
// space. Duplicates are dropped regardless of case, keeping the first spelling, and parsing stops
// at 12 tags.
TEST(Tags, ParseTable) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {"  goal, #Goal ;save  #  keeper ,, ", {"goal", "save", "keeper"}},
      {"", {}},
      {"#;,", {}},
      {"free   kick\tgoal", {"free kick goal"}},
      {"A,a,B", {"A", "B"}},
      {"1,2,3,4,5,6,7,8,9,10,11,12,13", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_tags(c.text), c.want) << c.text;
}

// Every search word must occur somewhere in the name or tags, ignoring case and #, and the rating
// must reach the minimum.
TEST(Library, SearchRule) {
  Event e;
  e.name = "Keeper save";
  e.tags = {"goal"};
  e.rating = 3;
  struct Case {
    std::string search;
    uint8_t min_rating;
    bool shown;
  } cases[] = {
      {"#GOAL keeper", 0, true}, {"goal striker", 0, false}, {"", 0, true},    {"###", 0, true},
      {"  SAVE  ", 3, true},     {"save", 4, false},         {"oal", 0, true}, {"#", 5, false},
  };
  for (const auto& c : cases) EXPECT_EQ(Library::filtered(e, c.search, c.min_rating), c.shown) << c.search;
}

TEST(Library, ListsAndIds) {
  Library lib = Library::make();
  ASSERT_EQ(lib.lists.size(), 1u);
  EXPECT_EQ(lib.lists[0].id, 2u);
  EXPECT_EQ(lib.active, 2u);
  EXPECT_EQ(lib.lists[0].name, "List 1");
  // The library starts with one list, so 19 more reach the limit of 20.
  for (int i = 0; i < 19; ++i) ASSERT_TRUE(lib.add_list());
  EXPECT_EQ(lib.lists.back().name, "List 20");
  EXPECT_EQ(lib.active, lib.lists.back().id);
  EXPECT_FALSE(lib.add_list());
  EXPECT_EQ(lib.lists.size(), 20u);
}

TEST(Library, MoveWithin) {
  Library lib = Library::make();
  for (uint64_t id = 10; id < 14; ++id) {
    Event e;
    e.id = id;
    lib.lists[0].events.push_back(e);
  }
  auto order = [&] {
    std::vector<uint64_t> ids;
    for (const auto& e : lib.lists[0].events) ids.push_back(e.id);
    return ids;
  };
  // The target index counts after the item is taken out: 10 leaves place 0 and lands at place 2,
  // behind 11 and 12.
  lib.move_within(0, 0, 2);
  EXPECT_EQ(order(), (std::vector<uint64_t>{11, 12, 10, 13}));
  lib.move_within(0, 3, 0);
  EXPECT_EQ(order(), (std::vector<uint64_t>{13, 11, 12, 10}));
  lib.move_within(0, 1, 1);
  lib.move_within(0, 9, 0);  // out of range: nothing
  EXPECT_EQ(order(), (std::vector<uint64_t>{13, 11, 12, 10}));
}

}  // namespace
}  // namespace tavlin_3::events
