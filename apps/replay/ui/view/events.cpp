/*
 * Shows the list of moments with its filters, playlist controls and export state, and sends the
 * user's edits as messages. EventsPanel::sync asks the engine for the moments that match the query
 * and rating, brings the set of MomentRow widgets in line with them, and then lets each row draw
 * its moment. Rows are kept by id and reused, so a field being typed in survives a pass. Dragging
 * starts in DragHandle, which asks the panel through row_at which row is under the pointer. Edits
 * show up through a later sync, which compares before it rebuilds or restyles the costly parts.
 */
#include "tavlin_replay_ui/view/events.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include "tavlin_i18n/i18n.hpp"
#include "tavlin_ui/blocks.hpp"

namespace tavlin_3::ui {

using tavlin_i18n::t;
using tavlin_i18n::tf;
using tavlin_ui::qs;

namespace {

QLineEdit* field(int px, int pad) {
  auto* f = new QLineEdit;
  tavlin_ui::set_px(f, px);
  f->setTextMargins(pad, pad, pad, pad);
  return f;
}

// Text colour and padding of a plain text button.
void text_look(QPushButton* b, Rgba c, Inset inset) {
  // The vertical inset goes in before the horizontal one, as style sheets expect: an inset of {0,
  // 1} is used as x 0 and y 1 and gives padding 1px 0px.
  const QString sheet = QStringLiteral("QPushButton { color: %1; padding: %2px %3px; }")
                            .arg(qs(tavlin_ui::css(c)))
                            .arg(inset.y)
                            .arg(inset.x);
  // Setting a style sheet makes Qt parse it and polish the widget again, so an unchanged one is
  // skipped.
  if (b->styleSheet() != sheet) b->setStyleSheet(sheet);
}

// Shows `items` in a combo box (only when they differ) without a signal.
template <class T>
void show_items(QComboBox* box, std::vector<T>& shown, const std::vector<T>& items) {
  // The handlers look up the chosen position in shown, so it is replaced together with the content
  // of the box. Refilling can also move the current index, which is why both callers set it again
  // afterwards.
  if (shown == items) return;
  shown = items;
  const QSignalBlocker block(box);
  box->clear();
  for (const T& i : items) box->addItem(qs(i.label));
}

}  // namespace

// ---- drag handle ------------------------------------------------------------------

DragHandle::DragHandle(uint64_t id, Sender send, std::function<std::optional<uint64_t>(QPoint)> row_at)
    : id_(id), send_(std::move(send)), row_at_(std::move(row_at)) {
  setText(QStringLiteral("⠿"));
  tavlin_ui::set_px(this, 16);
  tavlin_ui::set_colour(this, colour::grey);
  setContentsMargins(2, 0, 2, 0);
  setCursor(Qt::OpenHandCursor);
  setToolTip(qs(t("replay.drag_hint")));
}

void DragHandle::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // The drag starts over its own row, so moving about inside that row sends no DropOn.
  over_ = id_;
  send_(msg::DragStart{id_});
  event->accept();
}

void DragHandle::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton)) return;
  // Qt keeps sending the moves to the widget that was pressed, even when the pointer is over
  // another row, so the row has to be found from the global position.
  auto under = row_at_(event->globalPosition().toPoint());
  // One message goes out per row entered, not per move. Over a gap over_ becomes empty, so coming
  // back to the same row sends its id again.
  if (under && under != over_) send_(msg::DropOn{*under});
  over_ = under;
  event->accept();
}

// ---- moment row ---------------------------------------------------------------------

MomentRow::MomentRow(uint64_t id, Sender send, std::function<std::optional<uint64_t>(QPoint)> row_at)
    : id_(id), send_(std::move(send)) {
  setObjectName("replay-moment");
  setAttribute(Qt::WA_StyledBackground);
  check_ = new QCheckBox;
  connect(check_, &QCheckBox::clicked, this, [this](bool on) { send_(msg::SelectEvent{id_, on}); });
  handle_ = new DragHandle(id, send_, std::move(row_at));
  name_ = field(13, 4);
  name_->setObjectName("replay-moment-name");
  connect(name_, &QLineEdit::textEdited, this, [this](const QString& s) {
    send_(msg::RenameEvent{id_, s.toStdString()});
  });
  rows_.push_back(row_of({check_, handle_, name_}, 4));
  rows_.back()->box()->setStretchFactor(name_, 1);

  info_ = label(11, colour::grey);

  std::vector<QWidget*> stars;
  for (uint8_t s = 1; s <= 5; ++s) {
    auto* b = button(13, {0, 1}, ButtonStyle::Text, [this, s] {
      // The current rating is read from the property at the time of the press. sync stores it
      // there, so the button does not work with the rating from when it was built.
      send_(msg::SetRating{id_, app::star_press(s, uint8_t(property("rating").toUInt()))});
    });
    stars_.push_back(b);
    stars.push_back(b);
  }
  // Stays empty here; sync fills it with a button per angle, since the angles can change during
  // the life of the row.
  angle_box_ = new QWidget;
  auto* ab = new QHBoxLayout(angle_box_);
  ab->setContentsMargins(0, 0, 0, 0);
  ab->setSpacing(2);
  stars.push_back(nullptr);
  stars.push_back(angle_box_);
  rows_.push_back(row_of(stars, 2));

  tags_ = field(11, 3);
  tags_->setObjectName("replay-moment-tags");
  connect(tags_, &QLineEdit::textEdited, this, [this](const QString& s) {
    send_(msg::SetTags{id_, s.toStdString()});
  });

  play_ = button(12, {5, 10}, ButtonStyle::Secondary, [this] { send_(msg::PlayEvent{id_}); });
  play_->setText(QStringLiteral("▶"));
  all_angles_ = button(12, {5, 10}, ButtonStyle::Secondary, [this] { send_(msg::PlayAllAngles{id_}); });
  export_ = button(12, {5, 10}, ButtonStyle::Secondary, [this] { send_(msg::ExportEvent{id_}); });
  up_ = button(12, {2, 4}, ButtonStyle::Text, [this] { send_(msg::ShiftEvent{id_, -1}); });
  up_->setText(QStringLiteral("↑"));
  down_ = button(12, {2, 4}, ButtonStyle::Text, [this] { send_(msg::ShiftEvent{id_, 1}); });
  down_->setText(QStringLiteral("↓"));
  delete_ = button(12, {5, 10}, ButtonStyle::Text, [this] { send_(msg::DeleteEvent{id_}); });
  delete_->setText(QStringLiteral("🗑"));
  rows_.push_back(row_of({play_, all_angles_, export_, nullptr, up_, down_, delete_}, 2));

  copy_move_ = new QComboBox;
  tavlin_ui::set_px(copy_move_, 11);
  // The box serves as a menu: the action at the chosen position is sent, and the index then
  // returns to -1 so that no action stays selected.
  connect(copy_move_, &QComboBox::activated, this, [this](int i) {
    if (i >= 0 && size_t(i) < shown_actions_.size()) send_(msg::CopyMove{shown_actions_[size_t(i)], id_});
    const QSignalBlocker block(copy_move_);
    copy_move_->setCurrentIndex(-1);
  });
  export_line_ = label(11);

  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(8, 8, 8, 8);
  col->setSpacing(4);
  // The indices follow the order of the push_back calls above: 0 is the name row, 1 the stars and
  // angles, 2 the buttons. A row added between them shifts these numbers.
  col->addWidget(rows_[0]);
  col->addWidget(info_);
  col->addWidget(rows_[1]);
  col->addWidget(tags_);
  col->addWidget(rows_[2]);
  col->addWidget(copy_move_);
  col->addWidget(export_line_);
}

void MomentRow::enterEvent(QEnterEvent* event) {
  // Sent whenever the pointer enters, with or without a drag, so the receiver has to tell the two
  // cases apart.
  send_(msg::DropOn{id_});
  QFrame::enterEvent(event);
}

void MomentRow::sync(const Context& c, const replay::EventInfo& e) {
  for (auto* r : rows_) r->sync();
  const bool playing = app::row_playing(c.s.play, e.id);
  const bool dragged = c.app.dragging == e.id;
  const Rgba bg = dragged ? colour::row_highlight : colour::card;
  // Dragging wins over playing: a row that is both gets the blue border, not the red one.
  const QString border = dragged   ? QStringLiteral("2px solid ") + qs(tavlin_ui::css(colour::blue))
                         : playing ? QStringLiteral("2px solid ") + qs(tavlin_ui::css(colour::red))
                                   : QStringLiteral("0px solid transparent");
  const QString sheet = QStringLiteral("#replay-moment { background: %1; border: %2; border-radius: 6px; }")
                            .arg(qs(tavlin_ui::css(bg)), border);
  // A new sheet restyles the row and its children, so the last one is kept and compared.
  if (sheet != sheet_) {
    sheet_ = sheet;
    setStyleSheet(sheet);
  }
  tavlin_ui::set_checked(check_, c.app.selected.contains(e.id));
  tavlin_ui::show_field(name_, e.name);
  const bool relabel = language_(tavlin_i18n::current_language().code);
  // info_key_ comes before relabel so that it is called on each pass; the other way round, the ||
  // would skip it whenever the language has changed.
  if (info_key_({e.time, e.duration.count(), e.angles.size()}) || relabel)
    tavlin_ui::set_text(info_, app::event_info_text(e));
  // Read by the star buttons when they are pressed, so it is stored even when the stars need no
  // redraw.
  setProperty("rating", uint(e.rating));
  if (rating_shown_ != int(e.rating)) {
    rating_shown_ = int(e.rating);
    // Star s is filled when the rating is at least s: a rating of 3 fills stars 1 to 3 and leaves
    // 4 and 5 empty.
    for (uint8_t s = 1; s <= 5; ++s) {
      const bool filled = e.rating >= s;
      tavlin_ui::set_text(stars_[s - 1], filled ? "★" : "☆");
      text_look(stars_[s - 1], filled ? colour::amber : colour::grey, {0, 1});
    }
  }
  std::vector<uint64_t> ids;
  for (const auto& a : e.angles) ids.push_back(a.first);
  const bool rtl = tavlin_i18n::is_rtl();
  // The buttons are rebuilt when the cameras, their order or the reading direction change. Before
  // the first build the property is unset and reads as false, which stands for left to right.
  if (ids != angle_ids_ || angle_box_->property("rtl").toBool() != rtl) {
    angle_ids_ = ids;
    angle_box_->setProperty("rtl", rtl);
    for (auto* b : angles_) delete b;
    angles_.clear();
    // Cleared with the buttons so that the new ones get their tips below. After a change of
    // direction alone the angles are still equal, and without this the tips would be missing.
    angles_shown_.clear();
    auto* box = static_cast<QHBoxLayout*>(angle_box_->layout());
    for (uint64_t camera : ids) {
      auto* b = button(11, {1, 6}, ButtonStyle::Secondary, [this, camera] {
        send_(msg::SetEventCamera{id_, camera});
      });
      angles_.push_back(b);
    }
    // Right to left, three angles are added as 2, 1, 0. Only the order in the layout is turned
    // round; angles_ keeps the order of e.angles, which the loops below index in step.
    for (size_t i = 0; i < angles_.size(); ++i) box->addWidget(angles_[rtl ? angles_.size() - 1 - i : i]);
  }
  // The tips name the camera as stored with the moment: worked out again
  // only with another language or other angles.
  if (relabel || angles_shown_ != e.angles) {
    angles_shown_ = e.angles;
    for (size_t i = 0; i < angles_.size(); ++i)
      tavlin_ui::tip(angles_[i], tf("replay.default_angle", {{"name", e.angles[i].second}}));
  }
  // The letter depends on the current camera list as well as on the moment, so it is worked out on
  // each pass.
  for (size_t i = 0; i < angles_.size(); ++i) {
    tavlin_ui::set_text(angles_[i], app::angle_letter(e.angles[i].first, c.s.cameras));
    tavlin_ui::active_style(angles_[i], colour::red, e.angles[i].first == e.camera, {1, 6});
  }
  if (relabel) {
    tags_->setPlaceholderText(qs(t("replay.tags")));
    tavlin_ui::set_text(all_angles_, t("replay.all_angles"));
    tavlin_ui::tip(all_angles_, t("replay.all_angles_hint"));
    tavlin_ui::set_text(export_, t("replay.export"));
    tavlin_ui::tip(up_, t("replay.move_up"));
    tavlin_ui::tip(down_, t("replay.move_down"));
    copy_move_->setPlaceholderText(qs(t("replay.copy_move")));
  }
  tavlin_ui::show_field(tags_, app::tags_text(e, c.app.tag_edits));
  tavlin_ui::active_style(play_, colour::red, playing);
  tavlin_ui::set_visible(copy_move_, !c.actions.empty());
  show_items(copy_move_, shown_actions_, c.actions);
  // Refilling the box may have selected an entry; it goes back to none, as after a choice by the
  // user.
  if (copy_move_->currentIndex() != -1) {
    const QSignalBlocker block(copy_move_);
    copy_move_->setCurrentIndex(-1);
  }
  tavlin_ui::set_visible(export_line_, e.export_state.has_value());
  if (e.export_state) {
    const app::Line line = app::export_line(*e.export_state);
    tavlin_ui::set_text(export_line_, line.text);
    tavlin_ui::set_colour(export_line_, line.colour);
  }
}

// ---- moments panel ---------------------------------------------------------------------

EventsPanel::EventsPanel(Sender send) : send_(std::move(send)) {
  setObjectName("replay-events");
  tavlin_ui::apply_panel(this, tavlin_ui::theme());
  setFixedWidth(340);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(10, 10, 10, 10);
  col->setSpacing(6);
  title_ = label(14);
  col->addWidget(title_);

  picker_ = new QComboBox;
  picker_->setObjectName("replay-list-picker");
  tavlin_ui::set_px(picker_, 13);
  connect(picker_, &QComboBox::activated, this, [this](int i) {
    if (i >= 0 && size_t(i) < choices_.size()) send_(msg::PickList{choices_[size_t(i)]});
  });
  add_list_ = button(14, {5, 10}, ButtonStyle::Secondary, [this] { send_(msg::AddList{}); });
  add_list_->setText(QStringLiteral("+"));
  remove_list_ = button(12, {5, 10}, ButtonStyle::Text, [this] { send_(msg::RemoveList{}); });
  remove_list_->setText(QStringLiteral("🗑"));
  dir_rows_.push_back(row_of({picker_, add_list_, remove_list_}, 4));
  dir_rows_.back()->box()->setStretchFactor(picker_, 1);
  col->addWidget(dir_rows_.back());

  list_name_ = field(12, 4);
  list_name_->setObjectName("replay-list-name");
  connect(list_name_, &QLineEdit::textEdited, this,
          [this](const QString& s) { send_(msg::RenameList{s.toStdString()}); });
  col->addWidget(list_name_);

  search_ = field(12, 4);
  search_->setObjectName("replay-search");
  connect(search_, &QLineEdit::textEdited, this,
          [this](const QString& s) { send_(msg::Query{s.toStdString()}); });
  col->addWidget(search_);
  stars_caption_ = label(11, colour::grey);
  std::vector<QWidget*> stars{stars_caption_};
  // The position in star_filters_ equals the minimum rating it sends, from 0 to 5. Button 0 gets
  // its text in sync, because that text is translated.
  for (uint8_t v = 0; v <= 5; ++v) {
    auto* b = button(11, {2, 6}, ButtonStyle::Secondary, [this, v] { send_(msg::MinRating{v}); });
    if (v > 0) b->setText(QStringLiteral("%1★").arg(v));
    star_filters_.push_back(b);
    stars.push_back(b);
  }
  stars.push_back(nullptr);
  dir_rows_.push_back(row_of(stars, 2));
  col->addWidget(dir_rows_.back());

  auto* box = new QFrame;
  box->setObjectName("replay-playlist-box");
  box->setAttribute(Qt::WA_StyledBackground);
  // The selector names the box itself, so the background does not spread to the widgets inside it.
  box->setStyleSheet(QStringLiteral("#replay-playlist-box { background: %1; border-radius: 6px; }")
                         .arg(qs(tavlin_ui::css(colour::card))));
  auto* bc = new QVBoxLayout(box);
  bc->setContentsMargins(6, 6, 6, 6);
  bc->setSpacing(4);
  playlist_caption_ = label(13);
  cut_ = button(11, {5, 10}, ButtonStyle::Secondary,
                [this] { send_(msg::SetTransition{playlist::Transition::Cut}); });
  fade_ = button(11, {5, 10}, ButtonStyle::Secondary,
                 [this] { send_(msg::SetTransition{playlist::Transition::Fade}); });
  dir_rows_.push_back(row_of({playlist_caption_, nullptr, cut_, fade_}, 4));
  bc->addWidget(dir_rows_.back());
  play_selected_ = button(12, {5, 10}, ButtonStyle::Secondary, [this] { send_(msg::PlaySelected{}); });
  play_selected_->setObjectName("replay-play-selected");
  play_list_ = button(12, {5, 10}, ButtonStyle::Secondary, [this] { send_(msg::PlayList{}); });
  dir_rows_.push_back(row_of({play_selected_, play_list_, nullptr}, 4));
  bc->addWidget(dir_rows_.back());
  export_reel_ = button(12, {5, 10}, ButtonStyle::Secondary, [this] { send_(msg::ExportReel{}); });
  bc->addWidget(export_reel_, 0, Qt::AlignLeading);
  reel_line_ = label(11);
  bc->addWidget(reel_line_);
  col->addWidget(box);

  scroll_ = new QScrollArea;
  scroll_->setWidgetResizable(true);
  tavlin_ui::thin_scroll_bar(scroll_);
  scroll_->setStyleSheet(
      QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  auto* inner = new QWidget;
  list_ = new QVBoxLayout(inner);
  list_->setContentsMargins(0, 0, 0, 0);
  list_->setSpacing(8);
  // The stretch stays last and pushes the rows to the top. sync inserts row i at position i, which
  // is always in front of it.
  list_->addStretch(1);
  scroll_->setWidget(inner);
  col->addWidget(scroll_, 1);
  empty_ = label(12, colour::grey);
  empty_->setWordWrap(true);
  empty_->setObjectName("replay-no-events");
  col->addWidget(empty_);
  // With scroll_ hidden this spacer takes the height left over, so the controls and the empty text
  // stay together at the top.
  col->addStretch(0);
}

// Gives the rows in the order shown. sync keeps order_ and the keys of rows_ the same set, so at()
// finds each one.
std::vector<MomentRow*> EventsPanel::rows() const {
  std::vector<MomentRow*> out;
  for (uint64_t id : order_) out.push_back(rows_.at(id));
  return out;
}

MomentRow* EventsPanel::row(uint64_t id) const {
  auto it = rows_.find(id);
  return it == rows_.end() ? nullptr : it->second;
}

// Tests the point in each visible row's own coordinates. The gaps between rows belong to none of
// them and give an empty result.
std::optional<uint64_t> EventsPanel::row_at(QPoint global) const {
  for (const auto& [id, r] : rows_) {
    if (r->isVisible() && r->rect().contains(r->mapFromGlobal(global))) return id;
  }
  return std::nullopt;
}

void EventsPanel::sync(const App& app, const Snapshot& s, bool relabel) {
  for (auto* r : dir_rows_) r->sync();
  const ReplayEngine& e = *app.engine;
  // Fixed texts are set only when the caller reports a new language. Texts that depend on state
  // are set further down on each pass.
  if (relabel) {
    tavlin_ui::set_text(title_, t("replay.events"));
    tavlin_ui::tip(add_list_, t("replay.add_list"));
    tavlin_ui::tip(remove_list_, t("replay.remove_list"));
    list_name_->setPlaceholderText(qs(t("replay.list_name")));
    search_->setPlaceholderText(qs(t("replay.search")));
    tavlin_ui::set_text(stars_caption_, t("replay.min_rating"));
    tavlin_ui::set_text(star_filters_[0], t("replay.any"));
    tavlin_ui::set_text(playlist_caption_, t("replay.playlist"));
    tavlin_ui::set_text(cut_, t("replay.cut"));
    tavlin_ui::tip(cut_, t("replay.cut_hint"));
    tavlin_ui::set_text(fade_, t("replay.fade"));
    tavlin_ui::tip(fade_, t("replay.fade_hint"));
    tavlin_ui::set_text(play_list_, t("replay.play_list"));
    tavlin_ui::set_text(export_reel_, t("replay.export_reel"));
    tavlin_ui::tip(export_reel_, t("replay.export_reel_hint"));
  }
  const auto lists = e.lists();
  const uint64_t active = e.active_list();
  show_items(picker_, choices_, app::list_choices(lists));
  // If the active list is not among the lists, the index stays -1 and the name empty, so the
  // picker shows no choice.
  int current = -1;
  std::string active_name;
  for (size_t i = 0; i < lists.size(); ++i) {
    if (lists[i].id == active) {
      current = int(i);
      active_name = lists[i].name;
    }
  }
  if (picker_->currentIndex() != current) {
    const QSignalBlocker block(picker_);
    picker_->setCurrentIndex(current);
  }
  tavlin_ui::set_enabled(add_list_, app::can_add_list(lists.size()));
  tavlin_ui::set_enabled(remove_list_, app::can_remove_list(lists.size()));
  tavlin_ui::show_field(list_name_, active_name);
  tavlin_ui::show_field(search_, app.query);
  for (uint8_t v = 0; v <= 5; ++v)
    tavlin_ui::active_style(star_filters_[v], colour::amber, app.min_rating == v, {2, 6});
  tavlin_ui::active_style(cut_, colour::blue, app.saved.transition == playlist::Transition::Cut);
  tavlin_ui::active_style(fade_, colour::blue, app.saved.transition == playlist::Transition::Fade);
  const size_t n = app.list_ids(true).size();
  tavlin_ui::set_text(play_selected_, app::play_selected_text(n));
  tavlin_ui::set_enabled(play_selected_, n > 0);
  const auto reel = e.export_state(replay::ExportKey::reel());
  tavlin_ui::set_visible(reel_line_, reel.has_value());
  if (reel) {
    const app::Line line = app::export_line(*reel);
    tavlin_ui::set_text(reel_line_, line.text);
    tavlin_ui::set_colour(reel_line_, line.colour);
  }

  // The filters apply here, so a moment they leave out loses its row below, although it still
  // exists in the engine.
  const auto events = e.events(active, app.query, app.min_rating);
  const auto actions = app::list_actions(lists, active);
  std::vector<uint64_t> order;
  for (const auto& ev : events) order.push_back(ev.id);
  // Rows are touched only when the ids or their order differ. Going from 1, 2, 3 to 3, 1 deletes
  // row 2, takes rows 1 and 3 out of the layout, and puts 3 at position 0 and 1 at position 1.
  if (order != order_) {
    for (auto it = rows_.begin(); it != rows_.end();) {
      if (std::find(order.begin(), order.end(), it->first) == order.end()) {
        // The row is destroyed at once, so sync must not run from inside a signal of that row,
        // such as a click on its delete button.
        delete it->second;
        it = rows_.erase(it);
      } else {
        // Only takes the row out of the layout; the widget lives on with its state and is inserted
        // again below.
        list_->removeWidget(it->second);
        ++it;
      }
    }
    for (size_t i = 0; i < order.size(); ++i) {
      // A new id gets a null entry here, which marks it as needing a row. The ids must be unique,
      // as a repeated one would find the same widget and move it.
      auto& r = rows_[order[i]];
      if (!r) r = new MomentRow(order[i], send_, [this](QPoint g) { return row_at(g); });
      list_->insertWidget(int(i), r);
    }
    order_ = std::move(order);
  }
  const MomentRow::Context context{app, s, actions};
  // The step above has made a row for each event, so at() finds it. New rows also get their names,
  // texts and angle buttons here.
  for (const auto& ev : events) rows_.at(ev.id)->sync(context, ev);
  tavlin_ui::set_visible(scroll_, !events.empty());
  tavlin_ui::set_visible(empty_, events.empty());
  if (events.empty()) tavlin_ui::set_text(empty_, app::empty_text(app.query, app.min_rating));
}

}  // namespace tavlin_3::ui
