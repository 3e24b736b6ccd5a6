// Per-tick sound capture of a camera.
#include "tavlin_replay/replay/capture.hpp"

#include <algorithm>
#include <cmath>

namespace tavlin_3::replay {

AudioCapture::AudioCapture(uint32_t fps_) : fps(fps_) {
  // Two channels of 48000 / fps samples: 3840 floats at 25 fps, 3200 at 30. An fps of 0 counts as
  // 1.
  per_tick = 2 * (48000 / std::max<uint32_t>(fps_, 1));
}

// Adds the new samples to the backlog and takes one tick of sound from its front. On true the
// chunk holds exactly per_tick floats, with silence after a short backlog; on false it is left
// untouched.
bool AudioCapture::capture(std::span<const float> taken, std::vector<float>& chunk) {
  // Compact the consumed prefix now and then instead of erasing per tick.
  if (pending_start > 0 && pending_start >= pending.size() / 2) {
    pending.erase(pending.begin(), pending.begin() + ptrdiff_t(pending_start));
    pending_start = 0;
  }
  pending.insert(pending.end(), taken.begin(), taken.end());
  if (!primed) {
    // Two ticks of sound are gathered before the first chunk, as a cushion against uneven
    // delivery.
    if (pending_size() < 2 * per_tick) return false;
    primed = true;
    empty_ticks = 0;
  }
  if (pending_size() > 4 * per_tick) {
    // A backlog of more than four ticks is cut to its newest two. At 3200 per tick, 14000 pending
    // floats lose 7600 and keep 6400.
    size_t drop = pending_size() - 2 * per_tick;
    // An even count keeps left and right from changing places.
    drop &= ~size_t(1);
    pending_start += drop;
  }
  if (pending_size() == 0) {
    empty_ticks += 1;
    // After more than fps empty ticks, about a second, capture stops giving silence and waits for
    // a new cushion.
    if (empty_ticks > fps) {
      primed = false;
      return false;
    }
  } else {
    empty_ticks = 0;
  }
  const size_t n = std::min(pending_size(), per_tick);
  chunk.assign(per_tick, 0.0f);
  std::copy_n(pending.begin() + ptrdiff_t(pending_start), n, chunk.begin());
  pending_start += n;
  return true;
}

}  // namespace tavlin_3::replay
