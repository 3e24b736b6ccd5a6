/*
 * Checks that pcm_encode and pcm_decode convert between floats and little-endian 16-bit samples
 * with the same scale, 32767.
 */
#include "tavlin_replay/store/pcm.hpp"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace tavlin_3::store {
namespace {

// 0.5 scales to 16383.5 and rounds away from zero to 16384; input beyond ±1 clamps, so -32768 is
// not expected.
TEST(Pcm, EncodeRoundsAndSaturates) {
  struct Case {
    float in;
    int16_t out;
  } cases[] = {{1.5f, 32767}, {-1.0f, -32767}, {-3.0f, -32767},
               {0.00001f, 0}, {0.5f, 16384},   {-0.5f, -16384}};
  for (const auto& c : cases) {
    float s[1] = {c.in};
    auto b = pcm_encode(s);
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(int16_t(uint16_t(b[0]) | uint16_t(b[1]) << 8), c.out) << c.in;
  }
  std::vector<uint8_t> odd = {0xff, 0x7f, 0x01, 0x80, 0x33};
  auto d = pcm_decode(odd);
  ASSERT_EQ(d.size(), 2u);  // trailing odd byte ignored
  EXPECT_FLOAT_EQ(d[0], 1.0f);
  EXPECT_FLOAT_EQ(d[1], -1.0f);
}

}  // namespace
}  // namespace tavlin_3::store
