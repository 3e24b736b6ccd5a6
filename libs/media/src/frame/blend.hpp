#pragma once
// Straight-alpha source-over on RGBA bytes, the rule shared by Frame::draw
// and the title card:
//   alpha = src.A * level / 255, beta = 255 - alpha
//   d.C = (s.C * alpha + d.C * beta) / 255            (R, G, B)
//   d.A = alpha + d.A * beta / 255                    (never above 255)
// The alpha line equals (255 * alpha + d.A * beta) / 255, so all four
// channels take one formula once the source alpha byte is read as 255.
// Divisions truncate; div255 is exact for 0..65534, more than the largest
// sum 255 * 255.
#include <bit>
#include <cstdint>
#include <cstring>

namespace tavlin_media::detail {

static_assert(std::endian::native == std::endian::little, "pixel code assumes little-endian u32 loads");

constexpr uint32_t div255(uint32_t x) { return (x + 1 + (x >> 8)) >> 8; }

// One pixel of colour `s` (R,G,B in bytes 0..2 of the u32, little-endian)
// at coverage alpha (0..255) over the 4 bytes at d.
inline void blend_pixel(uint8_t* d, uint32_t s, uint32_t alpha) {
  uint32_t dp;
  std::memcpy(&dp, d, 4);
  const uint32_t beta = 255 - alpha;
  const uint32_t sp = s | 0xFF000000u;
  uint32_t rb = (sp & 0x00FF00FFu) * alpha + (dp & 0x00FF00FFu) * beta;
  uint32_t ga = ((sp >> 8) & 0x00FF00FFu) * alpha + ((dp >> 8) & 0x00FF00FFu) * beta;
  // Each 16-bit lane holds at most 65025, so the lane-wise div255 never
  // carries into the next lane.
  rb = ((rb + 0x00010001u + ((rb >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
  ga = ((ga + 0x00010001u + ((ga >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
  const uint32_t out = rb | (ga << 8);
  std::memcpy(d, &out, 4);
}

// n source pixels over n destination pixels at opacity level (0..255).
void blend_span(uint8_t* d, const uint8_t* s, uint32_t n, uint32_t level);

// d[i] = the pixel at byte offset offsets[i] of `row`, for n pixels.
// Offsets must be below 2^31.
void gather_span(uint8_t* d, const uint8_t* row, const uint32_t* offsets, uint32_t n);

// d[i] = truncated channel-wise mean of the pixels at byte offsets a[i] and
// b[i] of rows r0 and r1 (four samples), for n pixels. Offsets below 2^31.
void mean4_span(uint8_t* d, const uint8_t* r0, const uint8_t* r1, const uint32_t* a, const uint32_t* b,
                uint32_t n);

}  // namespace tavlin_media::detail

namespace tavlin_media::detail {

// floor(x / o) for x <= 65535 and 1 <= o <= 255 by multiply and shift:
// the error of ceil(2^24 / o) is below x / 2^24 < 1 / 255 <= 1 / o, too
// small to cross an integer. Checked over the whole range in the tests.
struct Reciprocals {
  uint32_t m[256];
  constexpr Reciprocals() : m{} {
    for (uint32_t o = 1; o < 256; ++o) m[o] = ((1u << 24) + o - 1) / o;
  }
};
inline constexpr Reciprocals kReciprocals{};

inline uint32_t div_small(uint32_t x, uint32_t o) {
  return uint32_t((uint64_t(x) * kReciprocals.m[o]) >> 24);
}

// Integer source-over of (r, g, b) at coverage a (1..255) onto d, with the
// divisions done through the reciprocal table (same bytes as
// template_::blend_over).
inline void over_pixel(uint8_t* d, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  if (a >= 255) {
    d[0] = uint8_t(r);
    d[1] = uint8_t(g);
    d[2] = uint8_t(b);
    d[3] = 255;
    return;
  }
  const uint32_t k = div255((255 - a) * d[3]);
  const uint32_t o = a + k;
  d[0] = uint8_t(div_small(r * a + d[0] * k, o));
  d[1] = uint8_t(div_small(g * a + d[1] * k, o));
  d[2] = uint8_t(div_small(b * a + d[2] * k, o));
  d[3] = uint8_t(o);
}

}  // namespace tavlin_media::detail
