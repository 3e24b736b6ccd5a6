/*
 * Slider and level bar that show floats on integer Qt ranges, the fader in hundredths and the bar
 * in thousandths. Both clamp what they are given, show NaN as 0 and skip a value that is already
 * shown.
 */
#include "tavlin_ui/controls.hpp"

#include <algorithm>
#include <cmath>

namespace tavlin_ui {

Fader::Fader(Qt::Orientation o, std::function<void(float)> moved, float top, QWidget* parent)
    : QSlider(o, parent), top_(top) {
  setRange(0, static_cast<int>(std::lround(top * 100.0f)));
  connect(this, &QSlider::valueChanged, this, [this, moved = std::move(moved)](int v) {
    if (!syncing_) moved(float(v) / 100.0f);
  });
}

void Fader::show_value(float value) {
  // While the user holds the handle, outside values must not pull it away.
  if (isSliderDown()) return;
  const int v = std::isnan(value) ? 0 : int(std::lround(std::clamp(value, 0.0f, top_) * 100.0f));
  if (v == this->value()) return;
  // setValue emits valueChanged before it returns, so the flag keeps a value shown from outside
  // from being reported through moved.
  syncing_ = true;
  setValue(v);
  syncing_ = false;
}

LevelBar::LevelBar(Qt::Orientation o, int thickness, QWidget* parent) : QProgressBar(parent) {
  setOrientation(o);
  setRange(0, 1000);
  setTextVisible(false);
  if (o == Qt::Vertical) {
    setFixedWidth(thickness);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  } else {
    setFixedHeight(thickness);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
}

void LevelBar::show_level(float level) {
  const int v = std::isnan(level) ? 0 : int(std::lround(std::clamp(level, 0.0f, 1.0f) * 1000.0f));
  if (v != value()) setValue(v);
}

}  // namespace tavlin_ui
