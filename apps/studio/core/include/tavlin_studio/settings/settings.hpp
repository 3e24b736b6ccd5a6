#pragma once
// Zezuvu's lasting preferences (studio-settings.json) and its project files.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tavlin/error.hpp"
#include "tavlin_media/encoder.hpp"
#include "tavlin_media/output_pipeline.hpp"
#include "tavlin_studio/engine/actions/actions.hpp"
#include "tavlin_studio/engine/config.hpp"
#include "tavlin_studio/engine/video.hpp"

namespace tavlin_1::settings {

namespace fs = std::filesystem;

enum class Platform : uint8_t { YouTube, Twitch, Facebook, Kick, CustomRtmp, Srt };

// The label the destination picker shows; CustomRtmp's is translated in the
// current language each time.
std::string to_string(Platform platform);
// The platform's default server address.
std::string default_url(Platform platform);

struct Destination {
  bool enabled = false;
  Platform platform = Platform::YouTube;
  std::string url;
  std::string key;

  // Disabled, the platform's default address, no key.
  static Destination make(Platform platform);
  friend bool operator==(const Destination&, const Destination&) = default;
};

struct RemoteSettings {
  bool enabled = true;
  uint16_t port = 8090;
  std::string password;
  friend bool operator==(const RemoteSettings&, const RemoteSettings&) = default;
};

struct AppSettings {
  engine::VideoSettings video;
  uint32_t bitrate_kbps = 4500;
  fs::path record_folder;
  tavlin_media::output::Container container = tavlin_media::output::Container::Mp4;
  std::vector<Destination> destinations;
  engine::TransitionKind transition = engine::TransitionKind::Fade;
  uint32_t transition_ms = 800;
  tavlin_media::output::Encoder encoder = tavlin_media::output::Encoder::Cpu;
  uint32_t stream_delay_secs = 0;
  std::vector<std::optional<engine::StingerConfig>> stingers;
  engine::actions::Bindings shortcuts;
  engine::actions::Bindings midi;
  RemoteSettings remote;
  std::string virtual_camera = "/dev/video10";
  std::string ndi_name = "Tavlin";
  fs::path dirazudezar_folder;

  // The defaults; the folders are worked out afresh (videos folder, else
  // home, else ".").
  static AppSettings make_default();
  // Reads the file's text; any error refuses the whole file.
  static tavlin::Result<AppSettings> from_json(std::string_view text);
  // The pretty-printed file text; fails for a folder that is not UTF-8.
  tavlin::Result<std::string> to_text() const;
  // Writes the whole file at settings_path() (0600, atomically).
  tavlin::Result<void> save() const;
  tavlin::Result<void> save_to(const fs::path& path) const;

  friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

// <config folder>/tavlin/studio-settings.json, or nothing without one.
std::optional<fs::path> settings_path();

// What start-up gets: the record and, when the file existed but did not
// read, where its bytes were kept and why (for the program to show).
struct LoadedSettings {
  AppSettings settings;
  std::optional<fs::path> kept_aside;
  std::optional<std::string> problem;
};
LoadedSettings load_settings();
LoadedSettings load_settings_from(const fs::path& path);

inline constexpr std::string_view kProjectFormat = "tavlin-studio-1";

struct Project {
  std::string format = std::string(kProjectFormat);
  engine::VideoSettings video;
  std::vector<engine::InputConfig> inputs;
  std::vector<std::optional<engine::StingerConfig>> stingers;

  static tavlin::Result<Project> load(const fs::path& path);
  static tavlin::Result<Project> from_text(std::string_view text);
  tavlin::Result<std::string> to_text() const;
  // The folder must exist; the old file stays whole on failure.
  tavlin::Result<void> save(const fs::path& path) const;
  friend bool operator==(const Project&, const Project&) = default;
};

}  // namespace tavlin_1::settings
