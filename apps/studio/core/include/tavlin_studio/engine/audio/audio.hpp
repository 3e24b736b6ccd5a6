#pragma once
// Per-input sound settings and the processing chain the mixer runs on each
// input's block: gain, three-band equaliser, gate, compressor, delay.
// 48 kHz stereo, 32-bit float, left/right interleaved.
#include <array>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "tavlin/error.hpp"
#include "tavlin/json.hpp"

namespace tavlin_1::engine::audio {

struct AudioFx {
  float gain_db = 0.0f;
  bool eq = false;
  float low_db = 0.0f;
  float mid_db = 0.0f;
  float high_db = 0.0f;
  bool gate = false;
  float gate_db = -50.0f;
  bool compressor = false;
  float comp_threshold_db = -18.0f;
  float comp_ratio = 4.0f;
  float comp_makeup_db = 4.0f;
  float delay_ms = 0.0f;  // used clamped to 0..kMaxDelayMs
  friend bool operator==(const AudioFx&, const AudioFx&) = default;
};

// Longest delay the engine applies (the record may hold more).
inline constexpr float kMaxDelayMs = 10000.0f;

tavlin::json::Value to_json(const AudioFx& fx);
tavlin::Result<AudioFx> audio_fx_from_json(const tavlin::json::Value& v);

// Whether any stage of the chain would change the sound.
bool chain_active(const AudioFx& fx);
// The delay in stereo frames at 48 kHz, after clamping.
size_t delay_frames(float delay_ms);

struct Biquad {
  float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

// The state of one input's chain, kept between ticks by the mixer thread.
class Processor {
 public:
  Processor();
  // Runs the chain over one interleaved block in place.
  void process(std::span<float> block, const AudioFx& fx);

  float gate_env() const { return gate_env_; }
  float comp_env() const { return comp_env_; }
  size_t delay_len() const { return delay_.size(); }
  const std::array<Biquad, 3>& coefficients() const { return coef_; }

 private:
  void update_eq(const AudioFx& fx);

  std::array<Biquad, 3> coef_{};
  // z1, z2 per stage per channel.
  std::array<std::array<std::array<float, 2>, 3>, 2> z_{};
  std::array<float, 3> eq_gains_;
  float gate_env_ = 0.0f;
  float comp_env_ = 0.0f;
  // A ring of exactly 2n floats; delay_pos_ is the oldest.
  std::vector<float> delay_;
  size_t delay_pos_ = 0;
};

}  // namespace tavlin_1::engine::audio
