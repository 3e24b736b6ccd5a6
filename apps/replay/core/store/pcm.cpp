// The 16-bit PCM form of stored sound.
#include "tavlin_replay/store/pcm.hpp"

#include <algorithm>
#include <cmath>

namespace tavlin_3::store {

std::vector<uint8_t> pcm_encode(std::span<const float> samples) {
  std::vector<uint8_t> out(samples.size() * 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    float s = samples[i];
    // NaN passes through clamp unchanged, and converting it to int is undefined, so it becomes
    // silence first.
    if (std::isnan(s)) s = 0.0f;
    s = std::clamp(s, -1.0f, 1.0f);
    // 1.0 gives 32767 and -1.0 gives -32767, so the encoder never writes -32768.
    const int v = int(std::clamp(std::round(double(s) * 32767.0), -32768.0, 32767.0));
    const uint16_t u = uint16_t(int16_t(v));
    out[2 * i] = uint8_t(u & 0xff);
    out[2 * i + 1] = uint8_t(u >> 8);
  }
  return out;
}

std::vector<float> pcm_decode(std::span<const uint8_t> bytes) {
  // An odd last byte is dropped: 5 bytes give 2 samples.
  std::vector<float> out(bytes.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    const int16_t v = int16_t(uint16_t(bytes[2 * i]) | uint16_t(bytes[2 * i + 1]) << 8);
    // A stored -32768 comes out slightly below -1.0.
    out[i] = float(v / 32767.0);
  }
  return out;
}

}  // namespace tavlin_3::store
