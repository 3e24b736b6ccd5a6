/*
 * Turns the application state into the texts, colours and positions that the widgets show. The
 * functions keep nothing between calls; those with translated words also depend on the current
 * language. Several build on each other: clock_text() writes the times of output lines, media and
 * alerts, and audible_on_air() decides silence_warning(). Bus numbers double as list positions,
 * which ties headphone_options(), headphone_shown() and headphone_choice() together. Missing
 * values, negative times and NaN levels are replaced before they reach a text or a slider.
 */
#include "tavlin_studio_ui/view/model.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "tavlin/utf8.hpp"
#include "tavlin_i18n/i18n.hpp"
#include "tavlin_studio_ui/view/common.hpp"

namespace tavlin_1::ui::view {

using tavlin_i18n::t;
using State = tavlin_media::output::OutputStatus::State;

std::string status_text(const engine::VideoSettings& video, const engine::Stats& stats) {
  return fmt::format("{}×{} {}p · {:.0f} fps · {:.1f} ms", video.width, video.height, video.fps, stats.fps,
                     stats.frame_ms);
}

std::string alerts_text(size_t count) { return fmt::format("⚠ {}", count); }

// Hours are not wrapped into days and may grow past two digits: 3725 gives 01:02:05 and 360000
// gives 100:00:00.
std::string clock_text(uint64_t s) {
  return fmt::format("{:02}:{:02}:{:02}", s / 3600, (s / 60) % 60, s % 60);
}

std::string stream_host(std::string_view url) {
  if (auto at = url.find("://"); at != std::string_view::npos) {
    url.remove_prefix(at + 3);
    if (auto next = url.find("://"); next != std::string_view::npos) url = url.substr(0, next);
  }
  // The name ends at the first colon or slash, so host:1935/live gives host. With neither,
  // find_first_of() returns npos and the whole rest is kept.
  return std::string(url.substr(0, url.find_first_of(":/")));
}

namespace {

std::string target_label(const tavlin_media::output::OutputTarget& target) {
  namespace tg = tavlin_media::output::target;
  return std::visit(
      [](const auto& t) -> std::string {
        using T = std::decay_t<decltype(t)>;
        // The function is written with its namespace because the lambda's parameter t hides the
        // imported t().
        if constexpr (std::is_same_v<T, tg::Record>) return tavlin_i18n::t("studio.rec_short");
        if constexpr (std::is_same_v<T, tg::Stream>)
          return fmt::format("{} {}", tavlin_i18n::t("studio.live_short"), stream_host(t.url));
        if constexpr (std::is_same_v<T, tg::Hls>) return "LiveLAN";
        if constexpr (std::is_same_v<T, tg::VirtualCamera>)
          return tavlin_i18n::t("studio.out.virtual_camera");
        if constexpr (std::is_same_v<T, tg::Ndi>) return fmt::format("NDI {}", t.name);
      },
      target);
}

// Needed before std::max and std::clamp: comparisons with NaN are false, so std::max(NaN, 0.5)
// would return NaN.
float usable(float level) { return std::isnan(level) ? 0.0f : level; }

}  // namespace

std::optional<OutputLine> output_line(const engine::OutputInfo& output) {
  const char* mark = nullptr;
  // Starting, stopping and failed outputs keep this colour; only the running state replaces it.
  tavlin_ui::Rgba colour = colors::warning;
  switch (output.status.state) {
    case State::Starting:
    case State::Stopping:
      mark = "◌";
      break;
    case State::Running:
      mark = "●";
      colour = colors::on_air;
      break;
    case State::Failed:
      mark = "⚠";
      break;
    case State::Stopped:
      return std::nullopt;
  }
  // A negative running time is raised to 0 before the cast, which would otherwise turn it into a
  // huge unsigned number.
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(output.running).count();
  return OutputLine{fmt::format("{} {} {}", mark, target_label(output.target),
                                clock_text(uint64_t(std::max<int64_t>(secs, 0)))),
                    colour};
}

bool audible_on_air(const engine::InputInfo& input, const engine::Switcher& sw) {
  const auto& c = input.config;
  // Bit 0 of buses is the master, the M of bus_letter(): buses = 5 passes, buses = 6 does not. The
  // negated volume test also rejects NaN.
  if (!input.has_audio || c.muted || !(c.volume > 0.01f) || !(c.buses & 1)) return false;
  // An input that does not follow the video is heard whatever is on air. The others need to be the
  // program or the input of a shown overlay.
  if (!c.audio_follows_video) return true;
  if (sw.program == input.id) return true;
  return std::any_of(sw.overlays.begin(), sw.overlays.end(),
                     [&](const engine::OverlaySlot& s) { return s.shown && s.input == input.id; });
}

bool silence_warning(const Zezuvu& app) {
  // Silence matters only while something is being recorded or streamed.
  if (!app.recording && app.stream_outputs.empty()) return false;
  const auto& sw = app.status.switcher;
  const bool master_open = !sw.master_muted && sw.master_volume > 0.01f;
  const bool any = std::any_of(app.inputs.begin(), app.inputs.end(),
                               [&](const engine::InputInfo& i) { return audible_on_air(i, sw); });
  return !(master_open && any);
}

std::string fader_db(float value) {
  // Written as a negation so that NaN ends here too, and log10 never sees zero or a negative
  // value. Above it, 1.0 reads +0 dB and 0.5 reads -12 dB, as 40 * log10(0.5) is about -12.04.
  if (!(value > 0.0001f)) return "-∞ dB";
  return fmt::format("{:+.0f} dB", 40.0 * std::log10(double(value)));
}

// Collects the byte offset of each character, so a cut never splits a UTF-8 sequence. Up to nine
// characters stay whole; from ten on, the first eight are kept: Microphone becomes Micropho….
std::string strip_name(std::string_view name) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < name.size();) {
    char32_t c;
    size_t n = tavlin::utf8::decode(name, i, c);
    starts.push_back(i);
    // When decode() returns 0 the loop still moves on by one byte, so it ends on any input.
    i += n ? n : 1;
  }
  if (starts.size() < 10) return std::string(name);
  return std::string(name.substr(0, starts[8])) + "…";
}

std::string badges(const engine::InputConfig& c) {
  const auto& fx = c.effects;
  // The negated comparison counts a NaN crop as cropped.
  const bool cropped =
      std::any_of(fx.view.crop.begin(), fx.view.crop.end(), [](float v) { return !(v <= 0.001f); });
  // The neutral view is zoom 1 with its centre at 0.5, 0.5; differences below 0.001 count as none.
  // Chroma key counts as a picture effect too, so it yields both ✨ and 🟩.
  const bool picture = fx.lut || fx.color.enabled || fx.chroma.enabled || fx.blur > 0.5f ||
                       std::abs(fx.view.zoom - 1.0f) >= 0.001f || std::abs(fx.view.x - 0.5f) >= 0.001f ||
                       std::abs(fx.view.y - 0.5f) >= 0.001f || cropped;
  std::string out;
  if (picture) out += "✨";
  if (fx.chroma.enabled) out += "🟩";
  if (!c.layers.empty()) out += "▣";
  if (!c.triggers.on_live.empty() || !c.triggers.on_off.empty() || !c.triggers.on_end.empty()) out += "⚡";
  if (c.dirazudezar) out += "⏺";
  return out;
}

bool audio_only(const tavlin_media::SourceKind& kind) {
  return kind.get_if<tavlin_media::input::kinds::Microphone>() ||
         kind.get_if<tavlin_media::input::kinds::SystemAudio>();
}

tavlin_ui::Rgba tile_colour(const engine::Switcher& sw, InputId id) {
  // Program is tested first, so an input that is both on air and in preview shows the on-air
  // colour.
  if (sw.program == id) return colors::on_air;
  if (sw.preview == id) return colors::preview;
  return colors::idle;
}

// The louder channel counts: (0.2, 0.7) gives 0.7, and (NaN, 1.4) gives 1.
float level_value(engine::Levels l) {
  return std::clamp(std::max(usable(l.first), usable(l.second)), 0.0f, 1.0f);
}

float seek_value(const std::optional<engine::MediaPosition>& p) {
  if (!p) return 0.0f;
  const auto secs = [](std::chrono::nanoseconds ns) {
    return float(ns.count() / 1'000'000'000) + float(ns.count() % 1'000'000'000) / 1e9f;
  };
  const float d = secs(p->duration);
  // Without a positive duration there is nothing to divide by, and the slider stays at the start.
  // Otherwise 30 s of 120 s gives 0.25.
  if (!(d > 0.0f)) return 0.0f;
  return std::clamp(secs(p->position) / d, 0.0f, 1.0f);
}

std::string remaining_text(const std::optional<engine::MediaPosition>& p) {
  if (!p) return clock_text(0);
  // Part seconds are dropped, so 59.9 s left reads 00:00:59; a position past the end reads zero.
  const auto left = p->duration - p->position;
  return clock_text(
      left.count() > 0 ? uint64_t(std::chrono::duration_cast<std::chrono::seconds>(left).count()) : 0);
}

std::string alert_age(Steady::time_point since, Steady::time_point now) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now - since).count();
  return clock_text(secs > 0 ? uint64_t(secs) : 0);
}

// A running transition's progress wins over the switcher's own T-bar value, and that over
// app.tbar. The result is a number from 0 to 1, which TransitionPanel::sync() relies on when it
// rounds to slider steps.
float tbar_position(const Zezuvu& app) {
  float v = app.tbar;
  if (app.status.progress)
    v = *app.status.progress;
  else if (app.status.switcher.tbar)
    v = *app.status.switcher.tbar;
  return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
}

bool stinger_loaded(const settings::AppSettings& s, size_t slot) {
  // The order of the tests matters: the slot must exist before it is read, and hold a value before
  // its path is looked at.
  return slot < s.stingers.size() && s.stingers[slot].has_value() && !s.stingers[slot]->path.empty();
}

// A microphone or system sound source has a strip even while has_audio is false.
bool has_strip(const engine::InputInfo& input) { return input.has_audio || audio_only(input.config.kind); }

std::string_view bus_letter(size_t bus) {
  static constexpr std::string_view letters[] = {"M", "A", "B", "C", "D", "E", "F", "G"};
  return bus < 8 ? letters[bus] : std::string_view{};
}

// The position in the list is the bus number, with the master at 0. headphone_choice() turns a
// chosen position back on this rule, so nothing may be inserted or sorted.
std::vector<std::string> headphone_options() {
  std::vector<std::string> out{t("studio.master")};
  const std::string bus = t("studio.bus");
  for (size_t b = 1; b < 8; ++b) out.push_back(fmt::format("{} {}", bus, bus_letter(b)));
  return out;
}

std::string headphone_shown(const Zezuvu& app) {
  // The kind decides what src.value means: a bus number, or the id of the soloed input.
  const auto& src = app.status.source;
  switch (src.kind) {
    case engine::MonitorSource::Kind::Master:
      return t("studio.master");
    case engine::MonitorSource::Kind::Bus:
      return src.value < 8 ? headphone_options()[src.value] : std::string();
    case engine::MonitorSource::Kind::Solo: {
      auto it = std::find_if(app.inputs.begin(), app.inputs.end(),
                             [&](const auto& i) { return i.id == src.value; });
      // When the soloed input is no longer in the list, the headphone sign stands without a name.
      return fmt::format("🎧 {}", it == app.inputs.end() ? std::string() : it->config.name);
    }
  }
  return {};
}

engine::MonitorSource headphone_choice(int index) {
  // Positions outside 1 to 7 fall back to the master, including -1, which Qt's combo boxes use for
  // no selection.
  if (index >= 1 && index < 8) return engine::MonitorSource::bus(uint64_t(index));
  return engine::MonitorSource::master();
}

std::string alerts_tab(size_t count) {
  if (count == 0) return t("studio.side.alerts");
  return fmt::format("⚠ {} ({})", t("studio.side.alerts"), count);
}

std::string without_password(std::string_view url) { return std::string(url.substr(0, url.find('?'))); }

std::string window_title(const Zezuvu& app, WindowId id) {
  const std::string product = fmt::format("Tavlin ({})", t("studio.product"));
  auto it = app.out_windows.find(id);
  // An id that is not among the output windows gets the product name alone.
  if (it == app.out_windows.end()) return product;
  if (it->second.kind == OutWindow::Program) return fmt::format("{} — {}", product, t("studio.program"));
  return product + " — MultiView";
}

}  // namespace tavlin_1::ui::view
