/*
 * Builds the small Qt widgets of the titles window and keeps them in step with the application
 * state. User input leaves a widget through the callback given at construction, and state comes
 * back in through its sync or a show function. Where a Qt signal also fires on changes made by
 * code, syncing_ is held true during the update so that state is not reported back as a user edit.
 * Widgets made by the free functions have no parent until a layout takes them, and until then the
 * caller owns them.
 */
#include "tavlin_titles_ui/view/widgets.hpp"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <tavlin_i18n/i18n.hpp>
#include <tavlin_ui/flow.hpp>

namespace tavlin_5::view {

using tavlin_ui::qs;

QLabel* label(std::string_view t) {
  auto* l = new QLabel;
  l->setWordWrap(true);
  tavlin_ui::set_px(l, 11);
  tavlin_ui::set_colour(l, colors::caption);
  tavlin_ui::set_text(l, t);
  return l;
}

QLabel* text_label(int px, std::string_view t) {
  auto* l = new QLabel;
  tavlin_ui::set_px(l, px);
  tavlin_ui::set_text(l, t);
  return l;
}

namespace {

// Shared base of the button makers below. The button is also the context object of the connection,
// so press lives no longer than the button. It is called without a test, so it must not be empty.
QPushButton* button(std::string_view t, int px, tavlin_ui::Inset inset, tavlin_ui::ButtonStyle style,
                    std::function<void()> press) {
  auto* b = new QPushButton;
  tavlin_ui::set_button_style(b, style);
  tavlin_ui::set_inset(b, inset);
  tavlin_ui::set_px(b, px);
  tavlin_ui::set_text(b, t);
  QObject::connect(b, &QPushButton::clicked, b, [press = std::move(press)] { press(); });
  return b;
}

}  // namespace

QPushButton* small_button(std::string_view t, std::function<void()> press) {
  auto* b = button(t, 12, {3, 8}, tavlin_ui::ButtonStyle::Secondary, std::move(press));
  b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return b;
}

QPushButton* toggle_button(std::string_view t, std::function<void()> press) {
  return small_button(t, std::move(press));
}

// The button stores no on state of its own: only its style changes, so this has to be called
// whenever the state does.
void show_toggle(QPushButton* b, bool on) {
  tavlin_ui::set_button_style(b, on ? tavlin_ui::ButtonStyle::Primary : tavlin_ui::ButtonStyle::Secondary);
}

QPushButton* tab(std::string_view t, std::function<void()> press) {
  auto* b = button(t, 12, {5, 4}, tavlin_ui::ButtonStyle::Text, std::move(press));
  // Expanding lets the tabs of a row share its spare width, while the height stays at the size
  // hint.
  b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  b->setMinimumWidth(0);
  return b;
}

void show_tab(QPushButton* b, bool active) {
  tavlin_ui::set_button_style(b, active ? tavlin_ui::ButtonStyle::Primary : tavlin_ui::ButtonStyle::Text);
}

QPushButton* text_button(std::string_view t, int px, tavlin_ui::Inset inset, std::function<void()> press) {
  auto* b = button(t, px, inset, tavlin_ui::ButtonStyle::Text, std::move(press));
  b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return b;
}

QPushButton* with_tip(QPushButton* b, std::string_view tip) {
  tavlin_ui::tip(b, tip, tavlin_ui::TipSide::Below);
  return b;
}

EditSlider::EditSlider(float start, float end, float step, std::function<void(float)> moved, QWidget* parent)
    : QWidget(parent), scale_{start, end, step} {
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(2);
  caption_ = label();
  // label() turns wrapping on; here a long caption must not change the height of the slider's
  // block.
  caption_->setWordWrap(false);
  slider_ = new QSlider(Qt::Horizontal);
  slider_->setRange(0, scale_.steps());
  slider_->setFixedHeight(16);
  box->addWidget(caption_);
  box->addWidget(slider_);
  // The slider counts whole steps from 0, and scale_ turns a position into the value that moved
  // receives.
  connect(slider_, &QSlider::valueChanged, this, [this, moved = std::move(moved)](int position) {
    if (!syncing_) moved(scale_.value(position));
  });
}

void EditSlider::sync(std::string_view caption, float value) {
  tavlin_ui::set_text(caption_, caption);
  // While the user holds the handle only the caption follows the state, so a late value cannot
  // pull the handle away. A later sync after release lines it up.
  if (slider_->isSliderDown()) return;
  // Compared as positions, so a value that falls on the step already shown leaves the slider
  // alone.
  int want = scale_.position(value);
  if (slider_->value() == want) return;
  syncing_ = true;
  slider_->setValue(want);
  syncing_ = false;
}

Pick::Pick(std::function<void(int)> chosen, QWidget* parent) : QComboBox(parent) {
  setEditable(false);
  tavlin_ui::set_px(this, 12);
  setProperty("titles", true);
  setSizeAdjustPolicy(QComboBox::AdjustToContents);
  // Qt emits activated when the user picks an entry, even the current one again, so chosen must
  // accept an unchanged index.
  connect(this, &QComboBox::activated, this, [this, chosen = std::move(chosen)](int i) {
    if (!syncing_) chosen(i);
  });
}

void Pick::sync(const std::vector<std::string>& entries, std::string_view current) {
  syncing_ = true;
  // Refilled only when the list differs, as clear() drops the selection. Filling can also select
  // an entry by itself, so the index is settled afterwards.
  if (entries != entries_) {
    entries_ = entries;
    clear();
    for (const auto& e : entries_) addItem(qs(e));
  }
  int at = -1;
  // Runs to the end, so the last of equal entries wins: with A, B, A and current A, at becomes 2.
  // No match, or an empty list, leaves -1.
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i] == current) at = int(i);
  if (at >= 0) {
    if (currentIndex() != at) setCurrentIndex(at);
    if (!placeholderText().isEmpty()) setPlaceholderText({});
  } else {
    // A value that is none of the entries is shown as the placeholder of
    // an empty selection.
    if (currentIndex() != -1) setCurrentIndex(-1);
    if (placeholderText() != qs(current)) setPlaceholderText(qs(current));
  }
  syncing_ = false;
}

Field::Field(std::function<void(std::string)> edited, QWidget* parent) : QLineEdit(parent) {
  tavlin_ui::set_px(this, 12);
  setProperty("titles", true);
  // textEdited fires for typing but not for setText, so this class needs no syncing_ flag.
  connect(this, &QLineEdit::textEdited, this,
          [edited = std::move(edited)](const QString& t) { edited(t.toStdString()); });
}

void Field::sync(std::string_view t) {
  wanted_ = qs(t);
  tavlin_ui::show_field(this, t);
}

// Leaving the field puts back the text of the last sync. If the user typed "12x" and the state
// still holds "12", the field returns to "12" without calling edited.
void Field::focusOutEvent(QFocusEvent* e) {
  QLineEdit::focusOutEvent(e);
  if (text() != wanted_) setText(wanted_);
}

Check::Check(int px, std::function<void(bool)> toggled, QWidget* parent) : QCheckBox(parent) {
  tavlin_ui::set_px(this, px);
  setProperty("titles", true);
  connect(this, &QCheckBox::toggled, this, [this, toggled = std::move(toggled)](bool on) {
    if (!syncing_) toggled(on);
  });
}

void Check::sync(std::string_view t, bool on) {
  tavlin_ui::set_text(this, t);
  if (isChecked() == on) return;
  // setChecked emits toggled before it returns, so the flag covers exactly this call.
  syncing_ = true;
  setChecked(on);
  syncing_ = false;
}

// The rules match the dynamic property "titles" that the constructors here set to true. A check
// box set to "small" gets only the 14 px indicator, not the 8 px spacing.
QString sheet() {
  return QStringLiteral(
      "QLineEdit[titles=\"true\"] { padding: 5px; }"
      "QComboBox[titles=\"true\"] { padding: 5px 10px; }"
      "QCheckBox[titles=\"true\"] { spacing: 8px; }"
      "QCheckBox[titles=\"true\"]::indicator { width: 16px; height: 16px; }"
      "QCheckBox[titles=\"small\"]::indicator { width: 14px; height: 14px; }");
}

SwatchButton::SwatchButton(Rgba colour, QWidget* parent) : QAbstractButton(parent), colour_(colour) {
  setFixedSize(18, 18);
  setCursor(Qt::PointingHandCursor);
}

void SwatchButton::show_current(bool current) {
  if (current == current_) return;
  current_ = current;
  update();
}

void SwatchButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const int border = current_ ? 3 : 1;
  p.setPen(Qt::NoPen);
  p.setBrush(current_ ? QColor(255, 255, 255) : tavlin_ui::qcolor(colors::caption));
  // The full disc is the ring; the swatch colour is drawn over it, inset by border. At 18 px that
  // leaves an inner disc of 12 px when current and 16 px otherwise.
  p.drawEllipse(rect());
  p.setBrush(tavlin_ui::qcolor(colour_));
  p.drawEllipse(QRectF(rect()).adjusted(border, border, -border, -border));
}

void Labels::sync(bool force) {
  std::string_view code = tavlin_i18n::current_language().code;
  // Translating is skipped while the language stays the same; force refreshes the texts
  // regardless.
  if (!force && code == language_) return;
  language_ = code;
  for (const auto& e : entries_) {
    std::string t = e.prefix + tavlin_i18n::t(e.key);
    if (e.label) tavlin_ui::set_text(e.label, t);
    if (e.button) tavlin_ui::set_text(e.button, t);
    if (e.field && e.field->placeholderText() != qs(t)) e.field->setPlaceholderText(qs(t));
  }
}

// Adding a child to the layout makes w its parent, so deleting w deletes the children too.
QWidget* column(std::vector<QWidget*> children, int spacing) {
  auto* w = new QWidget;
  auto* box = new QVBoxLayout(w);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(spacing);
  for (auto* c : children) box->addWidget(c);
  return w;
}

tavlin_ui::DirRow* row(std::vector<QWidget*> children, int spacing) {
  auto* r = tavlin_ui::dir_row(children);
  r->box()->setContentsMargins(0, 0, 0, 0);
  r->box()->setSpacing(spacing);
  // Centring keeps each child at its own height instead of stretching it to the row's; a caller
  // that wants full height must clear the alignment afterwards, as TitlesView does for its three
  // panels.
  for (auto* c : children)
    if (c) r->box()->setAlignment(c, Qt::AlignVCenter);
  return r;
}

QWidget* flow(std::vector<QWidget*> children, int spacing) {
  auto* w = new QWidget;
  auto* f = new tavlin_ui::FlowLayout(spacing, spacing, tavlin_ui::FlowLayout::Order::Reading, w);
  f->setContentsMargins(0, 0, 0, 0);
  for (auto* c : children) f->addWidget(c);
  return w;
}

}  // namespace tavlin_5::view
