#pragma once
// Screenshots of windows drawn by a real X server (Xvfb): the CTest cases
// made by tavlin_xvfb_test() run with QT_QPA_PLATFORM=xcb and, for test
// programs, TAVLIN_SHOT_DIR set to a folder of the build tree where the
// PNGs are left to look at.
#include <string>

#include <QColor>
#include <QImage>
#include <QRect>

class QWidget;

namespace tavlin_ui::test {

// True when the program draws on an X server (not offscreen).
bool on_x_server();
// TAVLIN_SHOT_DIR, or "" when unset.
std::string shot_dir();
// What the X server shows of `window` (a top-level widget).
QImage grab_window(QWidget* window);
// Saves `image` as `name`.png in the shot folder; true when saved or when
// no folder is set.
bool save_shot(const QImage& image, const std::string& name);

// Checks of a screenshot, each failure counted and printed, for the
// screenshot programs that are not GoogleTest programs.
class ShotChecks {
 public:
  void expect(bool ok, const std::string& what);
  // Exactly `want` (within one step for rounding).
  void expect_pixel(const QImage& img, QPoint at, QColor want, const std::string& what);
  // Some pixel of the rectangle is close to `want` (text is antialiased).
  void expect_some(const QImage& img, QRect r, QColor want, const std::string& what);
  int failures() const { return failures_; }

 private:
  int failures_ = 0;
};

// How many pixels of `r` in `img` are lighter than `lightness` (0..255),
// sampling every `step` pixels.
int lit_pixels(const QImage& img, QRect r, int lightness = 40, int step = 1);

}  // namespace tavlin_ui::test
