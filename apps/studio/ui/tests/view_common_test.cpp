/*
 * Checks the shared widget helpers and the building blocks of the dialogs: looks, tooltips,
 * buttons, tabs, sliders and toggles. Colour, position and scale arithmetic is tested without a
 * fixture, while the tests that create widgets use one that starts the GUI application. Where a
 * widget sends messages, a Recorder takes the program's place: the widget gets its sender, the
 * test clicks or moves it, and take() hands over what arrived and empties the list. Sliders and
 * toggles are also synced from outside, which must send nothing back.
 */
#include "ui/view/common.hpp"

#include <QApplication>
#include <QHelpEvent>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "gui_support.hpp"
#include "tavlin_i18n/i18n.hpp"
#include "ui/dialogs/blocks.hpp"
#include "view_support.hpp"

namespace tavlin_1::ui {
namespace {

using view::Look;
using view::Status;
namespace colors = view::colors;

class ViewCommon : public ::testing::Test {
 protected:
  void SetUp() override {
    // Qt cannot create a widget before the application object exists.
    tavlin_ui::test::gui_app();
    tavlin_i18n::set_language("en");
  }
  // One test switches to German, so English is restored for whatever runs next in the same
  // process.
  void TearDown() override { tavlin_i18n::set_language("en"); }
};

TEST(ViewLooks, ToggleLookPerStatus) {
  const auto& th = tavlin_ui::theme();
  // The plain look in its active status is the yardstick for the unlit toggle below: pressed
  // equals it, hovered changes the background alone, and disabled halves the alpha of background
  // and text.
  const Look secondary = view::secondary_look(th, Status::Active);
  EXPECT_EQ(secondary.background, th.background.strong);
  EXPECT_EQ(secondary.text, th.palette.text);
  for (Status s : {Status::Active, Status::Hovered, Status::Pressed, Status::Disabled})
    EXPECT_EQ(view::active_look(colors::on_air, true, s), (Look{colors::on_air, colors::white}))
        << "a lit toggle looks the same in every status (" << int(s) << ")";
  EXPECT_EQ(view::active_look(colors::accent, false, Status::Pressed), secondary);
  const Look hovered = view::active_look(colors::accent, false, Status::Hovered);
  EXPECT_NE(hovered.background, secondary.background);
  EXPECT_EQ(hovered.text, secondary.text);
  const Look off = view::active_look(colors::accent, false, Status::Disabled);
  EXPECT_EQ(off.background.r, secondary.background.r);
  EXPECT_FLOAT_EQ(off.background.a, secondary.background.a * 0.5f);
  EXPECT_FLOAT_EQ(off.text.a, secondary.text.a * 0.5f);
}

TEST(ViewLooks, TooltipStaysInsideTheWindow) {
  // The tip is centred on the button with a gap of 4. For the first case x is 300 + 50 - 100 = 250
  // and y is 300 - 40 - 4 = 256. Below the button, y is 10 + 30 + 4 = 44. At the right edge the
  // centred x would be 680, but 800 - 200 = 600 is the last that fits; at the left edge -80
  // becomes 0.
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
  for (const auto& c : cases) EXPECT_EQ(view::tip_position(c.button, tip, window), c.want) << c.button.x();
}

TEST_F(ViewCommon, TipShowsAboveTheButtonInTheWindow) {
  QWidget window;
  window.resize(400, 300);
  auto* col = new QVBoxLayout(&window);
  // The stretch pushes the button to the bottom, which leaves room for the tip above it.
  col->addStretch(1);
  auto* b = new QPushButton("x");
  col->addWidget(b);
  window.show();
  view::tip(b, "Send to preview");
  view::tip(b, "Send to preview");  // a second call only relabels
  // The help event is sent by hand, so the test needs neither a real pointer nor the hover delay.
  QHelpEvent ev(QEvent::ToolTip, QPoint(2, 2), b->mapToGlobal(QPoint(2, 2)));
  QApplication::sendEvent(b, &ev);
  QLabel* shown = view::shown_tip(&window);
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(shown->isVisible());
  EXPECT_EQ(shown->text().toStdString(), "Send to preview");
  EXPECT_LT(shown->geometry().bottom(), b->geometry().top());
  EXPECT_TRUE(window.rect().contains(shown->geometry()));
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(b, &leave);
  // Leaving hides the label but must not delete it at once, since the pointer is still read here.
  EXPECT_FALSE(shown->isVisible());
}

TEST_F(ViewCommon, SmallButtonSendsItsMessageAndToggleStyleChangesOnlyWhenAsked) {
  test::Recorder rec;
  QPushButton* b = view::small_button("Preview", rec.sender(), msg::Preview{7});
  EXPECT_EQ(b->font().pixelSize(), 12);
  QTest::mouseClick(b, Qt::LeftButton);
  auto got = rec.take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(std::get<msg::Preview>(got[0]).id, 7u);

  view::active_style(b, colors::on_air, true);
  // Kept to compare with the unlit style, which must differ and no longer contain the lit colour.
  const QString lit = b->styleSheet();
  EXPECT_TRUE(lit.contains("#E0303A", Qt::CaseInsensitive)) << lit.toStdString();
  view::active_style(b, colors::on_air, false);
  EXPECT_NE(b->styleSheet(), lit);
  EXPECT_FALSE(b->styleSheet().contains("#E0303A", Qt::CaseInsensitive));
  // The button was never given a parent, so no other widget would delete it.
  delete b;
}

TEST_F(ViewCommon, CenteredTakesTheWholeWidthEvenWhenEmpty) {
  QWidget host;
  auto* col = new QVBoxLayout(&host);
  QLabel* c = view::centered("", 15);
  col->addWidget(c);
  host.resize(300, 100);
  host.show();
  // An empty label has next to no width of its own, so this holds only if it fills the column: 300
  // less the layout's left and right margins.
  EXPECT_EQ(c->width(), 300 - col->contentsMargins().left() - col->contentsMargins().right());
  EXPECT_EQ(c->alignment(), Qt::AlignCenter);
  EXPECT_EQ(c->font().pixelSize(), 15);
}

// ---- dialog building blocks -----------------------------------------------------------

TEST_F(ViewCommon, TabButtonIsLitForTheShownTabAndSendsEvenWhenShown) {
  test::Recorder rec;
  // The first argument is the tab now shown and the second the button's own; the button is lit
  // when they are equal.
  auto* shown = dialogs::tab_button(SettingsTab::Video, SettingsTab::Video, "studio.settings.tab_video",
                                    rec.sender(), msg::SettingsTabChosen{SettingsTab::Video});
  auto* other = dialogs::tab_button(SettingsTab::Video, SettingsTab::Remote, "studio.settings.tab_remote",
                                    rec.sender(), msg::SettingsTabChosen{SettingsTab::Remote});
  EXPECT_EQ(shown->text().toStdString(), "Video");
  EXPECT_EQ(other->text().toStdString(), "Remote control");
  EXPECT_TRUE(shown->selected());
  EXPECT_FALSE(other->selected());
  EXPECT_TRUE(shown->styleSheet().contains("#2F7CF6", Qt::CaseInsensitive));
  QTest::mouseClick(shown, Qt::LeftButton);
  auto got = rec.take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(std::get<msg::SettingsTabChosen>(got[0]).tab, SettingsTab::Video);

  tavlin_i18n::set_language("de");
  // Changing the language does not touch existing widgets here; sync looks the text up again and
  // sets the lit state in the same call.
  other->sync(true);
  EXPECT_NE(other->text().toStdString(), "Remote control") << "relabelled in the new language";
  EXPECT_TRUE(other->selected());
  delete shown;
  delete other;
}

TEST(SliderScale, ShowsValuesOutsideTheRangeAtTheNearestEnd) {
  const dialogs::SliderScale s{0.0f, 2.0f, 0.01f};
  // (2.0 - 0.0) / 0.01 gives 200 steps, so 1.0 sits at 100 and step 150 maps back to 1.5.
  EXPECT_EQ(s.steps(), 200);
  EXPECT_EQ(s.position(-1.0f), 0);
  EXPECT_EQ(s.position(5.0f), 200);
  EXPECT_EQ(s.position(1.0f), 100);
  // Converting NaN to an integer is undefined in C++, so it has to be caught first; it shows at
  // the lower end.
  EXPECT_EQ(s.position(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_FLOAT_EQ(s.value(150), 1.5f);
}

TEST_F(ViewCommon, FxSliderSendsTheWholeValueWithOneFieldChanged) {
  test::Recorder rec;
  engine::effects::Effects fx;
  fx.blur = 3.0f;
  fx.view.zoom = 1.7f;
  // Puts the edited effects into the message to send, so the slider itself need not know which
  // message that is.
  const auto wrap = [](engine::effects::Effects v) { return Message{msg::EditChanged{edit_field::Effects{v}}}; };
  auto* s = dialogs::fx_slider(fx, "studio.fx.zoom", 0.5f, 1.5f, fx.view.zoom, "170%",
                               [](engine::effects::Effects& v, float x) { v.view.zoom = x; }, 0.01f, wrap, rec.sender());
  // Setting the out-of-range zoom must only move the handle to the end; the value in fx stays 1.7.
  EXPECT_EQ(s->slider()->value(), s->slider()->maximum()) << "1.7 shows at the end of 0.5..1.5";
  EXPECT_EQ(s->readout()->text().toStdString(), "170%");
  EXPECT_TRUE(rec.take().empty()) << "building it sends nothing";

  s->slider()->setValue(50);  // 0.5 + 50 * 0.01
  auto got = rec.take();
  ASSERT_EQ(got.size(), 1u);
  // Refers into got, so it must not be used after got is assigned again further down.
  const auto& sent = std::get<edit_field::Effects>(std::get<msg::EditChanged>(got[0]).field).value;
  EXPECT_NEAR(sent.view.zoom, 1.0f, 1e-5);
  EXPECT_EQ(sent.blur, 3.0f) << "other fields keep their values";

  // Changed outside the slider, to prove later that the slider edits the value from a sync and not
  // the one it was built with.
  fx.blur = 4.0f;
  s->sync(fx, 0.8f, "80%");
  // (0.8 - 0.5) / 0.01 = 30.
  EXPECT_EQ(s->slider()->value(), 30);
  EXPECT_TRUE(rec.take().empty()) << "a sync moves the slider without sending";
  // Simulates a drag. Moving the handle now would pull it from under the user's pointer, so 1.2
  // must not take it to 70.
  s->slider()->setSliderDown(true);
  s->sync(fx, 1.2f, "120%");
  EXPECT_EQ(s->slider()->value(), 30) << "a dragged slider is left alone";
  s->slider()->setSliderDown(false);
  // One step away from 30 on purpose: setting a QSlider to the value it already has emits no
  // change, and nothing would be sent.
  s->slider()->setValue(31);
  got = rec.take();
  ASSERT_EQ(got.size(), 1u);
  // Blur 4 arrived through sync; a slider holding on to its first copy would send 3 and undo the
  // other change.
  EXPECT_EQ(std::get<edit_field::Effects>(std::get<msg::EditChanged>(got[0]).field).value.blur, 4.0f);
  delete s;
}

TEST_F(ViewCommon, FxToggleSendsTheWholeValue) {
  test::Recorder rec;
  engine::audio::AudioFx fx;
  const auto wrap = [](engine::audio::AudioFx v) { return Message{msg::EditChanged{edit_field::AudioFx{v}}}; };
  auto set = [](engine::audio::AudioFx& v, bool on) { v.gate = on; };
  auto* box = dialogs::fx_toggle(fx, "studio.fx.gate", false, set, wrap, rec.sender());
  EXPECT_FALSE(box->isChecked());
  // The tick follows the second argument, as fx.gate itself is still unset here, and setting it
  // must not send a message.
  box->sync(fx, true);
  EXPECT_TRUE(box->isChecked());
  EXPECT_TRUE(rec.take().empty());
  // The box was ticked by the sync, so this click unticks it and the message has to carry the gate
  // switched off.
  box->click();
  auto got = rec.take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(std::get<edit_field::AudioFx>(std::get<msg::EditChanged>(got[0]).field).value.gate);
  delete box;
}

}  // namespace
}  // namespace tavlin_1::ui
