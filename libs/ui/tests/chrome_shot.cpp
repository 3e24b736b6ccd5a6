// Draws the shared chrome of a window (top bar, a panel, the language
// menu) in a language and saves it as PNG, for looking at:
//   xvfb-run ui_chrome_shot ar shot-ar.png
// With --check it also reads colours back from what the X server drew
// and fails when one is wrong (the CTest case runs it that way).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <tavlin_i18n/i18n.hpp>

#include "tavlin_ui/chrome.hpp"

namespace {

int failures = 0;

void expect(bool ok, const std::string& what) {
  if (ok) return;
  std::fprintf(stderr, "check failed: %s\n", what.c_str());
  ++failures;
}

std::string text(QColor c) { return c.name().toStdString(); }

// Exactly `want` (within one step for rounding).
void expect_pixel(const QImage& img, QPoint at, QColor want, const char* what) {
  QColor got = img.pixelColor(at);
  bool ok = std::abs(got.red() - want.red()) <= 1 && std::abs(got.green() - want.green()) <= 1 &&
            std::abs(got.blue() - want.blue()) <= 1;
  expect(ok, std::string(what) + ": " + text(got) + " instead of " + text(want));
}

// Some pixel of the rectangle is close to `want` (text is antialiased).
void expect_some(const QImage& img, QRect r, QColor want, const char* what) {
  int best = 1 << 30;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) {
      QColor c = img.pixelColor(x, y);
      int d = std::abs(c.red() - want.red()) + std::abs(c.green() - want.green()) +
              std::abs(c.blue() - want.blue());
      best = std::min(best, d);
    }
  expect(best <= 24, std::string(what) + ": nothing near " + text(want));
}

}  // namespace

int main(int argc, char** argv) {
  bool check = argc > 1 && std::string(argv[1]) == "--check";
  if (argc < (check ? 4 : 3)) {
    std::fprintf(stderr, "usage: ui_chrome_shot [--check] LANGUAGE OUT.png\n");
    return 2;
  }
  const char* language = argv[check ? 2 : 1];
  QString out = QString::fromLocal8Bit(argv[check ? 3 : 2]);
  QApplication app(argc, argv);
  tavlin_ui::apply_theme(app);
  tavlin_i18n::set_language(language);

  QWidget window;
  window.resize(1000, 640);
  auto* col = new QVBoxLayout(&window);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  auto* trailing = new QPushButton(QString::fromStdString(tavlin_i18n::t("common.save")));
  tavlin_ui::set_button_style(trailing, tavlin_ui::ButtonStyle::Primary);
  auto send = [](tavlin_ui::LanguageMessage) {};
  auto* button = new tavlin_ui::LanguageButton(send);
  auto* bar = tavlin_ui::top_bar("Studio", trailing, button);
  col->addWidget(bar);
  auto* panel = new QFrame;
  tavlin_ui::apply_panel(panel, tavlin_ui::theme());
  auto* inner = new QVBoxLayout(panel);
  auto* row = tavlin_ui::dir_row({new QLabel("A"), new QLabel("B"), new QLabel("C")});
  row->box()->setSpacing(20);
  inner->addWidget(row);
  col->addWidget(panel, 1);

  tavlin_ui::LanguageMenu menu("tavlin-shot");
  auto* overlay = new tavlin_ui::LanguageOverlay(&window, send);
  window.show();
  app.processEvents();
  QImage closed = window.grab().toImage();
  menu.open = true;
  overlay->sync(menu);
  app.processEvents();
  QImage open = window.grab().toImage();
  if (!open.save(out)) return 1;
  if (!check) return 0;

  using namespace tavlin_ui;
  expect_pixel(closed, {2, 2}, qcolor(colors::top_bar), "top bar background");
  QRect brand(bar->brand()->mapTo(&window, QPoint(0, 0)), bar->brand()->size());
  expect_some(closed, brand, qcolor(colors::brand), "brand text");
  int mid = panel->y() + panel->height() / 2;
  expect_pixel(closed, {panel->x(), mid}, qcolor(panel_border(theme())), "panel border");
  expect_pixel(closed, {panel->x() + 3, mid + 40}, qcolor(colors::panel), "panel background");
  bool rtl = tavlin_i18n::is_rtl();
  int button_x = button->mapTo(&window, QPoint(0, 0)).x();
  expect(rtl ? button_x < brand.x() : button_x > brand.x(), "language button on the end side");

  // Open: everything beneath is darkened by black at 45 %, the list is not.
  QRect list = overlay->panel()->geometry();
  expect(rtl ? list.x() == 12 : list.right() == window.width() - 13, "menu panel at the end side");
  QPoint beneath(rtl ? 900 : 100, mid + 40);
  QColor under = closed.pixelColor(beneath);
  QColor dim(std::lround(under.red() * 0.55), std::lround(under.green() * 0.55),
             std::lround(under.blue() * 0.55));
  expect_pixel(open, beneath, dim, "backdrop");
  expect_pixel(open, list.topLeft() + QPoint(4, 4), qcolor(colors::panel), "menu panel background");
  if (failures) return 1;
  std::printf("chrome drawn as expected in %s: %s\n", language, qPrintable(out));
  return 0;
}
