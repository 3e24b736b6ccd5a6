#pragma once
// Pixel kernels of the title-template renderer. They differ from the Frame
// operations on purpose: true integer source-over (the result alpha is the
// union of both), clip rectangles, alpha-weighted bilinear resampling and
// the byte/float masks of the text effects. Stateless; composite, resize and
// dilate run their rows on the data-parallel pool and may be called from
// several threads at once (each caller owns its destination).
#include <cstdint>
#include <span>
#include <vector>

#include "tavlin_media/frame.hpp"

namespace tavlin_media::template_ {

// A drawn piece of a title: a shared frame, never changed once made, and the
// output position of its top-left pixel. Copying copies the handle.
struct Sprite {
  FramePtr frame;
  int32_t x = 0;
  int32_t y = 0;
};

// Destination pixels [x0, x1) x [y0, y1).
struct ClipRect {
  int32_t x0 = 0;
  int32_t y0 = 0;
  int32_t x1 = 0;
  int32_t y1 = 0;
  friend bool operator==(const ClipRect&, const ClipRect&) = default;
};

// Integer source-over of colour (r, g, b) at coverage a (1..255) onto the
// 4 bytes at d. Shared by composite and paint_mask.
inline void blend_over(uint8_t* d, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  if (a >= 255) {
    d[0] = uint8_t(r);
    d[1] = uint8_t(g);
    d[2] = uint8_t(b);
    d[3] = 255;
    return;
  }
  const uint32_t k = (255 - a) * d[3] / 255;
  const uint32_t o = a + k;  // >= 1
  d[0] = uint8_t((r * a + d[0] * k) / o);
  d[1] = uint8_t((g * a + d[1] * k) / o);
  d[2] = uint8_t((b * a + d[2] * k) / o);
  d[3] = uint8_t(o);
}

// Blends `source` over `destination` with its top-left pixel at (x, y), only
// inside `clip`, at round(clamp(opacity, 0, 1) * 255).
void composite(Frame& destination, const Frame& source, int32_t x, int32_t y, ClipRect clip, float opacity);

// A new max(width,1) x max(height,1) frame: alpha-weighted bilinear with
// centre-aligned samples and repeated edges (transparent neighbours never
// tint or darken an edge). An empty source gives a transparent frame.
Frame resize(const Frame& source, uint32_t width, uint32_t height);

// The mask grown by a disc of `radius` with a one-pixel soft rim. The mask
// holds width * height bytes (a shorter mask gives an all-zero result).
std::vector<uint8_t> dilate(std::span<const uint8_t> mask, uint32_t width, uint32_t height, float radius);

// One running-sum box pass of radius r along rows (horizontal) or columns:
// destination[j] = sum of source[j-r..j+r] / (2r + 1), samples outside the
// line counting as 0. Both masks hold width * height floats.
void box_pass(std::span<const float> source, std::span<float> destination, uint32_t width, uint32_t height,
              uint32_t r, bool horizontal);

// Blends `colour` over `frame` wherever the mask (frame-sized, one byte per
// pixel) shifted by (dx, dy) covers it, at coverage mask * colour.A / 255.
// Runs on the calling thread.
void paint_mask(Frame& frame, std::span<const uint8_t> mask, Rgba colour, int32_t dx, int32_t dy);

}  // namespace tavlin_media::template_
