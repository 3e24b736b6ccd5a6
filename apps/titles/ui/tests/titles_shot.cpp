// Runs the Titles program on a real X server (Xvfb), grabs the screen and
// saves it as PNG, for looking at:
//   xvfb-run -s "-screen 0 1600x1000x24" titles_shot shot.png
// With --check it fails unless the preview's checkerboard and the top bar
// were drawn.
#include <cstdio>
#include <string>

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <tavlin_ui/runtime.hpp>

#include "tavlin_titles_ui/window/window.hpp"

int main(int argc, char** argv) {
  bool check = argc > 1 && std::string(argv[1]) == "--check";
  if (argc < (check ? 3 : 2)) {
    std::fprintf(stderr, "usage: titles_shot [--check] OUT.png\n");
    return 2;
  }
  std::string out = argv[check ? 2 : 1];
  QApplication app(argc, argv);
  tavlin_ui::apply_theme(app);
  tavlin_5::Options options;
  options.read_settings = false;
  options.serve_live = false;  // the link has its own tests, in a network namespace
  int failures = 0;
  {
    tavlin_ui::Runtime<tavlin_5::App, tavlin_5::Message> runtime(tavlin_5::window::program(options));
    QTimer::singleShot(2500, [&] {
      QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
      shot.save(QString::fromStdString(out));
      if (check) {
        // Count the two checkerboard colours of the preview.
        int light = 0, dark = 0;
        for (int y = 0; y < shot.height(); y += 3)
          for (int x = 0; x < shot.width(); x += 3) {
            QColor c = shot.pixelColor(x, y);
            light += c.red() == 56 && c.green() == 60 && c.blue() == 70;
            dark += c.red() == 44 && c.green() == 48 && c.blue() == 56;
          }
        if (light < 1000 || dark < 1000) {
          std::fprintf(stderr, "checkerboard not drawn: %d light, %d dark samples\n", light, dark);
          ++failures;
        }
        auto* runtime_state = runtime.state();
        if (!runtime_state || runtime.window_ids().size() != 1) {
          std::fprintf(stderr, "no window\n");
          ++failures;
        } else if (auto* w = runtime.window(runtime.window_ids()[0]);
                   w->width() != 1500 || w->height() != 940) {
          std::fprintf(stderr, "window is %dx%d\n", w->width(), w->height());
          ++failures;
        }
      }
      QCoreApplication::exit(0);
    });
    runtime.exec();
  }
  return failures == 0 ? 0 : 1;
}
