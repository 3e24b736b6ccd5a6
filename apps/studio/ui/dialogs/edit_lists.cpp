// The layers tab (up to four layer cards) and the triggers tab (three
// action lists and the composer).
#include <QAbstractItemView>
#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "tavlin_studio_ui/dialogs/edit_tabs.hpp"
#include "tavlin_ui/chrome.hpp"

namespace tavlin_1::ui::edit {

namespace model = edit_model;
using engine::actions::Action;
using engine::actions::TriggerWhen;
using tavlin_i18n::t;
using tavlin_ui::qs;

namespace {

// Refills a pick list when its entries changed (not while it is open) and
// shows entry `index`, or the placeholder for none. Sends nothing.
void show_choices(QComboBox* box, std::vector<std::string>& shown, const std::vector<std::string>& entries,
                  std::optional<size_t> index) {
  // Held for the whole function, so neither the refill nor the selection is announced.
  const QSignalBlocker quiet(box);
  if (shown != entries && !box->view()->isVisible()) {
    box->clear();
    for (auto& e : entries) box->addItem(qs(e));
    // Updated in the same step as the box, so callers can use shown to turn a position in the box
    // into its entry. While the list is open both keep the old contents.
    shown = entries;
  }
  // An absent or too large index becomes -1, which makes the combo box show its placeholder. With
  // three entries, index 2 selects the last one and index 3 gives -1.
  const int want = index && *index < shown.size() ? static_cast<int>(*index) : -1;
  if (box->currentIndex() != want) box->setCurrentIndex(want);
}

QPushButton* cross(int px) {
  auto* b = new QPushButton(QStringLiteral("✕"));
  // Zero means the default font size: the layer cards pass 0 and the trigger rows pass 11.
  if (px) view::set_px(b, px);
  tavlin_ui::set_button_style(b, tavlin_ui::ButtonStyle::Text);
  return b;
}

}  // namespace

// ---- layers ------------------------------------------------------------------------------------

LayerCard::LayerCard(size_t index, Sender send, QWidget* parent)
    : QFrame(parent), index_(index), send_(std::move(send)) {
  // The style sheet selects by this object name, so the background applies to the card and not to
  // the widgets inside it. Changing the name means changing the selector as well.
  setObjectName("studio-layer-card");
  setStyleSheet(QStringLiteral("#studio-layer-card { background: %1; border-radius: 6px; }")
                    .arg(qs(tavlin_ui::css(view::colors::card))));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(8, 8, 8, 8);
  col->setSpacing(6);
  title_ = new QLabel;
  view::set_px(title_, 13);
  source_ = new QComboBox;
  view::set_px(source_, 12);
  connect(source_, &QComboBox::activated, this, [this](int i) {
    // The box position is used as an index into choices_, which show_choices keeps equal to the
    // entries on display.
    if (i >= 0 && static_cast<size_t>(i) < choices_.size())
      send_(msg::EditChanged{model::with_source(index_, layer_, choices_[static_cast<size_t>(i)])});
  });
  remove_ = cross(0);
  connect(remove_, &QPushButton::clicked, this,
          [this] { send_(msg::EditChanged{edit_field::LayerRemove{index_}}); });
  auto* head = tavlin_ui::dir_row({title_, source_, remove_});
  head->box()->setContentsMargins(0, 0, 0, 0);
  head->box()->setSpacing(8);
  head->box()->setAlignment(Qt::AlignVCenter);
  head->box()->setStretchFactor(source_, 1);
  col->addWidget(head);
  // The table decides which caption and key go with which slot of the layer's rectangle. Sliders
  // are stored by slot and not by table position, so the rows below and sync can index rect_ the
  // same way as layer.rect.
  for (size_t k = 0; k < 4; ++k) {
    const auto& entry = model::kRect[k];
    const size_t slot = entry.slot;
    rect_[slot] = new PlainSlider(
        std::string(entry.key), dialogs::SliderScale{0, 1, 0.01f},
        [this, slot](float v) { send_(msg::EditChanged{model::with_rect(index_, layer_, slot, v)}); });
  }
  // Slots 0 and 1 share the first row, slots 2 and 3 the second.
  for (auto [a, b] : {std::pair{0, 1}, std::pair{2, 3}}) {
    auto* row = tavlin_ui::dir_row({rect_[a], rect_[b]});
    row->box()->setContentsMargins(0, 0, 0, 0);
    row->box()->setSpacing(10);
    row->box()->setStretchFactor(rect_[a], 1);
    row->box()->setStretchFactor(rect_[b], 1);
    col->addWidget(row);
  }
}

void LayerCard::sync(const engine::LayerConfig& layer, const std::vector<model::Source>& sources) {
  // The source box and the four sliders build their messages from this copy. It must be renewed
  // first, or moving one slider could carry outdated values for the others.
  layer_ = layer;
  view::set_text(title_, model::layer_title(index_));
  if (source_->placeholderText() != qs(t("studio.edit.layer_source")))
    source_->setPlaceholderText(qs(t("studio.edit.layer_source")));
  const auto entries = model::layer_choices(sources, layer.source);
  // Stays unset for a layer without a source, which makes the box show its placeholder. If an
  // entry occurs twice, the later position wins because the loop does not stop at a match.
  std::optional<size_t> at;
  if (!layer.source.empty())
    for (size_t i = 0; i < entries.size(); ++i)
      if (entries[i] == layer.source) at = i;
  show_choices(source_, choices_, entries, at);
  for (size_t slot = 0; slot < 4; ++slot)
    rect_[slot]->show_value(layer.rect[slot], model::percent_text(layer.rect[slot]));
}

LayersTab::LayersTab(const PageState& s, Sender send, QWidget* parent)
    : QWidget(parent), send_(std::move(send)) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(8);
  hint_ = dialogs::label("studio.edit.layers_hint");
  hint_->setWordWrap(true);
  hint_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);  // wraps at the page width
  col->addWidget(hint_);
  auto* cards = new QWidget;
  cards_box_ = new QVBoxLayout(cards);
  cards_box_->setContentsMargins(0, 0, 0, 0);
  cards_box_->setSpacing(8);
  col->addWidget(cards);
  add_ = new QPushButton;
  add_->setObjectName("studio-layer-add");
  tavlin_ui::set_button_style(add_, tavlin_ui::ButtonStyle::Secondary);
  connect(add_, &QPushButton::clicked, this, [this] { send_(msg::EditChanged{edit_field::LayerAdd{}}); });
  auto* add_row = tavlin_ui::dir_row({add_, nullptr});
  add_row->box()->setContentsMargins(0, 0, 0, 0);
  col->addWidget(add_row);
  sync(s);
}

void LayersTab::sync(const PageState& s) {
  const auto& layers = s.edit.draft->layers;
  hint_->sync();
  // Cards are by position: card i always shows layer i.
  while (cards_.size() > layers.size()) {
    // Deleting a widget also takes it out of its layout, so cards_box_ needs no separate call.
    // Removal works from the end: with three cards and one layer, cards 2 and 1 go and card 0 is
    // reused.
    delete cards_.back();
    cards_.pop_back();
  }
  while (cards_.size() < layers.size()) {
    // The new card's index is the current count, read before the push, so it equals the card's
    // position in cards_. A new card is blank until the loop below syncs it.
    cards_.push_back(new LayerCard(cards_.size(), send_));
    cards_box_->addWidget(cards_.back());
  }
  if (!layers.empty()) {
    // Worked out once for all cards, and skipped when there are no layers to show.
    const auto sources = model::eligible_sources(s.inputs, s.edit.id);
    for (size_t i = 0; i < layers.size(); ++i) cards_[i]->sync(layers[i], sources);
  }
  view::set_visible(add_, model::can_add_layer(layers.size()));
  view::set_text(add_, "+ " + t("studio.edit.layer_add"));
}

// ---- triggers ----------------------------------------------------------------------------------

TriggersTab::TriggersTab(const PageState& s, Sender send, QWidget* parent)
    : QWidget(parent), send_(std::move(send)), catalogue_(action_catalogue()) {
  // The catalogue is fetched once in the initialiser list and kept, because positions in the
  // action box are positions in catalogue_. Fetching it again without refilling the box could make
  // a choice pick a different action.
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(10);
  hint_ = dialogs::label("studio.trigger.hint");
  hint_->setWordWrap(true);
  hint_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);  // wraps at the page width
  col->addWidget(hint_);
  for (auto& list : lists_) {
    auto* block = new QWidget;
    auto* bc = new QVBoxLayout(block);
    bc->setContentsMargins(0, 0, 0, 0);
    bc->setSpacing(4);
    list.heading = new QLabel;
    view::set_px(list.heading, 13);
    bc->addWidget(list.heading);
    list.rows = new QWidget;
    list.box = new QVBoxLayout(list.rows);
    list.box->setContentsMargins(0, 0, 0, 0);
    list.box->setSpacing(4);
    bc->addWidget(list.rows);
    col->addWidget(block);
  }

  auto* composer = new QFrame;
  composer->setObjectName("studio-trigger-composer");
  composer->setStyleSheet(QStringLiteral("#studio-trigger-composer { background: %1; border-radius: 0; }")
                              .arg(qs(tavlin_ui::css(view::colors::card))));
  auto* cc = new QVBoxLayout(composer);
  cc->setContentsMargins(8, 8, 8, 8);
  cc->setSpacing(6);
  std::vector<QWidget*> moment_row;
  for (size_t i = 0; i < moments_.size(); ++i) {
    auto* b = new QPushButton;
    view::set_px(b, 11);
    const TriggerWhen when = model::kMoments[i].when;
    // The moment is fixed per button, while pending_ is read at the click, so the message builds
    // on the composer state from the last sync.
    connect(b, &QPushButton::clicked, this,
            [this, when] { send_(msg::EditChanged{model::moment_pressed(pending_, when)}); });
    moments_[i] = b;
    moment_row.push_back(b);
  }
  moment_row.push_back(nullptr);
  auto* mrow = tavlin_ui::dir_row(moment_row);
  mrow->box()->setContentsMargins(0, 0, 0, 0);
  mrow->box()->setSpacing(4);
  cc->addWidget(mrow);

  actions_ = new QComboBox;
  actions_->setObjectName("studio-trigger-actions");
  view::set_px(actions_, 12);
  // The entry at the chosen position, not the first one with its text.
  connect(actions_, &QComboBox::activated, this, [this](int i) {
    if (i < 0) return;
    if (auto draft = model::action_chosen(pending_, catalogue_, static_cast<size_t>(i)))
      send_(msg::EditChanged{*draft});
  });
  add_ = new QPushButton;
  add_->setObjectName("studio-trigger-add");
  tavlin_ui::set_button_style(add_, tavlin_ui::ButtonStyle::Primary);
  connect(add_, &QPushButton::clicked, this, [this] { send_(msg::EditChanged{edit_field::TriggerAdd{}}); });
  auto* arow = tavlin_ui::dir_row({actions_, add_});
  arow->box()->setContentsMargins(0, 0, 0, 0);
  arow->box()->setSpacing(6);
  arow->box()->setStretchFactor(actions_, 1);
  cc->addWidget(arow);
  col->addWidget(composer);
  sync(s);
}

// Reads the texts back from the labels, so the result is what is on screen, in the language of the
// last rebuild. The enum value is used directly as an index into lists_.
std::vector<std::string> TriggersTab::entries(TriggerWhen w) const {
  std::vector<std::string> out;
  for (auto* l : lists_[static_cast<size_t>(w)].labels) out.push_back(l->text().toStdString());
  return out;
}

// Updates the heading on each call but rebuilds the rows just when needed. Both lists_ and
// model::kMoments are indexed by the enum value, so their order has to follow TriggerWhen.
void TriggersTab::sync_list(TriggerWhen w, const std::vector<Action>& actions, bool relabel) {
  List& list = lists_[static_cast<size_t>(w)];
  view::set_text(list.heading, t(model::kMoments[static_cast<size_t>(w)].key));
  // With unchanged actions, a language change still forces a rebuild when there are rows, because
  // their labels are translated text. An unchanged empty list has nothing to relabel and returns
  // here.
  if (actions == list.shown && !(relabel && !list.labels.empty())) return;
  // Rows are few and cheap: made again whenever the list changes, so each
  // ✕ carries the index it shows.
  while (QLayoutItem* item = list.box->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  list.labels.clear();
  list.removes.clear();
  for (size_t i = 0; i < actions.size(); ++i) {
    auto* label = new QLabel(qs(action_label(actions[i])));
    view::set_px(label, 12);
    auto* remove = cross(11);
    // Sends the position and not the action, so one of two identical actions can be removed on its
    // own.
    connect(remove, &QPushButton::clicked, this, [this, w, i] {
      send_(msg::EditChanged{edit_field::TriggerRemove{w, i}});
    });
    auto* row = tavlin_ui::dir_row({label, remove, nullptr});
    row->box()->setContentsMargins(0, 0, 0, 0);
    row->box()->setSpacing(6);
    row->box()->setAlignment(Qt::AlignVCenter);
    list.box->addWidget(row);
    list.labels.push_back(label);
    list.removes.push_back(remove);
  }
  // Stored last as the basis for the next comparison.
  list.shown = actions;
}

void TriggersTab::sync(const PageState& s) {
  // The moment buttons and the action box derive their messages from this copy, and the rest of
  // this function reads it too.
  pending_ = s.edit.trigger;
  hint_->sync();
  const auto& triggers = s.edit.draft->triggers;
  const std::string language = tavlin_i18n::snapshot().code;
  // Has to run before language_ is updated further down. Otherwise the comparison would already be
  // false after a language change and the rows would keep their old wording.
  for (const auto& m : model::kMoments) sync_list(m.when, triggers.list(m.when), language != language_);

  const TriggerWhen target = model::target_moment(pending_);
  for (size_t i = 0; i < moments_.size(); ++i) {
    view::set_text(moments_[i], t(model::kMoments[i].key));
    view::active_style(moments_[i], view::colors::accent, model::kMoments[i].when == target);
  }
  // The entries depend on the language alone, since the catalogue is fixed. The count test covers
  // the first fill.
  if (language != language_ || actions_->count() == 0) {
    const QSignalBlocker quiet(actions_);
    actions_->clear();
    for (auto& a : catalogue_) actions_->addItem(qs(action_label(a)));
    actions_->setPlaceholderText(qs(t("studio.trigger.choose")));
    language_ = language;
  }
  const auto shown = model::shown_action(pending_, catalogue_);
  // Computed after a possible refill, which resets the selection. With no action to show, -1
  // brings up the placeholder.
  const int want = shown ? static_cast<int>(*shown) : -1;
  if (actions_->currentIndex() != want) {
    const QSignalBlocker quiet(actions_);
    actions_->setCurrentIndex(want);
  }
  // Adding sends no data of its own, so the button is enabled just while the composer holds a
  // pending action.
  add_->setEnabled(pending_.has_value());
  view::set_text(add_, t("common.add"));
}

}  // namespace tavlin_1::ui::edit
