#include "tavlin_media/shapes.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace tavlin_media::shapes {
namespace {

uint8_t channel(float v) { return uint8_t(std::clamp(std::round(v), 0.0f, 255.0f)); }

// The coverage of a pixel whose centre lies (dx, dy) outside the inner
// rectangle (both 0 inside it), for corner radius r. The same expression
// for every pixel, so a fully covered span computed without it gives the
// same bytes.
float coverage(float r, float dx, float dy) {
  return std::clamp(r - std::sqrt(dx * dx + dy * dy) + 0.5f, 0.0f, 1.0f);
}

uint8_t alpha_of(float cover, uint8_t alpha) {
  return uint8_t(std::clamp(cover * float(alpha), 0.0f, 255.0f));
}

}  // namespace

void blend_straight(uint8_t* d, Rgba s) {
  if (s[3] == 0) return;
  // Over an opaque source or a transparent pixel the rule gives the source
  // itself (with its alpha): (s * a) / a and (a * 255) round back to s.
  if (s[3] == 255 || d[3] == 0) {
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
    d[3] = s[3];
    return;
  }
  const float a = float(s[3]) / 255.0f;
  const float da = float(d[3]) / 255.0f;
  const float oa = a + (1.0f - a) * da;
  // Evaluated in the order the rule is written, so every caller of the rule
  // gets the same bytes.
  for (int c = 0; c < 3; ++c) d[c] = channel((float(s[c]) * a + float(d[c]) * (1.0f - a) * da) / oa);
  d[3] = channel(oa * 255.0f);
}

void fill_round(Frame& f, int64_t x, int64_t y, int64_t w, int64_t h, int64_t radius, Rgba colour) {
  if (f.empty() || w <= 0 || h <= 0 || colour[3] == 0) return;
  const int64_t x0 = std::max<int64_t>(x, 0), x1 = std::min<int64_t>(f.width, x + w);
  const int64_t y0 = std::max<int64_t>(y, 0), y1 = std::min<int64_t>(f.height, y + h);
  if (x0 >= x1 || y0 >= y1) return;
  const int64_t r = std::min({radius, w / 2, h / 2});
  if (r < 1) {
    for (int64_t j = y0; j < y1; ++j) {
      uint8_t* d = f.row(uint32_t(j)) + x0 * 4;
      if (colour[3] == 255) {
        for (int64_t i = x0; i < x1; ++i, d += 4) std::memcpy(d, colour.data(), 4);
      } else {
        for (int64_t i = x0; i < x1; ++i, d += 4) blend_straight(d, colour);
      }
    }
    return;
  }
  // The inner rectangle; a pixel centre inside it (after clamping) is fully
  // covered. Columns [in0, in1) have their centres within it horizontally.
  const float rf = float(r);
  const float ix0 = float(x + r), ix1 = float(x + w - r);
  const float iy0 = float(y + r), iy1 = float(y + h - r);
  const int64_t in0 = std::clamp<int64_t>(x + r, x0, x1), in1 = std::clamp<int64_t>(x + w - r, in0, x1);
  for (int64_t j = y0; j < y1; ++j) {
    const float cy = float(j) + 0.5f;
    const float dy = cy - std::clamp(cy, iy0, iy1);
    uint8_t* row = f.row(uint32_t(j));
    auto edge = [&](int64_t i) {
      const float cx = float(i) + 0.5f;
      const float dx = cx - std::clamp(cx, ix0, ix1);
      const uint8_t a = alpha_of(coverage(rf, dx, dy), colour[3]);
      blend_straight(row + i * 4, Rgba{colour[0], colour[1], colour[2], a});
    };
    for (int64_t i = x0; i < in0; ++i) edge(i);
    if (dy == 0.0f) {
      // Rows between the corners: the middle span is fully covered.
      uint8_t* d = row + in0 * 4;
      if (colour[3] == 255) {
        for (int64_t i = in0; i < in1; ++i, d += 4) std::memcpy(d, colour.data(), 4);
      } else {
        const Rgba c{colour[0], colour[1], colour[2], alpha_of(1.0f, colour[3])};
        for (int64_t i = in0; i < in1; ++i, d += 4) blend_straight(d, c);
      }
    } else {
      const uint8_t a = alpha_of(coverage(rf, 0.0f, dy), colour[3]);
      const Rgba c{colour[0], colour[1], colour[2], a};
      uint8_t* d = row + in0 * 4;
      for (int64_t i = in0; i < in1; ++i, d += 4) blend_straight(d, c);
    }
    for (int64_t i = in1; i < x1; ++i) edge(i);
  }
}

void round_picture(Frame& f, const Frame& pic, int64_t x, int64_t y, int64_t d) {
  if (d <= 0 || pic.empty() || f.empty()) return;
  const int64_t j0 = std::max<int64_t>(0, -x), j1 = std::min<int64_t>(d, int64_t(f.width) - x);
  const int64_t i0 = std::max<int64_t>(0, -y), i1 = std::min<int64_t>(d, int64_t(f.height) - y);
  if (j0 >= j1 || i0 >= i1) return;
  // Source columns once per call, not once per pixel.
  std::vector<uint32_t> columns(size_t(j1 - j0));
  for (int64_t j = j0; j < j1; ++j)
    columns[size_t(j - j0)] =
        uint32_t(std::min<uint64_t>(uint64_t(j) * pic.width / uint64_t(d), pic.width - 1)) * 4;
  const float half = float(d) / 2.0f;
  for (int64_t i = i0; i < i1; ++i) {
    const uint32_t sy = uint32_t(std::min<uint64_t>(uint64_t(i) * pic.height / uint64_t(d), pic.height - 1));
    const uint8_t* src = pic.row(sy);
    uint8_t* row = f.row(uint32_t(y + i));
    const float dy = float(i) + 0.5f - half;
    for (int64_t j = j0; j < j1; ++j) {
      const float dx = float(j) + 0.5f - half;
      const float cover = coverage(half, dx, dy);
      if (cover <= 0.0f) continue;
      const uint8_t* s = src + columns[size_t(j - j0)];
      blend_straight(row + (x + j) * 4, Rgba{s[0], s[1], s[2], alpha_of(cover, s[3])});
    }
  }
}

}  // namespace tavlin_media::shapes
