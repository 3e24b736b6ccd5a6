#pragma once
#include <functional>

#include <QApplication>

namespace tavlin_ui::test {
// The one QApplication of the test program (offscreen), themed.
QApplication& gui_app();
// Runs the event loop until `done` holds; false after `timeout_ms`.
// (Qt Test's QTRY_ macros report to Qt Test, not to GoogleTest.)
bool wait_until(const std::function<bool()>& done, int timeout_ms = 5000);
}  // namespace tavlin_ui::test
