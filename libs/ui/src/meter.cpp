/*
 * Paints a horizontal level bar. The level is reduced to whole-number shares, which set the width
 * of the fill and also tell show_level whether a repaint is needed.
 */
#include "tavlin_ui/meter.hpp"

#include <algorithm>
#include <cmath>

#include <QPainter>

#include "tavlin_i18n/i18n.hpp"
#include "tavlin_ui/chrome.hpp"

namespace tavlin_ui {

// Both shares stay at least 1: 0 gives {1, 1000}, 0.5 gives {500, 500} and 1 gives {1000, 1}. The
// sum can therefore be 1001, which is why meter_fill_px divides by it. NaN counts as 0.
std::pair<int, int> meter_parts(float level) {
  const float l = std::isnan(level) ? 0.0f : std::clamp(level, 0.0f, 1.0f);
  const int b = static_cast<int>(l * 1000.0f);  // truncated
  return {std::max(b, 1), 1000 - std::min(b, 999)};
}

int meter_fill_px(float level, int width) {
  auto [fill, rest] = meter_parts(level);
  return static_cast<int>(std::lround(double(width) * fill / double(fill + rest)));
}

Meter::Meter(Rgba colour, QWidget* parent) : QWidget(parent), colour_(colour) {
  setFixedHeight(meter_sizes::height);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Meter::show_level(float level, Rgba colour) {
  // Must be compared before the fields are overwritten.
  const bool same = colour == colour_ && meter_parts(level) == meter_parts(level_);
  level_ = level;
  colour_ = colour;
  if (!same) update();
}

void Meter::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const int w = width();
  const int fill = meter_fill_px(level_, w);
  const bool rtl = tavlin_i18n::is_rtl();
  const QRect filled = rtl ? QRect(w - fill, 0, fill, height()) : QRect(0, 0, fill, height());
  const QRect rest = rtl ? QRect(0, 0, w - fill, height()) : QRect(fill, 0, w - fill, height());
  p.fillRect(rest, qcolor(meter_sizes::rest));
  p.fillRect(filled, qcolor(colour_));
}

}  // namespace tavlin_ui
