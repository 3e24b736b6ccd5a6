#pragma once
// The picture format, the timed transition kinds and one stinger slot:
// shared by the settings file, project files and the engine.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "tavlin/error.hpp"
#include "tavlin/json.hpp"

namespace tavlin_1::engine {

struct VideoSettings {
  uint32_t width = 1280;
  uint32_t height = 720;
  uint32_t fps = 30;
  friend bool operator==(const VideoSettings&, const VideoSettings&) = default;
};

// What the engine accepts: 16..7680 pixels a side, 1..120 frames a second.
// Readers refuse anything else, so the engine never sees it.
inline constexpr uint32_t kMinSide = 16;
inline constexpr uint32_t kMaxSide = 7680;
inline constexpr uint32_t kMaxFps = 120;
bool video_in_bounds(const VideoSettings& video);
// "unsupported video format 10x720 at 30 fps (16 to 7680 pixels a side, 1 to 120 fps)"
std::string video_bounds_message(const VideoSettings& video);

enum class TransitionKind : uint8_t { Cut, Fade, Wipe, Slide, Zoom, BarnDoor };
inline constexpr std::array<std::string_view, 6> kTransitionNames = {"Cut",   "Fade", "Wipe",
                                                                     "Slide", "Zoom", "BarnDoor"};

struct StingerConfig {
  std::filesystem::path path;
  float cut_point = 0.5f;  // fraction of the clip's running time
  friend bool operator==(const StingerConfig&, const StingerConfig&) = default;
};

// VideoSettings reading checks the JSON types only; the bounds are checked
// by the owner of the document (so it can word the error its own way).
tavlin::json::Value to_json(const VideoSettings& video);
tavlin::Result<VideoSettings> video_from_json(const tavlin::json::Value& v);
tavlin::json::Value to_json(TransitionKind kind);
tavlin::Result<TransitionKind> transition_from_json(const tavlin::json::Value& v);
// Fails for a path that is not valid UTF-8.
tavlin::Result<tavlin::json::Value> to_json(const StingerConfig& stinger);
tavlin::Result<StingerConfig> stinger_from_json(const tavlin::json::Value& v);

}  // namespace tavlin_1::engine
