// The dialogs in the main window, driven through the runner with the real
// update and fake inputs and outputs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include "../../../core/tests/fakes.hpp"
#include "../studio_fixture.hpp"
#include "tavlin_i18n/i18n.hpp"
#include "tavlin_studio_ui/dialogs/add_input.hpp"
#include "tavlin_studio_ui/dialogs/blocks.hpp"
#include "tavlin_studio_ui/dialogs/edit.hpp"
#include "tavlin_studio_ui/dialogs/layer.hpp"
#include "tavlin_studio_ui/dialogs/settings.hpp"
#include "tavlin_studio_ui/dialogs/stream.hpp"
#include "tavlin_studio_ui/view/views.hpp"
#include "tavlin_ui_test/gui.hpp"

namespace tavlin_1::ui {
namespace {

using tavlin_ui::test::gui_app;
using tavlin_ui::test::wait_until;

// Runs whole dialog flows through a started runtime: messages or real clicks go in, and the checks
// read the app state, the dialog layer and the saved settings. Each test starts its own runtime
// before asking for the layer, since that lookup goes through the main window. State changed by a
// click is polled with wait_until, while the effect of a dispatch is read at once. Body pointers
// belong to one opening of a dialog and are fetched again after it is reopened.
class DialogFlows : public testing::StudioWindowTest {
 protected:
  BootOptions options() { return fake_options(); }
  // Walks from the main window's id to its content and gives null when the window is absent or its
  // content is not a MainView.
  static DialogLayer* layer(tavlin_ui::Runtime<Zezuvu, Message>& rt) {
    auto* w = rt.window(*rt.state()->main_window);
    auto* main = w ? dynamic_cast<MainView*>(w->content()) : nullptr;
    return main ? main->dialog_layer() : nullptr;
  }
};

TEST_F(DialogFlows, SettingsTabsCancelKeepsTheFolderApplyTakesTheBitrate) {
  tavlin_ui::Runtime<Zezuvu, Message> rt(program(options()));
  rt.start();
  // A reference into the runtime's own state, so later reads see what the update has changed.
  Zezuvu& app = *rt.state();
  DialogLayer* l = layer(rt);
  ASSERT_NE(l, nullptr);
  EXPECT_FALSE(l->isVisible());
  const uint32_t bitrate = app.settings.bitrate_kbps;

  rt.dispatch(msg::OpenSettings{});
  ASSERT_TRUE(l->isVisible());
  auto* body = dynamic_cast<SettingsBody*>(l->body());
  ASSERT_NE(body, nullptr);
  // Tabs are picked by position: index 2 must be Stingers and index 0 Video.
  QTest::mouseClick(body->tabs()[2], Qt::LeftButton);
  ASSERT_TRUE(
      wait_until([&] { return std::get<dialog::Settings>(*app.dialog).tab == SettingsTab::Stingers; }));
  EXPECT_TRUE(body->tabs()[2]->selected());
  QTest::mouseClick(body->tabs()[0], Qt::LeftButton);
  ASSERT_TRUE(wait_until([&] { return std::get<dialog::Settings>(*app.dialog).tab == SettingsTab::Video; }));
  body->bitrate()->setValue(20);  // 10000 kbps, in the draft only
  // Waiting for the draft to hold the new value makes sure that Cancel has a real change to drop.
  ASSERT_TRUE(
      wait_until([&] { return std::get<dialog::Settings>(*app.dialog).draft->bitrate_kbps == 10000; }));
  rt.dispatch(msg::RecordFolderPicked{dir / "elsewhere"});  // the folder chooser's answer
  EXPECT_EQ(body->folder()->text().toStdString(), (dir / "elsewhere").string());
  QTest::mouseClick(body->cancel(), Qt::LeftButton);
  ASSERT_TRUE(wait_until([&] { return !app.dialog.has_value(); }));
  EXPECT_FALSE(l->isVisible());
  // The picked folder bypasses the draft, so it survives Cancel, while the bitrate below falls
  // back to its earlier value.
  EXPECT_EQ(app.settings.record_folder, dir / "elsewhere");
  EXPECT_EQ(app.settings.bitrate_kbps, bitrate);

  rt.dispatch(msg::OpenSettings{});
  body = dynamic_cast<SettingsBody*>(l->body());
  ASSERT_NE(body, nullptr);
  // One slider step is 500 kbps, so 6000 kbps would stand at 12. The comparison needs a starting
  // bitrate that is a multiple of 500.
  EXPECT_EQ(body->bitrate()->value() * 500, static_cast<int>(bitrate))
      << "the new opening kept the old draft";
  body->bitrate()->setValue(20);
  QTest::mouseClick(body->apply(), Qt::LeftButton);
  ASSERT_TRUE(wait_until([&] { return !app.dialog.has_value(); }));
  EXPECT_EQ(app.settings.bitrate_kbps, 10000u);
  // Reading the file back shows that Apply also wrote the settings to disk, not just to memory.
  EXPECT_EQ(settings::load_settings_from(dir / "studio-settings.json").settings.bitrate_kbps, 10000u);
}

TEST_F(DialogFlows, AddAStreamInputByTypingAndEnter) {
  tavlin_ui::Runtime<Zezuvu, Message> rt(program(options()));
  rt.start();
  Zezuvu& app = *rt.state();
  // Counting first keeps the check independent of how many inputs the fixture starts with.
  const size_t before = app.engine->inputs().size();
  rt.dispatch(msg::OpenAddInput{});
  auto* body = dynamic_cast<AddInputBody*>(layer(rt)->body());
  ASSERT_NE(body, nullptr);
  QTest::mouseClick(body->tiles()[8], Qt::LeftButton);
  ASSERT_TRUE(wait_until([&] { return std::get<dialog::Add>(*app.dialog).kind == AddKind::Stream; }));
  auto* window = rt.window(*app.main_window);
  window->activateWindow();
  body->address()->setFocus();
  // Focus depends on the window becoming active, which the window system may grant late, so typing
  // waits for it.
  ASSERT_TRUE(wait_until([&] { return body->address()->hasFocus(); }));
  QTest::keyClicks(body->address(), "srt://cam.example:9000");
  // The full address must have reached the dialog state before Return is pressed.
  ASSERT_TRUE(wait_until([&] { return std::get<dialog::Add>(*app.dialog).url == "srt://cam.example:9000"; }));
  QTest::keyClick(body->address(), Qt::Key_Return);
  ASSERT_TRUE(wait_until([&] { return !app.dialog.has_value(); }));
  const auto configs = app.engine->input_configs();
  ASSERT_EQ(configs.size(), before + 1);
  EXPECT_EQ(configs.back().kind,
            tavlin_media::SourceKind(tavlin_media::input::kinds::Stream{"srt://cam.example:9000"}));
  EXPECT_FALSE(layer(rt)->isVisible());
  // The editor of the new input opens in the same layer.
  rt.dispatch(msg::Edit{app.inputs.back().id});
  EXPECT_NE(dynamic_cast<EditBody*>(layer(rt)->body()), nullptr);
  EXPECT_EQ(layer(rt)->heading()->text().toStdString(), "Input settings");
  EXPECT_EQ(layer(rt)->card()->width(), 640);
  // Editing another input starts a new editor body; the old one is gone.
  QPointer<QWidget> old = layer(rt)->body();
  rt.dispatch(msg::Edit{app.inputs.front().id});
  // QPointer turns null when its widget is destroyed, so the old editor must already be deleted
  // when dispatch returns.
  EXPECT_TRUE(old.isNull());
  EXPECT_NE(dynamic_cast<EditBody*>(layer(rt)->body()), nullptr);
}

TEST_F(DialogFlows, StreamDialogStartsAndClosesOnceADestinationRuns) {
  tavlin_ui::Runtime<Zezuvu, Message> rt(program(options()));
  rt.start();
  Zezuvu& app = *rt.state();
  rt.dispatch(msg::ToggleStream{});  // nothing enabled: the dialog opens
  auto* body = dynamic_cast<StreamBody*>(layer(rt)->body());
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(app.notice->text, "Turn on at least one destination first.");
  // Card positions match the indexes in settings.destinations, so card 4 switches destination 4.
  QTest::mouseClick(body->cards()[4].enabled, Qt::LeftButton);
  ASSERT_TRUE(wait_until([&] { return app.settings.destinations[4].enabled; }));
  EXPECT_TRUE(body->cards()[4].enabled->isChecked());
  QTest::mouseClick(body->toggle(), Qt::LeftButton);
  ASSERT_TRUE(wait_until([&] { return !app.dialog.has_value(); }));
  // One enabled destination gives one output; the disabled ones add none.
  EXPECT_EQ(app.stream_outputs.size(), 1u);
  rt.dispatch(msg::OpenStream{});
  // Starting the stream closed the dialog, so the earlier pointer must not be used for the
  // reopened one.
  body = dynamic_cast<StreamBody*>(layer(rt)->body());
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->toggle()->text().toStdString(), "End stream");
  QTest::mouseClick(body->toggle(), Qt::LeftButton);
  ASSERT_TRUE(wait_until([&] { return app.stream_outputs.empty(); }));
  // Closing is one-sided: a successful start closes the dialog, but ending the stream leaves it
  // open, so the same body can show the changed button text.
  EXPECT_TRUE(app.dialog.has_value()) << "ending the stream closed the dialog";
  EXPECT_EQ(body->toggle()->text().toStdString(), "Start streaming");
}

}  // namespace
}  // namespace tavlin_1::ui
