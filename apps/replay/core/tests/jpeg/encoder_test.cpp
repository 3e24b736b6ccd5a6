/*
 * Checks how the JPEG encoder maps a picture's timestamp back to its tick, and that decoding
 * broken data yields no picture.
 */
#include "tavlin_replay/jpeg/encoder.hpp"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace tavlin_3::jpeg {
namespace {

TEST(Jpeg, PresentationTimeRoundsToTheNearestTick) {
  // The integer division drops the fraction, leaving 33333333 ns.
  const uint64_t frame_ns = 1'000'000'000 / 30;
  struct Case {
    uint64_t pts;
    uint64_t tick;
  } cases[] = {{frame_ns * 6 / 10, 1},
               {frame_ns * 4 / 10, 0},
               {0, 0},
               {frame_ns * 7, 7},
               {frame_ns * 7 + frame_ns / 2 + 1, 8}};
  for (const auto& c : cases) EXPECT_EQ(Encoder::tick_of(c.pts, frame_ns), c.tick) << c.pts;
  EXPECT_FALSE(decode(std::vector<uint8_t>{0xff, 0xd8, 0x00, 0x01}));
}

}  // namespace
}  // namespace tavlin_3::jpeg
