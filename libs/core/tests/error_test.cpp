/*
 * Tests how errors gather context and how TAVLIN_TRY unwraps a result or returns early. Small
 * helpers that succeed or fail on request supply the results, with a fixed error text to compare
 * against.
 */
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
  // Each call puts its text in front, so the last one added is read first, while cause() stays the
  // innermost message.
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

// Each step counts how far it got, so an early return shows in `reached`.
tavlin::Result<void> check(bool ok) {
  if (!ok) return tavlin::fail("check failed");
  return {};
}

// On full success this gives 7 + (7 + 1) = 15.
tavlin::Result<int> add_devices(bool first, bool second, bool third, int& reached) {
  reached = 0;
  int a = TAVLIN_TRY(open_device(first));
  reached = 1;
  // TAVLIN_TRY also has to work as a plain statement on a Result that holds no value.
  TAVLIN_TRY(check(second));
  reached = 2;
  int b = TAVLIN_TRY(open_device(third)) + 1;  // inside a larger expression
  reached = 3;
  return a + b;
}

TEST(Error, TryReturnsTheFirstErrorAndGivesValuesOtherwise) {
  struct Case {
    bool first, second, third;
    int reached;
    std::string result;
  };
  const Case cases[] = {
      {true, true, true, 3, "15"},
      {false, true, true, 0, "device not found: Cam 1"},
      {true, false, true, 1, "check failed"},
      {true, true, false, 2, "device not found: Cam 1"},
  };
  for (const auto& c : cases) {
    // Starts at -1 so that a call that never set `reached` cannot pass for 0.
    int reached = -1;
    auto r = add_devices(c.first, c.second, c.third, reached);
    EXPECT_EQ(reached, c.reached);
    EXPECT_EQ(r ? std::to_string(*r) : r.error().to_string(), c.result);
  }
}

TEST(Error, TryMovesTheValueOut) {
  auto read = []() -> tavlin::Result<std::string> {
    tavlin::Result<std::string> text = std::string(100, 'x');
    std::string taken = TAVLIN_TRY(text);
    // The size of `text` after the macro shows whether it was moved: a copy would end the string
    // in "100", not "0".
    return taken + std::to_string(text->size());
  };
  EXPECT_EQ(*read(), std::string(100, 'x') + "0");
}

}  // namespace
