#pragma once
#include <cstdint>

#include "tavlin_media/kernels.hpp"

namespace tavlin_media::template_ {

// composite() for a destination whose pixels under the clipped area are all
// 0, 0, 0, 0 (the first layer drawn into a fresh output frame). Integer
// source-over onto such a pixel gives the source colour with coverage a =
// source alpha x op / 255, so the result is the same as composite()'s, bytes
// for bytes, without the per-pixel divisions.
void composite_onto_clear(Frame& destination, const Frame& source, int32_t x, int32_t y, ClipRect clip,
                          float opacity);

namespace detail {

// floor(x / o) for o in 1..255 and x <= 2 * 255 * 255 by one multiply:
// with m = floor(2^32 / o) + 1 the error x * (m * o - 2^32) stays below 2^32
// whenever x * o < 2^32, so the shifted product is the exact quotient.
struct Reciprocals {
  uint64_t m[256]{};
  constexpr Reciprocals() {
    for (uint32_t o = 1; o < 256; ++o) m[o] = (uint64_t(1) << 32) / o + 1;
  }
};
inline constexpr Reciprocals kReciprocals{};
inline uint32_t div_small(uint32_t x, uint32_t o) { return uint32_t((x * kReciprocals.m[o]) >> 32); }

// blend_over() with its divisions by multiplies: the same bytes.
inline void blend_over_fast(uint8_t* d, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  const uint32_t da = d[3];
  if (a >= 255 || da == 0) {
    // Opaque source, or nothing below: source-over gives the source colour.
    d[0] = uint8_t(r);
    d[1] = uint8_t(g);
    d[2] = uint8_t(b);
    d[3] = uint8_t(a >= 255 ? 255 : a);
    return;
  }
  const uint32_t t = (255 - a) * da;
  const uint32_t k = (t + 1 + (t >> 8)) >> 8;  // floor(t / 255), t <= 65025
  const uint32_t o = a + k;                    // 1..255
  d[0] = uint8_t(div_small(r * a + d[0] * k, o));
  d[1] = uint8_t(div_small(g * a + d[1] * k, o));
  d[2] = uint8_t(div_small(b * a + d[2] * k, o));
  d[3] = uint8_t(o);
}

// n source pixels at opacity level op (1..255) onto n destination pixels
// that are all 0: composite()'s rule for a clear destination. Writes every
// pixel (0 where the coverage is 0).
void onto_clear_span(uint8_t* __restrict d, const uint8_t* __restrict s, uint32_t n, uint32_t op);
// n source pixels at opacity level op (1..255) over n destination pixels:
// composite()'s per-pixel rule.
void over_span(uint8_t* __restrict d, const uint8_t* __restrict s, uint32_t n, uint32_t op);

}  // namespace detail

}  // namespace tavlin_media::template_
