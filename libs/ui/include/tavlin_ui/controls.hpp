#pragma once
// Value controls of the window kit: a slider left alone while the user
// drags it, and a level bar.
//
// Threads: interface thread only.
#include <functional>

#include <QProgressBar>
#include <QSlider>

namespace tavlin_ui {

// A slider over 0..top in steps of 0.01; `moved` runs on every move by the
// user, never when show_value moves it, and show_value leaves it alone
// while it is being dragged.
class Fader : public QSlider {
 public:
  Fader(Qt::Orientation o, std::function<void(float)> moved, float top = 1.0f, QWidget* parent = nullptr);
  // Shows `value` limited to 0..top (NaN shows as 0).
  void show_value(float value);

 private:
  float top_;
  bool syncing_ = false;
};

// A level bar over 0..1 (levels outside are limited, NaN shows as 0),
// `thickness` px across; along its length it takes what its layout gives.
class LevelBar : public QProgressBar {
 public:
  LevelBar(Qt::Orientation o, int thickness, QWidget* parent = nullptr);
  void show_level(float level);
};

}  // namespace tavlin_ui
