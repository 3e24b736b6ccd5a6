#pragma once
// The mixer's per-tick copy of the switcher and its effect jobs, shared by
// the tick and the picture steps (mixer.cpp, pictures.cpp). Mixer thread only.
#include <array>
#include <memory>
#include <optional>

#include "tavlin_studio/engine/mixer.hpp"

namespace tavlin_1::engine {

struct Mixer::Copy {
  std::optional<InputId> program, preview;
  std::optional<TransitionRun> transition;
  std::optional<float> tbar;
  std::array<OverlaySlot, 8> overlays{};
  std::array<bool, 8> bus_muted{};
  std::array<float, 8> bus_volume{};
  float master_volume = 1, ftb_level = 0, headphone_volume = 0.8f;
  bool master_muted = false, stinger_running = false;
  MonitorSource headphone_source;
};

// One input's effects worked by process_side_by_side.
struct Mixer::EffectJob {
  InputId id = 0;
  FramePtr src;
  const effects::Effects* fx = nullptr;
  const effects::Lut* lut = nullptr;
  std::shared_ptr<tavlin_media::Frame> work;
};

}  // namespace tavlin_1::engine
