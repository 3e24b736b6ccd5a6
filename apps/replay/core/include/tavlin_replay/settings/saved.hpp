#pragma once
// Vovevi's settings file, replay-settings.json in <config>/tavlin: the
// recording settings, the cameras, the two output addresses, the second
// channel switch and the playlist transition. Read once at start; written
// whole, in order, by one background writer.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavlin/error.hpp"
#include "tavlin_media/source_kind.hpp"
#include "tavlin_replay/playlist/cursor.hpp"
#include "tavlin_replay/settings/replay_settings.hpp"

namespace tavlin_3::settings {

inline constexpr std::string_view kDefaultOutputA = "srt://:9200?mode=listener";
inline constexpr std::string_view kDefaultOutputB = "srt://:9201?mode=listener";

struct Saved {
  ReplaySettings settings;
  std::vector<std::pair<std::string, tavlin_media::SourceKind>> cameras;
  std::string output_url{kDefaultOutputA};
  std::string output_url_b{kDefaultOutputB};
  bool two_channels = true;
  playlist::Transition transition = playlist::Transition::Fade;

  // Queues the whole file for the background writer; returns at once.
  void save() const;
  // The same into another file (tests, and save()).
  void save_to(const std::filesystem::path& path) const;
};

// <config>/tavlin/replay-settings.json, or nothing without a config folder.
std::optional<std::filesystem::path> saved_path();

// Strict reading: any bad value fails the whole text. Blank output
// addresses take their defaults; values the engine cannot run with are
// replaced by their defaults with a warning.
tavlin::Result<Saved> parse_saved(std::string_view text);
// The exact pretty-printed text (two-space indent, no final line feed).
tavlin::Result<std::string> saved_text(const Saved& saved);

// Reads the file: defaults when it is missing; an unreadable or invalid
// file is kept aside as NAME.invalid-<time> with a warning, then defaults.
// `kept_at`, when given, receives where a bad file was kept.
Saved load_saved(const std::filesystem::path& path, std::optional<std::filesystem::path>* kept_at = nullptr);
Saved load_saved();

// Waits until every queued save is written (at exit), at most `limit`;
// false when saves were still waiting then. Saves to one file that wait
// their turn together merge: the latest wins.
bool wait_saves(std::chrono::milliseconds limit = std::chrono::seconds(10));
// The error of the last failed save, cleared by a later success.
std::optional<std::string> last_save_error();

// An address with the value of any passphrase (or stream key) parameter
// replaced by "***", for logs and error texts.
std::string redact_address(std::string_view url);

}  // namespace tavlin_3::settings
