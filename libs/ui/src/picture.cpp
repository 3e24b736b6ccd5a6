/*
 * Draws a picture whose pixels belong to someone else, centred on black with its proportions kept.
 * FrameImage wraps the buffer without copying it and holds its owner weakly, and PictureBox paints
 * it into the rectangle from fit.
 */
#include "tavlin_ui/picture.hpp"

#include <algorithm>

namespace tavlin_ui {

QRectF fit(QSizeF bounds, float aspect) {
  const double W = bounds.width(), H = bounds.height();
  // Written as a negation so that a NaN aspect is caught too.
  if (!(aspect > 0.0f) || W <= 0 || H <= 0) return QRectF(0, 0, W, H);
  double w = W, h = W / aspect;
  // Bounds of 200x100 with aspect 1 are too wide, so the picture becomes 100x100 at (50, 0).
  if (W / H > aspect) {
    w = aspect * H;
    h = H;
  }
  return QRectF((W - w) / 2, (H - h) / 2, w, h);
}

// Returns whether there is something new to draw.
bool FrameImage::take(std::weak_ptr<const void> frame, const void* ptr, const uint8_t* data, int width,
                      int height, int stride, const uint8_t* (*bytes)(const void*), uint64_t generation) {
  if (ptr == ptr_ && data == data_ && (!ptr || (image_.width() == width && image_.height() == height))) {
    if (!ptr || generation == generation_) return false;
    generation_ = generation;
    return true;  // same buffer, new picture in it
  }
  generation_ = generation;
  ptr_ = ptr;
  data_ = data;
  bytes_ = bytes;
  frame_ = std::move(frame);
  image_ = ptr ? QImage(data, width, height, stride, QImage::Format_RGBA8888) : QImage();
  return true;
}

void FrameImage::draw(QPainter& p, const QRectF& target) const {
  auto held = frame_.lock();
  // The lock keeps the frame alive while drawing. If it is gone or its bytes have moved, image_
  // points at stale memory and nothing is drawn.
  if (!held || held.get() != ptr_ || bytes_(ptr_) != data_) return;
  p.drawImage(target, image_);
}

PictureBox::PictureBox(QWidget* parent) : QWidget(parent) {
  // Qt no longer clears the background, so paintEvent has to fill the whole widget.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  setMinimumSize(64, 36);
}

void PictureBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  if (picture_.empty()) return;
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QSize s = picture_.size();
  picture_.draw(p, fit(QSizeF(size()), float(s.width()) / float(std::max(1, s.height()))));
}

}  // namespace tavlin_ui
