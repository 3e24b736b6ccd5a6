/*
 * Builds the body of the streaming dialog and keeps it in step with the application state. The
 * constructor lays out fixed widgets and ends in sync(), which creates one card for each
 * destination in the settings and fills in every text and value. User actions travel the other
 * way: each handler sends a message and changes no widget itself, so a new state shows up when
 * sync() runs again. The handlers listen to signals Qt emits for user actions, not for values set
 * in code, which keeps sync() from sending its own updates back as edits.
 */
#include "tavlin_studio_ui/dialogs/stream.hpp"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "tavlin_i18n/i18n.hpp"
#include "tavlin_studio_ui/view/common.hpp"
#include "tavlin_ui/blocks.hpp"
#include "tavlin_ui/chrome.hpp"
#include "tavlin_ui/view.hpp"

namespace tavlin_1::ui {

using tavlin_i18n::t;
using tavlin_i18n::tf;
using tavlin_ui::qs;

// The order here is also the order of the items in each card's combo box: sync() uses an item's
// row as an index into this list, so the two must stay aligned.
const std::vector<settings::Platform>& stream_platforms() {
  using P = settings::Platform;
  static const std::vector<P> list{P::YouTube, P::Twitch, P::Facebook, P::Kick, P::CustomRtmp, P::Srt};
  return list;
}

StreamButton stream_button(bool streaming) {
  return streaming ? StreamButton{t("studio.stream.stop"), true}
                   : StreamButton{t("studio.stream.start"), false};
}

StreamBody::StreamBody(const Zezuvu& app, Sender send, QWidget* parent)
    : QWidget(parent), send_(std::move(send)) {
  setObjectName("studio-stream-body");
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(10);
  hint_ = tavlin_ui::caption_label();
  col->addWidget(hint_);
  auto* cards = new QWidget;
  cards_box_ = new QVBoxLayout(cards);
  cards_box_->setContentsMargins(0, 0, 0, 0);
  cards_box_->setSpacing(8);
  col->addWidget(cards);
  bitrate_ = tavlin_ui::muted_label(12);
  delay_ = tavlin_ui::muted_label(12);
  col->addWidget(bitrate_);
  col->addWidget(delay_);
  toggle_ = new QPushButton;
  toggle_->setObjectName("studio-stream-toggle");
  connect(toggle_, &QPushButton::clicked, this, [this] { send_(msg::ToggleStream{}); });
  col->addWidget(tavlin_ui::dir_row({nullptr, toggle_}));
  // Must come last, since sync() writes to the labels and the button created above and adds the
  // first cards to cards_box_.
  sync(app);
}

// The index is baked into the object name and into every handler, so a card must keep its position
// for as long as it lives. The frame has no parent until sync() adds it to cards_box_.
StreamBody::Card StreamBody::make_card(size_t i) {
  Card c;
  auto* box = new QFrame;
  box->setObjectName(QStringLiteral("studio-destination-%1").arg(i));
  box->setAttribute(Qt::WA_StyledBackground);
  // Selecting by object name keeps the background and rounding on this frame instead of spreading
  // to the widgets inside it. For i = 0 the rule starts with #studio-destination-0.
  box->setStyleSheet(QStringLiteral("#studio-destination-%1 { background: %2; border-radius: 6px; }")
                         .arg(i)
                         .arg(qs(tavlin_ui::css(view::colors::card))));
  c.box = box;
  auto* col = new QVBoxLayout(box);
  col->setContentsMargins(10, 10, 10, 10);
  col->setSpacing(6);
  c.enabled = new QCheckBox;
  c.platform = new QComboBox;
  // Captions start empty because sync() fills them in; the platform's enum value is stored as item
  // data and identifies the item.
  for (auto p : stream_platforms()) c.platform->addItem(QString(), static_cast<int>(p));
  auto* row = tavlin_ui::dir_row({c.enabled, nullptr, c.platform});
  row->box()->setAlignment(Qt::AlignVCenter);
  c.url = new QLineEdit;
  c.key = new QLineEdit;
  c.key->setEchoMode(QLineEdit::Password);  // the stream key is never shown
  // Follows setEchoMode because that call sets this attribute too and could undo it.
  c.key->setAttribute(Qt::WA_InputMethodEnabled, false);
  col->addWidget(row);
  col->addWidget(c.url);
  col->addWidget(c.key);
  connect(c.enabled, &QCheckBox::clicked, this, [this, i](bool on) {
    send_(msg::DestinationChanged{i, destination_field::Enabled{on}});
  });
  // The combo pointer is captured on its own because c is a local that is gone once this function
  // returns.
  connect(c.platform, &QComboBox::activated, this, [this, i, combo = c.platform](int index) {
    // The item's value, not its caption: captions change with the language.
    const auto p = static_cast<settings::Platform>(combo->itemData(index).toInt());
    send_(msg::DestinationChanged{i, destination_field::Platform{p}});
  });
  connect(c.url, &QLineEdit::textEdited, this, [this, i](const QString& s) {
    send_(msg::DestinationChanged{i, destination_field::Url{s.toStdString()}});
  });
  connect(c.key, &QLineEdit::textEdited, this, [this, i](const QString& s) {
    send_(msg::DestinationChanged{i, destination_field::Key{s.toStdString()}});
  });
  return c;
}

void StreamBody::sync(const Zezuvu& app) {
  const auto& list = app.settings.destinations;
  // The list's length is fixed while the dialog is open; cards are only
  // added or dropped at its end.
  while (cards_.size() > list.size()) {
    // Deleting the frame also deletes the controls inside it and removes it from the layout, so
    // popping the entry is all that remains.
    delete cards_.back().box;
    cards_.pop_back();
  }
  while (cards_.size() < list.size()) {
    // The size before the push is the new card's index: with two cards present, the third gets i =
    // 2.
    cards_.push_back(make_card(cards_.size()));
    cards_box_->addWidget(cards_.back().box);
  }
  view::set_text(hint_, t("studio.stream.hint"));
  for (size_t i = 0; i < list.size(); ++i) {
    const auto& d = list[i];
    Card& c = cards_[i];
    c.enabled->setText(qs(tf("studio.stream.destination", {{"n", std::to_string(i + 1)}})));
    if (c.enabled->isChecked() != d.enabled) {
      const QSignalBlocker quiet(c.enabled);
      c.enabled->setChecked(d.enabled);
    }
    {
      // Renaming the current item or moving the selection emits change signals, so the combo stays
      // silent for this whole block.
      const QSignalBlocker quiet(c.platform);
      for (int k = 0; k < c.platform->count(); ++k) {
        const QString name = qs(settings::to_string(stream_platforms()[static_cast<size_t>(k)]));
        if (c.platform->itemText(k) != name) c.platform->setItemText(k, name);
      }
      // Gives -1 for a platform that is not in the list, which leaves the combo with nothing
      // selected.
      const int at = c.platform->findData(static_cast<int>(d.platform));
      // While the popup is open the selection is left alone, so a refresh does not move it under
      // the user; a later sync() catches up.
      if (!c.platform->view()->isVisible() && c.platform->currentIndex() != at)
        c.platform->setCurrentIndex(at);
    }
    c.url->setPlaceholderText(qs(t("studio.stream.url")));
    c.key->setPlaceholderText(qs(t("studio.stream.key")));
    view::show_field(c.url, d.url);
    view::show_field(c.key, d.key);
  }
  view::set_text(bitrate_,
                 tf("studio.settings.bitrate_value", {{"kbps", std::to_string(app.settings.bitrate_kbps)}}));
  view::set_text(delay_,
                 tf("studio.stream.delay_value", {{"secs", std::to_string(app.settings.stream_delay_secs)}}));
  // Streaming counts as on while at least one output exists, so the button follows the real state
  // and not the last click.
  const auto b = stream_button(!app.stream_outputs.empty());
  view::set_text(toggle_, b.text);
  tavlin_ui::set_button_style(toggle_,
                              b.danger ? tavlin_ui::ButtonStyle::Danger : tavlin_ui::ButtonStyle::Primary);
}

}  // namespace tavlin_1::ui
