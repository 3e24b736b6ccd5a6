/*
 * Draws the replay timeline and turns mouse positions on it into scrub fractions. Painting reads
 * only model_, which show_model() replaces; the mouse handlers never move the handle themselves
 * but report through on_scrub_. The handle therefore follows the mouse only once the owner passes
 * back a model with the new position.
 */
#include "tavlin_replay_ui/view/timeline.hpp"

#include <algorithm>

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "tavlin_ui/chrome.hpp"

namespace tavlin_3::ui {

namespace colour = app::colour;
using tavlin_ui::Rgba;

namespace {
double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }
}  // namespace

Timeline::Timeline(std::function<void(float)> on_scrub, QWidget* parent)
    : QWidget(parent), on_scrub_(std::move(on_scrub)) {
  setFixedHeight(28);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Timeline::show_model(app::TimelineModel model) {
  // An equal model causes no repaint, so calling this on every sync is cheap.
  if (model == model_) return;
  model_ = std::move(model);
  update();
}

void Timeline::paintEvent(QPaintEvent*) {
  using tavlin_ui::qcolor;
  QPainter p(this);
  const double w = width(), h = height();
  // With the fixed height of 28 the track starts at 12.6 and, being 6 high, ends at 18.6.
  const double track_y = 0.45 * h;
  p.fillRect(QRectF(0, track_y, w, 6), qcolor(colour::card_edge));
  p.fillRect(QRectF(0, track_y, clamp01(model_.position) * w, 6), qcolor(colour::played));
  for (const auto& span : model_.spans) {
    const app::Box b = app::span_box(span, w);
    p.fillRect(QRectF(b.x, b.y, b.w, b.h), qcolor(colour::blue));
  }
  // Drawn after the played part and the spans, and translucent, so both still show through the
  // marked range.
  if (model_.mark_in && model_.mark_out) {
    const double a = clamp01(*model_.mark_in) * w, b = clamp01(*model_.mark_out) * w;
    p.fillRect(QRectF(a, track_y, b - a, 6), qcolor(Rgba{240, 160, 32, 0.6f}));
  }
  for (const auto& mark : {model_.mark_in, model_.mark_out}) {
    // Each mark is centred on its position and reaches 6 above and 6 below the track: 6.6 to 24.6.
    if (mark) p.fillRect(QRectF(clamp01(*mark) * w - 1, track_y - 6, 2, 18), qcolor(colour::amber));
  }
  // A position of 0.25 on a width of 800 puts the line and the handle's tip at x = 200.
  const double x = clamp01(model_.position) * w;
  p.fillRect(QRectF(x - 1, 0, 2, h), qcolor(model_.colour));
  QPainterPath handle;
  handle.moveTo(x - 6, h);
  handle.lineTo(x + 6, h);
  handle.lineTo(x, h - 8);
  handle.closeSubpath();
  p.fillPath(handle, qcolor(model_.colour));
}

void Timeline::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  dragging_ = true;
  // The press itself already scrubs, so a click without any movement jumps to that place.
  on_scrub_(app::scrub_fraction(event->position().x(), 0, width()));
  event->accept();
}

void Timeline::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) return QWidget::mouseMoveEvent(event);
  // Anywhere, also past either end: the fraction is clamped.
  on_scrub_(app::scrub_fraction(event->position().x(), 0, width()));
  event->accept();
}

void Timeline::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && dragging_) {
    dragging_ = false;
    update();
  }
  // Ignored even after a drag, so that Qt passes the release on to the parent widget.
  event->ignore();
}

}  // namespace tavlin_3::ui
