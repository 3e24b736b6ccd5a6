#pragma once
// The texts, states and numbers Vovevi's views show, worked out without
// Qt so the views' rules are tested on their own. The widgets (ui/) only
// put these on screen.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavlin_replay/app/message.hpp"
#include "tavlin_replay/events/library.hpp"
#include "tavlin_replay/replay/exports.hpp"
#include "tavlin_replay/replay/moments.hpp"
#include "tavlin_replay/replay/shared.hpp"
#include "tavlin_replay/replay/transport.hpp"
#include "tavlin_replay/settings/replay_settings.hpp"
#include "tavlin_ui/theme.hpp"

namespace tavlin_3::app {

// The views' fixed colours (the theme's palette and two card shades).
namespace colour {
inline constexpr tavlin_ui::Rgba grey{138, 144, 160};
inline constexpr tavlin_ui::Rgba amber{240, 160, 32};
inline constexpr tavlin_ui::Rgba red{224, 48, 58};
inline constexpr tavlin_ui::Rgba green{34, 180, 90};
inline constexpr tavlin_ui::Rgba blue{47, 124, 246};
inline constexpr tavlin_ui::Rgba card{39, 43, 52};
inline constexpr tavlin_ui::Rgba card_edge{52, 57, 69};
inline constexpr tavlin_ui::Rgba row_highlight{50, 56, 70};
inline constexpr tavlin_ui::Rgba played{74, 81, 96};
inline constexpr tavlin_ui::Rgba white{255, 255, 255};
}  // namespace colour

// A line of text in a colour.
struct Line {
  std::string text;
  tavlin_ui::Rgba colour;
  friend bool operator==(const Line&, const Line&) = default;
};

// ---- main window ----------------------------------------------------------

// "1280×720 30 fps · 90 s", or "… · 60 min on disk" with the disk cache.
std::string summary(const settings::ReplaySettings& s);
// The loopback address Zezuvu adds for a listener address "srt://:PORT…"
// (query dropped); nothing for any other address.
std::optional<std::string> copy_address(std::string_view url);
// "A".."H" for positions 0..7, "?" beyond.
std::string camera_letter(size_t position);
// The letter of a camera id among `cameras` (engine order), "?" when gone.
std::string angle_letter(uint64_t camera, const std::vector<replay::CameraInfo>& cameras);
// The status of one output slot beside its controls: nothing without an
// output or when the engine no longer lists it.
std::optional<Line> output_status(std::optional<uint64_t> slot,
                                  const std::vector<replay::OutputInfo>& outputs);
// The caption of a channel's output controls.
std::string output_caption(size_t channel, bool two_channels);

// ---- channel panel --------------------------------------------------------

// The status of a channel: LIVE, REPLAY · 50%, PLAYLIST · 100%, paused.
Line mode_line(const replay::PlayState& s);
// Speed × 100, no decimals, then "%": "-50%".
std::string speed_text(float speed);
// Minutes, seconds and frames of a frame count ("00:01:05").
std::string frame_count_text(double frames, uint32_t fps);
// The status row's time: 00:00:00 live, "-" and the distance behind the
// newest frame from the recording, "pos / last" in a moment.
std::string time_text(const replay::PlayState& s, uint64_t newest, uint32_t fps);
// "Mark in" or "Mark in -00:03:12" (the distance behind the newest frame).
std::string mark_text(std::string_view label, std::optional<uint64_t> mark, uint64_t newest, uint32_t fps);
// The speed presets of the speed row and whether one is lit for `target`.
inline constexpr float kSpeedPresets[] = {0.25f, 0.33f, 0.5f, 0.75f, 1.0f, 1.5f, 2.0f};
bool preset_lit(float preset, float target);

// ---- timeline -------------------------------------------------------------

// What the timeline strip draws; fractions of its width from the left,
// clamped only when drawn.
struct TimelineModel {
  std::vector<std::pair<float, float>> spans;
  std::optional<float> mark_in, mark_out;
  float position = 1.0f;
  tavlin_ui::Rgba colour = colour::green;
  friend bool operator==(const TimelineModel&, const TimelineModel&) = default;
};
// Spans of the moments (start, length) that end after `oldest`.
std::vector<std::pair<float, float>> event_spans(const std::vector<replay::EventInfo>& events,
                                                 uint64_t oldest, uint64_t newest);
TimelineModel timeline_model(const replay::PlayState& s, uint64_t oldest, uint64_t newest,
                             std::vector<std::pair<float, float>> spans);
// The scrub fraction of a pointer at `x` over a strip from `left`, `width`
// wide (clamped to 0..1; a strip narrower than 1 px counts as 1).
float scrub_fraction(double x, double left, double width);
// A rectangle of the strip in px.
struct Box {
  double x = 0, y = 0, w = 0, h = 0;
  friend bool operator==(const Box&, const Box&) = default;
};
// Where a moment span (a, b) is drawn on a strip `width` wide: at least 2 px.
Box span_box(std::pair<float, float> span, double width);

// ---- moments panel --------------------------------------------------------

inline constexpr size_t kMaxLists = events::kMaxLists;
std::vector<ListChoice> list_choices(const std::vector<events::ListInfo>& lists);
// Copy then move entries for every list but the active one.
std::vector<ListAction> list_actions(const std::vector<events::ListInfo>& lists, uint64_t active);
bool can_add_list(size_t lists);
bool can_remove_list(size_t lists);
// "▶ Selected (n)".
std::string play_selected_text(size_t n);
// The empty panel's text: no matches when filtering, else how to save.
std::string empty_text(std::string_view query, uint8_t min_rating);
// "Exporting… 42%", "Saved to …" or the error.
Line export_line(const replay::ExportState& state);

// ---- moment row -----------------------------------------------------------

// "14:05:09 · 8.0 s · 3 angles".
std::string event_info_text(const replay::EventInfo& e);
// The typed text when there is one, else the tags joined with ", ".
std::string tags_text(const replay::EventInfo& e, const std::map<uint64_t, std::string>& tag_edits);
// What pressing star `s` (1..5) sends for a moment rated `rating`.
uint8_t star_press(uint8_t s, uint8_t rating);
// The row plays: the channel is not live and plays this moment.
bool row_playing(const replay::PlayState& s, uint64_t id);

// ---- dialogs --------------------------------------------------------------

struct Resolution {
  uint32_t width, height;
};
inline constexpr Resolution kResolutions[] = {{1280, 720}, {1920, 1080}, {960, 540}};
inline constexpr uint32_t kFrameRates[] = {25, 30, 50, 60};
std::string resolution_text(Resolution r);
// Bytes one camera records per second (32-bit float arithmetic).
float bytes_per_second(const settings::ReplaySettings& s);
// "About 0.7 GB of memory per camera".
std::string memory_estimate(const settings::ReplaySettings& s);
// "About 26 GB of disk space per camera".
std::string disk_estimate(const settings::ReplaySettings& s);
// The entries of the sound picker and the one shown.
std::vector<std::string> sound_entries(const std::vector<std::string>& audios);
std::string sound_shown(std::string_view mic);

}  // namespace tavlin_3::app
