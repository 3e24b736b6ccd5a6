#pragma once
// The call mixer: 30 ticks a second on the call-mixer thread. Each tick
// builds every connected guest's return picture and a sound mix without the
// guest's own voice, pushes them into the guest's peer, and feeds each
// guest's own picture and sound to the slot's SRT output and recording.
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "tavlin_call/engine/shared.hpp"
#include "tavlin_call/settings/config.hpp"
#include "tavlin_media/frame.hpp"

namespace call::mixer {

using engine::Clock;
using engine::Instant;
using tavlin_media::FramePtr;

inline constexpr std::chrono::nanoseconds TICK_PERIOD{33333333};
inline constexpr std::chrono::milliseconds LATE_LIMIT{100};
// The pacer restarts its schedule when a tick ends more than its limit
// behind; ours restarts at LATE_LIMIT itself.
inline constexpr std::chrono::nanoseconds PACE_LATE_LIMIT = LATE_LIMIT - std::chrono::nanoseconds{1};
inline constexpr size_t BLOCK_SAMPLES = 3200;  // 1600 stereo frames
inline constexpr uint32_t RETURN_WIDTH = 1280;
inline constexpr uint32_t RETURN_HEIGHT = 720;
inline constexpr uint32_t THUMB_WIDTH = 384;
inline constexpr uint32_t THUMB_HEIGHT = 216;

// ---- sound kernels (no allocation; sizes are the caller's) --------------------

// sum[k] += block[k].
void add_block(std::span<float> sum, std::span<const float> block);
// One guest's mix: out[k] = clamp(h + m, -1, 1) with h = ret[k] + all[k] -
// own[k] when hears, else 0, and m = mic[k] when talk, else 0.
void guest_mix(std::span<float> out, std::span<const float> ret, std::span<const float> all,
               std::span<const float> own, std::span<const float> mic, bool hears, bool talk);

// ---- pictures ---------------------------------------------------------------------

// The card of a slot without a guest picture: "Guest n" / "Waiting for
// guest…" centred over dark blue-grey, in the current interface language.
FramePtr placeholder(uint8_t slot, uint32_t width, uint32_t height);
// Where tile k of n sits in the multiview, in fractions of the canvas.
tavlin_media::RectF multiview_rect(size_t k, size_t n);

// ---- the loop -------------------------------------------------------------------

// What the mixer keeps from tick to tick.
struct MixerState {
  MixerState();
  FramePtr black;    // 1280x720 opaque black
  FramePtr waiting;  // 1280x720 (18, 20, 26)
  std::vector<float> silence = std::vector<float>(BLOCK_SAMPLES, 0.0f);
  uint64_t tick = 0;
  // Reused blocks: return, microphone, all guests, each guest, one mix.
  std::vector<float> ret = std::vector<float>(BLOCK_SAMPLES);
  std::vector<float> mic = std::vector<float>(BLOCK_SAMPLES);
  std::vector<float> all = std::vector<float>(BLOCK_SAMPLES);
  std::vector<std::vector<float>> own =
      std::vector<std::vector<float>>(settings::SLOTS, std::vector<float>(BLOCK_SAMPLES));
  std::vector<float> mix = std::vector<float>(BLOCK_SAMPLES);
};

// One tick, without pacing: the return source and microphone are read, the
// guests' sound mixed, their pictures taken (and the multiview composed
// when watched), each guest sent its return and each output fed, then the
// cards and thumbnails renewed.
void mix_tick(engine::Shared& shared, MixerState& state);

// The pacing after a tick (tavlin::pace_step with our limit): the next
// deadline, and whether to sleep until it.
struct Pace {
  Instant deadline;
  bool sleep = false;
};
Pace next_pace(Instant deadline, Instant now);

// The thread body: ticks until shared.running is false.
void mixer_loop(std::shared_ptr<engine::Shared> shared);

}  // namespace call::mixer
