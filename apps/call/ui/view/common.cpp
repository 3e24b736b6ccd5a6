// Small makers and setters shared by Call's widgets.
#include "tavlin_call_ui/view/common.hpp"

#include <QSignalBlocker>

#include "tavlin_ui/chrome.hpp"

namespace call::ui {

using tavlin_ui::qs;

// Builds labels and buttons without a parent and pushes view models into existing widgets. The
// makers return raw pointers, so the caller has to put each widget into a layout or under a parent
// that will delete it. The setters can be called again on every sync: they carry over text, style,
// enabled state and selection.
QLabel* plain_label(int px, tavlin_ui::Rgba colour, bool coloured) {
  auto* l = new QLabel;
  l->setTextFormat(Qt::PlainText);
  tavlin_ui::set_px(l, px);
  if (coloured) tavlin_ui::set_colour(l, colour);
  return l;
}

void set_style(QPushButton* b, view::Style style) {
  using tavlin_ui::ButtonStyle;
  // Indexed by the value of view::Style, so the order here has to match that enum and a new style
  // needs an entry at the same position.
  static constexpr ButtonStyle styles[] = {ButtonStyle::Primary, ButtonStyle::Secondary, ButtonStyle::Text,
                                           ButtonStyle::Danger, ButtonStyle::Success};
  tavlin_ui::set_button_style(b, styles[size_t(style)]);
}

QPushButton* button(int px, tavlin_ui::Inset inset, view::Style style, std::function<void()> press) {
  auto* b = new QPushButton;
  set_style(b, style);
  tavlin_ui::set_px(b, px);
  // The size goes into the button's own sheet with its padding: a widget
  // sheet re-resolves the font from the style sheets when it repolishes.
  b->setStyleSheet(QStringLiteral("QAbstractButton { padding: %1px %2px; font-size: %3px; }")
                       .arg(inset.y)
                       .arg(inset.x)
                       .arg(px));
  b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  QObject::connect(b, &QPushButton::clicked, b, [press = std::move(press)] { press(); });
  return b;
}

void show_button(QPushButton* b, const view::Button& model) {
  tavlin_ui::set_text(b, model.text);
  set_style(b, model.style);
  tavlin_ui::set_enabled(b, model.enabled);
}

void show_choices(QComboBox* box, const std::vector<std::string>& labels, int index) {
  // Clearing, filling and selecting would otherwise emit currentIndexChanged as if the choice had
  // moved.
  QSignalBlocker quiet(box);
  bool same = box->count() == int(labels.size());
  for (int i = 0; same && i < box->count(); ++i) same = box->itemText(i) == qs(labels[size_t(i)]);
  if (!same) {
    box->clear();
    for (const auto& l : labels) box->addItem(qs(l));
  }
  // Also needed after a rebuild: Qt selects the first item added to an empty box, so an index of
  // -1 has to be set again to show no choice.
  if (box->currentIndex() != index) box->setCurrentIndex(index);
}

void call_tip(QAbstractButton* b, std::string_view text) { tavlin_ui::tip(b, text); }

}  // namespace call::ui
