#pragma once
// Zezuvu's picture widgets, built on the kit's zero-copy FrameImage and
// PictureBox: the monitors and the output windows' tiles.
//
// Threads: interface thread only (the state changes frames only inside an
// update, never during a paint).
#include <cstdint>
#include <memory>
#include <vector>

#include <QImage>
#include <QLabel>
#include <QRectF>
#include <QWidget>

#include "tavlin_studio/app/studio.hpp"
#include "tavlin_studio_ui/view/common.hpp"

namespace tavlin_1::ui::view {

// A monitor: its label in the accent colour above a black picture box
// with a 2 px accent border.
class Monitor : public QWidget {
 public:
  Monitor(tavlin_ui::Rgba accent, QWidget* parent = nullptr);
  void sync(std::string_view label, const Image& image, uint64_t generation);
  QLabel* label() const { return label_; }
  PictureBox* box() const { return box_; }

 private:
  QLabel* label_;
  PictureBox* box_;
};

// The picture of an output window: its tiles letterboxed on black, or the
// placeholder text while there are none. A double click with the left
// button runs on_double_click.
class TilesView : public QWidget {
 public:
  explicit TilesView(QWidget* parent = nullptr);
  void sync(const OutWin& window, uint64_t generation);
  std::function<void()> on_double_click;
  QLabel* placeholder() const { return placeholder_; }
  size_t tile_count() const { return tiles_.size(); }
  // Where the picture stands in the widget.
  QRectF picture_rect() const { return fit(QSizeF(size()), aspect_); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  struct Piece {
    FrameImage image;
    QRectF rect;  // fractions of the picture
  };
  std::vector<Piece> tiles_;
  float aspect_ = 16.0f / 9.0f;
  QLabel* placeholder_;
};

}  // namespace tavlin_1::ui::view
