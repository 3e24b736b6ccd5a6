#include "ui/view/picture.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "tavlin_i18n/i18n.hpp"
#include "tavlin_ui/chrome.hpp"
#include "ui/view/common.hpp"

namespace tavlin_1::ui::view {

QRectF fit(QSizeF bounds, float aspect) {
  const double W = bounds.width(), H = bounds.height();
  if (!(aspect > 0.0f) || W <= 0 || H <= 0) return QRectF(0, 0, W, H);
  double w = W, h = W / aspect;
  if (W / H > aspect) {
    w = aspect * H;
    h = H;
  }
  return QRectF((W - w) / 2, (H - h) / 2, w, h);
}

bool FrameImage::set(const Image& image, uint64_t generation) {
  const tavlin_media::Frame* f = image && !image->empty() ? image.get() : nullptr;
  const uint8_t* data = f ? f->data.data() : nullptr;
  if (f == ptr_ && data == data_ && (!f || (image_.width() == int(f->width) && image_.height() == int(f->height)))) {
    if (!f || generation == generation_) return false;
    generation_ = generation;
    return true;  // same buffer, new picture in it
  }
  generation_ = generation;
  ptr_ = f;
  data_ = data;
  frame_ = image;
  image_ = f ? QImage(data, int(f->width), int(f->height), int(f->stride()), QImage::Format_RGBA8888) : QImage();
  return true;
}

void FrameImage::draw(QPainter& p, const QRectF& target) const {
  auto held = frame_.lock();
  if (!held || held.get() != ptr_ || held->data.data() != data_) return;
  p.drawImage(target, image_);
}

PictureBox::PictureBox(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  setMinimumSize(64, 36);
}

void PictureBox::sync(const Image& image, uint64_t generation) {
  if (picture_.set(image, generation)) update();
}

void PictureBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  if (picture_.empty()) return;
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QSize s = picture_.size();
  picture_.draw(p, fit(QSizeF(size()), float(s.width()) / float(std::max(1, s.height()))));
}

Monitor::Monitor(tavlin_ui::Rgba accent, QWidget* parent) : QWidget(parent) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(4);
  label_ = new QLabel;
  set_px(label_, 13);
  set_colour(label_, accent);
  auto* frame = new QWidget;
  frame->setObjectName("studio-monitor-frame");
  frame->setAttribute(Qt::WA_StyledBackground);
  frame->setStyleSheet(QStringLiteral("#studio-monitor-frame { background: black; border: 2px solid %1; border-radius: 4px; }")
                           .arg(tavlin_ui::qs(tavlin_ui::css(accent))));
  auto* inner = new QVBoxLayout(frame);
  inner->setContentsMargins(3 + 2, 3 + 2, 3 + 2, 3 + 2);  // the inset inside the 2 px border
  box_ = new PictureBox;
  inner->addWidget(box_);
  col->addWidget(label_);
  col->addWidget(frame, 1);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void Monitor::sync(std::string_view label, const Image& image, uint64_t generation) {
  set_text(label_, label);
  box_->sync(image, generation);
}

TilesView::TilesView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  placeholder_ = new QLabel(this);
  placeholder_->setAlignment(Qt::AlignCenter);
  set_colour(placeholder_, colors::muted);
}

void TilesView::sync(const OutWin& w, uint64_t generation) {
  set_text(placeholder_, w.tiles.empty() ? (w.kind == OutWindow::MultiView ? "MultiView" : "…") : "");
  set_visible(placeholder_, w.tiles.empty());
  bool changed = tiles_.size() != w.tiles.size() || aspect_ != w.aspect;
  tiles_.resize(w.tiles.size());
  aspect_ = w.aspect;
  for (size_t i = 0; i < w.tiles.size(); ++i) {
    const auto& r = w.tiles[i].rect;
    const QRectF rect(r[0], r[1], r[2], r[3]);
    changed |= tiles_[i].image.set(w.tiles[i].image, generation) || tiles_[i].rect != rect;
    tiles_[i].rect = rect;
  }
  if (changed) update();
}

void TilesView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  const QRectF pic = picture_rect();
  for (const Piece& t : tiles_)
    t.image.draw(p, QRectF(pic.x() + t.rect.x() * pic.width(), pic.y() + t.rect.y() * pic.height(),
                           t.rect.width() * pic.width(), t.rect.height() * pic.height()));
}

void TilesView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && on_double_click) on_double_click();
}

void TilesView::resizeEvent(QResizeEvent*) { placeholder_->setGeometry(rect()); }

}  // namespace tavlin_1::ui::view
