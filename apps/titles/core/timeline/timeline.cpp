/*
 * Works out how long a title's entrance and exit last and how many frames they need at 30 per
 * second. The latest animation end among the visible layers gives each length, and sequence_counts
 * pads it and rounds up to whole frames.
 */
#include "tavlin_titles/timeline/timeline.hpp"

#include <algorithm>
#include <cmath>

#include <tavlin/util.hpp>

namespace tavlin_5::timeline {

namespace {

float anim_end(const tavlin_media::Anim& a) {
  float d = a.duration < 0 || std::isnan(a.duration) ? 0.0f : a.duration;
  float delay = a.delay < 0 || std::isnan(a.delay) ? 0.0f : a.delay;
  return a.kind == tavlin_media::AnimKind::None ? delay : d + delay;
}

}  // namespace

float in_length(const tavlin_media::Template& t) {
  float out = 0;
  for (const auto& l : t.layers)
    if (l.visible) out = std::max(out, anim_end(l.anim_in));
  return out;
}

float out_length(const tavlin_media::Template& t) {
  float out = 0;
  for (const auto& l : t.layers)
    if (l.visible) out = std::max(out, anim_end(l.anim_out));
  return out;
}

SequenceCounts sequence_counts(const tavlin_media::Template& t) {
  SequenceCounts c;
  if (t.layers.empty()) {
    c.in_frames = 30;
    c.out_frames = 3;
    c.hold = 1.0f;
    return c;
  }
  // In f32 throughout, as the frame times are.
  float hold = in_length(t) + 1.0f;
  // An entrance of 0.5 s gives a hold of 1.5 s and 45 frames. Without animation the results are 30
  // and 3, the same as for an empty template.
  float in = std::ceil(hold * 30.0f);
  float out = std::ceil((out_length(t) + 0.1f) * 30.0f);
  c.hold = hold;
  c.in_frames = in < 0 ? 0 : tavlin::saturate_cast<uint64_t>(in);
  c.out_frames = out < 0 ? 0 : tavlin::saturate_cast<uint64_t>(out);
  return c;
}

}  // namespace tavlin_5::timeline
