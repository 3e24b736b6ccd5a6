/*
 * Shows the state's pictures as a labelled monitor or as tiles placed inside one fitted rectangle.
 * sync() hands on the image and its generation and asks for a repaint of the tiles only when
 * something changed; painting reads what sync() stored. Tile places are kept as fractions of the
 * picture, so a resize needs no new sync().
 */
#include "tavlin_studio_ui/view/picture.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "tavlin_i18n/i18n.hpp"
#include "tavlin_studio_ui/view/common.hpp"
#include "tavlin_ui/chrome.hpp"

namespace tavlin_1::ui::view {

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
  frame->setStyleSheet(
      QStringLiteral("#studio-monitor-frame { background: black; border: 2px solid %1; border-radius: 4px; }")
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
  // Tells Qt not to clear the background first, which holds only because paintEvent() fills the
  // whole widget.
  setAttribute(Qt::WA_OpaquePaintEvent);
  placeholder_ = new QLabel(this);
  placeholder_->setAlignment(Qt::AlignCenter);
  set_colour(placeholder_, colors::muted);
}

void TilesView::sync(const OutWin& w, uint64_t generation) {
  set_text(placeholder_, w.tiles.empty() ? (w.kind == OutWindow::MultiView ? "MultiView" : "…") : "");
  set_visible(placeholder_, w.tiles.empty());
  // Compared before the next two lines overwrite the old count and aspect.
  bool changed = tiles_.size() != w.tiles.size() || aspect_ != w.aspect;
  tiles_.resize(w.tiles.size());
  aspect_ = w.aspect;
  for (size_t i = 0; i < w.tiles.size(); ++i) {
    const auto& r = w.tiles[i].rect;
    const QRectF rect(r[0], r[1], r[2], r[3]);
    // set() stands left of ||, and |= does not short-circuit, so each tile takes its new frame
    // even when an earlier one has already changed.
    changed |= tiles_[i].image.set(w.tiles[i].image, generation) || tiles_[i].rect != rect;
    tiles_[i].rect = rect;
  }
  if (changed) update();
}

void TilesView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  const QRectF pic = picture_rect();
  // In a picture of 800×450 at (0, 60), a tile of (0.5, 0, 0.5, 0.5) is drawn at (400, 60),
  // 400×225 in size.
  for (const Piece& t : tiles_)
    t.image.draw(p, QRectF(pic.x() + t.rect.x() * pic.width(), pic.y() + t.rect.y() * pic.height(),
                           t.rect.width() * pic.width(), t.rect.height() * pic.height()));
}

void TilesView::mouseDoubleClickEvent(QMouseEvent* event) {
  // The callback is optional, and calling an empty std::function would throw.
  if (event->button() == Qt::LeftButton && on_double_click) on_double_click();
}

void TilesView::resizeEvent(QResizeEvent*) { placeholder_->setGeometry(rect()); }

}  // namespace tavlin_1::ui::view
