// The theme's looks drawn (disabled, hover, line height), rows that switch
// direction on a built window, and keys after a button was clicked.
#include "tavlin_ui/chrome.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include "tavlin_i18n/i18n.hpp"
#include "tavlin_ui/keys.hpp"
#include "tavlin_ui/view.hpp"
#include "tavlin_ui_test/gui.hpp"

namespace tavlin_ui {
namespace {

// Draws real widgets and compares their pixels, so the looks are checked as shown and not as style
// text. The language is reset around each test because some switch it.
class Looks : public ::testing::Test {
 protected:
  void SetUp() override {
    test::gui_app();
    tavlin_i18n::set_language("en");
  }
  void TearDown() override { tavlin_i18n::set_language("en"); }
};

// Renders the button without showing a window. The format has no transparency, so two pictures can
// be compared pixel by pixel.
QImage draw(QPushButton& b) { return b.grab().toImage().convertToFormat(QImage::Format_RGB32); }

// Counts the pixels that differ. Pictures of different sizes count as different throughout.
int differing(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return a.width() * a.height();
  int n = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
  return n;
}

TEST_F(Looks, EveryButtonLookDrawsItsDisabledStateDifferently) {
  struct Case {
    const char* name;
    std::optional<ButtonStyle> style;  // none: a button without a look
  } cases[] = {
      {"default", std::nullopt},   {"primary", ButtonStyle::Primary}, {"secondary", ButtonStyle::Secondary},
      {"text", ButtonStyle::Text}, {"danger", ButtonStyle::Danger},   {"success", ButtonStyle::Success}};
  for (const auto& c : cases) {
    QPushButton b("Stop and quit");
    // A button without a style is left as it is, so the application-wide look is tested too.
    if (c.style) set_button_style(&b, *c.style);
    // Size and text stay the same for both pictures, so the enabled state is the only difference
    // between them.
    b.resize(160, 36);
    const QImage enabled = draw(b);
    b.setEnabled(false);
    const QImage disabled = draw(b);
    // The filled looks change their whole background, the text look its text.
    const int want = c.style == ButtonStyle::Text ? 20 : enabled.width() * enabled.height() / 2;
    // For a filled look more than half of the pixels must change, 160 * 36 / 2 = 2880 at one pixel
    // per unit. The text look has only its letters to change, so more than 20 is enough.
    EXPECT_GT(differing(enabled, disabled), want) << c.name;
  }
}

TEST_F(Looks, DangerAndSuccessAreFilledInThePalettesColours) {
  struct Case {
    ButtonStyle style;
    Rgba colour;
  } cases[] = {{ButtonStyle::Danger, theme().palette.danger},
               {ButtonStyle::Success, theme().palette.success},
               {ButtonStyle::Primary, theme().palette.primary},
               {ButtonStyle::Secondary, theme().background.strong}};
  for (const auto& c : cases) {
    QPushButton b("Go");
    set_button_style(&b, c.style);
    b.resize(120, 36);
    // The point (4, 4) lies inside the border and well left of the centred text, so it shows the
    // plain background.
    EXPECT_EQ(draw(b).pixelColor(4, 4), qcolor(c.colour)) << css(c.colour);
  }
}

TEST_F(Looks, HoveringAPlainTextButtonFadesItsTextAndDrawsNoBackground) {
  QWidget window;
  auto* row = new QHBoxLayout(&window);
  auto* b = new QPushButton("✕ Close");
  set_button_style(b, ButtonStyle::Text);
  row->addWidget(b);
  auto* s = new QPushButton("Cancel");
  set_button_style(s, ButtonStyle::Secondary);
  row->addWidget(s);
  auto* away = new QLabel("away");
  row->addWidget(away);
  window.show();
  // The pointer moves go through the native window, which has to be on screen first.
  ASSERT_TRUE(test::wait_until([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
  // What the window shows where a button stands, with the pointer on it or away.
  auto shown = [&](QWidget* w, QWidget* pointer_on) {
    // The buttons are direct children of the window, so their geometry is already in window
    // coordinates. Moving over the window makes Qt send the enter and leave events that hovering
    // depends on.
    QTest::mouseMove(window.windowHandle(), pointer_on->geometry().center());
    // Lets the events arrive and the repaint happen before the picture is taken.
    test::run_for(50);
    // Grabs a part of the window and not the button alone, because a button without a background
    // must show what lies behind it.
    return window.grab(w->geometry()).toImage().convertToFormat(QImage::Format_RGB32);
  };
  const QImage rest = shown(b, away);
  const QImage hovered = shown(b, b);
  // Without this, a pointer that missed the button would look like a missing hover effect.
  ASSERT_TRUE(b->underMouse());
  EXPECT_GT(differing(rest, hovered), 10) << "the text changes";
  // Away from the text the button shows the window behind it, hovered or not.
  for (QPoint at : {QPoint(1, 1), QPoint(rest.width() - 2, rest.height() - 2)}) {
    // The two points are opposite corners of the button, away from its letters.
    EXPECT_EQ(rest.pixelColor(at), hovered.pixelColor(at));
    EXPECT_EQ(rest.pixelColor(at), qcolor(theme().palette.background)) << "no background of its own";
  }
  // A secondary button is the other way round: its background changes.
  const QImage s_rest = shown(s, away);
  EXPECT_NE(shown(s, s).pixelColor(2, 2), s_rest.pixelColor(2, 2));
}

TEST_F(Looks, TextsAreOnePointThreeLinesHighAndTooltipsUseTheWeakBackground) {
  QWidget window;
  auto* row = new QHBoxLayout(&window);
  std::vector<QLabel*> labels;
  for (int px : {11, 12, 16, 18}) {
    auto* l = text_label(px, "Aa");
    row->addWidget(l);
    labels.push_back(l);
  }
  window.show();
  QApplication::processEvents();
  for (QLabel* l : labels) {
    const int px = l->font().pixelSize();
    // Rounded up to whole pixels: 11 * 1.3 = 14.3 needs 15, and 16 * 1.3 = 20.8 needs 21.
    EXPECT_GE(l->height(), int(std::ceil(px * 1.3))) << px;
  }
  // 20 * 1.3 = 26. Changing the size later must set the height again, or the label would keep the
  // one for 11 pixels.
  set_px(labels[0], 20);
  EXPECT_GE(labels[0]->minimumHeight(), 26) << "a new size gets its line height";
  EXPECT_TRUE(theme_sheet(theme()).contains("QToolTip { background: " + qs(css(theme().background.weak))));
  // If the two colours were equal, the tooltip check above could not tell which one is used.
  EXPECT_NE(theme().background.weak, theme().background.base);
}

// ---- rows in reading order -------------------------------------------------

TEST_F(Looks, ADirectionChangeKeepsStretchFactorsAndAlignment) {
  QWidget window;
  auto* col = new QHBoxLayout(&window);
  auto* name = new QLabel("Colour 2");
  auto* level = new QLabel("●");
  auto* button = new QPushButton("M");
  // The null entry stands for free space that stretches; it takes part in the reversal like a
  // widget.
  DirRow* row = dir_row({name, nullptr, level, button});
  // Set after the row is built, so these values exist only in the layout. A direction change that
  // rebuilt the row from its widgets alone would lose them.
  row->box()->setStretchFactor(name, 3);
  row->box()->setStretchFactor(level, 1);
  row->box()->setAlignment(button, Qt::AlignTop);
  col->addWidget(row);
  window.resize(400, 60);
  window.show();

  // Checks the order on screen and that each stretch and alignment moved with its own item. For
  // four items the index i becomes 3 - i: the name goes from 0 to 3, the button from 3 to 0.
  auto check = [&](bool rtl) {
    const auto shown = row->on_screen();
    ASSERT_EQ(shown.size(), 4u);
    const std::vector<QWidget*> want = rtl ? std::vector<QWidget*>{button, level, nullptr, name}
                                           : std::vector<QWidget*>{name, nullptr, level, button};
    EXPECT_EQ(shown, want) << (rtl ? "rtl" : "ltr");
    const int at = rtl ? 3 : 0;
    EXPECT_EQ(row->box()->stretch(at), 3) << "the name keeps its stretch";
    EXPECT_EQ(row->box()->stretch(rtl ? 2 : 1), 1) << "the free space keeps its stretch";
    EXPECT_EQ(row->box()->stretch(rtl ? 1 : 2), 1);
    EXPECT_EQ(row->box()->itemAt(rtl ? 0 : 3)->alignment(), Qt::AlignTop) << "the button keeps its alignment";
  };
  check(false);
  // Goes to right-to-left and back twice, so a setting lost on the return would show as well.
  for (const char* lang : {"ar", "en", "he", "de"}) {
    tavlin_i18n::set_language(lang);
    sync_direction(&window);
    QApplication::processEvents();
    check(tavlin_i18n::is_rtl());
  }
  // The name takes three times the level's share of the free width.
  EXPECT_GT(name->width(), level->width());
}

// ---- keys after a click ----------------------------------------------------

TEST_F(Looks, AClickedButtonDoesNotTakeTheNextSpaceAFocusableOneDoes) {
  QWidget window;
  auto* row = new QHBoxLayout(&window);
  auto* record = new QPushButton("● Record");
  row->addWidget(new QLabel("Program"));
  row->addWidget(record);
  int clicks = 0;
  QObject::connect(record, &QPushButton::clicked, [&] { ++clicks; });
  std::vector<std::string> shortcuts;
  // A key has either a name or a character, so joining the two gives one readable entry per press.
  KeyFilter filter([&](const KeyPress& k) { shortcuts.push_back(k.named + k.character); });
  // Installed on the application, so it sees the keys of all widgets; hence it must count a press
  // once although Qt offers the event to several objects.
  qApp->installEventFilter(&filter);
  window.show();
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(test::wait_until([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));

  QTest::mouseClick(record, Qt::LeftButton);
  EXPECT_EQ(clicks, 1);
  EXPECT_FALSE(record->hasFocus()) << "a click leaves the focus where it was";
  // Sent to the window, not to the button, so Qt chooses the receiver by focus as it does for real
  // typing.
  QTest::keyClick(window.windowHandle(), Qt::Key_Space);
  QApplication::processEvents();
  EXPECT_EQ(clicks, 1) << "the Space did not press the button again";
  EXPECT_EQ(shortcuts, std::vector<std::string>{"Space"}) << "the Space reached the shortcuts once";

  // A button made focusable on purpose takes its own Space, and only it.
  record->setFocusPolicy(Qt::StrongFocus);
  // From here the button holds the focus, as if reached with Tab.
  record->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(test::wait_until([&] { return record->hasFocus(); }));
  shortcuts.clear();
  QTest::keyClick(window.windowHandle(), Qt::Key_Space);
  QApplication::processEvents();
  EXPECT_EQ(clicks, 2);
  // The focused button used the Space, so it must not trigger a shortcut as well.
  EXPECT_TRUE(shortcuts.empty());
  QTest::keyClick(window.windowHandle(), Qt::Key_F5);
  EXPECT_EQ(shortcuts, std::vector<std::string>{"F5"}) << "other keys are still shortcuts";
  // The filter is local to this test while the application lives on for the next ones.
  qApp->removeEventFilter(&filter);
}

}  // namespace
}  // namespace tavlin_ui
