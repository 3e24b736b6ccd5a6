/*
 * Checks the view helpers in two ways: pure functions such as tip_position, isolate_runs and fit
 * run through inputs with known results, while labels, fields, sliders and tooltips are real Qt
 * widgets driven by events the tests send. Tests that create widgets use the ViewKit fixture,
 * because Qt needs its application object before the first widget. A rule that recurs is that
 * showing a value must neither disturb what the user is doing nor come back as a user's change.
 */
#include "tavlin_ui/view.hpp"

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include <QApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "tavlin_i18n/i18n.hpp"
#include "tavlin_ui/blocks.hpp"
#include "tavlin_ui/controls.hpp"
#include "tavlin_ui/picture.hpp"
#include "tavlin_ui_test/gui.hpp"

namespace tavlin_ui {
namespace {

class ViewKit : public ::testing::Test {
 protected:
  void SetUp() override {
    test::gui_app();
    tavlin_i18n::set_language("en");
  }
  // The language is shared by the whole process, so it is put back here even when a failed ASSERT
  // has ended the test body early.
  void TearDown() override { tavlin_i18n::set_language("en"); }
};

TEST(ViewLooks, ToggleLookPerStatus) {
  const auto& th = tavlin_ui::theme();
  const Look secondary = secondary_look(th, Status::Active);
  EXPECT_EQ(secondary.background, th.background.strong);
  EXPECT_EQ(secondary.text, th.palette.text);
  for (Status s : {Status::Active, Status::Hovered, Status::Pressed, Status::Disabled})
    EXPECT_EQ(active_look(colors::on_air, true, s), (Look{colors::on_air, colors::white}))
        << "a lit toggle looks the same in every status (" << int(s) << ")";
  // An unlit toggle does not show its own colour: pressed it equals the secondary look, hovered it
  // changes only the background, and disabled it halves the alpha of background and text.
  EXPECT_EQ(active_look(colors::accent, false, Status::Pressed), secondary);
  const Look hovered = active_look(colors::accent, false, Status::Hovered);
  EXPECT_NE(hovered.background, secondary.background);
  EXPECT_EQ(hovered.text, secondary.text);
  const Look off = active_look(colors::accent, false, Status::Disabled);
  EXPECT_EQ(off.background.r, secondary.background.r);
  EXPECT_FLOAT_EQ(off.background.a, secondary.background.a * 0.5f);
  EXPECT_FLOAT_EQ(off.text.a, secondary.text.a * 0.5f);
}

TEST(ViewLooks, TooltipStaysInsideTheWindow) {
  // First case: the button's centre is 350, less half the tip width gives x = 250, and 300 - 40 -
  // 4 px of gap gives y = 256. With the button at y = 10 that would be -34, so the tip goes below
  // at 10 + 30 + 4 = 44. The largest x is 800 - 200 = 600.
  const QSize window(800, 600), tip(200, 40);
  struct Case {
    QRect button;
    QPoint want;
  } cases[] = {
      {QRect(300, 300, 100, 30), QPoint(250, 256)},  // above, centred
      {QRect(300, 10, 100, 30), QPoint(250, 44)},    // no room above: below
      {QRect(0, 300, 40, 30), QPoint(0, 256)},       // pushed in from the left edge
      {QRect(760, 300, 40, 30), QPoint(600, 256)},   // and from the right
  };
  for (const auto& c : cases) EXPECT_EQ(tip_position(c.button, tip, window), c.want) << c.button.x();
}

TEST_F(ViewKit, TipShowsAboveTheButtonInTheWindow) {
  QWidget window;
  window.resize(400, 300);
  auto* col = new QVBoxLayout(&window);
  // The stretch pushes the button to the bottom, which leaves room for the tip above it.
  col->addStretch(1);
  auto* b = new QPushButton("x");
  col->addWidget(b);
  window.show();
  tip(b, "Send to preview");
  tip(b, "Send to preview");  // a second call only relabels
  // Sent directly, so the test need not rest a mouse on the button and wait for Qt's tooltip
  // delay.
  QHelpEvent ev(QEvent::ToolTip, QPoint(2, 2), b->mapToGlobal(QPoint(2, 2)));
  QApplication::sendEvent(b, &ev);
  QLabel* shown = shown_tip(&window);
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(shown->isVisible());
  EXPECT_EQ(shown->text().toStdString(), "Send to preview");
  // Both rectangles are in window coordinates, so they can be compared directly.
  EXPECT_LT(shown->geometry().bottom(), b->geometry().top());
  EXPECT_TRUE(window.rect().contains(shown->geometry()));
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(b, &leave);
  // Leaving hides the label but must not destroy it at once, since the pointer is still read here.
  EXPECT_FALSE(shown->isVisible());
}

TEST_F(ViewKit, CenteredTakesTheWholeWidthEvenWhenEmpty) {
  QWidget host;
  auto* col = new QVBoxLayout(&host);
  QLabel* c = centered("", 15);
  col->addWidget(c);
  host.resize(300, 100);
  host.show();
  // The expected width is computed from the layout's margins because they depend on the style in
  // use.
  EXPECT_EQ(c->width(), 300 - col->contentsMargins().left() - col->contentsMargins().right());
  EXPECT_EQ(c->alignment(), Qt::AlignCenter);
  EXPECT_EQ(c->font().pixelSize(), 15);
}

TEST(SliderScale, ShowsValuesOutsideTheRangeAtTheNearestEnd) {
  // A range of 2.0 in steps of 0.01 gives 200 positions, so 1.0 sits at 100 and position 150 reads
  // back as 1.5.
  const SliderScale s{0.0f, 2.0f, 0.01f};
  EXPECT_EQ(s.steps(), 200);
  EXPECT_EQ(s.position(-1.0f), 0);
  EXPECT_EQ(s.position(5.0f), 200);
  EXPECT_EQ(s.position(1.0f), 100);
  // NaN compares false with both ends, so an ordinary clamp can let it through to an integer
  // conversion that C++ leaves undefined. It has to land on 0.
  EXPECT_EQ(s.position(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_FLOAT_EQ(s.value(150), 1.5f);
}

TEST(ViewLooks, TipBelowGoesBelowFirstAndAboveAtTheBottomEdge) {
  // The third button ends at 590, and 594 + 40 would pass the window's 600, so the tip goes above
  // at 560 - 40 - 4 = 516. In the last case centring gives x = 690, which is pulled back to 600.
  const QSize window(800, 600), size(200, 40);
  struct Case {
    QRect button;
    QPoint want;
  } cases[] = {
      {QRect(300, 300, 100, 30), QPoint(250, 334)},  // below, centred, the gap of 4 px
      {QRect(300, 10, 100, 30), QPoint(250, 44)},    // below even at the top edge
      {QRect(300, 560, 100, 30), QPoint(250, 516)},  // no room below: above
      {QRect(780, 300, 20, 30), QPoint(600, 334)},   // pushed in from the right edge
  };
  for (const auto& c : cases)
    EXPECT_EQ(tip_position(c.button, size, window, TipSide::Below), c.want) << c.button.y();
}

TEST(ViewIsolates, LeftToRightRunsInsideRightToLeftTextsAreIsolated) {
  // U+2068 opens an isolate whose direction follows its first strong character, and U+2069 closes
  // it. Neither is visible, so a mismatch shows up only in the code points.
  const QString F(QChar(0x2068)), P(QChar(0x2069));
  struct Case {
    QString in, want;
  } cases[] = {
      // The name keeps its own brackets; the outer pair stays in the
      // right-to-left text, where it is mirrored.
      {"عنوان مباشر (Tavlin (Titles))", "عنوان مباشر (" + F + "Tavlin (Titles)" + P + ")"},
      {"عرض تقديمي (PowerPoint / PDF)", "عرض تقديمي (" + F + "PowerPoint / PDF" + P + ")"},
      // Two runs, a number inside one, trailing blanks left out.
      {"Tavlin 2 ثم NDI فقط", F + "Tavlin 2" + P + " ثم " + F + "NDI" + P + " فقط"},
      {"بدون أسماء", "بدون أسماء"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(isolate_runs(c.in), c.want) << c.in.toStdString();
}

TEST_F(ViewKit, SetTextIsolatesOnlyInRightToLeftLanguagesAndComparesTheGivenText) {
  QLabel label;
  const std::string text = "عرض تقديمي (PowerPoint / PDF)";
  set_text(&label, text);
  EXPECT_EQ(label.text().toStdString(), text) << "English: as given";
  tavlin_i18n::set_language("ar");
  set_text(&label, text);
  EXPECT_EQ(label.text(), isolate_runs(QString::fromStdString(text)));
  const QString shown = label.text();
  // The label now holds the isolate marks, so its own text no longer equals the given one. Setting
  // the same text again must not add a second pair.
  set_text(&label, text);
  EXPECT_EQ(label.text(), shown);
  set_text(&label, "عرض");
  EXPECT_EQ(label.text().toStdString(), "عرض");
  set_text(&label, text);
  EXPECT_EQ(label.text(), shown);
  tavlin_i18n::set_language("en");
  // The given text is the same as last time, yet the label has to change: the language counts in
  // the comparison as well as the text.
  set_text(&label, text);
  EXPECT_EQ(label.text().toStdString(), text) << "back in English: the plain text again";
}

TEST(ViewChanged, TrueOnTheFirstKeyAndOnEachNewOne) {
  // Only the latest key is remembered, so "en" counts as new again once "ar" has come between.
  Changed<std::string> language;
  const std::vector<std::pair<std::string, bool>> steps = {
      {"en", true}, {"en", false}, {"ar", true}, {"en", true}};
  for (const auto& [key, want] : steps) EXPECT_EQ(language(key), want) << key;
  // The last key was "en", so without this call the next line would get false.
  language.forget();
  EXPECT_TRUE(language("en")) << "forgotten: the next key counts as new";
}

TEST_F(ViewKit, SettersLeaveAFocusedFieldAndTouchOnlyWhatDiffers) {
  QWidget window;
  auto* col = new QVBoxLayout(&window);
  auto* field = new QLineEdit;
  auto* other = new QLineEdit;
  auto* label = new QLabel("same");
  col->addWidget(field);
  col->addWidget(other);
  col->addWidget(label);
  show_field(field, "stored");
  EXPECT_EQ(field->text(), "stored");
  window.show();
  QApplication::setActiveWindow(&window);
  field->setFocus();
  // A widget has focus only while its window is active, and activation may arrive later through
  // the event loop, hence the wait.
  ASSERT_TRUE(test::wait_until([&] { return field->hasFocus(); }));
  // Focus set from code does not select the text, so the typing is added to "stored" instead of
  // replacing it.
  QTest::keyClicks(field, " typed");
  show_field(field, "other");
  EXPECT_EQ(field->text(), "stored typed") << "a field being typed in keeps its text";
  other->setFocus();
  ASSERT_TRUE(test::wait_until([&] { return other->hasFocus(); }));
  show_field(field, "other");
  EXPECT_EQ(field->text(), "other");

  int changes = 0;
  // Connected once the field already shows "other", so the earlier changes are not counted.
  QObject::connect(field, &QLineEdit::textChanged, [&] { ++changes; });
  show_field(field, "other");
  set_text(label, "same");
  EXPECT_EQ(changes, 0) << "an equal text is not set again";
  set_colour(label, colors::muted);
  const QString sheet = label->styleSheet();
  set_colour(label, colors::muted);
  EXPECT_EQ(label->styleSheet(), sheet);
  EXPECT_TRUE(sheet.contains("#8A90A0", Qt::CaseInsensitive)) << sheet.toStdString();
}

TEST_F(ViewKit, FaderLeavesADraggedSliderAloneAndSendsOnlyUserMoves) {
  std::vector<float> sent;
  // The scale has 100 positions per 1.0, so the maximum of 1.4 sits at 140 and 9.0 stops there
  // too.
  Fader fader(
      Qt::Horizontal, [&](float v) { sent.push_back(v); }, 1.4f);
  struct Case {
    float value;
    int shown;
  } cases[] = {
      {0.5f, 50}, {1.4f, 140}, {9.0f, 140}, {-1.0f, 0}, {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (const auto& c : cases) {
    fader.show_value(c.value);
    EXPECT_EQ(fader.value(), c.shown) << c.value;
  }
  // A QSlider signals valueChanged for changes made by code too, so show_value has to keep its own
  // moves from reaching the callback.
  EXPECT_TRUE(sent.empty()) << "show_value sends nothing";
  fader.setSliderDown(true);
  fader.show_value(1.0f);
  // The 0 is left over from the NaN case; had the call taken effect, the slider would stand at
  // 100.
  EXPECT_EQ(fader.value(), 0) << "left alone while dragged";
  // With the slider held down, this stands in for the user's drag: position 70 is sent once, as
  // 0.7.
  fader.setValue(70);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FLOAT_EQ(sent[0], 0.7f);

  LevelBar bar(Qt::Horizontal, 4);
  // Levels from 0 to 1 map to 0 to 1000, and values beyond either end stop there.
  for (auto [level, shown] : std::vector<std::pair<float, int>>{{0.25f, 250}, {3.0f, 1000}, {-2.0f, 0}}) {
    bar.show_level(level);
    EXPECT_EQ(bar.value(), shown) << level;
  }
  EXPECT_EQ(bar.height(), 4);
  EXPECT_EQ(bar.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding)
      << "a level bar runs the full length";
}

// A frame of the shape FrameImage reads.
struct TestFrame {
  std::vector<uint8_t> data;
  uint32_t width = 0, height = 0;
  // Four bytes per pixel and no padding between rows: a 4 × 4 frame has 16-byte rows and 64 bytes
  // in all.
  size_t stride() const { return size_t(width) * 4; }
  bool empty() const { return data.empty(); }
};

TEST(FrameImage, WrapsTheFrameWithoutCopyAndDrawsNothingOnceItIsGone) {
  auto frame = std::make_shared<TestFrame>(TestFrame{std::vector<uint8_t>(4 * 4 * 4, 255), 4, 4});
  std::shared_ptr<const TestFrame> held = frame;
  FrameImage image;
  // The result of set() tells the caller whether to repaint. The generation is needed because a
  // buffer refilled in place keeps its address.
  EXPECT_TRUE(image.set(held, 1));
  EXPECT_EQ(image.bits(), frame->data.data()) << "the QImage reads the frame's own bytes";
  EXPECT_FALSE(image.set(held, 1)) << "same frame, same generation: nothing to draw";
  EXPECT_TRUE(image.set(held, 2)) << "a new picture in the same buffer";

  QImage target(4, 4, QImage::Format_RGBA8888);
  target.fill(Qt::black);
  {
    // The inner scope ends the painter before the target is read or filled again.
    QPainter p(&target);
    image.draw(p, QRectF(0, 0, 4, 4));
  }
  EXPECT_EQ(target.pixelColor(1, 1), QColor(Qt::white));

  // Both owners must let go for the frame to be freed. This works only if the image holds no
  // strong reference, and draw() must notice the loss before it touches the bytes.
  held.reset();
  frame.reset();
  target.fill(Qt::black);
  {
    QPainter p(&target);
    image.draw(p, QRectF(0, 0, 4, 4));
  }
  EXPECT_EQ(target.pixelColor(1, 1), QColor(Qt::black)) << "a frame the state dropped is not read";
  // Going from a frame to none is itself a change to draw.
  EXPECT_TRUE(image.set(std::shared_ptr<const TestFrame>(), 3));
  EXPECT_TRUE(image.empty());
}

TEST(FrameImage, FitLetterboxesAndPillarboxes) {
  // At an aspect of 2, a width of 200 needs a height of 100, leaving (200 - 100) / 2 = 50 above.
  // In the wide area the height of 100 allows a width of 200, leaving 100 at each side. An aspect
  // of 0 has no usable shape, so the whole area is returned.
  EXPECT_EQ(fit(QSizeF(200, 200), 2.0f), QRectF(0, 50, 200, 100));
  EXPECT_EQ(fit(QSizeF(400, 100), 2.0f), QRectF(100, 0, 200, 100));
  EXPECT_EQ(fit(QSizeF(100, 50), 0.0f), QRectF(0, 0, 100, 50));
}

}  // namespace
}  // namespace tavlin_ui
