#include "tavlin_media/audio_queue.hpp"

#include <algorithm>
#include <cmath>

namespace tavlin_media {

void AudioQueue::append(std::span<const float> samples) {
  if (samples.size() >= kMaxSamples) {
    // Only the newest kMaxSamples of this batch can survive.
    samples_.assign(samples.end() - kMaxSamples, samples.end());
    return;
  }
  samples_.insert(samples_.end(), samples.begin(), samples.end());
  if (samples_.size() > kMaxSamples)
    samples_.erase(samples_.begin(), samples_.begin() + (samples_.size() - kMaxSamples));
}

std::pair<float, float> AudioQueue::mix_into(std::span<float> out, float gain) {
  const size_t n = std::min(samples_.size(), out.size());
  float left = 0.0f;
  float right = 0.0f;
  auto it = samples_.begin();
  for (size_t i = 0; i < n; ++i, ++it) {
    const float v = *it * gain;
    out[i] += v;
    const float a = std::fabs(v);
    // std::max(peak, NaN) keeps peak: the comparison with NaN is false.
    float& peak = (i % 2 == 0) ? left : right;
    if (a > peak) peak = a;
  }
  samples_.erase(samples_.begin(), samples_.begin() + n);
  return {left, right};
}

}  // namespace tavlin_media
