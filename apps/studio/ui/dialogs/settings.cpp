/*
 * Builds the settings dialog once, with five tab pages, and then shows the draft kept in the
 * application state. An edit goes out as a message through send_, and the next sync writes the
 * draft back into the widgets. Writes made by sync must not look like edits, which is why sliders
 * are set with signals blocked and text fields listen to textEdited. Two parts follow other state
 * than the draft: the remote addresses come from the running server and the shortcut list from
 * app.settings.
 */
#include "tavlin_studio_ui/dialogs/settings.hpp"

#include <algorithm>
#include <cmath>

#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <fmt/format.h>

#include "tavlin/utf8.hpp"
#include "tavlin_i18n/i18n.hpp"
#include "tavlin_studio/remote/remote.hpp"
#include "tavlin_studio_ui/dialogs/blocks.hpp"
#include "tavlin_studio_ui/view/common.hpp"
#include "tavlin_ui/blocks.hpp"
#include "tavlin_ui/chrome.hpp"
#include "tavlin_ui/flow.hpp"
#include "tavlin_ui/view.hpp"

namespace tavlin_1::ui {

using tavlin_i18n::t;
using tavlin_i18n::tf;
using tavlin_media::output::Container;
using tavlin_media::output::Encoder;
using tavlin_ui::qs;

// ---- what the pages show -------------------------------------------------------------------

std::string_view tab_key(SettingsTab tab) {
  // With no default label, compilers that check enum switches can point out a missing tab. The
  // empty text after the switch covers values outside the enum.
  switch (tab) {
    case SettingsTab::Video:
      return "studio.settings.tab_video";
    case SettingsTab::Outputs:
      return "studio.settings.tab_outputs";
    case SettingsTab::Stingers:
      return "studio.stingers";
    case SettingsTab::Remote:
      return "studio.settings.tab_remote";
    case SettingsTab::Shortcuts:
      return "studio.settings.tab_shortcuts";
  }
  return "";
}

std::string resolution_caption(uint32_t width, uint32_t height) {
  return fmt::format("{}×{}", width, height);
}

bool encoder_found(Encoder encoder, const tavlin_media::output::FactoryLookup& has) {
  // One installed candidate is enough; an encoder without candidates counts as not found.
  for (auto name : tavlin_media::output::h264_candidates(encoder))
    if (has(name)) return true;
  return false;
}

std::string encoder_caption(Encoder encoder, bool found) {
  std::string_view key = "studio.encoder.cpu";
  switch (encoder) {
    case Encoder::Cpu:
      key = "studio.encoder.cpu";
      break;
    case Encoder::Nvidia:
      key = "studio.encoder.nvidia";
      break;
    case Encoder::IntelAmd:
      key = "studio.encoder.intel_amd";
      break;
    case Encoder::System:
      key = "studio.encoder.system";
      break;
  }
  // A missing encoder only gets a longer caption; nothing here disables its button.
  if (found) return t(key);
  return fmt::format("{} ({})", t(key), t("studio.encoder.missing"));
}

// Limits the value before the cast to int: 0 gives 1000 and 100000 gives 40000. The result is
// still in kbps; sync_video turns it into slider steps.
int bitrate_position(uint32_t kbps) { return static_cast<int>(std::clamp<uint32_t>(kbps, 1000, 40000)); }
int delay_position(uint32_t secs) { return static_cast<int>(std::min<uint32_t>(secs, 60)); }
int cut_position(float cut) {
  // Caught before the rounding, because lround has no specified result for NaN and clamping that
  // result could land anywhere in the range.
  if (!(cut == cut)) return 50;  // NaN
  // Rounds to whole hundredths, then clamps to the slider's range: 0.354 gives 35, 0.02 gives 5
  // and 1.0 gives 95. cut_text does not clamp, so 0.02 reads 2% next to a slider at 5.
  return std::clamp(static_cast<int>(std::lround(cut * 100.0f)), 5, 95);
}
std::string cut_text(float cut) { return fmt::format("{:.0f}%", cut * 100.0f); }
std::string slot_caption(size_t slot) { return fmt::format("S{}", slot + 1); }
std::string clip_name(const fs::path& path) { return tavlin::utf8::lossy(path.filename().string()); }

std::string remote_base(std::string_view url) {
  // Without a '?' find returns npos and substr keeps the whole text. Cutting the query and the
  // trailing slashes turns host/?key=x into host, so remote_rows can append paths without a double
  // slash.
  std::string_view base = url.substr(0, url.find('?'));
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base);
}

// Gives four rows, and sync_remote writes row i into address_rows_[i], of which remote_page builds
// four. A fifth row here needs a fifth widget row there, or the index runs past the end. The last
// two captions are fixed names and are not translated.
std::vector<std::pair<std::string, std::string>> remote_rows(std::string_view url) {
  const std::string base = remote_base(url);
  return {{t("studio.remote.controller"), base + "/"},
          {t("studio.remote.telestrator"), base + "/telestrator"},
          {"LiveLAN", base + "/livelan"},
          {"API", base + "/api?Function=Cut"}};
}

std::string bindings_text(const settings::AppSettings& applied, const engine::actions::Action& action) {
  std::string out;
  // Shortcuts come before MIDI bindings, whatever order they were made in: F5 in the first list
  // and N36 in the second give "F5 · N36".
  for (const auto* list : {&applied.shortcuts, &applied.midi})
    for (const auto& [text, a] : *list) {
      if (!(a == action)) continue;
      if (!out.empty()) out += " · ";
      out += text;
    }
  return out;
}

bool has_bindings(const settings::AppSettings& applied, const engine::actions::Action& action) {
  // Walks the same two lists as bindings_text, so the clear button agrees with the bindings shown
  // beside it. A new list has to be added in both places.
  for (const auto* list : {&applied.shortcuts, &applied.midi})
    for (const auto& b : *list)
      if (b.second == action) return true;
  return false;
}

// ---- building -------------------------------------------------------------------------------

namespace {

const dialog::Settings* settings_dialog(const Zezuvu& app) {
  return app.dialog ? std::get_if<dialog::Settings>(&*app.dialog) : nullptr;
}

// Returns a widget without a parent and hands its layout back through box. The caller has to add
// the widget to a layout, stack or scroll area, which then takes ownership.
QWidget* column(int spacing, QVBoxLayout*& box) {
  auto* w = new QWidget;
  box = new QVBoxLayout(w);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(spacing);
  return w;
}

// A caption that takes the page's width and wraps inside it.
void wrap(QLabel* l) {
  l->setWordWrap(true);
  l->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

QPushButton* choice(const QString& caption) {
  auto* b = new QPushButton(caption);
  view::set_px(b, 12);
  view::active_style(b, view::colors::accent, false);
  return b;
}

// A row of buttons in reading order that wraps when the card is too narrow.
template <class B>
QWidget* row_of(const std::vector<B*>& buttons, int spacing) {
  auto* w = new QWidget;
  auto* flow = new tavlin_ui::FlowLayout(spacing, spacing, tavlin_ui::FlowLayout::Order::Reading, w);
  flow->setContentsMargins(0, 0, 0, 0);
  for (auto* b : buttons) flow->addWidget(b);
  return w;
}

QSlider* slider(int lo, int hi) {
  auto* s = new QSlider(Qt::Horizontal);
  s->setRange(lo, hi);
  s->setFixedHeight(16);
  return s;
}

void set_slider(QSlider* s, int value) {
  if (s->isSliderDown() || s->value() == value) return;  // never under the operator's hand
  // valueChanged is connected to a message, so an unblocked write would pass for an edit. With a
  // draft of 2700 kbps the bitrate slider goes to step 5, and the signal would send 2500 back as a
  // new value.
  const QSignalBlocker quiet(s);
  s->setValue(value);
}

void set_checked(QCheckBox* c, bool on) {
  if (c->isChecked() == on) return;
  const QSignalBlocker quiet(c);
  c->setChecked(on);
}

}  // namespace

// Looks up the encoders installed on this machine. The other constructor uses the lookup while it
// runs and does not store it, so a temporary can be passed.
SettingsBody::SettingsBody(const Zezuvu& app, Sender send, QWidget* parent)
    : SettingsBody(app, std::move(send), tavlin_media::output::installed_factories(), parent) {}

SettingsBody::SettingsBody(const Zezuvu& app, Sender send, const tavlin_media::output::FactoryLookup& has,
                           QWidget* parent)
    : QWidget(parent), send_(std::move(send)) {
  setObjectName("studio-settings-body");
  // Probed once per body and cached by kEncoders index. sync_outputs reads the cache, so an
  // encoder installed while the dialog is open shows up only after it is reopened.
  for (size_t i = 0; i < kEncoders.size(); ++i) encoder_found_[i] = encoder_found(kEncoders[i], has);

  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(12);
  for (auto tab : kSettingsTabs) {
    auto* b = new dialogs::TabButton(std::string(tab_key(tab)),
                                     [this, tab] { send_(msg::SettingsTabChosen{tab}); });
    b->setObjectName(QStringLiteral("studio-settings-tab-%1").arg(static_cast<int>(tab)));
    // sync pairs tabs_[i] with kSettingsTabs[i], so the buttons must be added in that order with
    // none skipped.
    tabs_.push_back(b);
  }
  col->addWidget(row_of(tabs_, 4));  // reversed in right-to-left languages

  pages_ = new QStackedWidget;
  // The pages must be added in the order of the SettingsTab values, because sync casts the tab to
  // the stack index. Swapping two of these lines would show the wrong page under a tab.
  pages_->addWidget(video_page());
  pages_->addWidget(outputs_page());
  pages_->addWidget(stingers_page());
  pages_->addWidget(remote_page());
  pages_->addWidget(shortcuts_page());
  col->addWidget(pages_);

  cancel_ = new QPushButton;
  cancel_->setObjectName("studio-settings-cancel");
  tavlin_ui::set_button_style(cancel_, tavlin_ui::ButtonStyle::Secondary);
  apply_ = new QPushButton;
  apply_->setObjectName("studio-settings-apply");
  tavlin_ui::set_button_style(apply_, tavlin_ui::ButtonStyle::Primary);
  connect(cancel_, &QPushButton::clicked, this, [this] { send_(msg::CloseDialog{}); });
  connect(apply_, &QPushButton::clicked, this, [this] { send_(msg::SettingsApply{}); });
  auto* footer = tavlin_ui::dir_row({nullptr, cancel_, apply_});
  footer->box()->setSpacing(8);
  col->addWidget(footer);
  // Comes last because it writes to widgets that the lines above create; the footer buttons get
  // their captions here.
  sync(app);
}

QWidget* SettingsBody::page() const { return pages_->currentWidget(); }

QWidget* SettingsBody::video_page() {
  QVBoxLayout* c = nullptr;
  auto* page = column(8, c);
  // Besides placing the label, this records it in captions_, which sync walks to refresh the
  // texts. A label left out of that list would miss the refresh.
  auto add_caption = [&](std::string_view key) {
    auto* l = dialogs::label(std::string(key));
    wrap(l);
    captions_.push_back(l);
    c->addWidget(l);
  };
  add_caption("studio.settings.resolution");
  for (auto [w, h] : kResolutions) {
    auto* b = choice(qs(resolution_caption(w, h)));
    // The message replaces the whole video setting, so the frame rate is filled in from video_ at
    // the time of the click. With a draft at 30 fps, pressing a resolution sends that size at 30.
    connect(b, &QPushButton::clicked, this, [this, w, h] {
      send_(msg::SettingsChanged{settings_field::Video{{w, h, video_.fps}}});
    });
    resolutions_.push_back(b);
  }
  c->addWidget(row_of(resolutions_, 4));
  add_caption("studio.settings.fps");
  for (auto fps : kFrameRates) {
    auto* b = choice(QString::number(fps));
    // The mirror case, with the size taken from video_. Capturing the size while building would
    // send the one the dialog opened with, even after another was chosen.
    connect(b, &QPushButton::clicked, this, [this, fps] {
      send_(msg::SettingsChanged{settings_field::Video{{video_.width, video_.height, fps}}});
    });
    rates_.push_back(b);
  }
  c->addWidget(row_of(rates_, 4));
  bitrate_text_ = tavlin_ui::muted_label(12);
  c->addWidget(bitrate_text_);
  // Steps of 500 kbps: the slider counts them.
  bitrate_ = slider(1000 / 500, 40000 / 500);
  bitrate_->setObjectName("studio-settings-bitrate");
  connect(bitrate_, &QSlider::valueChanged, this, [this](int v) {
    // A position counts 500 kbps, so 12 sends 6000, and the range 2 to 80 covers 1000 to 40000.
    // max keeps a negative int from wrapping to a huge unsigned value.
    send_(msg::SettingsChanged{settings_field::Bitrate{static_cast<uint32_t>(std::max(v, 0)) * 500u}});
  });
  c->addWidget(bitrate_);
  add_caption("studio.settings.record_folder");
  folder_ = tavlin_ui::text_label(12);
  folder_->setWordWrap(true);
  change_folder_ = new QPushButton;
  tavlin_ui::set_button_style(change_folder_, tavlin_ui::ButtonStyle::Secondary);
  connect(change_folder_, &QPushButton::clicked, this, [this] { send_(msg::PickRecordFolder{}); });
  auto* folder_row = tavlin_ui::dir_row({folder_, change_folder_});
  folder_row->box()->setSpacing(6);
  folder_row->box()->setStretchFactor(folder_, 1);
  c->addWidget(folder_row);
  add_caption("studio.settings.file_format");
  // sync_video addresses these buttons as containers_[0] for MP4 and containers_[1] for MKV, so
  // the order of this list matters.
  for (auto [name, container] : {std::pair{"MP4", Container::Mp4}, std::pair{"MKV", Container::Mkv}}) {
    auto* b = choice(QString::fromLatin1(name));
    connect(b, &QPushButton::clicked, this, [this, container] { send_(msg::SetContainer{container}); });
    containers_.push_back(b);
  }
  c->addWidget(row_of(containers_, 4));
  add_caption("studio.settings.restart_note");
  c->addStretch(1);
  return page;
}

QWidget* SettingsBody::outputs_page() {
  QVBoxLayout* c = nullptr;
  auto* page = column(8, c);
  auto add_caption = [&](std::string_view key) {
    auto* l = dialogs::label(std::string(key));
    wrap(l);
    captions_.push_back(l);
    c->addWidget(l);
  };
  add_caption("studio.encoder.title");
  for (auto e : kEncoders) {
    auto* b = choice({});
    connect(b, &QPushButton::clicked, this,
            [this, e] { send_(msg::SettingsChanged{settings_field::Encoder{e}}); });
    encoders_.push_back(b);
  }
  c->addWidget(row_of(encoders_, 4));
  add_caption("studio.encoder.hint");
  delay_text_ = tavlin_ui::muted_label(12);
  c->addWidget(delay_text_);
  delay_ = slider(0, 60);
  delay_->setObjectName("studio-settings-delay");
  connect(delay_, &QSlider::valueChanged, this, [this](int v) {
    send_(msg::SettingsChanged{settings_field::Delay{static_cast<uint32_t>(std::max(v, 0))}});
  });
  c->addWidget(delay_);
  add_caption("studio.stream.delay_hint");
  add_caption("studio.out.virtual_camera_device");
  virtual_camera_ = new QLineEdit;
  virtual_camera_->setPlaceholderText(QStringLiteral("/dev/video10"));
  // textEdited fires for typing but not for setText, so a value written by code does not come back
  // as a message.
  connect(virtual_camera_, &QLineEdit::textEdited, this, [this](const QString& s) {
    send_(msg::SettingsChanged{settings_field::VirtualCamera{s.toStdString()}});
  });
  c->addWidget(virtual_camera_);
  add_caption("studio.out.virtual_camera_hint");
  add_caption("studio.out.ndi_name");
  ndi_name_ = new QLineEdit;
  ndi_name_->setPlaceholderText(QStringLiteral("Tavlin"));
  connect(ndi_name_, &QLineEdit::textEdited, this, [this](const QString& s) {
    send_(msg::SettingsChanged{settings_field::NdiName{s.toStdString()}});
  });
  c->addWidget(ndi_name_);
  add_caption("studio.out.ndi_hint");
  add_caption("studio.window.tip");
  c->addStretch(1);
  return page;
}

QWidget* SettingsBody::stingers_page() {
  QVBoxLayout* c = nullptr;
  auto* page = column(8, c);
  auto* hint = dialogs::label("studio.stinger.hint");
  wrap(hint);
  captions_.push_back(hint);
  c->addWidget(hint);
  // Each slot gets one card with both views built up front; sync_stingers shows one and hides the
  // other. Messages carry the index from 0, while the caption counts from 1. cut_captions_ and
  // slots_ grow together, so entry i of both belongs to slot i.
  for (size_t i = 0; i < 8; ++i) {
    Slot s;
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("studio-stinger-%1").arg(i));
    card->setAttribute(Qt::WA_StyledBackground);
    // The selector names this one card, so its background and border rules do not spread to the
    // labels and buttons inside.
    card->setStyleSheet(
        QStringLiteral("#studio-stinger-%1 { background: %2; border: none; border-radius: 0; }")
            .arg(i)
            .arg(qs(tavlin_ui::css(view::colors::card))));
    auto* inner = new QVBoxLayout(card);
    inner->setContentsMargins(6, 6, 6, 6);

    auto* empty_caption = tavlin_ui::text_label(13, slot_caption(i));
    s.choose = new QPushButton;
    view::set_px(s.choose, 11);
    tavlin_ui::set_button_style(s.choose, tavlin_ui::ButtonStyle::Secondary);
    connect(s.choose, &QPushButton::clicked, this, [this, i] { send_(msg::PickStinger{i}); });
    auto* empty = tavlin_ui::dir_row({empty_caption, s.choose});
    empty->box()->setStretchFactor(empty_caption, 1);
    s.empty = empty;

    QVBoxLayout* fc = nullptr;
    s.filled = column(4, fc);
    auto* filled_caption = tavlin_ui::text_label(13, slot_caption(i));
    s.name = tavlin_ui::text_label(12);
    s.change = new QPushButton;
    view::set_px(s.change, 11);
    tavlin_ui::set_button_style(s.change, tavlin_ui::ButtonStyle::Secondary);
    connect(s.change, &QPushButton::clicked, this, [this, i] { send_(msg::PickStinger{i}); });
    s.clear = new QPushButton(QStringLiteral("✕"));
    tavlin_ui::set_button_style(s.clear, tavlin_ui::ButtonStyle::Text);
    connect(s.clear, &QPushButton::clicked, this,
            [this, i] { send_(msg::SettingsChanged{settings_field::StingerClear{i}}); });
    auto* top = tavlin_ui::dir_row({filled_caption, s.name, s.change, s.clear});
    top->box()->setSpacing(8);
    top->box()->setStretchFactor(s.name, 1);
    fc->addWidget(top);
    auto* cut_caption = tavlin_ui::text_label(12);
    cut_captions_.push_back(cut_caption);
    s.percent = tavlin_ui::muted_label(11);
    auto* cut_row = tavlin_ui::dir_row({cut_caption, s.percent});
    cut_row->box()->setStretchFactor(cut_caption, 1);
    s.cut = slider(5, 95);
    connect(s.cut, &QSlider::valueChanged, this, [this, i](int v) {
      // Positions are hundredths, so 35 sends 0.35; the slider's range keeps the value between
      // 0.05 and 0.95.
      send_(msg::SettingsChanged{settings_field::StingerCut{i, static_cast<float>(v) / 100.0f}});
    });
    QVBoxLayout* cc = nullptr;
    auto* cut_col = column(2, cc);
    cc->addWidget(cut_row);
    cc->addWidget(s.cut);
    fc->addWidget(cut_col);

    inner->addWidget(s.empty);
    inner->addWidget(s.filled);
    c->addWidget(card);
    // The slot is copied with its widget pointers, so it has to be complete by now; later changes
    // to s would not reach the stored one.
    slots_.push_back(s);
  }
  c->addStretch(1);
  return page;
}

QWidget* SettingsBody::remote_page() {
  QVBoxLayout* c = nullptr;
  auto* page = column(8, c);
  auto* hint = dialogs::label("studio.remote.hint");
  wrap(hint);
  captions_.push_back(hint);
  c->addWidget(hint);
  remote_enabled_ = new QCheckBox;
  connect(remote_enabled_, &QCheckBox::clicked, this,
          [this](bool on) { send_(msg::SettingsChanged{settings_field::RemoteEnabled{on}}); });
  c->addWidget(remote_enabled_);
  port_label_ = new QLabel;
  port_ = new QLineEdit;
  port_->setObjectName("studio-settings-port");
  port_->setFixedWidth(100);
  port_->setPlaceholderText(QStringLiteral("8090"));
  // Routes the field's events through eventFilter, which restores the stored port when focus
  // leaves.
  port_->installEventFilter(this);
  connect(port_, &QLineEdit::textEdited, this, [this](const QString& s) {
    send_(msg::SettingsChanged{settings_field::RemotePort{s.toStdString()}});
  });
  auto* port_row = tavlin_ui::dir_row({port_label_, port_, nullptr});
  port_row->box()->setSpacing(8);
  c->addWidget(port_row);
  password_ = new QLineEdit;
  password_->setObjectName("studio-settings-password");
  password_->setEchoMode(QLineEdit::Password);  // never shown
  connect(password_, &QLineEdit::textEdited, this, [this](const QString& s) {
    send_(msg::SettingsChanged{settings_field::RemotePassword{s.toStdString()}});
  });
  c->addWidget(password_);
  remote_failure_ = tavlin_ui::text_label(12);
  remote_failure_->setObjectName("studio-settings-remote-failure");
  wrap(remote_failure_);
  view::set_colour(remote_failure_, view::colors::warning);
  remote_failure_->hide();
  c->addWidget(remote_failure_);

  QVBoxLayout* ac = nullptr;
  addresses_ = column(8, ac);
  for (int i = 0; i < 4; ++i) {
    AddressRow r;
    r.caption = tavlin_ui::text_label(12);
    r.caption->setFixedWidth(140);
    r.address = tavlin_ui::text_label(12);
    r.address->setTextInteractionFlags(Qt::TextSelectableByMouse);
    r.copy = new QPushButton;
    view::set_px(r.copy, 11);
    tavlin_ui::set_button_style(r.copy, tavlin_ui::ButtonStyle::Text);
    // Captures the label and not its text, because sync_remote fills in the address later and can
    // change it. The click copies what is shown at that moment.
    connect(r.copy, &QPushButton::clicked, this,
            [this, label = r.address] { send_(msg::CopyText{label->text().toStdString()}); });
    auto* row = tavlin_ui::dir_row({r.caption, r.address, r.copy});
    row->box()->setStretchFactor(r.address, 1);
    ac->addWidget(row);
    address_rows_.push_back(r);
  }
  // Placed inside addresses_, so this hint disappears together with the addresses when there is no
  // URL.
  auto* deck = dialogs::label("studio.remote.streamdeck");
  wrap(deck);
  captions_.push_back(deck);
  ac->addWidget(deck);
  c->addWidget(addresses_);
  c->addStretch(1);
  return page;
}

QWidget* SettingsBody::shortcuts_page() {
  QVBoxLayout* c = nullptr;
  auto* page = column(8, c);
  auto* hint = dialogs::label("studio.shortcuts.hint");
  wrap(hint);
  captions_.push_back(hint);
  c->addWidget(hint);
  last_midi_ = tavlin_ui::muted_label(11);
  c->addWidget(last_midi_);
  auto* area = new QScrollArea;
  area->setWidgetResizable(true);
  area->setFixedHeight(420);
  tavlin_ui::thin_scroll_bar(area);
  QVBoxLayout* rows = nullptr;
  auto* list = column(4, rows);
  // The action is copied into the row and into both lambdas, so nothing refers to the catalogue
  // entry after the loop. Rows are built once; sync_shortcuts only updates their texts, colours
  // and button states.
  for (const auto& a : action_catalogue()) {
    ActionRow r;
    r.action = a;
    r.label = tavlin_ui::text_label(12);
    r.bindings = tavlin_ui::muted_label(12);
    r.learn = new QPushButton;
    view::set_px(r.learn, 11);
    view::active_style(r.learn, view::colors::warning, false);
    r.clear = new QPushButton(QStringLiteral("✕"));
    view::set_px(r.clear, 11);
    tavlin_ui::set_button_style(r.clear, tavlin_ui::ButtonStyle::Text);
    connect(r.learn, &QPushButton::clicked, this, [this, a] { send_(msg::LearnShortcut{a}); });
    connect(r.clear, &QPushButton::clicked, this, [this, a] { send_(msg::ClearShortcuts{a}); });
    auto* row = tavlin_ui::dir_row({r.label, r.bindings, r.learn, r.clear});
    row->box()->setSpacing(6);
    row->box()->setStretchFactor(r.label, 1);
    row->box()->setStretchFactor(r.bindings, 1);
    rows->addWidget(row);
    action_rows_.push_back(r);
  }
  rows->addStretch(1);
  area->setWidget(list);
  c->addWidget(area);
  return page;
}

// ---- sync -------------------------------------------------------------------------------------

bool SettingsBody::eventFilter(QObject* watched, QEvent* event) {
  // The port field keeps what is typed while it has focus; leaving it shows
  // the port the draft holds (a refused text snaps back, 80 shows 1024).
  if (watched == port_ && event->type() == QEvent::FocusOut) {
    // port_shown_ is the draft's port as of the last sync_remote. setText does not emit
    // textEdited, so this correction sends no message, and the event still goes on to the base
    // handler.
    const QString stored = QString::number(port_shown_);
    if (port_->text() != stored) port_->setText(stored);
  }
  return QWidget::eventFilter(watched, event);
}

void SettingsBody::sync(const Zezuvu& app) {
  const dialog::Settings* s = settings_dialog(app);
  // Another dialog or a missing draft leaves the widgets as they are, and the helpers below can
  // rely on having a draft.
  if (!s || !s->draft) return;
  const auto& d = *s->draft;
  for (size_t i = 0; i < tabs_.size(); ++i) tabs_[i]->sync(kSettingsTabs[i] == s->tab);
  pages_->setCurrentIndex(static_cast<int>(s->tab));
  for (auto* label : captions_) label->sync();
  view::set_text(cancel_, t("common.cancel"));
  view::set_text(apply_, t("common.apply"));
  sync_video(d);
  sync_outputs(d);
  sync_stingers(d);
  sync_remote(app, d);
  // The 120 action rows are brought up to date while their page is shown
  // (choosing the tab syncs them before it appears).
  if (s->tab == SettingsTab::Shortcuts) sync_shortcuts(app);
}

void SettingsBody::sync_video(const settings::AppSettings& d) {
  // Kept for the click handlers, which need the half of the video setting that their button does
  // not change.
  video_ = d.video;
  for (size_t i = 0; i < kResolutions.size(); ++i)
    view::active_style(resolutions_[i], view::colors::accent,
                       d.video.width == kResolutions[i].first && d.video.height == kResolutions[i].second);
  for (size_t i = 0; i < kFrameRates.size(); ++i)
    view::active_style(rates_[i], view::colors::accent, d.video.fps == kFrameRates[i]);
  view::set_text(bitrate_text_,
                 tf("studio.settings.bitrate_value", {{"kbps", std::to_string(d.bitrate_kbps)}}));
  // Dividing by 500.0 keeps the fraction for rounding: 2750 gives 5.5 and so step 6, where integer
  // division would give 5. The text above still shows the exact 2750.
  set_slider(bitrate_, static_cast<int>(std::lround(bitrate_position(d.bitrate_kbps) / 500.0)));
  view::set_text(folder_, tavlin::utf8::lossy(d.record_folder.string()));
  view::set_text(change_folder_, t("studio.settings.change"));
  view::active_style(containers_[0], view::colors::accent, d.container == Container::Mp4);
  view::active_style(containers_[1], view::colors::accent, d.container == Container::Mkv);
}

void SettingsBody::sync_outputs(const settings::AppSettings& d) {
  for (size_t i = 0; i < kEncoders.size(); ++i) {
    view::set_text(encoders_[i], encoder_caption(kEncoders[i], encoder_found_[i]));
    view::active_style(encoders_[i], view::colors::accent, d.encoder == kEncoders[i]);
  }
  view::set_text(delay_text_,
                 tf("studio.stream.delay_value", {{"secs", std::to_string(d.stream_delay_secs)}}));
  set_slider(delay_, delay_position(d.stream_delay_secs));
  view::show_field(virtual_camera_, d.virtual_camera);
  view::show_field(ndi_name_, d.ndi_name);
}

void SettingsBody::sync_stingers(const settings::AppSettings& d) {
  for (size_t i = 0; i < slots_.size(); ++i) {
    Slot& s = slots_[i];
    // A slot can be empty in two ways: the draft has no entry at this index, which gives a null
    // pointer, or the entry holds no clip. The next line tests the pointer before following it.
    const std::optional<engine::StingerConfig>* clip = i < d.stingers.size() ? &d.stingers[i] : nullptr;
    const bool filled = clip && clip->has_value();
    s.empty->setVisible(!filled);
    s.filled->setVisible(filled);
    view::set_text(s.choose, t("studio.stinger.choose"));
    view::set_text(s.change, t("studio.settings.change"));
    view::set_text(cut_captions_[i], t("studio.stinger.cut_point"));
    // An empty slot has no clip to read. Its hidden view keeps old texts until a pass finds a
    // clip, and that same pass rewrites them.
    if (!filled) continue;
    const auto& c = **clip;
    view::set_text(s.name, clip_name(c.path));
    view::set_text(s.percent, cut_text(c.cut_point));
    set_slider(s.cut, cut_position(c.cut_point));
  }
}

void SettingsBody::sync_remote(const Zezuvu& app, const settings::AppSettings& d) {
  remote_enabled_->setText(qs(t("studio.remote.enable")));
  set_checked(remote_enabled_, d.remote.enabled);
  view::set_text(port_label_, t("studio.remote.port"));
  port_shown_ = d.remote.port;
  view::show_field(port_, std::to_string(d.remote.port));
  password_->setPlaceholderText(qs(t("studio.remote.password")));
  view::show_field(password_, d.remote.password);
  // The rows follow the running server, not the draft.
  const void* server = app.remote.get();
  const uint16_t bound = app.remote ? app.remote->bound_port() : 0;
  // Empty when there is no server or it has no password object; both pointers are tested before
  // get is called.
  std::string password = app.remote && app.remote->password ? app.remote->password->get() : std::string();
  // remote_url is asked again only when one of the three differs. The pointer alone would miss a
  // new port or password on the same server. server_shown_ is compared but not dereferenced, so it
  // does no harm once that server is gone.
  if (server != server_shown_ || bound != server_port_ || password != server_password_) {
    server_shown_ = server;
    server_port_ = bound;
    server_password_ = std::move(password);
    url_shown_ = app.remote_url();
  }
  const std::string failure = app.remote ? app.remote->failure() : std::string();
  if (!failure.empty()) view::set_text(remote_failure_, "⚠ " + failure);
  view::set_visible(remote_failure_, !failure.empty());
  const auto& url = url_shown_;
  addresses_->setVisible(url.has_value());
  // Has to stay below the visibility change: without a URL the rows keep their old texts, but
  // their container is hidden by then.
  if (!url) return;
  const auto rows = remote_rows(*url);
  for (size_t i = 0; i < rows.size(); ++i) {
    view::set_text(address_rows_[i].caption, rows[i].first);
    view::set_text(address_rows_[i].address, rows[i].second);
    view::set_text(address_rows_[i].copy, t("studio.copy"));
  }
}

void SettingsBody::sync_shortcuts(const Zezuvu& app) {
  view::set_text(last_midi_, tf("studio.shortcuts.last_midi",
                                {{"msg", app.last_midi ? *app.last_midi : std::string("—")}}));
  const std::string learn = t("studio.shortcuts.learn");
  const std::string press = t("studio.shortcuts.press");
  for (auto& r : action_rows_) {
    const bool learning = app.learning && *app.learning == r.action;
    view::set_text(r.label, action_label(r.action));
    if (learning) {
      view::set_text(r.bindings, press);
      // Both branches set the colour, since a row that stops learning would otherwise keep the
      // warning colour.
      view::set_colour(r.bindings, view::colors::warning);
    } else {
      // Read from app.settings and not from the draft, so edits waiting in the draft do not show
      // here.
      view::set_text(r.bindings, bindings_text(app.settings, r.action));
      view::set_colour(r.bindings, view::colors::muted);
    }
    view::set_text(r.learn, learn);
    view::active_style(r.learn, view::colors::warning, learning);
    // Depends on the bindings and not on learning, so a row that is waiting for a press can still
    // be cleared.
    view::set_enabled(r.clear, has_bindings(app.settings, r.action));
  }
}

}  // namespace tavlin_1::ui
