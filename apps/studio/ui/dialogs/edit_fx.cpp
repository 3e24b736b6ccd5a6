// The picture and sound tabs: effect sliders and check boxes that send the
// whole record, the key colour presets, the LUT row and the bus row.
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "tavlin_studio_ui/dialogs/edit_tabs.hpp"
#include "tavlin_ui/chrome.hpp"

namespace tavlin_1::ui::edit {

namespace model = edit_model;
using engine::audio::AudioFx;
using engine::effects::Effects;
using tavlin_i18n::t;

namespace {

// Taking the record by value and moving it into the message lets a caller pass a temporary, such
// as the result of model::with_preset. The signature also fits the plain function pointer Message
// (*)(V) that make_slider expects, so a replacement must stay free of captures.
Message effects_changed(Effects fx) { return Message{msg::EditChanged{edit_field::Effects{std::move(fx)}}}; }
Message audio_changed(AudioFx fx) { return Message{msg::EditChanged{edit_field::AudioFx{std::move(fx)}}}; }

// Builds a slider for one number inside the record V. The spec supplies the getter, setter, range,
// step and read-out text, and wrap turns a changed record into the message to send. Because both
// tabs go through this helper, a new slider needs a spec entry and a key, not a handler of its
// own.
template <class V>
dialogs::FxSlider<V>* make_slider(const V& value, const model::SliderSpec<V>& spec, Message (*wrap)(V),
                                  const Sender& send) {
  // Read once and used for both the handle position and the read-out text, so the two start out in
  // agreement.
  const float current = spec.get(value);
  return dialogs::fx_slider<V>(value, std::string(spec.key), spec.start, spec.end, current,
                               spec.readout(current), spec.set, spec.step, wrap, send);
}

// The counterpart of make_slider for later updates. It passes the whole record along with the one
// number, because the slider sends a full record when moved and would otherwise put back old
// values of the other fields.
template <class V>
void sync_slider(dialogs::FxSlider<V>* s, const V& value, const model::SliderSpec<V>& spec) {
  const float current = spec.get(value);
  s->sync(value, current, spec.readout(current));
}

// Two widgets side by side, spacing 10, sharing the width.
QWidget* pair_row(QWidget* a, QWidget* b) {
  auto* row = tavlin_ui::dir_row({a, b});
  row->box()->setContentsMargins(0, 0, 0, 0);
  row->box()->setSpacing(10);
  // Equal stretch factors divide the spare width evenly between the two widgets.
  row->box()->setStretchFactor(a, 1);
  row->box()->setStretchFactor(b, 1);
  return row;
}

}  // namespace

// ---- picture -----------------------------------------------------------------------------------

PictureTab::PictureTab(const Effects& fx, Sender send, QWidget* parent)
    : QWidget(parent), send_(std::move(send)), fx_(fx) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(8);
  // Headings are created without text. The label and its key go into two parallel vectors, and
  // sync pairs them by index to fill in the translation, so both pushes have to stay together.
  auto heading = [&](std::string_view key) {
    auto* l = new QLabel;
    view::set_px(l, 14);
    headings_.push_back(l);
    heading_keys_.push_back(key);
    col->addWidget(l);
  };
  // Inside the constructor this lambda hides the member function slider(key): here the name
  // creates and registers a slider, elsewhere it looks one up. It passes send_ and not send,
  // because the parameter was already moved from in the initialiser list.
  auto slider = [&](std::string_view key) {
    auto* s = make_slider<Effects>(fx_, model::picture_slider(key), effects_changed, send_);
    sliders_.emplace_back(key, s);
    return s;
  };

  heading("studio.fx.chroma");
  chroma_on_ = dialogs::fx_toggle<Effects>(
      fx_, "studio.fx.enable", fx_.chroma.enabled, [](Effects& e, bool on) { e.chroma.enabled = on; },
      effects_changed, send_);
  std::vector<QWidget*> presets{chroma_on_};
  auto* preset_row = new QWidget;
  auto* preset_box = new QHBoxLayout(preset_row);
  preset_box->setContentsMargins(0, 0, 0, 0);
  preset_box->setSpacing(4);
  // The button index doubles as the preset index, here and again in sync, so presets_ and
  // model::kKeyPresets must have the same length and order.
  for (size_t i = 0; i < model::kKeyPresets.size(); ++i) {
    auto* b = new QPushButton;
    view::set_px(b, 12);
    // The handler captures the index and reads fx_ when clicked, so the preset is applied to the
    // record from the latest sync and not to the one the tab was built with.
    connect(b, &QPushButton::clicked, this,
            [this, i] { send_(effects_changed(model::with_preset(fx_, model::kKeyPresets[i]))); });
    presets_[i] = b;
    preset_box->addWidget(b);
  }
  auto* chroma_row = tavlin_ui::dir_row({chroma_on_, preset_row, nullptr});
  chroma_row->box()->setContentsMargins(0, 0, 0, 0);
  chroma_row->box()->setSpacing(12);
  chroma_row->box()->setAlignment(Qt::AlignVCenter);
  col->addWidget(chroma_row);
  for (auto key : {"studio.fx.similarity", "studio.fx.smoothness", "studio.fx.spill"})
    col->addWidget(slider(key));

  heading("studio.fx.color");
  color_on_ = dialogs::fx_toggle<Effects>(
      fx_, "studio.fx.enable", fx_.color.enabled, [](Effects& e, bool on) { e.color.enabled = on; },
      effects_changed, send_);
  col->addWidget(color_on_);
  for (auto key : {"studio.fx.brightness", "studio.fx.contrast", "studio.fx.saturation", "studio.fx.gamma",
                   "studio.fx.warmth"})
    col->addWidget(slider(key));

  lut_name_ = new QLabel;
  view::set_px(lut_name_, 12);
  // The Ignored policy drops the label's width hint, so a long LUT name cannot force the dialog
  // wider. The stretch factor below then gives the label the width left over by the two buttons.
  lut_name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  choose_lut_ = new QPushButton;
  view::set_px(choose_lut_, 12);
  tavlin_ui::set_button_style(choose_lut_, tavlin_ui::ButtonStyle::Secondary);
  connect(choose_lut_, &QPushButton::clicked, this, [this] { send_(msg::PickLut{}); });
  // The caption is a symbol and not a translated word, which is why sync has no line for this
  // button.
  clear_lut_ = new QPushButton(QStringLiteral("✕"));
  tavlin_ui::set_button_style(clear_lut_, tavlin_ui::ButtonStyle::Text);
  connect(clear_lut_, &QPushButton::clicked, this,
          [this] { send_(effects_changed(model::without_lut(fx_))); });
  auto* lut_row = tavlin_ui::dir_row({lut_name_, choose_lut_, clear_lut_});
  lut_row->box()->setContentsMargins(0, 0, 0, 0);
  lut_row->box()->setSpacing(8);
  lut_row->box()->setStretchFactor(lut_name_, 1);
  col->addWidget(lut_row);

  heading("studio.fx.blur");
  col->addWidget(slider("studio.fx.blur_radius"));
  heading("studio.fx.ptz");
  col->addWidget(slider("studio.fx.zoom"));
  // C++ leaves open which of the two slider calls runs first, so the order inside sliders_ may
  // differ from the order on screen. That does no harm as long as sliders_ is searched by key; the
  // layout follows the argument positions.
  col->addWidget(pair_row(slider("studio.fx.pan"), slider("studio.fx.tilt")));
  heading("studio.fx.crop");
  col->addWidget(pair_row(slider("studio.fx.left"), slider("studio.fx.right")));
  col->addWidget(pair_row(slider("studio.fx.top"), slider("studio.fx.bottom")));

  reset_ = new QPushButton;
  view::set_px(reset_, 12);
  tavlin_ui::set_button_style(reset_, tavlin_ui::ButtonStyle::Secondary);
  // Unlike the preset and LUT handlers, this one does not start from fx_: the message carries a
  // complete new record, so edits in every group of the tab are replaced at once.
  connect(reset_, &QPushButton::clicked, this, [this] { send_(effects_changed(model::reset_effects())); });
  auto* reset_row = tavlin_ui::dir_row({reset_, nullptr});
  reset_row->box()->setContentsMargins(0, 0, 0, 0);
  col->addWidget(reset_row);
  // Headings, preset buttons and the LUT and reset captions have no text until this call. It has
  // to come last, since sync touches widgets created throughout the constructor.
  sync(fx);
}

// Finds a slider by the key it was created with, for example "studio.fx.zoom". The search is
// linear and gives nullptr for an unknown key, so callers must be ready for that.
dialogs::FxSlider<Effects>* PictureTab::slider(std::string_view key) const {
  for (auto& [k, s] : sliders_)
    if (k == key) return s;
  return nullptr;
}

// Brings the tab in line with a new record and renews the translated texts in the same pass, so a
// language change needs nothing more than another sync.
void PictureTab::sync(const Effects& fx) {
  // The preset and clear-LUT handlers build their message from this copy. If it were not renewed,
  // pressing a preset would send the old brightness or crop along with the new key colour and undo
  // those edits.
  fx_ = fx;
  for (size_t i = 0; i < headings_.size(); ++i) view::set_text(headings_[i], t(heading_keys_[i]));
  chroma_on_->sync(fx, fx.chroma.enabled);
  color_on_->sync(fx, fx.color.enabled);
  for (size_t i = 0; i < presets_.size(); ++i) {
    view::set_text(presets_[i], t(model::kKeyPresets[i].key));
    // The highlight is worked out from the record and not from the last click, so it also follows
    // changes made by other controls, such as the similarity slider, if they affect the match.
    view::active_style(presets_[i], view::colors::accent, model::preset_selected(fx, model::kKeyPresets[i]));
  }
  for (auto& [key, s] : sliders_) sync_slider<Effects>(s, fx, model::picture_slider(key));
  view::set_text(lut_name_, model::lut_text(fx.lut));
  view::set_text(choose_lut_, t("studio.fx.choose_lut"));
  view::set_text(reset_, t("studio.fx.reset"));
}

// ---- sound ---------------------------------------------------------------------------------------

namespace {

// Pairs a caption key with a pointer to the bool it controls, so one piece of code can read and
// write the three switches.
struct ToggleSpec {
  std::string_view key;
  bool AudioFx::*field;
};
// The order matters: the constructor calls toggle(0), toggle(1) and toggle(2) in that sequence,
// and sync matches toggles_[i] with kSoundToggles[i]. Reordering only one side would make a box
// show another box's flag.
constexpr std::array<ToggleSpec, 3> kSoundToggles{{{"studio.sound.eq", &AudioFx::eq},
                                                   {"studio.sound.gate", &AudioFx::gate},
                                                   {"studio.sound.compressor", &AudioFx::compressor}}};

}  // namespace

SoundTab::SoundTab(const AudioFx& fx, uint8_t buses, Sender send, QWidget* parent)
    : QWidget(parent), send_(std::move(send)), mask_(buses) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(8);
  caption_ = dialogs::label("studio.sound.buses");
  col->addWidget(caption_);

  // Bit 0 to bit 7 from left to right in every language, like the mixer's
  // bus strips.
  auto* bus_row = new QWidget;
  auto* bus_box = new QHBoxLayout(bus_row);
  bus_box->setContentsMargins(0, 0, 0, 0);
  bus_box->setSpacing(4);
  for (size_t bit = 0; bit < buses_.size(); ++bit) {
    auto* b = new QPushButton(QString(QChar(model::kBusLetters[bit])));
    view::set_px(b, 12);
    // The new mask is derived from mask_ at the moment of the click. Two clicks with no sync
    // between them would therefore both start from the same mask.
    connect(b, &QPushButton::clicked, this,
            [this, bit] { send_(msg::EditChanged{edit_field::Buses{model::bus_flipped(mask_, bit)}}); });
    buses_[bit] = b;
    bus_box->addWidget(b);
  }
  bus_box->addStretch(1);
  col->addWidget(bus_row);

  // As in PictureTab, the lambda hides the member of the same name. It reads the constructor's fx
  // argument, since this tab stores just the bus mask: the sliders and check boxes are handed the
  // sound record themselves, here and at each sync.
  auto slider = [&](std::string_view key) {
    auto* s = make_slider<AudioFx>(fx, model::sound_slider(key), audio_changed, send_);
    sliders_.emplace_back(key, s);
    return s;
  };
  auto toggle = [&](size_t i) {
    // Copied into a local so that the setter lambda holds the member pointer by value. The setter
    // can then write to whichever record it is given later.
    const auto field = kSoundToggles[i].field;
    auto* b = dialogs::fx_toggle<AudioFx>(
        fx, std::string(kSoundToggles[i].key), fx.*field, [field](AudioFx& a, bool on) { a.*field = on; },
        audio_changed, send_);
    toggles_.emplace_back(kSoundToggles[i].key, b);
    return b;
  };
  auto triple = [&](QWidget* a, QWidget* b, QWidget* c) {
    auto* row = tavlin_ui::dir_row({a, b, c});
    row->box()->setContentsMargins(0, 0, 0, 0);
    row->box()->setSpacing(10);
    for (QWidget* w : {a, b, c}) row->box()->setStretchFactor(w, 1);
    return row;
  };
  col->addWidget(slider("studio.sound.gain"));
  // The toggles are created in separate statements, which fixes their order in toggles_. Nesting
  // these calls as arguments of one call, as is done with the sliders, would lose that guarantee,
  // and sync relies on it.
  col->addWidget(toggle(0));
  col->addWidget(triple(slider("studio.sound.low"), slider("studio.sound.mid"), slider("studio.sound.high")));
  col->addWidget(toggle(1));
  col->addWidget(slider("studio.sound.gate_level"));
  col->addWidget(toggle(2));
  col->addWidget(
      triple(slider("studio.sound.threshold"), slider("studio.sound.ratio"), slider("studio.sound.makeup")));
  col->addWidget(slider("studio.sound.delay"));
  hint_ = dialogs::label("studio.sound.delay_hint");
  hint_->setWordWrap(true);
  hint_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);  // wraps at the page width
  col->addWidget(hint_);
  sync(fx, buses);
}

dialogs::FxSlider<AudioFx>* SoundTab::slider(std::string_view key) const {
  for (auto& [k, s] : sliders_)
    if (k == key) return s;
  return nullptr;
}

// Same lookup as for the sliders: the first entry with the key, or nullptr when there is none.
dialogs::FxToggle<AudioFx>* SoundTab::toggle(std::string_view key) const {
  for (auto& [k, b] : toggles_)
    if (k == key) return b;
  return nullptr;
}

void SoundTab::sync(const AudioFx& fx, uint8_t buses) {
  // Has to be stored before the user can click again, because the bus buttons compute their next
  // mask from it.
  mask_ = buses;
  caption_->sync();
  hint_->sync();
  for (size_t bit = 0; bit < buses_.size(); ++bit)
    view::active_style(buses_[bit], view::colors::accent, model::bus_on(buses, bit), {4, 9});
  for (auto& [key, s] : sliders_) sync_slider<AudioFx>(s, fx, model::sound_slider(key));
  // Pairs by position, not by key. With i = 1 the second box made, the gate, reads AudioFx::gate
  // through the second table entry.
  for (size_t i = 0; i < toggles_.size(); ++i) toggles_[i].second->sync(fx, fx.*kSoundToggles[i].field);
}

}  // namespace tavlin_1::ui::edit
