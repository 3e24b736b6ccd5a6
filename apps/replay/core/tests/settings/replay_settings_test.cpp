/*
 * Checks the plain settings value: its defaults, how it compares, how the cache folder is worked
 * out and how unusable numbers are replaced. Comparison looks at the stored fields, while
 * cache_root works on a trimmed copy of the folder text, so two unequal settings can share one
 * root.
 */
#include "tavlin_replay/settings/replay_settings.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "tavlin_test/env.hpp"

namespace tavlin_3::settings {
namespace {

TEST(ReplaySettings, DefaultsAndEquality) {
  ReplaySettings s;
  EXPECT_EQ(s.width, 1280u);
  EXPECT_EQ(s.height, 720u);
  EXPECT_EQ(s.fps, 30u);
  EXPECT_EQ(s.buffer_secs, 90u);
  EXPECT_EQ(s.jpeg_quality, 85u);
  EXPECT_FALSE(s.disk);
  EXPECT_EQ(s.disk_minutes, 60u);
  EXPECT_EQ(s.cache_dir, "");
  ReplaySettings a, b;
  a.cache_dir = "x";
  b.cache_dir = "x ";
  EXPECT_NE(a, b);  // same root, still different settings
  EXPECT_EQ(a.cache_root(), b.cache_root());
  b.cache_dir = "x";
  EXPECT_EQ(a, b);
  b.disk_minutes = 61;
  EXPECT_NE(a, b);
}

TEST(ReplaySettings, CacheRoot) {
  // Fixing the variable makes the fallback path the same on every machine. Blank text counts as no
  // folder, so spaces alone also lead to the fallback.
  tavlin_test::ScopedEnv cache_home("XDG_CACHE_HOME", "/some/cache");
  struct Case {
    std::string dir;
    std::string root;
  } cases[] = {
      {"", "/some/cache/tavlin/replay"},
      {"   ", "/some/cache/tavlin/replay"},
      {" \t/data/replay \n", "/data/replay"},
      {"/data/replay", "/data/replay"},
  };
  for (const auto& c : cases) {
    ReplaySettings s;
    s.cache_dir = c.dir;
    EXPECT_EQ(s.cache_root(), c.root) << "'" << c.dir << "'";
  }
}

TEST(ReplaySettings, MakeUsableReplacesOnlyBadFields) {
  struct Case {
    uint32_t width, height, fps;
    uint32_t want_w, want_h, want_fps;
    size_t replaced;
  } cases[] = {
      {1920, 1080, 60, 1920, 1080, 60, 0},
      {7680, 4320, 240, 7680, 4320, 240, 0},
      {1, 1, 1, 1, 1, 1, 0},
      {0, 720, 30, 1280, 720, 30, 1},
      {7681, 4321, 241, 1280, 720, 30, 3},
      {640, 0, 0, 640, 720, 30, 2},
  };
  for (const auto& c : cases) {
    ReplaySettings s;
    s.width = c.width;
    s.height = c.height;
    s.fps = c.fps;
    // 7 differs from the default of 90, so a reset of the whole object would be noticed.
    s.buffer_secs = 7;
    auto replaced = s.make_usable();
    EXPECT_EQ(s.width, c.want_w);
    EXPECT_EQ(s.height, c.want_h);
    EXPECT_EQ(s.fps, c.want_fps);
    EXPECT_EQ(s.buffer_secs, 7u);
    EXPECT_EQ(replaced.size(), c.replaced) << c.width << "x" << c.height << "@" << c.fps;
  }
}

}  // namespace
}  // namespace tavlin_3::settings
