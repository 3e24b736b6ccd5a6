#include "tavlin_media/template_render.hpp"

#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "../render_detail.hpp"
#include "tavlin_media/image.hpp"
#include "tavlin_media/template_clock.hpp"
#include "tavlin_media/template_presets.hpp"

namespace tavlin_media::template_ {
namespace {

constexpr Rgba kWhite{255, 255, 255, 255};

Layer box_layer(Box2 bounds = {100, 100, 200, 100}, Rgba colour = kWhite) {
  kind::Rect r;
  r.color = colour;
  return Layer{"box", bounds, LayerKind(r), true, {}, {}};
}

Template one(Layer layer) { return Template{std::string(Template::kFormat), "t", {std::move(layer)}}; }

// The drawn area [x0, x1) x [y0, y1) and the alpha at its centre; all zero
// when nothing is drawn.
struct Drawn {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  int alpha = 0;
  friend bool operator==(const Drawn&, const Drawn&) = default;
};
std::ostream& operator<<(std::ostream& os, const Drawn& d) {
  return os << "[" << d.x0 << "," << d.y0 << " .. " << d.x1 << "," << d.y1 << " alpha " << d.alpha << "]";
}
Drawn drawn(const Frame& f) {
  Drawn d{INT32_MAX, INT32_MAX, -1, -1, 0};
  const uint8_t* p = f.data.data();
  for (uint32_t y = 0; y < f.height; ++y)
    for (uint32_t x = 0; x < f.width; ++x, p += 4)
      if (p[3]) {
        d.x0 = std::min<int>(d.x0, x), d.y0 = std::min<int>(d.y0, y);
        d.x1 = std::max<int>(d.x1, x + 1), d.y1 = std::max<int>(d.y1, y + 1);
      }
  if (d.x1 < 0) return Drawn{};
  d.alpha = f.pixel((d.x0 + d.x1) / 2, (d.y0 + d.y1) / 2)[3];
  return d;
}

Drawn at(const Template& t, Timing timing, uint32_t w = 1920, uint32_t h = 1080) {
  return drawn(render_timeline(t, {}, w, h, timing));
}
Timing shown(float s) { return Timing{s, std::nullopt, 0}; }
Timing hidden(float s) { return Timing{100.0f, s, 0}; }

TEST(RenderTimeline, EveryAnimationKindInAndOut) {
  struct Case {
    AnimKind kind;
    Drawn half_way;  // v = 0.5: e = 0.875
  };
  const std::vector<Case> cases = {
      {AnimKind::None, {100, 100, 300, 200, 255}},        {AnimKind::Fade, {100, 100, 300, 200, 223}},
      {AnimKind::SlideLeft, {63, 100, 263, 200, 255}},     // dx = -(100 + 200) x 0.125
      {AnimKind::SlideRight, {328, 100, 528, 200, 255}},   // dx = (1920 - 100) x 0.125
      {AnimKind::SlideTop, {100, 75, 300, 175, 255}},      // dy = -(100 + 100) x 0.125
      {AnimKind::SlideBottom, {100, 223, 300, 323, 255}},  // dy = (1080 - 100) x 0.125
      {AnimKind::WipeLeft, {100, 100, 275, 200, 255}},    {AnimKind::WipeRight, {125, 100, 300, 200, 255}},
      {AnimKind::WipeTop, {100, 100, 300, 188, 255}},     {AnimKind::WipeBottom, {100, 113, 300, 200, 255}},
      {AnimKind::Scale, {113, 106, 288, 194, 255}},  // 175 x 88 about the box centre
  };
  for (const Case& c : cases) {
    Layer in = box_layer();
    in.anim_in = {c.kind, 1, 0};
    EXPECT_EQ(at(one(in), shown(0.5f)), c.half_way) << "in " << int(c.kind);
    Layer out = box_layer();
    out.anim_out = {c.kind, 1, 0};
    // Going off, a cut (None) is gone as soon as its delay is over.
    EXPECT_EQ(at(one(out), hidden(0.5f)), c.kind == AnimKind::None ? Drawn{} : c.half_way)
        << "out " << int(c.kind);
    // A still render ignores every animation.
    Layer both = box_layer();
    both.anim_in = both.anim_out = {c.kind, 1, 0.3f};
    EXPECT_EQ(at(one(both), Timing{}), (Drawn{100, 100, 300, 200, 255})) << int(c.kind);
  }
}

TEST(RenderTimeline, InTiming) {
  Layer fade = box_layer();
  fade.anim_in = {AnimKind::Fade, 0.5f, 0.2f};
  const Template t = one(fade);
  EXPECT_EQ(at(t, shown(0.1f)), Drawn{});
  EXPECT_EQ(at(t, shown(0.2f)), Drawn{});     // p = 0 at the end of the delay
  EXPECT_EQ(at(t, shown(0.45f)).alpha, 223);  // v = 0.5, alpha 0.875
  EXPECT_EQ(at(t, shown(0.7f)).alpha, 255);
  EXPECT_EQ(at(t, shown(50)).alpha, 255);

  Layer cut = box_layer();
  cut.anim_in = {AnimKind::None, 0, 0.2f};
  EXPECT_EQ(at(one(cut), shown(0.19f)), Drawn{});
  EXPECT_EQ(at(one(cut), shown(0.2f)).alpha, 255);
  cut.anim_in = {AnimKind::Fade, 0, 0.2f};  // no duration: a cut too
  EXPECT_EQ(at(one(cut), shown(0.2f)).alpha, 255);
  cut.anim_in = {AnimKind::None, 0, -1};  // a negative delay counts as 0
  EXPECT_EQ(at(one(cut), shown(0)).alpha, 255);
  EXPECT_EQ(at(one(cut), shown(-0.1f)), Drawn{});

  Layer scale = box_layer();
  scale.anim_in = {AnimKind::Scale, 1, 0};
  // v = 0.25: scale 0.578125, alpha 0.5.
  EXPECT_EQ(at(one(scale), shown(0.25f)), (Drawn{142, 121, 258, 179, 128}));
  // So small the sprite would be under a pixel: left out.
  EXPECT_EQ(at(one(scale), shown(1e-4f)), Drawn{});
}

TEST(RenderTimeline, OutTiming) {
  Layer fade = box_layer();
  fade.anim_in = {AnimKind::Fade, 1, 5};  // would still be absent
  fade.anim_out = {AnimKind::Fade, 1, 0};
  const Template t = one(fade);
  // With both times given only the out branch counts.
  EXPECT_EQ(at(t, Timing{0.1f, 0.5f, 0}).alpha, 223);
  EXPECT_EQ(at(t, Timing{0.1f, 1.0f, 0}), Drawn{});
  EXPECT_EQ(at(t, Timing{0.1f, 0.0f, 0}).alpha, 255);

  Layer cut = box_layer();
  cut.anim_out = {AnimKind::None, 0, 0};
  EXPECT_EQ(at(one(cut), hidden(0)), Drawn{});
  EXPECT_EQ(at(one(cut), hidden(-0.01f)).alpha, 255);

  Layer slide = box_layer();
  slide.anim_out = {AnimKind::SlideRight, 1, 0.5f};
  EXPECT_EQ(at(one(slide), hidden(0.3f)), (Drawn{100, 100, 300, 200, 255}));  // in the delay
  EXPECT_EQ(at(one(slide), hidden(1.0f)), (Drawn{328, 100, 528, 200, 255}));
  EXPECT_EQ(at(one(slide), hidden(1.5f)), Drawn{});
}

TEST(RenderTimeline, HalfSizeOutputHalvesEverything) {
  Layer slide = box_layer();
  slide.anim_in = {AnimKind::SlideLeft, 1, 0};
  EXPECT_EQ(at(one(slide), shown(0.5f), 960, 540),
            (Drawn{31, 50, 131, 100, 255}));  // dx = -(50 + 100) x 0.125
  Layer wipe = box_layer();
  wipe.anim_in = {AnimKind::WipeTop, 1, 0};
  EXPECT_EQ(at(one(wipe), shown(0.5f), 960, 540), (Drawn{50, 50, 150, 94, 255}));
  EXPECT_EQ(at(one(box_layer()), Timing{}, 960, 540), (Drawn{50, 50, 150, 100, 255}));
}

TEST(RenderTimeline, LayersStackInListOrder) {
  Layer red = box_layer({0, 0, 100, 100}, {255, 0, 0, 255});
  Layer blue = box_layer({50, 0, 100, 100}, {0, 0, 255, 255});
  Layer hidden_green = box_layer({0, 0, 200, 100}, {0, 255, 0, 255});
  hidden_green.visible = false;
  Template t{std::string(Template::kFormat), "t", {red, blue, hidden_green}};
  Frame f = render_timeline(t, {}, 1920, 1080, {});
  EXPECT_EQ(f.pixel(10, 10), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(f.pixel(75, 10), (Rgba{0, 0, 255, 255}));
  EXPECT_EQ(f.pixel(175, 10), (Rgba{0, 0, 0, 0}));

  EXPECT_EQ(render_timeline(Template{}, {}, 64, 32, {}), Frame::make(64, 32));
  EXPECT_TRUE(render_timeline(t, {}, 0, 1080, {}).empty());
  EXPECT_EQ(render(t, {}, 1920, 1080), f);
}

TEST(RenderTimeline, PictureOpacityMultipliesTheAnimation) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("tavlin-render-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto png = image::encode_png(Frame::solid(10, 10, kWhite));
  ASSERT_TRUE(png);
  std::ofstream(dir / "w.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(png->data()), png->size());
  kind::Image image;
  image.path = dir / "w.png";
  for (auto [opacity, expected] : std::vector<std::pair<float, int>>{{0.5f, 64}, {2.0f, 128}, {-1.0f, 0}}) {
    image.opacity = opacity;
    Layer layer{"pic", {100, 100, 100, 100}, LayerKind(image), true, {AnimKind::Scale, 1, 0}, {}};
    layer.anim_in = {AnimKind::Fade, 1, 0};
    // v such that the eased alpha is 0.5: 1 - (1 - v)^3 = 0.5.
    const float v = 1 - std::cbrt(0.5f);
    EXPECT_NEAR(at(one(layer), shown(v)).alpha, expected, 1) << opacity;
  }
  std::filesystem::remove_all(dir);
}

TEST(RenderTimeline, FirstLayerFastPathMatchesComposite) {
  // A source with every alpha, colour left in transparent pixels, drawn at
  // offsets and clips that cut it, at opacities from none to full.
  Frame source = Frame::make(64, 40);
  for (uint32_t y = 0; y < 40; ++y)
    for (uint32_t x = 0; x < 64; ++x) {
      uint8_t* p = source.row(y) + x * 4;
      p[0] = uint8_t(x * 4), p[1] = uint8_t(y * 6), p[2] = uint8_t(x * y),
      p[3] = uint8_t((x * 37 + y * 11) % 256);
    }
  struct Case {
    int32_t x, y;
    ClipRect clip;
    float opacity;
  };
  const std::vector<Case> cases = {
      {0, 0, {0, 0, 100, 60}, 1.0f},          {-10, 5, {0, 0, 100, 60}, 0.5f},
      {50, 30, {0, 0, 100, 60}, 0.875f},      {3, 4, {10, 8, 40, 30}, 0.25f},
      {3, 4, {0, 0, 100, 60}, 0.001f},        {3, 4, {0, 0, 100, 60}, 1.4f},
      {3, 4, {0, 0, 100, 60}, std::nanf("")}, {200, 4, {0, 0, 100, 60}, 1.0f},
  };
  for (const Case& c : cases) {
    Frame expected = Frame::make(100, 60), fast = Frame::make(100, 60);
    composite(expected, source, c.x, c.y, c.clip, c.opacity);
    composite_onto_clear(fast, source, c.x, c.y, c.clip, c.opacity);
    EXPECT_EQ(fast, expected) << c.x << "," << c.y << " at " << c.opacity;
  }
}

TEST(RenderTimeline, FullFrameFirstLayerGivesTheSameBytesAsCompositing) {
  // A first layer under which nothing is drawn, so the full-frame layer after
  // it goes through plain compositing: the reference.
  auto with_reference_base = [](Template t) {
    t.layers.insert(t.layers.begin(), box_layer({10, 10, 4, 4}, {0, 0, 0, 0}));
    return t;
  };
  auto full = [](Rgba colour) { return box_layer({0, 0, 1920, 1080}, colour); };
  Layer gradient = full({200, 100, 50, 255});
  std::get<kind::Rect>(gradient.kind).gradient = Gradient{{10, 20, 30, 0}, 0};
  Layer fading = full({200, 100, 50, 255});
  fading.anim_in = {AnimKind::Fade, 1, 0};
  Layer wiping = full({200, 100, 50, 255});
  wiping.anim_in = {AnimKind::WipeLeft, 1, 0};
  struct Case {
    const char* what;
    Layer first;
    Timing timing;
    uint32_t w, h;
  };
  const std::vector<Case> cases = {
      {"opaque", full({200, 100, 50, 255}), Timing{}, 1920, 1080},
      {"colour left in transparent pixels", full({200, 100, 50, 0}), Timing{}, 1920, 1080},
      {"gradient to transparent", gradient, Timing{}, 1920, 1080},
      {"half opaque", full({200, 100, 50, 128}), Timing{}, 1920, 1080},
      {"fading in", fading, shown(0.3f), 1920, 1080},
      {"wiping in", wiping, shown(0.3f), 1920, 1080},
      {"half a pixel off", box_layer({0.5f, 0, 1920, 1080}, {200, 100, 50, 255}), Timing{}, 1920, 1080},
      {"small output", full({200, 100, 50, 255}), Timing{}, 96, 54},
  };
  for (const Case& c : cases) {
    Template t{
        std::string(Template::kFormat), "t", {c.first, box_layer({100, 100, 200, 100}, {0, 255, 0, 128})}};
    const Frame got = render_timeline(t, {}, c.w, c.h, c.timing);
    const Frame expected = render_timeline(with_reference_base(t), {}, c.w, c.h, c.timing);
    ASSERT_EQ(got.width, c.w) << c.what;
    EXPECT_TRUE(got == expected) << c.what;
  }
  // The output is the caller's own: changing it leaves the cached sprite and
  // the next render alone.
  const Template t = one(full({200, 100, 50, 255}));
  Frame first = render_timeline(t, {}, 64, 36, Timing{});
  const Frame copy = first;
  std::fill(first.data.begin(), first.data.end(), uint8_t(9));
  EXPECT_TRUE(render_timeline(t, {}, 64, 36, Timing{}) == copy);
}

TEST(RenderTimeline, PresetsMatchLayerByLayerCompositing) {
  // Each layer rendered alone is its sprite composited onto a clear frame;
  // composited in turn at full opacity they give what compositing the layers
  // one after another gives.
  const std::vector<Timing> moments = {shown(0.1f),  shown(0.35f),  shown(0.6f), shown(1.0f),
                                       shown(10.0f), hidden(0.15f), Timing{}};
  for (const auto& [key, t] : presets()) {
    const FieldValues values = t.default_values();
    for (const Timing& m : moments) {
      Timing timing = m;
      timing.now_ms = 1'704'067'200'000;
      Frame expected = Frame::make(960, 540);
      for (const Layer& layer : t.layers)
        composite(expected, render_timeline(one(layer), values, 960, 540, timing), 0, 0, {0, 0, 960, 540},
                  1.0f);
      EXPECT_TRUE(render_timeline(t, values, 960, 540, timing) == expected)
          << key << " at " << timing.since_shown.value_or(-1) << " / " << timing.since_hidden.value_or(-1);
    }
  }
}

TEST(RenderTimeline, MultiplyDivisionIsExact) {
  for (uint32_t o = 1; o < 256; ++o)
    for (uint32_t x = 0; x <= 2 * 255 * 255; ++x)
      if (detail::div_small(x, o) != x / o) FAIL() << x << " / " << o;
}

TEST(RenderTimeline, FastBlendGivesTheBytesOfTheKernelBlend) {
  // Every coverage over every destination alpha, with colour values at the
  // ends and in the middle of the range.
  const uint8_t colours[] = {0, 1, 2, 127, 128, 200, 254, 255};
  for (uint32_t a = 1; a < 256; ++a)
    for (uint32_t da = 0; da < 256; ++da)
      for (uint8_t src : colours)
        for (uint8_t dst : colours) {
          uint8_t expected[4] = {dst, uint8_t(255 - dst), dst, uint8_t(da)};
          uint8_t got[4] = {dst, uint8_t(255 - dst), dst, uint8_t(da)};
          blend_over(expected, src, 255 - src, src / 2, a);
          detail::blend_over_fast(got, src, 255 - src, src / 2, a);
          if (std::memcmp(expected, got, 4) != 0)
            FAIL() << a << " over alpha " << da << ": " << int(src) << "/" << int(dst);
        }
}

// A render loop keeps its output frame: drawing into a frame that holds an
// earlier picture (here scribbled over) gives exactly the bytes of a fresh
// render, at every moment of every preset, for layers that cover the output
// and layers that leave most of it clear; a frame of another size is
// replaced.
TEST(RenderTimeline, DrawingIntoAKeptFrameGivesTheBytesOfAFreshOne) {
  const Timing moments[] = {shown(0.05f), shown(0.35f), shown(0.8f),  shown(10.0f),
                            shown(10.0f), shown(10.0f), hidden(0.1f), hidden(5.0f)};
  for (const auto& [key, t] : presets()) {
    const FieldValues values = t.default_values();
    Frame kept = Frame::solid(480, 270, {1, 2, 3, 4});
    for (const Timing& moment : moments) {
      SCOPED_TRACE(testing::Message() << key << " at " << moment.since_shown.value_or(-1) << "/"
                                      << moment.since_hidden.value_or(-1));
      const Frame fresh = render_timeline(t, values, 480, 270, moment);
      std::fill(kept.data.begin(), kept.data.end(), uint8_t(0xA5));
      const uint8_t* storage = kept.data.data();
      render_timeline_into(kept, t, values, 480, 270, moment);
      EXPECT_TRUE(kept == fresh);
      EXPECT_EQ(kept.data.data(), storage) << "the kept frame's bytes were not reused";
    }
    Frame other_size = Frame::solid(7, 5, {1, 2, 3, 4});
    render_timeline_into(other_size, t, values, 480, 270, shown(10.0f));
    EXPECT_TRUE(other_size == render_timeline(t, values, 480, 270, shown(10.0f))) << key;
    render_timeline_into(other_size, t, values, 0, 270, shown(10.0f));
    EXPECT_TRUE(other_size.data.empty());
    EXPECT_EQ(other_size.width, 0u);
  }
  // Nothing visible: the kept frame becomes fully clear.
  Template hidden_only = one(box_layer());
  hidden_only.layers[0].visible = false;
  Frame kept = Frame::solid(64, 36, {9, 9, 9, 9});
  render_timeline_into(kept, hidden_only, {}, 64, 36, Timing{});
  EXPECT_TRUE(kept == Frame::make(64, 36));
}

TEST(RenderTimeline, AStillTitleRenderedAgainGivesFreshEqualFrames) {
  for (const auto& [key, t] : presets()) {
    const FieldValues values = t.default_values();
    const Timing timing{10.0f, std::nullopt, 1'704'067'200'000};
    Frame expected = Frame::make(960, 540);
    for (const Layer& layer : t.layers)
      composite(expected, render_timeline(one(layer), values, 960, 540, timing), 0, 0, {0, 0, 960, 540},
                1.0f);
    for (int round = 0; round < 4; ++round) {
      Frame got = render_timeline(t, values, 960, 540, timing);
      EXPECT_TRUE(got == expected) << key << " round " << round;
      // The frame is the caller's: scribbling on it changes no later frame.
      std::fill(got.data.begin(), got.data.end(), uint8_t(round + 1));
    }
  }
  // A changed value after the same frame came several times is drawn, even
  // when its sprite has the same size and place (a clock going from 05:00 to
  // 04:59).
  const Template t = presets()[9].second;
  FieldValues values = t.default_values();
  const Timing timing{10.0f, std::nullopt, 0};
  for (int round = 0; round < 3; ++round) (void)render_timeline(t, values, 960, 540, timing);
  const Frame before = render_timeline(t, values, 960, 540, timing);
  ClockState state;
  state.elapsed = 1000;
  values["Countdown"] = state.to_value();
  const Frame after = render_timeline(t, values, 960, 540, timing);
  EXPECT_FALSE(after == before);
  Frame expected = Frame::make(960, 540);
  for (const Layer& layer : t.layers)
    composite(expected, render_timeline(one(layer), values, 960, 540, timing), 0, 0, {0, 0, 960, 540}, 1.0f);
  EXPECT_TRUE(after == expected);
}

}  // namespace
}  // namespace tavlin_media::template_

namespace tavlin_media::template_ {
namespace {

// Every preset, at sizes with a zero or a one on either side and at moments
// inside and after its animations: a frame of exactly the asked size, empty
// when a side is 0, and every sprite it is made of has pixels.
TEST(RenderTimeline, ZeroAndOnePixelSizes) {
  const std::pair<uint32_t, uint32_t> sizes[] = {{0, 0},    {0, 1},    {1, 0}, {1, 1},
                                                 {1, 1080}, {1920, 1}, {3, 2}};
  const Timing moments[] = {{std::nullopt, std::nullopt, 0}, shown(0.35f), shown(30.0f), hidden(0.1f)};
  for (const auto& [key, t] : presets()) {
    const FieldValues values = t.default_values();
    for (const auto& [w, h] : sizes) {
      SCOPED_TRACE(testing::Message() << t.name << " at " << w << "x" << h);
      for (const Timing& moment : moments) {
        const Frame f = render_timeline(t, values, w, h, moment);
        EXPECT_EQ(f.width, w);
        EXPECT_EQ(f.height, h);
        EXPECT_EQ(f.data.size(), size_t(w) * h * 4);
      }
      EXPECT_EQ(render(t, values, w, h).data.size(), size_t(w) * h * 4);
      for (const Layer& layer : t.layers) {
        const auto sprite = layer_sprite(layer, values, shown(30.0f), w, h);
        if (sprite) {
          ASSERT_TRUE(sprite->frame) << layer.name;
          EXPECT_EQ(sprite->frame->data.size(), size_t(sprite->frame->width) * sprite->frame->height * 4)
              << layer.name;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tavlin_media::template_
