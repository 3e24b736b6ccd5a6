/*
 * Edits a title card's headline, subline, layout and accent colour without keeping a copy of the
 * card. Each user action becomes a single field change, which wrap_ turns into a message for
 * send_, so the owner decides which card the change belongs to. The result comes back through
 * sync(), which the constructor also calls once all widgets exist. The layout and swatch buttons
 * sit at the same indices as their entries in the model tables, and both methods depend on that.
 */
#include "tavlin_studio_ui/dialogs/title_editor.hpp"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "tavlin_studio_ui/dialogs/edit_model.hpp"
#include "tavlin_studio_ui/view/common.hpp"
#include "tavlin_ui/chrome.hpp"

namespace tavlin_1::ui::dialogs {

namespace model = edit_model;
using tavlin_i18n::t;
using tavlin_ui::qs;

namespace {

QLineEdit* text_field() {
  auto* f = new QLineEdit;
  f->setTextMargins(5, 5, 5, 5);
  return f;
}

}  // namespace

TitleEditor::TitleEditor(const tavlin_media::title::TitleSpec& card, TitleMessage wrap, Sender send,
                         QWidget* parent)
    : QWidget(parent), wrap_(wrap), send_(std::move(send)) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(6);
  headline_label_ = label("studio.title.headline");
  headline_ = text_field();
  headline_->setObjectName("studio-title-headline");
  subline_label_ = label("studio.title.subline");
  subline_ = text_field();
  subline_->setObjectName("studio-title-subline");
  // textEdited fires for typing but not for text set in code, so filling the field from sync()
  // sends no message.
  connect(headline_, &QLineEdit::textEdited, this,
          [this](const QString& s) { send_(wrap_(title_field::Headline{s.toStdString()})); });
  connect(subline_, &QLineEdit::textEdited, this,
          [this](const QString& s) { send_(wrap_(title_field::Subline{s.toStdString()})); });
  col->addWidget(headline_label_);
  col->addWidget(headline_);
  col->addWidget(subline_label_);
  col->addWidget(subline_);

  std::vector<QWidget*> layout_row;
  for (size_t i = 0; i < model::kLayouts.size(); ++i) {
    auto* b = new QPushButton;
    view::set_px(b, 12);
    // Copied so that the handler holds the value itself and not the loop index.
    const auto layout = model::kLayouts[i].layout;
    connect(b, &QPushButton::clicked, this, [this, layout] { send_(wrap_(title_field::Layout{layout})); });
    layouts_[i] = b;
    layout_row.push_back(b);
  }
  layout_row.push_back(nullptr);
  auto* lrow = tavlin_ui::dir_row(layout_row);
  lrow->box()->setSpacing(4);
  lrow->box()->setContentsMargins(0, 0, 0, 0);
  col->addWidget(lrow);

  std::vector<QWidget*> swatch_row;
  for (size_t i = 0; i < model::kSwatches.size(); ++i) {
    auto* b = new QPushButton;
    // 22 x 22 inside the 5/10 button inset.
    b->setFixedSize(42, 32);
    // Clicking a swatch leaves the keyboard focus where it was, for example in the headline field.
    b->setFocusPolicy(Qt::NoFocus);
    const auto rgb = model::kSwatches[i];
    connect(b, &QPushButton::clicked, this, [this, rgb] { send_(wrap_(title_field::Accent{rgb})); });
    swatches_[i] = b;
    swatch_row.push_back(b);
  }
  swatch_row.push_back(nullptr);
  auto* srow = tavlin_ui::dir_row(swatch_row);
  srow->box()->setSpacing(6);
  srow->box()->setContentsMargins(0, 0, 0, 0);
  col->addWidget(srow);
  // Needs every label, field and button above, as sync() uses them without checking for null.
  sync(card);
}

// Captions are fetched again on each call, so a language change shows up here along with changes
// to the card.
void TitleEditor::sync(const tavlin_media::title::TitleSpec& card) {
  headline_label_->sync();
  subline_label_->sync();
  view::show_field(headline_, card.headline);
  view::show_field(subline_, card.subline);
  for (size_t i = 0; i < model::kLayouts.size(); ++i) {
    view::set_text(layouts_[i], t(model::kLayouts[i].key));
    view::active_style(layouts_[i], view::colors::accent, card.layout == model::kLayouts[i].layout);
  }
  // Stays empty when the accent matches no swatch, and then no swatch is drawn as selected.
  std::optional<size_t> selected;
  for (size_t i = 0; i < model::kSwatches.size(); ++i)
    if (card.accent_rgb == model::kSwatches[i]) selected = i;
  // Skips restyling while the selection is unchanged, so anything that must run on every call
  // belongs above this line. The styled_ flag forces the first pass: a card with an unlisted
  // accent gives an empty selection, which could equal selected_ before any swatch has been
  // styled.
  if (styled_ && selected == selected_) return;
  styled_ = true;
  selected_ = selected;
  for (size_t i = 0; i < model::kSwatches.size(); ++i) {
    const QString sheet = qs(model::swatch_sheet(model::kSwatches[i], selected == i));
    // Setting a style sheet makes Qt restyle the widget even if the text is the same, so only
    // swatches whose sheet differs are touched.
    if (swatches_[i]->styleSheet() != sheet) swatches_[i]->setStyleSheet(sheet);
  }
}

// The editor is created without a parent, so the caller must place it in a layout or otherwise
// take ownership.
TitleEditor* title_editor(const tavlin_media::title::TitleSpec& card, TitleMessage wrap, const Sender& send) {
  return new TitleEditor(card, wrap, send);
}

}  // namespace tavlin_1::ui::dialogs
