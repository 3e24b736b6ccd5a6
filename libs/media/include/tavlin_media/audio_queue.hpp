#pragma once
// Sound an input delivered and the engine has not mixed yet: 48 kHz stereo
// 32-bit float, interleaved (left, right, ...), oldest first. Bounded at
// 32000 samples (16000 sample frames, a third of a second); appending past
// the bound discards the oldest samples. Not locked itself: its owner keeps
// it behind a mutex (the input runtime's audio mutex, a guest's queue in
// Call) and holds that mutex only for an append or one mix_into.
#include <cstddef>
#include <deque>
#include <span>
#include <utility>

namespace tavlin_media {

class AudioQueue {
 public:
  static constexpr size_t kMaxSamples = 32000;

  // Adds at the back, then drops from the front down to kMaxSamples.
  void append(std::span<const float> samples);

  // Adds the oldest min(size(), out.size()) samples times `gain` into `out`
  // (no clamping) and removes them; positions past that stay untouched.
  // Returns the peaks (left, right) of the gained samples, even positions
  // being left; NaN samples leave the peaks as they are.
  std::pair<float, float> mix_into(std::span<float> out, float gain);

  size_t size() const { return samples_.size(); }
  bool empty() const { return samples_.empty(); }
  void clear() { samples_.clear(); }
  // The sample at `index` from the oldest; index < size().
  float operator[](size_t index) const { return samples_[index]; }

 private:
  std::deque<float> samples_;
};

}  // namespace tavlin_media
