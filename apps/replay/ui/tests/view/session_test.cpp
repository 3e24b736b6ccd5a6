// An operator's session on a real X server (Xvfb): the window driven with
// xdotool (real pointer and key events), closed as the window manager asks
// windows to close, restarted, its file dialogs answered by the fake
// portal on a private bus. Skipped on the offscreen platform; the CTest
// cases replay_session and replay_screenshots run it under xvfb-run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QLineEdit>
#include <QUrl>

#include <gtest/gtest.h>

#include "tavlin_i18n/i18n.hpp"
#include "tavlin_media/gstreamer.hpp"
#include "tavlin_replay_ui/view/main_window.hpp"
#include "tavlin_test/env.hpp"
#include "tavlin_test/shell.hpp"
#include "tavlin_test/temp_dir.hpp"
#include "tavlin_ui_test/gui.hpp"
#include "tavlin_ui_test/portal.hpp"
#include "tavlin_ui_test/shots.hpp"

namespace tavlin_3::ui {
namespace {

namespace fs = std::filesystem;
using tavlin_test::run;
using tavlin_ui::test::run_for;
using tavlin_ui::test::wait_until;
using Runtime = tavlin_ui::Runtime<App, Message>;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Asks the window to close the way a window manager does (WM_DELETE_WINDOW).
void request_close(QWidget* window) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  auto atom = [c](const char* name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return a;
  };
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = xcb_window_t(window->winId());
  ev.type = atom("WM_PROTOCOLS");
  ev.data.data32[0] = atom("WM_DELETE_WINDOW");
  ev.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(c, 0, ev.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
  xcb_flush(c);
  xcb_disconnect(c);
}

// A left click through the X server (XTEST) at the middle of `w`.
void click(QWidget* w) {
  const QPoint at = w->mapToGlobal(w->rect().center());
  run("xdotool mousemove --sync " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " click 1");
}

void key(QWidget* window, const std::string& name) {
  run("xdotool windowfocus --sync " + std::to_string(window->winId()) + " key " + name);
}

class Session : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tavlin_ui::test::gui_app();
    if (!tavlin_ui::test::on_x_server()) return;
    ASSERT_TRUE(tavlin_media::init_gstreamer());
    bus = new tavlin_ui::test::PrivateBus;
    ASSERT_TRUE(bus->start()) << bus->error();
    portal = new tavlin_ui::test::PortalOnBus(bus->address());
    ASSERT_TRUE(portal->registered);
  }
  void SetUp() override {
    if (!tavlin_ui::test::on_x_server()) GTEST_SKIP() << "needs an X server";
  }
  void TearDown() override { rt.reset(); }

  void start() {
    rt = std::make_unique<Runtime>(program());
    rt->start();
    ASSERT_TRUE(wait_until([&] { return view() && view()->isVisible(); }, 10000));
    run_for(300);
  }
  // Closes the window as a window manager would, then drops the state as
  // the program does once its loop has ended.
  void quit() {
    // Asked again now and then: a request that arrives while the window is
    // still being mapped can be lost, as with any window manager.
    ASSERT_TRUE(wait_until(
        [&] {
          if (rt->window_ids().empty()) return true;
          request_close(window());
          run_for(1000);
          return rt->window_ids().empty();
        },
        15000));
    rt.reset();
    settings::wait_saves();
  }
  QWidget* window() { return rt->window_ids().empty() ? nullptr : rt->window(rt->window_ids()[0]); }
  MainView* view() {
    return window() ? static_cast<MainView*>(rt->window(rt->window_ids()[0])->content()) : nullptr;
  }
  App& app() { return *rt->state(); }
  std::string notice() {
    return view()->footer()->notice()->isVisible() ? view()->footer()->notice()->text().toStdString() : "";
  }

  static inline tavlin_ui::test::PrivateBus* bus = nullptr;
  static inline tavlin_ui::test::PortalOnBus* portal = nullptr;
  tavlin_test::TempDir home{"replay-session"};
  tavlin_test::ScopedEnv xdg{"XDG_CONFIG_HOME", (home.path() / "config").string()};
  tavlin_test::ScopedEnv cache{"XDG_CACHE_HOME", (home.path() / "cache").string()};
  tavlin_test::ScopedEnv lc_all{"LC_ALL", std::nullopt};
  tavlin_test::ScopedEnv lang{"LANG", "C.UTF-8"};
  tavlin_test::ScopedEnv language{"LANGUAGE", std::nullopt};
  std::unique_ptr<Runtime> rt;
};

TEST_F(Session, RecordReplaySaveExportAndQuit) {
  const fs::path settings_file = home.path() / "config" / "tavlin" / "replay-settings.json";
  start();
  EXPECT_EQ(window()->windowTitle(), QString("Tavlin (Vovevi)"));
  EXPECT_EQ(window()->size(), QSize(1500, 940));
  EXPECT_FALSE(fs::exists(settings_file));

  // Add a test pattern with the pointer, then quit.
  click(view()->cameras()->add_button());
  ASSERT_TRUE(wait_until([&] { return view()->dialogs()->add_camera() != nullptr; }));
  run_for(200);
  click(view()->dialogs()->add_camera()->test_pattern());
  ASSERT_TRUE(wait_until([&] { return view()->cameras()->cards().size() == 1; }));
  EXPECT_FALSE(app().dialog);
  quit();
  EXPECT_NE(slurp(settings_file).find("TestPattern"), std::string::npos) << slurp(settings_file);

  // A restart brings the camera back; it records.
  start();
  ASSERT_EQ(view()->cameras()->cards().size(), 1u);
  EXPECT_EQ(view()->cameras()->cards()[0]->name()->text(), QString("Test pattern"));
  // Space goes five seconds back: wait until more than that is recorded
  // (a loaded machine plays out slower than the clock).
  ASSERT_TRUE(wait_until(
      [&] {
        auto [oldest, newest] = app().engine->buffer_range();
        return newest > oldest + 6 * 30;
      },
      30000));

  key(window(), "space");
  ASSERT_TRUE(wait_until([&] { return view()->centre()->status()->text() == QString("● REPLAY · 50%"); }))
      << view()->centre()->status()->text().toStdString();

  key(window(), "Return");
  ASSERT_TRUE(wait_until([&] { return view()->events()->rows().size() == 1; }))
      << notice() << " focus: "
      << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none")
      << " " << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "");
  MomentRow* row = view()->events()->rows()[0];
  EXPECT_EQ(row->name()->text(), QString("Moment 1"));
  {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    char hhmm[8];
    std::strftime(hhmm, sizeof hhmm, "%H:%M", &tm);
    EXPECT_TRUE(row->info()->text().startsWith(QString::fromLatin1(hhmm)))
        << row->info()->text().toStdString();
  }

  // A still: "Saved to" only once the file is there, 1280×720.
  const fs::path still = home.path() / "still.png";
  portal->portal.uris = {QUrl::fromLocalFile(QString::fromStdString(still.string())).toString()};
  click(view()->findChild<QPushButton*>("replay-still"));
  bool file_when_told = false;
  ASSERT_TRUE(wait_until(
      [&] {
        if (notice().find("Saved to") == std::string::npos) return false;
        file_when_told = fs::exists(still);
        return true;
      },
      15000))
      << notice();
  EXPECT_EQ(notice(), "Saved to " + still.string());
  EXPECT_TRUE(file_when_told);
  EXPECT_EQ(QImage(QString::fromStdString(still.string())).size(), QSize(1280, 720));

  // The moment exported where the portal says plays as H.264 with a length.
  const fs::path clip = home.path() / "moment.mp4";
  portal->portal.uris = {QUrl::fromLocalFile(QString::fromStdString(clip.string())).toString()};
  QPushButton* export_button = nullptr;
  for (auto* b : row->findChildren<QPushButton*>())
    if (b->text() == QString("Export")) export_button = b;
  ASSERT_TRUE(export_button);
  click(export_button);
  QLabel* line = nullptr;
  ASSERT_TRUE(wait_until(
      [&] {
        for (auto* l : view()->events()->rows()[0]->findChildren<QLabel*>())
          if (l->isVisible() && l->text().startsWith("Saved to")) line = l;
        return line != nullptr;
      },
      60000));
  EXPECT_EQ(line->text().toStdString(), "Saved to " + clip.string());
  const std::string probe = run("gst-discoverer-1.0 " + tavlin_test::shell_quote(clip.string()) + " 2>&1");
  EXPECT_NE(probe.find("H.264"), std::string::npos) << probe;
  EXPECT_NE(probe.find("Duration: 0:00:0"), std::string::npos) << probe;
  EXPECT_EQ(probe.find("Duration: 0:00:00.000"), std::string::npos) << probe;
  quit();
}

TEST_F(Session, DiskCacheLeavesNoSessionFolder) {
  const fs::path root = home.path() / "cache-root";
  settings::Saved saved;
  saved.settings.disk = true;
  saved.settings.cache_dir = root.string();
  saved.settings.width = 320;
  saved.settings.height = 180;
  saved.cameras.emplace_back("Test pattern", tavlin_media::input::kinds::TestPattern{});
  fs::create_directories(home.path() / "config" / "tavlin");
  saved.save_to(home.path() / "config" / "tavlin" / "replay-settings.json");
  settings::wait_saves();
  start();
  const fs::path session = root / ("session-" + std::to_string(::getpid()));
  ASSERT_TRUE(wait_until([&] { return fs::exists(session); }));
  run_for(1500);
  EXPECT_FALSE(view()->cameras()->cards().at(0)->error()->isVisible())
      << view()->cameras()->cards().at(0)->error()->text().toStdString();
  quit();
  EXPECT_FALSE(fs::exists(session));
}

// The colour of a screenshot pixel.
QColor at(const QImage& img, QPoint p) { return img.pixelColor(p); }

TEST_F(Session, ScreenshotsInEnglishAndArabic) {
  const fs::path settings_file = home.path() / "config" / "tavlin" / "replay-settings.json";
  start();
  app().engine->add_camera("Test pattern", tavlin_media::input::kinds::TestPattern{});
  ASSERT_TRUE(wait_until([&] { return view()->cameras()->cards().size() == 1; }));
  run_for(1500);
  QImage en = tavlin_ui::test::grab_window(window());
  ASSERT_FALSE(en.isNull());
  EXPECT_TRUE(tavlin_ui::test::save_shot(en, "replay-en"));
  EXPECT_EQ(window()->windowTitle(), QString("Tavlin (Vovevi)"));
  EXPECT_EQ(view()->centre()->monitor(0)->mode()->text(), QString("● LIVE"));
  EXPECT_EQ(view()->centre()->monitor(1)->mode()->text(), QString("● LIVE"));
  EXPECT_FALSE(fs::exists(settings_file));  // the camera was added past the window: nothing written
  // The one dark theme: the window's background between the panels.
  const QPoint gap = view()->body_row()->mapTo(window(), QPoint(4, view()->body_row()->height() / 2));
  EXPECT_EQ(at(en, gap), QColor(0x15, 0x17, 0x1C)) << at(en, gap).name().toStdString();
  auto left = [&](QWidget* w) { return w->mapTo(window(), QPoint(0, 0)).x(); };
  EXPECT_LT(left(view()->cameras()), left(view()->events()));

  // Arabic, chosen from the language menu of the open window.
  click(view()->frame()->language_button());
  ASSERT_TRUE(wait_until([&] { return app().language.open; }));
  run_for(300);
  QPushButton* arabic = view()->frame()->overlay()->entry("ar");
  ASSERT_TRUE(arabic);
  click(arabic);
  ASSERT_TRUE(wait_until([&] { return tavlin_i18n::is_rtl() && !app().language.open; }));
  run_for(800);
  QImage ar = tavlin_ui::test::grab_window(window());
  EXPECT_TRUE(tavlin_ui::test::save_shot(ar, "replay-ar"));
  EXPECT_GT(left(view()->cameras()), left(view()->events()));  // cameras panel on the right
  const auto& a = view()->footer()->channel(0);
  EXPECT_GT(left(a.box), left(view()->footer()->notice()->parentWidget()) + 100);  // footer mirrored
  EXPECT_GT(left(a.toggle), left(a.caption) - 1000);
  EXPECT_LT(left(a.toggle), left(a.caption));  // inside the row: caption rightmost
  // The timeline is not mirrored: live sits at its right end.
  EXPECT_FLOAT_EQ(view()->centre()->timeline()->model().position, 1.0f);
  const QPoint head = view()->centre()->timeline()->mapTo(
      window(),
      QPoint(view()->centre()->timeline()->width() - 1, view()->centre()->timeline()->height() / 2));
  EXPECT_EQ(at(ar, head), QColor(34, 180, 90)) << at(ar, head).name().toStdString();
  EXPECT_EQ(at(ar, gap), QColor(0x15, 0x17, 0x1C));
  tavlin_i18n::set_language("en");
  quit();
}

// The interface thread's time per tick (update of Tick, then the sync of
// the window) with 8 cameras at 1280×720 and 40 moments. A measurement, not
// a check of speed: run with TAVLIN_REPLAY_TICK_SECONDS set; it prints the
// median and the 99th percentile.
TEST_F(Session, TickTimes) {
  const char* secs = std::getenv("TAVLIN_REPLAY_TICK_SECONDS");
  if (!secs) GTEST_SKIP() << "set TAVLIN_REPLAY_TICK_SECONDS to measure";
  start();
  for (int i = 0; i < 8; ++i)
    ASSERT_TRUE(
        app().engine->add_camera("cam " + std::to_string(i), tavlin_media::input::kinds::TestPattern{}));
  ASSERT_TRUE(wait_until([&] { return app().engine->buffer_range().second > 60; }, 60000));
  for (int i = 0; i < 40; ++i) app().engine->save_last(0, 1);
  ASSERT_TRUE(wait_until([&] { return app().list_ids(false).size() == 40; }, 30000));
  run_for(500);
  ASSERT_EQ(view()->events()->rows().size(), 40u);
  ASSERT_EQ(view()->cameras()->cards().size(), 8u);
  // Wall time, and the interface thread's own CPU time (the machine may be
  // busy with other work: the CPU time is what the tick itself costs).
  auto cpu_now = [] {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
  };
  std::vector<double> ms, cpu;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(secs));
  while (std::chrono::steady_clock::now() < end) {
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = cpu_now();
    // The tick's update, then the window's sync, also when the tick
    // changed nothing (the worst case: the runner would skip that sync).
    app().update(msg::Tick{});
    view()->sync(app());
    cpu.push_back(cpu_now() - c0);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    run_for(33);
  }
  ASSERT_GT(ms.size(), 10u);
  auto report = [](const char* what, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::printf("tick+sync %s over %zu ticks: median %.2f ms, p99 %.2f ms\n", what, v.size(), v[v.size() / 2],
                v[std::min(v.size() - 1, v.size() * 99 / 100)]);
  };
  report("wall", ms);
  report("cpu", cpu);
  quit();
}

}  // namespace
}  // namespace tavlin_3::ui
