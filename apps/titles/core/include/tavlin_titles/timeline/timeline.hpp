#pragma once
// The length of a title's animations, as the preview, take-off and the PNG
// sequence export time them. Pure.
#include <cstdint>

#include <tavlin/util.hpp>

#include <tavlin_media/template.hpp>

namespace tavlin_5::timeline {

// In-length / out-length: the largest animation end over the visible layers
// (s); a negative or not-a-number duration or delay counts as 0.
float in_length(const tavlin_media::Template& t);
float out_length(const tavlin_media::Template& t);

// Frames of a PNG sequence at 30/s: in (hold) and out counts.
struct SequenceCounts {
  uint64_t in_frames = 0;
  uint64_t out_frames = 0;
  float hold = 0;  // s
  // Saturates: a huge animation must still read as too long to export.
  uint64_t total() const { return tavlin::saturating_add(in_frames, out_frames); }
};
SequenceCounts sequence_counts(const tavlin_media::Template& t);
inline constexpr uint64_t kMaxSequenceFrames = 18000;  // ten minutes at 30/s

}  // namespace tavlin_5::timeline
