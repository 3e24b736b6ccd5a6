#pragma once
// Vovevi's application state: the engine, the persistent settings, what
// the window shows besides the engine (pictures and levels pulled on the
// tick, the notice, the open dialog, the moments panel's selection and
// filters), and update(), the only place that changes any of it.
//
// Threads: interface thread only. The engine's own threads run beside it
// (engine.hpp); file dialogs, the clipboard and background jobs are
// tavlin_ui::Task commands carried out by the runner.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tavlin_media/frame.hpp"
#include "tavlin_replay/app/message.hpp"
#include "tavlin_replay/replay/engine.hpp"
#include "tavlin_replay/settings/saved.hpp"
#include "tavlin_ui/language_menu.hpp"
#include "tavlin_ui/task.hpp"
#include "tavlin_ui/theme.hpp"

namespace tavlin_3::app {

using Steady = std::chrono::steady_clock;
using Task = tavlin_ui::Task<Message>;
using replay::ReplayEngine;
using settings::ReplaySettings;
using settings::Saved;

inline constexpr std::string_view kAppId = "tavlin-replay";
inline constexpr auto kNoticeLife = std::chrono::seconds(5);
inline constexpr size_t kMaxCameras = 8;

// The modal dialogs; at most one is open.
struct AddCameraDialog {
  std::vector<std::string> videos;  // capture devices
  std::vector<std::string> audios;  // sound devices
  std::string mic;                  // for the next camera; empty: no sound
  std::string url;                  // network-stream address being typed
  friend bool operator==(const AddCameraDialog&, const AddCameraDialog&) = default;
};
struct SettingsDialog {
  ReplaySettings draft;
  bool two_channels = true;
  friend bool operator==(const SettingsDialog&, const SettingsDialog&) = default;
};
using Dialog = std::variant<AddCameraDialog, SettingsDialog>;

// How the state is started; the defaults are the program's.
struct Options {
  replay::EngineOptions engine;
  // The monotonic clock of the notices.
  std::function<Steady::time_point()> clock;
  // The names of the devices of a class ("Video/Source", "Audio/Source");
  // empty: the media library's device monitor.
  std::function<std::vector<std::string>(std::string_view)> devices;
  // The settings file; empty: <config>/tavlin/replay-settings.json.
  std::optional<std::filesystem::path> settings_path;
};

// A status text and its colour.
struct Mode {
  std::string text;
  tavlin_ui::Rgba colour;
  friend bool operator==(const Mode&, const Mode&) = default;
};

struct App {
  // Reads the settings, starts the engine and adds the saved cameras (the
  // engine takes at most eight). Writes nothing.
  static std::unique_ptr<App> boot(Options options = {});
  ~App();

  Task update(Message message);
  // The shortcut of one key press, handled at once (keys.cpp).
  Task on_key(const KeyEvent& key);

  void notify(std::string text);
  void add_camera(std::string name, tavlin_media::SourceKind source);
  // Writes the settings file with the engine's camera list.
  void persist();
  Mode mode(size_t channel) const;
  // The active list's moment ids in list order; with `selected_only`, only
  // the selected ones.
  std::vector<uint64_t> list_ids(bool selected_only) const;
  Steady::time_point now() const { return clock ? clock() : Steady::now(); }
  ReplayEngine& eng() const { return *engine; }

  std::array<std::optional<uint64_t>, 2> outputs;  // output id per channel
  std::optional<uint64_t> dragging;                // moment being dragged
  std::array<tavlin_media::FramePtr, 2> monitors;
  tavlin_ui::LanguageMenu language{std::string(kAppId)};
  Saved saved;
  std::string query;
  std::optional<std::pair<std::string, Steady::time_point>> notice;
  std::optional<Dialog> dialog;
  std::unique_ptr<ReplayEngine> engine;
  std::map<uint64_t, tavlin_media::FramePtr> thumbs;
  std::map<uint64_t, float> levels;
  std::set<uint64_t> selected;
  std::map<uint64_t, std::string> tag_edits;
  std::array<float, 2> meters{0.0f, 0.0f};
  uint64_t monitor_serial = UINT64_MAX;
  size_t channel = 0;
  uint8_t min_rating = 0;

  // Not shown: how the state was started, and the still picture whose
  // outcome the tick waits for.
  std::function<Steady::time_point()> clock;
  std::function<std::vector<std::string>(std::string_view)> devices;
  std::optional<std::filesystem::path> settings_path;
  replay::EngineOptions engine_options;
  std::optional<std::filesystem::path> pending_still;
  std::optional<std::string> save_error_shown;  // the settings writer's last error, once told

 private:
  Task tick();
  Task apply_settings();
  void save_settings() const;
  void start_engine(ReplaySettings settings);
  void tell_cache_refusal();
  std::vector<std::string> list(std::string_view device_class) const;
  void tell_saved(replay::SaveResult result);
  Task play_ids(const std::vector<uint64_t>& ids);
};

}  // namespace tavlin_3::app

namespace tavlin_3 {
using app::App;
using app::Dialog;
using app::Message;
}  // namespace tavlin_3
