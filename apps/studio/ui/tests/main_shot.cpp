// Zezuvu's main window on a real X server (Xvfb), driven by the engine
// with test patterns.
//
//   studio_main_shot --check LANGUAGE OUT.png
//     saves the main window as PNG and checks the order of its widgets
//     (in Arabic the program monitor stands left and Go live first; the
//     mixer strips run left to right in every language).
//   studio_main_shot --tick SECONDS
//     8 test patterns and a MultiView window; times every 33 ms interface
//     tick (update and the sync of every window) and prints the median and
//     the 99th percentile.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include <QApplication>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include "tavlin/log.hpp"
#include "tavlin_i18n/i18n.hpp"
#include "tavlin_media/gstreamer.hpp"
#include "tavlin_studio_ui/view/controls.hpp"
#include "tavlin_studio_ui/view/picture.hpp"
#include "tavlin_studio_ui/view/side_panel.hpp"
#include "tavlin_studio_ui/view/tile.hpp"
#include "tavlin_studio_ui/view/views.hpp"
#include "tavlin_test/env.hpp"
#include "tavlin_ui/chrome.hpp"

namespace {

using namespace tavlin_1;
using Runtime = tavlin_ui::Runtime<Zezuvu, Message>;

int failures = 0;

void expect(bool ok, const std::string& what) {
  if (ok) return;
  std::fprintf(stderr, "check failed: %s\n", what.c_str());
  ++failures;
}

int left_of(QWidget* w, QWidget* root) { return w->mapTo(root, QPoint(0, 0)).x(); }

void run_for(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

int shot(const std::string& lang, const std::string& out) {
  auto p = ui::program();
  Runtime rt(std::move(p));
  rt.start();
  tavlin_i18n::set_language(lang);
  Zezuvu& app = *rt.state();
  rt.dispatch(msg::AddTestPattern{});  // a second picture with sound lines
  if (!app.inputs.empty()) rt.dispatch(msg::QuickPlay{app.inputs.front().id});
  run_for(2500);  // pictures arrive over a few ticks
  auto* window = rt.window(*app.main_window);
  auto* view = window ? dynamic_cast<ui::MainView*>(window->content()) : nullptr;
  if (!view) {
    std::fprintf(stderr, "no main window\n");
    return 1;
  }
  const bool rtl = tavlin_i18n::is_rtl();
  QWidget* root = window;
  const int program = left_of(view->program_monitor(), root),
            preview = left_of(view->preview_monitor(), root);
  expect(rtl ? program < preview : preview < program, "monitor order");
  const int stream = left_of(view->bottom_bar()->stream(), root),
            add = left_of(view->bottom_bar()->add_input(), root);
  expect(rtl ? stream < add : add < stream, "bottom bar order");
  const auto strips = view->side_panel()->mixer()->strips();
  for (size_t i = 1; i < strips.size(); ++i)
    expect(left_of(strips[i - 1], root) < left_of(strips[i], root), "mixer strips run left to right");
  const auto tiles = view->tiles();
  expect(!tiles.empty(), "tiles shown");
  for (size_t i = 1; i < tiles.size(); ++i)
    expect(rtl ? left_of(tiles[i - 1], root) > left_of(tiles[i], root)
               : left_of(tiles[i - 1], root) < left_of(tiles[i], root),
           "tiles in reading order");
  expect(!view->program_monitor()->box()->picture().empty(), "the program monitor has a picture");
  expect(!tiles.empty() && tiles.front()->styleSheet().contains("#E0303A", Qt::CaseInsensitive),
         "the input sent live has the red border");

  const QImage img = window->screen()->grabWindow(window->winId()).toImage();
  expect(!img.isNull() && img.save(QString::fromStdString(out)), "saved " + out);
  // The program monitor shows the test pattern: not all black.
  const QRect box(view->program_monitor()->box()->mapTo(root, QPoint(0, 0)),
                  view->program_monitor()->box()->size());
  int lit = 0;
  for (int y = box.top(); y < box.bottom(); y += 7)
    for (int x = box.left(); x < box.right(); x += 7)
      if (img.pixelColor(x, y).lightness() > 40) ++lit;
  expect(lit > 20, "the program monitor shows a picture on screen");

  // The program window: the picture arrives, a double click fills the
  // screen and a second one gives the window back.
  QTest::mouseClick(view->program_button(), Qt::LeftButton);
  run_for(1500);
  expect(app.out_windows.size() == 1, "one program window");
  if (app.out_windows.size() == 1) {
    const WindowId id = app.out_windows.begin()->first;
    auto* out_window = rt.window(id);
    auto* out_view = out_window ? dynamic_cast<ui::OutputView*>(out_window->content()) : nullptr;
    expect(out_view && out_view->tiles()->tile_count() > 0 && out_view->tiles()->placeholder()->isHidden(),
           "the program window shows the picture");
    if (out_view) {
      std::string program_png = out;
      program_png.insert(program_png.size() - 4, "-program");
      const QImage pic = out_window->screen()->grabWindow(out_window->winId()).toImage();
      expect(pic.save(QString::fromStdString(program_png)), "saved " + program_png);
      int shown = 0;
      for (int y = 0; y < pic.height(); y += 9)
        for (int x = 0; x < pic.width(); x += 9)
          if (pic.pixelColor(x, y).lightness() > 40) ++shown;
      expect(shown > 100, "the program window draws the picture");
      QTest::mouseDClick(out_view->tiles(), Qt::LeftButton);
      run_for(1000);
      // The window state is what can be checked here: Xvfb runs without a
      // window manager, and only a window manager resizes a window that
      // asks for full screen.
      expect(out_window->isFullScreen() && app.out_windows.begin()->second.fullscreen,
             "full screen after a double click");
      QTest::mouseDClick(out_view->tiles(), Qt::LeftButton);
      run_for(1000);
      expect(!out_window->isFullScreen() && !app.out_windows.begin()->second.fullscreen,
             "windowed after another double click");
    }
  }
  for (auto id : rt.window_ids()) rt.window(id)->close_now();
  return failures ? 1 : 0;
}

int tick(int seconds) {
  BootOptions options;
  options.default_inputs = false;
  auto p = ui::program(options);
  p.tick = nullptr;  // ticked by hand below, to time each one
  Runtime rt(std::move(p));
  rt.start();
  for (int i = 0; i < 8; ++i) rt.dispatch(msg::AddTestPattern{});
  rt.dispatch(msg::OpenWindow{OutWindow::MultiView});
  std::vector<double> ms;
  const auto start = std::chrono::steady_clock::now();
  QTimer timer;
  timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    const auto t0 = std::chrono::steady_clock::now();
    rt.dispatch(msg::Tick{});
    const auto t1 = std::chrono::steady_clock::now();
    if (t0 - start > std::chrono::seconds(3))
      ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  });
  timer.start(tavlin_ui::tick_interval_ms);
  run_for((seconds + 3) * 1000);
  timer.stop();
  if (ms.empty()) return 1;
  std::sort(ms.begin(), ms.end());
  std::printf("ticks: %zu inputs: %zu windows: %zu\n", ms.size(), rt.state()->inputs.size(),
              rt.window_ids().size());
  std::printf("tick median %.2f ms p99 %.2f ms max %.2f ms (goal under 5 ms)\n", ms[ms.size() / 2],
              ms[std::min(ms.size() - 1, ms.size() * 99 / 100)], ms.back());
  for (auto id : rt.window_ids()) rt.window(id)->close_now();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  tavlin::log::init();
  if (auto ok = tavlin_media::init_gstreamer(&argc, &argv); !ok) {
    std::fprintf(stderr, "GStreamer: %s\n", ok.error().to_string().c_str());
    return 1;
  }
  const auto config = std::filesystem::temp_directory_path() / ("studio-shot-" + std::to_string(::getpid()));
  tavlin_test::ScopedEnv config_env("XDG_CONFIG_HOME", config.string());
  QApplication qapp(argc, argv);
  tavlin_ui::apply_theme(qapp);
  int code = 2;
  if (argc == 4 && std::string(argv[1]) == "--check")
    code = shot(argv[2], argv[3]);
  else if (argc == 3 && std::string(argv[1]) == "--tick")
    code = tick(std::atoi(argv[2]));
  else
    std::fprintf(stderr, "usage: studio_main_shot --check LANGUAGE OUT.png | --tick SECONDS\n");
  std::filesystem::remove_all(config);
  return code;
}
