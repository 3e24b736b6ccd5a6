#pragma once
// The one QApplication of a window test program, and waiting on its event
// loop.
#include <functional>

#include <QApplication>

namespace tavlin_ui::test {
// The one QApplication of the test program (offscreen unless the test
// runs under Xvfb), themed.
QApplication& gui_app();
// Runs the event loop until `done` holds; false after `timeout_ms`.
// (Qt Test's QTRY_ macros report to Qt Test, not to GoogleTest.)
bool wait_until(const std::function<bool()>& done, int timeout_ms = 5000);
// Runs the event loop for `ms`.
void run_for(int ms);
}  // namespace tavlin_ui::test
