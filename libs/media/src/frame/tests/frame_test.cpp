#include "tavlin_media/frame.hpp"

#include <gtest/gtest.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>

#include "../blend.hpp"
#include "../halve.hpp"

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

using tavlin_media::Frame;
using tavlin_media::RectF;
using tavlin_media::Rgba;

namespace {

Frame random_frame(std::mt19937& rng, uint32_t w, uint32_t h, bool mixed_alpha = true) {
  Frame f = Frame::make(w, h);
  std::uniform_int_distribution<int> byte(0, 255), pick(0, 3);
  for (size_t i = 0; i < f.data.size(); ++i) f.data[i] = uint8_t(byte(rng));
  if (mixed_alpha)
    // Plenty of the special alphas 0 and 255 among the random ones.
    for (size_t i = 3; i < f.data.size(); i += 4) {
      const int p = pick(rng);
      if (p == 0) f.data[i] = 0;
      if (p == 1) f.data[i] = 255;
    }
  return f;
}

// Straightforward per-pixel form of draw, written from the rules without
// the fast paths of the library.
void reference_draw(Frame& d, const Frame& s, RectF r, float o) {
  if (s.width == 0 || s.height == 0 || !(o > 0)) return;
  auto rnd = [](float v) { return int64_t(std::round(v)); };
  const int64_t x = rnd(r.x * float(d.width)), y = rnd(r.y * float(d.height));
  const int64_t w = rnd(r.w * float(d.width)), h = rnd(r.h * float(d.height));
  if (w <= 0 || h <= 0) return;
  const uint32_t a = uint32_t(std::min(o, 1.0f) * 255.0f);
  for (int64_t dy = std::max<int64_t>(y, 0); dy < std::min<int64_t>(d.height, y + h); ++dy)
    for (int64_t dx = std::max<int64_t>(x, 0); dx < std::min<int64_t>(d.width, x + w); ++dx) {
      const int64_t sx = std::clamp<int64_t>((dx - x) * s.width / w, 0, s.width - 1);
      const int64_t sy = std::clamp<int64_t>((dy - y) * s.height / h, 0, s.height - 1);
      const uint8_t* sp = s.row(uint32_t(sy)) + sx * 4;
      uint8_t* dp = d.row(uint32_t(dy)) + dx * 4;
      const uint32_t al = sp[3] * a / 255, be = 255 - al;
      if (al == 0) continue;
      for (int c = 0; c < 3; ++c) dp[c] = uint8_t((sp[c] * al + dp[c] * be) / 255);
      dp[3] = uint8_t(std::min<uint32_t>(255, al + dp[3] * be / 255));
    }
}

}  // namespace

TEST(FrameMath, Div255IsExactOverTheBlendRange) {
  for (uint32_t x = 0; x <= 65534; ++x) ASSERT_EQ(tavlin_media::detail::div255(x), x / 255) << x;
}

TEST(FrameMath, ReciprocalDivisionIsExact) {
  for (uint32_t o = 1; o < 256; ++o)
    for (uint32_t x = 0; x <= 65535; ++x)
      ASSERT_EQ(tavlin_media::detail::div_small(x, o), x / o) << x << " / " << o;
}

TEST(FrameMath, BlendSpanMatchesTheRuleForEveryLengthAndLevel) {
  // Lengths around the 4- and 8-pixel vector widths exercise the tails.
  std::mt19937 rng(7);
  for (uint32_t n : {1u, 3u, 4u, 7u, 8u, 9u, 15u, 16u, 17u, 33u, 100u})
    for (uint32_t level : {1u, 64u, 127u, 200u, 254u, 255u}) {
      Frame s = random_frame(rng, n, 1), d = random_frame(rng, n, 1);
      Frame want = d;
      for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* sp = s.data.data() + i * 4;
        uint8_t* wp = want.data.data() + i * 4;
        const uint32_t al = sp[3] * level / 255, be = 255 - al;
        if (al == 0) continue;
        for (int c = 0; c < 3; ++c) wp[c] = uint8_t((sp[c] * al + wp[c] * be) / 255);
        wp[3] = uint8_t(std::min<uint32_t>(255, al + wp[3] * be / 255));
      }
      tavlin_media::detail::blend_span(d.data.data(), s.data.data(), n, level);
      ASSERT_EQ(d.data, want.data) << "n=" << n << " level=" << level;
    }
}

TEST(Frame, MakeAndSolid) {
  EXPECT_TRUE(Frame::make(0, 5).data.empty());
  EXPECT_EQ(Frame::make(0, 5).height, 5u);
  EXPECT_TRUE(Frame::solid(0, 0, {1, 2, 3, 4}).data.empty());
  const Frame z = Frame::make(3, 2);
  EXPECT_EQ(z.data, std::vector<uint8_t>(24, 0));
  EXPECT_EQ(Frame::solid(2, 1, {10, 20, 30, 40}).data,
            (std::vector<uint8_t>{10, 20, 30, 40, 10, 20, 30, 40}));
  const Frame s = Frame::solid(5, 3, {1, 2, 3, 4});
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 5; ++x) EXPECT_EQ(s.pixel(x, y), (Rgba{1, 2, 3, 4}));
}

TEST(Frame, SizesWhoseByteCountDoesNotFitAreErrors) {
  EXPECT_EQ(Frame::byte_count(16384, 16384), std::optional<uint32_t>(1u << 30));
  EXPECT_EQ(Frame::byte_count(65536, 16384), std::nullopt);  // exactly 2^32 bytes
  EXPECT_EQ(Frame::byte_count(UINT32_MAX, UINT32_MAX), std::nullopt);
  auto f = Frame::try_make(65536, 16384);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().to_string(), "frame of 65536 x 16384 pixels is too large");
  EXPECT_FALSE(Frame::try_solid(UINT32_MAX, 2, {0, 0, 0, 255}));
  const Frame fallback = Frame::make(UINT32_MAX, UINT32_MAX);
  EXPECT_EQ(fallback.width, 0u);
  EXPECT_TRUE(fallback.data.empty());
  EXPECT_FALSE(Frame::from_bytes(2, 2, std::vector<uint8_t>(15)));
  EXPECT_TRUE(Frame::from_bytes(2, 2, std::vector<uint8_t>(16)));
}

TEST(FrameDraw, OpaqueFullRectCopiesAndHalfOpacityIsLevel127) {
  std::mt19937 rng(1);
  Frame src = random_frame(rng, 9, 7, false);
  for (size_t i = 3; i < src.data.size(); i += 4) src.data[i] = 255;
  Frame dst = random_frame(rng, 9, 7);
  Frame copy = dst;
  copy.draw(src, {0, 0, 1, 1}, 1.0f);
  EXPECT_EQ(copy.data, src.data);

  // Level 127: (200 * 127 + 100 * 128) / 255 = 149 (level 128 would give 150).
  Frame d = Frame::solid(1, 1, {100, 100, 100, 255});
  d.draw(Frame::solid(1, 1, {200, 200, 200, 255}), {0, 0, 1, 1}, 0.5f);
  EXPECT_EQ(d.pixel(0, 0), (Rgba{149, 149, 149, 255}));
}

TEST(FrameDraw, SinglePixelCases) {
  struct Case {
    const char* name;
    Rgba dst, src;
    float opacity;
    Rgba want;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"transparent source", {1, 2, 3, 4}, {200, 100, 50, 0}, 1.0f, {1, 2, 3, 4}},
      {"opacity 0", {1, 2, 3, 4}, {200, 100, 50, 255}, 0.0f, {1, 2, 3, 4}},
      {"negative opacity", {1, 2, 3, 4}, {200, 100, 50, 255}, -1.0f, {1, 2, 3, 4}},
      {"NaN opacity", {1, 2, 3, 4}, {200, 100, 50, 255}, nan, {1, 2, 3, 4}},
      {"opacity 3 is 1", {1, 2, 3, 4}, {200, 100, 50, 255}, 3.0f, {200, 100, 50, 255}},
      // alpha 100 over transparent black: colour floor(s * 100 / 255), alpha 100.
      {"over transparent black", {0, 0, 0, 0}, {255, 128, 7, 100}, 1.0f, {100, 50, 2, 100}},
      // alpha = 128 * 127 / 255 = 63; beta = 192.
      {"half alpha half opacity", {10, 20, 30, 40}, {250, 150, 50, 128}, 0.5f, {69, 52, 34, 93}},
      // A tiny opacity gives level 0: nothing changes.
      {"opacity below 1/255", {9, 9, 9, 9}, {255, 255, 255, 255}, 0.003f, {9, 9, 9, 9}},
  };
  for (const Case& c : cases) {
    Frame d = Frame::solid(1, 1, c.dst);
    d.draw(Frame::solid(1, 1, c.src), {0, 0, 1, 1}, c.opacity);
    EXPECT_EQ(d.pixel(0, 0), c.want) << c.name;
  }
}

TEST(FrameDraw, NegativeOffsetShowsTheRightHalfWithoutShifting) {
  Frame src = Frame::make(4, 2);
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 4; ++x) {
      uint8_t* p = src.row(y) + x * 4;
      p[0] = uint8_t(10 * x + y);
      p[3] = 255;
    }
  Frame dst = Frame::solid(4, 2, {1, 1, 1, 1});
  dst.draw(src, {-0.5f, 0, 1, 1}, 1.0f);
  for (uint32_t y = 0; y < 2; ++y) {
    EXPECT_EQ(dst.pixel(0, y), (Rgba{uint8_t(20 + y), 0, 0, 255}));
    EXPECT_EQ(dst.pixel(1, y), (Rgba{uint8_t(30 + y), 0, 0, 255}));
    EXPECT_EQ(dst.pixel(2, y), (Rgba{1, 1, 1, 1}));
    EXPECT_EQ(dst.pixel(3, y), (Rgba{1, 1, 1, 1}));
  }
}

TEST(FrameDraw, NothingToDraw) {
  const Frame src = Frame::solid(2, 2, {255, 0, 0, 255});
  const Frame before = Frame::solid(10, 10, {5, 5, 5, 5});
  const float inf = std::numeric_limits<float>::infinity();
  const RectF rects[] = {
      {0, 0, 0.04f, 1},                 // width rounds to 0
      {0, 0, 1, 0.049f},                // height rounds to 0
      {0, 0, -1, 1},     {1, 0, 1, 1},  // entirely right of the frame
      {0, -1, 1, 1},                    // entirely above
      {-inf, 0, 1, 1},                  // saturates far off the frame
      {0, 0, inf, 0},
  };
  for (const RectF& r : rects) {
    Frame d = before;
    d.draw(src, r, 1.0f);
    EXPECT_EQ(d.data, before.data) << r.x << "," << r.y << "," << r.w << "," << r.h;
  }
  Frame d = before;
  d.draw(Frame::make(0, 3), {0, 0, 1, 1}, 1.0f);
  EXPECT_EQ(d.data, before.data);
  Frame empty = Frame::make(0, 0);
  empty.draw(src, {0, 0, 1, 1}, 1.0f);
  EXPECT_TRUE(empty.data.empty());
}

TEST(FrameDraw, MatchesPerPixelRuleOnRandomRectangles) {
  // Sizes above the pool's serial threshold are included, so the parallel
  // path and the stretched (gathered) path are both compared.
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> pos(-0.6f, 1.1f), len(0.01f, 1.6f), op(-0.1f, 1.3f);
  std::uniform_int_distribution<uint32_t> side(1, 40);
  for (int i = 0; i < 300; ++i) {
    const bool big = i % 25 == 0;
    const uint32_t dw = big ? 400 : side(rng), dh = big ? 300 : side(rng);
    const Frame s = random_frame(rng, big ? 320 : side(rng), big ? 200 : side(rng));
    Frame d = random_frame(rng, dw, dh);
    Frame want = d;
    RectF r{pos(rng), pos(rng), len(rng), len(rng)};
    if (i % 3 == 0) r = {pos(rng), pos(rng), float(s.width) / float(dw), float(s.height) / float(dh)};
    const float o = op(rng);
    reference_draw(want, s, r, o);
    d.draw(s, r, o);
    ASSERT_EQ(d.data, want.data) << "case " << i;
  }
}

TEST(FrameDraw, SameResultOnOneThreadAndOnThePool) {
  std::mt19937 rng(3);
  const Frame s = random_frame(rng, 1280, 720);
  const Frame base = random_frame(rng, 1920, 1080);
  Frame pooled = base, single = base;
  pooled.draw(s, {0.1f, -0.05f, 0.77f, 0.9f}, 0.8f);
  tbb::task_arena one(1);
  one.execute([&] { single.draw(s, {0.1f, -0.05f, 0.77f, 0.9f}, 0.8f); });
  EXPECT_EQ(pooled.data, single.data);
}

TEST(FrameScaled, Cases) {
  std::mt19937 rng(5);
  const Frame src = random_frame(rng, 7, 5);
  EXPECT_EQ(src.scaled(7, 5), src);

  Frame two = Frame::make(2, 2);
  two.data = {10, 0, 255, 1, 11, 0, 254, 2, 12, 0, 0, 3, 14, 255, 0, 4};
  // (10 + 11 + 12 + 14) >> 2 = 11, (0 + 0 + 0 + 255) >> 2 = 63, ...
  EXPECT_EQ(two.scaled(1, 1).data, (std::vector<uint8_t>{11, 63, 127, 2}));

  const Frame none = Frame::make(0, 4).scaled(3, 2);
  EXPECT_EQ(none.width, 3u);
  EXPECT_EQ(none.data, std::vector<uint8_t>(24, 0));
  EXPECT_TRUE(src.scaled(0, 9).data.empty());
  EXPECT_EQ(src.scaled(0, 9).height, 9u);
}

// scale_into writes scaled()'s bytes over whatever the kept frame held, for
// every kind of size change, and reuses the frame's buffer.
TEST(FrameScaled, IntoAKeptFrameGivesTheSameBytes) {
  std::mt19937 rng(8);
  const Frame src = random_frame(rng, 1920, 1080), odd = random_frame(rng, 37, 23);
  const std::pair<uint32_t, uint32_t> sizes[] = {{640, 360}, {960, 540},   {1920, 1080}, {480, 270},
                                                 {222, 125}, {2000, 1200}, {1, 1}};
  for (const Frame* s : {&src, &odd})
    for (auto [w, h] : sizes) {
      Frame kept = random_frame(rng, w, h);  // stale bytes must all be overwritten
      const uint8_t* buffer = kept.data.data();
      s->scale_into(kept);
      EXPECT_EQ(kept.data.data(), buffer);
      EXPECT_EQ(kept, s->scaled(w, h)) << s->width << " -> " << w << "x" << h;
    }
  Frame kept = random_frame(rng, 3, 2);
  Frame::make(0, 4).scale_into(kept);
  EXPECT_EQ(kept.data, std::vector<uint8_t>(24, 0));  // an empty source gives zeros, as scaled does
}

TEST(FrameScaled, EnlargingRepeatsFromTheTopLeft) {
  Frame src = Frame::make(2, 1);
  src.data = {1, 2, 3, 4, 5, 6, 7, 8};
  const Frame big = src.scaled(5, 2);
  // Column x takes source column floor(x * 2 / 5): 0, 0, 0, 1, 1.
  const uint8_t want_cols[] = {1, 1, 1, 5, 5};
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 5; ++x) EXPECT_EQ(big.pixel(x, y)[0], want_cols[x]) << x << "," << y;
}

TEST(FrameScaled, StrongReductionSamplesFirstAndMiddleOfTheFootprint) {
  // 7 columns to 2: column 0 covers 0..3 (n = 3, samples 0 and 2), column 1
  // covers 3..7 (n = 4, samples 3 and 5). One row, so rows repeat the sample.
  Frame src = Frame::make(7, 1);
  for (uint32_t x = 0; x < 7; ++x) src.data[x * 4] = uint8_t(1 << x);
  const Frame out = src.scaled(2, 1);
  EXPECT_EQ(out.pixel(0, 0)[0], (2 * 1 + 2 * 4) >> 2);
  EXPECT_EQ(out.pixel(1, 0)[0], (2 * 8 + 2 * 32) >> 2);
  // Rows alike: 5 rows to 1 (n = 5, samples 0 and 3).
  Frame col = Frame::make(1, 5);
  for (uint32_t y = 0; y < 5; ++y) col.data[y * 4 + 1] = uint8_t(40 * y);
  EXPECT_EQ(col.scaled(1, 1).pixel(0, 0)[1], (2 * 0 + 2 * 120) >> 2);
}

TEST(FrameScaled, MatchesTheTapRuleOnRandomSizes) {
  // Naive form of the rule: two taps per axis, mean of four samples.
  auto reference = [](const Frame& s, uint32_t W, uint32_t H) {
    Frame out = Frame::make(W, H);
    auto tap = [](uint64_t i, uint64_t n, uint64_t m) {
      const uint64_t v0 = i * n / m;
      const uint64_t v1 = std::min(std::max((i + 1) * n / m, v0 + 1), n);
      const uint64_t k = v1 - v0;
      return std::pair<uint64_t, uint64_t>{std::min(v0, n - 1),
                                           std::min(k >= 2 ? v0 + (k + 1) / 2 : v0, n - 1)};
    };
    for (uint32_t y = 0; y < H; ++y)
      for (uint32_t x = 0; x < W; ++x) {
        const auto [x0, xb] = tap(x, s.width, W);
        const auto [y0, yb] = tap(y, s.height, H);
        for (int c = 0; c < 4; ++c)
          out.row(y)[x * 4 + c] =
              uint8_t((s.row(uint32_t(y0))[x0 * 4 + c] + s.row(uint32_t(y0))[xb * 4 + c] +
                       s.row(uint32_t(yb))[x0 * 4 + c] + s.row(uint32_t(yb))[xb * 4 + c]) >>
                      2);
      }
    return out;
  };
  std::mt19937 rng(13);
  struct Size {
    uint32_t sw, sh, w, h;
  };
  // Exact halving (vector path, with and without a tail), enlarging, mixed
  // and strong reductions, and one size above the pool's serial threshold.
  const Size sizes[] = {{64, 38, 32, 19},     {70, 6, 35, 3},      {2, 2, 1, 1},   {5, 3, 13, 11},
                        {13, 11, 5, 3},       {9, 40, 20, 7},      {100, 1, 7, 1}, {1, 1, 4, 4},
                        {640, 360, 320, 180}, {640, 360, 299, 401}};
  for (const Size& z : sizes) {
    const Frame s = random_frame(rng, z.sw, z.sh);
    ASSERT_EQ(s.scaled(z.w, z.h), reference(s, z.w, z.h))
        << z.sw << "x" << z.sh << " -> " << z.w << "x" << z.h;
  }
}

TEST(FrameWipe, Progress) {
  std::mt19937 rng(9);
  const Frame a = random_frame(rng, 1920, 4), b = random_frame(rng, 1920, 4);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (float t : {0.0f, -2.0f, nan}) {
    Frame f = a;
    f.wipe(b, t);
    EXPECT_EQ(f, a) << t;
  }
  for (float t : {1.0f, 7.0f}) {
    Frame f = a;
    f.wipe(b, t);
    EXPECT_EQ(f, b) << t;
  }
  Frame f = a;
  f.wipe(b, 0.5f);
  for (uint32_t y = 0; y < 4; ++y) {
    EXPECT_TRUE(std::equal(f.row(y), f.row(y) + 960 * 4, b.row(y)));
    EXPECT_TRUE(std::equal(f.row(y) + 960 * 4, f.row(y) + 1920 * 4, a.row(y) + 960 * 4));
  }
}

TEST(FrameWipe, OtherSizeIsStretchedOverOpaqueBlack) {
  // A 1 x 1 transparent red pixel stretched to 4 x 2 over black shows black.
  Frame f = Frame::solid(4, 2, {9, 9, 9, 9});
  f.wipe(Frame::solid(1, 1, {255, 0, 0, 0}), 1.0f);
  EXPECT_EQ(f, Frame::solid(4, 2, {0, 0, 0, 255}));
  Frame g = Frame::solid(4, 2, {9, 9, 9, 9});
  g.wipe(Frame::solid(2, 1, {255, 0, 0, 255}), 0.5f);
  EXPECT_EQ(g.pixel(1, 1), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(g.pixel(2, 1), (Rgba{9, 9, 9, 9}));
}

TEST(FrameDissolve, Progress) {
  std::mt19937 rng(11);
  const Frame a = random_frame(rng, 33, 17), b = random_frame(rng, 33, 17);
  Frame one = a;
  one.dissolve(b, 1.0f);
  EXPECT_EQ(one, b);
  Frame zero = a;
  zero.dissolve(b, 0.0f);
  EXPECT_EQ(zero, a);
  Frame nan = a;
  nan.dissolve(b, std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(nan, a);
  for (float t : {0.5f, 0.3f, 0.999f}) {
    Frame m = a;
    m.dissolve(b, t);
    const uint32_t k = uint32_t(t * 256.0f);
    for (size_t i = 0; i < a.data.size(); ++i)
      ASSERT_EQ(m.data[i], (a.data[i] * (256 - k) + b.data[i] * k) >> 8) << t << " byte " << i;
  }
  Frame half = Frame::solid(1, 1, {3, 100, 255, 0});
  half.dissolve(Frame::solid(1, 1, {0, 51, 0, 255}), 0.5f);
  EXPECT_EQ(half.pixel(0, 0), (Rgba{1, 75, 127, 127}));
}

TEST(FrameDissolve, OtherSizeIsStretchedOverOpaqueBlack) {
  Frame f = Frame::solid(3, 3, {200, 200, 200, 255});
  f.dissolve(Frame::solid(1, 1, {255, 255, 255, 0}), 1.0f);
  EXPECT_EQ(f, Frame::solid(3, 3, {0, 0, 0, 255}));
}

TEST(FrameDarken, Amounts) {
  struct Case {
    float amount;
    Rgba want;
  };
  const Case cases[] = {
      {1.0f, {0, 0, 0, 77}},      {4.0f, {0, 0, 0, 77}},
      {0.25f, {150, 75, 0, 77}},  // f = 192: 200 * 192 >> 8 = 150
      {0.5f, {100, 50, 0, 77}},   {0.0f, {200, 101, 1, 77}},
      {-1.0f, {200, 101, 1, 77}}, {std::numeric_limits<float>::quiet_NaN(), {200, 101, 1, 77}},
  };
  for (const Case& c : cases) {
    Frame f = Frame::solid(300, 300, {200, 101, 1, 77});
    f.darken(c.amount);
    EXPECT_EQ(f, Frame::solid(300, 300, c.want)) << c.amount;
  }
}

TEST(Frame, OperationsWithItself) {
  std::mt19937 rng(21);
  const Frame a = random_frame(rng, 40, 30);
  Frame f = a;
  f.dissolve(f, 0.6f);
  EXPECT_EQ(f, a);
  f.wipe(f, 0.6f);
  EXPECT_EQ(f, a);
  // Drawing onto itself reads the picture as it was before the call.
  Frame want = a;
  reference_draw(want, a, {0.25f, 0.1f, 0.5f, 0.5f}, 0.7f);
  f.draw(f, {0.25f, 0.1f, 0.5f, 0.5f}, 0.7f);
  EXPECT_EQ(f, want);
}

TEST(Frame, OperationsOnEmptyFramesDoNothing) {
  const Frame other = Frame::solid(2, 2, {1, 2, 3, 4});
  for (Frame f : {Frame::make(0, 7), Frame::make(7, 0)}) {
    const Frame before = f;
    f.draw(other, {0, 0, 1, 1}, 1.0f);
    f.wipe(other, 1.0f);
    f.dissolve(other, 0.5f);
    f.darken(1.0f);
    EXPECT_EQ(f, before);
  }
}

// Every operation at sizes with a zero or a one on either side: an empty
// frame stays empty and unchanged, a one-pixel row or column is a picture
// like any other.
TEST(Frame, ZeroAndOnePixelSizesOnEverySide) {
  struct Size {
    uint32_t w, h;
  };
  const Size sizes[] = {{0, 0}, {0, 4}, {4, 0}, {1, 1}, {1, 4}, {4, 1}, {3, 2}};
  const Rgba colour{10, 20, 30, 255};
  const Rgba black{0, 0, 0, 255};
  auto every_pixel = [](const Frame& f, Rgba c) {
    for (uint32_t y = 0; y < f.height; ++y)
      for (uint32_t x = 0; x < f.width; ++x)
        if (f.pixel(x, y) != c) return false;
    return true;
  };
  for (const Size d : sizes) {
    SCOPED_TRACE(testing::Message() << "frame " << d.w << "x" << d.h);
    const size_t bytes = size_t(d.w) * d.h * 4;
    const Frame made = Frame::make(d.w, d.h);
    EXPECT_EQ(made.width, d.w);
    EXPECT_EQ(made.height, d.h);
    EXPECT_EQ(made.data, std::vector<uint8_t>(bytes, 0));
    const Frame solid = Frame::solid(d.w, d.h, colour);
    EXPECT_EQ(solid.width, d.w);
    EXPECT_EQ(solid.height, d.h);
    EXPECT_EQ(solid.data.size(), bytes);
    EXPECT_TRUE(every_pixel(solid, colour));
    const auto tried = Frame::try_solid(d.w, d.h, colour);
    ASSERT_TRUE(tried.has_value());
    EXPECT_EQ(*tried, solid);
    EXPECT_TRUE(Frame::from_bytes(d.w, d.h, std::vector<uint8_t>(bytes, 9)).has_value());

    const Frame base = Frame::solid(d.w, d.h, {200, 100, 50, 128});
    for (const Size s : sizes) {
      SCOPED_TRACE(testing::Message() << "other " << s.w << "x" << s.h);
      const Frame src = Frame::solid(s.w, s.h, colour);
      const bool drawable = !base.empty() && !src.empty();

      const Frame scaled = src.scaled(d.w, d.h);
      EXPECT_EQ(scaled.width, d.w);
      EXPECT_EQ(scaled.height, d.h);
      EXPECT_EQ(scaled.data.size(), bytes);
      EXPECT_TRUE(every_pixel(scaled, src.empty() ? Rgba{0, 0, 0, 0} : colour));

      Frame f = base;
      f.draw(src, {0, 0, 1, 1}, 1.0f);
      EXPECT_EQ(f.data.size(), bytes);
      if (drawable)
        EXPECT_TRUE(every_pixel(f, colour));
      else
        EXPECT_EQ(f, base);

      // An empty other is stretched over opaque black: nothing shows.
      for (int op = 0; op < 2; ++op) {
        f = base;
        if (op == 0)
          f.wipe(src, 1.0f);
        else
          f.dissolve(src, 1.0f);
        EXPECT_EQ(f.width, d.w);
        EXPECT_EQ(f.height, d.h);
        EXPECT_EQ(f.data.size(), bytes);
        EXPECT_TRUE(every_pixel(f, src.empty() ? black : colour)) << (op == 0 ? "wipe" : "dissolve");
      }
    }
    Frame dark = base;
    dark.darken(1.0f);
    EXPECT_EQ(dark.data.size(), bytes);
    EXPECT_TRUE(every_pixel(dark, {0, 0, 0, 128}));
  }
}

#if defined(__x86_64__)
namespace {

// Whether the processor reports which register state is in use (XGETBV
// with ECX = 1) and has AVX2 (so the 256-bit kernels run).
bool can_see_upper_state() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid_count(0xD, 1, &a, &b, &c, &d) || !(a & 4)) return false;
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

// Bit 2 of XINUSE: the upper halves of the YMM registers hold data.
bool upper_halves_dirty() {
  uint32_t lo = 0, hi = 0;
  asm volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(1));
  return (lo & 4) != 0;
}

__attribute__((target("avx"))) void clear_upper_halves() { _mm256_zeroupper(); }

}  // namespace

// Pixel code that uses 256-bit registers must leave their upper halves clear
// on every way out: otherwise every SSE instruction that later runs on the
// thread (other libraries' pixel code, the C library) is slowed down.
TEST(FrameMath, VectorCodeLeavesTheUpperRegisterHalvesClear) {
  if (!can_see_upper_state()) GTEST_SKIP() << "no AVX2 or no XGETBV 1 on this processor";
  std::mt19937 rng(5);
  Frame a = random_frame(rng, 29, 3), b = random_frame(rng, 29, 3);
  std::vector<uint32_t> offsets(29);
  for (uint32_t i = 0; i < 29; ++i) offsets[i] = (28 - i) * 4;
  std::vector<uint8_t> out(29 * 4);
  const std::pair<const char*, std::function<void()>> ops[] = {
      {"blend_span", [&] { tavlin_media::detail::blend_span(a.row(0), b.row(0), 29, 200); }},
      {"gather_span", [&] { tavlin_media::detail::gather_span(out.data(), b.row(0), offsets.data(), 29); }},
      {"mean4_span",
       [&] {
         tavlin_media::detail::mean4_span(out.data(), b.row(0), b.row(1), offsets.data(), offsets.data(), 29);
       }},
      {"draw",
       [&] {
         a.draw(b, {0.1f, 0, 0.7f, 1}, 0.6f);
       }},
      {"scaled", [&] { out.assign(1, b.scaled(11, 2).data[0]); }},
      {"dissolve", [&] { a.dissolve(b, 0.3f); }},
      {"darken", [&] { a.darken(0.3f); }},
  };
  for (const auto& [name, op] : ops) {
    clear_upper_halves();
    op();
    EXPECT_FALSE(upper_halves_dirty()) << name;
  }
}
#endif

namespace {

// FNV-1a over a frame's size and bytes.
uint64_t frame_hash(const Frame& f, uint64_t h = 1469598103934665603ull) {
  auto mix = [&h](uint8_t b) { h = (h ^ b) * 1099511628211ull; };
  for (int s = 0; s < 32; s += 8) mix(uint8_t(f.width >> s)), mix(uint8_t(f.height >> s));
  for (uint8_t b : f.data) mix(b);
  return h;
}

// Pictures drawn straight from mt19937's raw output (fully specified, unlike
// the library's distributions), so the fixed hashes below hold on any build.
Frame raw_random_frame(std::mt19937& rng, uint32_t w, uint32_t h) {
  Frame f = Frame::make(w, h);
  for (size_t i = 0; i < f.data.size(); i += 4) {
    const uint32_t v = rng();
    std::memcpy(f.data.data() + i, &v, 4);
    if (v % 5 == 0) f.data[i + 3] = 0;
    if (v % 5 == 1) f.data[i + 3] = 255;
  }
  return f;
}

struct ScaleCase {
  uint32_t sw, sh, w, h;
};
// Halving, thirds, quarters, doubling, same size, odd reductions and
// enlargements, tiles of a multiview, sizes on both sides of the pool's
// serial threshold.
constexpr ScaleCase kScaleCases[] = {{1920, 1080, 960, 540},
                                     {1920, 1080, 640, 360},
                                     {1920, 1080, 480, 270},
                                     {960, 540, 1920, 1080},
                                     {1920, 1080, 1920, 1080},
                                     {1920, 1080, 637, 359},
                                     {1280, 720, 1920, 1080},
                                     {1920, 1080, 222, 125},
                                     {37, 23, 101, 7},
                                     {101, 7, 37, 23},
                                     {1, 1, 5, 3},
                                     {720, 576, 1024, 1024},
                                     {3, 1000, 2000, 2},
                                     {1920, 1080, 1, 1}};

struct DrawCase {
  uint32_t dw, dh, sw, sh;
  RectF rect;
  float opacity;
};
// Full frame, tiles, stretched and shrunk, exactly the source's width (the
// path without a column table), partly and wholly off the picture, and
// opacities below zero, tiny, half, whole and above one.
const DrawCase kDrawCases[] = {
    {1920, 1080, 1920, 1080, {0, 0, 1, 1}, 0.8f},
    {1920, 1080, 1280, 720, {0, 0, 1, 1}, 1.0f},
    {1920, 1080, 480, 270, {0.25f, 0.5f, 0.25f, 0.25f}, 0.5f},
    {1920, 1080, 640, 360, {-0.1f, 0.8f, 640.0f / 1920, 360.0f / 1080}, 1.3f},
    {1920, 1080, 300, 200, {0.7f, -0.05f, 0.4f, 0.3f}, 0.004f},
    {1280, 720, 1920, 1080, {0.1f, 0.1f, 0.33f, 0.41f}, 0.66f},
    {640, 360, 17, 9, {-0.5f, -0.5f, 2.0f, 2.0f}, 0.9f},
    {640, 360, 640, 360, {1.2f, 0, 0.5f, 0.5f}, 1.0f},
    {640, 360, 640, 360, {0, 0, 1, 1}, -0.2f},
    {33, 21, 5, 7, {0.1f, 0.2f, 0.7f, 0.6f}, 0.25f},
    {3840, 2160, 1920, 1080, {0.5f, 0.5f, 0.5f, 0.5f}, 0.75f},
};

}  // namespace

// The bytes scale_into and draw gave when their fast paths were settled:
// any later rework of their tables or vector code must keep them.
TEST(FrameGolden, ScaleIntoGivesTheSettledBytes) {
  std::mt19937 rng(2026);
  std::vector<uint64_t> got;
  for (const ScaleCase& c : kScaleCases) {
    const Frame s = raw_random_frame(rng, c.sw, c.sh);
    Frame out = raw_random_frame(rng, c.w, c.h);
    s.scale_into(out);
    got.push_back(frame_hash(out));
  }
  const std::vector<uint64_t> want = {0x11725eabf4cbbd97ull, 0x1fae21485673cd09ull, 0x1e63f99f3f2541f0ull,
                                      0xd2e49020d0e2d300ull, 0x3eeb064551aa403aull, 0x6c38f8d34767fbfbull,
                                      0x52f1bf6cf6aa032eull, 0xf0f6c5e3858c66f1ull, 0x55505743ce01f436ull,
                                      0x8cb7abd89a818cd6ull, 0x83cc1f369deb7a8dull, 0xef2fd86cd9659ee5ull,
                                      0x5cdb4dd0bf519764ull, 0x69efafca11d844e6ull};
  EXPECT_EQ(got, want);
}

TEST(FrameGolden, DrawGivesTheSettledBytes) {
  std::mt19937 rng(1812);
  std::vector<uint64_t> got;
  for (const DrawCase& c : kDrawCases) {
    const Frame s = raw_random_frame(rng, c.sw, c.sh);
    Frame d = raw_random_frame(rng, c.dw, c.dh);
    d.draw(s, c.rect, c.opacity);
    got.push_back(frame_hash(d));
  }
  const std::vector<uint64_t> want = {0x8db34685e470337eull, 0x2a330351c732901eull, 0x03847d8d90798080ull,
                                      0xe37fabcbf6f3c638ull, 0x3924e0623c2945c6ull, 0xc744648c503469d6ull,
                                      0x5bc91eb86908f5d6ull, 0x0b1cfe9730a0a88aull, 0x578a88ca45bd70fdull,
                                      0x2ee826a591468497ull, 0xe42485ad5a3676b4ull};
  EXPECT_EQ(got, want);
}

// Many scales and draws of different geometries at once, each started from
// a task of the pool: a thread waiting for the rows of one call runs other
// calls' tasks, so calls nest on one thread as well as overlap on several.
// Every output must be the bytes the same call gives on its own.
TEST(FrameConcurrency, NestedAndParallelCallsGiveTheSerialBytes) {
  std::mt19937 rng(77);
  struct Job {
    bool draw;
    const Frame* source;
    uint32_t w, h;
    RectF rect;
    float opacity;
  };
  // Sources big enough that every call splits its rows over the pool.
  const Frame big = raw_random_frame(rng, 1920, 1080), mid = raw_random_frame(rng, 1280, 720),
              odd = raw_random_frame(rng, 997, 601);
  const Frame base = raw_random_frame(rng, 1280, 720);
  std::vector<Job> jobs;
  const std::pair<uint32_t, uint32_t> sizes[] = {{640, 360},  {637, 359},   {1280, 720}, {480, 270},
                                                 {1021, 613}, {2000, 1100}, {960, 540},  {733, 1024}};
  for (const Frame* s : {&big, &mid, &odd})
    for (auto [w, h] : sizes) jobs.push_back({false, s, w, h, {}, 1.0f});
  const RectF rects[] = {{0, 0, 1, 1},
                         {0.1f, 0.2f, 0.6f, 0.7f},
                         {-0.2f, 0.1f, 0.9f, 0.9f},
                         {0.3f, -0.1f, 1.1f, 1},
                         {0.05f, 0.05f, 0.37f, 0.81f}};
  for (const Frame* s : {&big, &mid, &odd})
    for (size_t i = 0; i < std::size(rects); ++i)
      jobs.push_back({true, s, 0, 0, rects[i], 0.3f + 0.15f * float(i)});

  auto run = [&](const Job& j) {
    if (j.draw) {
      Frame d = base;
      d.draw(*j.source, j.rect, j.opacity);
      return d;
    }
    Frame out = Frame::make(j.w, j.h);
    j.source->scale_into(out);
    return out;
  };
  std::vector<Frame> want;
  for (const Job& j : jobs) want.push_back(run(j));

  for (int round = 0; round < 6; ++round) {
    std::vector<Frame> got(jobs.size() * 2);
    // One task per call, so waiting threads find whole calls to steal; a
    // small arena makes a waiting thread more likely to take a whole call.
    tbb::task_arena arena(round % 2 == 0 ? 3 : 8);
    arena.execute([&] {
      tbb::parallel_for(
          tbb::blocked_range<size_t>(0, got.size(), 1),
          [&](const tbb::blocked_range<size_t>& r) {
            for (size_t i = r.begin(); i != r.end(); ++i) got[i] = run(jobs[i % jobs.size()]);
          },
          tbb::simple_partitioner());
    });
    for (size_t i = 0; i < got.size(); ++i)
      ASSERT_EQ(got[i], want[i % jobs.size()]) << "round " << round << " job " << i % jobs.size();
  }
}

// Widths beyond what the table cache keeps still scale by the rule, call
// after call.
// Every form of the halving kernel this processor runs gives the bytes of
// the channel-wise truncated mean of each 2 x 2 block, at widths where the
// 4- and 8-pixel steps and their tails meet, from rows at any byte offset.
TEST(HalveRow, EveryFormGivesTheTruncatedMeanOfEachBlock) {
  using tavlin_media::detail::HalvePath;
  namespace detail = tavlin_media::detail;
  std::mt19937 rng(21);
  const uint32_t widths[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 11, 12, 15, 16, 17, 23, 24, 25, 31, 32, 33, 960, 963};
  int forms_run = 0;
  for (HalvePath path : {HalvePath::Plain, HalvePath::Sse2, HalvePath::Avx2}) {
    if (!detail::halve_path_available(path)) continue;
    ++forms_run;
    for (uint32_t w : widths) {
      for (size_t offset : {size_t(0), size_t(1), size_t(3)}) {
        SCOPED_TRACE(::testing::Message()
                     << "form " << int(path) << ", width " << w << ", offset " << offset);
        std::vector<uint8_t> rows(offset + size_t(w) * 16 + 1);
        for (uint8_t& b : rows) b = uint8_t(rng());
        // The largest sums too: the first block all 255.
        for (size_t i = 0; i < 8 && w >= 1; ++i) rows[offset + i] = rows[offset + size_t(w) * 8 + i] = 255;
        const uint8_t* r0 = rows.data() + offset;
        const uint8_t* r1 = r0 + size_t(w) * 8;
        std::vector<uint8_t> want(size_t(w) * 4 + 4, 0xAB), got(want);
        for (uint32_t x = 0; x < w; ++x)
          for (int c = 0; c < 4; ++c)
            want[size_t(x) * 4 + size_t(c)] =
                uint8_t((r0[size_t(x) * 8 + size_t(c)] + r0[size_t(x) * 8 + 4 + size_t(c)] +
                         r1[size_t(x) * 8 + size_t(c)] + r1[size_t(x) * 8 + 4 + size_t(c)]) >>
                        2);
        detail::halve_row_with(path, got.data(), r0, r1, w);
        ASSERT_EQ(got, want);  // the last 4 bytes (past the row) stay untouched
      }
    }
  }
  EXPECT_GE(forms_run, 1);
}

// Halving a whole picture, through the pool, gives the plain form's rows.
TEST(HalveRow, ScaledToHalfIsThePlainFormRowByRow) {
  namespace detail = tavlin_media::detail;
  std::mt19937 rng(22);
  for (auto [w, h] : {std::pair<uint32_t, uint32_t>{1920, 1080}, {2, 2}, {18, 6}, {1282, 722}}) {
    const Frame src = random_frame(rng, w, h);
    const Frame half = src.scaled(w / 2, h / 2);
    Frame want = Frame::make(w / 2, h / 2);
    for (uint32_t y = 0; y < h / 2; ++y)
      detail::halve_row_with(detail::HalvePath::Plain, want.row(y), src.row(2 * y), src.row(2 * y + 1),
                             w / 2);
    EXPECT_EQ(half, want) << w << "x" << h;
  }
}

TEST(FrameScaled, VeryWideOutputsRepeatTheRule) {
  std::mt19937 rng(31);
  const Frame s = random_frame(rng, 3, 2);
  for (int call = 0; call < 2; ++call) {
    Frame out = Frame::make(20000, 1);
    s.scale_into(out);
    for (uint32_t x = 0; x < out.width; x += 997) {
      const uint32_t sx = uint32_t(uint64_t(x) * 3 / 20000);
      // One column per footprint; rows 0 and 1 (2 rows onto 1) are averaged.
      for (int c = 0; c < 4; ++c)
        ASSERT_EQ(out.pixel(x, 0)[c], (2 * s.pixel(sx, 0)[c] + 2 * s.pixel(sx, 1)[c]) >> 2) << x << " " << c;
    }
  }
}
