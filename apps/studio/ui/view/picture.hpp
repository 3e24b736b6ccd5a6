#pragma once
// Pictures the state owns, drawn without copying: a QImage over the
// frame's own bytes, made again only when the state put another frame in
// the slot. The view holds the frame weakly, so the state keeps reusing
// its buffer (it rewrites a frame in place only while it is the sole
// owner); paint() holds it for the length of a draw.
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

namespace tavlin_1::ui::view {

// The rectangle a picture of `aspect` (width / height) takes when fitted
// into `bounds`, centred; the rest stays as background.
QRectF fit(QSizeF bounds, float aspect);

class FrameImage {
 public:
  // Takes the frame in `image`; true when what is drawn may have changed
  // (another frame, or a new picture in the same one after `generation`
  // moved on).
  bool set(const Image& image, uint64_t generation);
  bool empty() const { return !ptr_; }
  // Draws the picture into `target`; nothing when the frame is gone.
  void draw(QPainter& p, const QRectF& target) const;
  QSize size() const { return image_.size(); }
  // The bytes the QImage reads (the frame's own, for tests).
  const uchar* bits() const { return image_.constBits(); }

 private:
  std::weak_ptr<const tavlin_media::Frame> frame_;
  const tavlin_media::Frame* ptr_ = nullptr;
  const uint8_t* data_ = nullptr;
  QImage image_;
  uint64_t generation_ = 0;
};

// A black box showing one picture letterboxed (the monitors).
class PictureBox : public QWidget {
 public:
  explicit PictureBox(QWidget* parent = nullptr);
  void sync(const Image& image, uint64_t generation);
  const FrameImage& picture() const { return picture_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  FrameImage picture_;
};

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
