/*
 * Checks FlowLayout, which places widgets in lines and starts a new line when the width runs out.
 * A Box supplies five equal widgets, so expected positions can be worked out by hand. The tests
 * cover wrapping, mirroring in right-to-left languages, laying out again after a language change,
 * and hidden or inserted items.
 */
#include "tavlin_ui/flow.hpp"

#include <QApplication>
#include <QWidget>

#include "tavlin_ui/chrome.hpp"

#include <gtest/gtest.h>

#include <tavlin_i18n/i18n.hpp>

#include "tavlin_ui_test/gui.hpp"

namespace tavlin_ui {
namespace {

// Five items of 100 x 30, with 8 between neighbours and 4 between lines. The layout and the items
// become children of `host`, which deletes them.
struct Box {
  QWidget host;
  FlowLayout* flow;
  std::vector<QWidget*> items;
  explicit Box(FlowLayout::Order order = FlowLayout::Order::Reading) {
    flow = new FlowLayout(8, 4, order, &host);
    for (int i = 0; i < 5; ++i) {
      auto* w = new QWidget;
      w->setFixedSize(100, 30);
      flow->addWidget(w);
      items.push_back(w);
    }
  }
  // Sets the geometry directly, so positions can be read without showing a window or running
  // events.
  void lay_out(int width) { flow->setGeometry(QRect(0, 0, width, flow->heightForWidth(width))); }
};

class Flow : public ::testing::Test {
 protected:
  // The language is global to the process and decides the reading direction, so it is set before
  // and reset after each test.
  void SetUp() override {
    test::gui_app();
    tavlin_i18n::set_language("en");
  }
  void TearDown() override { tavlin_i18n::set_language("en"); }
};

TEST_F(Flow, WrapsWhenTheWidthRunsOut) {
  Box b;
  // 100 + 8 + 100 + 8 + 100 = 316: three fit in 320, the fourth starts line 2.
  EXPECT_EQ(b.flow->heightForWidth(320), 30 + 4 + 30);
  EXPECT_EQ(b.flow->heightForWidth(600), 30);
  EXPECT_EQ(b.flow->heightForWidth(50), 5 * 30 + 4 * 4) << "an item wider than the row still gets a line";
  b.lay_out(320);
  EXPECT_EQ(b.items[0]->geometry(), QRect(0, 0, 100, 30));
  // The third item starts after two items and two gaps: 2 * (100 + 8) = 216.
  EXPECT_EQ(b.items[2]->geometry(), QRect(216, 0, 100, 30));
  EXPECT_EQ(b.items[3]->geometry(), QRect(0, 34, 100, 30));
}

TEST_F(Flow, RunsRightToLeftInArabicUnlessToldOtherwise) {
  tavlin_i18n::set_language("ar");
  Box reading;
  reading.lay_out(320);
  // Mirrored, the first item touches the right edge: 320 - 100 = 220.
  EXPECT_EQ(reading.items[0]->geometry(), QRect(220, 0, 100, 30));
  EXPECT_EQ(reading.items[3]->geometry(), QRect(220, 34, 100, 30));
  Box ltr(FlowLayout::Order::LeftToRight);
  ltr.lay_out(320);
  EXPECT_EQ(ltr.items[0]->geometry(), QRect(0, 0, 100, 30));
}

TEST_F(Flow, LaysOutAgainWhenTheDirectionChanges) {
  Box reading, ltr(FlowLayout::Order::LeftToRight);
  for (Box* b : {&reading, &ltr}) {
    b->host.resize(320, 100);
    b->host.show();
  }
  QApplication::processEvents();
  EXPECT_EQ(reading.items[0]->x(), 0);
  tavlin_i18n::set_language("ar");
  // Changing the language alone does not move the widgets here; sync_direction passes the new
  // direction to those already built.
  for (Box* b : {&reading, &ltr}) sync_direction(&b->host);
  QApplication::processEvents();
  EXPECT_EQ(reading.items[0]->x(), 220);
  EXPECT_EQ(ltr.items[0]->x(), 0);
}

TEST_F(Flow, InsertsAndSkipsHiddenItems) {
  Box b;
  auto* w = new QWidget;
  w->setFixedSize(50, 30);
  b.flow->insert_widget(1, w);
  b.items[0]->hide();
  b.lay_out(600);
  EXPECT_EQ(w->geometry(), QRect(0, 0, 50, 30));
  // The hidden item takes neither width nor gap: the inserted one starts at 0 and the next at 50 +
  // 8 = 58.
  EXPECT_EQ(b.items[1]->geometry(), QRect(58, 0, 100, 30));
  // Hidden items keep their index, so the inserted widget is still number 1.
  EXPECT_EQ(b.flow->itemAt(1)->widget(), w);
}

}  // namespace
}  // namespace tavlin_ui
