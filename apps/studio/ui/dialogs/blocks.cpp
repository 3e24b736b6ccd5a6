/*
 * Implements small dialog controls that show state handed to them and report what the user does.
 * Captions are kept as translation keys and looked up again on each refresh, which is how a
 * language change reaches them. The slider and the check box raise syncing_ while they are moved
 * by code, so that only the user's changes reach moved and toggled_to.
 */
#include "ui/dialogs/blocks.hpp"

#include <algorithm>

#include "tavlin_ui/chrome.hpp"

namespace tavlin_1::ui::dialogs {

using tavlin_i18n::t;

Label::Label(std::string key, QWidget* parent) : QLabel(parent), key_(std::move(key)) {
  view::set_px(this, 12);
  view::set_colour(this, view::colors::muted);
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
  sync();
}

void Label::sync() { view::set_text(this, t(key_)); }

Label* label(std::string key) { return new Label(std::move(key)); }

TabButton::TabButton(std::string key, std::function<void()> press, QWidget* parent)
    : QPushButton(parent), key_(std::move(key)) {
  view::set_px(this, 13);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(this, &QPushButton::clicked, this, [press = std::move(press)] { press(); });
}

void TabButton::sync(bool selected) {
  view::set_text(this, t(key_));
  // styled_ forces the first styling: selected_ starts as false, so an unselected tab would
  // otherwise return here without its look.
  if (styled_ && selected == selected_) return;
  styled_ = true;
  selected_ = selected;
  view::active_style(this, view::colors::accent, selected, {5, 10});
}

// Rounds to the nearest step: with start 0, end 1 and step 0.01, 0.256 gives 25.6 and so position
// 26. Both ends are handled first, so infinities never reach lround.
int SliderScale::position(float value) const {
  if (!(value > start)) return 0;  // NaN shows at the start
  if (value >= end) return steps();
  return std::clamp(static_cast<int>(std::lround((value - start) / step)), 0, steps());
}

CaptionedSlider::CaptionedSlider(std::string key, SliderScale scale, QWidget* parent)
    : QWidget(parent), key_(std::move(key)), scale_(scale) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(2);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  caption_ = new QLabel(tavlin_ui::qs(t(key_)));
  view::set_px(caption_, 12);
  readout_ = new QLabel;
  view::set_px(readout_, 11);
  view::set_colour(readout_, view::colors::muted);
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
  view::set_text(caption_, t(key_));
  view::set_text(readout_, readout);
  // During a drag the read-out still follows, but the handle stays with the user.
  if (slider_->isSliderDown()) return;
  const int pos = scale_.position(current);
  if (slider_->value() == pos) return;
  // setValue emits valueChanged before it returns, so the flag covers it. Without it, showing
  // 0.256 at step 0.01 would send back the rounded 0.26 and alter the setting.
  syncing_ = true;
  slider_->setValue(pos);
  syncing_ = false;
}

CaptionedToggle::CaptionedToggle(std::string key, QWidget* parent) : QCheckBox(parent), key_(std::move(key)) {
  setStyleSheet(QStringLiteral("QCheckBox { spacing: 8px; } QCheckBox::indicator { width: 16px; height: 16px; }"));
  // toggled also fires on setChecked, hence the check of syncing_.
  connect(this, &QCheckBox::toggled, this, [this](bool on) {
    if (!syncing_) toggled_to(on);
  });
}

void CaptionedToggle::show_flag(bool on) {
  view::set_text(this, t(key_));
  if (isChecked() == on) return;
  syncing_ = true;
  setChecked(on);
  syncing_ = false;
}

}  // namespace tavlin_1::ui::dialogs
