/*
 * Applies picture effects to 8-bit RGBA frames: crop and zoom, colour correction with an optional
 * 3D table, and chroma keying. The colour and key stages turn their settings into a small plan
 * once per frame, then hand rows to for_rows; a row call writes only its own row and uses scratch
 * memory kept per thread. Colour rows go from bytes to three float planes and back, while key rows
 * are edited in place. isa() picks the path at run time, and the AVX2 paths repeat the plain
 * loops' float steps, so the arithmetic of both must change together.
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <optional>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "tavlin/util.hpp"
#include "tavlin_media/pool.hpp"
#include "tavlin_studio/engine/effects.hpp"

#include "tavlin_studio/engine/effects/kernels.hpp"

namespace tavlin_1::engine::effects {

using namespace detail;
using tavlin_media::for_rows;

// Differences below 0.001 count as no change, so a zoom of 1.0005 with a centred view and no crop
// gives false. Negative crops are ignored here, just as view clamps them to 0.
bool view_applies(const View& v) {
  bool crop = false;
  for (float c : v.crop) crop = crop || c > 0.001f;
  return crop || std::fabs(v.zoom - 1.0f) >= 0.001f || std::fabs(v.x - 0.5f) >= 0.001f ||
         std::fabs(v.y - 0.5f) >= 0.001f;
}

bool blur_applies(float blur) { return blur > 0.5f; }

// A table counts even with colour correction switched off, because color_row applies the two
// independently.
bool any_applies(const Effects& e) {
  return view_applies(e.view) || e.color.enabled || e.lut.has_value() || blur_applies(e.blur) ||
         e.chroma.enabled;
}

// The setting is measured on a frame 1080 lines high and scales with the height: a blur of 10
// gives 20 at 2160 lines and 7 (6.67 rounded) at 720. The lower limit of 1 keeps a small setting
// on a small frame from rounding down to no radius.
uint32_t blur_radius(float blur, uint32_t height) {
  const float r = std::round(blur * float(height) / 1080.0f);
  return std::clamp<uint32_t>(tavlin::saturate_cast<uint32_t>(r), 1, kMaxBlurRadius);
}

// Nearest-pixel crop and zoom. For each output pixel inside the crop it works back to a source
// pixel and copies its four bytes. src and dst must not overlap, since dst is cleared before src
// is read.
void view(std::span<const uint8_t> src, std::span<uint8_t> dst, uint32_t W, uint32_t H, const View& v) {
  // Pixels outside the crop are never written below, so this is what leaves them transparent
  // black.
  std::memset(dst.data(), 0, dst.size());
  const float z = std::max(v.zoom, 1.0f);
  // s is the share of the source that stays visible on each axis: zoom 2 gives 0.5. Zooms below 1
  // act as 1. The window's corner is held within 0 to 1 - s, so a centre near an edge slides the
  // window back inside the picture: at zoom 2, x = 0.1 gives ox = 0, not -0.15.
  const float s = std::min(1.0f / z, 1.0f);
  const float m = 1.0f - s;
  const float ox = std::clamp(v.x - s / 2, 0.0f, m);
  const float oy = std::clamp(v.y - s / 2, 0.0f, m);
  // Opposite sides can take at most 0.98 between them, so part of the picture remains between
  // them.
  const float cl = std::clamp(v.crop[0], 0.0f, 0.49f), ct = std::clamp(v.crop[1], 0.0f, 0.49f);
  const float cr = std::clamp(v.crop[2], 0.0f, 0.49f), cb = std::clamp(v.crop[3], 0.0f, 0.49f);
  const float fw = float(W), fh = float(H);
  // The crop masks the zoomed picture without moving it. With W = 1920, zoom 2, a centred view and
  // a left crop of 0.25, sx0 is (0.125 + 0.25) * 1920 = 720 and output starts at column 480.
  // Without the crop, column 480 would also read source column 480 + 0.25 * 960 = 720.
  const float sx0 = (s * cl + ox) * fw, sy0 = (s * ct + oy) * fh;
  const float span_x = std::max((ox + s - s * cr) * fw - sx0, 1.0f);
  const float span_y = std::max((oy + s - s * cb) * fh - sy0, 1.0f);
  const uint32_t dx0 = tavlin::saturate_cast<uint32_t>(cl * fw),
                 dx1 = tavlin::saturate_cast<uint32_t>((1 - cr) * fw);
  const uint32_t dy0 = tavlin::saturate_cast<uint32_t>(ct * fh),
                 dy1 = tavlin::saturate_cast<uint32_t>((1 - cb) * fh);
  const uint32_t xend = std::min(dx1, W);
  // The subtraction is done in signed 64 bits so it cannot wrap, and the floor of 1 keeps the
  // divisions below from dividing by zero when the crop leaves no whole column or row.
  const float xden = float(std::max<int64_t>(int64_t(dx1) - dx0, 1));
  const float yden = float(std::max<int64_t>(int64_t(dy1) - dy0, 1));
  const size_t stride = size_t(W) * 4;
  for_rows(dy0, std::min(dy1, H), stride, [&](uint32_t y) {
    const float fy = float(y - dy0) / yden;
    // Float rounding, or the minimum span of 1, can put the position on or past the last row; the
    // limit keeps the read inside the source. Columns are held the same way.
    const uint32_t sy = std::min(tavlin::saturate_cast<uint32_t>(std::floor(sy0 + fy * span_y)), H - 1);
    const uint8_t* srow = src.data() + size_t(sy) * stride;
    uint8_t* drow = dst.data() + size_t(y) * stride;
    for (uint32_t x = dx0; x < xend; ++x) {
      const float fx = float(x - dx0) / xden;
      const uint32_t sx = std::min(tavlin::saturate_cast<uint32_t>(std::floor(sx0 + fx * span_x)), W - 1);
      std::memcpy(drow + size_t(x) * 4, srow + size_t(sx) * 4, 4);
    }
  });
}

namespace {

// Row kernels: plain loops over restrict pointers so the compiler can work
// several pixels at a time; built for each path (STUDIO_DISPATCHED).

// A clamp that inlines into the cloned kernels (std::clamp may not) and
// becomes min/max instructions there.
__attribute__((always_inline)) inline float studio_clamp(float v, float lo, float hi) {
  // A NaN fails both comparisons and passes through unchanged.
  v = v < lo ? lo : v;
  return v > hi ? hi : v;
}
#define CLAMP(v, lo, hi) studio_clamp((v), (lo), (hi))

// Alpha is not read here; the way back takes it from the source bytes. The division by 255 is
// repeated as a division in to_planes_avx2, because multiplying by a rounded reciprocal could
// change the last bit.
STUDIO_BODY void to_planes_body(const uint8_t* __restrict p, float* __restrict R, float* __restrict G,
                                float* __restrict B, uint32_t W) {
  for (uint32_t x = 0; x < W; ++x) {
    R[x] = p[4 * x] / 255.0f;
    G[x] = p[4 * x + 1] / 255.0f;
    B[x] = p[4 * x + 2] / 255.0f;
  }
}
STUDIO_DISPATCHED(to_planes, (const uint8_t* p, float* R, float* G, float* B, uint32_t W), (p, R, G, B, W))

STUDIO_BODY void correct_body(float* __restrict R, float* __restrict G, float* __restrict B, uint32_t W,
                              const ColorCorrection& cc) {
  const float gr = cc.gain[0], gg = cc.gain[1], gb = cc.gain[2];
  const float sat = cc.saturation, con = cc.contrast, bri = cc.brightness;
  for (uint32_t x = 0; x < W; ++x) {
    // Luma is taken after the gains, so saturation pulls towards the grey of the already balanced
    // colour. A saturation of 0 leaves all three channels at L.
    const float r = R[x] * gr, g = G[x] * gg, b = B[x] * gb;
    const float L = 0.2126f * r + 0.7152f * g + 0.0722f * b;
    // Saturation works around L, contrast around mid-grey, and brightness is added last. A grey of
    // 0.6 with contrast 1.5 and brightness 0.1 becomes 0.1 * 1.5 + 0.5 + 0.1 = 0.75. The clamp
    // also protects the gamma step in color_row, where pow of a negative base with a fractional
    // exponent would give NaN.
    R[x] = CLAMP(((r - L) * sat + L - 0.5f) * con + 0.5f + bri, 0.0f, 1.0f);
    G[x] = CLAMP(((g - L) * sat + L - 0.5f) * con + 0.5f + bri, 0.0f, 1.0f);
    B[x] = CLAMP(((b - L) * sat + L - 0.5f) * con + 0.5f + bri, 0.0f, 1.0f);
  }
}
STUDIO_DISPATCHED(correct, (float* R, float* G, float* B, uint32_t W, const ColorCorrection& cc),
                  (R, G, B, W, cc))

// Alpha comes from `a`, which may be p itself.
STUDIO_BODY void from_planes_body(uint8_t* p, const uint8_t* a, const float* __restrict R,
                                  const float* __restrict G, const float* __restrict B, uint32_t W) {
  // p and a carry no restrict because they may be the same row. Adding 0.5 before the truncation
  // rounds to nearest, so a byte that went through to_planes and was not changed comes back as the
  // same byte.
  for (uint32_t x = 0; x < W; ++x) {
    const uint8_t alpha = a[4 * x + 3];
    p[4 * x] = uint8_t(CLAMP(R[x], 0.0f, 1.0f) * 255.0f + 0.5f);
    p[4 * x + 1] = uint8_t(CLAMP(G[x], 0.0f, 1.0f) * 255.0f + 0.5f);
    p[4 * x + 2] = uint8_t(CLAMP(B[x], 0.0f, 1.0f) * 255.0f + 0.5f);
    p[4 * x + 3] = alpha;
  }
}
STUDIO_DISPATCHED(from_planes,
                  (uint8_t * p, const uint8_t* a, const float* R, const float* G, const float* B, uint32_t W),
                  (p, a, R, G, B, W))

STUDIO_BODY void apply_lut_body(float* __restrict R, float* __restrict G, float* __restrict B, uint32_t W,
                                const Lut& lut) {
  // Blends the eight table entries around each colour (trilinear interpolation). The table runs
  // with red fastest, then green, then blue: entry r + g * N + b * N * N. N must be at least 2,
  // since N - 2 is unsigned and would wrap.
  const uint32_t N = lut.size;
  const float top = float(N - 1);
  const size_t N2 = size_t(N) * N;
  const std::array<float, 3>* T = lut.table.data();
  // Bit 0 of the corner number steps red, bit 1 green and bit 2 blue. Corner 5 is therefore one
  // step up in red and blue, at N2 + 1. The weights w below use the same numbering and have to
  // stay in step with it.
  const size_t off[8] = {0, 1, N, N + 1, N2, N2 + 1, N2 + N, N2 + N + 1};
  for (uint32_t x = 0; x < W; ++x) {
    const float qr = CLAMP(R[x], 0.0f, 1.0f) * top, qg = CLAMP(G[x], 0.0f, 1.0f) * top,
                qb = CLAMP(B[x], 0.0f, 1.0f) * top;
    const uint32_t ir0 = uint32_t(qr), ig0 = uint32_t(qg), ib0 = uint32_t(qb);
    // The cell stops at N - 2 so that its upper corners exist in the table. With N = 33 and a
    // channel of 1.0, the position is 32, the cell is 31 and the fraction is 1, which puts the
    // full weight on the last entry.
    const uint32_t ir = ir0 < N - 2 ? ir0 : N - 2, ig = ig0 < N - 2 ? ig0 : N - 2,
                   ib = ib0 < N - 2 ? ib0 : N - 2;
    const float tr = qr - float(ir), tg = qg - float(ig), tb = qb - float(ib);
    const float w[8] = {(1 - tr) * (1 - tg) * (1 - tb),
                        tr * (1 - tg) * (1 - tb),
                        (1 - tr) * tg * (1 - tb),
                        tr * tg * (1 - tb),
                        (1 - tr) * (1 - tg) * tb,
                        tr * (1 - tg) * tb,
                        (1 - tr) * tg * tb,
                        tr * tg * tb};
    const std::array<float, 3>* e = T + ir + ig * size_t(N) + ib * N2;
    float o0 = 0, o1 = 0, o2 = 0;
    for (int k = 0; k < 8; ++k) {
      const auto& v = e[off[k]];
      o0 += w[k] * v[0];
      o1 += w[k] * v[1];
      o2 += w[k] * v[2];
    }
    R[x] = o0, G[x] = o1, B[x] = o2;
  }
}
STUDIO_DISPATCHED(apply_lut, (float* R, float* G, float* B, uint32_t W, const Lut& lut), (R, G, B, W, lut))

#if defined(__x86_64__)
// Eight pixels at a time with gathers. Every lane does the float operations
// of apply_lut in the same order (no fused multiply-add), so the bytes match
// the plain loop exactly; the plain loop finishes the row's tail.
__attribute__((target("avx2"))) void apply_lut_avx2(float* __restrict R, float* __restrict G,
                                                    float* __restrict B, uint32_t W, const Lut& lut) {
  const uint32_t N = lut.size;
  const size_t N2 = size_t(N) * N;
  // The table is read as one flat run of floats, three per entry. Gather indices are signed
  // 32-bit, so 3 * N * N * N must stay below 2^31.
  const float* T = lut.table.data()->data();
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), top = _mm256_set1_ps(float(N - 1));
  const __m256i last = _mm256_set1_epi32(int32_t(N - 2));
  const __m256i n3 = _mm256_set1_epi32(int32_t(3 * N)), n23 = _mm256_set1_epi32(int32_t(3 * N2));
  const int32_t off[8] = {
      0, 1, int32_t(N), int32_t(N + 1), int32_t(N2), int32_t(N2 + 1), int32_t(N2 + N), int32_t(N2 + N + 1)};
  uint32_t x = 0;
  for (; x + 8 <= W; x += 8) {
    // max(lo, v) then min(hi, v) keep v < lo ? lo : v and v > hi ? hi : v.
    const __m256 qr = _mm256_mul_ps(_mm256_min_ps(one, _mm256_max_ps(zero, _mm256_loadu_ps(R + x))), top);
    const __m256 qg = _mm256_mul_ps(_mm256_min_ps(one, _mm256_max_ps(zero, _mm256_loadu_ps(G + x))), top);
    const __m256 qb = _mm256_mul_ps(_mm256_min_ps(one, _mm256_max_ps(zero, _mm256_loadu_ps(B + x))), top);
    // The minimum is unsigned on purpose. A NaN lane converts to 0x80000000, which a signed
    // minimum would keep as a large negative index; unsigned, it is cut to N - 2 and the gather
    // stays inside the table.
    const __m256i ir = _mm256_min_epu32(_mm256_cvttps_epi32(qr), last);
    const __m256i ig = _mm256_min_epu32(_mm256_cvttps_epi32(qg), last);
    const __m256i ib = _mm256_min_epu32(_mm256_cvttps_epi32(qb), last);
    const __m256 tr = _mm256_sub_ps(qr, _mm256_cvtepi32_ps(ir));
    const __m256 tg = _mm256_sub_ps(qg, _mm256_cvtepi32_ps(ig));
    const __m256 tb = _mm256_sub_ps(qb, _mm256_cvtepi32_ps(ib));
    const __m256 ur = _mm256_sub_ps(one, tr), ug = _mm256_sub_ps(one, tg), ub = _mm256_sub_ps(one, tb);
    // The red and green factors are multiplied first and blue last, the order in which apply_lut
    // evaluates its weights. Another grouping could round differently.
    const __m256 a00 = _mm256_mul_ps(ur, ug), a10 = _mm256_mul_ps(tr, ug);
    const __m256 a01 = _mm256_mul_ps(ur, tg), a11 = _mm256_mul_ps(tr, tg);
    const __m256 w[8] = {_mm256_mul_ps(a00, ub), _mm256_mul_ps(a10, ub), _mm256_mul_ps(a01, ub),
                         _mm256_mul_ps(a11, ub), _mm256_mul_ps(a00, tb), _mm256_mul_ps(a10, tb),
                         _mm256_mul_ps(a01, tb), _mm256_mul_ps(a11, tb)};
    // Float index of the cell's first entry: 3 x (r + g N + b N^2).
    const __m256i base = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_mullo_epi32(ir, _mm256_set1_epi32(3)), _mm256_mullo_epi32(ig, n3)),
        _mm256_mullo_epi32(ib, n23));
    __m256 o0 = zero, o1 = zero, o2 = zero;
    for (int k = 0; k < 8; ++k) {
      const __m256i i0 = _mm256_add_epi32(base, _mm256_set1_epi32(3 * off[k]));
      // The scale of 4 is the size of a float in bytes. T, T + 1 and T + 2 select the entry's
      // three channels with the same indices.
      const __m256 v0 = _mm256_i32gather_ps(T, i0, 4);
      const __m256 v1 = _mm256_i32gather_ps(T + 1, i0, 4);
      const __m256 v2 = _mm256_i32gather_ps(T + 2, i0, 4);
      o0 = _mm256_add_ps(o0, _mm256_mul_ps(w[k], v0));
      o1 = _mm256_add_ps(o1, _mm256_mul_ps(w[k], v1));
      o2 = _mm256_add_ps(o2, _mm256_mul_ps(w[k], v2));
    }
    _mm256_storeu_ps(R + x, o0);
    _mm256_storeu_ps(G + x, o1);
    _mm256_storeu_ps(B + x, o2);
  }
  if (x < W) apply_lut(R + x, G + x, B + x, W - x, lut);
}

// The padded table's kernel: the weights of eight pixels are worked out side
// by side as above, then each pixel sums its eight corners with one 16-byte
// load per corner (R, G, B and a pad lane at once) in place of three
// gathers. Every channel sees the same float steps in the same order (k = 0
// to 7 from 0, no fused multiply-add), so the bytes equal apply_lut's.
__attribute__((target("avx2"))) void apply_lut_padded_avx2(float* __restrict R, float* __restrict G,
                                                           float* __restrict B, uint32_t W, const Lut& lut) {
  const uint32_t N = lut.size;
  const size_t N2 = size_t(N) * N;
  // Padded entries are four floats wide, so offsets here are multiples of 4 where the gather
  // version uses 3. lut_row checks that this table has as many entries as the plain one before
  // coming here.
  const float* T = lut.padded.data()->data();
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), top = _mm256_set1_ps(float(N - 1));
  const __m256i last = _mm256_set1_epi32(int32_t(N - 2));
  const __m256i n1 = _mm256_set1_epi32(int32_t(N)), n2 = _mm256_set1_epi32(int32_t(N2));
  // Float offsets of the eight corners from the cell's first entry.
  const size_t off[8] = {0, 4, 4 * N, 4 * (N + 1), 4 * N2, 4 * (N2 + 1), 4 * (N2 + N), 4 * (N2 + N + 1)};
  alignas(32) int32_t cell[8];
  uint32_t x = 0;
  for (; x + 8 <= W; x += 8) {
    const __m256 qr = _mm256_mul_ps(_mm256_min_ps(one, _mm256_max_ps(zero, _mm256_loadu_ps(R + x))), top);
    const __m256 qg = _mm256_mul_ps(_mm256_min_ps(one, _mm256_max_ps(zero, _mm256_loadu_ps(G + x))), top);
    const __m256 qb = _mm256_mul_ps(_mm256_min_ps(one, _mm256_max_ps(zero, _mm256_loadu_ps(B + x))), top);
    const __m256i ir = _mm256_min_epu32(_mm256_cvttps_epi32(qr), last);
    const __m256i ig = _mm256_min_epu32(_mm256_cvttps_epi32(qg), last);
    const __m256i ib = _mm256_min_epu32(_mm256_cvttps_epi32(qb), last);
    const __m256 tr = _mm256_sub_ps(qr, _mm256_cvtepi32_ps(ir));
    const __m256 tg = _mm256_sub_ps(qg, _mm256_cvtepi32_ps(ig));
    const __m256 tb = _mm256_sub_ps(qb, _mm256_cvtepi32_ps(ib));
    const __m256 ur = _mm256_sub_ps(one, tr), ug = _mm256_sub_ps(one, tg), ub = _mm256_sub_ps(one, tb);
    const __m256 a00 = _mm256_mul_ps(ur, ug), a10 = _mm256_mul_ps(tr, ug);
    const __m256 a01 = _mm256_mul_ps(ur, tg), a11 = _mm256_mul_ps(tr, tg);
    const __m256 wk[8] = {_mm256_mul_ps(a00, ub), _mm256_mul_ps(a10, ub), _mm256_mul_ps(a01, ub),
                          _mm256_mul_ps(a11, ub), _mm256_mul_ps(a00, tb), _mm256_mul_ps(a10, tb),
                          _mm256_mul_ps(a01, tb), _mm256_mul_ps(a11, tb)};
    // These are entry numbers, not float offsets; the step to four floats per entry is made when
    // the pointers are formed.
    _mm256_store_si256(
        reinterpret_cast<__m256i*>(cell),
        _mm256_add_epi32(_mm256_add_epi32(ir, _mm256_mullo_epi32(ig, n1)), _mm256_mullo_epi32(ib, n2)));
    // Pixels j and j + 4 share a register (one in each half), corner by
    // corner, so four independent sums are in flight; each half sees the
    // float steps of one pixel in apply_lut's order.
    const float* e[8];
    for (int j = 0; j < 8; ++j) e[j] = T + size_t(cell[j]) * 4;
    __m256 acc[4] = {zero, zero, zero, zero};
    for (int k = 0; k < 8; ++k)
      for (int j = 0; j < 4; ++j) {
        // Spreads one weight over a whole half: for j = 1, the low half gets pixel 1's weight four
        // times and the high half pixel 5's.
        const __m256 wj =
            _mm256_permutevar8x32_ps(wk[k], _mm256_setr_epi32(j, j, j, j, j + 4, j + 4, j + 4, j + 4));
        // The first argument fills the high half and the second the low half, matching the weight
        // layout just above.
        const __m256 v = _mm256_loadu2_m128(e[j + 4] + off[k], e[j] + off[k]);
        acc[j] = _mm256_add_ps(acc[j], _mm256_mul_ps(wj, v));
      }
    __m128 o[8];
    for (int j = 0; j < 4; ++j)
      o[j] = _mm256_castps256_ps128(acc[j]), o[j + 4] = _mm256_extractf128_ps(acc[j], 1);
    // Pixel-major (R, G, B, pad) back to the three planes.
    _MM_TRANSPOSE4_PS(o[0], o[1], o[2], o[3]);
    _MM_TRANSPOSE4_PS(o[4], o[5], o[6], o[7]);
    // After the transposes o[0] holds red for pixels 0 to 3 and o[4] red for pixels 4 to 7. The
    // pad sums end up in o[3] and o[7] and are dropped.
    _mm256_storeu_ps(R + x, _mm256_set_m128(o[4], o[0]));
    _mm256_storeu_ps(G + x, _mm256_set_m128(o[5], o[1]));
    _mm256_storeu_ps(B + x, _mm256_set_m128(o[6], o[2]));
  }
  if (x < W) apply_lut(R + x, G + x, B + x, W - x, lut);
}

// Byte lane `shift` / 8 of eight RGBA pixels as floats (exact).
__attribute__((target("avx2"), always_inline)) inline __m256 lane(__m256i px, int shift) {
  return _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(px, shift), _mm256_set1_epi32(0xFF)));
}

// x86 is little-endian, so red is the low byte of each 32-bit pixel and the shifts 0, 8 and 16
// pick red, green and blue. A row's last one to seven pixels go to to_planes, so nothing past the
// row is read.
__attribute__((target("avx2"))) void to_planes_avx2(const uint8_t* __restrict p, float* __restrict R,
                                                    float* __restrict G, float* __restrict B, uint32_t W) {
  const __m256 k255 = _mm256_set1_ps(255.0f);
  uint32_t x = 0;
  for (; x + 8 <= W; x += 8) {
    const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 4 * size_t(x)));
    _mm256_storeu_ps(R + x, _mm256_div_ps(lane(px, 0), k255));
    _mm256_storeu_ps(G + x, _mm256_div_ps(lane(px, 8), k255));
    _mm256_storeu_ps(B + x, _mm256_div_ps(lane(px, 16), k255));
  }
  if (x < W) to_planes(p + 4 * size_t(x), R + x, G + x, B + x, W - x);
}

// uint8_t(clamp(v, 0, 1) * 255 + 0.5) per lane, as 32-bit integers.
__attribute__((target("avx2"), always_inline)) inline __m256i rounded_byte(__m256 v) {
  // The largest result is 255.5 cut to 255, so the callers can shift it into place without
  // touching a neighbouring channel.
  const __m256 c = _mm256_min_ps(_mm256_set1_ps(1.0f), _mm256_max_ps(_mm256_setzero_ps(), v));
  return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(c, _mm256_set1_ps(255.0f)), _mm256_set1_ps(0.5f)));
}

__attribute__((target("avx2"))) void from_planes_avx2(uint8_t* p, const uint8_t* a, const float* __restrict R,
                                                      const float* __restrict G, const float* __restrict B,
                                                      uint32_t W) {
  uint32_t x = 0;
  for (; x + 8 <= W; x += 8) {
    __m256i* at = reinterpret_cast<__m256i*>(p + 4 * size_t(x));
    // Alpha for all eight pixels is loaded before the store below, so a and p may be the same row.
    const __m256i alpha =
        _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 4 * size_t(x))),
                         _mm256_set1_epi32(int32_t(0xFF000000u)));
    const __m256i r = rounded_byte(_mm256_loadu_ps(R + x));
    const __m256i g = _mm256_slli_epi32(rounded_byte(_mm256_loadu_ps(G + x)), 8);
    const __m256i b = _mm256_slli_epi32(rounded_byte(_mm256_loadu_ps(B + x)), 16);
    _mm256_storeu_si256(at, _mm256_or_si256(_mm256_or_si256(alpha, r), _mm256_or_si256(g, b)));
  }
  if (x < W) from_planes(p + 4 * size_t(x), a + 4 * size_t(x), R + x, G + x, B + x, W - x);
}
#endif

// V4 also takes the hand-written AVX2 path; levels below V3 use the plain loop. bytes_of makes the
// same choice.
void planes_of(const uint8_t* p, float* R, float* G, float* B, uint32_t W) {
#if defined(__x86_64__)
  if (isa() >= Isa::V3) return to_planes_avx2(p, R, G, B, W);
#endif
  to_planes(p, R, G, B, W);
}

// The row's bytes from the planes, alpha taken from `a` (p itself in place).
void bytes_of(uint8_t* p, const uint8_t* a, const float* R, const float* G, const float* B, uint32_t W) {
#if defined(__x86_64__)
  if (isa() >= Isa::V3) return from_planes_avx2(p, a, R, G, B, W);
#endif
  from_planes(p, a, R, G, B, W);
}

void lut_row(float* R, float* G, float* B, uint32_t W, const Lut& lut) {
#if defined(__x86_64__)
  // The padded path needs one padded entry per table entry. A table without them falls back to
  // gathers from the packed entries, and below V3 to the plain loop.
  if (isa() >= Isa::V3 && lut.padded.size() == lut.table.size())
    return apply_lut_padded_avx2(R, G, B, W, lut);
  if (isa() >= Isa::V3) return apply_lut_avx2(R, G, B, W, lut);
#endif
  apply_lut(R, G, B, W, lut);
}

}  // namespace

// Source and destination are the same buffer here, which color_row allows because it reads a whole
// row into planes before writing any of it back.
void color(std::span<uint8_t> buf, uint32_t W, uint32_t H, const ColorCorrection& cc, const Lut* lut) {
  color_into(buf, buf, W, H, cc, lut);
}

void color_into(std::span<const uint8_t> src, std::span<uint8_t> buf, uint32_t W, uint32_t H,
                const ColorCorrection& cc, const Lut* lut) {
  // The plan holds the table by pointer, so the table must stay alive and unchanged until for_rows
  // is done with the rows.
  const ColorPlan plan = plan_color(cc, lut);
  const size_t stride = size_t(W) * 4;
  for_rows(0, H, stride * 4, [&](uint32_t y) {
    color_row(src.data() + size_t(y) * stride, buf.data() + size_t(y) * stride, W, plan);
  });
}

namespace detail {

ColorPlan plan_color(const ColorCorrection& cc, const Lut* lut) {
  // The floor of 0.05 avoids a division by zero and limits the exponent to 20. A gamma of 2 gives
  // an exponent of 0.5, which brightens the midtones: 0.25 becomes 0.5.
  const float inv_gamma = 1.0f / std::max(cc.gamma, 0.05f);
  // pow(v, 1) is v exactly: the call is skipped for the common gamma.
  return {cc, lut, inv_gamma, inv_gamma == 1.0f};
}

void color_row(const uint8_t* s, uint8_t* p, uint32_t W, const ColorPlan& plan) {
  // The row is worked as three float planes.
  thread_local std::vector<float> planes;
  // Each thread keeps its own buffer, so rows running at once cannot overwrite each other's
  // planes, and later rows of the same width reuse the memory. The three planes lie end to end, W
  // floats each.
  planes.resize(size_t(W) * 3);
  float* R = planes.data();
  float* G = R + W;
  float* B = G + W;
  planes_of(s, R, G, B, W);
  if (plan.cc.enabled) {
    correct(R, G, B, W, plan.cc);
    // Gamma belongs to the correction, so it is skipped along with it when cc is disabled. It has
    // to follow correct, whose clamp leaves the values between 0 and 1.
    if (!plan.unit_gamma)
      for (uint32_t x = 0; x < W; ++x) {
        R[x] = std::pow(R[x], plan.inv_gamma);
        G[x] = std::pow(G[x], plan.inv_gamma);
        B[x] = std::pow(B[x], plan.inv_gamma);
      }
  }
  // The table comes last and so sees corrected colours. Swapping the two would change the picture.
  if (plan.lut) lut_row(R, G, B, W, *plan.lut);
  // Written once to the result, alpha as it was (s may be p).
  bytes_of(p, s, R, G, B, W);
}

}  // namespace detail

namespace {

// Works out how much of each pixel to keep from its distance to the key colour in the two
// colour-difference axes. Brightness is left out of the distance, so differences in lighting on
// the backdrop matter less than differences in hue.
STUDIO_BODY void key_factors_body(const uint8_t* __restrict p, float* __restrict kept, uint32_t W,
                                  KeyParams k) {
  for (uint32_t x = 0; x < W; ++x) {
    const float r = p[4 * x] / 255.0f, g = p[4 * x + 1] / 255.0f, b = p[4 * x + 2] / 255.0f;
    const float cb = -0.1146f * r - 0.3854f * g + 0.5f * b;
    const float cr = 0.5f * r - 0.4542f * g - 0.0458f * b;
    const float d = __builtin_sqrtf((cb - k.cb_key) * (cb - k.cb_key) + (cr - k.cr_key) * (cr - k.cr_key));
    // 0 removes the pixel and 1 keeps it, with a straight ramp between. With threshold 0.2 and
    // softness 0.15, a distance of 0.275 gives 0.5. plan_key keeps softness above zero, so the
    // division is always defined.
    kept[x] = CLAMP((d - k.threshold) / k.softness, 0.0f, 1.0f);
  }
}
STUDIO_DISPATCHED(key_factors, (const uint8_t* p, float* kept, uint32_t W, KeyParams k), (p, kept, W, k))

STUDIO_BODY void key_alpha_body(uint8_t* __restrict p, const float* __restrict kept, uint32_t W) {
  // Scales the alpha already there, so a transparent pixel stays transparent. The result is
  // truncated, not rounded: 255 * 0.5 gives 127. key_row_avx2 truncates too.
  for (uint32_t x = 0; x < W; ++x) p[4 * x + 3] = uint8_t(CLAMP(float(p[4 * x + 3]) * kept[x], 0.0f, 255.0f));
}
STUDIO_DISPATCHED(key_alpha, (uint8_t * p, const float* kept, uint32_t W), (p, kept, W))

// Spill reduction on one row, without branches so it runs several pixels
// at a time: every pixel is worked out and the result kept only where the
// key left something (k > 0). Ch is the spill channel (1 green, 2 blue).
template <int Ch>
STUDIO_BODY void key_spill_body(uint8_t* __restrict p, const float* __restrict kept, uint32_t W,
                                float spill) {
  // The one remaining channel besides red and the spill channel: blue for a green key, green for a
  // blue one.
  constexpr int O2 = Ch == 1 ? 2 : 1;
  for (uint32_t x = 0; x < W; ++x) {
    const float k = kept[x];
    float c[3] = {p[4 * x] / 255.0f, p[4 * x + 1] / 255.0f, p[4 * x + 2] / 255.0f};
    const float o = (c[0] + c[O2]) / 2.0f;
    const float s = c[Ch];
    // Pulls the spill channel towards the average of the other two, harder where the key removed
    // more. With spill 1, s = 0.8 and o = 0.4, a fully kept pixel (k = 1) goes to 0.6 and a nearly
    // removed one close to 0.4.
    c[Ch] = s > o ? s - spill * (s - o) * (1.0f - 0.5f * k) : s;
    const bool write = k > 0.0f;
    for (int i = 0; i < 3; ++i) {
      const uint8_t v = uint8_t(CLAMP(c[i], 0.0f, 1.0f) * 255.0f);
      p[4 * x + i] = write ? v : p[4 * x + i];
    }
  }
}
#if defined(__x86_64__)
template <int Ch>
STUDIO_V3 void key_spill_v3(uint8_t* p, const float* kept, uint32_t W, float spill) {
  key_spill_body<Ch>(p, kept, W, spill);
}
template <int Ch>
STUDIO_V4 void key_spill_v4(uint8_t* p, const float* kept, uint32_t W, float spill) {
  key_spill_body<Ch>(p, kept, W, spill);
}
#endif
template <int Ch>
void key_spill(uint8_t* p, const float* kept, uint32_t W, float spill) {
#if defined(__x86_64__)
  // Template functions with their own dispatch: the level is compared for equality, so each level
  // gets exactly its build and other values run the plain body.
  if (isa() == Isa::V4) return key_spill_v4<Ch>(p, kept, W, spill);
  if (isa() == Isa::V3) return key_spill_v3<Ch>(p, kept, W, spill);
#endif
  key_spill_body<Ch>(p, kept, W, spill);
}

#if defined(__x86_64__)
// The whole chroma step for eight pixels at a time: the same float steps as
// key_factors, key_alpha and key_spill lane by lane; those finish the tail.
template <int Ch>
__attribute__((target("avx2"))) void key_row_avx2(uint8_t* __restrict row, float* __restrict kept, uint32_t W,
                                                  KeyParams k, float spill) {
  // Must stay the same choice as in key_spill_body, which finishes the row's tail.
  constexpr int O2 = Ch == 1 ? 2 : 1;
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), k255 = _mm256_set1_ps(255.0f);
  const __m256 cbk = _mm256_set1_ps(k.cb_key), crk = _mm256_set1_ps(k.cr_key);
  const __m256 thr = _mm256_set1_ps(k.threshold), soft = _mm256_set1_ps(k.softness),
               sp = _mm256_set1_ps(spill);
  const bool spill_on = spill > 0.0f;
  uint32_t x = 0;
  for (; x + 8 <= W; x += 8) {
    __m256i* at = reinterpret_cast<__m256i*>(row + 4 * size_t(x));
    const __m256i px = _mm256_loadu_si256(at);
    __m256 c[3] = {_mm256_div_ps(lane(px, 0), k255), _mm256_div_ps(lane(px, 8), k255),
                   _mm256_div_ps(lane(px, 16), k255)};
    const __m256 cb = _mm256_add_ps(_mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(-0.1146f), c[0]),
                                                  _mm256_mul_ps(_mm256_set1_ps(0.3854f), c[1])),
                                    _mm256_mul_ps(_mm256_set1_ps(0.5f), c[2]));
    const __m256 cr = _mm256_sub_ps(_mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(0.5f), c[0]),
                                                  _mm256_mul_ps(_mm256_set1_ps(0.4542f), c[1])),
                                    _mm256_mul_ps(_mm256_set1_ps(0.0458f), c[2]));
    const __m256 db = _mm256_sub_ps(cb, cbk), dr = _mm256_sub_ps(cr, crk);
    const __m256 d = _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(db, db), _mm256_mul_ps(dr, dr)));
    const __m256 kk = _mm256_min_ps(one, _mm256_max_ps(zero, _mm256_div_ps(_mm256_sub_ps(d, thr), soft)));
    const __m256 a = _mm256_min_ps(k255, _mm256_max_ps(zero, _mm256_mul_ps(lane(px, 24), kk)));
    // The new alpha replaces the top byte and the colour bytes are carried over. The spill step
    // below still works from c, the colours as loaded, so it does not depend on this.
    __m256i out = _mm256_or_si256(_mm256_and_si256(px, _mm256_set1_epi32(0x00FFFFFF)),
                                  _mm256_slli_epi32(_mm256_cvttps_epi32(a), 24));
    if (spill_on) {
      // Halving is exact, so the multiply gives the division's bits.
      const __m256 o = _mm256_mul_ps(_mm256_add_ps(c[0], c[O2]), _mm256_set1_ps(0.5f));
      const __m256 s = c[Ch];
      const __m256 less = _mm256_mul_ps(_mm256_mul_ps(sp, _mm256_sub_ps(s, o)),
                                        _mm256_sub_ps(one, _mm256_mul_ps(_mm256_set1_ps(0.5f), kk)));
      // The ordered comparison is false for NaN, as the plain loop's s > o is.
      c[Ch] = _mm256_blendv_ps(s, _mm256_sub_ps(s, less), _mm256_cmp_ps(s, o, _CMP_GT_OQ));
      __m256i rgb = _mm256_setzero_si256();
      for (int i = 0; i < 3; ++i) {
        const __m256 v = _mm256_mul_ps(_mm256_min_ps(one, _mm256_max_ps(zero, c[i])), k255);
        rgb = _mm256_or_si256(rgb, _mm256_slli_epi32(_mm256_cvttps_epi32(v), 8 * i));
      }
      // Only where the key left something (k > 0) are the colour bytes rewritten.
      const __m256i write = _mm256_castps_si256(_mm256_cmp_ps(kk, zero, _CMP_GT_OQ));
      rgb = _mm256_or_si256(_mm256_and_si256(out, _mm256_set1_epi32(int32_t(0xFF000000u))), rgb);
      // The mask covers all 32 bits of a pixel, so its four bytes switch together. Both candidates
      // carry the new alpha.
      out = _mm256_blendv_epi8(out, rgb, write);
    }
    _mm256_storeu_si256(at, out);
  }
  // The loop above keeps its factors in registers, so kept is only needed here, filled from its
  // start for the last few pixels. key_factors must run first: it has to see the colours before
  // key_spill changes them.
  if (x < W) {
    uint8_t* rest = row + 4 * size_t(x);
    key_factors(rest, kept, W - x, k);
    key_alpha(rest, kept, W - x);
    if (spill_on) key_spill<Ch>(rest, kept, W - x, spill);
  }
}
#endif

}  // namespace

namespace detail {

namespace {

// The level in use for the whole process; -1 means not chosen yet. Relaxed order is enough because
// no other data is published through it.
std::atomic<int> g_isa{-1};

}  // namespace

Isa best_isa() {
#if defined(__x86_64__)
  // The CPU is asked once, and the static's initialisation is thread-safe. A level counts only
  // with its full feature list present, and V4 also requires V3, so the levels can be compared
  // with >=.
  static const Isa best = [] {
    __builtin_cpu_init();
    const bool v3 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
                    __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
                    __builtin_cpu_supports("f16c") && __builtin_cpu_supports("popcnt");
    const bool v4 = v3 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                    __builtin_cpu_supports("avx512cd") && __builtin_cpu_supports("avx512dq") &&
                    __builtin_cpu_supports("avx512vl");
    return v4 ? Isa::V4 : (v3 ? Isa::V3 : Isa::Plain);
  }();
  return best;
#else
  return Isa::Plain;
#endif
}

// The first call settles the level on the best one the CPU has; later calls only read it.
Isa isa() {
  int v = g_isa.load(std::memory_order_relaxed);
  if (v < 0) {
    v = int(best_isa());
    g_isa.store(v, std::memory_order_relaxed);
  }
  return Isa(v);
}

// Limits the request to what the CPU supports, so asking for V4 on a V3 machine selects V3. The
// level before the change is returned so that a caller can put it back.
Isa use_isa(Isa level) {
  const Isa before = isa();
  g_isa.store(int(std::min(level, best_isa())), std::memory_order_relaxed);
  return before;
}

// Converts the key colour with the same coefficients as key_factors; if the two differed, the key
// colour itself would no longer be at distance 0. Pure green gives cb_key = -0.3854 and cr_key =
// -0.4542.
KeyPlan plan_key(const ChromaKey& key) {
  const float kr = key.color[0] / 255.0f, kg = key.color[1] / 255.0f, kb = key.color[2] / 255.0f;
  const float cb_key = -0.1146f * kr - 0.3854f * kg + 0.5f * kb;
  const float cr_key = 0.5f * kr - 0.4542f * kg - 0.0458f * kb;
  const float threshold = std::clamp(key.similarity, 0.0f, 1.0f) * 0.4f;
  // The minimum of 0.001 leaves a softness of at least 0.0003, so key_factors never divides by
  // zero.
  const float softness = std::clamp(key.smoothness, 0.001f, 1.0f) * 0.3f;
  // The stronger of green and blue in the key is the channel to clean of spill; a tie, as with a
  // grey key, goes to green.
  return {{cb_key, cr_key, threshold, softness}, key.spill, kg >= kb ? 1 : 2};
}

// Keys one row in place. The channel is a template argument, so it is chosen once per row instead
// of once per pixel.
void key_row(uint8_t* row, uint32_t W, const KeyPlan& plan) {
  thread_local std::vector<float> kept_buf;
  kept_buf.resize(W);
  float* kept = kept_buf.data();
#if defined(__x86_64__)
  if (isa() >= Isa::V3) {
    if (plan.spill_ch == 1)
      key_row_avx2<1>(row, kept, W, plan.params, plan.spill);
    else
      key_row_avx2<2>(row, kept, W, plan.params, plan.spill);
    return;
  }
#endif
  key_factors(row, kept, W, plan.params);
  key_alpha(row, kept, W);
  // Written as a negated test so that a NaN spill also leaves the colours alone.
  if (!(plan.spill > 0.0f)) return;
  if (plan.spill_ch == 1)
    key_spill<1>(row, kept, W, plan.spill);
  else
    key_spill<2>(row, kept, W, plan.spill);
}

}  // namespace detail

// Changes the frame in place: alpha carries the key, and colours change only when spill is above
// 0.
void chroma(std::span<uint8_t> buf, uint32_t W, uint32_t H, const ChromaKey& key) {
  const KeyPlan plan = plan_key(key);
  const size_t stride = size_t(W) * 4;
  for_rows(0, H, stride * 2, [&](uint32_t y) { key_row(buf.data() + size_t(y) * stride, W, plan); });
}

}  // namespace tavlin_1::engine::effects
