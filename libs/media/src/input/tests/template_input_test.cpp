/*
 * Runs templates built in code as inputs, checking what they draw, when pictures change and when
 * drawing stops. Most tests save a template to a temporary folder, start an input on the file and
 * poll latest_frame while a render thread may be replacing it. Expected pictures come from direct
 * calls to the template renderer, so they follow its changes, but an error shared by both sides
 * would not show. The frame pool is tested by itself, without a thread. Waits use the real clock
 * and are tied to the animation lengths, so change the two together.
 */
#include "tavlin_media/input.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "frame_pool.hpp"
#include "tavlin_media/template_render.hpp"
#include "tavlin_media/title_inputs.hpp"
#include "test_util.hpp"

namespace tavlin_media::input {
namespace {

using tavlin_test::wait_for;
using namespace std::chrono_literals;

// Boxes are left, top, width and height on a 1920 by 1080 canvas, whatever the output size. The
// default animation leaves the layer still, which the static test relies on.
Layer rect_layer(Box2 box, Anim in = {}) {
  Layer layer;
  layer.name = "box";
  layer.bounds = box;
  layer.kind = kind::Rect{.color = {230, 40, 40, 255}};
  layer.anim_in = in;
  return layer;
}

// Values are matched by the field "name", so the tests' maps must use that key. "Ada" is the
// layer's own text.
Layer text_layer(Box2 box, Anim in = {}) {
  Layer layer;
  layer.name = "name";
  layer.bounds = box;
  layer.kind =
      kind::Text{.field = "name", .text = "Ada", .size = 120, .bold = true, .color = {255, 255, 255, 255}};
  layer.anim_in = in;
  return layer;
}

// Its digits depend on the time of day, so pictures holding this layer can be compared only
// outside its box.
Layer clock_layer(Box2 box) {
  Layer layer;
  layer.name = "clock";
  layer.bounds = box;
  layer.kind = kind::Clock{.field = "timer",
                           .size = 80,
                           .color = {255, 255, 0, 255},
                           .mode = ClockMode::TimeOfDay,
                           .format = "HH:MM:SS"};
  return layer;
}

// The input reads the file, so later changes to the Template object do not reach it. A failed save
// is recorded and the path still returned.
fs::path save(const test::TempDir& dir, const Template& t, const std::string& name) {
  const auto path = dir / name;
  auto saved = t.save(path);
  EXPECT_TRUE(saved) << saved.error().to_string();
  return path;
}

// Counts picture changes of `input` over `duration`.
int changes_during(const InputRuntime& input, std::chrono::milliseconds duration) {
  // Pictures are told apart by pointer, so a redraw with equal pixels counts as a change. Holding
  // the last one keeps its address from passing to a newer picture, which would hide a change.
  FramePtr last = input.latest_frame();
  int changes = 0;
  const auto until = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < until) {
    // Several pictures within one pause count once, so the result is a lower bound.
    std::this_thread::sleep_for(5ms);
    FramePtr now = input.latest_frame();
    if (now != last) ++changes;
    last = now;
  }
  return changes;
}

// The rows [y0, y1) of a frame.
std::vector<uint8_t> rows(const Frame& f, uint32_t y0, uint32_t y1) {
  // The stride is the byte length of a row, so the range runs from the start of row y0 up to the
  // start of row y1. y1 may be at most the frame's height.
  return {f.data.begin() + ptrdiff_t(f.stride() * y0), f.data.begin() + ptrdiff_t(f.stride() * y1)};
}

TEST(TemplateInputTest, InDurationIsTheLatestEndOfAVisibleInAnimation) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<std::pair<Anim, bool>> layers;  // in animation, visible
    float expected;
  };
  // Each animation lists kind, duration and delay. A visible layer ends at delay plus duration,
  // with negative parts taken as 0, and the latest end wins. A fade of 0.4 after 0.1 gives 0.5,
  // although the hidden layer would run to 3.0. A duration that is not a number adds nothing,
  // leaving the wipe's 0.3.
  const Case cases[] = {
      {{{{AnimKind::None, 3.0f, 0.5f}, true}}, 0.5f},   // a cut counts only its delay
      {{{{AnimKind::Fade, 1.0f, -2.0f}, true}}, 1.0f},  // negative delay counts as 0
      {{{{AnimKind::None, 0.5f, 0.0f}, true}}, 0.0f},
      {{{{AnimKind::Fade, 0.4f, 0.1f}, true}, {{AnimKind::Scale, 2.0f, 1.0f}, false}},
       0.5f},                                             // hidden layer ignored
      {{{{AnimKind::Fade, -1.0f, 0.25f}, true}}, 0.25f},  // negative duration counts as 0
      {{{{AnimKind::Fade, nan, 0.0f}, true}, {{AnimKind::WipeLeft, 0.3f, 0.0f}, true}}, 0.3f},
      {{}, 0.0f},
  };
  for (const auto& c : cases) {
    Template t;
    for (const auto& [anim, visible] : c.layers) {
      Layer layer = rect_layer({0, 0, 10, 10}, anim);
      layer.visible = visible;
      t.layers.push_back(layer);
    }
    EXPECT_FLOAT_EQ(in_duration(t), c.expected);
  }
}

TEST(TemplateInputTest, AStaticTemplateDrawsOnePictureAndAMissingFileFailsWithItsPath) {
  test::TempDir dir;
  Template t;
  t.layers.push_back(rect_layer({0, 0, 960, 540}));
  EXPECT_FALSE(is_animated(t));
  const auto path = save(dir, t, "still.tvtitle");
  auto input = InputRuntime::start(kinds::Template{path, {}}, 192, 108);
  const FramePtr first = input->latest_frame();
  ASSERT_TRUE(first) << "drawn before start returns";
  EXPECT_FALSE(input->error());
  // The output is a tenth of the canvas, so the 960 by 540 box covers 96 by 54 pixels: (10, 10)
  // lies inside and (150, 90) outside.
  EXPECT_EQ(first->pixel(10, 10), (Rgba{230, 40, 40, 255}));
  EXPECT_EQ(first->pixel(150, 90)[3], 0);
  EXPECT_EQ(changes_during(*input, 300ms), 0) << "nothing moves: no render thread";

  const auto missing = dir / "gone.tvtitle";
  // A start that fails still returns an input; the reason is in error() and there is no picture.
  auto failed = InputRuntime::start(kinds::Template{missing, {}}, 192, 108);
  ASSERT_TRUE(failed->error());
  EXPECT_TRUE(failed->error()->starts_with(missing.string() + ": ")) << *failed->error();
  EXPECT_FALSE(failed->latest_frame());
}

TEST(TemplateFramePool, FramesNobodyHoldsAreDrawnAgainWithTheSameBytesAsAFreshRender) {
  Template t;
  t.layers.push_back(rect_layer({100, 100, 800, 400}, {AnimKind::Fade, 1.0f, 0.0f}));
  t.layers.push_back(text_layer({100, 600, 1600, 300}, {AnimKind::Fade, 0.5f, 0.0f}));
  const FieldValues values{{"name", "Grace"}};
  const auto at = [](float s) { return Timing{s, std::nullopt, 0}; };
  // Room for two frames: the steps below use one, then both, and then ask for a third while both
  // are held.
  FramePool pool(2);

  FramePtr first = pool.render(t, values, 320, 180, at(0.25f));
  EXPECT_EQ(first->data, template_::render_timeline(t, values, 320, 180, at(0.25f)).data);
  // Kept only to compare addresses; it must not be read through once the reference is dropped.
  const Frame* first_address = first.get();
  first.reset();  // nobody holds it now

  // Drawn over the old picture of another moment: same bytes as a fresh render.
  FramePtr again = pool.render(t, values, 320, 180, at(0.75f));
  EXPECT_EQ(again.get(), first_address) << "a frame nobody holds is reused";
  EXPECT_EQ(again->data, template_::render_timeline(t, values, 320, 180, at(0.75f)).data);

  // While held (by the engine, an output), a frame is never drawn into.
  const std::vector<uint8_t> held_bytes = again->data;
  FramePtr other = pool.render(t, values, 320, 180, at(0.1f));
  // The first frame is still held, so the pool has to make its second one here.
  EXPECT_NE(other.get(), again.get());
  EXPECT_EQ(again->data, held_bytes);
  EXPECT_EQ(other->data, template_::render_timeline(t, values, 320, 180, at(0.1f)).data);

  // Beyond its capacity the pool makes frames it does not keep.
  FramePtr third = pool.render(t, values, 320, 180, at(1.0f));
  EXPECT_NE(third.get(), again.get());
  EXPECT_NE(third.get(), other.get());
  // The third frame was handed out but not stored, so the count stays at the capacity.
  EXPECT_EQ(pool.kept(), 2u);
  EXPECT_EQ(third->data, template_::render_timeline(t, values, 320, 180, at(1.0f)).data);

  // A size change replaces the pooled frame's bytes with the new size.
  again.reset();
  FramePtr small = pool.render(t, values, 96, 54, at(1.0f));
  EXPECT_EQ(small->width, 96u);
  EXPECT_EQ(small->data, template_::render_timeline(t, values, 96, 54, at(1.0f)).data);
}

TEST(TemplateInputTest, AFadeInIsDrawnWhileItRunsThenTheThreadEnds) {
  test::TempDir dir;
  Template t;
  t.layers.push_back(rect_layer({0, 0, 1920, 1080}, {AnimKind::Fade, 1.0f, 0.0f}));
  const auto path = save(dir, t, "fade.tvtitle");
  auto input = InputRuntime::start(kinds::Template{path, {}}, 96, 54);
  ASSERT_TRUE(input->latest_frame());
  // Start draws the picture for time 0 before it returns, so there is a frame to read and its
  // alpha is still 0.
  EXPECT_EQ(input->latest_frame()->pixel(5, 5)[3], 0) << "the very first moment of a fade in";

  std::vector<uint8_t> alphas;
  // Sampling stops at 0.7 s, inside the one-second fade. At 30 ms apart that gives about 23
  // samples, and asking for more than 8 partly transparent ones leaves room for a slow machine.
  const auto until = std::chrono::steady_clock::now() + 700ms;
  while (std::chrono::steady_clock::now() < until) {
    alphas.push_back(input->latest_frame()->pixel(5, 5)[3]);
    std::this_thread::sleep_for(30ms);
  }
  EXPECT_TRUE(std::is_sorted(alphas.begin(), alphas.end())) << "opacity only grows";
  EXPECT_GT(std::count_if(alphas.begin(), alphas.end(), [](uint8_t a) { return a > 0 && a < 255; }), 8)
      << "about 30 pictures a second during the fade";
  // Full opacity needs a picture drawn at or after the end of the fade; stopping one picture early
  // would leave it slightly transparent.
  ASSERT_TRUE(wait_for([&] { return input->latest_frame()->pixel(5, 5)[3] == 255; }, 1s));
  // Gives a last redraw time to land before changes are counted.
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(changes_during(*input, 400ms), 0) << "the thread ends once nothing moves";
}

TEST(TemplateInputTest, AValueEditDuringTheFadeIsKeptByTheRenderThread) {
  test::TempDir dir;
  Template t;
  t.layers.push_back(text_layer({100, 100, 1700, 400}, {AnimKind::Fade, 0.8f, 0.0f}));
  const auto path = save(dir, t, "name.tvtitle");
  auto input = InputRuntime::start(kinds::Template{path, {{"name", "Ada"}}}, 384, 216);
  // A quarter into the 0.8 s fade, so the thread still has pictures to draw when the value
  // changes.
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(input->set_template_values(path, {{"name", "Grace"}}));
  // Long after the fade the picture must show the edited value: the render
  // thread drew its remaining pictures with it.
  std::this_thread::sleep_for(1200ms);
  const FieldValues grace{{"name", "Grace"}};
  const FieldValues ada{{"name", "Ada"}};
  // Five seconds is well past the fade, so this is the settled picture the input should have
  // reached.
  const Frame expected = template_::render_timeline(t, grace, 384, 216, Timing{5.0f, std::nullopt, 0});
  // If both names drew the same picture, the comparison below would pass without proving anything.
  ASSERT_NE(expected, template_::render_timeline(t, ada, 384, 216, Timing{5.0f, std::nullopt, 0}));
  EXPECT_EQ(*input->latest_frame(), expected);
}

TEST(TemplateInputTest, AValueEditOnARunningClockTemplateIsNotLostOnTheNextPicture) {
  test::TempDir dir;
  Template t;
  t.layers.push_back(text_layer({0, 0, 1920, 400}));
  t.layers.push_back(clock_layer({0, 700, 1920, 300}));
  ASSERT_TRUE(is_animated(t));
  const auto path = save(dir, t, "clock.tvtitle");
  auto input = InputRuntime::start(kinds::Template{path, {{"name", "Ada"}}}, 384, 216);
  // The digits change once a second, but each redraw is a new frame and is counted. About ten are
  // due in 300 ms, so more than 3 is a loose bound.
  EXPECT_GT(changes_during(*input, 300ms), 3) << "a clock keeps the render thread drawing";
  ASSERT_TRUE(input->set_template_values(path, {{"name", "Grace"}}));
  std::this_thread::sleep_for(300ms);  // about ten pictures of the render thread
  // No time is needed: the text layer has no animation, and the clock's part is left out of the
  // comparison.
  const Frame expected = template_::render(t, {{"name", "Grace"}}, 384, 216);
  const Frame old = template_::render(t, {{"name", "Ada"}}, 384, 216);
  // The text band (rows 0..80 of 216) holds no clock digits.
  ASSERT_NE(rows(expected, 0, 80), rows(old, 0, 80));
  // At a fifth of the canvas height the text box ends at row 80 and the clock begins at row 140,
  // so the ticking digits cannot affect this.
  EXPECT_EQ(rows(*input->latest_frame(), 0, 80), rows(expected, 0, 80));
}

}  // namespace
}  // namespace tavlin_media::input
