/*
 * Draws the add-camera and settings dialogs and turns what the user does in them into messages.
 * Dialogs::sync compares the kind of the open dialog with the one last shown, builds a fresh body
 * when they differ, and then passes the dialog's state to that body's sync. The bodies only send
 * messages; the result of an edit comes back with a later sync. As sync writes to the same widgets
 * the user edits, those writes must not go out as messages, which is why it relies on user-only
 * signals, blocked signals and the syncing_ flag.
 */
#include "tavlin_replay_ui/view/dialogs.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QSlider>
#include <QVBoxLayout>

#include "tavlin_i18n/i18n.hpp"

namespace tavlin_3::ui {

using tavlin_i18n::t;
using tavlin_i18n::tf;
using tavlin_ui::qs;

namespace {

QCheckBox* check(std::function<void(bool)> toggled) {
  auto* c = new QCheckBox;
  tavlin_ui::set_px(c, 12);
  c->setStyleSheet(
      QStringLiteral("QCheckBox { spacing: 8px; } QCheckBox::indicator { width: 16px; height: 16px; }"));
  // Qt emits clicked for a press by the user but not for setChecked, so sync can tick the box
  // without sending a message.
  QObject::connect(c, &QCheckBox::clicked, c, [toggled = std::move(toggled)](bool on) { toggled(on); });
  return c;
}

}  // namespace

// ---- add camera --------------------------------------------------------------------

AddCameraBody::AddCameraBody(Sender send) : send_(std::move(send)) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(8);
  hint_ = label(12, colour::grey);
  hint_->setWordWrap(true);
  col->addWidget(hint_);
  sound_caption_ = label(12, colour::grey);
  sound_ = new QComboBox;
  sound_->setObjectName("replay-camera-sound");
  tavlin_ui::set_px(sound_, 12);
  // The position is looked up in sound_entries_, the list the box was last filled from, so the two
  // must change together. activated fires for a choice by the user, not for setCurrentIndex.
  connect(sound_, &QComboBox::activated, this, [this](int i) {
    if (i >= 0 && size_t(i) < sound_entries_.size()) send_(msg::AddMic{sound_entries_[size_t(i)]});
  });
  rows_.push_back(row_of({sound_caption_, sound_}, 6));
  rows_.back()->box()->setStretchFactor(sound_, 1);
  col->addWidget(rows_.back());
  auto* devices = new QWidget;
  // The device buttons have a container of their own, so replacing them in sync keeps their place
  // between the sound row and the no-cameras line.
  device_box_ = new QVBoxLayout(devices);
  device_box_->setContentsMargins(0, 0, 0, 0);
  device_box_->setSpacing(8);
  col->addWidget(devices);
  no_cameras_ = label(12, colour::grey);
  col->addWidget(no_cameras_);
  video_file_ = button(0, {5, 10}, ButtonStyle::Secondary,
                       [this] { send_(msg::AddCamera{app::add_choice::VideoFile{}}); });
  screen_ = button(0, {5, 10}, ButtonStyle::Secondary,
                   [this] { send_(msg::AddCamera{app::add_choice::Screen{}}); });
  test_pattern_ = button(0, {5, 10}, ButtonStyle::Secondary,
                         [this] { send_(msg::AddCamera{app::add_choice::TestPattern{}}); });
  test_pattern_->setObjectName("replay-add-test-pattern");
  rows_.push_back(row_of({video_file_, screen_, test_pattern_, nullptr}, 6));
  col->addWidget(rows_.back());
  stream_hint_ = label(12, colour::grey);
  stream_hint_->setWordWrap(true);
  col->addWidget(stream_hint_);
  url_ = new QLineEdit;
  url_->setObjectName("replay-stream-url");
  url_->setPlaceholderText(QStringLiteral("srt://127.0.0.1:9001 · rtsp://… · rtmp://…"));
  // Each edit is sent as it is typed. AddStream carries no address, so Return and the add button
  // depend on these messages having delivered it first.
  connect(url_, &QLineEdit::textEdited, this,
          [this](const QString& s) { send_(msg::AddUrl{s.toStdString()}); });
  connect(url_, &QLineEdit::returnPressed, this, [this] { send_(msg::AddStream{}); });
  add_ = button(0, {5, 10}, ButtonStyle::Primary, [this] { send_(msg::AddStream{}); });
  rows_.push_back(row_of({url_, add_}, 6));
  rows_.back()->box()->setStretchFactor(url_, 1);
  col->addWidget(rows_.back());
}

void AddCameraBody::sync(const app::AddCameraDialog& d) {
  for (auto* r : rows_) r->sync();
  tavlin_ui::set_text(hint_, t("replay.add_hint"));
  tavlin_ui::set_text(sound_caption_, t("replay.camera_sound"));
  const auto entries = app::sound_entries(d.audios);
  // The box is refilled only when the entries differ; clearing it on each pass would disturb a
  // user who has it open. The signals are blocked while its index jumps about.
  if (entries != sound_entries_) {
    sound_entries_ = entries;
    const QSignalBlocker block(sound_);
    sound_->clear();
    for (const auto& e : entries) sound_->addItem(qs(e));
  }
  const QString shown = qs(app::sound_shown(d.mic));
  if (sound_->currentText() != shown) {
    const QSignalBlocker block(sound_);
    // findText gives -1 when the text is not among the entries, and the box then shows no choice.
    sound_->setCurrentIndex(sound_->findText(shown));
  }
  if (d.videos != device_names_) {
    device_names_ = d.videos;
    // Deleting a widget also takes it out of its layout and drops its connections. The pointers in
    // devices_ are dangling until the clear that follows.
    for (auto* b : devices_) delete b;
    devices_.clear();
    for (const std::string& name : d.videos) {
      // The name is captured by value, because the button lives on after this call while d belongs
      // to the caller.
      auto* b = button(0, {5, 10}, ButtonStyle::Secondary,
                       [this, name] { send_(msg::AddCamera{app::add_choice::Camera{name}}); });
      b->setText(qs("📷 " + name));
      devices_.push_back(b);
      device_box_->addWidget(b);
    }
  }
  tavlin_ui::set_visible(no_cameras_, d.videos.empty());
  tavlin_ui::set_text(no_cameras_, t("replay.no_cameras"));
  tavlin_ui::set_text(video_file_, t("replay.video_file"));
  tavlin_ui::set_text(screen_, t("replay.screen"));
  tavlin_ui::set_text(test_pattern_, t("replay.test_pattern"));
  tavlin_ui::set_text(stream_hint_, t("replay.stream_hint"));
  tavlin_ui::show_field(url_, d.url);
  tavlin_ui::set_text(add_, t("common.add"));
}

// ---- sliders ---------------------------------------------------------------------------

StepSlider::StepSlider(int low, int high, int step, std::function<void(int)> moved) : step_(step) {
  slider_ = new QSlider(Qt::Horizontal);
  // The slider counts steps, not units: 15 to 600 in steps of 15 becomes positions 1 to 40, and
  // position 4 is reported as 60. The step must not be 0, and both ends should be multiples of it,
  // as the division drops any remainder.
  slider_->setRange(low / step, high / step);
  slider_->setFixedHeight(16);
  connect(slider_, &QSlider::valueChanged, this, [this, moved = std::move(moved)](int v) {
    // valueChanged fires for setValue as well as for the user, so the flag is what keeps
    // show_value from sending its own value back.
    if (!syncing_) moved(v * step_);
  });
  auto* box = new QHBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  box->addWidget(slider_);
}

void StepSlider::show_value(int value) {
  // While the user holds the handle, an older value from sync would pull it away from the pointer,
  // so the update is skipped until release.
  if (slider_->isSliderDown()) return;
  // A value between steps is shown at the step below: 100 with step 15 gives position 6, which
  // stands for 90. Values outside the range rest at the nearest end. Only the display is rounded;
  // nothing is sent.
  const int at = std::clamp(value / step_, slider_->minimum(), slider_->maximum());
  if (at == slider_->value()) return;
  syncing_ = true;
  slider_->setValue(at);
  syncing_ = false;
}

// ---- settings ---------------------------------------------------------------------------

SettingsBody::SettingsBody(Sender send) : send_(std::move(send)) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(8);
  resolution_caption_ = label(12, colour::grey);
  col->addWidget(resolution_caption_);
  std::vector<QWidget*> res;
  for (app::Resolution r : app::kResolutions) {
    // Width and height are changed in one draft, so no message carries the width of one choice
    // with the height of another.
    auto* b = button(12, {5, 10}, ButtonStyle::Secondary, [this, r] {
      send_draft([r](settings::ReplaySettings& s) {
        s.width = r.width;
        s.height = r.height;
      });
    });
    b->setText(qs(app::resolution_text(r)));
    resolutions_.push_back(b);
    res.push_back(b);
  }
  res.push_back(nullptr);
  rows_.push_back(row_of(res, 4));
  col->addWidget(rows_.back());
  fps_caption_ = label(12, colour::grey);
  col->addWidget(fps_caption_);
  std::vector<QWidget*> fps;
  for (uint32_t f : app::kFrameRates) {
    auto* b = button(12, {5, 10}, ButtonStyle::Secondary,
                     [this, f] { send_draft([f](settings::ReplaySettings& s) { s.fps = f; }); });
    b->setText(QString::number(f));
    rates_.push_back(b);
    fps.push_back(b);
  }
  fps.push_back(nullptr);
  rows_.push_back(row_of(fps, 4));
  col->addWidget(rows_.back());
  buffer_caption_ = label(12, colour::grey);
  col->addWidget(buffer_caption_);
  buffer_ = new StepSlider(15, 600, 15, [this](int v) {
    send_draft([v](settings::ReplaySettings& s) { s.buffer_secs = uint32_t(v); });
  });
  col->addWidget(buffer_);
  memory_ = label(11, colour::grey);
  memory_->setObjectName("replay-memory-estimate");
  col->addWidget(memory_);
  quality_caption_ = label(12, colour::grey);
  col->addWidget(quality_caption_);
  quality_ = new StepSlider(50, 98, 1, [this](int v) {
    send_draft([v](settings::ReplaySettings& s) { s.jpeg_quality = uint32_t(v); });
  });
  col->addWidget(quality_);
  disk_ = check([this](bool on) { send_draft([on](settings::ReplaySettings& s) { s.disk = on; }); });
  col->addWidget(disk_);
  disk_rows_ = new QWidget;
  auto* dc = new QVBoxLayout(disk_rows_);
  dc->setContentsMargins(0, 0, 0, 0);
  dc->setSpacing(8);
  minutes_caption_ = label(12, colour::grey);
  dc->addWidget(minutes_caption_);
  // Moving this slider also sets disk in the same draft, so its message never carries new minutes
  // with disk off.
  minutes_ = new StepSlider(5, 480, 5, [this](int v) {
    send_draft([v](settings::ReplaySettings& s) {
      s.disk_minutes = uint32_t(v);
      s.disk = true;
    });
  });
  dc->addWidget(minutes_);
  disk_size_ = label(11, colour::grey);
  dc->addWidget(disk_size_);
  folder_ = label(11, colour::grey);
  folder_->setWordWrap(true);
  choose_ = button(11, {5, 10}, ButtonStyle::Secondary, [this] { send_(msg::PickCacheDir{}); });
  rows_.push_back(row_of({folder_, choose_}, 6));
  rows_.back()->box()->setStretchFactor(folder_, 1);
  dc->addWidget(rows_.back());
  col->addWidget(disk_rows_);
  // This flag lies beside the draft in SettingsDialog, so it has its own message and does not pass
  // through send_draft.
  two_ = check([this](bool on) { send_(msg::SettingsTwoChannels{on}); });
  col->addWidget(two_);
  note_ = label(11, colour::grey);
  note_->setWordWrap(true);
  col->addWidget(note_);
  cancel_ = button(0, {5, 10}, ButtonStyle::Secondary, [this] { send_(msg::CloseDialog{}); });
  apply_ = button(0, {5, 10}, ButtonStyle::Primary, [this] { send_(msg::ApplySettings{}); });
  apply_->setObjectName("replay-settings-apply");
  rows_.push_back(row_of({nullptr, cancel_, apply_}, 8));
  col->addWidget(rows_.back());
}

// Copies the draft from the last sync, applies one change and sends the whole of it. draft_ itself
// stays as it was until sync brings the new one, so a sync has to come between two edits;
// otherwise the second starts from the old draft and leaves out the first.
void SettingsBody::send_draft(const std::function<void(settings::ReplaySettings&)>& change) {
  settings::ReplaySettings d = draft_;
  change(d);
  send_(msg::SettingsDraft{d});
}

void SettingsBody::sync(const app::SettingsDialog& d) {
  for (auto* r : rows_) r->sync();
  // Kept for send_draft, so the next edit starts from the values now being shown.
  draft_ = d.draft;
  const settings::ReplaySettings& s = d.draft;
  tavlin_ui::set_text(resolution_caption_, t("replay.settings.resolution"));
  // Button i was built from kResolutions[i], so both lists must keep the same order. Only the
  // width is compared, which needs the widths in that table to be distinct.
  for (size_t i = 0; i < resolutions_.size(); ++i)
    tavlin_ui::active_style(resolutions_[i], colour::blue, s.width == app::kResolutions[i].width);
  tavlin_ui::set_text(fps_caption_, t("replay.settings.fps"));
  for (size_t i = 0; i < rates_.size(); ++i)
    tavlin_ui::active_style(rates_[i], colour::blue, s.fps == app::kFrameRates[i]);
  tavlin_ui::set_text(buffer_caption_, tf("replay.settings.buffer", {{"secs", s.buffer_secs}}));
  buffer_->show_value(int(s.buffer_secs));
  tavlin_ui::set_text(memory_, app::memory_estimate(s));
  tavlin_ui::set_text(quality_caption_, tf("replay.settings.quality", {{"q", s.jpeg_quality}}));
  quality_->show_value(int(s.jpeg_quality));
  tavlin_ui::set_text(disk_, t("replay.settings.disk"));
  tavlin_ui::set_checked(disk_, s.disk);
  tavlin_ui::set_visible(disk_rows_, s.disk);
  // The disk rows are hidden while disk is off, so their texts are left alone and brought up to
  // date in the pass that shows them again.
  if (s.disk) {
    tavlin_ui::set_text(minutes_caption_, tf("replay.settings.disk_minutes", {{"min", s.disk_minutes}}));
    minutes_->show_value(int(s.disk_minutes));
    tavlin_ui::set_text(disk_size_, app::disk_estimate(s));
    tavlin_ui::set_text(folder_, tf("replay.settings.cache_dir", {{"path", s.cache_root().string()}}));
    tavlin_ui::set_text(choose_, t("replay.settings.choose"));
  }
  tavlin_ui::set_text(two_, t("replay.settings.two_channels"));
  tavlin_ui::set_checked(two_, d.two_channels);
  tavlin_ui::set_text(note_, t("replay.settings.restart_note"));
  tavlin_ui::set_text(cancel_, t("common.cancel"));
  tavlin_ui::set_text(apply_, t("common.apply"));
}

// ---- the layer ------------------------------------------------------------------------

Dialogs::Dialogs(Sender send, QWidget* parent)
    : tavlin_ui::DialogLayer([send] { send(msg::CloseDialog{}); }, parent), send_(std::move(send)) {}

// The cast gives null when the other body is in place or there is none, so callers outside sync
// have to check the result.
AddCameraBody* Dialogs::add_camera() const { return dynamic_cast<AddCameraBody*>(body()); }
SettingsBody* Dialogs::settings() const { return dynamic_cast<SettingsBody*>(body()); }

void Dialogs::sync(const App& app) {
  if (!app.dialog) {
    // The card is closed once, not on each pass without a dialog. Forgetting the kind makes the
    // same dialog get a new body when it is opened again.
    if (shown_) {
      shown_.reset();
      close_card();
    }
    return;
  }
  const size_t kind = app.dialog->index();
  if (shown_ != kind) {
    shown_ = kind;
    // Index 0 of the variant has to be AddCameraDialog, because the calls below use add_camera()
    // and settings() without a null check. A third alternative would land in the else branch and
    // needs a case of its own.
    if (kind == 0)
      set_body(new AddCameraBody(send_));
    else
      set_body(new SettingsBody(send_));
  }
  if (auto* add = std::get_if<app::AddCameraDialog>(&*app.dialog)) {
    add_camera()->sync(*add);
    show_card(t("replay.add_camera"), 540);
  } else if (auto* st = std::get_if<app::SettingsDialog>(&*app.dialog)) {
    settings()->sync(*st);
    show_card(t("replay.settings"), 540);
  }
}

}  // namespace tavlin_3::ui
