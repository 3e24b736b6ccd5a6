// Call's dialogs.
#include "tavlin_call_ui/dialogs/layer.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "tavlin/util.hpp"
#include "tavlin_i18n/i18n.hpp"
#include "tavlin_ui/chrome.hpp"

namespace call::ui {

using tavlin_i18n::t;
using tavlin_ui::qs;
using tavlin_ui::set_text;
using tavlin_ui::set_visible;
using tavlin_ui::show_field;
namespace colors = view::colors;
namespace dlg = app::dialog;
using view::Style;

namespace {
constexpr tavlin_ui::Inset inset{5, 10};

QLabel* grey(int px) {
  auto* l = plain_label(px, colors::grey, true);
  l->setWordWrap(true);
  return l;
}
// textEdited fires for typing but not for setText, so writing the state back into the field does
// not send another message and no loop arises.
QLineEdit* text_field(std::function<void(std::string)> edited) {
  auto* f = new QLineEdit;
  QObject::connect(f, &QLineEdit::textEdited, f,
                   [edited = std::move(edited)](const QString& s) { edited(s.toStdString()); });
  return f;
}
// A null entry becomes a stretch that takes the spare width: {nullptr, cancel, save} pushes the
// buttons to the right, {label, field, nullptr} keeps them on the left.
QWidget* hbox(std::initializer_list<QWidget*> items, int spacing) {
  auto* w = new QWidget;
  auto* l = new QHBoxLayout(w);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(spacing);
  for (QWidget* i : items) {
    if (i)
      l->addWidget(i, 0, Qt::AlignVCenter);
    else
      l->addStretch(1);
  }
  return w;
}
// A check box and its caption, which wraps (a QCheckBox's own text does
// not, and would widen the dialog).
QWidget* check_row(QCheckBox* box, QLabel* caption) {
  caption->setWordWrap(true);
  // Ignored makes the layout disregard the caption's preferred width, so a long text cannot widen
  // the dialog; the stretch below then gives it whatever the box leaves over.
  caption->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  auto* w = new QWidget;
  auto* l = new QHBoxLayout(w);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(8);
  l->addWidget(box, 0, Qt::AlignTop);
  l->addWidget(caption, 1);
  return w;
}
QVBoxLayout* column(QWidget* w, int spacing) {
  auto* col = new QVBoxLayout(w);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(spacing);
  return col;
}
}  // namespace

// ---- QR ------------------------------------------------------------------------------------

QrBody::QrBody(const dlg::Qr& qr, Sender send, QWidget* parent) : QWidget(parent) {
  // Link and picture are taken over here once; sync refreshes nothing but the translated texts. A
  // different link therefore needs a new body.
  auto* col = column(this, 10);
  hint_ = grey(12);
  picture_ = new QLabel;
  picture_->setObjectName("call-qr-picture");
  picture_->setFixedSize(300, 300);
  picture_->setScaledContents(true);
  // Without a picture the label stays blank but keeps its fixed size, so the link and the button
  // remain in place and usable.
  if (qr.picture && !qr.picture->empty()) {
    const auto& f = *qr.picture;
    // This QImage uses the frame's bytes without copying them, so the picture must stay alive
    // until the pixmap has been made. The row length is passed explicitly instead of being derived
    // from the width.
    QImage image(f.data.data(), int(f.width), int(f.height), int(f.stride()), QImage::Format_RGBA8888);
    // Made once when the dialog opens; modules stay sharp when scaled.
    picture_->setPixmap(
        QPixmap::fromImage(image.scaled(300, 300, Qt::IgnoreAspectRatio, Qt::FastTransformation)));
  }
  link_ = plain_label(11);
  link_->setText(qs(qr.link));
  link_->setWordWrap(true);
  link_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // The link is copied into the callback because the dialog state behind the reference may be gone
  // by the time the button is pressed.
  copy_ = button(16, inset, Style::Primary, [send, link = qr.link] { send(msg::Copy{link}); });
  col->addWidget(hint_);
  col->addWidget(picture_, 0, Qt::AlignHCenter);
  col->addWidget(link_);
  col->addWidget(copy_, 0, Qt::AlignLeft);
  sync();
}

void QrBody::sync() {
  set_text(hint_, t("call.qr_hint"));
  set_text(copy_, t("call.copy_link"));
}

// ---- settings ------------------------------------------------------------------------------

SettingsBody::SettingsBody(Sender send, QWidget* parent) : QWidget(parent), send_(std::move(send)) {
  // Edits leave as messages carrying one changed field each. The widgets are not the source of the
  // settings: sync fills them from the dialog's state again.
  auto setting = [this](app::SettingsField f) { send_(msg::Setting{std::move(f)}); };
  auto* col = column(this, 8);
  server_title_ = plain_label(14);
  local_ =
      button(13, inset, Style::Secondary, [=] { setting(app::field::Mode{settings::ServerMode::Local}); });
  relay_ =
      button(13, inset, Style::Secondary, [=] { setting(app::field::Mode{settings::ServerMode::Relay}); });
  relay_hint_ = grey(11);
  relay_url_ = text_field([=](std::string s) { setting(app::field::RelayUrl{std::move(s)}); });
  relay_url_->setPlaceholderText(QStringLiteral("https://relay.example.com"));
  local_hint_ = grey(11);
  port_label_ = plain_label(12);
  // The port travels as text, exactly as typed. sync shows it from port_text and not from a number
  // in the configuration, so an empty or half-typed port is not replaced under the user's hands.
  // The first SRT port works the same way.
  port_ = text_field([=](std::string s) { setting(app::field::Port{std::move(s)}); });
  port_->setObjectName("call-settings-port");
  port_->setPlaceholderText(QStringLiteral("8443"));
  port_->setFixedWidth(100);
  port_row_ = hbox({port_label_, port_, nullptr}, 8);
  turn_title_ = plain_label(14);
  turn_hint_ = grey(11);
  turn_url_ = text_field([=](std::string s) { setting(app::field::TurnUrl{std::move(s)}); });
  turn_url_->setPlaceholderText(QStringLiteral("turn:turn.example.com:3478"));
  turn_user_ = text_field([=](std::string s) { setting(app::field::TurnUser{std::move(s)}); });
  turn_pass_ = text_field([=](std::string s) { setting(app::field::TurnPass{std::move(s)}); });
  turn_pass_->setEchoMode(QLineEdit::Password);
  srt_title_ = plain_label(14);
  srt_ = new QCheckBox;
  // clicked comes from the user alone, whereas toggled would also fire when sync sets the box from
  // the state and would send the value straight back.
  connect(srt_, &QCheckBox::clicked, this, [=](bool on) { setting(app::field::SrtEnabled{on}); });
  srt_text_ = plain_label(16);
  srt_port_label_ = plain_label(12);
  srt_port_ = text_field([=](std::string s) { setting(app::field::SrtFirstPort{std::move(s)}); });
  srt_port_->setObjectName("call-settings-srt-port");
  srt_port_->setPlaceholderText(QStringLiteral("9001"));
  srt_port_->setFixedWidth(100);
  size_title_ = plain_label(14);
  full_hd_ = new QCheckBox;
  connect(full_hd_, &QCheckBox::clicked, this, [=](bool on) { setting(app::field::FullHd{on}); });
  full_hd_text_ = plain_label(16);
  folder_title_ = plain_label(14);
  folder_ = plain_label(12);
  folder_->setWordWrap(true);
  choose_ = button(12, inset, Style::Secondary, [this] { send_(msg::PickRecordFolder{}); });
  auto* folder_row = tavlin_ui::dir_row({folder_, choose_});
  folder_row->box()->setSpacing(8);
  folder_row->box()->setContentsMargins(0, 0, 0, 0);
  // Has to follow the creation of the row: a stretch factor can be set only for a widget that is
  // already in the layout. It gives the path the spare width and keeps the button at its own size.
  folder_row->box()->setStretchFactor(folder_, 1);
  cancel_ = button(16, inset, Style::Secondary, [this] { send_(msg::CloseDialog{}); });
  save_ = button(16, inset, Style::Primary, [this] { send_(msg::SaveSettings{}); });
  save_->setObjectName("call-settings-save");
  // This is the order from top to bottom. The widgets of both server modes are in the column, and
  // sync hides those of the mode not chosen.
  for (QWidget* w : std::initializer_list<QWidget*>{
           server_title_, hbox({local_, relay_, nullptr}, 6), relay_hint_, relay_url_, local_hint_, port_row_,
           turn_title_, turn_hint_, turn_url_, hbox({turn_user_, turn_pass_}, 6), srt_title_,
           check_row(srt_, srt_text_), hbox({srt_port_label_, srt_port_, nullptr}, 8), size_title_,
           check_row(full_hd_, full_hd_text_), folder_title_, folder_row, hbox({nullptr, cancel_, save_}, 8)})
    col->addWidget(w);
}

// Sets all captions again as well as the values, so a change of language shows in an open dialog.
void SettingsBody::sync(const dlg::Settings& s) {
  const settings::CallConfig& w = s.working;
  set_text(server_title_, t("call.server.title"));
  set_text(local_, t("call.server.local"));
  set_text(relay_, t("call.server.relay"));
  // One flag drives both the highlighted mode button and the group of fields shown, so the two
  // cannot disagree. The TURN fields are outside that switch and stay visible in both modes.
  const bool relay = w.mode == settings::ServerMode::Relay;
  set_style(local_, relay ? Style::Secondary : Style::Primary);
  set_style(relay_, relay ? Style::Primary : Style::Secondary);
  set_visible(relay_hint_, relay);
  set_visible(relay_url_, relay);
  set_visible(local_hint_, !relay);
  set_visible(port_row_, !relay);
  set_text(relay_hint_, t("call.server.relay_hint"));
  set_text(local_hint_, t("call.server.local_hint"));
  set_text(port_label_, t("call.server.port"));
  show_field(relay_url_, w.relay_url);
  show_field(port_, s.port_text);
  set_text(turn_title_, t("call.turn.title"));
  set_text(turn_hint_, t("call.turn.hint"));
  show_field(turn_url_, w.turn_url);
  turn_user_->setPlaceholderText(qs(t("call.turn.user")));
  turn_pass_->setPlaceholderText(qs(t("call.turn.pass")));
  show_field(turn_user_, w.turn_user);
  show_field(turn_pass_, w.turn_pass);
  set_text(srt_title_, t("call.srt.title"));
  set_text(srt_text_, t("call.srt.enable"));
  tavlin_ui::set_checked(srt_, w.srt_enabled);
  set_text(srt_port_label_, t("call.srt.first_port"));
  show_field(srt_port_, s.srt_port_text);
  set_text(size_title_, t("call.settings.size"));
  set_text(full_hd_text_, t("call.settings.full_hd"));
  tavlin_ui::set_checked(full_hd_, w.full_hd);
  set_text(folder_title_, t("call.settings.record_folder"));
  // The path is display only. It changes through the folder button's message and comes back here
  // with the next sync.
  set_text(folder_, w.record_dir.string());
  set_text(choose_, t("call.settings.choose"));
  set_text(cancel_, t("common.cancel"));
  set_text(save_, t("common.save"));
}

// ---- rename --------------------------------------------------------------------------------

RenameBody::RenameBody(Sender send, QWidget* parent) : QWidget(parent) {
  // The callbacks each hold their own copy of send, so this body needs no member for it, unlike
  // the chat and settings bodies.
  auto* col = column(this, 10);
  field_ = text_field([send](std::string s) { send(msg::RenameInput{std::move(s)}); });
  field_->setObjectName("call-rename-field");
  // Enter sends the same message as the save button, so both end in the same handling.
  connect(field_, &QLineEdit::returnPressed, this, [send] { send(msg::RenameSave{}); });
  hint_ = grey(11);
  cancel_ = button(16, inset, Style::Secondary, [send] { send(msg::CloseDialog{}); });
  save_ = button(16, inset, Style::Primary, [send] { send(msg::RenameSave{}); });
  col->addWidget(field_);
  col->addWidget(hint_);
  col->addWidget(hbox({nullptr, cancel_, save_}, 8));
}

// The placeholder is visible only while the field is empty.
void RenameBody::sync(const dlg::Rename& r) {
  field_->setPlaceholderText(qs(t("call.guest.your_name")));
  show_field(field_, r.text);
  set_text(hint_, t("call.rename.hint"));
  set_text(cancel_, t("common.cancel"));
  set_text(save_, t("common.save"));
}

// ---- chat ----------------------------------------------------------------------------------

ChatBody::ChatBody(Sender send, QWidget* parent) : QWidget(parent), send_(std::move(send)) {
  // Builds the parts that last as long as the dialog: scroll area, input field and button. The
  // chat lines themselves come from rebuild.
  auto* col = column(this, 10);
  scroll_ = new QScrollArea;
  scroll_->setFixedHeight(320);
  // The content takes the width of the visible area, which makes long lines wrap; with the
  // horizontal bar switched off, text that did not wrap could not be reached.
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setStyleSheet(
      QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  auto* content = new QWidget;
  lines_ = new QVBoxLayout(content);
  lines_->setContentsMargins(0, 0, 0, 0);
  lines_->setSpacing(6);
  // The stretch stays the first item for the life of the dialog. rebuild appends after it and
  // removes only its own rows, so a few lines are pushed down instead of spreading over the
  // height.
  lines_->addStretch(1);  // the newest line sits at the bottom
  scroll_->setWidget(content);
  // Keeps the newest line in view as lines arrive.
  connect(scroll_->verticalScrollBar(), &QScrollBar::rangeChanged, scroll_,
          [this](int, int max) { scroll_->verticalScrollBar()->setValue(max); });
  input_ = text_field([this](std::string s) { send_(msg::ChatInput{std::move(s)}); });
  input_->setObjectName("call-chat-input");
  // The field empties itself on a send; the state's input is emptied by the
  // same message, whether or not anything was sent.
  auto send_line = [this] {
    // clear() does not emit textEdited, so no empty ChatInput goes out ahead of SendChat. The
    // other order of messages would wipe the typed line from the state before it could be sent.
    input_->clear();
    send_(msg::SendChat{});
  };
  connect(input_, &QLineEdit::returnPressed, this, send_line);
  send_button_ = button(16, inset, Style::Primary, send_line);
  auto* row = tavlin_ui::dir_row({input_, send_button_});
  row->box()->setSpacing(6);
  row->box()->setContentsMargins(0, 0, 0, 0);
  row->box()->setStretchFactor(input_, 1);
  col->addWidget(scroll_);
  col->addWidget(row);
}

// Throws all rows away and makes them anew from the state; sync decides when that is needed.
void ChatBody::rebuild(const App& app, uint8_t slot) {
  // Deleting a row also takes it out of the layout and destroys the bubble inside it. The entries
  // of bubbles_ dangle from here on, so they are cleared and must not be deleted a second time.
  for (QWidget* w : rows_) delete w;
  rows_.clear();
  bubbles_.clear();
  const bool rtl = tavlin_i18n::is_rtl();
  // The placeholder text is recorded as a row, so the next rebuild removes it when the first line
  // arrives.
  if (app.chat_lines.empty()) {
    auto* empty = grey(12);
    set_text(empty, t("call.chat.empty"));
    lines_->addWidget(empty);
    rows_.push_back(empty);
    return;
  }
  const std::string guest =
      slot < app.slots.size() ? view::guest_name(slot, app.slots[slot]) : std::to_string(slot + 1);
  for (const engine::ChatLine& line : app.chat_lines) {
    auto* bubble = new QFrame;
    bubble->setObjectName("call-bubble");
    bubble->setProperty("from_host", line.from_host);
    bubble->setAttribute(Qt::WA_StyledBackground);
    bubble->setMaximumWidth(420);
    // The selector names the bubble, so the background and rounded corners do not spread to the
    // labels inside it.
    bubble->setStyleSheet(
        QStringLiteral("#call-bubble { background: %1; border-radius: 8px; }")
            .arg(qs(tavlin_ui::css(line.from_host ? colors::host_bubble : colors::guest_bubble))));
    auto* bc = new QVBoxLayout(bubble);
    bc->setContentsMargins(10, 6, 10, 6);
    bc->setSpacing(2);
    auto* who = plain_label(11, colors::grey, true);
    // The guest's name is the current one for all lines, so after a renaming the older lines carry
    // the new name too.
    set_text(who, line.from_host ? t("call.chat.you") : guest);
    auto* when = plain_label(10, colors::grey, true);
    set_text(when, line.time);
    auto* head = tavlin_ui::dir_row({who, when, nullptr});
    head->box()->setSpacing(8);
    head->box()->setContentsMargins(0, 0, 0, 0);
    auto* text = plain_label(13);
    text->setObjectName("call-chat-text");
    text->setWordWrap(true);
    set_text(text, line.text);
    bc->addWidget(head);
    bc->addWidget(text);
    auto* holder = new QWidget;
    auto* hl = new QHBoxLayout(holder);
    hl->setContentsMargins(0, 0, 0, 0);
    // The stretch goes on the side opposite the bubble. Reading left to right, a host line gets
    // the stretch first and ends up on the right; a guest line gets it last.
    const bool right = view::bubble_at_right(line.from_host, rtl);
    if (right) hl->addStretch(1);
    hl->addWidget(bubble);
    if (!right) hl->addStretch(1);
    lines_->addWidget(holder);
    // The holder is the widget to delete later; bubbles_ merely points at the bubble within it.
    rows_.push_back(holder);
    bubbles_.push_back(bubble);
  }
}

void ChatBody::sync(const App& app, const dlg::Chat& chat) {
  const std::string guest =
      chat.slot < app.slots.size() ? view::guest_name(chat.slot, app.slots[chat.slot]) : "";
  // The key holds what the rows are drawn from: the lines, the reading direction and both
  // speakers' names. Typing changes none of these, so the rows and the scroll position survive it.
  // If rebuild comes to use another value, that value has to join the key, or its changes would
  // not show.
  if (built_({app.chat_lines, {tavlin_i18n::is_rtl(), guest + "\n" + t("call.chat.you")}}))
    rebuild(app, chat.slot);
  input_->setPlaceholderText(qs(t("call.chat.placeholder")));
  // Runs whether or not the rows were rebuilt, since the input text changes independently of them.
  show_field(input_, chat.input);
  set_text(send_button_, t("call.chat.send"));
}

// ---- the layer -----------------------------------------------------------------------------

DialogLayer::DialogLayer(Sender send, QWidget* parent)
    : tavlin_ui::DialogLayer([send] { send(msg::CloseDialog{}); }, parent), send_(std::move(send)) {
  // The callback handed to the base class merely sends CloseDialog. The card goes away in sync,
  // once the state no longer has a dialog.
  setObjectName("call-dialog-layer");
}

void DialogLayer::sync(const App& app) {
  if (!app.dialog) {
    // Forgetting the key makes the same dialog for the same slot start with a new body when it is
    // opened again. Otherwise a reopened QR dialog would keep its earlier link and picture.
    shown_.forget();
    close_card();
    return;
  }
  const app::Dialog& d = *app.dialog;
  // Settings belong to no slot and report 0. That cannot be confused with a dialog for slot 0,
  // because the kind of dialog is part of the key as well.
  const uint8_t slot = std::visit(tavlin::overloaded{
                                      [](const dlg::Settings&) -> uint8_t { return 0; },
                                      [](const auto& x) -> uint8_t { return x.slot; },
                                  },
                                  d);
  // A new body is made when the kind of dialog or its slot changes. In all other syncs the widgets
  // stay, which keeps focus and cursor while the user types.
  if (shown_({d.index(), slot})) {
    // The old body is taken out first because the argument of the next call is evaluated before
    // the call: the new body would otherwise be constructed while the old one was still in place.
    set_body(nullptr);
    set_body(std::visit(tavlin::overloaded{
                            [&](const dlg::Qr& q) -> QWidget* { return new QrBody(q, send_); },
                            [&](const dlg::Settings&) -> QWidget* { return new SettingsBody(send_); },
                            [&](const dlg::Rename&) -> QWidget* { return new RenameBody(send_); },
                            [&](const dlg::Chat&) -> QWidget* { return new ChatBody(send_); },
                        },
                        d));
  }
  std::string title;
  // The casts rely on the body matching the variant's current alternative. The block above ensures
  // this, since the index is part of its key; a new kind of dialog needs a branch in both places.
  std::visit(tavlin::overloaded{
                 [&](const dlg::Qr&) {
                   static_cast<QrBody*>(body())->sync();
                   title = view::dialog_title(d);
                 },
                 [&](const dlg::Settings& s) {
                   static_cast<SettingsBody*>(body())->sync(s);
                   title = view::dialog_title(d);
                 },
                 [&](const dlg::Rename& r) {
                   static_cast<RenameBody*>(body())->sync(r);
                   title = view::dialog_title(d);
                 },
                 [&](const dlg::Chat& c) {
                   static_cast<ChatBody*>(body())->sync(app, c);
                   // The chat title needs the guest's name from the slots, which dialog_title does
                   // not get and for which it returns an empty text.
                   title = view::chat_title(c.slot, app.slots);
                 },
             },
             d);
  // Called on each sync with an open dialog, not just on opening, so the title follows a renamed
  // guest or a changed language.
  show_card(title, 560);
}

}  // namespace call::ui
