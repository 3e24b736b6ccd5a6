/*
 * Draws the editor's stage and turns pointer input on it into messages. StageView::sync passes the
 * preview to the lower widget and an Editor built by editor_of to the upper one; the mouse and
 * wheel handlers do not change that Editor but send a message, and the result shows with the next
 * sync. Only the drag, its guides and the pan's start are kept here between events. Picture, boxes
 * and hit tests go through stage_rect with the synced pan and zoom, so they line up.
 */
#include "tavlin_titles_ui/editor/canvas.hpp"

#include <cmath>

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedLayout>
#include <QWheelEvent>

namespace tavlin_5::editor {

namespace {

const QColor kAccent(47, 124, 246);

QRectF to_qrect(const StageRect& r) { return QRectF(r.x, r.y, r.w, r.h); }

// Opposite corners share a cursor, since their resize arrows lie on the same diagonal.
Qt::CursorShape cursor_for(Handle h, bool dragging) {
  switch (h) {
    case Handle::Move:
      return dragging ? Qt::ClosedHandCursor : Qt::OpenHandCursor;
    case Handle::Left:
    case Handle::Right:
      return Qt::SizeHorCursor;
    case Handle::Top:
    case Handle::Bottom:
      return Qt::SizeVerCursor;
    case Handle::TopRight:
    case Handle::BottomLeft:
      return Qt::SizeBDiagCursor;
    case Handle::TopLeft:
    case Handle::BottomRight:
      return Qt::SizeFDiagCursor;
  }
  return Qt::ArrowCursor;
}

}  // namespace

// A hidden layer keeps its place as an empty box, so an index into boxes is also the layer's
// index. Leaving it out would shift the later ones, and Select and CanvasDrag would name the wrong
// layer.
Editor editor_of(const App& app) {
  Editor e;
  e.selected = app.selection;
  for (const auto& l : app.template_.layers)
    e.boxes.push_back(l.visible ? std::optional<Box2>(l.bounds) : std::nullopt);
  e.pan = app.pan;
  e.zoom = app.zoom;
  e.grid = app.grid;
  e.snap = app.snap;
  e.safe_area = app.safe_area;
  return e;
}

Backdrop::Backdrop(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

void Backdrop::sync(std::shared_ptr<const tavlin_media::Frame> preview, std::pair<float, float> pan,
                    float zoom) {
  // Compared before the members are overwritten. The frame is compared by pointer, so a new
  // picture has to come as a new Frame object to cause a repaint.
  bool changed = preview != preview_ || pan != pan_ || zoom != zoom_;
  preview_ = std::move(preview);
  pan_ = pan;
  zoom_ = zoom;
  if (changed) update();
}

void Backdrop::paintEvent(QPaintEvent*) {
  if (width() < 1 || height() < 1 || !preview_ || preview_->empty()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  // The QImage wraps the frame's bytes without copying them; preview_ keeps them alive while they
  // are drawn.
  QImage img(preview_->data.data(), int(preview_->width), int(preview_->height), int(preview_->stride()),
             QImage::Format_RGBA8888);
  p.drawImage(to_qrect(stage_rect(float(width()), float(height()), zoom_, pan_)), img);
}

Overlay::Overlay(Send send, QWidget* parent) : QWidget(parent), send_(std::move(send)) {
  // Without tracking, Qt reports moves only while a button is down, and the cursor would not
  // change over a handle.
  setMouseTracking(true);
  setFocusPolicy(Qt::ClickFocus);
}

StageRect Overlay::stage() const {
  return stage_rect(float(width()), float(height()), editor_.zoom, editor_.pan);
}

void Overlay::sync(Editor editor) {
  // A drag ends when its layer is deleted (the indices move) or hidden.
  if (state_.drag && (editor.boxes.size() != editor_.boxes.size() ||
                      state_.drag->index >= editor.boxes.size() || !editor.boxes[state_.drag->index])) {
    state_.drag.reset();
    state_.guides.clear();
  }
  // Replaced only after the check above, which needs the old box count. A change of count in
  // either direction ends the drag, so adding a layer does too.
  editor_ = std::move(editor);
  update();
}

// The right and bottom edges are outside: at a width of 320, x = 319.9 is inside and 320 is not.
// Qt also sends moves from beyond the widget while a button is held, and the move handler uses
// this to skip them.
bool Overlay::inside(QPointF p) const {
  return p.x() >= 0 && p.y() >= 0 && p.x() < width() && p.y() < height();
}

// The order matters: a pan or drag under way keeps its cursor even when the pointer crosses
// another layer's handle.
void Overlay::update_cursor(std::optional<QPointF> pointer) {
  if (state_.panning) return setCursor(Qt::ClosedHandCursor);
  if (state_.drag) return setCursor(cursor_for(state_.drag->handle, true));
  if (pointer && inside(*pointer))
    if (auto h = editor_.hit(stage(), {float(pointer->x()), float(pointer->y())}))
      return setCursor(cursor_for(h->second, false));
  unsetCursor();
}

void Overlay::mousePressEvent(QMouseEvent* e) {
  QPointF pos = e->position();
  if (!inside(pos)) return QWidget::mousePressEvent(e);
  if (e->button() == Qt::LeftButton) {
    StageRect s = stage();
    if (auto h = editor_.hit(s, {float(pos.x()), float(pos.y())})) {
      Point c = s.to_canvas({float(pos.x()), float(pos.y())});
      // Keeps the pointer in canvas units and the box as they were at the press. Later moves are
      // worked out from these, not from the previous step, so rounding does not pile up.
      state_.drag = Drag{h->first, c, *editor_.boxes[h->first], h->second};
      send_(message::Select{h->first});
    } else {
      send_(message::Select{std::nullopt});
    }
    e->accept();
  } else if (e->button() == Qt::RightButton || e->button() == Qt::MiddleButton) {
    state_.panning = true;
    state_.pan_from = {float(pos.x()), float(pos.y())};
    state_.pan_start = editor_.pan;
    e->accept();
  } else {
    return QWidget::mousePressEvent(e);
  }
  update_cursor(pos);
}

void Overlay::mouseMoveEvent(QMouseEvent* e) {
  QPointF pos = e->position();
  if (!inside(pos)) return QWidget::mouseMoveEvent(e);
  if (state_.panning) {
    // Measured from the press as well: with pan 10 at the press and the pointer going from 100 to
    // 130, the new pan is 40.
    send_(message::SetView{state_.pan_start.first + float(pos.x()) - state_.pan_from.x,
                           state_.pan_start.second + float(pos.y()) - state_.pan_from.y, editor_.zoom});
    e->accept();
  } else if (state_.drag) {
    StageRect s = stage();
    Point c = s.to_canvas({float(pos.x()), float(pos.y())});
    Qt::KeyboardModifiers m = e->modifiers();
    Modifiers mods{bool(m & Qt::ShiftModifier), bool(m & Qt::ControlModifier), bool(m & Qt::AltModifier)};
    // The offsets are the whole movement since the press. The last argument is 8 widget pixels in
    // canvas units, 16 at a scale of 0.5, so it stays the same distance on screen at any zoom.
    auto [box, guides] = editor_.dragged(*state_.drag, mods, c.x - state_.drag->start.x,
                                         c.y - state_.drag->start.y, 8.0f / s.scale());
    state_.guides = std::move(guides);
    send_(message::CanvasDrag{state_.drag->index, box, false});
    e->accept();
    update();
  }
  update_cursor(pos);
}

void Overlay::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && state_.drag) {
    // Copied out first, as the reset on the next line destroys the drag.
    size_t i = state_.drag->index;
    state_.drag.reset();
    state_.guides.clear();
    // The final box is the one from the last sync, not one worked out from the release point, so a
    // click without a move sends the box unchanged. The true marks the end of the drag.
    if (i < editor_.boxes.size() && editor_.boxes[i]) send_(message::CanvasDrag{i, *editor_.boxes[i], true});
    update();
  } else if ((e->button() == Qt::RightButton || e->button() == Qt::MiddleButton) && state_.panning) {
    state_.panning = false;
    e->accept();
  }
  update_cursor(e->position());
  if (!e->isAccepted()) QWidget::mouseReleaseEvent(e);
}

void Overlay::wheelEvent(QWheelEvent* e) {
  QPointF pos = e->position();
  if (!inside(pos)) return QWidget::wheelEvent(e);
  float dx, dy;
  // Devices that report exact pixels are followed as they are; a plain wheel leaves pixelDelta
  // null.
  if (!e->pixelDelta().isNull()) {
    dx = float(e->pixelDelta().x());
    dy = float(e->pixelDelta().y());
  } else {
    // Angle deltas are eighths of a degree, 120 per line; a line is 40 px.
    dx = float(e->angleDelta().x()) / 120.0f * 40.0f;
    dy = float(e->angleDelta().y()) / 120.0f * 40.0f;
  }
  Qt::KeyboardModifiers m = e->modifiers();
  if (m & Qt::ControlModifier) {
    View v = wheel_zoom(float(width()), float(height()), editor_.zoom, editor_.pan,
                        {float(pos.x()), float(pos.y())}, dy);
    send_(message::SetView{v.pan_x, v.pan_y, v.zoom});
  } else if (m & Qt::ShiftModifier) {
    // Shift swaps the axes, so a wheel that only turns vertically pans sideways.
    send_(message::SetView{editor_.pan.first + dy, editor_.pan.second + dx, editor_.zoom});
  } else {
    send_(message::SetView{editor_.pan.first + dx, editor_.pan.second + dy, editor_.zoom});
  }
  e->accept();
}

void Overlay::paintEvent(QPaintEvent*) {
  if (width() < 1 || height() < 1) return;
  QPainter p(this);
  StageRect s = stage();
  float k = s.scale();
  if (editor_.grid) {
    p.setPen(QPen(QColor(255, 255, 255, int(std::round(0.12 * 255))), 1));
    // Stops short of the stage's edges, giving 31 vertical and 17 horizontal lines. Only the
    // positions are scaled, so the lines stay one pixel wide at any zoom.
    for (int x = 60; x <= 1860; x += 60)
      p.drawLine(QPointF(s.x + x * k, s.y), QPointF(s.x + x * k, s.y + s.h));
    for (int y = 60; y <= 1020; y += 60)
      p.drawLine(QPointF(s.x, s.y + y * k), QPointF(s.x + s.w, s.y + y * k));
  }
  if (editor_.safe_area) {
    // Each inset is taken off all four sides: 0.035 leaves 93 % of the width and height, 0.05
    // leaves 90 %.
    for (auto [inset, opacity] : {std::pair{0.035f, 0.35}, std::pair{0.05f, 0.55}}) {
      p.setPen(QPen(QColor(240, 200, 60, int(std::round(opacity * 255))), 1));
      p.drawRect(QRectF(s.x + s.w * inset, s.y + s.h * inset, s.w * (1 - 2 * inset), s.h * (1 - 2 * inset)));
    }
  }
  p.setPen(QPen(QColor(70, 76, 90), 1));
  p.drawRect(to_qrect(s));
  p.setPen(QPen(QColor(236, 72, 200), 1));
  for (const Guide& g : state_.guides) {
    if (auto* v = std::get_if<Vertical>(&g))
      p.drawLine(QPointF(s.x + v->x * k, s.y), QPointF(s.x + v->x * k, s.y + s.h));
    if (auto* h = std::get_if<Horizontal>(&g))
      p.drawLine(QPointF(s.x, s.y + h->y * k), QPointF(s.x + s.w, s.y + h->y * k));
  }
  // The selection can be empty, past the last layer or on a hidden one, so all three are tested
  // before the box is read.
  if (editor_.selected && *editor_.selected < editor_.boxes.size() && editor_.boxes[*editor_.selected]) {
    const Box2& b = *editor_.boxes[*editor_.selected];
    p.setPen(QPen(kAccent, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(s.x + b.x * k, s.y + b.y * k, b.w * k, b.h * k));
    p.setBrush(Qt::white);
    // Drawn last, over the outline, and 9 pixels wide at any zoom; the 4.5 centres the square on
    // its point.
    for (auto& [h, pt] : handle_points(s, b)) p.drawRect(QRectF(pt.x - 4.5, pt.y - 4.5, 9, 9));
  }
}

StageView::StageView(Send send, QWidget* parent) : QWidget(parent) {
  auto* stack = new QStackedLayout(this);
  stack->setStackingMode(QStackedLayout::StackAll);
  stack->setContentsMargins(0, 0, 0, 0);
  backdrop_ = new Backdrop;
  overlay_ = new Overlay(std::move(send));
  stack->addWidget(backdrop_);
  stack->addWidget(overlay_);
  // StackAll shows both widgets and raises the current one, so the overlay has to be current to
  // lie over the picture. Adding them to the layout made this widget their parent, which deletes
  // them.
  stack->setCurrentWidget(overlay_);
  setMinimumSize(320, 180);
}

void StageView::sync(const App& app) {
  backdrop_->sync(app.preview, app.pan, app.zoom);
  overlay_->sync(editor_of(app));
}

}  // namespace tavlin_5::editor
