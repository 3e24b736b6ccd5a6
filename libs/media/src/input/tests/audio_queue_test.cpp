/*
 * Checks how AudioQueue mixes queued samples into an output buffer, consumes what it mixed and
 * bounds its backlog, and how sinks turns raw bytes into floats. Most queues are filled with ramps
 * whose values count up by one, so the value found at a position tells which appended sample it
 * is.
 */
#include "tavlin_media/audio_queue.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "tavlin_media/sinks.hpp"

namespace tavlin_media {
namespace {

std::vector<float> ramp(size_t n, float start = 0.0f) {
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), start);
  return v;
}

TEST(AudioQueue, EmptyQueueLeavesOutputAndGivesZeroPeaks) {
  AudioQueue q;
  std::vector<float> out(64, 0.25f);
  EXPECT_EQ(q.mix_into(out, 1.0f), std::make_pair(0.0f, 0.0f));
  EXPECT_EQ(out, std::vector<float>(64, 0.25f));
}

TEST(AudioQueue, MixesOnlyWhatFitsAndKeepsTheRest) {
  AudioQueue q;
  q.append(ramp(100));
  std::vector<float> out(64, 1.0f);
  q.mix_into(out, 1.0f);
  for (size_t i = 0; i < 64; ++i) EXPECT_EQ(out[i], 1.0f + float(i)) << i;
  ASSERT_EQ(q.size(), 36u);
  EXPECT_EQ(q[0], 64.0f);  // the oldest left is the 65th appended

  AudioQueue short_queue;
  // The ramp starts at 1 so that every mixed position differs from the untouched zeros after it.
  short_queue.append(ramp(10, 1.0f));
  std::vector<float> out2(64, 0.0f);
  short_queue.mix_into(out2, 1.0f);
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(out2[i], float(i + 1));
  for (size_t i = 10; i < 64; ++i) EXPECT_EQ(out2[i], 0.0f) << "position " << i << " must stay untouched";
  EXPECT_TRUE(short_queue.empty());
}

TEST(AudioQueue, GainAddsAndPeaksPerChannelWithoutClamping) {
  AudioQueue q;
  q.append(std::vector<float>{0.8f, -0.6f});
  std::vector<float> out{0.1f, 0.2f};
  auto [left, right] = q.mix_into(out, 0.5f);
  // Samples alternate left and right: 0.1 + 0.8 * 0.5 = 0.5 and 0.2 - 0.6 * 0.5 = -0.1. The peaks
  // are the absolute queued samples after gain, 0.4 and 0.3, without what the output already held.
  EXPECT_FLOAT_EQ(out[0], 0.5f);
  EXPECT_FLOAT_EQ(out[1], -0.1f);
  EXPECT_FLOAT_EQ(left, 0.4f);
  EXPECT_FLOAT_EQ(right, 0.3f);

  q.append(std::vector<float>{0.9f, 0.9f});
  std::vector<float> loud{0.9f, -0.9f};
  q.mix_into(loud, 1.0f);
  EXPECT_FLOAT_EQ(loud[0], 1.8f);  // sums beyond full scale are kept
  EXPECT_FLOAT_EQ(loud[1], 0.0f);
}

TEST(AudioQueue, NanLeavesPeakUnchanged) {
  AudioQueue q;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Left receives 0.3 then NaN, right NaN then 0.2, so a NaN must be ignored both after and before
  // a real sample.
  q.append(std::vector<float>{0.3f, nan, nan, 0.2f});
  std::vector<float> out(4, 0.0f);
  auto [left, right] = q.mix_into(out, 1.0f);
  EXPECT_FLOAT_EQ(left, 0.3f);
  EXPECT_FLOAT_EQ(right, 0.2f);
}

TEST(AudioQueue, BoundKeepsTheNewestSamples) {
  struct Case {
    std::vector<size_t> batches;
  };
  // The cases overflow in a single batch, across two batches, and by a last batch of only one or
  // two samples.
  for (const auto& c : {Case{{40000}}, Case{{20000, 20000}}, Case{{31999, 2}}, Case{{32000, 1}}}) {
    AudioQueue q;
    float next = 0.0f;
    for (size_t n : c.batches) {
      q.append(ramp(n, next));
      next += float(n);
    }
    ASSERT_EQ(q.size(), AudioQueue::kMaxSamples);
    // The ramp runs on across batches, so `next` equals the number of samples appended and the
    // oldest kept is `next` minus the bound. Floats hold whole numbers of this size exactly, which
    // allows the exact comparison.
    EXPECT_EQ(q[0], next - float(AudioQueue::kMaxSamples)) << "oldest kept";
    EXPECT_EQ(q[q.size() - 1], next - 1.0f) << "newest kept";
  }
  AudioQueue small;
  small.append(ramp(100));
  EXPECT_EQ(small.size(), 100u);
}

TEST(Sinks, BytesBecomeLittleEndianFloatsIgnoringATail) {
  const float values[2] = {0.5f, -1.0f};
  uint8_t bytes[10] = {};
  std::memcpy(bytes, values, 8);
  // Ten bytes make two floats and a tail of two; the tail is non-zero so that reading it would
  // show.
  bytes[8] = 0xff;
  bytes[9] = 0x7f;
  const auto samples = sinks::samples_from_bytes(bytes, sizeof bytes);
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0], 0.5f);
  EXPECT_EQ(samples[1], -1.0f);
  EXPECT_TRUE(sinks::samples_from_bytes(bytes, 3).empty());
}

}  // namespace
}  // namespace tavlin_media
