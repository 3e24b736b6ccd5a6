// Draws the shared chrome of a window (top bar, a panel, the open
// language menu) in a language and saves it as PNG, for looking at:
//   xvfb-run ui_chrome_shot ar shot-ar.png
#include <cstdio>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <tavlin_i18n/i18n.hpp>

#include "tavlin_ui/chrome.hpp"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: ui_chrome_shot LANGUAGE OUT.png\n");
    return 2;
  }
  QApplication app(argc, argv);
  tavlin_ui::apply_theme(app);
  tavlin_i18n::set_language(argv[1]);

  QWidget window;
  window.resize(1000, 640);
  auto* col = new QVBoxLayout(&window);
  col->setContentsMargins(0, 0, 0, 0);
  auto* trailing = new QPushButton(QString::fromStdString(tavlin_i18n::t("common.save")));
  tavlin_ui::set_button_style(trailing, tavlin_ui::ButtonStyle::Primary);
  auto send = [](tavlin_ui::LanguageMessage) {};
  col->addWidget(tavlin_ui::top_bar("Studio", trailing, new tavlin_ui::LanguageButton(send)));
  auto* panel = new QFrame;
  tavlin_ui::apply_panel(panel, tavlin_ui::theme());
  auto* inner = new QVBoxLayout(panel);
  auto* row = tavlin_ui::dir_row({new QLabel("A"), new QLabel("B"), new QLabel("C")});
  row->box()->setSpacing(20);
  inner->addWidget(row);
  col->addWidget(panel, 1);

  tavlin_ui::LanguageMenu menu("tavlin-shot");
  menu.open = true;
  auto* overlay = new tavlin_ui::LanguageOverlay(&window, send);
  window.show();
  overlay->sync(menu);
  app.processEvents();
  if (!window.grab().save(QString::fromLocal8Bit(argv[2]))) return 1;
  return 0;
}
