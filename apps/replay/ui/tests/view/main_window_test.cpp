/*
 * Drives the replay window through its real message loop and checks what the widgets, the App
 * state and the engine hold afterwards. Input comes in two ways: send dispatches a message
 * directly, while QTest events pass through Qt's own delivery and are followed by run_for or
 * wait_until to give the event loop time. The fixture builds a new runtime for each test, inside
 * its own config folder and with a set locale, because labels are compared word for word.
 */
#include "tavlin_replay_ui/view/main_window.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include "tavlin_media/gstreamer.hpp"
#include "tavlin_test/env.hpp"
#include "tavlin_test/temp_dir.hpp"
#include "tavlin_ui_test/gui.hpp"
#include "tavlin_ui_test/recorder.hpp"

namespace tavlin_3::ui {
namespace {

namespace kinds = tavlin_media::input::kinds;
using tavlin_ui::test::run_for;
using tavlin_ui::test::wait_until;

// The program on the offscreen platform: the real runner, state and
// engine (without its thread: ticks are run by hand).
class Window : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(tavlin_media::init_gstreamer()); }
  void SetUp() override {
    tavlin_ui::test::gui_app();
    app::Options o;
    o.engine.start_thread = false;
    // An empty list for whatever is asked keeps the tests independent of the devices on the
    // machine.
    o.devices = [](std::string_view) { return std::vector<std::string>{}; };
    runtime = std::make_unique<tavlin_ui::Runtime<App, Message>>(program(std::move(o)));
    runtime->start();
    // view() is null until the runtime has a window, and the tests use it without checking.
    ASSERT_TRUE(wait_until([&] { return view() != nullptr; }));
  }
  // Dropped here, while the environment overrides and the temporary folder still exist.
  void TearDown() override { runtime.reset(); }

  App& app() { return *runtime->state(); }
  MainView* view() {
    auto ids = runtime->window_ids();
    if (ids.empty()) return nullptr;
    return static_cast<MainView*>(runtime->window(ids[0])->content());
  }
  // Events sent to the QWindow are hit-tested and routed by Qt as real ones are, so overlays,
  // focus and mouse grabs take part in the test.
  QWindow* window() { return runtime->window(runtime->window_ids()[0])->windowHandle(); }
  void send(Message m) { runtime->dispatch(std::move(m)); }
  // The engine moves first, so the Tick message that follows shows the state of that same tick.
  void tick(int n = 1) {
    for (int i = 0; i < n; ++i) {
      app().engine->tick();
      send(msg::Tick{});
    }
  }
  // A camera without an input whose store holds ticks 0..999.
  void stored_camera() {
    replay::ReplayEngine& e = *app().engine;
    ASSERT_TRUE(e.add_camera_with("cam", kinds::TestPattern{}, nullptr));
    std::lock_guard lock(e.shared()->cameras_lock);
    const auto& cam = e.shared()->cameras.back();
    // The first payload byte wraps at 256: tick 300 stores 44.
    for (uint64_t i = 0; i < 1000; ++i) cam.store->put(0, i, store::make_bytes({uint8_t(i), 1}));
    // One past the last stored tick, 999.
    e.shared()->head = 1000;
  }
  QPoint in_window(QWidget* w, QPoint at) { return w->mapTo(w->window(), at); }

  // Declared before xdg, whose initialiser uses its path.
  tavlin_test::TempDir config{"replay-ui"};
  tavlin_test::ScopedEnv xdg{"XDG_CONFIG_HOME", config.string()};
  // LC_ALL and LANGUAGE can outrank LANG, so all three are overridden to get the English texts the
  // tests expect.
  tavlin_test::ScopedEnv lc_all{"LC_ALL", std::nullopt};
  tavlin_test::ScopedEnv lang{"LANG", "C.UTF-8"};
  tavlin_test::ScopedEnv language{"LANGUAGE", std::nullopt};
  std::unique_ptr<tavlin_ui::Runtime<App, Message>> runtime;
};

TEST_F(Window, TitleSummaryAndFirstStart) {
  EXPECT_EQ(runtime->window(runtime->window_ids()[0])->windowTitle(), QString("Tavlin (Vovevi)"));
  EXPECT_EQ(view()->summary()->text(), QString("1280×720 30 fps · 90 s"));
  EXPECT_TRUE(view()->cameras()->cards().empty());
  EXPECT_TRUE(view()->cameras()->add_button()->isVisibleTo(view()));
}

TEST_F(Window, NameBeingTypedSurvivesTicks) {
  stored_camera();
  send(msg::SaveLast{2});
  ASSERT_EQ(view()->events()->rows().size(), 1u);
  QLineEdit* name = view()->events()->rows()[0]->name();
  EXPECT_EQ(name->text(), QString("Moment 1"));
  name->setFocus();
  // With the old name selected, typing replaces it; otherwise "Goal" would be added to "Moment 1".
  name->selectAll();
  QTest::keyClicks(name, "Goal");
  run_for(20);
  tick(5);
  EXPECT_EQ(name->text(), QString("Goal"));
  // The edit has to reach the engine as well, not just stay in the field.
  EXPECT_EQ(app().engine->events(app().engine->active_list(), "", 0)[0].name, "Goal");
  // Another moment saved meanwhile keeps the row (and its field) in place.
  send(msg::SaveLast{2});
  // Compares the pointer, so a rebuilt field with equal text would fail; it also pins that the
  // newer moment does not go in front.
  EXPECT_EQ(view()->events()->rows()[0]->name(), name);
  EXPECT_EQ(name->text(), QString("Goal"));
}

TEST_F(Window, BackdropClosesLikeCancelAndThePanelDoesNot) {
  send(msg::OpenSettings{});
  Dialogs* d = view()->dialogs();
  ASSERT_TRUE(d->isVisible());
  ASSERT_TRUE(d->settings());
  // A press on empty space inside the panel does nothing.
  QTest::mouseClick(window(), Qt::LeftButton, {},
                    in_window(d->card(), {d->card()->width() - 4, d->card()->height() - 4}));
  // The check below expects nothing to happen, so a wrong close must first get the time to show
  // itself.
  run_for(50);
  EXPECT_TRUE(app().dialog);
  // The shaded backdrop closes without applying.
  auto draft = std::get<app::SettingsDialog>(*app().dialog).draft;
  // A value unlike the engine's 30, so that an applied draft would be noticed at the end.
  draft.fps = 60;
  send(msg::SettingsDraft{draft});
  QTest::mouseClick(window(), Qt::LeftButton, {}, in_window(d, {5, 5}));
  ASSERT_TRUE(wait_until([&] { return !app().dialog; }));
  EXPECT_FALSE(d->isVisible());
  EXPECT_EQ(app().engine->settings().fps, 30u);
}

TEST_F(Window, AddButtonGoesAtEightCameras) {
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(app().engine->add_camera_with("c" + std::to_string(i), kinds::TestPattern{}, nullptr));
    tick();
    // After step i there are i + 1 cameras: the button shows for one to seven and goes at i = 7,
    // the eighth.
    EXPECT_EQ(view()->cameras()->add_button()->isVisibleTo(view()), i < 7) << i;
  }
  auto cards = view()->cameras()->cards();
  ASSERT_EQ(cards.size(), 8u);
  EXPECT_EQ(cards[0]->letter()->text(), QString("A"));
  EXPECT_EQ(cards[7]->letter()->text(), QString("H"));
  // cards is a copy taken before the removal. Afterwards cards[0] points to a deleted card and
  // must not be used; cards[1] is the survivor that moves to the front.
  send(msg::RemoveCamera{cards[0]->id()});
  EXPECT_TRUE(view()->cameras()->add_button()->isVisibleTo(view()));
  EXPECT_EQ(view()->cameras()->cards()[0]->letter()->text(), QString("A"));
  EXPECT_EQ(view()->cameras()->cards()[0], cards[1]);  // kept, relettered
}

TEST_F(Window, DraggingAHandleOverAnotherRowReorders) {
  stored_camera();
  for (int i = 0; i < 3; ++i) send(msg::SaveLast{2});
  view()->resize(1500, 940);
  run_for(50);
  auto rows = view()->events()->rows();
  ASSERT_EQ(rows.size(), 3u);
  // Ids are kept because the widgets' order is what the drag changes.
  const uint64_t first = rows[0]->id(), second = rows[1]->id(), third = rows[2]->id();
  DragHandle* handle = rows[0]->handle();
  QTest::mousePress(window(), Qt::LeftButton, {}, in_window(handle, handle->rect().center()));
  run_for(20);
  EXPECT_EQ(app().dragging, first);
  // Every move goes to the handle (it holds the grab); it finds the rows.
  const QPoint over_third = in_window(rows[2], rows[2]->rect().center());
  // The target point was worked out before the move, since the rows may shift under the pointer
  // once the order changes.
  QTest::mouseMove(window(), over_third);
  run_for(50);
  // The list is reordered during the drag, before the release: the first row takes the third's
  // place and the others move up.
  EXPECT_EQ(app().list_ids(false), (std::vector<uint64_t>{second, third, first}));
  EXPECT_EQ(app().dragging, first);
  QTest::mouseRelease(window(), Qt::LeftButton, {}, over_third);
  ASSERT_TRUE(wait_until([&] { return !app().dragging; }));
  std::vector<uint64_t> shown;
  for (MomentRow* r : view()->events()->rows()) shown.push_back(r->id());
  EXPECT_EQ(shown, (std::vector<uint64_t>{second, third, first}));
}

TEST_F(Window, KeysTypedIntoTheSearchFieldMoveNothing) {
  stored_camera();
  QLineEdit* search = view()->events()->search();
  search->setFocus();
  run_for(20);
  for (const char* key : {"j", "k", "l"}) QTest::keyClick(window(), key[0]);
  run_for(50);
  EXPECT_EQ(search->text(), QString("jkl"));
  EXPECT_EQ(app().query, "jkl");
  // Still live means that none of the three keys reached the shuttle.
  EXPECT_TRUE(app().engine->play_state(0).live);
  // Outside a field the same key shuttles.
  view()->setFocus();
  // With the focus out of the field, the key goes to the window's shortcuts instead of the text.
  search->clearFocus();
  QTest::keyClick(window(), 'l');
  ASSERT_TRUE(wait_until([&] { return !app().engine->play_state(0).live; }));
}

}  // namespace
}  // namespace tavlin_3::ui
