/*
 * Checks that simultaneous first calls to init_gstreamer() succeed and a later one agrees, and
 * that generated pattern frames have the asked count and size and change over time.
 */
#include "tavlin_media/gstreamer.hpp"

#include <gst/gst.h>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tavlin_test/frames.hpp"

namespace {

TEST(Gstreamer, StartsOnceFromManyThreadsAndKeepsItsOutcome) {
  std::vector<std::thread> threads;
  // One int per thread: each writes its own element, whereas vector<bool> would pack neighbours
  // into shared bytes and make the writes race.
  std::vector<int> ok(8, 0);
  for (size_t i = 0; i < ok.size(); ++i) {
    threads.emplace_back([&ok, i] { ok[i] = tavlin_media::init_gstreamer().has_value() ? 1 : 0; });
  }
  for (auto& t : threads) t.join();
  for (int v : ok) EXPECT_EQ(v, 1);
  EXPECT_TRUE(gst_is_initialized());
  auto again = tavlin_media::init_gstreamer();
  EXPECT_TRUE(again) << again.error().to_string();
}

TEST(Gstreamer, PatternFramesAreMovingPicturesOfTheAskedSize) {
  ASSERT_TRUE(tavlin_media::init_gstreamer());
  const auto frames = tavlin_test::pattern_frames(64, 48, 5, 60);
  ASSERT_EQ(frames.size(), 5u);
  for (const auto& f : frames) {
    EXPECT_EQ(f->width, 64u);
    EXPECT_EQ(f->height, 48u);
    EXPECT_EQ(f->data.size(), 64u * 48u * 4u);
  }
  EXPECT_NE(frames[0]->data, frames[4]->data) << "the ball moves";
  EXPECT_TRUE(tavlin_test::pattern_frames(64, 48, 0).empty());
}

}  // namespace
