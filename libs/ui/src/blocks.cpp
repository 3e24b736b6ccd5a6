/*
 * Small ready-made widgets built on the setters of view.hpp. The captioned ones hold a translation
 * key, and their sync or show method looks it up again, so a language change shows at the next
 * call. The slider and the toggle set syncing_ while code moves them, which keeps those changes
 * out of moved and toggled_to.
 */
#include "tavlin_ui/blocks.hpp"

#include <algorithm>

#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <tavlin_i18n/i18n.hpp>

#include "tavlin_ui/chrome.hpp"
#include "tavlin_ui/view.hpp"

namespace tavlin_ui {

using tavlin_i18n::t;

Label::Label(std::string key, QWidget* parent) : QLabel(parent), key_(std::move(key)) {
  set_px(this, 12);
  set_colour(this, colors::muted);
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
  sync();
}

void Label::sync() { set_text(this, t(key_)); }

Label* label(std::string key) { return new Label(std::move(key)); }

TabButton::TabButton(std::string key, std::function<void()> press, QWidget* parent)
    : QPushButton(parent), key_(std::move(key)) {
  set_px(this, 13);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(this, &QPushButton::clicked, this, [press = std::move(press)] { press(); });
}

void TabButton::sync(bool selected) {
  set_text(this, t(key_));
  // styled_ makes the first call style the button even when selected equals the value selected_
  // starts with.
  if (styled_ && selected == selected_) return;
  styled_ = true;
  selected_ = selected;
  active_style(this, colors::accent, selected, {5, 10});
}

int SliderScale::position(float value) const {
  // Written as a negation because NaN fails the comparison; value <= start would let it through to
  // lround.
  if (!(value > start)) return 0;  // NaN shows at the start
  if (value >= end) return steps();
  // With start 0 and step 0.25, 0.6 gives 2.4 and so position 2; the clamp holds rounding within
  // the slider's range.
  return std::clamp(static_cast<int>(std::lround((value - start) / step)), 0, steps());
}

CaptionedSlider::CaptionedSlider(std::string key, SliderScale scale, QWidget* parent)
    : QWidget(parent), key_(std::move(key)), scale_(scale) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(2);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  caption_ = new QLabel(qs(t(key_)));
  set_px(caption_, 12);
  readout_ = new QLabel;
  set_px(readout_, 11);
  set_colour(readout_, colors::muted);
  row->addWidget(caption_, 1);
  row->addWidget(readout_, 0);
  col->addLayout(row);
  slider_ = new QSlider(Qt::Horizontal);
  slider_->setRange(0, scale_.steps());
  slider_->setFixedHeight(16);
  col->addWidget(slider_);
  connect(slider_, &QSlider::valueChanged, this, [this](int pos) {
    if (!syncing_) moved(scale_.value(pos));
  });
}

void CaptionedSlider::show_value(float current, std::string_view readout) {
  set_text(caption_, t(key_));
  set_text(readout_, readout);
  // A held handle stays with the pointer; the texts above were still updated.
  if (slider_->isSliderDown()) return;
  const int pos = scale_.position(current);
  if (slider_->value() == pos) return;
  // setValue emits valueChanged before it returns. Without the flag, a state between two steps
  // would come back through moved as the value of the nearest step.
  syncing_ = true;
  slider_->setValue(pos);
  syncing_ = false;
}

CaptionedToggle::CaptionedToggle(std::string key, QWidget* parent) : QCheckBox(parent), key_(std::move(key)) {
  setStyleSheet(
      QStringLiteral("QCheckBox { spacing: 8px; } QCheckBox::indicator { width: 16px; height: 16px; }"));
  connect(this, &QCheckBox::toggled, this, [this](bool on) {
    if (!syncing_) toggled_to(on);
  });
}

void CaptionedToggle::show_flag(bool on) {
  set_text(this, t(key_));
  if (isChecked() == on) return;
  // toggled fires for setChecked as well as for clicks, hence the flag.
  syncing_ = true;
  setChecked(on);
  syncing_ = false;
}

void thin_scroll_bar(QScrollArea* area) {
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setFrameShape(QFrame::NoFrame);
  area->verticalScrollBar()->setStyleSheet(
      QStringLiteral("QScrollBar:vertical { width: 10px; margin: 0; background: transparent; }"
                     "QScrollBar::handle:vertical { min-width: 10px; max-width: 10px; min-height: 20px; "
                     "background: %1; border-radius: 5px; }"
                     "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }")
          .arg(qs(css(colors::muted))));
}

}  // namespace tavlin_ui
