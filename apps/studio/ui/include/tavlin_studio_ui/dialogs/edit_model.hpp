#pragma once
// What the input editor and the title card editor show and send, without
// Qt: texts, choices, selection states and the edit each control sends.
// The widgets in edit*.cpp and title_editor.cpp only place these.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavlin_studio/app/studio.hpp"

namespace tavlin_1::ui::edit_model {

using engine::actions::Action;
using engine::actions::TriggerWhen;
using engine::audio::AudioFx;
using engine::effects::Effects;

// ---- frame and general tab ------------------------------------------------------------

struct TabEntry {
  EditTab tab;
  std::string_view key;
};
inline constexpr std::array<TabEntry, 5> kTabs{{{EditTab::General, "studio.edit.tab_general"},
                                                {EditTab::Picture, "studio.edit.tab_picture"},
                                                {EditTab::Sound, "studio.edit.tab_sound"},
                                                {EditTab::Layers, "studio.edit.tab_layers"},
                                                {EditTab::Triggers, "studio.edit.tab_triggers"}}};

// The editor's dialog state when the open dialog is the input editor.
const dialog::Edit* open_edit(const Zezuvu& app);

// An input another one may draw or switch to.
struct Source {
  InputId id = 0;
  std::string name;
  friend bool operator==(const Source&, const Source&) = default;
};
// Every input of the list, in list order, except the edited one (by id, so
// a name being typed in the editor changes nothing) and the sound-only
// kinds (microphones, computer sound).
std::vector<Source> eligible_sources(const std::vector<engine::InputInfo>& inputs, InputId edited);

// Which source block the general tab shows for a kind.
enum class SourceBlock : uint8_t { None, CameraAudio, Loop, Address, Title, Template, Playlist, Browser };
SourceBlock source_block(const tavlin_media::SourceKind& kind);
// Whether the overlay position row shows (not for sound-only kinds).
bool has_position(const tavlin_media::SourceKind& kind);

struct PositionEntry {
  engine::OverlayPosition position;
  std::string_view key;
};
inline constexpr std::array<PositionEntry, 5> kPositions{
    {{engine::OverlayPosition::Full, "studio.pos.full"},
     {engine::OverlayPosition::TopLeft, "studio.pos.top_left"},
     {engine::OverlayPosition::TopRight, "studio.pos.top_right"},
     {engine::OverlayPosition::BottomLeft, "studio.pos.bottom_left"},
     {engine::OverlayPosition::BottomRight, "studio.pos.bottom_right"}}};

// One entry of the camera sound list: the device it stands for (none for
// "No sound") and its text.
struct AudioChoice {
  std::optional<std::string> device;
  std::string text;
  friend bool operator==(const AudioChoice&, const AudioChoice&) = default;
};
// "No sound", then the devices in order; a stored device that is no
// longer listed comes last so that it can still be shown.
std::vector<AudioChoice> audio_choices(const std::vector<std::string>& devices,
                                       const std::optional<std::string>& stored);
// The entry showing `stored`.
size_t audio_index(const std::vector<AudioChoice>& choices, const std::optional<std::string>& stored);

// "{n} items".
std::string playlist_items(size_t n);
// The stored seconds, "5 s" (not limited, unlike the slider).
std::string seconds_text(uint32_t secs);
// Where the 1..60 slider sits for the stored seconds.
int seconds_position(uint32_t secs);

// ---- layers tab ----------------------------------------------------------------------------

inline constexpr size_t kMaxLayers = 4;
bool can_add_layer(size_t count);
// "Layer 1" for index 0.
std::string layer_title(size_t index);
// 100 x value rounded, "%": 0.65 -> "65%", 1.2 -> "120%".
std::string percent_text(float value);
// The names the pick list offers, and the stored source appended when it
// is not among them (so a removed or renamed input still shows).
std::vector<std::string> layer_choices(const std::vector<Source>& sources, const std::string& stored);
struct RectEntry {
  size_t slot;
  std::string_view key;
};
// In the order the cards show them: left and top, then width and height.
inline constexpr std::array<RectEntry, 4> kRect{
    {{0, "studio.edit.x"}, {1, "studio.edit.y"}, {2, "studio.edit.width"}, {3, "studio.edit.height"}}};
edit_field::Layer with_source(size_t index, engine::LayerConfig layer, std::string source);
edit_field::Layer with_rect(size_t index, engine::LayerConfig layer, size_t slot, float value);

// ---- triggers tab --------------------------------------------------------------------------

struct MomentEntry {
  TriggerWhen when;
  std::string_view key;
};
inline constexpr std::array<MomentEntry, 3> kMoments{{{TriggerWhen::Live, "studio.trigger.on_live"},
                                                      {TriggerWhen::Off, "studio.trigger.on_off"},
                                                      {TriggerWhen::End, "studio.trigger.on_end"}}};
// The moment the composer adds to: the pending one, else Live.
TriggerWhen target_moment(const TriggerDraft& pending);
// A moment button: that moment with the pending action, or Record.
edit_field::TriggerDraft moment_pressed(const TriggerDraft& pending, TriggerWhen when);
// The pick list's entry `index`: that catalogue entry for the target
// moment; nothing for an index outside the catalogue.
std::optional<edit_field::TriggerDraft> action_chosen(const TriggerDraft& pending,
                                                      const std::vector<Action>& catalogue, size_t index);
// The catalogue position the pick list shows (the first equal entry), or
// nothing (placeholder) when no action is pending or it is not listed.
std::optional<size_t> shown_action(const TriggerDraft& pending, const std::vector<Action>& catalogue);

// ---- picture tab ---------------------------------------------------------------------------

std::string fmt_percent(float v);  // 0.32 -> "32%"
std::string fmt_signed2(float v);  // "+0.20"
std::string fmt_decimal(float v);  // "1.00"
std::string fmt_pixels(float v);   // "12 px"
std::string fmt_times(float v);    // "1.5×"

// Red gain minus blue gain.
float warmth(const Effects& fx);
// Red 1 + v/2, blue 1 - v/2; green and the rest unchanged.
void set_warmth(Effects& fx, float v);

struct KeyPreset {
  std::string_view key;
  std::array<uint8_t, 3> rgb;
};
inline constexpr std::array<KeyPreset, 2> kKeyPresets{
    {{"studio.fx.green", {0, 177, 64}}, {"studio.fx.blue", {0, 71, 187}}}};
bool preset_selected(const Effects& fx, const KeyPreset& preset);
// The key switched on with the preset's colour.
Effects with_preset(Effects fx, const KeyPreset& preset);
// Every field at its starting value, the LUT cleared.
Effects reset_effects();
Effects without_lut(Effects fx);
// The LUT's file name (lossy UTF-8), "" when the path ends in no name,
// "No LUT" without one.
std::string lut_text(const std::optional<std::filesystem::path>& lut);

// One slider of the picture or sound tab.
template <class V>
struct SliderSpec {
  std::string_view key;
  float start, end, step;
  float (*get)(const V&);
  void (*set)(V&, float);
  std::string (*readout)(float);
};
// Picture sliders in the order shown; rows of two are consecutive entries
// (pan and tilt, left and right, top and bottom).
const std::vector<SliderSpec<Effects>>& picture_sliders();
// Picture sliders by key (tests and the widget use the same table).
const SliderSpec<Effects>& picture_slider(std::string_view key);

// ---- sound tab -------------------------------------------------------------------------------

std::string fmt_signed_db(float v);  // "+1.5 dB"
std::string fmt_signed1(float v);    // "-3.0"
std::string fmt_whole_db(float v);   // "-40 dB"
std::string fmt_ratio(float v);      // "4.0:1"
std::string fmt_ms(float v);         // "120 ms"

inline constexpr std::string_view kBusLetters = "MABCDEFG";
bool bus_on(uint8_t mask, size_t bit);
uint8_t bus_flipped(uint8_t mask, size_t bit);

const std::vector<SliderSpec<AudioFx>>& sound_sliders();
const SliderSpec<AudioFx>& sound_slider(std::string_view key);

// ---- title card editor -----------------------------------------------------------------------

struct LayoutEntry {
  tavlin_media::title::TitleLayout layout;
  std::string_view key;
};
inline constexpr std::array<LayoutEntry, 3> kLayouts{
    {{tavlin_media::title::TitleLayout::LowerThird, "studio.title.lower_third"},
     {tavlin_media::title::TitleLayout::Centered, "studio.title.centered"},
     {tavlin_media::title::TitleLayout::TopBanner, "studio.title.top"}}};
inline constexpr std::array<std::array<uint8_t, 3>, 6> kSwatches{
    {{47, 124, 246}, {224, 48, 58}, {34, 180, 90}, {240, 160, 32}, {160, 80, 220}, {255, 255, 255}}};
// The swatch's style sheet: its colour, a 3 px white border when selected,
// else 1 px muted; the same look in every state.
std::string swatch_sheet(std::array<uint8_t, 3> rgb, bool selected);

}  // namespace tavlin_1::ui::edit_model
