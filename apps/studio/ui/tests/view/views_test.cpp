// Zezuvu's windows on the offscreen platform, driven through the runner as
// the program drives them; the last test records real media and quits.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <fstream>
#include <regex>

#include "../../../core/tests/fakes.hpp"
#include "../studio_fixture.hpp"
#include "tavlin_i18n/i18n.hpp"
#include "tavlin_media/gstreamer.hpp"
#include "tavlin_studio_ui/view/side_panel.hpp"
#include "tavlin_studio_ui/view/views.hpp"
#include "tavlin_ui_test/gui.hpp"

namespace tavlin_1::ui {
namespace {

using tavlin_ui::test::gui_app;
using tavlin_ui::test::wait_until;

class ViewsTest : public testing::StudioWindowTest {};

// Call it after start(), while the state exists and main_window is set, because both are
// dereferenced unchecked. It returns null if the window is gone or holds another kind of content.
MainView* main_view(tavlin_ui::Runtime<Zezuvu, Message>& rt) {
  auto* w = rt.window(*rt.state()->main_window);
  return w ? dynamic_cast<MainView*>(w->content()) : nullptr;
}

TEST_F(ViewsTest, MainWindowHasTheTopBarAndAsksBeforeQuittingOnAir) {
  tavlin_ui::Runtime<Zezuvu, Message> rt(program(fake_options()));
  rt.start();
  MainView* view = main_view(rt);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(rt.window(*rt.state()->main_window)->windowTitle().toStdString(), "Tavlin (Zezuvu)");
  EXPECT_EQ(view->frame()->bar()->title()->text().toStdString(), "(Zezuvu)");
  EXPECT_NE(view->frame()->language_button(), nullptr);
  EXPECT_TRUE(view->quit_panel()->isHidden());

  rt.dispatch(msg::ToggleExtra{Extra::Ndi});  // a (fake) output runs
  // With an output running, close() may only raise the question; the window has to stay until the
  // answer.
  rt.window(*rt.state()->main_window)->close();
  // The close is answered through the event loop, so the dialog is awaited rather than read at
  // once.
  ASSERT_TRUE(wait_until([&] { return rt.state()->dialog.has_value(); }, 5000));
  EXPECT_FALSE(view->quit_panel()->isHidden());
  EXPECT_EQ(view->quit_confirm()->text().toStdString(), "Stop and quit");
  EXPECT_NE(rt.window(*rt.state()->main_window), nullptr) << "the window closed itself";

  QTest::mouseClick(view->quit_cancel(), Qt::LeftButton);
  ASSERT_TRUE(wait_until([&] { return !rt.state()->dialog.has_value(); }, 5000));
  EXPECT_TRUE(view->quit_panel()->isHidden());
  EXPECT_FALSE(rt.exited());

  // Closing a second time shows that cancelling left nothing behind that would block the question
  // or skip it.
  rt.window(*rt.state()->main_window)->close();
  ASSERT_TRUE(wait_until([&] { return rt.state()->dialog.has_value(); }, 5000));
  QTest::mouseClick(view->quit_confirm(), Qt::LeftButton);
  ASSERT_TRUE(wait_until([&] { return rt.exited(); }, 5000));
}

TEST_F(ViewsTest, ProgramWindowOpensEmptyWithItsTitle) {
  tavlin_ui::Runtime<Zezuvu, Message> rt(program(fake_options()));
  rt.start();
  rt.dispatch(msg::OpenWindow{OutWindow::Program});
  // Read without waiting: the dispatch has handled the message by the time it returns.
  ASSERT_EQ(rt.state()->out_windows.size(), 1u);
  const WindowId id = rt.state()->out_windows.begin()->first;
  auto* w = rt.window(id);
  ASSERT_NE(w, nullptr);
  EXPECT_NE(dynamic_cast<OutputView*>(w->content()), nullptr);
  EXPECT_EQ(w->windowTitle().toStdString(), "Tavlin (Zezuvu) — Program");
  EXPECT_EQ(w->width(), 960);
  // An output window closes without a question, and its entry must leave the state too, or the
  // state would list a window that no longer exists.
  w->close();
  ASSERT_TRUE(wait_until([&] { return rt.state()->out_windows.empty(); }, 5000));
}

TEST_F(ViewsTest, ProgramButtonTwiceLeavesOneProgramWindow) {
  tavlin_ui::Runtime<Zezuvu, Message> rt(program(fake_options()));
  rt.start();
  MainView* view = main_view(rt);
  ASSERT_NE(view, nullptr);
  QTest::mouseClick(view->program_button(), Qt::LeftButton);
  QTest::mouseClick(view->program_button(), Qt::LeftButton);
  // Two means the main window and one program window.
  ASSERT_TRUE(wait_until([&] { return rt.window_ids().size() == 2; }, 5000));
  // The count might pass through 2 on its way to 3, so a little more time is given for a late
  // second window to appear before counting again.
  QTest::qWait(100);
  EXPECT_EQ(rt.window_ids().size(), 2u);
  ASSERT_EQ(rt.state()->out_windows.size(), 1u);
  auto* w = rt.window(rt.state()->out_windows.begin()->first);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->windowTitle().toStdString(), "Tavlin (Zezuvu) — Program");
}

TEST_F(ViewsTest, StartsAndQuitsWhenTheMainWindowCloses) {
  // Starts at -1 so that the 0 checked at the end can only come from exec().
  int code = -1;
  {
    tavlin_ui::Runtime<Zezuvu, Message> rt(program(fake_options()));
    // Has to be scheduled beforehand, because exec() blocks until the program ends; the timer
    // fires inside its loop.
    QTimer::singleShot(300, [&] {
      if (auto* w = rt.window(*rt.state()->main_window)) w->close();
    });
    code = rt.exec();
    // Checked while the runtime object is still alive: the state must be dropped when the loop
    // ends, not later by the destructor.
    EXPECT_EQ(rt.state(), nullptr) << "the state outlived the loop";
  }
  EXPECT_EQ(code, 0);
}

// The bus letters of a mixer strip, pressed in the running program, toggle
// the input's bus mask one bit at a time and light up as the mask says.
TEST_F(ViewsTest, BusLettersToggleTheMaskThroughTheEngine) {
  tavlin_ui::Runtime<Zezuvu, Message> rt(program(fake_options()));
  rt.start();
  Zezuvu& app = *rt.state();
  const InputId mic = app.add(tavlin_media::input::kinds::Microphone{});
  // The input was added directly to the state, not by a message, so a tick is needed for the mixer
  // to build its strip.
  rt.dispatch(msg::Tick{});
  MainView* view = main_view(rt);
  ASSERT_NE(view, nullptr);
  auto strips = view->side_panel()->mixer()->strips();
  ASSERT_EQ(strips.size(), 1u);
  ASSERT_EQ(strips[0]->id(), mic);
  // Reads the mask from the state afresh at each call; -1 means the input is missing, which no
  // real mask in this test equals.
  auto mask = [&] {
    for (const auto& in : app.inputs)
      if (in.id == mic) return int(in.config.buses);
    return -1;
  };
  ASSERT_EQ(mask(), 1);
  // Pairs of the bus to press and the mask wanted afterwards. From 1, pressing bus 0 gives 0 and
  // then 1 again, bus 1 adds bit 1 for 3, and bus 0 removes bit 0 for 2.
  const std::pair<size_t, int> presses[] = {{0, 0}, {0, 1}, {1, 3}, {0, 2}};
  for (auto [bus, want] : presses) {
    QTest::mouseClick(strips[0]->bus(bus), Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return mask() == want; }, 5000)) << "after bus " << bus << ": " << mask();
    // The letters are restyled from the input's mask on a tick. The strip pointers were fetched
    // once before the loop, so a tick has to keep the same widgets.
    rt.dispatch(msg::Tick{});
    EXPECT_EQ(strips[0]->bus(0)->styleSheet().contains("#E0303A", Qt::CaseInsensitive), bool(want & 1));
    EXPECT_EQ(strips[0]->bus(1)->styleSheet().contains("#2F7CF6", Qt::CaseInsensitive), bool(want & 2));
  }
}

// Records the test pattern for about 3 s, quits through the confirmation and
// checks the file that dropping the state finished.
TEST_F(ViewsTest, QuittingWhileRecordingLeavesAPlayableFile) {
  // GStreamer must be initialised before any pipeline is created, and this test uses the real
  // engine options instead of the fakes.
  ASSERT_TRUE(tavlin_media::init_gstreamer());
  BootOptions o;
  o.settings_path = dir / "studio-settings.json";
  fs::path file;
  {
    tavlin_ui::Runtime<Zezuvu, Message> rt(program(o));
    rt.start();
    Zezuvu& app = *rt.state();
    // Must be set before recording is toggled, so that the file lands in the test's directory.
    app.settings.record_folder = dir / "rec";
    rt.dispatch(msg::ToggleRecord{});
    ASSERT_TRUE(app.recording) << (app.notice ? app.notice->text : "");
    const auto outs = app.engine->outputs();
    ASSERT_EQ(outs.size(), 1u);
    // Copied out of the block because the engine and its output list are gone once the runtime is
    // destroyed.
    file = std::get<tavlin_media::output::target::Record>(outs[0].target).path;
    // qWait keeps the event loop turning while the recording runs; a plain sleep would stall it.
    QTest::qWait(3000);
    rt.dispatch(msg::CloseRequested{*app.main_window});
    ASSERT_TRUE(app.dialog && std::holds_alternative<dialog::Quit>(*app.dialog));
    rt.dispatch(msg::QuitConfirmed{});
    EXPECT_TRUE(rt.exited());
  }  // the runtime drops the state: the engine finishes the file
  // Looked at only after the block has ended: before that the file may still lack the data written
  // when the recording is finished.
  ASSERT_TRUE(fs::exists(file));
  // Error output is merged in so that a failed check prints the tool's own words. The quotes keep
  // a path with spaces in one piece.
  std::string cmd = "gst-discoverer-1.0 '" + file.string() + "' 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // pclose waits for the tool and returns its exit status, so a file it cannot read fails here
  // with its output shown.
  ASSERT_EQ(::pclose(p), 0) << out;
  EXPECT_NE(out.find("H.264"), std::string::npos) << out;
  EXPECT_NE(out.find("AAC"), std::string::npos) << out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(Duration: (\d+):(\d+):(\d+\.\d+))"))) << out;
  // Hours, minutes and seconds are added up: "0:00:03.100" gives 3.1.
  const double secs = std::stod(m[1]) * 3600 + std::stod(m[2]) * 60 + std::stod(m[3]);
  // The bounds are loose around the 3 s wait, since the pipeline needs time to start and to
  // finish.
  EXPECT_GT(secs, 2.3) << out;
  EXPECT_LT(secs, 4.5) << out;
}

}  // namespace
}  // namespace tavlin_1::ui
