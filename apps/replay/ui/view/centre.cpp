/*
 * Builds the centre of the replay window, from the monitors and timeline down to the speed, angle
 * and mark controls, and keeps it matched to the engine. The controls only send messages; their
 * lit, coloured or hidden look comes back through CentrePanel::sync, which reads the App and a
 * Snapshot and hands them on to the monitors and to sync_angles. The rows are laid out once in the
 * constructor, except the angle row, which is replaced when the camera ids change. Since sync also
 * moves the speed bar, speed_syncing_ stops that move from being sent as a user's choice.
 */
#include "tavlin_replay_ui/view/centre.hpp"

#include <algorithm>
#include <cmath>

#include <QHBoxLayout>
#include <QSlider>
#include <QVBoxLayout>

#include "tavlin_i18n/i18n.hpp"

namespace tavlin_3::ui {

using tavlin_i18n::t;
using tavlin_i18n::tf;
using tavlin_ui::qs;

namespace {

// Speed bar positions: -1.0..2.0 in steps of 0.05.
constexpr int kBarLow = -20, kBarHigh = 40;
// Clamps first, so a target of -3 lands on -20, the left end. Rounding matters because a float
// 0.35 is slightly below 0.35: divided by 0.05 it gives 6.9999999, which truncation would turn
// into 6 instead of 7.
int bar_position(float target) { return int(std::lround(std::clamp(double(target), -1.0, 2.0) / 0.05)); }

}  // namespace

// ---- monitor ------------------------------------------------------------------

MonitorView::MonitorView(size_t channel, Sender send) : channel_(channel), send_(std::move(send)) {
  setObjectName(channel == 0 ? "replay-monitor-a" : "replay-monitor-b");
  title_ = label(13);
  mode_ = label(12);
  title_row_ = row_of({title_, mode_, nullptr}, 8);
  frame_ = new QFrame;
  frame_->setObjectName("replay-monitor-frame");
  frame_->setAttribute(Qt::WA_StyledBackground);
  auto* inner = new QVBoxLayout(frame_);
  inner->setContentsMargins(3, 3, 3, 3);
  picture_ = new ClickPicture;
  picture_->on_press = [this] { send_(msg::SelectChannel{channel_}); };
  // The message carries no channel, so turning the wheel over either monitor sends the same thing;
  // only a press names the channel.
  picture_->on_wheel = [this](float amount) { send_(msg::Wheel{amount}); };
  inner->addWidget(picture_);
  meter_ = new tavlin_ui::Meter;
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(4);
  col->addWidget(title_row_);
  // The frame takes all spare height; the title and the meter keep their own.
  col->addWidget(frame_, 1);
  col->addWidget(meter_);
}

void MonitorView::sync(const App& app, const Snapshot& s, bool relabel) {
  (void)relabel;
  title_row_->sync();
  const bool selected = app.channel == channel_;
  tavlin_ui::set_text(title_, tf("replay.channel", {{"name", channel_ == 0 ? "A" : "B"}}));
  tavlin_ui::set_colour(title_, selected ? colour::white : colour::grey);
  // Each monitor reads its own channel's state from both, while the panel's status line uses
  // s.play.
  const app::Line mode = app::mode_line(s.both[channel_]);
  tavlin_ui::set_text(mode_, "● " + mode.text);
  tavlin_ui::set_colour(mode_, mode.colour);
  const QString sheet =
      QStringLiteral(
          "#replay-monitor-frame { background: black; border: %1px solid %2; border-radius: 4px; }")
          .arg(selected ? 3 : 1)
          .arg(qs(tavlin_ui::css(mode.colour)));
  // Compared with the sheet applied last, so the frame is restyled only when the selection or the
  // colour changes and not on each sync.
  if (sheet != frame_sheet_) {
    frame_sheet_ = sheet;
    frame_->setStyleSheet(sheet);
  }
  picture_->sync(app.monitors[channel_], app.monitor_serial);
  meter_->show_level(app.meters[channel_], mode.colour);
}

// ---- channel panel --------------------------------------------------------------

CentrePanel::CentrePanel(Sender send) : send_(std::move(send)) {
  setObjectName("replay-centre");
  tavlin_ui::apply_panel(this, tavlin_ui::theme());
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(10, 10, 10, 10);
  col->setSpacing(8);

  for (size_t i = 0; i < 2; ++i) {
    // i is captured by value: the loop variable is gone by the time the button is pressed.
    channel_buttons_[i] =
        button(13, {5, 10}, ButtonStyle::Secondary, [this, i] { send_(msg::SelectChannel{i}); });
  }
  sync_b_ = button(12, {5, 10}, ButtonStyle::Secondary, [this] { send_(msg::ToggleSyncB{}); });
  quad_ = button(12, {5, 10}, ButtonStyle::Secondary, [this] { send_(msg::ToggleQuad{}); });
  listen_ = button(12, {5, 10}, ButtonStyle::Secondary, [this] { send_(msg::ToggleListen{}); });
  still_ = button(12, {5, 10}, ButtonStyle::Secondary, [this] { send_(msg::SaveStill{}); });
  still_->setObjectName("replay-still");
  rows_.push_back(
      row_of({channel_buttons_[0], channel_buttons_[1], sync_b_, nullptr, quad_, listen_, still_}, 6));
  col->addWidget(rows_.back());

  // Both monitors are always built; with a single channel sync only hides the second, so the array
  // never holds a null pointer.
  monitors_ = {new MonitorView(0, send_), new MonitorView(1, send_)};
  rows_.push_back(row_of({monitors_[0], monitors_[1]}, 8));
  // Equal stretch splits the width evenly, and gives all of it to the first monitor while the
  // second is hidden.
  rows_.back()->box()->setStretchFactor(monitors_[0], 1);
  rows_.back()->box()->setStretchFactor(monitors_[1], 1);
  col->addWidget(rows_.back(), 1);

  status_ = label(15);
  status_->setObjectName("replay-status");
  time_ = label(15);
  time_->setObjectName("replay-time");
  time_->setFont(QFont(QStringLiteral("monospace")));
  // The new QFont brings its own default size, so the pixel size is set again after it. The
  // fixed-width face is there to keep the digits from shifting as the time runs.
  tavlin_ui::set_px(time_, 15);
  rows_.push_back(row_of({status_, nullptr, time_}, 0));
  col->addWidget(rows_.back());

  timeline_ = new Timeline([this](float f) { send_(msg::Scrub{f}); });
  timeline_->setObjectName("replay-timeline");
  col->addWidget(timeline_);

  // Makes a button whose text is the same in every language, so it is set once here and not in the
  // relabel part of sync. The message is kept by value in the handler and copied for each press.
  auto transport = [this](const char* text, Message m) {
    auto* b = button(14, {8, 12}, ButtonStyle::Secondary, [this, m] { send_(m); });
    b->setText(QString::fromUtf8(text));
    return b;
  };
  // Kept as members, unlike the jump and step buttons, because sync gives these two a translated
  // tip.
  shuttle_back_ = transport("J", msg::Shuttle{-1});
  shuttle_forward_ = transport("L", msg::Shuttle{1});
  play_ = button(18, {6, 22}, ButtonStyle::Primary, [this] { send_(msg::TogglePlay{}); });
  play_->setObjectName("replay-play");
  go_live_ = button(14, {8, 14}, ButtonStyle::Secondary, [this] { send_(msg::GoLive{}); });
  rows_.push_back(row_of({transport("⏪ 5s", msg::Jump{-5.0f}), shuttle_back_,
                          transport("◀︎", msg::Step{-1}), play_, transport("▶︎|", msg::Step{1}),
                          shuttle_forward_, transport("5s ⏩", msg::Jump{5.0f}), nullptr, go_live_},
                         6));
  col->addWidget(rows_.back());

  speed_label_ = label(12, colour::grey);
  std::vector<QWidget*> speed_row{speed_label_};
  for (float preset : app::kSpeedPresets) {
    auto* b = button(12, {5, 10}, ButtonStyle::Secondary, [this, preset] { send_(msg::Speed{preset}); });
    b->setText(qs(app::speed_text(preset)));
    // Must stay in the order of kSpeedPresets: sync pairs the two by index to decide which preset
    // is lit.
    presets_.push_back(b);
    speed_row.push_back(b);
  }
  speed_bar_ = new QSlider(Qt::Horizontal);
  speed_bar_->setObjectName("replay-speed-bar");
  // One step of the bar is 0.05 of speed, so position 10 stands for 0.5, 20 for normal speed and
  // -20 for full speed backwards.
  speed_bar_->setRange(kBarLow, kBarHigh);
  speed_bar_->setFixedSize(150, 16);
  // valueChanged fires for setValue in code as well as for the user, hence the flag that sync
  // raises around its own update.
  connect(speed_bar_, &QSlider::valueChanged, this, [this](int v) {
    if (!speed_syncing_) send_(msg::Speed{float(v) * 0.05f});
  });
  speed_readout_ = label(12);
  speed_readout_->setFont(QFont(QStringLiteral("monospace")));
  tavlin_ui::set_px(speed_readout_, 12);
  ramp_ = button(12, {5, 10}, ButtonStyle::Secondary, [this] { send_(msg::ToggleRamp{}); });
  smooth_ = button(12, {5, 10}, ButtonStyle::Secondary, [this] { send_(msg::ToggleSmooth{}); });
  speed_row.insert(speed_row.end(), {speed_bar_, speed_readout_, ramp_, smooth_, nullptr});
  rows_.push_back(row_of(speed_row, 4));
  col->addWidget(rows_.back());

  angle_label_ = label(12, colour::grey);
  // A first row with no cameras, replaced by sync_angles. It is kept out of rows_ because that
  // list would be left with a pointer to a deleted row.
  angle_row_ = row_of({angle_label_, nullptr}, 4);
  col->addWidget(angle_row_);

  mark_in_ = button(13, {5, 10}, ButtonStyle::Secondary, [this] { send_(msg::MarkIn{}); });
  mark_in_->setObjectName("replay-mark-in");
  mark_out_ = button(13, {5, 10}, ButtonStyle::Secondary, [this] { send_(msg::MarkOut{}); });
  clear_ = button(12, {5, 10}, ButtonStyle::Text, [this] { send_(msg::ClearMarks{}); });
  clear_->setText(QStringLiteral("✕"));
  save_ = button(13, {5, 10}, ButtonStyle::Primary, [this] { send_(msg::SaveEvent{}); });
  save_->setObjectName("replay-save-event");
  quick_label_ = label(12, colour::grey);
  std::vector<QWidget*> marks{mark_in_, mark_out_, clear_, save_, quick_label_};
  // The same three values, in the same order, are repeated in sync for the tips; change both
  // together.
  const uint32_t secs[] = {5, 10, 20};
  for (size_t i = 0; i < 3; ++i) {
    // The number is copied into the handler, since secs is local to the constructor.
    quick_[i] = button(12, {5, 10}, ButtonStyle::Secondary, [this, s = secs[i]] { send_(msg::SaveLast{s}); });
    quick_[i]->setText(QStringLiteral("%1s").arg(secs[i]));
    marks.push_back(quick_[i]);
  }
  marks.push_back(nullptr);
  rows_.push_back(row_of(marks, 6));
  col->addWidget(rows_.back());

  keys_ = label(11, colour::grey);
  keys_->setWordWrap(true);
  col->addWidget(keys_);
}

// Keeps one button per camera. The row is rebuilt only when the ids differ from the last ones, so
// buttons are not replaced under the pointer on each sync. With no cameras at the start both lists
// are empty, and the constructor's row stays.
void CentrePanel::sync_angles(const Snapshot& s) {
  std::vector<uint64_t> ids;
  for (const auto& c : s.cameras) ids.push_back(c.id);
  if (ids != angle_ids_) {
    angle_ids_ = ids;
    std::vector<QWidget*> children{angle_label_};
    angles_.clear();  // deleted with their old row
    for (size_t i = 0; i < ids.size(); ++i) {
      auto* b =
          button(14, {6, 14}, ButtonStyle::Secondary, [this, id = ids[i]] { send_(msg::SelectCamera{id}); });
      b->setText(qs(app::camera_letter(i)));
      angles_.push_back(b);
      children.push_back(b);
    }
    children.push_back(nullptr);
    // Built before the old row is deleted: the label moves to the new row here, and would
    // otherwise be destroyed with its old parent.
    auto* fresh = row_of(children, 4);
    auto* box = static_cast<QVBoxLayout*>(layout());
    // replaceWidget hands back the layout item of the old row, which the caller then owns.
    // Deleting it does not delete the row widget, so that is done separately on the next line.
    delete box->replaceWidget(angle_row_, fresh);
    delete angle_row_;
    angle_row_ = fresh;
    // CentrePanel::sync has already synced the old row by now, so the new one needs its own call.
    angle_row_->sync();
  }
  // angles_, angle_ids_ and s.cameras have the same length and order here, because the ids were
  // either equal or have just been rebuilt from s.cameras.
  for (size_t i = 0; i < angles_.size(); ++i) {
    tavlin_ui::active_style(angles_[i], colour::red, s.play.camera == angle_ids_[i], {6, 14});
    // Set on each call, since a renamed camera keeps its id and does not cause a rebuild.
    tavlin_ui::tip(angles_[i], s.cameras[i].name);
  }
}

// Texts that depend only on the language are set when relabel is true; whatever depends on state
// is set on each call.
void CentrePanel::sync(const App& app, const Snapshot& s, bool relabel) {
  for (auto* r : rows_) r->sync();
  angle_row_->sync();
  const bool two = app.saved.two_channels;
  const replay::PlayState& p = s.play;
  const uint32_t fps = s.settings.fps;
  const uint64_t newest = s.range.second;
  if (relabel) {
    tavlin_ui::set_text(sync_b_, t("replay.sync_b"));
    tavlin_ui::tip(sync_b_, t("replay.sync_b_hint"));
    tavlin_ui::set_text(quad_, t("replay.quad"));
    tavlin_ui::tip(quad_, t("replay.quad_hint"));
    tavlin_ui::set_text(listen_, "🎧 " + t("replay.listen"));
    tavlin_ui::tip(listen_, t("replay.listen_hint"));
    tavlin_ui::set_text(still_, "📷 " + t("replay.still"));
    tavlin_ui::tip(still_, t("replay.still_hint"));
    tavlin_ui::tip(shuttle_back_, t("replay.shuttle_back"));
    tavlin_ui::tip(shuttle_forward_, t("replay.shuttle_forward"));
    tavlin_ui::set_text(go_live_, t("replay.go_live"));
    tavlin_ui::set_text(speed_label_, t("replay.speed"));
    speed_bar_->setToolTip(qs(t("replay.speed_bar_hint")));
    tavlin_ui::set_text(ramp_, t("replay.ramp"));
    tavlin_ui::tip(ramp_, t("replay.ramp_hint"));
    tavlin_ui::set_text(smooth_, t("replay.smooth"));
    tavlin_ui::tip(smooth_, t("replay.smooth_hint"));
    tavlin_ui::set_text(angle_label_, t("replay.angle"));
    tavlin_ui::tip(clear_, t("replay.clear_marks"));
    tavlin_ui::set_text(save_, "★ " + t("replay.save_event"));
    tavlin_ui::set_text(quick_label_, t("replay.quick_save"));
    const uint32_t secs[] = {5, 10, 20};
    for (size_t i = 0; i < 3; ++i)
      tavlin_ui::tip(quick_[i], tf("replay.quick_save_hint", {{"secs", secs[i]}}));
    tavlin_ui::set_text(keys_, t("replay.keys_hint2"));
  }
  for (size_t i = 0; i < 2; ++i) {
    // With one channel there is nothing to choose between, so both buttons go, not just the
    // second.
    tavlin_ui::set_visible(channel_buttons_[i], two);
    tavlin_ui::set_text(channel_buttons_[i], tf("replay.channel", {{"name", i == 0 ? "A" : "B"}}));
    tavlin_ui::active_style(channel_buttons_[i], colour::blue, app.channel == i);
  }
  tavlin_ui::set_visible(sync_b_, two);
  tavlin_ui::active_style(sync_b_, colour::blue, s.sync_b);
  tavlin_ui::active_style(quad_, colour::blue, p.quad);
  // Lit only when the channel listened to is the selected one, so changing the selection can
  // switch the light without any change to the sound.
  tavlin_ui::active_style(listen_, colour::blue, s.listening == app.channel);

  monitors_[0]->sync(app, s, relabel);
  tavlin_ui::set_visible(monitors_[1], two);
  // A hidden monitor is not updated; it catches up with the first sync after it appears.
  if (two) monitors_[1]->sync(app, s, relabel);

  const app::Line mode = app::mode_line(p);
  tavlin_ui::set_text(status_, "● " + mode.text);
  tavlin_ui::set_colour(status_, mode.colour);
  tavlin_ui::set_text(time_, app::time_text(p, newest, fps));

  std::vector<std::pair<float, float>> spans;
  // Outside these two cases spans stays empty and the engine is not asked for its events.
  if (p.live || p.source.is_live()) {
    spans = app::event_spans(app.engine->events(app.engine->active_list(), "", 0), s.range.first, newest);
  }
  timeline_->show_model(app::timeline_model(p, s.range.first, newest, std::move(spans)));

  // The symbol shows what a press will do, not the present state: pause while playing, play while
  // stopped.
  tavlin_ui::set_text(play_, p.playing ? "⏸" : "▶");
  tavlin_ui::active_style(go_live_, colour::green, p.live, {8, 14});

  // The presets and the bar follow the target speed, while the readout below shows the actual
  // speed; the two can differ for a time.
  for (size_t i = 0; i < presets_.size(); ++i)
    tavlin_ui::active_style(presets_[i], colour::blue, app::preset_lit(app::kSpeedPresets[i], p.target));
  // A bar held by the user is left alone, or sync would pull the handle away from the pointer.
  // Positions are compared rather than speeds, so a target between two steps does not cause an
  // update on each call.
  if (!speed_bar_->isSliderDown() && speed_bar_->value() != bar_position(p.target)) {
    // setValue emits at once, inside the call. Unmasked, a target of 0.33 would move the bar to 7
    // and come back as a request for 0.35, overwriting the speed that was chosen.
    speed_syncing_ = true;
    speed_bar_->setValue(bar_position(p.target));
    speed_syncing_ = false;
  }
  tavlin_ui::set_text(speed_readout_, app::speed_text(p.speed));
  tavlin_ui::active_style(ramp_, colour::blue, p.ramp);
  tavlin_ui::active_style(smooth_, colour::blue, p.blend);

  // Called after the rows were synced, which is why it syncs a rebuilt row itself.
  sync_angles(s);

  tavlin_ui::set_text(mark_in_, app::mark_text(t("replay.mark_in"), p.mark_in, newest, fps));
  tavlin_ui::active_style(mark_in_, colour::amber, p.mark_in.has_value());
  tavlin_ui::set_text(mark_out_, app::mark_text(t("replay.mark_out"), p.mark_out, newest, fps));
  tavlin_ui::active_style(mark_out_, colour::amber, p.mark_out.has_value());
  // One mark is enough to show the button, so a lone in or out point can be cleared too.
  tavlin_ui::set_visible(clear_, p.mark_in || p.mark_out);
}

}  // namespace tavlin_3::ui
