/*
 * Compares the shape drawing with slow per-pixel versions of the same rules, then pins a few
 * results by hand. Each random round draws one shape into two copies of the same background, ours
 * and want, and reports the first pixel that differs. The references compute coverage in floats
 * from the distance to a curve, scale the alpha by it and hand the pixel to reference_blend.
 * Equality is exact, so where the references truncate and where they round is part of the rule.
 */
#include "tavlin_media/shapes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

using namespace tavlin_media;

namespace {

// The rules written out pixel by pixel, as plainly as they read.
void reference_blend(uint8_t* d, Rgba s) {
  // Leaving early on alpha 0 also keeps oa above 0, so the division below has a non-zero divisor.
  if (s[3] == 0) return;
  const float a = float(s[3]) / 255.0f, da = float(d[3]) / 255.0f;
  const float oa = a + (1.0f - a) * da;
  for (int c = 0; c < 3; ++c)
    d[c] =
        uint8_t(std::clamp(std::round((float(s[c]) * a + float(d[c]) * (1.0f - a) * da) / oa), 0.0f, 255.0f));
  d[3] = uint8_t(std::clamp(std::round(oa * 255.0f), 0.0f, 255.0f));
}

void reference_round(Frame& f, int64_t x, int64_t y, int64_t w, int64_t h, int64_t radius, Rgba c) {
  // Capping the radius at half of each side means x + r does not pass x + w - r; std::clamp needs
  // its lower bound to be no greater than the upper one.
  const int64_t r = std::min({radius, w / 2, h / 2});
  for (int64_t j = std::max<int64_t>(y, 0); j < std::min<int64_t>(f.height, y + h); ++j)
    for (int64_t i = std::max<int64_t>(x, 0); i < std::min<int64_t>(f.width, x + w); ++i) {
      float cover = 1.0f;
      if (r >= 1) {
        const float cx = float(i) + 0.5f, cy = float(j) + 0.5f;
        // The distance is taken to the rectangle shrunk by r, so dx is 0 between the corners. On
        // the top edge with r = 10 the distance is 9.5 and the coverage 10 - 9.5 + 0.5 = 1; corner
        // pixel (0, 0) is 13.4 away and gets 0.
        const float dx = cx - std::clamp(cx, float(x + r), float(x + w - r));
        const float dy = cy - std::clamp(cy, float(y + r), float(y + h - r));
        cover = std::clamp(float(r) - std::sqrt(dx * dx + dy * dy) + 0.5f, 0.0f, 1.0f);
      }
      const auto a = uint8_t(std::clamp(cover * float(c[3]), 0.0f, 255.0f));
      reference_blend(f.row(uint32_t(j)) + i * 4, Rgba{c[0], c[1], c[2], a});
    }
}

void reference_picture(Frame& f, const Frame& pic, int64_t x, int64_t y, int64_t d) {
  for (int64_t i = 0; i < d; ++i)
    for (int64_t j = 0; j < d; ++j) {
      if (x + j < 0 || y + i < 0 || x + j >= f.width || y + i >= f.height) continue;
      const float half = float(d) / 2.0f;
      const float dx = float(j) + 0.5f - half, dy = float(i) + 0.5f - half;
      const float cover = std::clamp(half - std::sqrt(dx * dx + dy * dy) + 0.5f, 0.0f, 1.0f);
      // Takes the nearest pixel with each axis scaled on its own, so a picture that is not square
      // is stretched: 10 columns over d = 4 are read at 0, 2, 5 and 7.
      const Rgba s = pic.pixel(uint32_t(std::min<int64_t>(j * pic.width / d, pic.width - 1)),
                               uint32_t(std::min<int64_t>(i * pic.height / d, pic.height - 1)));
      const auto a = uint8_t(std::clamp(cover * float(s[3]), 0.0f, 255.0f));
      reference_blend(f.row(uint32_t(y + i)) + (x + j) * 4, Rgba{s[0], s[1], s[2], a});
    }
}

// "" when equal, else the first pixel that differs.
std::string first_difference(const Frame& a, const Frame& b) {
  if (a.width != b.width || a.height != b.height) return "sizes differ";
  for (uint32_t y = 0; y < a.height; ++y)
    for (uint32_t x = 0; x < a.width; ++x)
      if (a.pixel(x, y) != b.pixel(x, y)) {
        const Rgba p = a.pixel(x, y), q = b.pixel(x, y);
        return std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(p[0]) + " " +
               std::to_string(p[1]) + " " + std::to_string(p[2]) + " " + std::to_string(p[3]) + " vs " +
               std::to_string(q[0]) + " " + std::to_string(q[1]) + " " + std::to_string(q[2]) + " " +
               std::to_string(q[3]);
      }
  return "";
}

Frame noise(uint32_t w, uint32_t h, std::mt19937& rng) {
  Frame f = Frame::make(w, h);
  for (auto& b : f.data) b = uint8_t(rng());
  return f;
}

TEST(Shapes, RoundedRectanglesMatchTheReferenceByteForByte) {
  std::mt19937 rng(7);
  // Clipped on every side, radii beyond half the size, square corners,
  // translucent and opaque colours, over transparent and noisy frames.
  for (int round = 0; round < 300; ++round) {
    Frame base = round % 3 == 0 ? Frame::make(97, 61) : noise(97, 61, rng);
    // The casts come before the subtraction, so x, y and r really go negative. A width or height
    // of 0 and a radius below 1 occur too.
    const int64_t x = int64_t(rng() % 140) - 30, y = int64_t(rng() % 100) - 25;
    const int64_t w = int64_t(rng() % 80), h = int64_t(rng() % 60), r = int64_t(rng() % 40) - 2;
    const Rgba c{uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(round % 4 == 0 ? 255 : rng())};
    Frame ours = base, want = base;
    shapes::fill_round(ours, x, y, w, h, r, c);
    reference_round(want, x, y, w, h, r, c);
    ASSERT_EQ(first_difference(ours, want), "")
        << "rect " << x << "," << y << " " << w << "x" << h << " r" << r;
  }
}

TEST(Shapes, RoundPicturesMatchTheReferenceByteForByte) {
  std::mt19937 rng(11);
  for (int round = 0; round < 200; ++round) {
    Frame base = round % 2 ? Frame::make(80, 50) : noise(80, 50, rng);
    Frame pic = noise(1 + rng() % 130, 1 + rng() % 130, rng);
    const int64_t x = int64_t(rng() % 100) - 20, y = int64_t(rng() % 70) - 20, d = int64_t(rng() % 70);
    Frame ours = base, want = base;
    shapes::round_picture(ours, pic, x, y, d);
    reference_picture(want, pic, x, y, d);
    ASSERT_EQ(first_difference(ours, want), "") << "at " << x << "," << y << " d" << d;
  }
}

TEST(Shapes, CornersAreCutAndTheMiddleIsSolid) {
  Frame f = Frame::make(40, 40);
  shapes::fill_round(f, 0, 0, 40, 40, 10, Rgba{200, 10, 10, 255});
  EXPECT_EQ(f.pixel(0, 0), (Rgba{0, 0, 0, 0}));         // outside the corner arc
  EXPECT_EQ(f.pixel(20, 0), (Rgba{200, 10, 10, 255}));  // top edge, between corners
  EXPECT_EQ(f.pixel(0, 20), (Rgba{200, 10, 10, 255}));
  EXPECT_EQ(f.pixel(39, 39), (Rgba{0, 0, 0, 0}));
  // The pixel centre (3.5, 2.5) lies 9.92 from the arc's centre (10, 10), so the coverage is about
  // 0.575 and the alpha about 146.
  const Rgba rim = f.pixel(3, 2);  // on the arc: partly covered
  EXPECT_GT(rim[3], 0);
  EXPECT_LT(rim[3], 255);
}

TEST(Shapes, StraightBlendFollowsTheFormula) {
  struct Case {
    Rgba dst, src, want;
  };
  const Case cases[] = {
      {{10, 20, 30, 255}, {200, 100, 50, 0}, {10, 20, 30, 255}},      // alpha 0 leaves it
      {{10, 20, 30, 255}, {200, 100, 50, 255}, {200, 100, 50, 255}},  // opaque replaces
      {{0, 0, 0, 0}, {200, 100, 50, 128}, {200, 100, 50, 128}},       // over nothing: the source
      {{0, 0, 0, 255}, {255, 255, 255, 128}, {128, 128, 128, 255}},   // half over black
  };
  for (const auto& c : cases) {
    Rgba d = c.dst;
    // The blended colour is divided by the resulting alpha, so over an empty pixel the source
    // keeps its 200 instead of being halved.
    shapes::blend_straight(d.data(), c.src);
    EXPECT_EQ(d, c.want);
  }
}

}  // namespace
