#pragma once
#include "tavlin_media/kernels.hpp"

namespace tavlin_media::template_ {

// composite() for a destination whose pixels under the clipped area are all
// 0, 0, 0, 0 (the first layer drawn into a fresh output frame). Integer
// source-over onto such a pixel gives the source colour with coverage a =
// source alpha x op / 255, so the result is the same as composite()'s, bytes
// for bytes, without the per-pixel divisions.
void composite_onto_clear(Frame& destination, const Frame& source, int32_t x, int32_t y, ClipRect clip,
                          float opacity);

}  // namespace tavlin_media::template_
