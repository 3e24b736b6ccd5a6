/*
 * Checks the PCM conversion, the JPEG tick rounding and the per-tick sound capture against fixed
 * numbers. The longer capture test feeds one AudioCapture call by call, and each result depends on
 * the samples left pending by the calls before it, so their order matters.
 */
#include "tavlin_replay/engine.hpp"
#include "tavlin_replay/jpeg.hpp"

#include <gtest/gtest.h>

namespace tavlin_3::replay {
namespace {

TEST(Pcm, EncodeRoundsAndSaturates) {
  struct Case {
    float in;
    int16_t out;
  } cases[] = {{1.5f, 32767}, {-1.0f, -32767}, {-3.0f, -32767}, {0.00001f, 0}, {0.5f, 16384}, {-0.5f, -16384}};
  for (const auto& c : cases) {
    float s[1] = {c.in};
    auto b = pcm_encode(s);
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(int16_t(uint16_t(b[0]) | uint16_t(b[1]) << 8), c.out) << c.in;
  }
  // Low byte first, 0x7fff is 32767 and 0x8001 is -32767, which decode to exactly 1.0 and -1.0.
  std::vector<uint8_t> odd = {0xff, 0x7f, 0x01, 0x80, 0x33};
  auto d = pcm_decode(odd);
  ASSERT_EQ(d.size(), 2u);  // trailing odd byte ignored
  EXPECT_FLOAT_EQ(d[0], 1.0f);
  EXPECT_FLOAT_EQ(d[1], -1.0f);
}

TEST(Jpeg, PresentationTimeRoundsToTheNearestTick) {
  // Integer division gives 33333333 ns, so the cases sit at about 0.6, 0.4, 0, 7 and just over 7.5
  // ticks.
  const uint64_t frame_ns = 1'000'000'000 / 30;
  struct Case {
    uint64_t pts;
    uint64_t tick;
  } cases[] = {{frame_ns * 6 / 10, 1}, {frame_ns * 4 / 10, 0}, {0, 0}, {frame_ns * 7, 7}, {frame_ns * 7 + frame_ns / 2 + 1, 8}};
  for (const auto& c : cases) EXPECT_EQ(jpeg::Encoder::tick_of(c.pts, frame_ns), c.tick) << c.pts;
  // Starts like a JPEG but holds no picture, so decoding must report failure.
  EXPECT_FALSE(jpeg::decode(std::vector<uint8_t>{0xff, 0xd8, 0x00, 0x01}));
}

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
  // 6000 are pending now, still under 6400.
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
  // The counter has to pass 30, so the 31st empty call is the first to return false.
  EXPECT_EQ(yielded, 30);
  EXPECT_FALSE(cap.primed);
  EXPECT_FALSE(cap.capture(some, chunk));  // primes again from scratch
}

TEST(AudioCapture, BacklogIsCutToTwoTicks) {
  AudioCapture cap(30);
  std::vector<float> chunk;
  std::vector<float> lots(20000);
  // Each sample holds its own index, so chunk[0] shows how many were dropped.
  for (size_t i = 0; i < lots.size(); ++i) lots[i] = float(i);
  ASSERT_TRUE(cap.capture(lots, chunk));
  // 20000 > 4 * 3200: the oldest 13600 go, 6400 stay, one tick is taken.
  EXPECT_EQ(chunk[0], 13600.0f);
  EXPECT_EQ(cap.pending_size(), 3200u);
}

}  // namespace
}  // namespace tavlin_3::replay
