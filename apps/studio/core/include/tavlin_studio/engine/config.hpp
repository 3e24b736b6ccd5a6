#pragma once
// The stored description of one input: what it is, its name, sound and
// picture settings, Mix sources, trigger actions. Plain data, deep copies.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavlin/error.hpp"
#include "tavlin/json.hpp"
#include "tavlin_media/source_kind.hpp"
#include "tavlin_studio/engine/actions/actions.hpp"
#include "tavlin_studio/engine/audio/audio.hpp"
#include "tavlin_studio/engine/effects.hpp"

namespace tavlin_1::engine {

enum class OverlayPosition : uint8_t { Full, TopLeft, TopRight, BottomLeft, BottomRight };
inline constexpr std::array<std::string_view, 5> kOverlayPositionNames = {"Full", "TopLeft", "TopRight",
                                                                          "BottomLeft", "BottomRight"};

struct LayerConfig {
  std::string source;                     // name of the input drawn
  std::array<float, 4> rect{0, 0, 1, 1};  // left, top, width, height as fractions
  friend bool operator==(const LayerConfig&, const LayerConfig&) = default;
};

struct SubMix {
  std::vector<std::string> sources;
  uint64_t active = 0;
  friend bool operator==(const SubMix&, const SubMix&) = default;
};

struct InputConfig {
  std::string name;
  tavlin_media::SourceKind kind;
  float volume = 1.0f;
  bool muted = false;
  bool audio_follows_video = true;
  OverlayPosition overlay_position = OverlayPosition::Full;
  effects::Effects effects;
  audio::AudioFx audio_fx;
  uint8_t buses = 1;
  std::vector<LayerConfig> layers;
  std::optional<SubMix> submix;
  actions::Triggers triggers;
  bool dirazudezar = false;

  // The record a newly added input of this kind starts with.
  static InputConfig fresh(tavlin_media::SourceKind kind);
  bool sound_only() const;
  friend bool operator==(const InputConfig&, const InputConfig&) = default;
};

bool is_sound_only(const tavlin_media::SourceKind& kind);

// Fails only for a path that is not valid UTF-8.
tavlin::Result<tavlin::json::Value> to_json(const InputConfig& config);
tavlin::Result<InputConfig> input_config_from_json(const tavlin::json::Value& v);
tavlin::Result<std::vector<InputConfig>> input_configs_from_json(const tavlin::json::Value& v);

}  // namespace tavlin_1::engine
