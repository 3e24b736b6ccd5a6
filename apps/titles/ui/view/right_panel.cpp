/*
 * Builds the right-hand column: the take button and on-air mark on top, then three tabs over a
 * scroll area with the layer, playout and data panels. User input leaves as messages through Send,
 * and sync brings App's state back into the widgets. RightPanel::sync updates only the panel whose
 * tab is shown, so a hidden one keeps old values until it is chosen. DataPanel also keeps a list
 * of row buttons that its sync grows, shrinks and relabels to fit the loaded table.
 */
#include "tavlin_titles_ui/view/right_panel.hpp"

#include <tavlin_i18n/i18n.hpp>

namespace tavlin_5::view {

using tavlin_i18n::t;
using tavlin_ui::set_text;
using tavlin_ui::set_visible;

TimerRow::TimerRow(std::string caption_key, std::function<Message(bool)> on,
                   std::function<Message(std::string)> secs, Send send, QWidget* parent)
    : QWidget(parent), caption_key_(std::move(caption_key)) {
  // The two functions turn the switch and the typed seconds into messages, which lets one class
  // serve both the refresh and the auto-next timer.
  check_ = new Check(12, [send, on](bool b) { send(on(b)); });
  check_->setProperty("titles", "small");
  seconds_ = new Field([send, secs](std::string s) { send(secs(std::move(s))); });
  seconds_->setFixedWidth(48);
  unit_ = label();
  unit_->setWordWrap(false);
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  box->addWidget(row({check_, nullptr, seconds_, unit_}, 4));
}

// The seconds arrive as text, so the field can show exactly what App holds without formatting a
// number.
void TimerRow::sync(bool on, std::string_view secs) {
  check_->sync(t(caption_key_), on);
  seconds_->sync(secs);
  set_text(unit_, t("titles.data.seconds"));
}

DataPanel::DataPanel(Send send, QWidget* parent) : QWidget(parent), send_(send) {
  auto* hint = labels_.add(label(), "titles.data.hint");
  auto* open =
      labels_.add(small_button({}, [send] { send(message::PickDataFile{}); }), "titles.data.open_file");
  address_ = new Field([send](std::string s) { send(message::DataUrl{std::move(s)}); });
  address_->setPlaceholderText(QStringLiteral("https://…/data.json"));
  // Return does the same as the Connect button. DataConnect carries no address; the text travels
  // separately in DataUrl.
  connect(address_, &QLineEdit::returnPressed, this, [send] { send(message::DataConnect{}); });
  connect_ = labels_.add(small_button({}, [send] { send(message::DataConnect{}); }), "titles.data.connect");
  auto* address_row = row({address_, connect_}, 4);
  address_row->box()->setStretchFactor(address_, 1);
  source_name_ = text_label(12);
  // Ignoring the width hint keeps a long source name from widening the panel; the stretch factor
  // below gives the label the spare room instead.
  source_name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  auto* clear = text_button("✕", 11, {5, 10}, [send] { send(message::DataClear{}); });
  auto* sr = row({source_name_, clear}, 4);
  sr->box()->setStretchFactor(source_name_, 1);
  source_row_ = sr;
  loading_ = labels_.add(label(), "titles.loading");
  error_ = text_label(11);
  error_->setWordWrap(true);
  tavlin_ui::set_colour(error_, colors::alert);
  columns_ = label();
  auto* prev =
      labels_.add(small_button({}, [send] { send(message::DataStep{-1}); }), "titles.data.prev", "◀ ");
  row_of_ = text_label(12);
  row_of_->setAlignment(Qt::AlignCenter);
  // Left out of labels_ because its arrow follows the text, while the previous button has its
  // arrow in front as a prefix. sync writes this caption itself.
  next_ = small_button({}, [send] { send(message::DataStep{1}); });
  auto* nav = row({prev, row_of_, next_}, 4);
  nav->box()->setStretchFactor(row_of_, 1);
  poll_ = new TimerRow(
      "titles.data.refresh", [](bool b) -> Message { return message::DataPoll{b}; },
      [](std::string s) -> Message { return message::DataPollSecs{std::move(s)}; }, send);
  auto_ = new TimerRow(
      "titles.data.auto_next", [](bool b) -> Message { return message::DataAutoNext{b}; },
      [](std::string s) -> Message { return message::DataAutoSecs{std::move(s)}; }, send);
  auto* rows = new QWidget;
  rows_box_ = new QVBoxLayout(rows);
  rows_box_->setContentsMargins(0, 0, 0, 0);
  rows_box_->setSpacing(3);
  source_part_ = column({columns_, nav, poll_, auto_, rows}, 8);
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(8);
  for (QWidget* w :
       std::initializer_list<QWidget*>{hint, open, address_row, source_row_, loading_, error_, source_part_})
    box->addWidget(w);
  box->addStretch(1);
}

void DataPanel::sync(const App& app) {
  labels_.sync();
  set_text(next_, t("titles.data.next") + " ▶");
  address_->sync(app.data_url);
  bool source = app.data_source.has_value();
  set_visible(source_row_, source);
  if (source) set_text(source_name_, source_name(*app.data_source));
  set_visible(loading_, app.data_loading);
  set_visible(error_, app.data_error.has_value());
  if (app.data_error) set_text(error_, tavlin_i18n::tf("titles.data.error", {{"error", *app.data_error}}));
  set_visible(source_part_, source);
  // Without a source the table part is hidden, so the row list is left as it is.
  if (!source) return;
  std::string list = columns_list(app.data_table, app.template_.fields());
  if (list.empty()) list = t("titles.data.no_match");
  set_text(columns_, tavlin_i18n::tf("titles.data.columns", {{"list", list}}));
  size_t total = app.data_table.rows.size();
  // Rows count from 0 inside and from 1 on screen: index 3 of 10 rows shows as 4 of 10, and no
  // chosen row shows as 0.
  size_t n = app.data_row ? *app.data_row + 1 : 0;
  set_text(row_of_, tavlin_i18n::tf("titles.data.row_of",
                                    {{"n", std::to_string(n)}, {"total", std::to_string(total)}}));
  poll_->sync(app.data_poll, app.data_poll_secs);
  auto_->sync(app.data_auto, app.data_auto_secs);
  // Caps the number of buttons, while the row counter above still gives the full total.
  size_t listed = std::min(total, kListedRows);
  // Buttons and texts are touched only when listed_ reports a different table. The style loop
  // further down relies on rows_ then holding exactly the listed number of buttons.
  if (listed_(app.data_table)) {
    while (rows_.size() < listed) {
      // Each button keeps its position for good and sends it on a click. That stays right because
      // buttons are added and removed only at the end; going from 5 rows to 3 deletes numbers 4
      // and 3.
      size_t i = rows_.size();
      auto* b = new QPushButton;
      tavlin_ui::set_inset(b, {4, 6});
      tavlin_ui::set_px(b, 12);
      b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
      connect(b, &QPushButton::clicked, b, [send = send_, i] { send(message::DataRow{i}); });
      rows_box_->addWidget(b);
      rows_.push_back(b);
    }
    while (rows_.size() > listed) {
      // Deleting a widget also takes it out of its parent and layout, so rows_ is the only list
      // left to update.
      delete rows_.back();
      rows_.pop_back();
    }
    for (size_t i = 0; i < listed; ++i) set_text(rows_[i], row_text(i, app.data_table.rows[i]));
  }
  // Runs on every sync, since the chosen row can change while the table stays the same. With no
  // row chosen the comparison is false for every button.
  for (size_t i = 0; i < listed; ++i)
    tavlin_ui::set_button_style(
        rows_[i], app.data_row == i ? tavlin_ui::ButtonStyle::Primary : tavlin_ui::ButtonStyle::Secondary);
}

RightPanel::RightPanel(Send send, QWidget* parent) : QFrame(parent) {
  setFixedWidth(360);
  tavlin_ui::apply_panel(this, tavlin_ui::theme());
  take_ = new QPushButton;
  tavlin_ui::set_px(take_, 15);
  tavlin_ui::set_inset(take_, {10, 10});
  take_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(take_, &QPushButton::clicked, this, [send] { send(message::Take{}); });
  on_air_ = labels_.add(text_label(12), "titles.on_air", "● ");
  tavlin_ui::set_colour(on_air_, colors::alert);
  // The position of a key is also the RightTab value its tab sends and the index RightPanel::sync
  // compares with, so the three orders must agree.
  const char* keys[] = {"titles.tab.layer", "titles.playout", "titles.tab.data"};
  for (size_t i = 0; i < 3; ++i)
    tabs_[i] = labels_.add(view::tab({}, [send, i] { send(message::SelectTab{RightTab(i)}); }), keys[i]);
  properties_ = new PropertiesPanel(send);
  playout_ = new PlayoutPanel(send);
  data_ = new DataPanel(send);
  auto* content = new QWidget;
  auto* content_box = new QVBoxLayout(content);
  content_box->setContentsMargins(0, 0, 12, 0);  // room for the scroll bar
  content_box->setSpacing(0);
  content_box->addWidget(properties_);
  content_box->addWidget(playout_);
  content_box->addWidget(data_);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setWidget(content);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  tavlin_ui::thin_scroll_bar(scroll);
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(10, 10, 10, 10);
  box->setSpacing(8);
  box->addWidget(column({take_, on_air_}, 6));
  box->addWidget(row({tabs_[0], tabs_[1], tabs_[2]}, 4));
  box->addWidget(scroll, 1);
}

void RightPanel::sync(const App& app) {
  labels_.sync();
  set_text(take_, t(app.on_air ? "titles.take_off" : "titles.take_on"));
  tavlin_ui::set_button_style(take_,
                              app.on_air ? tavlin_ui::ButtonStyle::Danger : tavlin_ui::ButtonStyle::Primary);
  set_visible(on_air_, app.on_air);
  // Values above 2 are treated as 2, so one panel is visible whatever the tab value.
  size_t shown = std::min<size_t>(size_t(app.right_tab), 2);
  for (size_t i = 0; i < 3; ++i) show_tab(tabs_[i], i == shown);
  set_visible(properties_, shown == 0);
  set_visible(playout_, shown == 1);
  set_visible(data_, shown == 2);
  // Passing false loses no language change, because PropertiesPanel compares the language code in
  // its own snapshot.
  if (shown == 0) properties_->sync(app, false);
  if (shown == 1) playout_->sync(app);
  if (shown == 2) data_->sync(app);
}

}  // namespace tavlin_5::view
