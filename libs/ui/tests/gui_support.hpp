#pragma once
#include <QApplication>

namespace tavlin_ui::test {
// The one QApplication of the test program (offscreen), themed.
QApplication& gui_app();
}  // namespace tavlin_ui::test
