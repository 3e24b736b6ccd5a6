#pragma once
// Pictures the state owns, drawn without copying: a QImage over the
// frame's own bytes, made again only when the state put another frame in
// the slot. The view holds the frame weakly, so the state keeps reusing
// its buffer (it rewrites a frame in place only while it is the sole
// owner); draw() holds it for the length of a draw.
//
// A frame is any type with `data` (a vector of RGBA bytes), `width`,
// `height`, `stride()` and `empty()` (tavlin_media::Frame).
//
// Threads: interface thread only (the state changes frames only inside an
// update, never during a paint).
#include <cstddef>
#include <cstdint>
#include <memory>

#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QWidget>

namespace tavlin_ui {

// The rectangle a picture of `aspect` (width / height) takes when fitted
// into `bounds`, centred; the rest stays as background.
QRectF fit(QSizeF bounds, float aspect);

class FrameImage {
 public:
  // Takes the frame; true when what is drawn may have changed (another
  // frame, or a new picture in the same one after `generation` moved on).
  template <class F>
  bool set(const std::shared_ptr<const F>& frame, uint64_t generation) {
    const F* f = frame && !frame->empty() ? frame.get() : nullptr;
    if (!f) return take({}, nullptr, nullptr, 0, 0, 0, nullptr, generation);
    return take(frame, f, f->data.data(), int(f->width), int(f->height), int(f->stride()), &bytes_of<F>,
                generation);
  }
  // No frame.
  bool set(std::nullptr_t, uint64_t generation) {
    return take({}, nullptr, nullptr, 0, 0, 0, nullptr, generation);
  }
  bool empty() const { return !ptr_; }
  // Draws the picture into `target`; nothing when the frame is gone.
  void draw(QPainter& p, const QRectF& target) const;
  QSize size() const { return image_.size(); }
  // The bytes the QImage reads (the frame's own, for tests).
  const uchar* bits() const { return image_.constBits(); }

 private:
  template <class F>
  static const uint8_t* bytes_of(const void* frame) {
    return static_cast<const F*>(frame)->data.data();
  }
  bool take(std::weak_ptr<const void> frame, const void* ptr, const uint8_t* data, int width, int height,
            int stride, const uint8_t* (*bytes)(const void*), uint64_t generation);

  std::weak_ptr<const void> frame_;
  const void* ptr_ = nullptr;
  const uint8_t* data_ = nullptr;
  const uint8_t* (*bytes_)(const void*) = nullptr;
  QImage image_;
  uint64_t generation_ = 0;
};

// A black box showing one picture letterboxed.
class PictureBox : public QWidget {
 public:
  explicit PictureBox(QWidget* parent = nullptr);
  template <class F>
  void sync(const std::shared_ptr<const F>& frame, uint64_t generation) {
    if (picture_.set(frame, generation)) update();
  }
  const FrameImage& picture() const { return picture_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  FrameImage picture_;
};

}  // namespace tavlin_ui
