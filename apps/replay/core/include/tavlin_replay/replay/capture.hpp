#pragma once
// Per-camera sound capture: turns whatever sound an input had queued into
// exactly one tick of stereo samples per tick, with a short priming delay
// and a cut of any backlog. Used only by the playout thread.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tavlin_3::replay {

struct AudioCapture {
  std::vector<float> pending;  // taken from the input, not stored yet (front = oldest)
  size_t pending_start = 0;    // consumed prefix of pending
  size_t per_tick = 3200;      // 2 * (48000 / fps)
  uint32_t empty_ticks = 0;
  uint32_t fps = 30;
  bool primed = false;
  std::vector<float> scratch;  // reused for draining the input

  explicit AudioCapture(uint32_t fps = 30);
  size_t pending_size() const { return pending.size() - pending_start; }
  // Appends newly taken sound, then yields this tick's chunk (per_tick
  // samples, zero padded) into `chunk`, or false when there is none.
  bool capture(std::span<const float> taken, std::vector<float>& chunk);
};

}  // namespace tavlin_3::replay
