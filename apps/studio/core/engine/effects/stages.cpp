#include <algorithm>
#include <cmath>
#include <cstring>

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
  if (kHasAvx2) return apply_lut_avx2(R, G, B, W, lut);
#endif
  apply_lut(R, G, B, W, lut);
}

}  // namespace

void color(std::span<uint8_t> buf, uint32_t W, uint32_t H, const ColorCorrection& cc, const Lut* lut) {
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
      const __m256 o = _mm256_div_ps(_mm256_add_ps(c[0], c[O2]), _mm256_set1_ps(2.0f));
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

void chroma(std::span<uint8_t> buf, uint32_t W, uint32_t H, const ChromaKey& key) {
  const float kr = key.color[0] / 255.0f, kg = key.color[1] / 255.0f, kb = key.color[2] / 255.0f;
  const float cb_key = -0.1146f * kr - 0.3854f * kg + 0.5f * kb;
  const float cr_key = 0.5f * kr - 0.4542f * kg - 0.0458f * kb;
  const float threshold = std::clamp(key.similarity, 0.0f, 1.0f) * 0.4f;
  const float softness = std::clamp(key.smoothness, 0.001f, 1.0f) * 0.3f;
  const int spill_ch = kg >= kb ? 1 : 2;
  const float spill = key.spill;
  const size_t stride = size_t(W) * 4;
  const KeyParams params{cb_key, cr_key, threshold, softness};
  for_rows(0, H, stride * 2, [&](uint32_t y) {
    thread_local std::vector<float> kept_buf;
    kept_buf.resize(W);
    float* kept = kept_buf.data();
    uint8_t* row = buf.data() + size_t(y) * stride;
#if defined(__x86_64__)
    if (kHasAvx2) {
      if (spill_ch == 1) key_row_avx2<1>(row, kept, W, params, spill);
      else key_row_avx2<2>(row, kept, W, params, spill);
      return;
    }
#endif
    key_factors(row, kept, W, params);
    key_alpha(row, kept, W);
    if (!(spill > 0.0f)) return;
    if (spill_ch == 1) key_spill<1>(row, kept, W, spill);
    else key_spill<2>(row, kept, W, spill);
  });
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

constexpr uint32_t kStrip = 32;  // columns per vertical task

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

void box_pass(std::span<uint8_t> buf, uint32_t W, uint32_t H, uint32_t r, bool horizontal,
              std::vector<uint8_t>& scratch) {
  (void)scratch;
  if (W == 0 || H == 0) return;
  const Divider div(2 * r + 1);
  const size_t stride = size_t(W) * 4;
  if (horizontal) {
    // Blocks of rows are turned pixel-major (pixel i of every row of the
    // block side by side) so one running sum covers all their lanes at once.
    constexpr uint32_t kRows = 8;
    const uint32_t blocks = (H + kRows - 1) / kRows;
    for_rows(0, blocks, stride * kRows * 2, [&](uint32_t b) {
      thread_local std::vector<uint8_t> in, out;
      thread_local std::vector<uint32_t> sums;
      const uint32_t y0 = b * kRows, rows = std::min(kRows, H - y0);
      const size_t lanes = size_t(rows) * 4;
      in.resize(lanes * W);
      out.resize(lanes * W);
      sums.resize(lanes);
      uint32_t done = 0;  // pixels of each row moved by whole 8 x 8 tiles
      uint8_t* base = buf.data() + size_t(y0) * stride;
#if defined(__x86_64__)
      if (kHasAvx2 && rows == kRows)
        for (; done + 8 <= W; done += 8) transpose8(base + size_t(done) * 4, stride, in.data() + done * lanes, lanes);
#endif
      for (uint32_t j = 0; j < rows; ++j) {
        const uint8_t* row = base + size_t(j) * stride;
        for (uint32_t i = done; i < W; ++i)
          std::memcpy(in.data() + size_t(i) * lanes + j * 4, row + size_t(i) * 4, 4);
      }
      run_lines(in.data(), out.data(), lanes, lanes, lanes, W, r, div, sums.data());
#if defined(__x86_64__)
      if (done > 0)
        for (uint32_t i = 0; i < done; i += 8) transpose8(out.data() + i * lanes, lanes, base + size_t(i) * 4, stride);
#endif
      for (uint32_t j = 0; j < rows; ++j) {
        uint8_t* row = base + size_t(j) * stride;
        for (uint32_t i = done; i < W; ++i)
          std::memcpy(row + size_t(i) * 4, out.data() + size_t(i) * lanes + j * 4, 4);
      }
    });
    return;
  }
  // Vertical: strips of columns, each copied out and filtered row by row so
  // the reads stay in cache.
  const uint32_t strips = (W + kStrip - 1) / kStrip;
  for_rows(0, strips, size_t(H) * kStrip * 8, [&](uint32_t s) {
    thread_local std::vector<uint8_t> strip;
    thread_local std::vector<uint32_t> sums;
    const uint32_t x0 = s * kStrip, cw = std::min(kStrip, W - x0);
    const size_t lanes = size_t(cw) * 4;
    strip.resize(lanes * H);
    for (uint32_t y = 0; y < H; ++y)
      std::memcpy(strip.data() + size_t(y) * lanes, buf.data() + size_t(y) * stride + size_t(x0) * 4, lanes);
    sums.resize(lanes);
    // Reads come from the strip copy; results go straight back in place.
    run_lines(strip.data(), buf.data() + size_t(x0) * 4, lanes, stride, lanes, H, r, div, sums.data());
  });
}

}  // namespace tavlin_1::engine::effects
