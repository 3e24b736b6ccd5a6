/*
 * Sends made-up mouse and wheel events to an Overlay and checks the messages it emits, the snap
 * guides it shows and its drag and pan state. A test fills the fixture's editor, calls sync so the
 * overlay knows the boxes, then sends events. Messages go through receive, which updates the
 * editor, records the message and syncs the overlay again, so the next event meets the changed
 * state. Delivery is synchronous, so results can be read as soon as an event helper returns.
 */
#include "tavlin_titles_ui/editor/canvas.hpp"

#include <QApplication>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace tavlin_5::editor {
namespace {

QApplication& gui() {
  // QApplication keeps references to argc and argv, so both must live as long as it does.
  static int argc = 1;
  static char name[] = "titles_canvas_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);  // never destroyed
  return *app;
}

// An overlay whose messages are applied to a small state the test reads,
// and fed back to the overlay as the window would.
struct Fixture {
  std::vector<Message> sent;
  Editor editor;
  Overlay* overlay = nullptr;
  // Declared last, so it is destroyed first and takes the child overlay with it while sent and
  // editor still exist.
  std::unique_ptr<QWidget> holder;

  Fixture(int w, int h) {
    gui();
    holder = std::make_unique<QWidget>();
    holder->resize(w, h);
    // The callback keeps `this`, so a Fixture must stay where it was built.
    overlay = new Overlay([this](Message m) { receive(std::move(m)); }, holder.get());
    overlay->setGeometry(0, 0, w, h);
    // Not shown: a shown window is fitted to the offscreen screen (800 x 600),
    // which would change the stage's scale.
  }
  void receive(Message m) {
    if (auto* v = std::get_if<message::SetView>(&m)) {
      editor.zoom = std::clamp(v->zoom, 0.25f, 8.0f);
      editor.pan = {v->x, v->y};
    }
    // The index must lie within boxes, as operator[] does not check it. A finished drag stores
    // nothing; the box of the last move stays.
    if (auto* d = std::get_if<message::CanvasDrag>(&m); d && !d->finished) editor.boxes[d->index] = d->box;
    if (auto* s = std::get_if<message::Select>(&m)) editor.selected = s->index;
    // Moved from only now, because v, d and s above point into m.
    sent.push_back(std::move(m));
    overlay->sync(editor);
  }
  void sync() { overlay->sync(editor); }
  QPoint screen(float cx, float cy) const {
    Point p = overlay->stage().to_screen({cx, cy});
    // Whole pixels only: at scale 0.5 an odd canvas coordinate would fall between two, so the
    // tests use even ones (490 gives 245).
    return QPoint(int(std::round(p.x)), int(std::round(p.y)));
  }
  // A pointer move with buttons held (QTest::mouseMove goes through the
  // cursor and may land elsewhere).
  void press(QPoint at, Qt::MouseButton b) {
    QMouseEvent e(QEvent::MouseButtonPress, QPointF(at), QPointF(overlay->mapToGlobal(at)), b, b, {});
    QApplication::sendEvent(overlay, &e);
  }
  void release(QPoint at, Qt::MouseButton b) {
    // The held buttons are empty because Qt reports the state after the release.
    QMouseEvent e(QEvent::MouseButtonRelease, QPointF(at), QPointF(overlay->mapToGlobal(at)), b, {}, {});
    QApplication::sendEvent(overlay, &e);
  }
  void move(QPoint at, Qt::MouseButtons buttons, Qt::KeyboardModifiers mods = {}) {
    QMouseEvent e(QEvent::MouseMove, QPointF(at), QPointF(overlay->mapToGlobal(at)), Qt::NoButton, buttons,
                  mods);
    QApplication::sendEvent(overlay, &e);
  }
  void wheel(QPointF at, QPoint angle, Qt::KeyboardModifiers mods) {
    QWheelEvent e(at, overlay->mapToGlobal(at), QPoint(), angle, Qt::NoButton, mods, Qt::NoScrollPhase,
                  false);
    QApplication::sendEvent(overlay, &e);
  }
};

TEST(TitlesCanvas, DragSnapsAndSendsOneBoxPerMove) {
  Fixture f(960, 540);  // scale 0.5: one screen px is two stage px
  ASSERT_EQ(f.overlay->width(), 960);
  ASSERT_EQ(f.overlay->height(), 540);
  f.editor.boxes = {Box2{13, 300, 1908, 100}, Box2{500, 700, 100, 100}};
  f.sync();
  f.press(f.screen(500, 350), Qt::LeftButton);
  ASSERT_TRUE(std::holds_alternative<message::Select>(f.sent.back()));
  EXPECT_EQ(f.editor.selected, 0u);
  // Five screen px are ten stage px: the left edge goes from 13 to 3, the right edge from 1921 to
  // 1911.
  f.move(f.screen(490, 350), Qt::LeftButton);
  auto* drag = std::get_if<message::CanvasDrag>(&f.sent.back());
  ASSERT_TRUE(drag);
  // Left edge 3 from 0, centre 3 from 960: the left edge wins.
  EXPECT_EQ(drag->box, (Box2{0, 300, 1908, 100}));
  ASSERT_EQ(f.overlay->state().guides.size(), 1u);
  EXPECT_EQ(f.overlay->state().guides[0], Guide{Vertical{0}});
  // Alt: no snapping.
  f.move(f.screen(490, 350), Qt::LeftButton, Qt::AltModifier);
  // Read from sent again, since a push_back may reallocate and leave `drag` dangling. The offset
  // counts from the box at the press (13 - 10 = 3), not from the snapped 0.
  EXPECT_EQ(std::get<message::CanvasDrag>(f.sent.back()).box, (Box2{3, 300, 1908, 100}));
  EXPECT_TRUE(f.overlay->state().guides.empty());
  f.release(f.screen(490, 350), Qt::LeftButton);
  auto* done = std::get_if<message::CanvasDrag>(&f.sent.back());
  ASSERT_TRUE(done);
  EXPECT_TRUE(done->finished);
  EXPECT_FALSE(f.overlay->state().drag);
}

TEST(TitlesCanvas, ShiftCornerKeepsAspectAndTheVerticalGuide) {
  Fixture f(960, 540);
  f.editor.boxes = {Box2{100, 100, 200, 100}};
  f.editor.selected = 0;
  f.sync();
  f.press(f.screen(300, 200), Qt::LeftButton);  // bottom-right handle
  f.move(f.screen(1916, 538), Qt::LeftButton, Qt::ShiftModifier);
  EXPECT_EQ(std::get<message::CanvasDrag>(f.sent.back()).box, (Box2{100, 100, 1820, 910}));
  ASSERT_EQ(f.overlay->state().guides.size(), 1u);
  EXPECT_EQ(f.overlay->state().guides[0], Guide{Vertical{1920}});
  f.release(f.screen(1916, 538), Qt::LeftButton);
}

TEST(TitlesCanvas, PressOnNothingDeselects) {
  Fixture f(960, 540);
  f.editor.boxes = {Box2{0, 0, 100, 100}};
  f.editor.selected = 0;
  f.sync();
  f.press(QPoint(900, 500), Qt::LeftButton);
  ASSERT_EQ(f.sent.size(), 1u);
  EXPECT_FALSE(std::get<message::Select>(f.sent[0]).index);
  f.release(QPoint(900, 500), Qt::LeftButton);
  // No drag began, so the release adds no message.
  EXPECT_EQ(f.sent.size(), 1u);
}

TEST(TitlesCanvas, CtrlWheelZoomsToEightInFifteenStepsKeepingThePoint) {
  Fixture f(1200, 800);
  f.sync();
  QPointF at(700, 300);
  Point before = f.overlay->stage().to_canvas({700, 300});
  // Each notch multiplies the zoom by 1.15: fourteen give about 7.08, fifteen about 8.14, which is
  // cut to 8.
  for (int i = 0; i < 15; ++i) f.wheel(at, QPoint(0, 120), Qt::ControlModifier);
  EXPECT_FLOAT_EQ(f.editor.zoom, 8.0f);
  f.wheel(at, QPoint(0, 120), Qt::ControlModifier);
  EXPECT_FLOAT_EQ(f.editor.zoom, 8.0f);
  Point after = f.overlay->stage().to_canvas({700, 300});
  // The fixture limits the zoom but takes the pan as sent, so a pan worked out for a zoom above 8
  // would shift this point.
  EXPECT_NEAR(after.x, before.x, 0.01);
  EXPECT_NEAR(after.y, before.y, 0.01);
  // Fourteen steps fall short of the limit.
  Fixture g(1200, 800);
  g.sync();
  for (int i = 0; i < 14; ++i) g.wheel(at, QPoint(0, 120), Qt::ControlModifier);
  EXPECT_LT(g.editor.zoom, 8.0f);
  // A horizontal wheel with Ctrl zooms out; Shift turns a vertical wheel
  // into a sideways pan.
  Fixture h(1200, 800);
  h.sync();
  h.wheel(at, QPoint(120, 0), Qt::ControlModifier);
  EXPECT_FLOAT_EQ(h.editor.zoom, 1 / 1.15f);
  h.wheel(at, QPoint(0, 120), Qt::ShiftModifier);
  // sent[0] holds the pan the zoom step left, so the difference is the Shift wheel's alone.
  EXPECT_FLOAT_EQ(h.editor.pan.first - std::get<message::SetView>(h.sent[0]).x, 40.0f);
}

TEST(TitlesCanvas, RightDragPans) {
  Fixture f(960, 540);
  f.sync();
  f.press(QPoint(100, 100), Qt::RightButton);
  f.move(QPoint(130, 90), Qt::RightButton);
  // Pan counts in screen px: the pointer's own 30 and -10, not doubled by the 0.5 scale.
  EXPECT_EQ(f.editor.pan, (std::pair<float, float>{30, -10}));
  EXPECT_EQ(f.overlay->cursor().shape(), Qt::ClosedHandCursor);
  f.release(QPoint(130, 90), Qt::RightButton);
  EXPECT_FALSE(f.overlay->state().panning);
}

TEST(TitlesCanvas, ADragEndsWhenItsLayerIsHiddenOrDeleted) {
  struct Case {
    const char* what;
    // A hidden layer keeps its slot as nullopt. A deleted one shifts the rest down, so index 0 is
    // still in range but holds the other layer's box.
    std::vector<std::optional<Box2>> after;
  } cases[] = {{"hidden", {std::nullopt, Box2{500, 700, 100, 100}}}, {"deleted", {Box2{500, 700, 100, 100}}}};
  for (const auto& c : cases) {
    Fixture f(960, 540);
    f.editor.boxes = {Box2{100, 100, 400, 200}, Box2{500, 700, 100, 100}};
    f.sync();
    f.press(f.screen(200, 150), Qt::LeftButton);
    f.move(f.screen(220, 160), Qt::LeftButton);
    ASSERT_TRUE(f.overlay->state().drag) << c.what;
    f.editor.boxes = c.after;
    f.sync();
    // The button is still down here, so the sync alone has to end the drag.
    EXPECT_FALSE(f.overlay->state().drag) << c.what;
    // Moving on sends nothing for the lost layer.
    size_t sent = f.sent.size();
    f.move(f.screen(260, 180), Qt::LeftButton);
    // Starts at the count taken before this move, so the drag messages sent earlier are not
    // counted.
    for (size_t i = sent; i < f.sent.size(); ++i)
      EXPECT_FALSE(std::holds_alternative<message::CanvasDrag>(f.sent[i])) << c.what;
  }
}

}  // namespace
}  // namespace tavlin_5::editor
