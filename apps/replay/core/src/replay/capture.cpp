// Per-tick sound capture of a camera and the 16-bit PCM form of stored sound.
#include <algorithm>
#include <cmath>

#include "tavlin_replay/engine.hpp"
#include "tavlin_replay/jpeg.hpp"

namespace tavlin_3::replay {

// Counts whole sample pairs first, so per_tick is always even: at 7 fps, 48000 / 7 gives 6857
// pairs, or 13714 values.
AudioCapture::AudioCapture(uint32_t fps_) : fps(fps_) { per_tick = 2 * (48000 / std::max<uint32_t>(fps_, 1)); }

// Returns false, leaving chunk untouched, until two ticks of sound are pending; from then on each
// call fills exactly one tick, padded with zeros when short.
bool AudioCapture::capture(std::span<const float> taken, std::vector<float>& chunk) {
  // Compact the consumed prefix now and then instead of erasing per tick.
  if (pending_start > 0 && pending_start >= pending.size() / 2) {
    pending.erase(pending.begin(), pending.begin() + ptrdiff_t(pending_start));
    pending_start = 0;
  }
  pending.insert(pending.end(), taken.begin(), taken.end());
  if (!primed) {
    if (pending_size() < 2 * per_tick) return false;
    primed = true;
    empty_ticks = 0;
  }
  if (pending_size() > 4 * per_tick) {
    // Cuts the backlog to two ticks from the oldest end; the even count keeps the sample pairs
    // aligned.
    size_t drop = pending_size() - 2 * per_tick;
    drop &= ~size_t(1);
    pending_start += drop;
  }
  if (pending_size() == 0) {
    empty_ticks += 1;
    // After more than fps empty ticks, about a second, priming starts over.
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

std::vector<uint8_t> pcm_encode(std::span<const float> samples) {
  std::vector<uint8_t> out(samples.size() * 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    float s = samples[i];
    // std::clamp passes NaN through, and converting NaN to int is undefined.
    if (std::isnan(s)) s = 0.0f;
    s = std::clamp(s, -1.0f, 1.0f);
    // -1.0 becomes -32767, and 0.5 gives 16383.5, which rounds to 16384.
    const int v = int(std::clamp(std::round(double(s) * 32767.0), -32768.0, 32767.0));
    const uint16_t u = uint16_t(int16_t(v));
    out[2 * i] = uint8_t(u & 0xff);
    out[2 * i + 1] = uint8_t(u >> 8);
  }
  return out;
}

// Reads the low byte first and divides by the encoder's 32767, so -32768 decodes to slightly below
// -1.0.
std::vector<float> pcm_decode(std::span<const uint8_t> bytes) {
  std::vector<float> out(bytes.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    const int16_t v = int16_t(uint16_t(bytes[2 * i]) | uint16_t(bytes[2 * i + 1]) << 8);
    out[i] = float(v / 32767.0);
  }
  return out;
}

}  // namespace tavlin_3::replay
