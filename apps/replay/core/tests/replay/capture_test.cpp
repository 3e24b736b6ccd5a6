#include "tavlin_replay/replay/capture.hpp"

#include <gtest/gtest.h>

namespace tavlin_3::replay {
namespace {

TEST(AudioCapture, PerTick) {
  EXPECT_EQ(AudioCapture(30).per_tick, 3200u);
  EXPECT_EQ(AudioCapture(7).per_tick, 13714u);
  EXPECT_EQ(AudioCapture(25).per_tick, 3840u);
}

TEST(AudioCapture, PrimesPadsAndStopsAfterASilentSecond) {
  AudioCapture cap(30);
  std::vector<float> chunk;
  std::vector<float> some(3000, 0.25f);
  // Late sound: nothing until two ticks' worth (6400 samples) are pending.
  EXPECT_FALSE(cap.capture(some, chunk));
  EXPECT_FALSE(cap.capture(some, chunk));
  EXPECT_TRUE(cap.capture(some, chunk));  // 9000 pending
  ASSERT_EQ(chunk.size(), 3200u);
  EXPECT_EQ(chunk[3199], 0.25f);
  EXPECT_TRUE(cap.capture({}, chunk));  // 5800 -> 2600 left
  EXPECT_TRUE(cap.capture({}, chunk));  // the last 2600, padded with zeros
  EXPECT_EQ(chunk[2599], 0.25f);
  EXPECT_EQ(chunk[2600], 0.0f);
  // Then silence is stored for up to fps ticks without sound.
  int yielded = 0;
  while (cap.capture({}, chunk)) ++yielded;
  EXPECT_EQ(yielded, 30);
  EXPECT_FALSE(cap.primed);
  EXPECT_FALSE(cap.capture(some, chunk));  // primes again from scratch
}

TEST(AudioCapture, BacklogIsCutToTwoTicks) {
  AudioCapture cap(30);
  std::vector<float> chunk;
  std::vector<float> lots(20000);
  for (size_t i = 0; i < lots.size(); ++i) lots[i] = float(i);
  ASSERT_TRUE(cap.capture(lots, chunk));
  // 20000 > 4 * 3200: the oldest 13600 go, 6400 stay, one tick is taken.
  EXPECT_EQ(chunk[0], 13600.0f);
  EXPECT_EQ(cap.pending_size(), 3200u);
}

}  // namespace
}  // namespace tavlin_3::replay
