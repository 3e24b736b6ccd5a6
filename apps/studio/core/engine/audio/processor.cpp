/*
 * Applies an input's effects in place to interleaved stereo samples at 48 kHz, in the order gain,
 * equaliser, gate, compressor, delay. Filter memory, the two envelopes and the delay line live in
 * Processor and carry over between calls, so one Processor must serve one continuous stream, fed
 * in order.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "tavlin_studio/engine/audio/audio.hpp"

namespace tavlin_1::engine::audio {

namespace {

// The envelope constants below were worked out for this rate and must be recomputed if it changes.
constexpr float kRate = 48000.0f;
// Envelope coefficients per stereo frame at 48 kHz.
constexpr float kGateOpen = 0.98963737f;     // 2 ms
// Follows exp(-1 / frames): 150 ms is 7200 frames and exp(-1/7200) is 0.999861. After that time
// about 37% of the distance to the target remains.
constexpr float kGateClose = 0.99986112f;    // 150 ms
constexpr float kCompAttack = 0.99584198f;   // 5 ms
constexpr float kCompRelease = 0.99982643f;  // 120 ms

enum class Shape { LowShelf, Peak, HighShelf };

// Audio EQ Cookbook coefficients, normalised by a0.
Biquad design(Shape shape, float f0, float q, float gain_db) {
  // Dividing by 40 rather than 20 makes A the square root of the amplitude gain. At 0 dB A is 1,
  // the b and a terms become equal and the filter passes sound unchanged.
  const double A = std::pow(10.0, gain_db / 40.0);
  const double w0 = 2.0 * std::numbers::pi * f0 / kRate;
  const double cw = std::cos(w0), sw = std::sin(w0);
  const double alpha = sw / (2.0 * q);
  double b0, b1, b2, a0, a1, a2;
  if (shape == Shape::Peak) {
    b0 = 1 + alpha * A;
    b1 = -2 * cw;
    b2 = 1 - alpha * A;
    a0 = 1 + alpha / A;
    a1 = -2 * cw;
    a2 = 1 - alpha / A;
  } else {
    const double s = 2 * std::sqrt(A) * alpha;
    // The low and high shelf formulas differ only in the signs of some terms, so one set of
    // equations serves both.
    const double sign = shape == Shape::LowShelf ? 1.0 : -1.0;
    b0 = A * ((A + 1) - sign * (A - 1) * cw + s);
    b1 = sign * 2 * A * ((A - 1) - sign * (A + 1) * cw);
    b2 = A * ((A + 1) - sign * (A - 1) * cw - s);
    a0 = (A + 1) + sign * (A - 1) * cw + s;
    a1 = -sign * 2 * ((A - 1) + sign * (A + 1) * cw);
    a2 = (A + 1) + sign * (A - 1) * cw - s;
  }
  return Biquad{float(b0 / a0), float(b1 / a0), float(b2 / a0), float(a1 / a0), float(a2 / a0)};
}

}  // namespace

// The cutoffs ignore changes too small to matter: a gain within 0.01 dB or a delay up to 0.5 ms
// (24 frames) does not count as active.
bool chain_active(const AudioFx& fx) {
  return std::fabs(fx.gain_db) > 0.01f || fx.eq || fx.gate || fx.compressor || fx.delay_ms > 0.5f;
}

size_t delay_frames(float delay_ms) {
  // NaN and negatives give 0; the upper clamp keeps the line's size sane.
  const float ms = std::isnan(delay_ms) ? 0.0f : std::clamp(delay_ms, 0.0f, kMaxDelayMs);
  // Truncates: 10 ms gives 480 frames, while 0.02 ms gives 0.96 and so no delay.
  return static_cast<size_t>(ms / 1000.0f * kRate);
}

// One NaN is enough to force the first design, as update_eq needs all three gains to match before
// it returns early.
Processor::Processor() { eq_gains_ = {std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f}; }

void Processor::update_eq(const AudioFx& fx) {
  // NaN never compares equal, so a fresh state always computes.
  if (fx.low_db == eq_gains_[0] && fx.mid_db == eq_gains_[1] && fx.high_db == eq_gains_[2]) return;
  coef_[0] = design(Shape::LowShelf, 120.0f, 0.707f, fx.low_db);
  coef_[1] = design(Shape::Peak, 1000.0f, 0.9f, fx.mid_db);
  coef_[2] = design(Shape::HighShelf, 8000.0f, 0.707f, fx.high_db);
  eq_gains_ = {fx.low_db, fx.mid_db, fx.high_db};
}

void Processor::process(std::span<float> x, const AudioFx& fx) {
  const float g = std::pow(10.0f, fx.gain_db / 20.0f);
  if (std::fabs(g - 1.0f) > 0.0001f)
    for (float& s : x) s *= g;

  if (fx.eq) {
    update_eq(fx);
    for (size_t i = 0; i < x.size(); ++i) {
      // Even samples are left, odd ones right, each with its own filter memory. Every block must
      // therefore start on a left sample and hold whole frames.
      auto& z = z_[i & 1];
      float v = x[i];
      for (size_t k = 0; k < 3; ++k) {
        const Biquad& c = coef_[k];
        const float y = c.b0 * v + z[k][0];
        z[k][0] = c.b1 * v - c.a1 * y + z[k][1];
        z[k][1] = c.b2 * v - c.a2 * y;
        v = y;
      }
      x[i] = v;
    }
  }

  const size_t frames = x.size() / 2;
  if (fx.gate) {
    const float t = std::pow(10.0f, fx.gate_db / 20.0f);
    for (size_t f = 0; f < frames; ++f) {
      // The louder channel drives one shared envelope, so both sides get the same gain and the
      // stereo balance holds.
      const float peak = std::max(std::fabs(x[2 * f]), std::fabs(x[2 * f + 1]));
      const float target = peak >= t ? 1.0f : 0.0f;
      const float c = target > gate_env_ ? kGateOpen : kGateClose;
      // Moves towards the target by a fraction of the gap: from 0 with target 1, one frame gives
      // about 0.0104. This ramp avoids clicks.
      gate_env_ = target + (gate_env_ - target) * c;
      x[2 * f] *= gate_env_;
      x[2 * f + 1] *= gate_env_;
    }
  }

  if (fx.compressor) {
    const float m = std::pow(10.0f, fx.comp_makeup_db / 20.0f);
    // A ratio below 1 would raise loud sound instead of lowering it, and 0 would divide by zero.
    const float r = std::max(fx.comp_ratio, 1.0f);
    const float T = fx.comp_threshold_db;
    for (size_t f = 0; f < frames; ++f) {
      const float peak = std::max(std::fabs(x[2 * f]), std::fabs(x[2 * f + 1]));
      const float c = peak > comp_env_ ? kCompAttack : kCompRelease;
      comp_env_ = peak + (comp_env_ - peak) * c;
      // The floor of 0.000001 (-120 dB) keeps silence away from log10(0).
      const float level = 20.0f * std::log10(std::max(comp_env_, 0.000001f));
      const float over = level - T;
      // With threshold -20 dB, ratio 4 and level -8 dB, over is 12, the cut is 12 - 3 = 9 dB and
      // the gain about 0.355.
      const float gain = over > 0.0f ? std::pow(10.0f, (over - over / r) / -20.0f) : 1.0f;
      x[2 * f] *= gain * m;
      x[2 * f + 1] *= gain * m;
    }
  }

  const size_t n = delay_frames(fx.delay_ms);
  if (n >= 1) {
    // A new length starts from silence and drops what was buffered. The position is reset too, as
    // it could lie past the end of a shorter line.
    if (delay_.size() != 2 * n) {
      delay_.assign(2 * n, 0.0f);
      delay_pos_ = 0;
    }
    // A ring: the slot at delay_pos_ holds the oldest sample.
    for (float& s : x) {
      const float out = delay_[delay_pos_];
      delay_[delay_pos_] = s;
      s = out;
      if (++delay_pos_ == delay_.size()) delay_pos_ = 0;
    }
  } else {
    // Without clearing, switching the same delay back on would play old audio.
    delay_.clear();
    delay_pos_ = 0;
  }
}

}  // namespace tavlin_1::engine::audio
