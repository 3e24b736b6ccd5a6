#pragma once
// A layout that places its items in a row and wraps onto further lines
// when the width runs out. In reading order by default (right to left in
// right-to-left languages), or always left to right.
#include <vector>

#include <QLayout>
#include <QRect>
#include <QSize>

namespace tavlin_ui {

// Reading-order flows are laid out again by sync_direction() when the
// language changes direction.
class FlowLayout : public QLayout {
  Q_OBJECT

 public:
  enum class Order { Reading, LeftToRight };
  Order order() const { return order_; }
  FlowLayout(int spacing_x, int spacing_y, Order order = Order::Reading, QWidget* parent = nullptr);
  ~FlowLayout() override;

  // Puts `w` at `index` (an index past the end appends).
  void insert_widget(int index, QWidget* w);

  void addItem(QLayoutItem* item) override;
  int count() const override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override;
  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;
  QSize minimumSize() const override;
  QSize sizeHint() const override;
  void setGeometry(const QRect& rect) override;

 private:
  // Lays the items out in `rect`; moves them only when `apply`. Returns the
  // height used.
  int place(const QRect& rect, bool apply) const;
  std::vector<QLayoutItem*> items_;
  int spacing_x_, spacing_y_;
  Order order_;
};

}  // namespace tavlin_ui
