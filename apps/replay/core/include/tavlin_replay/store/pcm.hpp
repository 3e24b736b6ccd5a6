#pragma once
// The stored form of sound: interleaved float samples as 16-bit
// little-endian PCM, one tick per stored item.
#include <cstdint>
#include <span>
#include <vector>

namespace tavlin_3::store {

// Clamped to [-1, 1], times 32767, rounded half away from zero, 16-bit LE.
std::vector<uint8_t> pcm_encode(std::span<const float> samples);
// 16-bit LE / 32767.0; a trailing odd byte is ignored.
std::vector<float> pcm_decode(std::span<const uint8_t> bytes);

}  // namespace tavlin_3::store
