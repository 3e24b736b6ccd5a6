#pragma once
// Anti-aliased shapes for small software-drawn pictures (the comment desk's
// preview): rounded rectangles and round pictures, blended with straight
// (not premultiplied) alpha in floating point:
//   a = src.A / 255, da = dst.A / 255, oa = a + (1 - a) * da
//   dst.C = (src.C * a + dst.C * (1 - a) * da) / oa,  dst.A = oa * 255
// each result rounded to the nearest integer and held within 0..255;
// a source alpha of 0 leaves the pixel alone.
//
// Stateless; the caller owns the destination frame.
#include <cstdint>

#include "tavlin_media/frame.hpp"

namespace tavlin_media::shapes {

// One pixel: `colour` (alpha included) over the 4 bytes at `pixel`.
void blend_straight(uint8_t* pixel, Rgba colour);

// Fills the rectangle (x, y, width, height) with its corners rounded by
// `radius` (held within half the width and half the height; below 1 the
// corners are square), clipped to the frame. A pixel's coverage is
// clamp(r - d + 0.5, 0, 1), d being the distance from its centre to the
// rectangle shrunk by r on every side; its source alpha is
// coverage x colour alpha, truncated.
void fill_round(Frame& frame, int64_t x, int64_t y, int64_t width, int64_t height, int64_t radius,
                Rgba colour);

// Draws `picture` stretched (nearest neighbour) into the d x d square at
// (x, y), cut to the circle that fills it with a soft one-pixel rim:
// coverage clamp(d/2 - distance(centre, (d/2, d/2)) + 0.5, 0, 1) times the
// picture's own alpha, truncated. Nothing for an empty picture or d <= 0.
void round_picture(Frame& frame, const Frame& picture, int64_t x, int64_t y, int64_t d);

}  // namespace tavlin_media::shapes
