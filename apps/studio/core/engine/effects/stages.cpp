#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "tavlin/util.hpp"
#include "tavlin_media/pool.hpp"
#include "tavlin_studio/engine/effects.hpp"

namespace tavlin_1::engine::effects {

using tavlin_media::for_rows;

bool view_applies(const View& v) {
  bool crop = false;
  for (float c : v.crop) crop = crop || c > 0.001f;
  return crop || std::fabs(v.zoom - 1.0f) >= 0.001f || std::fabs(v.x - 0.5f) >= 0.001f ||
         std::fabs(v.y - 0.5f) >= 0.001f;
}

bool blur_applies(float blur) { return blur > 0.5f; }

bool any_applies(const Effects& e) {
  return view_applies(e.view) || e.color.enabled || e.lut.has_value() || blur_applies(e.blur) || e.chroma.enabled;
}

uint32_t blur_radius(float blur, uint32_t height) {
  const float r = std::round(blur * float(height) / 1080.0f);
  return std::clamp<uint32_t>(tavlin::saturate_cast<uint32_t>(r), 1, kMaxBlurRadius);
}

void view(std::span<const uint8_t> src, std::span<uint8_t> dst, uint32_t W, uint32_t H, const View& v) {
  std::memset(dst.data(), 0, dst.size());
  const float z = std::max(v.zoom, 1.0f);
  const float s = std::min(1.0f / z, 1.0f);
  const float m = 1.0f - s;
  const float ox = std::clamp(v.x - s / 2, 0.0f, m);
  const float oy = std::clamp(v.y - s / 2, 0.0f, m);
  const float cl = std::clamp(v.crop[0], 0.0f, 0.49f), ct = std::clamp(v.crop[1], 0.0f, 0.49f);
  const float cr = std::clamp(v.crop[2], 0.0f, 0.49f), cb = std::clamp(v.crop[3], 0.0f, 0.49f);
  const float fw = float(W), fh = float(H);
  const float sx0 = (s * cl + ox) * fw, sy0 = (s * ct + oy) * fh;
  const float span_x = std::max((ox + s - s * cr) * fw - sx0, 1.0f);
  const float span_y = std::max((oy + s - s * cb) * fh - sy0, 1.0f);
  const uint32_t dx0 = tavlin::saturate_cast<uint32_t>(cl * fw), dx1 = tavlin::saturate_cast<uint32_t>((1 - cr) * fw);
  const uint32_t dy0 = tavlin::saturate_cast<uint32_t>(ct * fh), dy1 = tavlin::saturate_cast<uint32_t>((1 - cb) * fh);
  const uint32_t xend = std::min(dx1, W);
  const float xden = float(std::max<int64_t>(int64_t(dx1) - dx0, 1));
  const float yden = float(std::max<int64_t>(int64_t(dy1) - dy0, 1));
  const size_t stride = size_t(W) * 4;
  for_rows(dy0, std::min(dy1, H), stride, [&](uint32_t y) {
    const float fy = float(y - dy0) / yden;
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
// several pixels at a time; built for AVX2 as well, chosen at run time.
// The thread sanitizer's run-time starts after ifunc resolvers run, so its
// builds keep the one default version.
#if defined(__SANITIZE_THREAD__)
#define STUDIO_CLONES
#else
#define STUDIO_CLONES __attribute__((target_clones("avx2", "default")))
#endif
#define STUDIO_KERNEL STUDIO_CLONES

// A clamp that inlines into the cloned kernels (std::clamp may not) and
// becomes min/max instructions there.
__attribute__((always_inline)) inline float studio_clamp(float v, float lo, float hi) {
  v = v < lo ? lo : v;
  return v > hi ? hi : v;
}
#define CLAMP(v, lo, hi) studio_clamp((v), (lo), (hi))

STUDIO_KERNEL void to_planes(const uint8_t* __restrict p, float* __restrict R, float* __restrict G,
                             float* __restrict B, uint32_t W) {
  for (uint32_t x = 0; x < W; ++x) {
    R[x] = p[4 * x] / 255.0f;
    G[x] = p[4 * x + 1] / 255.0f;
    B[x] = p[4 * x + 2] / 255.0f;
  }
}

STUDIO_KERNEL void correct(float* __restrict R, float* __restrict G, float* __restrict B, uint32_t W,
                           const ColorCorrection& cc) {
  const float gr = cc.gain[0], gg = cc.gain[1], gb = cc.gain[2];
  const float sat = cc.saturation, con = cc.contrast, bri = cc.brightness;
  for (uint32_t x = 0; x < W; ++x) {
    const float r = R[x] * gr, g = G[x] * gg, b = B[x] * gb;
    const float L = 0.2126f * r + 0.7152f * g + 0.0722f * b;
    R[x] = CLAMP(((r - L) * sat + L - 0.5f) * con + 0.5f + bri, 0.0f, 1.0f);
    G[x] = CLAMP(((g - L) * sat + L - 0.5f) * con + 0.5f + bri, 0.0f, 1.0f);
    B[x] = CLAMP(((b - L) * sat + L - 0.5f) * con + 0.5f + bri, 0.0f, 1.0f);
  }
}

STUDIO_KERNEL void from_planes(uint8_t* __restrict p, const float* __restrict R, const float* __restrict G,
                               const float* __restrict B, uint32_t W) {
  for (uint32_t x = 0; x < W; ++x) {
    p[4 * x] = uint8_t(CLAMP(R[x], 0.0f, 1.0f) * 255.0f + 0.5f);
    p[4 * x + 1] = uint8_t(CLAMP(G[x], 0.0f, 1.0f) * 255.0f + 0.5f);
    p[4 * x + 2] = uint8_t(CLAMP(B[x], 0.0f, 1.0f) * 255.0f + 0.5f);
  }
}

STUDIO_KERNEL void apply_lut(float* __restrict R, float* __restrict G, float* __restrict B, uint32_t W,
                             const Lut& lut) {
  const uint32_t N = lut.size;
  const float top = float(N - 1);
  const size_t N2 = size_t(N) * N;
  const std::array<float, 3>* T = lut.table.data();
  const size_t off[8] = {0, 1, N, N + 1, N2, N2 + 1, N2 + N, N2 + N + 1};
  for (uint32_t x = 0; x < W; ++x) {
    const float qr = CLAMP(R[x], 0.0f, 1.0f) * top, qg = CLAMP(G[x], 0.0f, 1.0f) * top,
                qb = CLAMP(B[x], 0.0f, 1.0f) * top;
    const uint32_t ir0 = uint32_t(qr), ig0 = uint32_t(qg), ib0 = uint32_t(qb);
    const uint32_t ir = ir0 < N - 2 ? ir0 : N - 2, ig = ig0 < N - 2 ? ig0 : N - 2, ib = ib0 < N - 2 ? ib0 : N - 2;
    const float tr = qr - float(ir), tg = qg - float(ig), tb = qb - float(ib);
    const float w[8] = {(1 - tr) * (1 - tg) * (1 - tb), tr * (1 - tg) * (1 - tb), (1 - tr) * tg * (1 - tb),
                        tr * tg * (1 - tb),             (1 - tr) * (1 - tg) * tb, tr * (1 - tg) * tb,
                        (1 - tr) * tg * tb,             tr * tg * tb};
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

#if defined(__x86_64__)
// Eight pixels at a time with gathers. Every lane does the float operations
// of apply_lut in the same order (no fused multiply-add), so the bytes match
// the plain loop exactly; the plain loop finishes the row's tail.
__attribute__((target("avx2"))) void apply_lut_avx2(float* __restrict R, float* __restrict G, float* __restrict B,
                                                    uint32_t W, const Lut& lut) {
  const uint32_t N = lut.size;
  const size_t N2 = size_t(N) * N;
  const float* T = lut.table.data()->data();
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), top = _mm256_set1_ps(float(N - 1));
  const __m256i last = _mm256_set1_epi32(int32_t(N - 2));
  const __m256i n3 = _mm256_set1_epi32(int32_t(3 * N)), n23 = _mm256_set1_epi32(int32_t(3 * N2));
  const int32_t off[8] = {0, 1, int32_t(N), int32_t(N + 1), int32_t(N2), int32_t(N2 + 1), int32_t(N2 + N),
                          int32_t(N2 + N + 1)};
  uint32_t x = 0;
  for (; x + 8 <= W; x += 8) {
    // max(lo, v) then min(hi, v) keep v < lo ? lo : v and v > hi ? hi : v.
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
    const __m256 w[8] = {_mm256_mul_ps(a00, ub), _mm256_mul_ps(a10, ub), _mm256_mul_ps(a01, ub),
                         _mm256_mul_ps(a11, ub), _mm256_mul_ps(a00, tb), _mm256_mul_ps(a10, tb),
                         _mm256_mul_ps(a01, tb), _mm256_mul_ps(a11, tb)};
    // Float index of the cell's first entry: 3 x (r + g N + b N^2).
    const __m256i base = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(ir, _mm256_set1_epi32(3)),
                                                           _mm256_mullo_epi32(ig, n3)),
                                          _mm256_mullo_epi32(ib, n23));
    __m256 o0 = zero, o1 = zero, o2 = zero;
    for (int k = 0; k < 8; ++k) {
      const __m256i i0 = _mm256_add_epi32(base, _mm256_set1_epi32(3 * off[k]));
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
    _mm256_store_si256(reinterpret_cast<__m256i*>(cell),
                       _mm256_add_epi32(_mm256_add_epi32(ir, _mm256_mullo_epi32(ig, n1)), _mm256_mullo_epi32(ib, n2)));
    // Pixels j and j + 4 share a register (one in each half), corner by
    // corner, so four independent sums are in flight; each half sees the
    // float steps of one pixel in apply_lut's order.
    const float* e[8];
    for (int j = 0; j < 8; ++j) e[j] = T + size_t(cell[j]) * 4;
    __m256 acc[4] = {zero, zero, zero, zero};
    for (int k = 0; k < 8; ++k)
      for (int j = 0; j < 4; ++j) {
        const __m256 wj = _mm256_permutevar8x32_ps(wk[k], _mm256_setr_epi32(j, j, j, j, j + 4, j + 4, j + 4, j + 4));
        const __m256 v = _mm256_loadu2_m128(e[j + 4] + off[k], e[j] + off[k]);
        acc[j] = _mm256_add_ps(acc[j], _mm256_mul_ps(wj, v));
      }
    __m128 o[8];
    for (int j = 0; j < 4; ++j) o[j] = _mm256_castps256_ps128(acc[j]), o[j + 4] = _mm256_extractf128_ps(acc[j], 1);
    // Pixel-major (R, G, B, pad) back to the three planes.
    _MM_TRANSPOSE4_PS(o[0], o[1], o[2], o[3]);
    _MM_TRANSPOSE4_PS(o[4], o[5], o[6], o[7]);
    _mm256_storeu_ps(R + x, _mm256_set_m128(o[4], o[0]));
    _mm256_storeu_ps(G + x, _mm256_set_m128(o[5], o[1]));
    _mm256_storeu_ps(B + x, _mm256_set_m128(o[6], o[2]));
  }
  if (x < W) apply_lut(R + x, G + x, B + x, W - x, lut);
}

const bool kHasAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));

// Byte lane `shift` / 8 of eight RGBA pixels as floats (exact).
__attribute__((target("avx2"), always_inline)) inline __m256 lane(__m256i px, int shift) {
  return _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(px, shift), _mm256_set1_epi32(0xFF)));
}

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
  const __m256 c = _mm256_min_ps(_mm256_set1_ps(1.0f), _mm256_max_ps(_mm256_setzero_ps(), v));
  return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(c, _mm256_set1_ps(255.0f)), _mm256_set1_ps(0.5f)));
}

__attribute__((target("avx2"))) void from_planes_avx2(uint8_t* __restrict p, const float* __restrict R,
                                                      const float* __restrict G, const float* __restrict B,
                                                      uint32_t W) {
  uint32_t x = 0;
  for (; x + 8 <= W; x += 8) {
    __m256i* at = reinterpret_cast<__m256i*>(p + 4 * size_t(x));
    const __m256i alpha = _mm256_and_si256(_mm256_loadu_si256(at), _mm256_set1_epi32(int32_t(0xFF000000u)));
    const __m256i r = rounded_byte(_mm256_loadu_ps(R + x));
    const __m256i g = _mm256_slli_epi32(rounded_byte(_mm256_loadu_ps(G + x)), 8);
    const __m256i b = _mm256_slli_epi32(rounded_byte(_mm256_loadu_ps(B + x)), 16);
    _mm256_storeu_si256(at, _mm256_or_si256(_mm256_or_si256(alpha, r), _mm256_or_si256(g, b)));
  }
  if (x < W) from_planes(p + 4 * size_t(x), R + x, G + x, B + x, W - x);
}
#endif

void planes_of(const uint8_t* p, float* R, float* G, float* B, uint32_t W) {
#if defined(__x86_64__)
  if (kHasAvx2) return to_planes_avx2(p, R, G, B, W);
#endif
  to_planes(p, R, G, B, W);
}

void bytes_of(uint8_t* p, const float* R, const float* G, const float* B, uint32_t W) {
#if defined(__x86_64__)
  if (kHasAvx2) return from_planes_avx2(p, R, G, B, W);
#endif
  from_planes(p, R, G, B, W);
}

void lut_row(float* R, float* G, float* B, uint32_t W, const Lut& lut) {
#if defined(__x86_64__)
  if (kHasAvx2 && lut.padded.size() == lut.table.size()) return apply_lut_padded_avx2(R, G, B, W, lut);
  if (kHasAvx2) return apply_lut_avx2(R, G, B, W, lut);
#endif
  apply_lut(R, G, B, W, lut);
}

}  // namespace

void color(std::span<uint8_t> buf, uint32_t W, uint32_t H, const ColorCorrection& cc, const Lut* lut) {
  color_into(buf, buf, W, H, cc, lut);
}

void color_into(std::span<const uint8_t> src, std::span<uint8_t> buf, uint32_t W, uint32_t H,
                const ColorCorrection& cc, const Lut* lut) {
  const bool copy = src.data() != buf.data();
  const float inv_gamma = 1.0f / std::max(cc.gamma, 0.05f);
  // pow(v, 1) is v exactly: skip the call for the common gamma.
  const bool unit_gamma = inv_gamma == 1.0f;
  const size_t stride = size_t(W) * 4;
  // Rows are worked as three float planes.
  for_rows(0, H, stride * 4, [&](uint32_t y) {
    thread_local std::vector<float> planes;
    planes.resize(size_t(W) * 3);
    float* R = planes.data();
    float* G = R + W;
    float* B = G + W;
    uint8_t* p = buf.data() + size_t(y) * stride;
    // The row is brought over first (alpha stays as it is), while it is in cache.
    if (copy) std::memcpy(p, src.data() + size_t(y) * stride, stride);
    planes_of(p, R, G, B, W);
    if (cc.enabled) {
      correct(R, G, B, W, cc);
      if (!unit_gamma)
        for (uint32_t x = 0; x < W; ++x) {
          R[x] = std::pow(R[x], inv_gamma);
          G[x] = std::pow(G[x], inv_gamma);
          B[x] = std::pow(B[x], inv_gamma);
        }
    }
    if (lut) lut_row(R, G, B, W, *lut);
    bytes_of(p, R, G, B, W);
  });
}

namespace {

struct KeyParams {
  float cb_key, cr_key, threshold, softness;
};

STUDIO_CLONES __attribute__((optimize("no-math-errno"))) void key_factors(const uint8_t* __restrict p, float* __restrict kept, uint32_t W, KeyParams k) {
  for (uint32_t x = 0; x < W; ++x) {
    const float r = p[4 * x] / 255.0f, g = p[4 * x + 1] / 255.0f, b = p[4 * x + 2] / 255.0f;
    const float cb = -0.1146f * r - 0.3854f * g + 0.5f * b;
    const float cr = 0.5f * r - 0.4542f * g - 0.0458f * b;
    const float d = __builtin_sqrtf((cb - k.cb_key) * (cb - k.cb_key) + (cr - k.cr_key) * (cr - k.cr_key));
    kept[x] = CLAMP((d - k.threshold) / k.softness, 0.0f, 1.0f);
  }
}

STUDIO_KERNEL void key_alpha(uint8_t* __restrict p, const float* __restrict kept, uint32_t W) {
  for (uint32_t x = 0; x < W; ++x) p[4 * x + 3] = uint8_t(CLAMP(float(p[4 * x + 3]) * kept[x], 0.0f, 255.0f));
}

// Spill reduction on one row, without branches so it runs several pixels
// at a time: every pixel is worked out and the result kept only where the
// key left something (k > 0). Ch is the spill channel (1 green, 2 blue).
template <int Ch>
STUDIO_KERNEL void key_spill(uint8_t* __restrict p, const float* __restrict kept, uint32_t W, float spill) {
  constexpr int O2 = Ch == 1 ? 2 : 1;
  for (uint32_t x = 0; x < W; ++x) {
    const float k = kept[x];
    float c[3] = {p[4 * x] / 255.0f, p[4 * x + 1] / 255.0f, p[4 * x + 2] / 255.0f};
    const float o = (c[0] + c[O2]) / 2.0f;
    const float s = c[Ch];
    c[Ch] = s > o ? s - spill * (s - o) * (1.0f - 0.5f * k) : s;
    const bool write = k > 0.0f;
    for (int i = 0; i < 3; ++i) {
      const uint8_t v = uint8_t(CLAMP(c[i], 0.0f, 1.0f) * 255.0f);
      p[4 * x + i] = write ? v : p[4 * x + i];
    }
  }
}

#if defined(__x86_64__)
// The whole chroma step for eight pixels at a time: the same float steps as
// key_factors, key_alpha and key_spill lane by lane; those finish the tail.
template <int Ch>
__attribute__((target("avx2"))) void key_row_avx2(uint8_t* __restrict row, float* __restrict kept, uint32_t W,
                                                  KeyParams k, float spill) {
  constexpr int O2 = Ch == 1 ? 2 : 1;
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), k255 = _mm256_set1_ps(255.0f);
  const __m256 cbk = _mm256_set1_ps(k.cb_key), crk = _mm256_set1_ps(k.cr_key);
  const __m256 thr = _mm256_set1_ps(k.threshold), soft = _mm256_set1_ps(k.softness), sp = _mm256_set1_ps(spill);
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
    __m256i out = _mm256_or_si256(_mm256_and_si256(px, _mm256_set1_epi32(0x00FFFFFF)),
                                  _mm256_slli_epi32(_mm256_cvttps_epi32(a), 24));
    if (spill_on) {
      // Halving is exact, so the multiply gives the division's bits.
      const __m256 o = _mm256_mul_ps(_mm256_add_ps(c[0], c[O2]), _mm256_set1_ps(0.5f));
      const __m256 s = c[Ch];
      const __m256 less = _mm256_mul_ps(_mm256_mul_ps(sp, _mm256_sub_ps(s, o)),
                                        _mm256_sub_ps(one, _mm256_mul_ps(_mm256_set1_ps(0.5f), kk)));
      c[Ch] = _mm256_blendv_ps(s, _mm256_sub_ps(s, less), _mm256_cmp_ps(s, o, _CMP_GT_OQ));
      __m256i rgb = _mm256_setzero_si256();
      for (int i = 0; i < 3; ++i) {
        const __m256 v = _mm256_mul_ps(_mm256_min_ps(one, _mm256_max_ps(zero, c[i])), k255);
        rgb = _mm256_or_si256(rgb, _mm256_slli_epi32(_mm256_cvttps_epi32(v), 8 * i));
      }
      // Only where the key left something (k > 0) are the colour bytes rewritten.
      const __m256i write = _mm256_castps_si256(_mm256_cmp_ps(kk, zero, _CMP_GT_OQ));
      rgb = _mm256_or_si256(_mm256_and_si256(out, _mm256_set1_epi32(int32_t(0xFF000000u))), rgb);
      out = _mm256_blendv_epi8(out, rgb, write);
    }
    _mm256_storeu_si256(at, out);
  }
  if (x < W) {
    uint8_t* rest = row + 4 * size_t(x);
    key_factors(rest, kept, W - x, k);
    key_alpha(rest, kept, W - x);
    if (spill_on) key_spill<Ch>(rest, kept, W - x, spill);
  }
}
#endif

}  // namespace

namespace {

// What the chroma stage works out once a picture.
struct KeyPlan {
  KeyParams params;
  float spill;
  int spill_ch;  // 1 green, 2 blue
};

KeyPlan plan_key(const ChromaKey& key) {
  const float kr = key.color[0] / 255.0f, kg = key.color[1] / 255.0f, kb = key.color[2] / 255.0f;
  const float cb_key = -0.1146f * kr - 0.3854f * kg + 0.5f * kb;
  const float cr_key = 0.5f * kr - 0.4542f * kg - 0.0458f * kb;
  const float threshold = std::clamp(key.similarity, 0.0f, 1.0f) * 0.4f;
  const float softness = std::clamp(key.smoothness, 0.001f, 1.0f) * 0.3f;
  return {{cb_key, cr_key, threshold, softness}, key.spill, kg >= kb ? 1 : 2};
}

// One row of the chroma stage. Starts no pool work, so its per-thread
// buffer is safe.
void key_row(uint8_t* row, uint32_t W, const KeyPlan& plan) {
  thread_local std::vector<float> kept_buf;
  kept_buf.resize(W);
  float* kept = kept_buf.data();
#if defined(__x86_64__)
  if (kHasAvx2) {
    if (plan.spill_ch == 1) key_row_avx2<1>(row, kept, W, plan.params, plan.spill);
    else key_row_avx2<2>(row, kept, W, plan.params, plan.spill);
    return;
  }
#endif
  key_factors(row, kept, W, plan.params);
  key_alpha(row, kept, W);
  if (!(plan.spill > 0.0f)) return;
  if (plan.spill_ch == 1) key_spill<1>(row, kept, W, plan.spill);
  else key_spill<2>(row, kept, W, plan.spill);
}

}  // namespace

void chroma(std::span<uint8_t> buf, uint32_t W, uint32_t H, const ChromaKey& key) {
  const KeyPlan plan = plan_key(key);
  const size_t stride = size_t(W) * 4;
  for_rows(0, H, stride * 2, [&](uint32_t y) { key_row(buf.data() + size_t(y) * stride, W, plan); });
}

namespace {

// floor(s / d) as a multiply: exact while 255 x d x d < 2^32 (radius up to
// 2051), which covers every sum a line of bytes can make.
struct Divider {
  explicit Divider(uint32_t d) : d(d), m(uint32_t(((uint64_t(1) << 32) + d - 1) / d)), fast(uint64_t(255) * d * d < (uint64_t(1) << 32)) {}
  uint32_t operator()(uint32_t s) const { return fast ? uint32_t((uint64_t(s) * m) >> 32) : s / d; }
  uint32_t d, m;
  bool fast;
};

// Running-sum box filter over `lanes` interleaved byte lanes at once: line
// element i of lane k is src[i * pitch + k]; dst is laid out with dst_pitch.
STUDIO_CLONES void run_lines(const uint8_t* __restrict src,
                                                                 uint8_t* __restrict dst, size_t pitch,
                                                                 size_t dst_pitch, size_t lanes, uint32_t n,
                                                                 uint32_t r, const Divider& div,
                                                                 uint32_t* __restrict sums) {
  auto at = [&](int64_t i) {
    const int64_t c = i < 0 ? 0 : (i > int64_t(n) - 1 ? int64_t(n) - 1 : i);
    return src + size_t(c) * pitch;
  };
  for (size_t k = 0; k < lanes; ++k) sums[k] = 0;
  for (int64_t i = 0; i <= int64_t(2 * r); ++i) {
    const uint8_t* __restrict q = at(i - int64_t(r));
    for (size_t k = 0; k < lanes; ++k) sums[k] += q[k];
  }
  const uint64_t m = div.m;
  const uint32_t d = div.d;
  for (uint32_t p = 0; p < n; ++p) {
    uint8_t* __restrict out = dst + size_t(p) * dst_pitch;
    if (div.fast) {
      for (size_t k = 0; k < lanes; ++k) out[k] = uint8_t((uint64_t(sums[k]) * m) >> 32);
    } else {
      for (size_t k = 0; k < lanes; ++k) out[k] = uint8_t(sums[k] / d);
    }
    const uint8_t* __restrict add = at(int64_t(p) + r + 1);
    const uint8_t* __restrict sub = at(int64_t(p) - r);
    for (size_t k = 0; k < lanes; ++k) sums[k] = sums[k] + add[k] - sub[k];
  }
}

#if defined(__x86_64__)
// 8 x 8 transpose of 32-bit pixels: row j of the result is pixel j of each
// of the eight source rows. src rows are src_pitch bytes apart, dst rows
// dst_pitch bytes.
__attribute__((target("avx2"))) void transpose8(const uint8_t* src, size_t src_pitch, uint8_t* dst,
                                                size_t dst_pitch) {
  __m256i r[8];
  for (int j = 0; j < 8; ++j) r[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + j * src_pitch));
  const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
  const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
  const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
  const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
  const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
  const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
  const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
  const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
  const __m256i o[8] = {_mm256_permute2x128_si256(u0, u4, 0x20), _mm256_permute2x128_si256(u1, u5, 0x20),
                        _mm256_permute2x128_si256(u2, u6, 0x20), _mm256_permute2x128_si256(u3, u7, 0x20),
                        _mm256_permute2x128_si256(u0, u4, 0x31), _mm256_permute2x128_si256(u1, u5, 0x31),
                        _mm256_permute2x128_si256(u2, u6, 0x31), _mm256_permute2x128_si256(u3, u7, 0x31)};
  for (int j = 0; j < 8; ++j) _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + j * dst_pitch), o[j]);
}
#endif

}  // namespace

namespace {

// floor(s / d) for every sum of a window of bytes (0 <= s <= 255 d) as
// (s x m) >> (16 + shift) on 16-bit lanes. With e = m d - 2^k (0 <= e < d),
// s m / 2^k = s / d + s e / (d 2^k), so the floor is exact whenever
// s e < 2^k: the remainder of s / d is at most d - 1 and the extra stays
// below 1 / d. `ok` is false where no 16-bit multiplier meets that (windows
// of more than about 130 pixels); those use the 32-bit lines.
struct Div16 {
  uint16_t m = 0;
  int shift = 0;
  bool ok = false;
};

Div16 div16(uint32_t d) {
  if (d < 2 || uint64_t(255) * d > 0xFFFF) return {};
  const uint64_t smax = uint64_t(255) * d;
  for (int sh = 15; sh >= 0; --sh) {
    const uint64_t k = uint64_t(1) << (16 + sh);
    const uint64_t m = (k + d - 1) / d;
    if (m > 0xFFFF) continue;
    if (smax * (m * d - k) < k) return {uint16_t(m), sh, true};
  }
  return {};
}

constexpr uint32_t kBlockRows = 8;    // rows per horizontal task, turned pixel-major
constexpr size_t kChunkBytes = 256;   // bytes of a row per vertical task (64 pixels)

// Horizontal pass over one block of rows with 32-bit sums: any radius, any
// block height, no vector unit needed.
void rows_plain(const uint8_t* src, uint8_t* dst, size_t stride, uint32_t rows, uint32_t W, uint32_t r) {
  const Divider div(2 * r + 1);
  uint32_t sums[4];
  for (uint32_t j = 0; j < rows; ++j)
    run_lines(src + size_t(j) * stride, dst + size_t(j) * stride, 4, 4, 4, W, r, div, sums);
}

// Vertical pass over bytes [b0, b1) of every row, 32-bit sums.
void columns_plain(const uint8_t* src, uint8_t* dst, size_t stride, size_t b0, size_t b1, uint32_t H, uint32_t r) {
  const Divider div(2 * r + 1);
  uint32_t sums[kChunkBytes];
  for (size_t b = b0; b < b1; b += kChunkBytes) {
    const size_t lanes = std::min(kChunkBytes, b1 - b);
    run_lines(src + b, dst + b, stride, stride, lanes, H, r, div, sums);
  }
}

#if defined(__x86_64__)
__attribute__((target("avx2"), always_inline)) inline __m256i quotient(__m256i s, __m256i m, __m128i shift) {
  return _mm256_srl_epi16(_mm256_mulhi_epu16(s, m), shift);
}

// 32 bytes of two 16-bit quotient vectors, in lane order.
__attribute__((target("avx2"), always_inline)) inline __m256i pack_bytes(__m256i lo, __m256i hi) {
  return _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xD8);
}

__attribute__((target("avx2"), always_inline)) inline __m256i widen_lo(const uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
__attribute__((target("avx2"), always_inline)) inline __m256i widen_hi(const uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
}

// Horizontal pass over eight rows: the rows are turned pixel-major (pixel i
// of the eight rows side by side, 32 bytes) so one running sum of 32 16-bit
// lanes covers them all; every eight outputs are turned back into the rows.
// `in` holds W x 32 bytes.
__attribute__((target("avx2"))) void rows8_avx2(const uint8_t* src, uint8_t* dst, size_t stride, uint32_t W,
                                                uint32_t r, Div16 dv, uint8_t* __restrict in) {
  uint32_t i = 0;
  for (; i + 8 <= W; i += 8) transpose8(src + size_t(i) * 4, stride, in + size_t(i) * 32, 32);
  for (; i < W; ++i)
    for (uint32_t j = 0; j < 8; ++j) std::memcpy(in + size_t(i) * 32 + j * 4, src + size_t(j) * stride + size_t(i) * 4, 4);
  const __m256i m = _mm256_set1_epi16(int16_t(dv.m));
  const __m128i shift = _mm_cvtsi32_si128(dv.shift);
  const int64_t last = int64_t(W) - 1;
  __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
  for (int64_t k = -int64_t(r); k <= int64_t(r); ++k) {
    const uint8_t* q = in + size_t(std::clamp<int64_t>(k, 0, last)) * 32;
    lo = _mm256_add_epi16(lo, widen_lo(q));
    hi = _mm256_add_epi16(hi, widen_hi(q));
  }
  alignas(32) uint8_t stage[8 * 32];
  for (uint32_t p = 0; p < W; ++p) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(stage + (p & 7) * 32),
                       pack_bytes(quotient(lo, m, shift), quotient(hi, m, shift)));
    if ((p & 7) == 7) transpose8(stage, 32, dst + size_t(p - 7) * 4, stride);
    const uint8_t* add = in + size_t(std::min<int64_t>(int64_t(p) + r + 1, last)) * 32;
    const uint8_t* sub = in + size_t(std::max<int64_t>(int64_t(p) - r, 0)) * 32;
    lo = _mm256_sub_epi16(_mm256_add_epi16(lo, widen_lo(add)), widen_lo(sub));
    hi = _mm256_sub_epi16(_mm256_add_epi16(hi, widen_hi(add)), widen_hi(sub));
  }
  for (uint32_t p = W & ~7u; p < W; ++p)
    for (uint32_t j = 0; j < 8; ++j) std::memcpy(dst + size_t(j) * stride + size_t(p) * 4, stage + (p & 7) * 32 + j * 4, 4);
}

// Vertical pass over bytes [b0, b0 + 32 n) of rows [y0, y1). The running
// sums of 64 bytes of columns (four registers of 16-bit lanes) move down the
// band a row at a time; then the next 64 bytes. `src` holds the picture's
// rows from `first` on (those the band reads), `dst` all of them.
__attribute__((target("avx2"))) void columns_avx2(const uint8_t* src, uint32_t first, uint8_t* dst, size_t stride,
                                                  size_t b0, size_t n, uint32_t y0, uint32_t y1, uint32_t H,
                                                  uint32_t r, Div16 dv) {
  const __m256i m = _mm256_set1_epi16(int16_t(dv.m));
  const __m128i shift = _mm_cvtsi32_si128(dv.shift);
  const int64_t last = int64_t(H) - 1;
  for (size_t c = 0; c < n; c += 2) {
    const size_t b = b0 + c * 32;
    const bool two = c + 1 < n;  // a last odd 32 bytes go alone
    __m256i s0 = _mm256_setzero_si256(), s1 = s0, s2 = s0, s3 = s0;
    for (int64_t k = int64_t(y0) - r; k <= int64_t(y0) + r; ++k) {
      const uint8_t* q = src + size_t(std::clamp<int64_t>(k, 0, last) - first) * stride + b;
      s0 = _mm256_add_epi16(s0, widen_lo(q));
      s1 = _mm256_add_epi16(s1, widen_hi(q));
      if (two) {
        s2 = _mm256_add_epi16(s2, widen_lo(q + 32));
        s3 = _mm256_add_epi16(s3, widen_hi(q + 32));
      }
    }
    for (uint32_t p = y0; p < y1; ++p) {
      uint8_t* out = dst + size_t(p) * stride + b;
      const uint8_t* add = src + size_t(std::min<int64_t>(int64_t(p) + r + 1, last) - first) * stride + b;
      const uint8_t* sub = src + size_t(std::max<int64_t>(int64_t(p) - r, 0) - first) * stride + b;
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), pack_bytes(quotient(s0, m, shift), quotient(s1, m, shift)));
      s0 = _mm256_sub_epi16(_mm256_add_epi16(s0, widen_lo(add)), widen_lo(sub));
      s1 = _mm256_sub_epi16(_mm256_add_epi16(s1, widen_hi(add)), widen_hi(sub));
      if (two) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32),
                            pack_bytes(quotient(s2, m, shift), quotient(s3, m, shift)));
        s2 = _mm256_sub_epi16(_mm256_add_epi16(s2, widen_lo(add + 32)), widen_lo(sub + 32));
        s3 = _mm256_sub_epi16(_mm256_add_epi16(s3, widen_hi(add + 32)), widen_hi(sub + 32));
      }
    }
  }
}

// The vertical pass of a band read from its cached rows: row by row across
// the whole width, with the running sums of every byte column in `sums`
// (stride 16-bit values, which stay in the first-level cache), so every
// access runs along a row.
__attribute__((target("avx2"))) void band_columns_avx2(const uint8_t* src, uint32_t first, uint8_t* dst,
                                                       size_t stride, uint32_t y0, uint32_t y1, uint32_t H,
                                                       uint32_t r, Div16 dv, uint16_t* __restrict sums) {
  const __m256i m = _mm256_set1_epi16(int16_t(dv.m));
  const __m128i shift = _mm_cvtsi32_si128(dv.shift);
  const int64_t last = int64_t(H) - 1;
  const size_t n = stride / 32;
  __m256i* S = reinterpret_cast<__m256i*>(sums);
  for (size_t c = 0; c < 2 * n; ++c) _mm256_storeu_si256(S + c, _mm256_setzero_si256());
  for (int64_t k = int64_t(y0) - r; k <= int64_t(y0) + r; ++k) {
    const uint8_t* q = src + size_t(std::clamp<int64_t>(k, 0, last) - first) * stride;
    for (size_t c = 0; c < n; ++c) {
      _mm256_storeu_si256(S + 2 * c, _mm256_add_epi16(_mm256_loadu_si256(S + 2 * c), widen_lo(q + c * 32)));
      _mm256_storeu_si256(S + 2 * c + 1, _mm256_add_epi16(_mm256_loadu_si256(S + 2 * c + 1), widen_hi(q + c * 32)));
    }
  }
  for (uint32_t p = y0; p < y1; ++p) {
    uint8_t* out = dst + size_t(p) * stride;
    const uint8_t* add = src + size_t(std::min<int64_t>(int64_t(p) + r + 1, last) - first) * stride;
    const uint8_t* sub = src + size_t(std::max<int64_t>(int64_t(p) - r, 0) - first) * stride;
    for (size_t c = 0; c < n; ++c) {
      __m256i lo = _mm256_loadu_si256(S + 2 * c), hi = _mm256_loadu_si256(S + 2 * c + 1);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + c * 32),
                          pack_bytes(quotient(lo, m, shift), quotient(hi, m, shift)));
      lo = _mm256_sub_epi16(_mm256_add_epi16(lo, widen_lo(add + c * 32)), widen_lo(sub + c * 32));
      hi = _mm256_sub_epi16(_mm256_add_epi16(hi, widen_hi(add + c * 32)), widen_hi(sub + c * 32));
      _mm256_storeu_si256(S + 2 * c, lo);
      _mm256_storeu_si256(S + 2 * c + 1, hi);
    }
  }
}
#endif

}  // namespace

void box_pass_into(std::span<const uint8_t> src_span, std::span<uint8_t> dst_span, uint32_t W, uint32_t H,
                   uint32_t r, bool horizontal) {
  if (W == 0 || H == 0) return;
  const uint8_t* src = src_span.data();
  uint8_t* dst = dst_span.data();
  const size_t stride = size_t(W) * 4;
  [[maybe_unused]] const Div16 dv = div16(2 * r + 1);
#if defined(__x86_64__)
  const bool fast = kHasAvx2 && dv.ok;
#else
  const bool fast = false;
#endif
  if (horizontal) {
    const uint32_t blocks = (H + kBlockRows - 1) / kBlockRows;
    for_rows(0, blocks, stride * kBlockRows * 2, [&](uint32_t b) {
      const uint32_t y0 = b * kBlockRows, rows = std::min(kBlockRows, H - y0);
      const uint8_t* s = src + size_t(y0) * stride;
      uint8_t* d = dst + size_t(y0) * stride;
#if defined(__x86_64__)
      if (fast && rows == kBlockRows) {
        // Held only for this call, which starts no pool work of its own.
        thread_local std::vector<uint8_t> in;
        in.resize(size_t(W) * 32);
        return rows8_avx2(s, d, stride, W, r, dv, in.data());
      }
#endif
      rows_plain(s, d, stride, rows, W, r);
    });
    return;
  }
  // Vertical: tasks of a chunk of columns by a band of rows. Each band starts
  // its sums afresh (2r + 1 rows), so bands are kept a few windows tall.
  const size_t vec_bytes = fast ? stride / 32 * 32 : 0;
  const size_t chunks = (vec_bytes + kChunkBytes - 1) / kChunkBytes;
  const uint32_t band = std::max<uint32_t>(128, 4 * (2 * r + 1));
  const uint32_t bands = (H + band - 1) / band;
  for_rows(0, uint32_t(chunks * bands), size_t(band) * kChunkBytes * 3, [&](uint32_t t) {
#if defined(__x86_64__)
    const size_t c = t % chunks;
    const uint32_t y0 = uint32_t(t / chunks) * band, y1 = std::min(H, y0 + band);
    const size_t b0 = c * kChunkBytes, n = (std::min(vec_bytes, b0 + kChunkBytes) - b0) / 32;
    columns_avx2(src, 0, dst, stride, b0, n, y0, y1, H, r, dv);
#else
    (void)t;
#endif
  });
  // Columns the vector chunks leave (all of them without AVX2).
  if (vec_bytes < stride) {
    const size_t rest = stride - vec_bytes;
    const uint32_t tasks = uint32_t((rest + kChunkBytes - 1) / kChunkBytes);
    for_rows(0, tasks, size_t(H) * kChunkBytes * 3, [&](uint32_t t) {
      const size_t b0 = vec_bytes + size_t(t) * kChunkBytes;
      columns_plain(src, dst, stride, b0, std::min(stride, b0 + kChunkBytes), H, r);
    });
  }
}

void box_pass(std::span<uint8_t> buf, uint32_t W, uint32_t H, uint32_t r, bool horizontal,
              std::vector<uint8_t>& scratch) {
  scratch.assign(buf.begin(), buf.end());
  box_pass_into(scratch, buf, W, H, r, horizontal);
}

namespace {

#if defined(__x86_64__)
// One horizontal and one vertical pass in bands of rows, so the picture
// crosses memory once a pair rather than twice: each band runs the
// horizontal pass over its rows and the r + 1 rows around them (those its
// vertical sums read) into a buffer that stays in the core's cache, then the
// vertical pass from there into dst. The rows around are worked out by both
// neighbouring bands, with the same bytes.
// With `key`, each band's finished rows are keyed while still in cache.
void pair_in_bands(const uint8_t* src, uint8_t* dst, uint32_t W, uint32_t H, uint32_t r, Div16 dv,
                   const KeyPlan* key = nullptr) {
  const size_t stride = size_t(W) * 4;
  // A band and the 2r + 1 rows around it make whole blocks of the
  // horizontal kernel, so no row is worked out for nothing.
  const uint32_t around = 2 * r + 1;
  const uint32_t band = (std::max<uint32_t>(48, 8 * r) + around + kBlockRows - 1) / kBlockRows * kBlockRows - around;
  const uint32_t bands = (H + band - 1) / band;
  for_rows(0, bands, size_t(band) * stride * 4, [&](uint32_t t) {
    const uint32_t y0 = t * band, y1 = std::min(H, y0 + band);
    const uint32_t a = y0 > r ? y0 - r : 0;
    // The rows the vertical sums read, rounded up to whole blocks of the
    // horizontal kernel where the picture has them (extra rows are harmless).
    const uint32_t need = uint32_t(std::min<uint64_t>(uint64_t(y1) + r + 1, H)) - a;
    const uint32_t b = uint32_t(std::min<uint64_t>(uint64_t(a) + (need + kBlockRows - 1) / kBlockRows * kBlockRows, H));
    // Held only for this call, which starts no pool work of its own.
    thread_local std::vector<uint8_t> mid, in;
    thread_local std::vector<uint16_t> sums;
    mid.resize(size_t(b - a) * stride);
    in.resize(size_t(W) * 32);
    sums.resize(stride);
    uint32_t y = a;
    for (; y + kBlockRows <= b; y += kBlockRows)
      rows8_avx2(src + size_t(y) * stride, mid.data() + size_t(y - a) * stride, stride, W, r, dv, in.data());
    if (y < b) rows_plain(src + size_t(y) * stride, mid.data() + size_t(y - a) * stride, stride, b - y, W, r);
    band_columns_avx2(mid.data(), a, dst, stride, y0, y1, H, r, dv, sums.data());
    if (key)
      for (uint32_t p = y0; p < y1; ++p) key_row(dst + size_t(p) * stride, W, *key);
  });
}
#endif

}  // namespace

void blur(std::span<uint8_t> src, std::span<uint8_t> dst, uint32_t W, uint32_t H, uint32_t r,
          const ChromaKey* then_key) {
  if (W == 0 || H == 0) return;
#if defined(__x86_64__)
  const Div16 dv = div16(2 * r + 1);
  if (kHasAvx2 && dv.ok && W % 8 == 0) {
    const std::optional<KeyPlan> plan = then_key ? std::optional(plan_key(*then_key)) : std::nullopt;
    pair_in_bands(src.data(), dst.data(), W, H, r, dv);
    pair_in_bands(dst.data(), src.data(), W, H, r, dv);
    pair_in_bands(src.data(), dst.data(), W, H, r, dv, plan ? &*plan : nullptr);
    return;
  }
#endif
  for (int i = 0; i < 3; ++i) {
    box_pass_into(src, dst, W, H, r, true);
    box_pass_into(dst, src, W, H, r, false);
  }
  std::memcpy(dst.data(), src.data(), dst.size());
  if (then_key) chroma(dst, W, H, *then_key);
}

}  // namespace tavlin_1::engine::effects
