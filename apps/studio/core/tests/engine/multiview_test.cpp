/*
 * Checks the multiview's layout, borders and tile cache, the monitor pictures, frame reuse and the
 * strokes drawn over the program. Tests set up inputs through a Rig, run ticks and compare single
 * pixels at places worked out from the tile fractions, or read counters and lists from the shared
 * state under its mutex. The multiview is composed when multiview_wanted is set, so tests that
 * look at it set that flag before ticking. Flat colours tell the inputs apart.
 */
#include <gtest/gtest.h>

#include "../fakes.hpp"
#include "tavlin_studio/engine/mixer.hpp"

namespace tavlin_1::engine {
namespace {

using namespace std::chrono_literals;
using tavlin_media::Frame;
using tavlin_media::Rgba;
using testing::Rig;
namespace kinds = tavlin_media::input::kinds;

constexpr Rgba kBg{12, 14, 18, 255}, kGreen{34, 180, 90, 255}, kRed{224, 48, 58, 255};

// Centre of input tile n (0-based) in a 1000 x 500 multiview.
std::pair<uint32_t, uint32_t> tile_centre(size_t n) {
  // Two rows of four tiles, each 0.2375 wide and 0.22 high, so n must be below 8. Tile 0 has its
  // centre at x = (0.01 + 0.11875) x 1000, cut to 128, and y near 320.
  const float xs[] = {0.01f, 0.2575f, 0.505f, 0.7525f};
  const float y = n < 4 ? 0.53f : 0.765f;
  return {uint32_t((xs[n % 4] + 0.2375f / 2) * 1000), uint32_t((y + 0.11f) * 500)};
}

TEST(Multiview, SoundOnlyInputsGetNoTileAndOnlyEightAreShown) {
  Rig rig({1000, 500, 30});
  rig.engine->shared()->multiview_wanted = true;
  rig.add("cam", {10, 0, 0, 255});
  rig.engine->add_input(InputConfig::fresh(kinds::Microphone{"hw:0"}));
  // The red value names the input: c0 is 20, c1 is 30 and so on. With cam there are ten picture
  // inputs for eight tiles, so tile 7 shows c6, at 20 + 60 = 80.
  for (int i = 0; i < 9; ++i) rig.add("c" + std::to_string(i), {uint8_t(20 + 10 * i), 0, 0, 255});
  rig.tick();
  auto mv = rig.mixer->multiview();
  ASSERT_TRUE(mv);
  EXPECT_EQ(mv->pixel(tile_centre(0).first, tile_centre(0).second)[0], 10);
  EXPECT_EQ(mv->pixel(tile_centre(1).first, tile_centre(1).second)[0], 20);  // the microphone was skipped
  EXPECT_EQ(mv->pixel(tile_centre(7).first, tile_centre(7).second)[0], 80);  // eighth picture input
  // Left of the first column, which starts at x = 10, and under the second row, which ends near y
  // = 492.
  EXPECT_EQ(mv->pixel(5, 495), kBg);
  rig.engine->shared()->multiview_wanted = false;
  rig.tick();
  EXPECT_FALSE(rig.mixer->multiview());
}

TEST(Multiview, TallyBordersAndFadeToBlack) {
  Rig rig({1000, 500, 30});
  rig.engine->shared()->multiview_wanted = true;
  rig.add("a", {200, 200, 200, 255});
  rig.engine->transition(TransitionKind::Cut, 0ns);  // a is program and preview
  rig.engine->toggle_ftb();
  // The fade moves 2/30 a tick, so it is complete after 15 ticks; the sixteenth is a spare.
  for (int i = 0; i < 16; ++i) rig.tick();
  auto mv = rig.mixer->multiview();
  // Tile 1 of the program input: red border, whatever the preview is.
  EXPECT_EQ(mv->pixel(uint32_t(0.01f * 1000) + 1, uint32_t(0.53f * 500) + 1), kRed);
  // Preview tile: green border, picture not darkened; program tile black.
  EXPECT_EQ(mv->pixel(uint32_t(0.01f * 1000) + 1, uint32_t(0.02f * 500) + 1), kGreen);
  // This point and the next lie near the middle of the two large tiles. Both show the same input,
  // so their difference is the fade alone.
  EXPECT_EQ(mv->pixel(250, 130), (Rgba{200, 200, 200, 255}));
  EXPECT_EQ(mv->pixel(750, 130), (Rgba{0, 0, 0, 255}));
  EXPECT_EQ(mv->pixel(uint32_t(0.505f * 1000) + 1, uint32_t(0.02f * 500) + 1), kRed);
}

TEST(Multiview, CachedTilesGiveTheBytesOfADirectDraw) {
  Rig rig({640, 360, 30});
  rig.engine->shared()->multiview_wanted = true;
  rig.add("a", {1, 2, 3, 255});
  // An odd size that fits no tile forces scaling, and the running byte pattern makes a shifted or
  // differently scaled pixel show up.
  Frame pic = Frame::make(333, 211);
  for (size_t i = 0; i < pic.data.size(); ++i) pic.data[i] = uint8_t(i * 7 + 3);
  auto shared = tavlin_media::share(pic);
  rig.input(0)->set_frame(shared);
  Frame expect = Frame::solid(640, 360, kBg);
  expect.draw(*shared, {0.01f, 0.53f, 0.2375f, 0.22f}, 1.0f);
  // A new picture is drawn straight, the second tick picks it, the third
  // draws what was picked.
  for (int tick = 0; tick < 3; ++tick) {
    rig.tick();
    auto mv = rig.mixer->multiview();
    // The area stays a few pixels inside the tile, because the border is not part of the expected
    // picture.
    for (uint32_t y = uint32_t(0.53f * 360) + 3; y < uint32_t(0.75f * 360) - 3; ++y)
      for (uint32_t x = 10; x < 150; ++x)
        ASSERT_EQ(mv->pixel(x, y), expect.pixel(x, y)) << "tick " << tick << " at " << x << "," << y;
  }
}

TEST(Monitors, SizesCountersAndThumbnails) {
  Rig rig({720, 576, 30});
  const auto a = rig.add("a", {50, 60, 70, 255});
  const auto b = rig.add("b", {5, 6, 7, 255});
  rig.tick();
  {
    std::lock_guard l(rig.engine->shared()->monitors.mutex);
    const auto& m = rig.engine->shared()->monitors.data;
    EXPECT_EQ(m.frames, 1u);
    ASSERT_TRUE(m.program && m.preview);
    EXPECT_EQ(m.program->width, 640u);
    EXPECT_EQ(m.program->height, 512u);
    ASSERT_EQ(m.thumbnails.size(), 2u);
    EXPECT_EQ(m.thumbnails.at(a)->width, 222u);
    EXPECT_EQ(m.thumbnails.at(a)->height, 178u);
    EXPECT_EQ(m.preview->pixel(1, 1), (Rgba{50, 60, 70, 255}));
  }
  rig.engine->remove_input(b);
  {
    std::lock_guard l(rig.engine->shared()->monitors.mutex);
    // No tick has run since the removal: remove_input itself must drop the thumbnail, or a deleted
    // input would still be listed.
    EXPECT_EQ(rig.engine->shared()->monitors.data.thumbnails.count(b), 0u);
  }
  for (int i = 0; i < 4; ++i) rig.tick();
  std::lock_guard l(rig.engine->shared()->monitors.mutex);
  // One tick before the removal and four after it make 5.
  EXPECT_EQ(rig.engine->shared()->monitors.data.frames, 5u);
  EXPECT_EQ(rig.engine->shared()->monitors.data.thumbnails.size(), 1u);
}

TEST(Pool, SteadyTicksReuseTheirFrames) {
  Rig rig({320, 180, 30});
  rig.engine->shared()->multiview_wanted = true;
  rig.add("a", {1, 2, 3, 255});
  auto cfg = rig.engine->input_configs()[0];
  cfg.effects.blur = 3;
  rig.engine->update_input(1, cfg);
  rig.engine->transition(TransitionKind::Cut, 0ns);
  for (int i = 0; i < 5; ++i) rig.tick();
  // The first five ticks may allocate while the pool fills. From then on the count must stand
  // still, with blur and multiview both in use; a frame that is not given back would raise it.
  const size_t after_warmup = rig.mixer->pool().allocations();
  for (int i = 0; i < 50; ++i) rig.tick();
  EXPECT_EQ(rig.mixer->pool().allocations(), after_warmup);
}

// ---- strokes ----------------------------------------------------------------------

TEST(Strokes, DiscGeometryAndLimits) {
  Rig rig({1920, 1080, 30});
  rig.add("a", {0, 0, 0, 255});
  rig.engine->transition(TransitionKind::Cut, 0ns);
  // Width 0.01 at 1080 lines: radius 5.4 pixels.
  ASSERT_TRUE(rig.engine->add_stroke(Stroke{{{0.5f, 0.5f}}, {255, 255, 255, 255}, 0.01f}));
  rig.tick();
  auto p = rig.mixer->program();
  EXPECT_EQ(p->pixel(960, 540), (Rgba{255, 255, 255, 255}));
  EXPECT_EQ(p->pixel(965, 540)[0], uint8_t(255 * 0.4f));  // d = 5: coverage trunc(0.4 x 255)
  // Coverage is the radius less the distance, held between 0 and 1: 5.4 - 5 = 0.4 gives 102 one
  // pixel earlier, while at distance 6 it is below 0. The picture beneath is black, so red shows
  // the coverage directly.
  EXPECT_EQ(p->pixel(966, 540)[0], 0);
  EXPECT_EQ(p->pixel(960, 540)[3], 255);
  // Fade to black darkens the strokes with the program.
  rig.engine->toggle_ftb();
  for (int i = 0; i < 16; ++i) rig.tick();
  EXPECT_EQ(rig.mixer->program()->pixel(960, 540), (Rgba{0, 0, 0, 255}));

  // One point over the 4096 a single stroke may have, so the stroke is refused as a whole.
  EXPECT_FALSE(
      rig.engine->add_stroke(Stroke{std::vector<std::array<float, 2>>(4097, {0.1f, 0.1f}), {}, 0.01f}));
  for (int i = 0; i < 520; ++i) rig.engine->add_stroke(Stroke{{{0.1f, 0.1f}}, {1, 1, 1, 255}, 0.5f});
  {
    std::lock_guard l(rig.engine->shared()->drawing.mutex);
    const auto& d = rig.engine->shared()->drawing.data;
    // 521 strokes were accepted but the list stops at 500. The width of 0.5 is brought down to the
    // maximum and not refused.
    EXPECT_EQ(d.strokes.size(), 500u);
    EXPECT_EQ(d.strokes.back().width, kMaxStrokeWidth);
  }
  for (int i = 0; i < 20; ++i)
    rig.engine->add_stroke(Stroke{std::vector<std::array<float, 2>>(4096, {0.2f, 0.2f}), {}, 0.001f});
  {
    std::lock_guard l(rig.engine->shared()->drawing.mutex);
    size_t total = 0;
    for (const auto& s : rig.engine->shared()->drawing.data.strokes) total += s.points.size();
    EXPECT_LE(total, kMaxDrawingPoints);
    // The last entry has the minimum width, so the newest stroke was kept and its 0.001 raised.
    // Room under the point limit is made by dropping other strokes.
    EXPECT_EQ(rig.engine->shared()->drawing.data.strokes.back().width, kMinStrokeWidth);
  }
  rig.engine->clear_drawing();
  // Toggles the fade back off and waits for it to finish, so the black pixel below shows that the
  // white disc was cleared and not merely darkened.
  rig.engine->toggle_ftb();
  for (int i = 0; i < 16; ++i) rig.tick();
  EXPECT_EQ(rig.mixer->program()->pixel(960, 540), (Rgba{0, 0, 0, 255}));
}

TEST(Strokes, LineStampsBetweenPoints) {
  // Width 0.1 of 100 lines gives a radius of 5 pixels, so the line covers about y 45 to 55 and row
  // 10 stays transparent. With just the two end points given, the pixels between them must come
  // from stamping along the line.
  auto layer = render_strokes({Stroke{{{0.0f, 0.5f}, {1.0f, 0.5f}}, {10, 20, 30, 255}, 0.1f}}, 200, 100);
  ASSERT_TRUE(layer);
  for (uint32_t x = 0; x < 200; x += 7) EXPECT_EQ(layer->pixel(x, 50), (Rgba{10, 20, 30, 255})) << x;
  EXPECT_EQ(layer->pixel(100, 10)[3], 0);
  // No strokes give no layer at all, not a transparent one.
  EXPECT_FALSE(render_strokes({}, 10, 10));
}

}  // namespace
}  // namespace tavlin_1::engine
