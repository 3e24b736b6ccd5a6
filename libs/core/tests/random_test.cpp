#include "tavlin/random.hpp"

#include <gtest/gtest.h>

#include <array>
#include <set>

namespace {

TEST(Random, TokensAre32LowerHexDigitsAndDiffer) {
  std::set<std::string> seen;
  std::array<int, 16> digit_counts{};
  for (int i = 0; i < 200; ++i) {
    const std::string t = tavlin::random::token();
    ASSERT_EQ(t.size(), 32u);
    for (char c : t) {
      ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << t;
      ++digit_counts[c <= '9' ? c - '0' : c - 'a' + 10];
    }
    seen.insert(t);
  }
  EXPECT_EQ(seen.size(), 200u);
  // 6400 digits: each of the 16 appears about 400 times; a stuck nibble or
  // a missing half of the alphabet falls far outside this band.
  for (int n : digit_counts) {
    EXPECT_GT(n, 250);
    EXPECT_LT(n, 550);
  }
}

TEST(Random, FillsLongBuffersWhole) {
  std::array<unsigned char, 4096> a{}, b{};
  tavlin::random::fill(a);
  tavlin::random::fill(b);
  EXPECT_NE(a, b);
  int zeros = 0;
  for (unsigned char x : a) zeros += x == 0;
  EXPECT_LT(zeros, 64);  // about 16 expected; an unfilled tail would be thousands
}

}  // namespace
