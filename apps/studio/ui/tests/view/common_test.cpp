/*
 * Tests the small button with its active style, and the tab button, slider and toggle of the
 * dialogs, each built alone with a recorder in place of the running program. Clicks and new values
 * go in, the recorder collects the messages, and the tests read those along with texts and style
 * sheets. For the slider and the toggle one rule matters most: a change by the user sends one
 * message, a sync none.
 */
#include "tavlin_studio_ui/view/common.hpp"

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "../view_support.hpp"
#include "tavlin_i18n/i18n.hpp"
#include "tavlin_studio_ui/dialogs/blocks.hpp"
#include "tavlin_ui_test/gui.hpp"

namespace tavlin_1::ui {
namespace {

namespace colors = view::colors;

class ViewCommon : public ::testing::Test {
 protected:
  void SetUp() override {
    tavlin_ui::test::gui_app();
    tavlin_i18n::set_language("en");
  }
  // The language belongs to the whole process, so the switch to German in the tab button test must
  // not reach the next test.
  void TearDown() override { tavlin_i18n::set_language("en"); }
};

TEST_F(ViewCommon, SmallButtonSendsItsMessageAndToggleStyleChangesOnlyWhenAsked) {
  test::Recorder rec;
  QPushButton* b = view::small_button("Preview", rec.sender(), msg::Preview{7});
  EXPECT_EQ(b->font().pixelSize(), 12);
  QTest::mouseClick(b, Qt::LeftButton);
  auto got = rec.take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(std::get<msg::Preview>(got[0]).id, 7u);

  view::active_style(b, colors::on_air, true);
  const QString lit = b->styleSheet();
  EXPECT_TRUE(lit.contains("#E0303A", Qt::CaseInsensitive)) << lit.toStdString();
  // The red has to go again with false, or a button once live would stay lit.
  view::active_style(b, colors::on_air, false);
  EXPECT_NE(b->styleSheet(), lit);
  EXPECT_FALSE(b->styleSheet().contains("#E0303A", Qt::CaseInsensitive));
  delete b;
}

// ---- dialog building blocks -----------------------------------------------------------

TEST_F(ViewCommon, TabButtonIsLitForTheShownTabAndSendsEvenWhenShown) {
  test::Recorder rec;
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
  // The sync hands over the new selection, and the label is read after it, so the German text must
  // have arrived by now.
  other->sync(true);
  EXPECT_NE(other->text().toStdString(), "Remote control") << "relabelled in the new language";
  EXPECT_TRUE(other->selected());
  delete shown;
  delete other;
}

TEST_F(ViewCommon, FxSliderSendsTheWholeValueWithOneFieldChanged) {
  test::Recorder rec;
  engine::effects::Effects fx;
  fx.blur = 3.0f;
  fx.view.zoom = 1.7f;
  // The slider works on whole Effects values; wrap turns the changed copy into the message that is
  // sent.
  const auto wrap = [](engine::effects::Effects v) {
    return Message{msg::EditChanged{edit_field::Effects{v}}};
  };
  auto* s = dialogs::fx_slider(
      fx, "studio.fx.zoom", 0.5f, 1.5f, fx.view.zoom, "170%",
      [](engine::effects::Effects& v, float x) { v.view.zoom = x; }, 0.01f, wrap, rec.sender());
  EXPECT_EQ(s->slider()->value(), s->slider()->maximum()) << "1.7 shows at the end of 0.5..1.5";
  EXPECT_EQ(s->readout()->text().toStdString(), "170%");
  EXPECT_TRUE(rec.take().empty()) << "building it sends nothing";

  s->slider()->setValue(50);  // 0.5 + 50 * 0.01
  auto got = rec.take();
  ASSERT_EQ(got.size(), 1u);
  const auto& sent = std::get<edit_field::Effects>(std::get<msg::EditChanged>(got[0]).field).value;
  EXPECT_NEAR(sent.view.zoom, 1.0f, 1e-5);
  EXPECT_EQ(sent.blur, 3.0f) << "other fields keep their values";

  // Blur now changes behind the slider's back. The next message must start from 4.0, or moving the
  // zoom would send the old 3.0 and undo it.
  fx.blur = 4.0f;
  s->sync(fx, 0.8f, "80%");
  // (0.8 - 0.5) / 0.01 = 30 steps.
  EXPECT_EQ(s->slider()->value(), 30);
  EXPECT_TRUE(rec.take().empty()) << "a sync moves the slider without sending";
  // Stands for a hand on the handle. 1.2 would be step 70, but the slider must not jump away from
  // the hand.
  s->slider()->setSliderDown(true);
  s->sync(fx, 1.2f, "120%");
  EXPECT_EQ(s->slider()->value(), 30) << "a dragged slider is left alone";
  s->slider()->setSliderDown(false);
  // 31 and not 30, because a QSlider set to the value it already has emits no valueChanged.
  s->slider()->setValue(31);
  got = rec.take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(std::get<edit_field::Effects>(std::get<msg::EditChanged>(got[0]).field).value.blur, 4.0f);
  delete s;
}

TEST_F(ViewCommon, FxToggleSendsTheWholeValue) {
  test::Recorder rec;
  engine::audio::AudioFx fx;
  const auto wrap = [](engine::audio::AudioFx v) {
    return Message{msg::EditChanged{edit_field::AudioFx{v}}};
  };
  auto set = [](engine::audio::AudioFx& v, bool on) { v.gate = on; };
  auto* box = dialogs::fx_toggle(fx, "studio.fx.gate", false, set, wrap, rec.sender());
  EXPECT_FALSE(box->isChecked());
  box->sync(fx, true);
  EXPECT_TRUE(box->isChecked());
  EXPECT_TRUE(rec.take().empty());
  // The sync left the box checked, so this click turns it off and set writes false into the copy
  // that is sent.
  box->click();
  auto got = rec.take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(std::get<edit_field::AudioFx>(std::get<msg::EditChanged>(got[0]).field).value.gate);
  delete box;
}

}  // namespace
}  // namespace tavlin_1::ui
