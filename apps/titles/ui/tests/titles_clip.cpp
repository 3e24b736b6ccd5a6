// One Titles process for the two-process clipboard test, on a real X server:
//   titles_clip copy DONE_FILE   selects the first layer, presses Ctrl+C,
//                                prints the layer's compact JSON and keeps
//                                owning the clipboard until DONE_FILE exists
//   titles_clip paste            presses Ctrl+V and checks that a copy of
//                                the first layer arrived at +20,+20
#include <cstdio>
#include <filesystem>
#include <string>

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWindow>

#include <tavlin_ui/runtime.hpp>

#include "tavlin_titles_ui/window/window.hpp"

namespace {

using Runtime = tavlin_ui::Runtime<tavlin_5::App, tavlin_5::Message>;

void press_ctrl(Runtime& runtime, Qt::Key key, const char* text) {
  // The key filter takes presses as they reach the native window.
  QWidget* w = runtime.window(runtime.window_ids().at(0));
  QKeyEvent e(QEvent::KeyPress, key, Qt::ControlModifier, text);
  QApplication::sendEvent(w->windowHandle(), &e);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string mode = argv[1];
  QApplication app(argc, argv);
  tavlin_ui::apply_theme(app);
  tavlin_5::Options options;
  options.read_settings = false;
  options.serve_live = false;  // the link has its own tests, in a network namespace
  options.render_preview = false;
  int code = 1;
  {
    Runtime runtime(tavlin_5::window::program(options));
    runtime.start();
    auto* state = runtime.state();
    if (mode == "copy" && argc > 2) {
      std::filesystem::path done = argv[2];
      runtime.sender().post(tavlin_5::message::Select{0});
      QTimer::singleShot(300, [&] { press_ctrl(runtime, Qt::Key_C, "\x03"); });
      QTimer::singleShot(800, [&] {
        std::printf("%s\n", state->template_.layers[0].to_compact().value_or("").c_str());
        std::fflush(stdout);
      });
      auto* poll = new QTimer(&app);
      QObject::connect(poll, &QTimer::timeout, [&] {
        if (std::filesystem::exists(done)) QCoreApplication::exit(0);
      });
      poll->start(100);
      QTimer::singleShot(30000, [] { QCoreApplication::exit(1); });
      code = QApplication::exec();
    } else if (mode == "paste") {
      size_t before = state->template_.layers.size();
      tavlin_media::Layer source = state->template_.layers[0];
      QTimer::singleShot(300, [&] { press_ctrl(runtime, Qt::Key_V, "\x16"); });
      auto* poll = new QTimer(&app);
      QObject::connect(poll, &QTimer::timeout, [&] {
        if (state->template_.layers.size() == before + 1) {
          const auto& got = state->template_.layers.back();
          bool ok = got.name == source.name + " copy" && got.bounds.x == source.bounds.x + 20 &&
                    got.bounds.y == source.bounds.y + 20;
          std::fprintf(stderr, "pasted %s at %g,%g\n", got.name.c_str(), got.bounds.x, got.bounds.y);
          QCoreApplication::exit(ok ? 0 : 1);
        }
      });
      poll->start(50);
      QTimer::singleShot(10000, [] {
        std::fprintf(stderr, "nothing was pasted\n");
        QCoreApplication::exit(1);
      });
      code = QApplication::exec();
    }
  }
  return code;
}
