/*
 * Checks the cursor that walks through a playlist of moments, one advance per output tick. An item
 * ends either in a cut, which carries the leftover frames on, or in a fade, during which the next
 * item already runs. When the last item ends, advance returns false and the cursor holds its
 * position.
 */
#include "tavlin_replay/playlist/cursor.hpp"

#include <gtest/gtest.h>

namespace tavlin_3::playlist {
namespace {

// Items get rising ids from 10, so a test only states lengths and the fade.
Cursor make(std::vector<uint64_t> lengths, uint32_t fade) {
  Cursor c;
  uint64_t id = 10;
  for (uint64_t n : lengths) c.items.push_back({id++, 2, n});
  c.fade_frames = fade;
  return c;
}

TEST(Cursor, FadeOverlapAndContinuation) {
  Cursor c = make({60, 20}, 15);
  // The 15 requested frames shrink to 10, half of the shorter item, so that a fade cannot use up
  // the 20-frame item.
  EXPECT_EQ(c.overlap(0), 10u);
  // The fade starts once 10 or fewer frames remain (offset 50).
  for (int i = 1; i < 50; ++i) {
    ASSERT_TRUE(c.advance(1.0));
    ASSERT_FALSE(c.fading()) << i;
  }
  ASSERT_TRUE(c.advance(1.0));
  ASSERT_TRUE(c.fading());
  EXPECT_EQ(c.fade()->fade_ticks, 1u);
  EXPECT_EQ(c.fade()->next_offset, 0.0);
  for (int i = 0; i < 9; ++i) ASSERT_TRUE(c.advance(1.0));
  EXPECT_EQ(c.fade()->fade_ticks, 10u);
  ASSERT_TRUE(c.advance(1.0));  // offset 60: first item done
  EXPECT_FALSE(c.fading());
  EXPECT_EQ(c.index, 1u);
  EXPECT_DOUBLE_EQ(c.offset, 10.0);  // carried on from the fade
}

TEST(Cursor, OneFrameMomentIsACut) {
  Cursor c = make({1, 40}, 15);
  // Half of one frame rounds down to 0, which leaves a cut.
  EXPECT_EQ(c.overlap(0), 0u);
  ASSERT_TRUE(c.advance(1.0));
  EXPECT_FALSE(c.fading());
  EXPECT_EQ(c.index, 1u);
  EXPECT_DOUBLE_EQ(c.offset, 0.0);
}

TEST(Cursor, CutCarriesTheRemainder) {
  Cursor c = make({3, 10}, 0);
  c.advance(1.5);
  c.advance(1.5);  // 3.0: done, remainder 0
  EXPECT_EQ(c.index, 1u);
  EXPECT_DOUBLE_EQ(c.offset, 0.0);
  Cursor d = make({3, 10}, 0);
  d.advance(2.0);
  d.advance(2.0);  // 4.0: one frame into the next
  EXPECT_EQ(d.index, 1u);
  EXPECT_DOUBLE_EQ(d.offset, 1.0);
}

TEST(Cursor, EndStaysOnLastFrame) {
  Cursor c = make({5}, 0);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(c.advance(1.0));
  EXPECT_FALSE(c.advance(1.0));
  // Offset 4 is the last of five frames. Further calls, even with a smaller step, return false and
  // leave it there.
  EXPECT_DOUBLE_EQ(c.offset, 4.0);
  EXPECT_EQ(c.index, 0u);
  EXPECT_FALSE(c.advance(0.5));
  EXPECT_FALSE(c.advance(1.0));
  EXPECT_DOUBLE_EQ(c.offset, 4.0);
  Cursor empty;
  EXPECT_FALSE(empty.advance(1.0));
}

TEST(Cursor, TotalFrames) {
  struct Case {
    std::vector<uint64_t> lengths;
    uint32_t fade;
    double speed;
    uint64_t total;
  } cases[] = {
      {{50}, 0, 1.0, 50},           {{50}, 0, 0.5, 100},     {{}, 0, 1.0, 1},
      {{60, 20}, 0, 1.0, 80},       {{60, 20}, 15, 1.0, 70},  // 10 frames of overlap
      {{90, 90, 90}, 15, 1.0, 240},                           // two 15-frame fades
      {{90, 90, 90}, 15, 2.0, 105},
  };
  for (const auto& c : cases) {
    Cursor cur = make(c.lengths, c.fade);
    EXPECT_EQ(cur.total_frames(c.speed), c.total) << c.lengths.size() << " items at " << c.speed;
  }
}

TEST(Cursor, TotalFramesAtZeroOrNegativeSpeedUsesTheFloor) {
  Cursor cur = make({50}, 0);
  const uint64_t floor_total = cur.total_frames(0.01);
  // 5000 steps of 0.01 in f64 land just below 50, so one more tick ends it.
  EXPECT_GE(floor_total, 5000u);
  EXPECT_LE(floor_total, 5001u);
  // A speed of 0 or below would never reach the end, so it is raised to 0.01 and gives the same
  // total.
  EXPECT_EQ(cur.total_frames(0.0), floor_total);
  EXPECT_EQ(cur.total_frames(-2.0), floor_total);
}

TEST(Cursor, FadeFramesForTransition) {
  EXPECT_EQ(fade_frames_for(Transition::Fade, 30), 15u);
  // Half a second, rounded up: 25 / 2 = 12.5 becomes 13.
  EXPECT_EQ(fade_frames_for(Transition::Fade, 25), 13u);
  EXPECT_EQ(fade_frames_for(Transition::Cut, 30), 0u);
}

}  // namespace
}  // namespace tavlin_3::playlist
