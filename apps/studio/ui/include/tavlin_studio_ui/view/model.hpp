#pragma once
// The texts, colours and numbers the main window shows, as pure functions
// of the state: the view tests check these without widgets.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavlin_studio/app/studio.hpp"
#include "tavlin_ui/theme.hpp"

namespace tavlin_1::ui::view {

// "1920×1080 30p · 30 fps · 3.5 ms".
std::string status_text(const engine::VideoSettings& video, const engine::Stats& stats);
// "⚠ 11".
std::string alerts_text(size_t count);
// Whole seconds as "03:04:05"; the hours are not wrapped ("100:00:00").
std::string clock_text(uint64_t seconds);
// The host of a stream address: "192.0.2.10" of rtmps://192.0.2.10:443/app
// and of 192.0.2.10/app.
std::string stream_host(std::string_view url);

// One status line of the bottom bar; nothing for a stopped output.
struct OutputLine {
  std::string text;
  tavlin_ui::Rgba colour;
  friend bool operator==(const OutputLine&, const OutputLine&) = default;
};
std::optional<OutputLine> output_line(const engine::OutputInfo& output);

// The input is heard on air (sound, not muted, above 0.01, on the master
// bus, and on program or a visible overlay when its sound follows video).
bool audible_on_air(const engine::InputInfo& input, const engine::Switcher& switcher);
// Recording or streaming with nothing audible on air.
bool silence_warning(const Zezuvu& app);

// A fader value as "+0 dB", "-12 dB", "-∞ dB" (40 × log10).
std::string fader_db(float value);
// The name of a mixer strip: whole below 10 Unicode scalars, otherwise
// the first 8 and "…".
std::string strip_name(std::string_view name);
// The effect badges of a tile ("✨🟩▣⚡⏺", each when it applies).
std::string badges(const engine::InputConfig& config);
// Microphone and computer-sound inputs.
bool audio_only(const tavlin_media::SourceKind& kind);
// The border colour of a tile: live red, preview green or idle grey.
tavlin_ui::Rgba tile_colour(const engine::Switcher& switcher, InputId id);
// The larger of two levels, limited to 0..1; a level that is not a number
// is ignored.
float level_value(engine::Levels levels);
// The seek slider's value (0..1) and the remaining time of a file.
float seek_value(const std::optional<engine::MediaPosition>& position);
std::string remaining_text(const std::optional<engine::MediaPosition>& position);
// How long an alert has been seen, as clock_text (0 for a future instant).
std::string alert_age(Steady::time_point since, Steady::time_point now);
// The T-bar position shown: the running transition's progress, else the
// manual position, else the stored value; limited to 0..1.
float tbar_position(const Zezuvu& app);
// Slot i has a stinger clip.
bool stinger_loaded(const settings::AppSettings& settings, size_t slot);
// The mixer strips: inputs with sound, or microphone and computer sound.
bool has_strip(const engine::InputInfo& input);
// "M", "A", … "G".
std::string_view bus_letter(size_t bus);
// The headphone source pick list: the eight option texts, the shown text
// and what choosing the option at `index` sends (by position, as the other
// lists do: a text can be stale or the same in two options).
std::vector<std::string> headphone_options();
std::string headphone_shown(const Zezuvu& app);
engine::MonitorSource headphone_choice(int index);
// The alerts tab label: "Alerts" or "⚠ Alerts (2)".
std::string alerts_tab(size_t count);

// The remote address as the tooltip shows it: without its "?key=" query,
// so the password is never displayed.
std::string without_password(std::string_view url);

// Window titles: "Tavlin (Zezuvu)", "Tavlin (Zezuvu) — Program",
// "Tavlin (Zezuvu) — MultiView".
std::string window_title(const Zezuvu& app, WindowId id);

}  // namespace tavlin_1::ui::view
