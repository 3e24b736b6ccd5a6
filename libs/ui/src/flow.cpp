/*
 * Lays widgets out in a row and wraps to a new line when the width runs out. The height query and
 * the real placement both go through place, so the measured height matches where the items land.
 * The layout owns the items in items_, whose order is the order of placement, until takeAt hands
 * one to its caller.
 */
#include "tavlin_ui/flow.hpp"

#include <algorithm>

#include <QWidget>

#include <tavlin_i18n/i18n.hpp>

namespace tavlin_ui {

FlowLayout::FlowLayout(int spacing_x, int spacing_y, Order order, QWidget* parent)
    : QLayout(parent), spacing_x_(spacing_x), spacing_y_(spacing_y), order_(order) {
  setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::insert_widget(int index, QWidget* w) {
  addChildWidget(w);
  auto* item = new QWidgetItem(w);
  // Indexes out of range are pulled in: -1 inserts at the front, a too large one appends.
  index = std::clamp(index, 0, static_cast<int>(items_.size()));
  items_.insert(items_.begin() + index, item);
  invalidate();
}

void FlowLayout::addItem(QLayoutItem* item) { items_.push_back(item); }

int FlowLayout::count() const { return static_cast<int>(items_.size()); }

QLayoutItem* FlowLayout::itemAt(int index) const {
  return index >= 0 && index < count() ? items_[static_cast<size_t>(index)] : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
  if (index < 0 || index >= count()) return nullptr;
  QLayoutItem* item = items_[static_cast<size_t>(index)];
  items_.erase(items_.begin() + index);
  invalidate();
  return item;
}

Qt::Orientations FlowLayout::expandingDirections() const { return {}; }

bool FlowLayout::hasHeightForWidth() const { return true; }

int FlowLayout::heightForWidth(int width) const { return place(QRect(0, 0, width, 0), false); }

// Wrapping can narrow the row down to its widest single item, so minimum widths are not summed.
QSize FlowLayout::minimumSize() const {
  QSize size;
  for (QLayoutItem* item : items_)
    if (!item->isEmpty()) size = size.expandedTo(item->minimumSize());
  const QMargins m = contentsMargins();
  return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const {
  // One line of everything: what the row would like when there is room.
  int w = 0, h = 0, n = 0;
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const QSize s = item->sizeHint();
    w += s.width() + (n++ ? spacing_x_ : 0);
    h = std::max(h, s.height());
  }
  const QMargins m = contentsMargins();
  return {w + m.left() + m.right(), h + m.top() + m.bottom()};
}

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  place(rect, true);
}

int FlowLayout::place(const QRect& rect, bool apply) const {
  const QMargins m = contentsMargins();
  const QRect area = rect.marginsRemoved(m);
  const bool rtl = order_ == Order::Reading && tavlin_i18n::is_rtl();
  int x = 0, y = 0, line = 0;
  for (QLayoutItem* item : items_) {
    // Hidden widgets count as empty and take neither room nor spacing.
    if (item->isEmpty()) continue;
    const QSize s = item->sizeHint();
    // With width 100, spacing 10 and three items of 40, x is 0, 50, then 100, and the third wraps.
    // The x > 0 test keeps an item wider than the area from leaving an empty line above it.
    if (x > 0 && x + s.width() > area.width()) {
      x = 0;
      y += line + spacing_y_;
      line = 0;
    }
    if (apply) {
      // QRect::right() is left + width - 1, hence the + 1: in an area from 0 to 99, a first item
      // of 40 starts at 60.
      const int left = rtl ? area.right() + 1 - x - s.width() : area.left() + x;
      item->setGeometry(QRect(QPoint(left, area.top() + y), s));
    }
    x += s.width() + spacing_x_;
    line = std::max(line, s.height());
  }
  return y + line + m.top() + m.bottom();
}

}  // namespace tavlin_ui
