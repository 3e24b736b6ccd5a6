/*
 * Checks the kernels that work on frames and masks: compositing, resizing, dilating, box filtering
 * and mask painting. Small cases carry results worked out by hand, while composite and dilate are
 * also run on random input against slow versions written out here. The chain starts at blend_over:
 * the table-driven pixel blend is compared with it first, and the reference composite is then
 * built on it. Random tests seed their generator with a constant, so a failing case comes back on
 * the next run.
 */
#include "tavlin_media/kernels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "../blend.hpp"

using namespace tavlin_media;
using namespace tavlin_media::template_;

namespace {

// Plain random bytes would seldom give alpha 0 or 255, the two ends where blending degenerates, so
// about a quarter of the pixels is forced to each. Colour bytes stay random even under alpha 0.
Frame random_frame(std::mt19937& rng, uint32_t w, uint32_t h) {
  Frame f = Frame::make(w, h);
  std::uniform_int_distribution<int> byte(0, 255), pick(0, 3);
  for (auto& b : f.data) b = uint8_t(byte(rng));
  for (size_t i = 3; i < f.data.size(); i += 4) {
    const int p = pick(rng);
    if (p == 0) f.data[i] = 0;
    if (p == 1) f.data[i] = 255;
  }
  return f;
}

// The composite rule pixel by pixel, through the plain-division blend_over.
void reference_composite(Frame& d, const Frame& s, int32_t x, int32_t y, ClipRect c, float opacity) {
  const uint32_t op = uint32_t(std::round(std::clamp(opacity, 0.0f, 1.0f) * 255.0f));
  if (op == 0) return;
  // 64-bit counters keep px - x from wrapping, so a pixel left of or above the source gives a
  // negative position and is skipped.
  for (int64_t py = 0; py < d.height; ++py)
    for (int64_t px = 0; px < d.width; ++px) {
      if (px < c.x0 || px >= c.x1 || py < c.y0 || py >= c.y1) continue;
      const int64_t sx = px - x, sy = py - y;
      if (sx < 0 || sy < 0 || sx >= s.width || sy >= s.height) continue;
      const uint8_t* sp = s.row(uint32_t(sy)) + sx * 4;
      // Integer division drops the remainder, and a product that falls to 0 leaves the pixel
      // alone: alpha 1 at op 128 gives 128 / 255 = 0.
      const uint32_t a = sp[3] * op / 255;
      if (a) blend_over(d.row(uint32_t(py)) + px * 4, sp[0], sp[1], sp[2], a);
    }
}

std::vector<uint8_t> reference_dilate(const std::vector<uint8_t>& m, int w, int h, float r) {
  std::vector<uint8_t> out(m.size());
  // A sample one step past n is at least r + 1 away, where the weight below is already 0, so a
  // square of this size misses nothing.
  const int n = int(std::ceil(r));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float best = 0;
      for (int dy = -n; dy <= n; ++dy)
        for (int dx = -n; dx <= n; ++dx) {
          // The weight is 1 up to a distance of r - 0.5 and falls to 0 at r + 0.5. With r = 1.5 a
          // diagonal neighbour gets 2 - 1.414 = 0.586.
          const float wt = std::clamp(r + 0.5f - std::sqrt(float(dx * dx + dy * dy)), 0.0f, 1.0f);
          if (wt <= 0 || x + dx < 0 || y + dy < 0 || x + dx >= w || y + dy >= h) continue;
          best = std::max(best, float(m[(y + dy) * w + x + dx]) * wt);
        }
      out[y * w + x] = uint8_t(std::clamp(best, 0.0f, 255.0f));
    }
  return out;
}

}  // namespace

// Covers each pair of non-zero source alpha and destination alpha, with a handful of colours from
// the ends and middle of the range. Source alpha 0 is left out, as reference_composite also skips
// it before blending. Both functions change the pixel in place, hence two copies of one start
// value.
TEST(KernelsOver, TableDivisionMatchesPlainDivision) {
  for (uint32_t a = 1; a < 256; ++a)
    for (uint32_t da = 0; da < 256; ++da)
      for (uint32_t c : {0u, 1u, 77u, 128u, 254u, 255u}) {
        uint8_t p[4] = {uint8_t(255 - c), uint8_t(c), uint8_t(c / 2), uint8_t(da)};
        uint8_t q[4] = {p[0], p[1], p[2], p[3]};
        blend_over(p, c, 255 - c, 3, a);
        detail::over_pixel(q, c, 255 - c, 3, a);
        ASSERT_TRUE(std::equal(p, p + 4, q)) << a << " " << da << " " << c;
      }
}

TEST(KernelsComposite, PixelRules) {
  struct Case {
    const char* name;
    Rgba dst, src;
    float opacity;
    Rgba want;
  };
  // Colours are truncated, not rounded. In the half opacity row red is (250 * 100 + 10 * 30) / 130
  // = 194.6, stored as 194. A transparent destination has no weight, so the source colour arrives
  // undimmed.
  const Case cases[] = {
      {"opacity rounds to 0", {1, 2, 3, 4}, {255, 255, 255, 255}, 0.001f, {1, 2, 3, 4}},
      {"opacity 1.4 is 1", {1, 2, 3, 4}, {200, 100, 50, 255}, 1.4f, {200, 100, 50, 255}},
      // k = 127, o = 255: (s * 128 + d * 127) / 255.
      {"half alpha over opaque", {100, 0, 255, 255}, {200, 255, 0, 128}, 1.0f, {150, 128, 127, 255}},
      {"over transparent", {90, 90, 90, 0}, {200, 100, 50, 77}, 1.0f, {200, 100, 50, 77}},
      // a = 200 * 128 / 255 = 100 (op = round(127.5) = 128); k = 155 * 50 / 255 = 30; o = 130.
      {"half opacity", {10, 20, 30, 50}, {250, 250, 250, 200}, 0.5f, {194, 196, 199, 130}},
      {"transparent source", {1, 2, 3, 4}, {200, 100, 50, 0}, 1.0f, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    Frame d = Frame::solid(1, 1, c.dst);
    composite(d, Frame::solid(1, 1, c.src), 0, 0, {0, 0, 1, 1}, c.opacity);
    EXPECT_EQ(d.pixel(0, 0), c.want) << c.name;
  }
}

TEST(KernelsComposite, ClippingAndPlacement) {
  Frame src = Frame::make(20, 1);
  for (uint32_t x = 0; x < 20; ++x) {
    src.data[x * 4] = uint8_t(x);
    src.data[x * 4 + 3] = 255;
  }
  Frame d = Frame::make(20, 1);
  // An offset of -10 puts source column 10 on frame column 0; frame columns 10 to 19 then have no
  // source over them.
  composite(d, src, -10, 0, {0, 0, 20, 1}, 1.0f);
  for (uint32_t x = 0; x < 10; ++x) EXPECT_EQ(d.pixel(x, 0), (Rgba{uint8_t(x + 10), 0, 0, 255}));
  for (uint32_t x = 10; x < 20; ++x) EXPECT_EQ(d.pixel(x, 0), (Rgba{0, 0, 0, 0}));

  Frame e = Frame::make(20, 1);
  // An empty clip draws nothing, which leaves e blank for the next call. That one clips to columns
  // 5, 6 and 7, with rows reaching outside the frame on both sides.
  composite(e, src, 0, 0, {0, 0, 0, 0}, 1.0f);
  EXPECT_EQ(e, Frame::make(20, 1));
  composite(e, src, 0, 0, {5, -3, 8, 3}, 1.0f);
  for (uint32_t x = 0; x < 20; ++x) EXPECT_EQ(e.pixel(x, 0)[3], (x >= 5 && x < 8) ? 255 : 0) << x;
}

TEST(KernelsComposite, MatchesRuleOnRandomPlacements) {
  std::mt19937 rng(17);
  std::uniform_int_distribution<int32_t> pos(-30, 60), side(1, 50);
  std::uniform_real_distribution<float> op(-0.2f, 1.2f);
  for (int i = 0; i < 200; ++i) {
    const bool big = i % 40 == 0;
    Frame d = random_frame(rng, big ? 500 : side(rng), big ? 300 : side(rng));
    const Frame s = random_frame(rng, big ? 400 : side(rng), big ? 250 : side(rng));
    // The ends are drawn independently of the starts, so a clip can be inverted: x0 = 60 with x1 =
    // -30 + 40 = 10 must draw nothing.
    const ClipRect c{pos(rng), pos(rng), pos(rng) + 40, pos(rng) + 40};
    const int32_t x = pos(rng), y = pos(rng);
    const float o = op(rng);
    Frame want = d;
    reference_composite(want, s, x, y, c, o);
    composite(d, s, x, y, c, o);
    ASSERT_EQ(d, want) << "case " << i;
  }
}

// Colour is averaged weighted by alpha. At 0.25 the alpha is 255 * 0.75 = 191.25, stored as 191,
// while red stays 255; a plain average would darken red to 191 as well.
TEST(KernelsResize, TransparentNeighboursDoNotTint) {
  Frame src = Frame::make(2, 1);
  src.data = {255, 0, 0, 255, 0, 0, 0, 0};
  const Frame out = resize(src, 4, 1);
  ASSERT_EQ(out.width, 4u);
  // Sample positions -0.25 (to 0), 0.25, 0.75, 1.25 (to 1).
  EXPECT_EQ(out.pixel(0, 0), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(out.pixel(1, 0), (Rgba{255, 0, 0, 191}));
  EXPECT_EQ(out.pixel(2, 0), (Rgba{255, 0, 0, 64}));
  EXPECT_EQ(out.pixel(3, 0), (Rgba{0, 0, 0, 0}));
}

TEST(KernelsResize, Sizes) {
  const Frame one = Frame::solid(1, 1, {1, 2, 3, 200});
  EXPECT_EQ(resize(one, 5, 5), Frame::solid(5, 5, {1, 2, 3, 200}));
  const Frame zero_w = resize(one, 0, 3);
  EXPECT_EQ(zero_w.width, 1u);
  EXPECT_EQ(zero_w.height, 3u);
  EXPECT_EQ(resize(Frame::make(0, 0), 3, 2), Frame::make(3, 2));
  std::mt19937 rng(2);
  Frame same = random_frame(rng, 9, 4);
  // Colour under alpha 0 has no weight in the averaging, so it could not be expected back; an
  // opaque frame can be compared byte for byte.
  for (size_t i = 3; i < same.data.size(); i += 4) same.data[i] = 255;
  EXPECT_EQ(resize(same, 9, 4), same);  // pixel centres coincide
}

TEST(KernelsResize, BilinearMidpoint) {
  // 2 x 1 opaque 0 and 100 to 3 x 1: centre sample at u = 0.5.
  Frame src = Frame::make(2, 1);
  src.data = {0, 10, 0, 255, 100, 11, 0, 255};
  const Frame out = resize(src, 3, 1);
  // fx = 2/3: u = 0.5 * 2/3 - 0.5 < 0 -> 0; u1 = 1.5 * 2/3 - 0.5 = 0.5; u2 -> 1.
  EXPECT_EQ(out.pixel(0, 0), (Rgba{0, 10, 0, 255}));
  EXPECT_EQ(out.pixel(1, 0), (Rgba{50, 11, 0, 255}));  // 10.5 rounds away from zero
  EXPECT_EQ(out.pixel(2, 0), (Rgba{100, 11, 0, 255}));
}

TEST(KernelsDilate, Radii) {
  std::vector<uint8_t> dot(25, 0);
  dot[12] = 255;  // centre of 5 x 5
  // Index 12 is row 2, column 2. At radius 0 the centre itself has weight 0.5, so 255 becomes
  // 127.5 and is cut to 127, and a neighbour at distance 1 has no weight.
  const auto r0 = dilate(dot, 5, 5, 0.0f);
  EXPECT_EQ(r0[12], 127);
  EXPECT_EQ(r0[11], 0);
  const auto r15 = dilate(dot, 5, 5, 1.5f);
  EXPECT_EQ(r15[12], 255);
  EXPECT_EQ(r15[11], 255);  // (1, 0): weight 1
  EXPECT_EQ(r15[6], 149);   // (1, 1): 255 * (2 - sqrt 2)
  EXPECT_EQ(r15[10], 0);    // (2, 0): weight 0, dropped
  // A negative radius, a NaN radius and a mask shorter than w * h each give zeros, still at the
  // full 25 pixels.
  EXPECT_EQ(dilate(dot, 5, 5, -2.0f), std::vector<uint8_t>(25, 0));
  EXPECT_EQ(dilate(dot, 5, 5, std::nanf("")), std::vector<uint8_t>(25, 0));
  EXPECT_EQ(dilate(std::vector<uint8_t>(3), 5, 5, 1.0f), std::vector<uint8_t>(25, 0));  // short mask
  // A radius far beyond the mask is cut to the mask: every pixel sees the dot.
  EXPECT_EQ(dilate(dot, 5, 5, 1e9f), std::vector<uint8_t>(25, 255));
}

TEST(KernelsDilate, MatchesFullSearchOnRandomMasks) {
  std::mt19937 rng(23);
  std::uniform_int_distribution<int> byte(0, 255), coin(0, 4);
  for (float r : {0.3f, 0.5f, 1.0f, 1.5f, 2.2f, 3.7f}) {
    const int w = 37, h = 23;
    std::vector<uint8_t> m(w * h);
    for (auto& b : m) b = coin(rng) == 0 ? uint8_t(byte(rng)) : 0;
    EXPECT_EQ(dilate(m, w, h, r), reference_dilate(m, w, h, r)) << r;
  }
}

TEST(KernelsBoxPass, Lines) {
  struct Case {
    std::vector<float> line;
    uint32_t r;
    std::vector<float> want;
  };
  // The sum is divided by the full window of 2r + 1 even where the window hangs over the end, so
  // samples outside count as 0: a single 3 at r = 1 gives 3 / 3 = 1. With r = 1000 both samples
  // lie in each window, giving 10 / 2001.
  const Case cases[] = {
      {{0, 3, 0}, 1, {1, 1, 1}},
      {{3}, 1, {1}},
      {{3, 6, 9, 12}, 0, {3, 6, 9, 12}},
      {{6, 0, 0, 0, 6}, 1, {2, 2, 0, 2, 2}},
      {{5, 5}, 1000, {10.0f / 2001.0f, 10.0f / 2001.0f}},
  };
  for (const Case& c : cases) {
    const uint32_t n = uint32_t(c.line.size());
    // No case expects -1, so an output that was not written shows up.
    std::vector<float> out(n, -1.0f);
    box_pass(c.line, out, n, 1, c.r, true);
    for (uint32_t i = 0; i < n; ++i) EXPECT_FLOAT_EQ(out[i], c.want[i]) << "r=" << c.r << " i=" << i;
    // The same line as a column.
    std::vector<float> col(n, -1.0f);
    box_pass(c.line, col, 1, n, c.r, false);
    EXPECT_EQ(col, out);
  }
}

TEST(KernelsBoxPass, VerticalEqualsHorizontalOnTheTranspose) {
  std::mt19937 rng(31);
  std::uniform_real_distribution<float> v(0, 255);
  const uint32_t w = 50, h = 30;
  std::vector<float> a(w * h), t(w * h), out_a(w * h), out_t(w * h);
  for (auto& x : a) x = v(rng);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) t[x * h + y] = a[y * w + x];
  box_pass(a, out_a, w, h, 4, false);
  box_pass(t, out_t, h, w, 4, true);
  // The comparison is exact although these are floats, so both directions must add in an order
  // that rounds alike.
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) ASSERT_EQ(out_a[y * w + x], out_t[x * h + y]);
}

TEST(KernelsPaintMask, ShiftAndCoverage) {
  std::vector<uint8_t> mask(4 * 2, 255);
  Frame f = Frame::make(4, 2);
  paint_mask(f, mask, {10, 20, 30, 255}, 2, 0);
  for (uint32_t y = 0; y < 2; ++y) {
    EXPECT_EQ(f.pixel(0, y), (Rgba{0, 0, 0, 0}));
    EXPECT_EQ(f.pixel(1, y), (Rgba{0, 0, 0, 0}));
    EXPECT_EQ(f.pixel(2, y), (Rgba{10, 20, 30, 255}));
    EXPECT_EQ(f.pixel(3, y), (Rgba{10, 20, 30, 255}));
  }
  Frame g = Frame::solid(2, 2, {0, 0, 0, 255});
  const std::vector<uint8_t> m2 = {128, 0, 0, 255};
  paint_mask(g, m2, {255, 255, 255, 128}, 0, -1);  // mask row 1 lands on frame row 0
  // a = 255 * 128 / 255 = 128 over opaque black: 255 * 128 / 255 = 128.
  EXPECT_EQ(g.pixel(0, 0), (Rgba{0, 0, 0, 255}));
  EXPECT_EQ(g.pixel(1, 0), (Rgba{128, 128, 128, 255}));
  EXPECT_EQ(g.pixel(0, 1), (Rgba{0, 0, 0, 255}));
  Frame h = Frame::solid(2, 2, {1, 1, 1, 1});
  paint_mask(h, mask, {255, 0, 0, 255}, 5, 0);  // shifted entirely off
  EXPECT_EQ(h, Frame::solid(2, 2, {1, 1, 1, 1}));
}

// The kernels at sizes with a zero or a one on either side, of the
// destination and of the source: empty pictures change nothing, one-pixel
// rows and columns behave like any other picture.
TEST(Kernels, ZeroAndOnePixelSizes) {
  struct Size {
    uint32_t w, h;
  };
  const Size sizes[] = {{0, 0}, {0, 3}, {3, 0}, {1, 1}, {1, 3}, {3, 1}, {2, 2}};
  const Rgba red{255, 0, 0, 255};
  for (const Size d : sizes) {
    SCOPED_TRACE(testing::Message() << "destination " << d.w << "x" << d.h);
    const size_t count = size_t(d.w) * d.h;
    const Frame base = Frame::solid(d.w, d.h, {0, 0, 255, 255});
    for (const Size s : sizes) {
      SCOPED_TRACE(testing::Message() << "source " << s.w << "x" << s.h);
      const Frame src = Frame::solid(s.w, s.h, red);
      Frame f = base;
      composite(f, src, 0, 0, {0, 0, 10, 10}, 1.0f);
      Frame want = base;
      for (uint32_t y = 0; y < std::min(d.h, s.h); ++y)
        for (uint32_t x = 0; x < std::min(d.w, s.w); ++x) std::memcpy(want.row(y) + x * 4, red.data(), 4);
      EXPECT_EQ(f, want);

      const Frame r = resize(src, d.w, d.h);
      // A zero side comes back from resize as 1, so even a 0 x 0 request yields one pixel.
      EXPECT_EQ(r.width, std::max(d.w, 1u));
      EXPECT_EQ(r.height, std::max(d.h, 1u));
      EXPECT_EQ(r, Frame::solid(r.width, r.height, src.empty() ? Rgba{0, 0, 0, 0} : red));
    }
    const std::vector<uint8_t> mask(count, 255);
    EXPECT_EQ(dilate(mask, d.w, d.h, 1.5f), mask);
    const std::vector<float> ones(count, 3.0f);
    for (const bool horizontal : {true, false}) {
      std::vector<float> out(count, -1.0f);
      box_pass(ones, out, d.w, d.h, 1, horizontal);
      // Samples of 3 over a window of 3: each output is the number of window
      // samples that lie on the line (1 on a line of one sample).
      const uint32_t e = horizontal ? d.w : d.h;
      // With a zero side count is 0 and the loop is skipped, so neither the modulo by d.w nor e -
      // 1 is reached with 0.
      for (size_t i = 0; i < count; ++i) {
        const int64_t j = horizontal ? int64_t(i % d.w) : int64_t(i / d.w);
        // On a line of 3, j = 0 gives min(1, 2) - max(-1, 0) + 1 = 2 and j = 1 gives 2 - 0 + 1 =
        // 3.
        const int64_t inside = std::min<int64_t>(j + 1, e - 1) - std::max<int64_t>(j - 1, 0) + 1;
        EXPECT_FLOAT_EQ(out[i], float(inside)) << "line of " << e << " at " << j;
      }
    }
    Frame painted = base;
    paint_mask(painted, mask, red, 0, 0);
    EXPECT_EQ(painted, Frame::solid(d.w, d.h, red));
  }
}
