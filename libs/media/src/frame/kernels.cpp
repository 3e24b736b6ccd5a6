/*
 * Pixel kernels for four-byte pixels, one-byte masks and float planes: laying one picture over
 * another, bilinear resizing, growing a mask, one direction of a box blur, and painting a shifted
 * mask in a colour. The functions are independent and keep no state between calls; they clip or
 * check sizes first, so unusable input gives a no-op, a zero-filled result or an empty one. Except
 * in paint_mask, the loops go through for_rows, whose callbacks write separate rows or column
 * blocks and share only finished, read-only tables. A box blur in both directions takes two
 * box_pass calls.
 */
#include "tavlin_media/kernels.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "blend.hpp"
#include "tavlin/util.hpp"
#include "tavlin_media/pool.hpp"

namespace tavlin_media::template_ {

using detail::div255;
using detail::over_pixel;

// ---- composite ---------------------------------------------------------

void composite(Frame& dst, const Frame& src, int32_t x, int32_t y, ClipRect clip, float opacity) {
  if (&src == &dst) {
    const Frame copy = src;  // rows would otherwise read blended pixels
    composite(dst, copy, x, y, clip, opacity);
    return;
  }
  const uint32_t op = tavlin::round_cast<uint32_t>(std::clamp(opacity, 0.0f, 1.0f) * 255.0f);
  if (op == 0 || src.empty() || dst.empty()) return;
  // The edges are 64-bit because x + src.width can exceed int32_t. The right and bottom edges are
  // exclusive.
  const int64_t left = std::max<int64_t>({clip.x0, x, 0});
  const int64_t top = std::max<int64_t>({clip.y0, y, 0});
  const int64_t right = std::min<int64_t>({clip.x1, dst.width, int64_t(x) + src.width});
  const int64_t bottom = std::min<int64_t>({clip.y1, dst.height, int64_t(y) + src.height});
  if (left >= right || top >= bottom) return;
  const uint32_t n = uint32_t(right - left);
  for_rows(uint32_t(top), uint32_t(bottom), size_t(n) * 8, [&](uint32_t py) {
    // With a negative y the unsigned subtraction wraps to the right source row: py = 0, y = -5
    // gives 5.
    const uint8_t* s = src.row(uint32_t(py - y)) + size_t(left - x) * 4;
    uint8_t* d = dst.row(py) + size_t(left) * 4;
    for (uint32_t i = 0; i < n; ++i, s += 4, d += 4) {
      // Source alpha is scaled by the opacity level with truncation: alpha 128 at level 127 gives
      // 16256 / 255 = 63. At level 255 alpha is unchanged, so the division is skipped.
      const uint32_t a = op == 255 ? s[3] : div255(s[3] * op);
      if (a != 0) over_pixel(d, s[0], s[1], s[2], a);
    }
  });
}

// ---- resize ------------------------------------------------------------

Frame resize(const Frame& src, uint32_t width, uint32_t height) {
  // A zero side is raised to 1, so a request for 0 x 9 yields a 1 x 9 frame.
  const uint32_t W = std::max(width, 1u), H = std::max(height, 1u);
  Frame out = Frame::make(W, H);
  if (out.empty() || src.empty()) return out;
  const uint32_t sw = src.width, sh = src.height;
  const float fx = float(sw) / float(W), fy = float(sh) / float(H);

  struct Tap {
    uint32_t i0, i1;  // byte offsets (columns) or rows
    float t;
  };
  // Maps the centre of output sample i into source coordinates and returns its two neighbours and
  // the fraction between them. Going from 4 samples to 2, i = 0 gives u = 0.5 * 2 - 0.5 = 0.5, so
  // samples 0 and 1 are mixed equally. Clamping u keeps both indices inside the source and repeats
  // the edge sample when enlarging.
  auto tap = [](uint32_t i, float f, uint32_t n) {
    float u = (float(i) + 0.5f) * f - 0.5f;
    u = std::max(u, 0.0f);
    u = std::min(u, float(n - 1));
    const float fl = std::floor(u);
    const uint32_t i0 = uint32_t(fl);
    return Tap{i0, std::min(i0 + 1, n - 1), u - fl};
  };
  std::vector<Tap> cols;
  try {
    cols.reserve(W);
  } catch (const std::bad_alloc&) {
    return out;
  }
  // Column taps are the same for every row, so they are worked out once, as byte offsets at 4
  // bytes per pixel.
  for (uint32_t i = 0; i < W; ++i) {
    Tap t = tap(i, fx, sw);
    cols.push_back({t.i0 * 4, t.i1 * 4, t.t});
  }
  for_rows(0, H, size_t(W) * 16, [&](uint32_t j) {
    const Tap ty = tap(j, fy, sh);
    const uint8_t* r0 = src.row(ty.i0);
    const uint8_t* r1 = src.row(ty.i1);
    uint8_t* d = out.row(j);
    for (uint32_t i = 0; i < W; ++i, d += 4) {
      const Tap& tx = cols[i];
      const uint8_t* p00 = r0 + tx.i0;
      const uint8_t* p10 = r0 + tx.i1;
      const uint8_t* p01 = r1 + tx.i0;
      const uint8_t* p11 = r1 + tx.i1;
      // Weights include the sample's alpha, so the hidden colour of transparent pixels does not
      // bleed into edges. Halfway between opaque red and a transparent pixel, the weights are
      // 127.5 and 0: the colour stays full red and alpha rounds to 128.
      const float w00 = (1.0f - tx.t) * (1.0f - ty.t) * float(p00[3]);
      const float w10 = tx.t * (1.0f - ty.t) * float(p10[3]);
      const float w01 = (1.0f - tx.t) * ty.t * float(p01[3]);
      const float w11 = tx.t * ty.t * float(p11[3]);
      const float s = w00 + w10 + w01 + w11;
      // With no alpha in any of the four samples, dividing by s would be 0 / 0; the pixel keeps
      // the zeros from Frame::make.
      if (!(s > 0.0f)) continue;
      for (int c = 0; c < 3; ++c) {
        const float v =
            (w00 * float(p00[c]) + w10 * float(p10[c]) + w01 * float(p01[c]) + w11 * float(p11[c])) / s;
        d[c] = uint8_t(std::clamp(std::round(v), 0.0f, 255.0f));
      }
      d[3] = uint8_t(std::clamp(std::round(s), 0.0f, 255.0f));
    }
  });
  return out;
}

// ---- dilate ------------------------------------------------------------

std::vector<uint8_t> dilate(std::span<const uint8_t> mask, uint32_t width, uint32_t height, float radius) {
  // The result is empty when its buffer can't be allocated, but all zeros when the mask is shorter
  // than width * height.
  const size_t count = size_t(width) * height;
  std::vector<uint8_t> out;
  try {
    out.assign(count, 0);
  } catch (const std::bad_alloc&) {
    return {};
  }
  if (count == 0 || mask.size() < count) return out;

  // Offsets at least a mask's width or height away never land inside it,
  // so the kernel is cut there: same result, bounded memory.
  int64_t n = tavlin::saturate_cast<int32_t>(std::ceil(radius));
  n = std::min<int64_t>(n, std::max(width, height));
  if (n < 0) return out;

  struct Tap {
    int32_t dx, dy;
    float w;
  };
  std::vector<Tap> kernel;
  for (int64_t dy = -n; dy <= n; ++dy)
    for (int64_t dx = -n; dx <= n; ++dx) {
      const float dist = std::sqrt(float(dx * dx + dy * dy));
      // Weight falls from 1 to 0 over one pixel around the radius, giving a soft edge. For radius
      // 1 the centre weighs 1, a side neighbour 0.5 and a diagonal one about 0.09.
      const float w = std::clamp(radius + 0.5f - dist, 0.0f, 1.0f);
      if (w > 0.0f) kernel.push_back({int32_t(dx), int32_t(dy), w});
    }
  // Reached for radii above -1 up to -0.5: n is 0, but even the centre tap has no weight.
  if (kernel.empty()) return out;
  // Heaviest taps first, so the bound below ends the search early. The
  // maximum does not depend on the order.
  std::stable_sort(kernel.begin(), kernel.end(), [](const Tap& a, const Tap& b) { return a.w > b.w; });

  // near[x,y] = the largest mask byte in the (2n+1)^2 square around (x,y):
  // no tap can give more than near * weight.
  const int64_t W = width, H = height;
  // The square maximum is split into a horizontal pass, then a vertical one. The second reads
  // rowmax rows up to n away, so the first must have finished for all rows.
  std::vector<uint8_t> rowmax(count), near(count);
  for_rows(0, height, size_t(width) * 4, [&](uint32_t y) {
    const uint8_t* m = mask.data() + size_t(y) * width;
    uint8_t* o = rowmax.data() + size_t(y) * width;
    for (int64_t x = 0; x < W; ++x) {
      uint8_t v = 0;
      for (int64_t k = std::max<int64_t>(0, x - n), e = std::min<int64_t>(W - 1, x + n); k <= e; ++k)
        v = std::max(v, m[k]);
      o[x] = v;
    }
  });
  for_rows(0, height, size_t(width) * 4, [&](uint32_t y) {
    uint8_t* o = near.data() + size_t(y) * width;
    std::memset(o, 0, width);
    for (int64_t k = std::max<int64_t>(0, y - n), e = std::min<int64_t>(H - 1, y + n); k <= e; ++k) {
      const uint8_t* r = rowmax.data() + size_t(k) * width;
      for (int64_t x = 0; x < W; ++x) o[x] = std::max(o[x], r[x]);
    }
  });

  for_rows(0, height, size_t(width) * 16, [&](uint32_t yy) {
    const int64_t y = yy;
    for (int64_t x = 0; x < W; ++x) {
      const uint8_t bound = near[size_t(y) * width + size_t(x)];
      if (bound == 0) continue;
      float best = 0.0f;
      for (const Tap& t : kernel) {
        // Weights only fall from here on, so no later tap can beat bound * t.w. With bound 200 and
        // best 150, the search stops at the first weight of 0.75 or less.
        if (best >= 255.0f || best >= float(bound) * t.w) break;
        const int64_t sx = x + t.dx, sy = y + t.dy;
        if (sx < 0 || sy < 0 || sx >= W || sy >= H) continue;
        best = std::max(best, float(mask[size_t(sy) * width + size_t(sx)]) * t.w);
      }
      // The fraction is dropped, not rounded: 255 * 0.5 = 127.5 is stored as 127.
      out[size_t(y) * width + size_t(x)] = uint8_t(std::clamp(best, 0.0f, 255.0f));
    }
  });
  return out;
}

// ---- box_pass ----------------------------------------------------------

void box_pass(std::span<const float> src, std::span<float> dst, uint32_t width, uint32_t height, uint32_t r,
              bool horizontal) {
  const size_t count = size_t(width) * height;
  if (count == 0 || src.size() < count || dst.size() < count) return;
  // Computed in double, since 2 * r + 1 could overflow uint32_t.
  const float inv = 1.0f / float(2.0 * double(r) + 1.0);
  // One line of length e whose samples are `step` floats apart.
  auto line = [&](const float* s, float* d, uint32_t e, size_t step) {
    float sum = 0.0f;
    const uint32_t first = std::min(e - 1, r);
    for (uint32_t i = 0; i <= first; ++i) sum += s[i * step];
    for (uint32_t j = 0; j < e; ++j) {
      d[j * step] = sum * inv;
      // Widened to 64 bits so that a huge r cannot wrap round and pass the test.
      if (uint64_t(j) + r + 1 < e) sum += s[(j + r + 1) * step];
      if (j >= r) sum -= s[(j - r) * step];
    }
  };
  if (horizontal) {
    for_rows(0, height, size_t(width) * 8, [&](uint32_t y) {
      line(src.data() + size_t(y) * width, dst.data() + size_t(y) * width, width, 1);
    });
  } else {
    // Columns, in blocks of neighbouring columns so that each pass over the
    // rows reads whole cache lines.
    constexpr uint32_t kBlock = 16;
    const uint32_t blocks = (width + kBlock - 1) / kBlock;
    for_rows(0, blocks, size_t(height) * kBlock * 8, [&](uint32_t b) {
      // The last block may be narrower: width 40 makes three blocks, the last covering columns 32
      // to 39.
      const uint32_t x1 = std::min(width, (b + 1) * kBlock);
      for (uint32_t x = b * kBlock; x < x1; ++x) line(src.data() + x, dst.data() + x, height, width);
    });
  }
}

// ---- paint_mask ----------------------------------------------------------

void paint_mask(Frame& frame, std::span<const uint8_t> mask, Rgba colour, int32_t dx, int32_t dy) {
  const int64_t W = frame.width, H = frame.height;
  // The mask has the frame's own dimensions, with rows W bytes apart; a shorter one paints
  // nothing.
  if (frame.empty() || colour[3] == 0 || mask.size() < size_t(W) * size_t(H)) return;
  // Frame pixels whose mask position (x - dx, y - dy) is inside the mask.
  const int64_t x0 = std::max<int64_t>(0, dx), x1 = std::min<int64_t>(W, W + dx);
  const int64_t y0 = std::max<int64_t>(0, dy), y1 = std::min<int64_t>(H, H + dy);
  if (x0 >= x1 || y0 >= y1) return;
  for (int64_t y = y0; y < y1; ++y) {
    const uint8_t* m = mask.data() + size_t(y - dy) * size_t(W) + size_t(x0 - dx);
    uint8_t* d = frame.row(uint32_t(y)) + size_t(x0) * 4;
    for (int64_t x = x0; x < x1; ++x, ++m, d += 4) {
      if (*m == 0) continue;
      const uint32_t a = div255(uint32_t(*m) * colour[3]);
      if (a != 0) over_pixel(d, colour[0], colour[1], colour[2], a);
    }
  }
}

}  // namespace tavlin_media::template_
