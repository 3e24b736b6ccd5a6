/*
 * Checks the geometry behind the canvas editor: placing the 1920 x 1080 stage in a widget, finding
 * what lies under the pointer, dragging with snapping, and zooming with the wheel. Stage
 * rectangles convert between screen and canvas pixels, and hits are tested in screen pixels. A
 * drag starts from the box as it was at the press and takes the total movement, so dragged returns
 * a new box and its guides from those inputs.
 */
#include "tavlin_titles/editor/editor.hpp"

#include <gtest/gtest.h>

namespace tavlin_5::editor {
namespace {

// A 1920 x 1080 widget at zoom 1: screen and canvas pixels are the same.
const StageRect kStage = stage_rect(1920, 1080, 1, {0, 0});

// The stage is first fitted to the widget, then zoomed, centred and panned. In 960 x 1000 it fits
// as 960 x 540, zoom 2 makes that 1920 x 1080, and the offsets come to -470 and -45.
TEST(TitlesStage, Placement) {
  StageRect r = stage_rect(960, 1000, 2, {10, -5});
  EXPECT_FLOAT_EQ(r.w, 1920.0f);
  EXPECT_FLOAT_EQ(r.h, 1080.0f);
  EXPECT_FLOAT_EQ(r.x, (960 - 1920) / 2.0f + 10);
  EXPECT_FLOAT_EQ(r.y, (1000 - 1080) / 2.0f - 5);
  EXPECT_FLOAT_EQ(stage_rect(960, 540, 1, {0, 0}).scale(), 0.5f);
}

TEST(TitlesHit, HandlesOfTheSelectionThenTopmostBody) {
  Editor e;
  e.boxes = {Box2{100, 100, 400, 200}, Box2{300, 50, 400, 400}, std::nullopt};
  // Both boxes contain this point, and the later one in the list lies on top. Nothing is selected
  // yet, so no handles take part.
  EXPECT_EQ(e.hit(kStage, {350, 150}), (std::pair<size_t, Handle>{1, Handle::Move}));  // topmost
  EXPECT_EQ(e.hit(kStage, {100, 100}), (std::pair<size_t, Handle>{0, Handle::Move}));  // the edge counts
  EXPECT_FALSE(e.hit(kStage, {1000, 1000}));
  e.selected = 0;
  // The corner handle of the selection under another layer.
  EXPECT_EQ(e.hit(kStage, {500 + 9, 100 - 9}), (std::pair<size_t, Handle>{0, Handle::TopRight}));
  // A handle reaches 9 px from its point on each axis but not 10. Here the corner at 500 is just
  // missed, and the body of box 1 above it gets the hit.
  EXPECT_EQ(e.hit(kStage, {500 + 10, 100}), (std::pair<size_t, Handle>{1, Handle::Move}));
  // A tiny box: the order decides.
  e.boxes = {Box2{100, 100, 4, 4}};
  // With a 4 px box the handles overlap, and the first match wins. Top-left sits at x 100, top at
  // 102 and top-right at 104, so x 111 is out of reach of the first but 9 px from the second, and
  // x 113 is within reach of the third.
  EXPECT_EQ(e.hit(kStage, {100, 100})->second, Handle::TopLeft);
  EXPECT_EQ(e.hit(kStage, {104, 98})->second, Handle::TopLeft);
  EXPECT_EQ(e.hit(kStage, {111, 100})->second, Handle::Top);
  EXPECT_EQ(e.hit(kStage, {113, 102})->second, Handle::TopRight);
  // A hidden selection shows no handles.
  e.boxes = {std::nullopt};
  // Index 0 is still selected here, but its box is empty, so there is nothing to place handles on.
  EXPECT_FALSE(e.hit(kStage, {100, 100}));
}

TEST(TitlesDrag, SnapCases) {
  struct Case {
    const char* what;
    bool grid, snap, alt, shift;
    Handle handle;
    Box2 start;
    float dx, dy;
    Box2 want;
    std::vector<Guide> guides;
  };
  // Expected boxes are in whole canvas pixels: with snapping off by alt, 10 - 7.4 gives 3 and 300
  // + 0.6 gives 301. A resize keeps the opposite side fixed, so a left edge pushed far right stops
  // at 292, leaving 8 px before the right edge at 300. With shift the width leads: the right edge
  // moves to 1917, snaps to 1920, and the new width of 1820 sets the height to 910.
  std::vector<Case> cases = {
      // Left edge 3 px from 0 and centre 3 px from 960: the left anchor wins.
      {"left anchor first",
       false,
       true,
       false,
       false,
       Handle::Move,
       {13, 300, 1908, 100},
       -10,
       0,
       {0, 300, 1908, 100},
       {Vertical{0}}},
      // 540 is a stage line and a grid line: one guide there.
      {"stage line",
       true,
       true,
       false,
       false,
       Handle::Top,
       {100, 0, 50, 2000},
       0,
       535,
       {100, 540, 50, 1460},
       {Horizontal{540}}},
      {"grid line",
       true,
       true,
       false,
       false,
       Handle::Top,
       {100, 0, 50, 2000},
       0,
       123,
       {100, 120, 50, 1880},
       {Horizontal{120}}},
      {"no grid",
       false,
       true,
       false,
       false,
       Handle::Top,
       {100, 0, 50, 2000},
       0,
       123,
       {100, 123, 50, 1877},
       {}},
      {"alt turns snapping off",
       false,
       true,
       true,
       false,
       Handle::Move,
       {10, 300, 100, 100},
       -7.4f,
       0.6f,
       {3, 301, 100, 100},
       {}},
      {"snap off",
       false,
       false,
       false,
       false,
       Handle::Move,
       {10, 300, 100, 100},
       -7,
       0,
       {3, 300, 100, 100},
       {}},
      {"left edge stops short",
       false,
       false,
       false,
       false,
       Handle::Left,
       {100, 100, 200, 100},
       5000,
       0,
       {292, 100, 8, 100},
       {}},
      {"shift keeps aspect, vertical guide stays",
       false,
       true,
       false,
       true,
       Handle::BottomRight,
       {100, 100, 200, 100},
       1617,
       437,
       {100, 100, 1820, 910},
       {Vertical{1920}}},
      {"shift on an edge does nothing",
       false,
       false,
       false,
       true,
       Handle::Right,
       {100, 100, 200, 100},
       100,
       0,
       {100, 100, 300, 100},
       {}},
      {"top-left corner with shift",
       false,
       false,
       false,
       true,
       Handle::TopLeft,
       {100, 100, 200, 100},
       100,
       0,
       {200, 150, 100, 50},
       {}},
  };
  for (auto& c : cases) {
    Editor e;
    e.grid = c.grid;
    e.snap = c.snap;
    e.boxes = {c.start};
    Drag d{0, {0, 0}, c.start, c.handle};
    // The last argument is the snapping distance in canvas pixels; it equals 8 screen pixels only
    // at scale 1.
    auto [box, guides] = e.dragged(d, {c.shift, false, c.alt}, c.dx, c.dy, 8);
    EXPECT_EQ(box, c.want) << c.what << ": " << box.x << "," << box.y << "," << box.w << "," << box.h;
    EXPECT_EQ(guides, c.guides) << c.what;
  }
}

TEST(TitlesDrag, OtherLayersAreTargetsHiddenOnesAreNot) {
  Editor e;
  e.boxes = {Box2{0, 0, 100, 10}, Box2{700, 200, 100, 100}, std::nullopt};
  Drag d{0, {0, 0}, Box2{0, 0, 100, 10}, Handle::Move};
  // The move puts the left edge at 697, 3 px from the other box at 700. The empty third box must
  // be skipped without being read.
  auto [box, guides] = e.dragged(d, {}, 697, 400, 8);
  EXPECT_EQ(box.x, 700);  // left to the other box's left edge
  EXPECT_EQ(guides.front(), Guide{Vertical{700}});
  // Snapping distance follows the scale: 8 screen px.
  EXPECT_FLOAT_EQ(8 / stage_rect(960, 540, 1, {0, 0}).scale(), 16.0f);
}

// Each notch multiplies the zoom by 1.15: fourteen give about 7.08, and the fifteenth would give
// about 8.14 and is held at 8. A delta of 0 counts as a step outwards.
TEST(TitlesWheel, CtrlZoomKeepsThePointAndReachesEightInFifteenSteps) {
  float z = 1;
  std::pair<float, float> pan{0, 0};
  Point p{700, 300};
  StageRect r0 = stage_rect(1200, 800, z, pan);
  Point c0 = r0.to_canvas(p);
  int steps = 0;
  // The step limit ends the loop if the zoom stops growing. Each round compares with the canvas
  // point from before the first step, so small drifts cannot add up unnoticed.
  while (z < 8 && steps < 100) {
    View v = wheel_zoom(1200, 800, z, pan, p, 120);
    z = v.zoom;
    pan = {v.pan_x, v.pan_y};
    ++steps;
    Point c = stage_rect(1200, 800, z, pan).to_canvas(p);
    EXPECT_NEAR(c.x, c0.x, 0.01f);
    EXPECT_NEAR(c.y, c0.y, 0.01f);
  }
  EXPECT_EQ(steps, 15);
  EXPECT_EQ(z, 8.0f);
  EXPECT_FLOAT_EQ(wheel_zoom(1200, 800, 1, {0, 0}, p, 0).zoom, 1 / 1.15f);
}

}  // namespace
}  // namespace tavlin_5::editor
