#pragma once
// A horizontal sound-level bar 4 px high: a filled part in the caller's
// colour and the rest in the track colour. It follows the reading order:
// in a right-to-left language the filled part is on the right.
//
// Threads: interface thread only.
#include <utility>

#include <QWidget>

#include "tavlin_ui/theme.hpp"

namespace tavlin_ui {

namespace meter_sizes {
inline constexpr int height = 4;
inline constexpr Rgba rest{52, 57, 69};
}  // namespace meter_sizes

// The two parts' shares of the width for a level: (filled, rest). The
// level is limited to 0..1 (NaN counts as 0) and counted in thousandths;
// the filled part is never less than one share, so silence still shows a
// sliver.
std::pair<int, int> meter_parts(float level);
// The filled part's width in px of a bar `width` px wide.
int meter_fill_px(float level, int width);

class Meter : public QWidget {
 public:
  explicit Meter(Rgba colour = Rgba{34, 180, 90}, QWidget* parent = nullptr);
  // Repaints only when the filled width or the colour changed.
  void show_level(float level, Rgba colour);
  void show_level(float level) { show_level(level, colour_); }
  float level() const { return level_; }
  Rgba colour() const { return colour_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  float level_ = 0.0f;
  Rgba colour_;
};

}  // namespace tavlin_ui
