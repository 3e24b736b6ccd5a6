#include "tavlin/error.hpp"

#include <gtest/gtest.h>

namespace {

tavlin::Result<int> open_device(bool ok) {
  if (!ok) return tavlin::fail("device not found: {}", "Cam 1");
  return 7;
}

TEST(Error, ContextChainsJoinOuterFirst) {
  auto r = open_device(false);
  ASSERT_FALSE(r);
  tavlin::Error e = r.error();
  e.context("start input").context("add camera");
  EXPECT_EQ(tavlin::to_string(e), "add camera: start input: device not found: Cam 1");
  EXPECT_EQ(e.cause(), "device not found: Cam 1");
  EXPECT_EQ(fmt::format("Problem: {}", e), "Problem: add camera: start input: device not found: Cam 1");
}

TEST(Error, WithContextPassesSuccessThrough) {
  EXPECT_EQ(*tavlin::with_context(open_device(true), "x"), 7);
  EXPECT_EQ(tavlin::with_context(open_device(false), "start").error().to_string(),
            "start: device not found: Cam 1");
}

}  // namespace
