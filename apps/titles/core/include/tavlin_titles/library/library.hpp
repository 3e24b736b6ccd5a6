#pragma once
// The template library (a folder of .tvtitle files with thumbnails) and
// Titles' settings file, which names that folder.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tavlin/error.hpp>
#include <tavlin_media/frame.hpp>

namespace tavlin_5::library {

namespace fs = std::filesystem;

inline constexpr std::string_view kExtension = "tvtitle";
inline constexpr uint32_t kThumbWidth = 240;
inline constexpr uint32_t kThumbHeight = 135;

// <config>/tavlin/titles.json; nothing without a configuration folder.
std::optional<fs::path> settings_path();

struct Settings {
  std::optional<fs::path> library;

  // The chosen folder, else <Documents>/Tavlin Titles.
  fs::path library_dir() const;
  // Writes the settings file whole (atomic replace). A path that is not
  // UTF-8 is refused before anything is written.
  tavlin::Result<void> save() const;
  // The three-line file text.
  tavlin::Result<std::string> to_text() const;

  friend bool operator==(const Settings&, const Settings&) = default;
};

// What reading the settings file found: the settings, plus a warning when
// the file existed but could not be used (it has been kept aside then).
struct Loaded {
  Settings settings;
  std::optional<std::string> warning;
};
Loaded load_settings();
Loaded load_settings(const fs::path& path);

struct Entry {
  fs::path path;
  std::string name;                                      // file name without extension, lossy UTF-8
  std::shared_ptr<const tavlin_media::Frame> thumbnail;  // 240 x 135; null when unreadable
};

// The .tvtitle files of a folder (extension in any ASCII case), sorted by
// lower-cased name, with thumbnails. An unlistable folder gives nothing.
std::vector<Entry> scan(const fs::path& folder);

// folder/<name>.tvtitle with the name made safe for file systems, numbered
// " 2", " 3", … past anything that exists.
fs::path free_path(const fs::path& folder, std::string_view name);
// The sanitised base of a name ("News: 10/12" -> "News_ 10_12").
std::string safe_name(std::string_view name);

// Same folder, compared component by component.
bool same_folder(const fs::path& a, const fs::path& b);

}  // namespace tavlin_5::library
