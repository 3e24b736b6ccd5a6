/*
 * Supplies an edit dialog with rows, captions and slider positions made from input settings, and
 * turns choices back into edit values. No dialog state is kept here; the two slider tables are
 * static and constant after their first use. List builders and lookups belong together:
 * audio_index reads a list from audio_choices, and action_chosen and shown_action need the same
 * catalogue in the same order. A stored device or source name that has no row is appended to its
 * list, so it stays selectable.
 */
#include "tavlin_studio_ui/dialogs/edit_model.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "tavlin/util.hpp"
#include "tavlin_i18n/i18n.hpp"

namespace tavlin_1::ui::edit_model {

namespace kinds = tavlin_media::input::kinds;
using tavlin_i18n::t;

const dialog::Edit* open_edit(const Zezuvu& app) {
  return app.dialog ? std::get_if<dialog::Edit>(&*app.dialog) : nullptr;
}

std::vector<Source> eligible_sources(const std::vector<engine::InputInfo>& inputs, InputId edited) {
  std::vector<Source> out;
  for (auto& i : inputs) {
    // The edited input is left out so that it cannot be offered as its own source. Sound-only
    // kinds are skipped by the same test that has_position uses.
    if (i.id == edited || engine::is_sound_only(i.config.kind)) continue;
    out.push_back({i.id, i.config.name});
  }
  return out;
}

// The generic lambda takes the kinds not named above it, because an exact match wins over a
// template. A new kind therefore compiles without a change here and yields None until it gets its
// own line.
SourceBlock source_block(const tavlin_media::SourceKind& kind) {
  return std::visit(tavlin::overloaded{
                        [](const kinds::Camera&) { return SourceBlock::CameraAudio; },
                        [](const kinds::File&) { return SourceBlock::Loop; },
                        [](const kinds::Stream&) { return SourceBlock::Address; },
                        [](const kinds::DataTitle&) { return SourceBlock::Address; },
                        [](const kinds::TemplateLive&) { return SourceBlock::Address; },
                        [](const kinds::Title&) { return SourceBlock::Title; },
                        [](const kinds::Template&) { return SourceBlock::Template; },
                        [](const kinds::Playlist&) { return SourceBlock::Playlist; },
                        [](const kinds::Browser&) { return SourceBlock::Browser; },
                        [](const auto&) { return SourceBlock::None; },
                    },
                    kind.value);
}

bool has_position(const tavlin_media::SourceKind& kind) { return !engine::is_sound_only(kind); }

std::vector<AudioChoice> audio_choices(const std::vector<std::string>& devices,
                                       const std::optional<std::string>& stored) {
  // Row 0 has no device and means no audio. A stored device that is not in the list gets a row at
  // the end, so its selection survives: devices {mic} with usb stored give no audio, mic, usb, and
  // audio_index returns 2.
  std::vector<AudioChoice> out{{std::nullopt, t("studio.edit.no_audio")}};
  for (auto& d : devices) out.push_back({d, d});
  if (stored && std::find(devices.begin(), devices.end(), *stored) == devices.end())
    out.push_back({stored, *stored});
  return out;
}

// Compares optionals, so an empty stored value matches the no-device row.
size_t audio_index(const std::vector<AudioChoice>& choices, const std::optional<std::string>& stored) {
  for (size_t i = 0; i < choices.size(); ++i)
    if (choices[i].device == stored) return i;
  return 0;
}

std::string playlist_items(size_t n) { return tavlin_i18n::tf("studio.edit.playlist_items", {{"n", n}}); }
std::string seconds_text(uint32_t secs) { return fmt::format("{} s", secs); }
// Clamped before the cast, so 0 gives 1 and 90 gives 60. seconds_text does not clamp and still
// reads 90 s.
int seconds_position(uint32_t secs) { return static_cast<int>(std::clamp<uint32_t>(secs, 1, 60)); }

bool can_add_layer(size_t count) { return count < kMaxLayers; }
std::string layer_title(size_t index) { return fmt::format("{} {}", t("studio.edit.layer"), index + 1); }
std::string percent_text(float value) { return fmt::format("{}%", std::lround(value * 100.0f)); }

// Layers refer to their source by name, so a stored name that no source has is kept as an extra
// last row. An empty name adds nothing, and two sources with the same name give two equal rows.
std::vector<std::string> layer_choices(const std::vector<Source>& sources, const std::string& stored) {
  std::vector<std::string> out;
  for (auto& s : sources) out.push_back(s.name);
  if (!stored.empty() && std::find(out.begin(), out.end(), stored) == out.end()) out.push_back(stored);
  return out;
}

// The layer comes in by value: one field is replaced in the copy and the whole layer goes back
// with its index, so its other fields must be current when the caller passes it.
edit_field::Layer with_source(size_t index, engine::LayerConfig layer, std::string source) {
  layer.source = std::move(source);
  return {index, std::move(layer)};
}

edit_field::Layer with_rect(size_t index, engine::LayerConfig layer, size_t slot, float value) {
  layer.rect.at(slot) = value;
  return {index, std::move(layer)};
}

TriggerWhen target_moment(const TriggerDraft& pending) {
  return pending ? pending->first : TriggerWhen::Live;
}

// Changing the moment keeps the action already picked. With no draft yet it starts from
// ToggleRecord, so a draft has both halves from the first press on; action_chosen fills in Live
// for a missing moment in the same way.
edit_field::TriggerDraft moment_pressed(const TriggerDraft& pending, TriggerWhen when) {
  return {when, pending ? pending->second : Action::unit(engine::actions::ActionKind::ToggleRecord)};
}

std::optional<edit_field::TriggerDraft> action_chosen(const TriggerDraft& pending,
                                                      const std::vector<Action>& catalogue, size_t index) {
  // An index past the end changes nothing. A -1 converted to size_t becomes the largest value and
  // is refused here too.
  if (index >= catalogue.size()) return std::nullopt;
  return edit_field::TriggerDraft{target_moment(pending), catalogue[index]};
}

// Finds the action by equality and not by a remembered index. An action outside the catalogue
// gives no row.
std::optional<size_t> shown_action(const TriggerDraft& pending, const std::vector<Action>& catalogue) {
  if (!pending) return std::nullopt;
  auto it = std::find(catalogue.begin(), catalogue.end(), pending->second);
  if (it == catalogue.end()) return std::nullopt;
  return static_cast<size_t>(it - catalogue.begin());
}

// ---- picture ---------------------------------------------------------------------------------

std::string fmt_percent(float v) { return fmt::format("{:.0f}%", v * 100.0f); }
std::string fmt_signed2(float v) { return fmt::format("{:+.2f}", v); }
std::string fmt_decimal(float v) { return fmt::format("{:.2f}", v); }
std::string fmt_pixels(float v) { return fmt::format("{:.0f} px", v); }
std::string fmt_times(float v) { return fmt::format("{:.1f}×", v); }

float warmth(const Effects& fx) { return fx.color.gain[0] - fx.color.gain[2]; }
// Both gains are rewritten around 1, so a shared offset is lost: 1.3 and 1.1 read as 0.2, and
// setting 0.2 makes them 1.1 and 0.9.
void set_warmth(Effects& fx, float v) {
  fx.color.gain[0] = 1.0f + v * 0.5f;
  fx.color.gain[2] = 1.0f - v * 0.5f;
}

// Compares the switch and the colour only, so moving the similarity, smoothness or spill slider
// leaves the preset selected. with_preset likewise keeps those three values.
bool preset_selected(const Effects& fx, const KeyPreset& preset) {
  return fx.chroma.enabled && fx.chroma.color == preset.rgb;
}
Effects with_preset(Effects fx, const KeyPreset& preset) {
  fx.chroma.enabled = true;
  fx.chroma.color = preset.rgb;
  return fx;
}
Effects reset_effects() { return Effects{}; }
Effects without_lut(Effects fx) {
  fx.lut.reset();
  return fx;
}

std::string lut_text(const std::optional<std::filesystem::path>& lut) {
  if (!lut) return t("studio.fx.no_lut");
  return tavlin_media::input::file_name_of(*lut).value_or("");
}

namespace {

// Throws on a miss, since the result is a reference and there is no neutral row to return. With
// the static tables below, the reference stays valid until the program ends.
template <class V>
const SliderSpec<V>& by_key(const std::vector<SliderSpec<V>>& table, std::string_view key) {
  for (auto& s : table)
    if (s.key == key) return s;
  throw std::out_of_range("no slider " + std::string(key));
}

}  // namespace

// Captureless lambdas, so the table is plain function pointers.
const std::vector<SliderSpec<Effects>>& picture_sliders() {
  using S = SliderSpec<Effects>;
  // Built once, on the first call. A row holds key, low end, high end, step, reader, writer and
  // formatter. Crop entries are stored left, top, right, bottom while the rows run left, right,
  // top, bottom, so the indices go 0, 2, 1, 3. A crop stops at 0.45, so two opposite sides add up
  // to at most 0.9.
  static const std::vector<S> table{
      {"studio.fx.similarity", 0, 1, 0.01f, [](const Effects& e) { return e.chroma.similarity; },
       [](Effects& e, float v) { e.chroma.similarity = v; }, fmt_percent},
      {"studio.fx.smoothness", 0, 1, 0.01f, [](const Effects& e) { return e.chroma.smoothness; },
       [](Effects& e, float v) { e.chroma.smoothness = v; }, fmt_percent},
      {"studio.fx.spill", 0, 1, 0.01f, [](const Effects& e) { return e.chroma.spill; },
       [](Effects& e, float v) { e.chroma.spill = v; }, fmt_percent},
      {"studio.fx.brightness", -0.5f, 0.5f, 0.01f, [](const Effects& e) { return e.color.brightness; },
       [](Effects& e, float v) { e.color.brightness = v; }, fmt_signed2},
      {"studio.fx.contrast", 0, 2, 0.01f, [](const Effects& e) { return e.color.contrast; },
       [](Effects& e, float v) { e.color.contrast = v; }, fmt_decimal},
      {"studio.fx.saturation", 0, 2, 0.01f, [](const Effects& e) { return e.color.saturation; },
       [](Effects& e, float v) { e.color.saturation = v; }, fmt_decimal},
      {"studio.fx.gamma", 0.2f, 3, 0.01f, [](const Effects& e) { return e.color.gamma; },
       [](Effects& e, float v) { e.color.gamma = v; }, fmt_decimal},
      {"studio.fx.warmth", -0.5f, 0.5f, 0.01f, [](const Effects& e) { return warmth(e); }, set_warmth,
       fmt_signed2},
      {"studio.fx.blur_radius", 0, 40, 0.01f, [](const Effects& e) { return e.blur; },
       [](Effects& e, float v) { e.blur = v; }, fmt_pixels},
      {"studio.fx.zoom", 1, 4, 0.01f, [](const Effects& e) { return e.view.zoom; },
       [](Effects& e, float v) { e.view.zoom = v; }, fmt_times},
      {"studio.fx.pan", 0, 1, 0.01f, [](const Effects& e) { return e.view.x; },
       [](Effects& e, float v) { e.view.x = v; }, fmt_percent},
      {"studio.fx.tilt", 0, 1, 0.01f, [](const Effects& e) { return e.view.y; },
       [](Effects& e, float v) { e.view.y = v; }, fmt_percent},
      {"studio.fx.left", 0, 0.45f, 0.01f, [](const Effects& e) { return e.view.crop[0]; },
       [](Effects& e, float v) { e.view.crop[0] = v; }, fmt_percent},
      {"studio.fx.right", 0, 0.45f, 0.01f, [](const Effects& e) { return e.view.crop[2]; },
       [](Effects& e, float v) { e.view.crop[2] = v; }, fmt_percent},
      {"studio.fx.top", 0, 0.45f, 0.01f, [](const Effects& e) { return e.view.crop[1]; },
       [](Effects& e, float v) { e.view.crop[1] = v; }, fmt_percent},
      {"studio.fx.bottom", 0, 0.45f, 0.01f, [](const Effects& e) { return e.view.crop[3]; },
       [](Effects& e, float v) { e.view.crop[3] = v; }, fmt_percent},
  };
  return table;
}

const SliderSpec<Effects>& picture_slider(std::string_view key) { return by_key(picture_sliders(), key); }

// ---- sound ------------------------------------------------------------------------------------

std::string fmt_signed_db(float v) { return fmt::format("{:+.1f} dB", v); }
std::string fmt_signed1(float v) { return fmt::format("{:+.1f}", v); }
std::string fmt_whole_db(float v) { return fmt::format("{:.0f} dB", v); }
std::string fmt_ratio(float v) { return fmt::format("{:.1f}:1", v); }
std::string fmt_ms(float v) { return fmt::format("{:.0f} ms", v); }

// Bits count from 0, and 8 or more reads as off; the range test comes first because an oversized
// shift is undefined. Mask 5 has bits 0 and 2 on.
bool bus_on(uint8_t mask, size_t bit) { return bit < 8 && (mask >> bit) & 1u; }
// Mask 5 with bit 1 gives 7, and a second flip gives 5 again.
uint8_t bus_flipped(uint8_t mask, size_t bit) {
  return bit < 8 ? static_cast<uint8_t>(mask ^ (1u << bit)) : mask;
}

const std::vector<SliderSpec<AudioFx>>& sound_sliders() {
  using S = SliderSpec<AudioFx>;
  // The printed precision follows the step: steps of 0.5 use one decimal, steps of 1 and 5 use
  // none. A coarser formatter would show two neighbouring positions with the same text.
  static const std::vector<S> table{
      {"studio.sound.gain", -20, 20, 0.5f, [](const AudioFx& a) { return a.gain_db; },
       [](AudioFx& a, float v) { a.gain_db = v; }, fmt_signed_db},
      {"studio.sound.low", -15, 15, 0.5f, [](const AudioFx& a) { return a.low_db; },
       [](AudioFx& a, float v) { a.low_db = v; }, fmt_signed1},
      {"studio.sound.mid", -15, 15, 0.5f, [](const AudioFx& a) { return a.mid_db; },
       [](AudioFx& a, float v) { a.mid_db = v; }, fmt_signed1},
      {"studio.sound.high", -15, 15, 0.5f, [](const AudioFx& a) { return a.high_db; },
       [](AudioFx& a, float v) { a.high_db = v; }, fmt_signed1},
      {"studio.sound.gate_level", -80, -10, 1, [](const AudioFx& a) { return a.gate_db; },
       [](AudioFx& a, float v) { a.gate_db = v; }, fmt_whole_db},
      {"studio.sound.threshold", -50, 0, 1, [](const AudioFx& a) { return a.comp_threshold_db; },
       [](AudioFx& a, float v) { a.comp_threshold_db = v; }, fmt_whole_db},
      {"studio.sound.ratio", 1, 20, 0.5f, [](const AudioFx& a) { return a.comp_ratio; },
       [](AudioFx& a, float v) { a.comp_ratio = v; }, fmt_ratio},
      {"studio.sound.makeup", 0, 20, 0.5f, [](const AudioFx& a) { return a.comp_makeup_db; },
       [](AudioFx& a, float v) { a.comp_makeup_db = v; }, fmt_signed1},
      {"studio.sound.delay", 0, 1000, 5, [](const AudioFx& a) { return a.delay_ms; },
       [](AudioFx& a, float v) { a.delay_ms = v; }, fmt_ms},
  };
  return table;
}

const SliderSpec<AudioFx>& sound_slider(std::string_view key) { return by_key(sound_sliders(), key); }

// ---- title card ---------------------------------------------------------------------------------

std::string swatch_sheet(std::array<uint8_t, 3> rgb, bool selected) {
  const std::string border = selected ? "3px solid #ffffff" : "1px solid #8a90a0";
  const std::string look = fmt::format(
      "background-color: #{:02x}{:02x}{:02x}; color: #000000; border: {}; border-radius: 11px; padding: 0;",
      rgb[0], rgb[1], rgb[2], border);
  // Doubled braces print as single ones. The look is repeated for hover and pressed, so the swatch
  // keeps its colour and border in those states.
  return fmt::format("QPushButton {{ {0} }} QPushButton:hover {{ {0} }} QPushButton:pressed {{ {0} }}", look);
}

}  // namespace tavlin_1::ui::edit_model
