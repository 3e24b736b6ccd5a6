/*
 * Grabs a window as the screen shows it, stores it as PNG when a folder is set, and compares
 * colours in images. Failed checks are printed and counted rather than ending the program, so one
 * run reports them together.
 */
#include "tavlin_ui_test/shots.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace tavlin_ui::test {

bool on_x_server() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

std::string shot_dir() {
  const char* dir = std::getenv("TAVLIN_SHOT_DIR");
  return dir ? std::string(dir) : std::string();
}

QImage grab_window(QWidget* window) {
  if (!window || !window->screen()) return {};
  return window->screen()->grabWindow(window->winId()).toImage();
}

bool save_shot(const QImage& image, const std::string& name) {
  const std::string dir = shot_dir();
  // Without a folder even a null image counts as success; with one it fails.
  if (dir.empty()) return true;
  QDir().mkpath(QString::fromStdString(dir));
  return !image.isNull() && image.save(QString::fromStdString(dir + "/" + name + ".png"));
}

void ShotChecks::expect(bool ok, const std::string& what) {
  if (ok) return;
  std::fprintf(stderr, "check failed: %s\n", what.c_str());
  ++failures_;
}

void ShotChecks::expect_pixel(const QImage& img, QPoint at, QColor want, const std::string& what) {
  const QColor got = img.pixelColor(at);
  // Each channel may be off by one: 100 accepts 99 to 101. Alpha is not compared.
  const bool ok = std::abs(got.red() - want.red()) <= 1 && std::abs(got.green() - want.green()) <= 1 &&
                  std::abs(got.blue() - want.blue()) <= 1;
  expect(ok, what + ": " + got.name().toStdString() + " instead of " + want.name().toStdString());
}

void ShotChecks::expect_some(const QImage& img, QRect r, QColor want, const std::string& what) {
  // Larger than the greatest possible distance, 3 * 255 = 765, so an empty rectangle fails the
  // check.
  int best = 1 << 30;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) {
      const QColor c = img.pixelColor(x, y);
      best = std::min(best, std::abs(c.red() - want.red()) + std::abs(c.green() - want.green()) +
                                std::abs(c.blue() - want.blue()));
    }
  // The limit is for the three channels together: 8 off in each (24) passes, 9 in each (27) does
  // not.
  expect(best <= 24, what + ": nothing near " + want.name().toStdString());
}

int lit_pixels(const QImage& img, QRect r, int lightness, int step) {
  int lit = 0;
  // Parts of `r` outside the image are not counted. `step` must be positive, or the loops never
  // end.
  r = r.intersected(img.rect());
  for (int y = r.top(); y <= r.bottom(); y += step)
    for (int x = r.left(); x <= r.right(); x += step)
      if (img.pixelColor(x, y).lightness() > lightness) ++lit;
  return lit;
}

}  // namespace tavlin_ui::test
