/*
 * Picks the folder for the replay cache and replaces picture settings that cannot be used. The
 * folder comes from the first source that gives one: cache_dir with outer whitespace trimmed, the
 * user's cache folder, then the system's temporary folder.
 */
#include "tavlin_replay/settings/replay_settings.hpp"

#include <cstdlib>

#include "tavlin/files.hpp"

namespace tavlin_3::settings {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

// A configured cache_dir is used as it stands; only the fallbacks get the tavlin/replay
// subfolders.
std::filesystem::path ReplaySettings::cache_root() const {
  std::string_view dir = trim(cache_dir);
  if (!dir.empty()) return std::filesystem::path(std::string(dir));
  std::filesystem::path base = tavlin::files::cache_dir();
  if (base.empty()) {
    std::error_code ec;
    base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
  }
  return base / "tavlin" / "replay";
}

// Each field is judged alone, and the returned names let parse_saved log what changed.
std::vector<std::string> ReplaySettings::make_usable() {
  const ReplaySettings defaults;
  std::vector<std::string> replaced;
  if (fps == 0 || fps > kMaxFps) {
    fps = defaults.fps;
    replaced.emplace_back("fps");
  }
  if (width == 0 || width > kMaxWidth) {
    width = defaults.width;
    replaced.emplace_back("width");
  }
  if (height == 0 || height > kMaxHeight) {
    height = defaults.height;
    replaced.emplace_back("height");
  }
  return replaced;
}

}  // namespace tavlin_3::settings
