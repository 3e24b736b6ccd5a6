/*
 * Small widget builders shared by the panels: labels, buttons, text fields, check boxes, a slider
 * for whole numbers, and the badge and card looks. The builders take callbacks and tie them to
 * user actions, so a panel can write state back into a widget without sending a message about it.
 * Functions that style by sheet compare with the sheet already set, because the panels call them
 * again on each sync.
 */
#include "tavlin_social_ui/window/common.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "tavlin_social/view/view_model.hpp"

namespace tavlin_4::ui {

using tavlin_ui::qs;

// A px of zero or less leaves the inherited font size. The plain text format matters because some
// labels show names and messages typed by other people: with QLabel's automatic format, markup in
// them would be rendered.
QLabel* plain(int px, Rgba colour, bool wrap) {
  auto* l = new QLabel;
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(wrap);
  if (px > 0) tavlin_ui::set_px(l, px);
  tavlin_ui::set_colour(l, colour);
  return l;
}

namespace {

// Under the application's style sheet a button's own font is replaced by
// the inherited one when it is polished or restyled: the text size a button
// was given is set again after each of those.
class KeepPx : public QObject {
 public:
  KeepPx(QObject* parent, int px) : QObject(parent), px_(px) {}

 protected:
  // Returning false lets the widget go on to handle the event itself; the filter adds the size and
  // blocks nothing.
  bool eventFilter(QObject* watched, QEvent* event) override {
    const auto type = event->type();
    if (type == QEvent::Polish || type == QEvent::FontChange || type == QEvent::StyleChange)
      tavlin_ui::set_px(static_cast<QWidget*>(watched), px_);
    return false;
  }

 private:
  int px_;
};

// The filter is a child of the widget it watches, so it is deleted along with it.
void keep_px(QWidget* w, int px) {
  tavlin_ui::set_px(w, px);
  w->installEventFilter(new KeepPx(w, px));
}

}  // namespace

QPushButton* button(int px, ButtonStyle look, std::function<void()> press) {
  auto* b = new QPushButton;
  tavlin_ui::set_button_style(b, look);
  if (px > 0) keep_px(b, px);
  QObject::connect(b, &QPushButton::clicked, b, [press = std::move(press)] { press(); });
  return b;
}

// textEdited fires for typing but not for setText, so filling the field from the state does not
// echo back as an edit.
QLineEdit* field(int px, std::function<void(std::string)> edited) {
  auto* f = new QLineEdit;
  if (px > 0) tavlin_ui::set_px(f, px);
  QObject::connect(f, &QLineEdit::textEdited, f,
                   [edited = std::move(edited)](const QString& text) { edited(text.toStdString()); });
  return f;
}

QCheckBox* check(std::function<void(bool)> toggled) {
  auto* c = new QCheckBox;
  keep_px(c, 12);
  c->setStyleSheet("QCheckBox { spacing: 8px; } QCheckBox::indicator { width: 14px; height: 14px; }");
  // clicked, unlike toggled, is not emitted by setChecked, so showing the stored state does not
  // send a message.
  QObject::connect(c, &QCheckBox::clicked, c, [toggled = std::move(toggled)](bool on) { toggled(on); });
  return c;
}

QVBoxLayout* column(QWidget* parent, int spacing) {
  auto* c = new QVBoxLayout(parent);
  c->setContentsMargins(0, 0, 0, 0);
  c->setSpacing(spacing);
  return c;
}

QWidget* holder(QLayout* layout) {
  auto* w = new QWidget;
  layout->setContentsMargins(0, 0, 0, 0);
  w->setLayout(layout);
  return w;
}

WholeSlider::WholeSlider(uint32_t lo, uint32_t hi, uint32_t step, std::function<void(uint32_t)> moved)
    : CaptionedSlider("", {float(lo), float(hi), float(step)}), lo_(lo), hi_(hi), send_(std::move(moved)) {
  caption()->hide();
  readout()->hide();
}

// The value is passed through view::held with the slider's two limits before it is shown. The
// empty text goes with the hidden readout.
void WholeSlider::show(uint32_t value) { show_value(float(view::held(value, lo_, hi_)), ""); }

// A whole step may come back from the float slider slightly low. The small addition lifts it over
// the boundary: 6.9995 reaches view::whole as 7.0005.
void WholeSlider::moved(float value) { send_(view::whole(double(value) + 0.001)); }

QLabel* badge() {
  auto* b = plain(10, tavlin_ui::colors::white);
  b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return b;
}

void show_badge(QLabel* b, model::Platform platform) {
  tavlin_ui::set_text(b, model::label(platform));
  const QString sheet =
      QString("QLabel { background: %1; color: #ffffff; border-radius: 3px; padding: 1px 5px; }")
          .arg(qs(tavlin_ui::css(view::platform_colour(platform))));
  if (b->styleSheet() != sheet) b->setStyleSheet(sheet);
}

// The sheet selects by object name, so the border and background do not spread to child widgets; a
// name the widget already has is kept. With a border width of 0 the border takes the card's own
// colour.
void card_look(QWidget* w, float border_width, Rgba border) {
  if (w->objectName().isEmpty()) w->setObjectName("socialCard");
  const QString sheet =
      QString("#%1 { background: %2; border-radius: 6px; border: %3px solid %4; }")
          .arg(w->objectName(), qs(tavlin_ui::css(view::CARD)), QString::number(border_width),
               qs(tavlin_ui::css(border_width > 0 ? border : view::CARD)));
  if (w->styleSheet() != sheet) w->setStyleSheet(sheet);
}

}  // namespace tavlin_4::ui
