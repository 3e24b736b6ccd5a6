// The UI script (TAVLIN_UI_SCRIPT): each step is the message its button
// sends, one step per tick at most, two seconds apart unless a wait says
// otherwise. Interface thread only.
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "tavlin/log.hpp"
#include "tavlin_studio/app/studio.hpp"

namespace tavlin_1 {

namespace {

constexpr std::string_view kLog = "tavlin_1";
constexpr auto kStepPause = std::chrono::seconds(2);
constexpr auto kDefaultWait = std::chrono::seconds(5);

// The steps that stand for one fixed message.
std::optional<Message> fixed_step(std::string_view step) {
  static const std::pair<std::string_view, Message> table[] = {
      {"cut", msg::Cut{}},
      {"auto", msg::Auto{}},
      {"open_add", msg::OpenAddInput{}},
      {"camera", msg::AddKindChosen{AddKind::Camera}},
      {"mic", msg::AddKindChosen{AddKind::Microphone}},
      {"tab_picture", msg::EditTabChosen{EditTab::Picture}},
      {"tab_sound", msg::EditTabChosen{EditTab::Sound}},
      {"tab_layers", msg::EditTabChosen{EditTab::Layers}},
      {"tab_triggers", msg::EditTabChosen{EditTab::Triggers}},
      {"settings", msg::OpenSettings{}},
      {"stab_outputs", msg::SettingsTabChosen{SettingsTab::Outputs}},
      {"stab_stingers", msg::SettingsTabChosen{SettingsTab::Stingers}},
      {"stab_remote", msg::SettingsTabChosen{SettingsTab::Remote}},
      {"stab_shortcuts", msg::SettingsTabChosen{SettingsTab::Shortcuts}},
      {"close", msg::CloseDialog{}},
      {"side_buses", msg::SidePanel{SidePanel::Buses}},
      {"side_scopes", msg::SidePanel{SidePanel::Scopes}},
      {"side_alerts", msg::SidePanel{SidePanel::Alerts}},
      {"headphones", msg::Headphones{true}},
      {"record", msg::ToggleRecord{}},
      {"stream", msg::ToggleStream{}},
      {"multicorder", msg::ToggleDirazUdezar{}},
      {"livelan", msg::ToggleExtra{Extra::LiveLan}},
      {"window_program", msg::OpenWindow{OutWindow::Program}},
      {"window_multiview", msg::OpenWindow{OutWindow::MultiView}},
  };
  for (const auto& [name, m] : table)
    if (name == step) return m;
  return std::nullopt;
}

// The seconds of "wait<N>": a whole number with an optional leading "+";
// nothing for anything else.
std::optional<uint64_t> wait_seconds(std::string_view rest) {
  // "5" and "+5" both give 5. An empty rest, "+" alone, "5s" or a number too large for 64 bits
  // gives nothing, and run_script then waits kDefaultWait.
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
  if (ec != std::errc{} || end != rest.data() + rest.size()) return std::nullopt;
  return n;
}

// now + n seconds, held at the clock's last point when that is beyond it.
Steady::time_point later(Steady::time_point now, uint64_t n) {
  // Compares whole seconds before adding, because the addition itself could overflow. A wait held
  // at the last point keeps run_script returning early from then on.
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(Steady::time_point::max() - now).count();
  if (n >= static_cast<uint64_t>(room)) return Steady::time_point::max();
  return now + std::chrono::seconds(n);
}

// A float as a debug text: always with a fractional part ("0.0", "0.25").
std::string float_text(float v) {
  std::string s = fmt::format("{}", v);
  // 1 becomes "1.0", while "0.25" and exponent forms stay as they are. Infinity and NaN get no
  // suffix.
  if (std::isfinite(v) && s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // Only quotes and backslashes are escaped; other characters, line breaks included, pass
    // through as they are.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

}  // namespace

// Gives name, audio flag and level pair for each input, such as [("Cam", true, (0.0, 0.25))], and
// [] when there are none. The quit step logs it as the script's result.
std::string Zezuvu::input_summary() const {
  std::string out = "[";
  for (size_t k = 0; k < inputs.size(); ++k) {
    const auto& i = inputs[k];
    if (k) out += ", ";
    out += fmt::format("({}, {}, ({}, {}))", debug_quoted(i.config.name), i.has_audio,
                       float_text(i.levels.first), float_text(i.levels.second));
  }
  return out + "]";
}

Task Zezuvu::run_script() {
  const auto now = Steady::now();
  if (script.empty() || now < script_next) return Task{};
  // The step leaves the list before it is carried out, so one that cannot act or is unknown is not
  // tried again and the script moves on.
  const std::string step = std::move(script.front());
  script.erase(script.begin());
  auto& log = tavlin::log::logger(kLog);
  log.info("script step: {}", step);
  // The usual pause is set first; a wait step replaces it below. "wait0" therefore lets the next
  // step run on the very next tick.
  script_next = now + kStepPause;

  // The message goes through update(), the same path a button press takes, slow-step warning and
  // chooser rules included.
  if (auto m = fixed_step(step)) return update(std::move(*m));
  if (step == "first_device") {
    // Needs the add dialog open with a device list already filled, so an earlier step must have
    // opened it and chosen the kind. Otherwise the step does nothing.
    auto* add = dialog ? std::get_if<dialog::Add>(&*dialog) : nullptr;
    if (!add || add->devices.empty()) return Task{};
    return update(msg::AddDevice{add->devices.front()});
  }
  if (step == "preview_last") {
    if (inputs.empty()) return Task{};
    return update(msg::Preview{inputs.back().id});
  }
  if (step == "edit_first") {
    if (inputs.empty()) return Task{};
    return update(msg::Edit{inputs.front().id});
  }
  if (step.starts_with("wait")) {
    const auto n = wait_seconds(std::string_view(step).substr(4));
    script_next = n ? later(now, *n) : now + kDefaultWait;
    return Task{};
  }
  if (step == "quit") {
    log.info("script done: inputs={}", input_summary());
    // Typed fields may still be waiting for their delayed save, so they are written before the
    // exit task is returned.
    flush_settings();
    return Task::exit();
  }
  log.warn("unknown script step {}", step);
  return Task{};
}

}  // namespace tavlin_1
