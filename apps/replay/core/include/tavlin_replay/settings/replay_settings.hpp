#pragma once
// Recording settings of one engine: fixed for the engine's whole life.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tavlin_3::settings {

struct ReplaySettings {
  uint32_t width = 1280;
  uint32_t height = 720;
  uint32_t fps = 30;
  uint32_t buffer_secs = 90;  // seconds of every camera kept in memory
  uint32_t jpeg_quality = 85;
  bool disk = false;
  uint32_t disk_minutes = 60;  // minutes kept in the disk cache
  std::string cache_dir;       // empty: cache_root() picks the default

  friend bool operator==(const ReplaySettings&, const ReplaySettings&) = default;

  // cache_dir trimmed, or <user cache dir | temp dir>/tavlin/replay.
  std::filesystem::path cache_root() const;

  // Replaces every field the engine cannot run with (fps 0 or above 240,
  // width 0 or above 7680, height 0 or above 4320) by its default and
  // returns the names of the fields it replaced.
  std::vector<std::string> make_usable();
};

inline constexpr uint32_t kMaxFps = 240;
inline constexpr uint32_t kMaxWidth = 7680;
inline constexpr uint32_t kMaxHeight = 4320;

}  // namespace tavlin_3::settings
