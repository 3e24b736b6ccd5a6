/*
 * The left-hand panel: the list of sources, the form that adds one, manual messages, moderation
 * words, blocked people and the remote moderation links. The constructor builds the fixed widgets
 * once and wires them to messages; sync then fills them from the App. The source and
 * blocked-person lists vary in length, so sync creates rows as they are needed and hides the spare
 * ones instead of deleting them. Rows and buttons identify their item by position, which is why
 * each sync must refill the visible rows from the current lists.
 */
#include "tavlin_social_ui/window/sources_panel.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "tavlin_i18n/i18n.hpp"
#include "tavlin_social/text/text.hpp"
#include "tavlin_social/view/view_model.hpp"
#include "tavlin_ui/flow.hpp"

namespace tavlin_4::ui {

using tavlin_i18n::t;
using tavlin_i18n::tf;
using tavlin_ui::dir_row;
using tavlin_ui::set_text;
using tavlin_ui::set_visible;

namespace {

// The label is shown as written. The hint, first and second are translation keys, passed through t
// when the form is synced.
struct KindText {
  std::string_view label, hint, first, second;  // second empty: one field
};
// Indexed by the value of NewKind, both for the buttons and for the open form, so the entries must
// stay in the order of that enum.
constexpr KindText KINDS[NEW_KIND_COUNT] = {
    {"Twitch", "social.twitch_hint", "social.twitch_channel", ""},
    {"YouTube", "social.youtube_hint", "social.youtube_video", "social.youtube_key"},
    {"Facebook", "social.facebook_hint", "social.facebook_video", "social.facebook_token"},
    {"Bluesky", "social.bluesky_hint", "social.bluesky_query", ""},
    {"Kick", "social.kick_hint", "social.kick_channel", ""},
    {"RSS", "social.rss_hint", "social.rss_url", ""},
    {"IRC", "social.irc_hint", "social.irc_server", "social.irc_channel"},
};
// The first index is shared with WORD_PLACEHOLDERS, with the message chosen in the panel's
// constructor and with the texts array in sync: 0 blocked, 1 only keywords, 2 auto approve.
// Reordering one means reordering all of them.
constexpr std::string_view WORD_KEYS[3][2] = {{"social.blocked", "social.blocked_hint"},
                                              {"social.only_keywords", "social.only_keywords_hint"},
                                              {"social.auto_approve", "social.auto_approve_hint"}};
constexpr const char* WORD_PLACEHOLDERS[3] = {"spam, …", "#tavlin, …", "#pergunta, …"};

QLabel* heading() { return plain(14); }

}  // namespace

// The callbacks read index_ through this when they run, not when they are made, so the row can be
// handed another source later. The index is set by sync, which the panel calls right after
// creating a row.
SourceRow::SourceRow(Sender send, QWidget* parent) : QFrame(parent) {
  mark_ = plain(12);
  badge_ = badge();
  summary_ = plain(12);
  // Ignored makes the layout disregard the text's own width, so a long summary cannot push the row
  // wider than the panel. The stretch factor below gives it the space the other widgets leave.
  summary_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  enabled_ = check([this, send](bool on) { send(msg::ToggleSource{index_, on}); });
  remove_ = button(11, ButtonStyle::Text, [this, send] { send(msg::RemoveSource{index_}); });
  set_text(remove_, "✕");
  row_ = dir_row({mark_, badge_, summary_, enabled_, remove_});
  row_->box()->setSpacing(6);
  row_->box()->setStretchFactor(summary_, 1);
  failure_ = plain(10, {224, 48, 58}, true);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(8, 6, 8, 6);
  col->setSpacing(2);
  col->addWidget(row_);
  col->addWidget(failure_);
  card_look(this);
}

// The index must be below the number of saved sources, since it is used without a check. After a
// source is removed, the later ones move up and each row takes over the source now at its
// position.
void SourceRow::sync(const App& app, size_t index) {
  index_ = index;
  const auto& [on, config] = app.saved.sources[index];
  const view::StatusMark mark = view::status_mark(app, index);
  set_text(mark_, mark.glyph);
  tavlin_ui::set_colour(mark_, mark.colour);
  // The position of the config's active alternative is used directly as a Platform, so the two
  // must be declared in the same order.
  show_badge(badge_, model::Platform(config.index()));
  set_text(summary_, model::summary(config));
  tavlin_ui::set_checked(enabled_, on);
  set_visible(failure_, mark.failure.has_value());
  // The old failure text is left in place when there is none, as the label is hidden then.
  if (mark.failure) set_text(failure_, *mark.failure);
  row_->sync();
}

// The sender is also kept in send_, because sync needs it for rows created after construction.
SourcesPanel::SourcesPanel(Sender send, QWidget* parent) : QFrame(parent), send_(send) {
  setFixedWidth(320);
  tavlin_ui::apply_panel(this, tavlin_ui::theme());
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(1, 1, 1, 1);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  tavlin_ui::thin_scroll_bar(scroll);
  outer->addWidget(scroll);
  auto* content = new QWidget;
  content->setObjectName("sourcesContent");
  // The selector names this one widget, so the transparent background is not passed on to the
  // fields and buttons inside it.
  content->setStyleSheet("#sourcesContent { background: transparent; }");
  scroll->setWidget(content);
  auto* col = new QVBoxLayout(content);
  col->setContentsMargins(10, 10, 10, 10);
  col->setSpacing(8);

  heading_ = heading();
  col->addWidget(heading_);
  auto* list_box = new QWidget;
  list_ = column(list_box, 6);
  col->addWidget(list_box);

  add_label_ = plain(12);
  col->addWidget(add_label_);
  kinds_box_ = new QWidget;
  auto* flow = new tavlin_ui::FlowLayout(4, 4);
  kinds_box_->setLayout(flow);
  for (int k = 0; k < NEW_KIND_COUNT; ++k) {
    // k is captured by value, so each button keeps its own kind after the loop has moved on.
    kinds_[k] = button(12, ButtonStyle::Secondary, [send, k] { send(msg::NewSource{NewKind(k)}); });
    set_text(kinds_[k], KINDS[k].label);
    flow->addWidget(kinds_[k]);
  }
  col->addWidget(kinds_box_);

  form_ = new QFrame;
  card_look(form_);
  auto* form_col = new QVBoxLayout(form_);
  form_col->setContentsMargins(8, 8, 8, 8);
  form_col->setSpacing(6);
  form_hint_ = plain(11, view::GREY, true);
  form_col->addWidget(form_hint_);
  for (size_t i = 0; i < 2; ++i) {
    // Both fields send the same message and differ in i, which matches the index into
    // new_source->fields that sync reads back.
    form_fields_[i] = field(12, [send, i](std::string text) { send(msg::SourceField{i, std::move(text)}); });
    form_col->addWidget(form_fields_[i]);
  }
  form_cancel_ = button(12, ButtonStyle::Secondary, [send] { send(msg::CancelSource{}); });
  form_add_ = button(12, ButtonStyle::Primary, [send] { send(msg::AddSource{}); });
  form_row_ = dir_row({form_cancel_, form_add_, nullptr});
  form_row_->box()->setSpacing(6);
  form_col->addWidget(form_row_);
  col->addWidget(form_);

  col->addSpacing(10);
  manual_heading_ = heading();
  col->addWidget(manual_heading_);
  manual_name_ = field(12, [send](std::string text) { send(msg::ManualName{std::move(text)}); });
  col->addWidget(manual_name_);
  manual_text_ = field(12, [send](std::string text) { send(msg::ManualText{std::move(text)}); });
  // Enter in the text field sends the same message as the add button, so both ways of adding go
  // through one path.
  QObject::connect(manual_text_, &QLineEdit::returnPressed, manual_text_,
                   [send] { send(msg::SendManual{}); });
  manual_add_ = button(12, ButtonStyle::Primary, [send] { send(msg::SendManual{}); });
  manual_row_ = dir_row({manual_text_, manual_add_});
  manual_row_->box()->setSpacing(4);
  col->addWidget(manual_row_);

  col->addSpacing(10);
  moderation_heading_ = heading();
  col->addWidget(moderation_heading_);
  for (int i = 0; i < 3; ++i) {
    word_labels_[i] = plain(12);
    word_hints_[i] = plain(11, view::GREY, true);
    // One callback serves the three fields; i decides which message carries the text. Exactly one
    // branch runs, so the text is moved once.
    words_[i] = field(12, [send, i](std::string text) {
      if (i == 0) send(msg::Blocked{std::move(text)});
      if (i == 1) send(msg::OnlyKeywords{std::move(text)});
      if (i == 2) send(msg::AutoApprove{std::move(text)});
    });
    words_[i]->setPlaceholderText(QString::fromUtf8(WORD_PLACEHOLDERS[i]));
    col->addWidget(word_labels_[i]);
    col->addWidget(word_hints_[i]);
    col->addWidget(words_[i]);
    // The filtered count belongs to the only-keywords field, so it is placed directly beneath it
    // and above the auto-approve label.
    if (i == 1) {
      filtered_ = plain(11, view::GREY);
      col->addWidget(filtered_);
    }
  }
  blocked_label_ = plain(12);
  blocked_hint_ = plain(11, view::GREY, true);
  col->addWidget(blocked_label_);
  col->addWidget(blocked_hint_);
  auto* blocked_box = new QWidget;
  blocked_list_ = column(blocked_box, 4);
  col->addWidget(blocked_box);

  col->addSpacing(10);
  remote_heading_ = heading();
  col->addWidget(remote_heading_);
  lan_ = check([send](bool on) { send(msg::Lan{on}); });
  col->addWidget(lan_);
  // The link is read from local_copy_ at the time of the press, so it follows changes of port and
  // key stored by sync.
  local_link_ = button(11, ButtonStyle::Text, [this, send] { send(msg::CopyLink{local_copy_}); });
  col->addWidget(local_link_, 0, Qt::AlignLeft);
  remote_hint_ = plain(11, view::GREY, true);
  col->addWidget(remote_hint_);
  network_link_ = plain(11);
  // A long address would otherwise set the least width of the row and squeeze out the copy button.
  network_link_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  copy_network_ = button(11, ButtonStyle::Text, [this, send] { send(msg::CopyLink{network_copy_}); });
  set_text(copy_network_, "⧉");
  network_row_ = dir_row({network_link_, copy_network_});
  network_row_->box()->setStretchFactor(network_link_, 1);
  col->addWidget(network_row_);
  server_error_ = plain(11, {224, 48, 58}, true);
  col->addWidget(server_error_);
  col->addStretch(1);
}

// Shows the whole state again on each call, without tracking what changed. It can run at any time
// after construction, and the row lists only ever grow.
void SourcesPanel::sync(const App& app) {
  set_text(heading_, t("social.sources"));
  const size_t n = app.saved.sources.size();
  while (rows_.size() < n) {
    rows_.push_back(new SourceRow(send_));
    list_->addWidget(rows_.back());
  }
  // With five rows and three sources, rows 0 to 2 are filled and rows 3 and 4 are hidden. A hidden
  // row must not be synced, as its index would lie past the end of the sources.
  for (size_t i = 0; i < rows_.size(); ++i) {
    set_visible(rows_[i], i < n);
    if (i < n) rows_[i]->sync(app, i);
  }

  // The kind buttons and the form take turns: while a new source is being entered, the form stands
  // in place of the buttons.
  set_visible(add_label_, !app.new_source);
  set_visible(kinds_box_, !app.new_source);
  set_visible(form_, app.new_source.has_value());
  set_text(add_label_, t("social.add_source"));
  if (app.new_source) {
    const KindText& k = KINDS[size_t(app.new_source->kind)];
    set_text(form_hint_, t(k.hint));
    form_fields_[0]->setPlaceholderText(tavlin_ui::qs(t(k.first)));
    // Kinds with one field, such as RSS, hide the second. It is a shared widget, so it has to be
    // shown again when a kind with two fields is chosen.
    set_visible(form_fields_[1], !k.second.empty());
    if (!k.second.empty()) form_fields_[1]->setPlaceholderText(tavlin_ui::qs(t(k.second)));
    // The second field holds a key for YouTube and a token for Facebook, so it is masked for
    // those. For IRC it holds the channel and stays readable.
    const bool masked = app.new_source->kind == NewKind::YouTube || app.new_source->kind == NewKind::Facebook;
    const auto mode = masked ? QLineEdit::Password : QLineEdit::Normal;
    if (form_fields_[1]->echoMode() != mode) form_fields_[1]->setEchoMode(mode);
    for (int i = 0; i < 2; ++i) tavlin_ui::show_field(form_fields_[i], app.new_source->fields[i]);
  }
  set_text(form_cancel_, t("common.cancel"));
  set_text(form_add_, t("common.add"));
  form_row_->sync();

  set_text(manual_heading_, t("social.manual"));
  manual_name_->setPlaceholderText(tavlin_ui::qs(t("social.manual_name")));
  manual_text_->setPlaceholderText(tavlin_ui::qs(t("social.manual_text")));
  tavlin_ui::show_field(manual_name_, app.manual_name);
  tavlin_ui::show_field(manual_text_, app.manual_text);
  set_text(manual_add_, t("common.add"));
  manual_row_->sync();

  set_text(moderation_heading_, t("social.moderation"));
  // Pointers avoid copying the three strings on each sync. Their order is that of WORD_KEYS.
  const std::string* texts[3] = {&app.saved.blocked, &app.saved.only_keywords, &app.saved.auto_approve};
  for (int i = 0; i < 3; ++i) {
    set_text(word_labels_[i], t(WORD_KEYS[i][0]));
    set_text(word_hints_[i], t(WORD_KEYS[i][1]));
    tavlin_ui::show_field(words_[i], *texts[i]);
  }
  // The count appears only while a keyword filter is set and has held something back; a filter of
  // nothing but blanks counts as unset.
  const bool show_filtered = !text::is_blank(app.saved.only_keywords) && app.filtered > 0;
  set_visible(filtered_, show_filtered);
  if (show_filtered) set_text(filtered_, tf("social.filtered", {{"n", app.filtered}}));

  set_text(blocked_label_, t("social.blocked_users"));
  set_text(blocked_hint_, t("social.blocked_users_hint"));
  const auto& people = app.saved.blocked_users;
  // The hint stands in for the list while nobody is blocked.
  set_visible(blocked_hint_, people.empty());
  // A new row's button keeps j for good. That works because row j is refilled below with person j:
  // if person 0 is unblocked, the former person 1 moves to row 0, whose button sends 0.
  while (blocked_rows_.size() < people.size()) {
    const size_t j = blocked_rows_.size();
    auto* b = badge();
    auto* name = plain(12);
    auto* unblock = button(11, ButtonStyle::Secondary, [send = send_, j] { send(msg::Unblock{j}); });
    auto* row = dir_row({b, name, nullptr, unblock});
    row->box()->setSpacing(6);
    // These four vectors grow together, so one j finds the badge, name, button and row of the same
    // person.
    blocked_badges_.push_back(b);
    blocked_names_.push_back(name);
    unblock_.push_back(unblock);
    blocked_rows_.push_back(row);
    blocked_list_->addWidget(row);
  }
  for (size_t j = 0; j < blocked_rows_.size(); ++j) {
    set_visible(blocked_rows_[j], j < people.size());
    // Spare rows stop here, before people[j] would be read past its end.
    if (j >= people.size()) continue;
    show_badge(blocked_badges_[j], people[j].platform);
    set_text(blocked_names_[j], people[j].name);
    set_text(unblock_[j], t("social.unblock"));
    blocked_rows_[j]->sync();
  }

  set_text(remote_heading_, t("social.remote"));
  lan_->setText(tavlin_ui::qs(t("social.remote_enable")));
  tavlin_ui::set_checked(lan_, app.saved.lan);
  const bool lan = app.saved.lan;
  set_visible(local_link_, !lan);
  set_visible(remote_hint_, lan);
  set_visible(network_row_, lan);
  // Only the link in use is refreshed. The other stored copy may be out of date, but its button is
  // hidden, and it is rebuilt in the same sync that shows it again.
  if (!lan) {
    local_copy_ = view::moderation_link("127.0.0.1", app.saved.port, app.saved.web_key).copy;
    set_text(local_link_, t("social.remote_local") + " ⧉");
  } else {
    const view::Link link = view::moderation_link(view::lan_address(), app.saved.port, app.saved.web_key);
    // The link carries separate texts for copying and for display: the copy button sends this one,
    // while the label shows link.shown.
    network_copy_ = link.copy;
    set_text(remote_hint_, t("social.remote_hint"));
    set_text(network_link_, link.shown);
    network_row_->sync();
  }
  set_visible(server_error_, app.server_error.has_value());
  if (app.server_error) set_text(server_error_, tf("social.server_error", {{"error", *app.server_error}}));
}

}  // namespace tavlin_4::ui
