/*
 * Creates one themed QApplication on first use and pumps its events from the calling code, either
 * until a condition holds or for a set time, without exec().
 */
#include "tavlin_ui_test/gui.hpp"

#include <chrono>

#include <QDeadlineTimer>
#include <QTest>

#include "tavlin_ui/chrome.hpp"

namespace tavlin_ui::test {

QApplication& gui_app() {
  // QApplication keeps references to argc and argv, so both have to live as long as it does.
  static int argc = 1;
  static char name[] = "tavlin_gui_tests";
  static char* argv[] = {name, nullptr};
  // Never destroyed: widgets of finished tests may still be queued for
  // deletion when the program ends.
  static QApplication* app = [] {
    auto* a = new QApplication(argc, argv);
    a->setQuitOnLastWindowClosed(false);
    apply_theme(*a);
    return a;
  }();
  return *app;
}

bool wait_until(const std::function<bool()>& done, int timeout_ms) {
  QDeadlineTimer deadline(timeout_ms);
  // Tested before the deadline, so a condition that already holds succeeds even with a timeout of
  // 0.
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QTest::qSleep(2);
  }
  return true;
}

void run_for(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

}  // namespace tavlin_ui::test
