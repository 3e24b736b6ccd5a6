// A guest slot's card.
#include "tavlin_call_ui/view/slot_card.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "tavlin_i18n/i18n.hpp"
#include "tavlin_ui/flow.hpp"

namespace call::ui {

using tavlin_i18n::t;
using tavlin_ui::qs;
using tavlin_ui::set_text;
using tavlin_ui::set_visible;
namespace colors = view::colors;
using view::Style;

namespace {
// Shows one guest slot as a card and turns actions on it into messages. The constructor builds the
// parts first and then lays them out, partly by their position in rows_, so the order in which the
// build methods append rows matters. sync derives a CardModel from the slot's SlotInfo and writes
// it to the widgets. It also refreshes link_, srt_url_, feeds_ and, through sync_lists,
// qualities_, which the click handlers read later.
constexpr tavlin_ui::Inset row_inset{5, 10};
constexpr tavlin_ui::Inset control_inset{3, 8};

// The selector names the card's object name, so the border does not spread to the frames and
// labels inside it. The constructor has to set that name for the sheet to apply.
QString card_sheet(tavlin_ui::Rgba border) {
  return QStringLiteral("#call-card { background: %1; border: 2px solid %2; border-radius: 8px; }")
      .arg(qs(tavlin_ui::css(colors::card)), qs(tavlin_ui::css(border)));
}

tavlin_ui::DirRow* row(std::vector<QWidget*> children, int spacing) {
  auto* r = tavlin_ui::dir_row(std::move(children));
  r->box()->setSpacing(spacing);
  r->box()->setContentsMargins(0, 0, 0, 0);
  r->box()->setAlignment(Qt::AlignVCenter);
  return r;
}
}  // namespace

// Talking lasts as long as the button is held, hence pressed and released instead of clicked. Qt
// also emits released when the pointer is dragged off the held button, which ends the talk there.
TalkButton::TalkButton(uint8_t slot, Sender send, QWidget* parent) : QPushButton(parent) {
  tavlin_ui::set_px(this, 11);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(this, &QPushButton::pressed, this, [send, slot] { send(msg::TalkPress{slot}); });
  connect(this, &QPushButton::released, this, [send, slot] { send(msg::TalkRelease{slot}); });
}

void TalkButton::show_talk(const std::string& text, tavlin_ui::Rgba colour) {
  tavlin_ui::set_text(this, text);
  const QString sheet = QStringLiteral(
                            "QPushButton { background: %1; color: white; border: none; border-radius: 4px; "
                            "padding: 3px 8px; font-size: 11px; }")
                            .arg(qs(tavlin_ui::css(colour)));
  // Setting a sheet makes Qt restyle the widget even if the text is the same, so repeated syncs
  // with one colour skip it.
  if (styleSheet() != sheet) setStyleSheet(sheet);
}

SlotCard::SlotCard(uint8_t slot, Sender send, QWidget* parent)
    : QFrame(parent), slot_(slot), send_(std::move(send)) {
  setObjectName("call-card");
  setProperty("slot", int(slot));
  setAttribute(Qt::WA_StyledBackground);
  // The picture's 352 pixels and the two margins of 8 take up 368 of these, so this width and the
  // picture's size have to change together.
  setFixedWidth(370);
  // A dim border until the first sync, which restyles the card even if the model's border equals
  // the default.
  setStyleSheet(card_sheet(colors::dim));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(8, 8, 8, 8);
  col->setSpacing(6);
  build_header();
  build_picture();
  build_rows();
  // rows_ holds, in the order they were appended, the header, the links, the sound and the feed
  // row. The SRT row is the fifth but stands below the controls and stats, so it goes in through
  // srt_row_. A new push_back between them would shift these indexes.
  for (QWidget* w : std::initializer_list<QWidget*>{rows_[0], picture_, rows_[1], rows_[2], rows_[3],
                                                    controls_, stats_, srt_row_, error_, record_error_})
    col->addWidget(w);
  col->addStretch(1);
}

void SlotCard::build_header() {
  number_ = plain_label(12, colors::grey, true);
  // Slots count from 0 and guests from 1, so slot 0 shows 1.
  number_->setText(QString::number(slot_ + 1));
  name_ = plain_label(14);
  name_->setObjectName("call-card-name");
  rename_ = button(11, {0, 4}, Style::Text, [this] { send_(msg::OpenRename{slot_}); });
  rename_->setText(QStringLiteral("✎"));
  // Used as an icon: pressing it does nothing, and sync_lists gives it the tooltip that explains
  // it.
  screen_ = button(12, {0, 0}, Style::Text, [] {});
  screen_->setText(QStringLiteral("🖥"));
  rec_ = plain_label(11, colors::red, true);
  rec_->setText(QStringLiteral("● REC"));
  badge_ = plain_label(12);
  badge_->setObjectName("call-card-badge");
  time_ = plain_label(11, colors::grey, true);
  rows_.push_back(row({number_, name_, rename_, screen_, nullptr, rec_, badge_, time_}, 6));
}

void SlotCard::build_picture() {
  picture_ = new tavlin_ui::PictureBox;
  // This is 16:9, as 352 / 16 is 22 and 22 * 9 is 198.
  picture_->setFixedSize(352, 198);
  waiting_ = new QWidget;
  waiting_->setObjectName("call-waiting-bar");
  waiting_->setAttribute(Qt::WA_StyledBackground);
  waiting_->setStyleSheet(
      QStringLiteral("#call-waiting-bar { background: %1; }").arg(qs(tavlin_ui::css(colors::shade))));
  waiting_label_ = plain_label(12, colors::white, true);
  reject_ = button(12, row_inset, Style::Danger, [this] { send_(msg::Reject{slot_}); });
  accept_ = button(12, row_inset, Style::Success, [this] { send_(msg::Accept{slot_}); });
  auto* bar = row({waiting_label_, nullptr, reject_, accept_}, 6);
  auto* wl = new QVBoxLayout(waiting_);
  wl->setContentsMargins(6, 6, 6, 6);
  wl->addWidget(bar);
  // The layout sits inside the picture, so the waiting bar lies over its lower edge, pushed down
  // by the stretch. Showing or hiding the bar therefore moves no other row of the card.
  auto* over = new QVBoxLayout(picture_);
  over->setContentsMargins(0, 0, 0, 0);
  over->addStretch(1);
  over->addWidget(waiting_);
}

void SlotCard::build_rows() {
  // link_ is read at the moment of the click, so a link replaced by a later sync is the one that
  // gets copied.
  copy_link_ = button(12, row_inset, Style::Primary, [this] { send_(msg::Copy{link_}); });
  copy_link_->setObjectName("call-copy-link");
  qr_ = button(12, row_inset, Style::Secondary, [this] { send_(msg::ShowQr{slot_}); });
  qr_->setText(QStringLiteral("QR"));
  new_link_ = button(12, row_inset, Style::Secondary, [this] { send_(msg::NewLink{slot_}); });
  new_link_->setText(QStringLiteral("↻"));
  reconnect_ = button(12, row_inset, Style::Secondary, [this] { send_(msg::Reconnect{slot_}); });
  hang_up_ = button(12, row_inset, Style::Danger, [this] { send_(msg::HangUp{slot_}); });
  rows_.push_back(row({copy_link_, qr_, new_link_, nullptr, reconnect_, hang_up_}, 4));

  mute_ = button(11, {2, 8}, Style::Secondary, [this] { send_(msg::ToggleMute{slot_}); });
  mute_->setText(QStringLiteral("M"));
  volume_ = new tavlin_ui::Fader(
      Qt::Horizontal,
      [this](float v) {
        send_(msg::Volume{slot_, v});
      },
      engine::MAX_VOLUME);
  // Moving the fader sends Volume for each value, but saving is asked for once, when the handle is
  // let go.
  connect(volume_, &QSlider::sliderReleased, this, [this] { send_(msg::SaveVolumes{}); });
  level_ = new tavlin_ui::LevelBar(Qt::Horizontal, 6);
  level_->setFixedWidth(80);
  auto* sound = row({mute_, volume_, level_}, 6);
  sound->box()->setStretchFactor(volume_, 1);
  rows_.push_back(sound);

  sees_ = plain_label(11, colors::grey, true);
  feed_ = new QComboBox;
  quality_ = new QComboBox;
  for (QComboBox* b : {feed_, quality_}) {
    tavlin_ui::set_px(b, 11);
    b->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  }
  // The box asks for room for ten characters whatever its labels are, so a long feed name cannot
  // widen the fixed card. The stretch factor below gives it what is left in the row.
  feed_->setMinimumContentsLength(10);
  // Replaces the policy set in the loop: this box is sized by its own entries.
  quality_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  // The index refers to feeds_, which sync_lists fills together with the labels. The check also
  // covers the time before the first sync, when feeds_ is empty.
  connect(feed_, &QComboBox::activated, this, [this](int i) {
    if (i >= 0 && size_t(i) < feeds_.size()) send_(msg::SetFeed{slot_, feeds_[size_t(i)]});
  });
  connect(quality_, &QComboBox::activated, this, [this](int i) {
    if (i >= 0 && size_t(i) < qualities_.size()) send_(msg::SetQuality{slot_, qualities_[size_t(i)]});
  });
  auto* seen = row({sees_, feed_, quality_}, 6);
  seen->box()->setStretchFactor(feed_, 1);
  rows_.push_back(seen);

  // The control row keeps its order in every language and wraps.
  controls_ = new QWidget;
  auto* flow = new tavlin_ui::FlowLayout(4, 4, tavlin_ui::FlowLayout::Order::LeftToRight, controls_);
  flow->setContentsMargins(0, 0, 0, 0);
  talk_ = new TalkButton(slot_, send_);
  hears_ = button(11, control_inset, Style::Secondary, [this] { send_(msg::ToggleHearsShow{slot_}); });
  chat_ = button(11, control_inset, Style::Secondary, [this] { send_(msg::OpenChat{slot_}); });
  chat_->setObjectName("call-chat");
  record_ = button(11, control_inset, Style::Secondary, [this] { send_(msg::ToggleRecord{slot_}); });
  record_->setObjectName("call-record");
  mic_off_ = button(11, control_inset, Style::Secondary, [this] { send_(msg::MuteGuestMic{slot_}); });
  for (QWidget* w : std::initializer_list<QWidget*>{talk_, hears_, chat_, record_, mic_off_})
    flow->addWidget(w);

  stats_ = plain_label(11, colors::grey, true);
  srt_ = plain_label(11, colors::grey, true);
  srt_->setWordWrap(true);
  // Copies the URL kept from the slot info, not the label's text, which comes from the card model.
  srt_copy_ = button(11, {0, 4}, Style::Text, [this] { send_(msg::Copy{srt_url_}); });
  auto* srt = row({srt_, srt_copy_}, 6);
  srt->box()->setStretchFactor(srt_, 1);
  rows_.push_back(srt);
  srt_row_ = srt;
  error_ = plain_label(11, colors::red, true);
  record_error_ = plain_label(11, colors::red, true);
  // The card grid lays cards out by their size hints, which do not grow
  // with wrapped lines: these texts keep room for two lines.
  for (QLabel* l : {srt_, error_, record_error_}) {
    l->setWordWrap(true);
    // With a line spacing of 14 this reserves 30 pixels, whether the text needs one line or two.
    l->setMinimumHeight(2 * l->fontMetrics().lineSpacing() + 2);
  }
}

// Feed options are computed on every call because they depend on all slots. The quality options
// are rebuilt only with the language, and between changes just their selection is checked.
void SlotCard::sync_lists(const App& app, const engine::SlotInfo& info) {
  feeds_ = view::feed_options(app.slots, slot_);
  std::vector<std::string> labels;
  labels.reserve(feeds_.size());
  for (const auto& f : feeds_) labels.push_back(f.label);
  auto selected = view::feed_selection(feeds_, info.feed);
  // If the current feed is not among the options, -1 leaves the box without a choice instead of
  // showing a wrong one.
  show_choices(feed_, labels, selected ? int(*selected) : -1);
  if (language_(std::string(tavlin_i18n::current_language().code))) {
    // Filled together with the labels shown below, so an index in the box and one in qualities_
    // mean the same option.
    qualities_ = view::quality_options();
    std::vector<std::string> q;
    for (const auto& o : qualities_) q.push_back(o.label);
    show_choices(quality_, q, int(view::quality_selection(info.quality)));
    quality_->setToolTip(qs(t("call.quality.hint")));
    set_text(sees_, t("call.feed.label"));
    set_text(waiting_label_, t("call.waiting_room.title"));
    set_text(reject_, t("call.reject"));
    set_text(accept_, t("call.accept"));
    set_text(copy_link_, "🔗 " + t("call.copy_link"));
    call_tip(new_link_, t("call.new_link"));
    call_tip(reconnect_, t("call.reconnect"));
    call_tip(rename_, t("call.rename"));
    call_tip(screen_, t("call.screen_sharing"));
    call_tip(mute_, t("call.mute_in_show"));
    call_tip(talk_, t("call.talk.hint"));
    call_tip(hears_, t("call.hears_show.hint"));
    call_tip(record_, t("call.record.hint_slot"));
    call_tip(mic_off_, t("call.mute_guest.hint"));
    set_text(srt_copy_, t("call.copy"));
  } else if (quality_->currentIndex() != int(view::quality_selection(info.quality))) {
    // The language is the same, so the entries stand and only the selection has to follow the slot
    // info.
    QSignalBlocker quiet(quality_);
    quality_->setCurrentIndex(int(view::quality_selection(info.quality)));
  }
}

void SlotCard::sync(const App& app) {
  // A card without an entry in App keeps what it last showed, and the lookup below stays in range.
  if (slot_ >= app.slots.size()) return;
  const engine::SlotInfo& info = app.slots[slot_];
  sync_lists(app, info);
  view::CardModel m = view::card_model(slot_, info);
  // The tooltip shows the link itself, so it is renewed only when the link differs.
  if (info.link != link_) {
    link_ = info.link;
    call_tip(copy_link_, link_);
  }
  srt_url_ = info.srt_url.value_or("");
  picture_->sync(app.thumbnails[slot_], app.thumbnail_generation);
  tavlin_ui::set_text(name_, m.name);
  set_visible(screen_, m.screen);
  set_visible(rec_, m.recording);
  set_text(badge_, m.badge.text);
  tavlin_ui::set_colour(badge_, m.badge.colour);
  set_visible(time_, m.connected.has_value());
  if (m.connected) set_text(time_, *m.connected);
  // model_ still holds the previous sync's values here. The empty badge text marks a model that
  // has not been filled yet, so the first sync sets the sheet even when the borders match.
  if (m.border != model_.border || model_.badge.text.empty()) setStyleSheet(card_sheet(m.border));
  set_visible(waiting_, m.waiting_bar);
  show_button(reconnect_, m.reconnect);
  show_button(hang_up_, m.hang_up);
  set_style(mute_, m.mute);
  volume_->show_value(m.volume);
  level_->show_level(m.level);
  talk_->show_talk(m.talk, m.talk_colour);
  show_button(hears_, m.hears_show);
  show_button(chat_, m.chat);
  show_button(record_, m.record);
  show_button(mic_off_, m.mic_off);
  set_visible(stats_, m.stats.has_value());
  if (m.stats) set_text(stats_, *m.stats);
  set_visible(srt_row_, m.srt.has_value());
  if (m.srt) set_text(srt_, *m.srt);
  set_visible(error_, !m.errors.empty());
  // The two labels go by position, not by kind: a single error shows in error_, and record_error_
  // appears only when there is a second.
  if (!m.errors.empty()) set_text(error_, m.errors[0]);
  set_visible(record_error_, m.errors.size() > 1);
  if (m.errors.size() > 1) set_text(record_error_, m.errors[1]);
  // Has to come last, because the border check above needs the old model and m is empty of its
  // texts after the move.
  model_ = std::move(m);
}

}  // namespace call::ui
