#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "../fakes.hpp"
#include "tavlin_studio/engine/mixer.hpp"

namespace tavlin_1::engine {
namespace {

using namespace std::chrono_literals;
using tavlin_media::Frame;
using tavlin_media::Rgba;
using testing::Rig;

// The strokes drawn straight onto the program, disc by disc, pixel by pixel,
// with the integer blend of each disc and no picture in between.
void reference_strokes(Frame& p, const std::vector<Stroke>& strokes) {
  const int64_t W = p.width, H = p.height;
  auto disc = [&](float cx, float cy, float r, const std::array<uint8_t, 4>& c) {
    for (int64_t py = std::max<int64_t>(int64_t(std::floor(cy - r)), 0);
         py <= std::min<int64_t>(int64_t(std::ceil(cy + r)), H - 1); ++py)
      for (int64_t px = std::max<int64_t>(int64_t(std::floor(cx - r)), 0);
           px <= std::min<int64_t>(int64_t(std::ceil(cx + r)), W - 1); ++px) {
        const float d = std::hypot(float(px) - cx, float(py) - cy);
        if (d > r) continue;
        const uint32_t a = uint32_t(std::min(r - d, 1.0f) * 255.0f) * c[3] / 255;
        uint8_t* q = p.row(uint32_t(py)) + px * 4;
        for (int k = 0; k < 3; ++k) q[k] = uint8_t((c[k] * a + q[k] * (255 - a)) / 255);
      }
  };
  for (const auto& s : strokes) {
    const float r = std::max(s.width * float(H) * 0.5f, 1.0f);
    if (s.points.size() == 1) disc(s.points[0][0] * float(W), s.points[0][1] * float(H), r, s.color);
    const float step = std::max(r * 0.5f, 1.0f);
    for (size_t i = 0; i + 1 < s.points.size(); ++i) {
      const float x0 = s.points[i][0] * float(W), y0 = s.points[i][1] * float(H);
      const float dx = s.points[i + 1][0] * float(W) - x0, dy = s.points[i + 1][1] * float(H) - y0;
      const int64_t n =
          std::max<int64_t>(int64_t(std::ceil(std::max(std::fabs(dx), std::fabs(dy)) / step)), 1);
      for (int64_t k = 0; k <= n; ++k) {
        const float t = float(k) / float(n);
        disc(x0 + t * dx, y0 + t * dy, r, s.color);
      }
    }
  }
}

TEST(Strokes, ProgramMatchesTheDiscByDiscBlend) {
  const std::vector<Stroke> wiggle = {
      Stroke{{{0.1f, 0.2f}, {0.5f, 0.6f}, {0.52f, 0.61f}, {0.9f, 0.1f}}, {255, 255, 255, 255}, 0.02f},
      Stroke{{{0.2f, 0.8f}, {0.8f, 0.3f}, {0.3f, 0.3f}}, {250, 10, 20, 255}, 0.05f},
      Stroke{{{0.5f, 0.5f}}, {0, 200, 250, 128}, 0.01f},
      Stroke{{{-0.5f, 0.4f}, {1.5f, 0.45f}}, {0, 0, 0, 255}, 0.002f},
  };
  struct Case {
    const char* name;
    Rgba background;
    std::vector<Stroke> strokes;
  };
  const Case cases[] = {
      {"white on black", {0, 0, 0, 255}, {wiggle[0]}},
      {"red on white", {255, 255, 255, 255}, {wiggle[1]}},
      {"half alpha on grey", {120, 130, 140, 255}, {wiggle[2]}},
      {"all over each other", {30, 60, 90, 200}, wiggle},
  };
  for (const auto& c : cases) {
    Rig rig({640, 360, 30});
    rig.add("a", c.background);
    rig.engine->transition(TransitionKind::Cut, 0ns);
    for (const auto& s : c.strokes) ASSERT_TRUE(rig.engine->add_stroke(s));
    rig.tick();
    auto got = rig.mixer->program();
    Frame want = Frame::solid(640, 360, c.background);
    reference_strokes(want, c.strokes);
    // Each disc's blend rounds down on its own, a picture of many discs
    // once: they may differ by the last two steps, never by a wrapped byte.
    size_t touched = 0, off = 0;
    for (uint32_t y = 0; y < 360; ++y)
      for (uint32_t x = 0; x < 640; ++x) {
        const Rgba g = got->pixel(x, y), w = want.pixel(x, y);
        touched += w != c.background;
        off += g != w;
        EXPECT_EQ(g[3], c.background[3]) << c.name << " at " << x << "," << y;
        for (int k = 0; k < 3; ++k)
          ASSERT_LE(std::abs(int(g[k]) - int(w[k])), 2)
              << c.name << " at " << x << "," << y << " channel " << k;
      }
    EXPECT_GT(touched, 0u) << c.name;
    EXPECT_LE(off * 10, touched) << c.name;
  }
}

// The picture kept with the strokes is what drawing them all at once gives,
// one stroke at a time and after the oldest were dropped.
TEST(Strokes, EachStrokeIsDrawnOnceOntoTheKeptPicture) {
  Part<Drawing> drawing{Rank::Drawing};
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> at(-0.1f, 1.1f);
  std::vector<Stroke> all;
  for (int i = 0; i < 12; ++i) {
    Stroke s{{},
             {uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(i % 3 ? 255 : 90)},
             0.004f * float(i + 1)};
    for (int k = 0; k < 1 + i % 4; ++k) s.points.push_back({at(rng), at(rng)});
    all.push_back(s);
    ASSERT_TRUE(append_stroke(drawing, s, 320, 180));
  }
  auto want = render_strokes(all, 320, 180);
  EXPECT_EQ(drawing.data.layer->data, want->data);

  // Past the point budget the oldest go and the picture is made again.
  Stroke big{std::vector<std::array<float, 2>>(kMaxStrokePoints, {0.5f, 0.5f}), {9, 9, 9, 255}, 0.01f};
  for (;;) {
    all.push_back(big);
    ASSERT_TRUE(append_stroke(drawing, big, 320, 180));
    size_t total = 0;
    for (const auto& s : all) total += s.points.size();
    if (total > kMaxDrawingPoints) break;
  }
  ASSERT_LT(drawing.data.strokes.size(), all.size());
  const size_t kept = drawing.data.strokes.size();
  all.erase(all.begin(), all.end() - std::ptrdiff_t(kept));
  EXPECT_EQ(drawing.data.layer->data, render_strokes(all, 320, 180)->data);
}

// Discs far outside the picture are never stamped: a far-flung stroke costs
// what a short one does, and draws the same part inside the picture.
TEST(Strokes, FarPointsCostNothingOutsideThePicture) {
  const float far = 1000.0f;  // pictures away
  std::vector<std::array<float, 2>> flung, near;
  for (size_t i = 0; i < kMaxStrokePoints; ++i) {
    flung.push_back({i % 2 ? far : -far, -1.0f - 0.01f * float(i % 7)});  // above the picture
    near.push_back({0.5f + 0.001f * float(i % 2), 0.5f});
  }
  Frame a = Frame::make(1920, 1080), b = Frame::make(1920, 1080);
  const size_t short_cost = draw_stroke(a, Stroke{near, {255, 0, 0, 255}, 0.01f});
  const size_t flung_cost = draw_stroke(b, Stroke{flung, {255, 0, 0, 255}, 0.01f});
  EXPECT_GT(short_cost, 0u);
  EXPECT_LE(flung_cost, short_cost);
  EXPECT_EQ(b.data, Frame::make(1920, 1080).data);

  // A segment crossing the picture from far away stamps only its visible
  // part, with the bytes of the unclipped line.
  const Stroke across{{{-far, 0.5f}, {far, 0.5f}}, {0, 255, 0, 255}, 0.02f};
  Frame c = Frame::make(1920, 1080);
  const size_t cost = draw_stroke(c, across);
  EXPECT_LE(cost, size_t((1920 + 2 * 11.8) / 5.4) + 6);  // radius 10.8, a disc every 5.4 pixels
  Frame want = Frame::solid(1920, 1080, {0, 0, 0, 255});
  reference_strokes(want, {across});
  for (uint32_t x = 0; x < 1920; x += 97) EXPECT_EQ(c.pixel(x, 540)[1], want.pixel(x, 540)[1]) << x;
}

}  // namespace
}  // namespace tavlin_1::engine
