// The box blur: running sums along rows and columns, exact integer
// division, and the three pairs of passes worked in cache-sized bands.
#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "tavlin_media/pool.hpp"
#include "tavlin_studio/engine/effects.hpp"
#include "tavlin_studio/engine/effects/kernels.hpp"

namespace tavlin_1::engine::effects {

using namespace detail;
using tavlin_media::for_rows;

namespace {

// floor(s / d) as a multiply: exact while 255 x d x d < 2^32 (radius up to
// 2051), which covers every sum a line of bytes can make.
struct Divider {
  explicit Divider(uint32_t d)
      : d(d),
        m(uint32_t(((uint64_t(1) << 32) + d - 1) / d)),
        fast(uint64_t(255) * d * d < (uint64_t(1) << 32)) {}
  uint32_t operator()(uint32_t s) const { return fast ? uint32_t((uint64_t(s) * m) >> 32) : s / d; }
  uint32_t d, m;
  bool fast;
};

// Running-sum box filter over `lanes` interleaved byte lanes at once: line
// element i of lane k is src[i * pitch + k]; dst is laid out with dst_pitch.
STUDIO_BODY void run_lines_body(const uint8_t* __restrict src, uint8_t* __restrict dst, size_t pitch,
                                size_t dst_pitch, size_t lanes, uint32_t n, uint32_t r, const Divider& div,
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
STUDIO_DISPATCHED(run_lines,
                  (const uint8_t* src, uint8_t* dst, size_t pitch, size_t dst_pitch, size_t lanes, uint32_t n,
                   uint32_t r, const Divider& div, uint32_t* sums),
                  (src, dst, pitch, dst_pitch, lanes, n, r, div, sums))

#if defined(__x86_64__)
// 8 x 8 transpose of 32-bit pixels: row j of the result is pixel j of each
// of the eight source rows. src rows are src_pitch bytes apart, dst rows
// dst_pitch bytes.
__attribute__((target("avx2"))) void transpose8(const uint8_t* src, size_t src_pitch, uint8_t* dst,
                                                size_t dst_pitch) {
  __m256i r[8];
  for (int j = 0; j < 8; ++j)
    r[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + j * src_pitch));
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

constexpr uint32_t kBlockRows = 8;   // rows per horizontal task, turned pixel-major
constexpr size_t kChunkBytes = 256;  // bytes of a row per vertical task (64 pixels)

// Horizontal pass over one block of rows with 32-bit sums: any radius, any
// block height, no vector unit needed.
void rows_plain(const uint8_t* src, uint8_t* dst, size_t stride, uint32_t rows, uint32_t W, uint32_t r) {
  const Divider div(2 * r + 1);
  uint32_t sums[4];
  for (uint32_t j = 0; j < rows; ++j)
    run_lines(src + size_t(j) * stride, dst + size_t(j) * stride, 4, 4, 4, W, r, div, sums);
}

// Vertical pass over bytes [b0, b1) of every row, 32-bit sums.
void columns_plain(const uint8_t* src, uint8_t* dst, size_t stride, size_t b0, size_t b1, uint32_t H,
                   uint32_t r) {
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
    for (uint32_t j = 0; j < 8; ++j)
      std::memcpy(in + size_t(i) * 32 + j * 4, src + size_t(j) * stride + size_t(i) * 4, 4);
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
    for (uint32_t j = 0; j < 8; ++j)
      std::memcpy(dst + size_t(j) * stride + size_t(p) * 4, stage + (p & 7) * 32 + j * 4, 4);
}

// Vertical pass over bytes [b0, b0 + 32 n) of rows [y0, y1). The running
// sums of 64 bytes of columns (four registers of 16-bit lanes) move down the
// band a row at a time; then the next 64 bytes. `src` holds the picture's
// rows from `first` on (those the band reads), `dst` all of them.
__attribute__((target("avx2"))) void columns_avx2(const uint8_t* src, uint32_t first, uint8_t* dst,
                                                  size_t stride, size_t b0, size_t n, uint32_t y0,
                                                  uint32_t y1, uint32_t H, uint32_t r, Div16 dv) {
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
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                          pack_bytes(quotient(s0, m, shift), quotient(s1, m, shift)));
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
      _mm256_storeu_si256(S + 2 * c + 1,
                          _mm256_add_epi16(_mm256_loadu_si256(S + 2 * c + 1), widen_hi(q + c * 32)));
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
  const bool fast = isa() >= Isa::V3 && dv.ok;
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
// With `colour`, the source rows are coloured on the way in, a block of
// rows at a time (bands are then taller, so fewer rows are coloured twice).
void pair_in_bands(const uint8_t* src, uint8_t* dst, uint32_t W, uint32_t H, uint32_t r, Div16 dv,
                   const KeyPlan* key = nullptr, const ColorPlan* colour = nullptr) {
  const size_t stride = size_t(W) * 4;
  // A band and the 2r + 1 rows around it make whole blocks of the
  // horizontal kernel, so no row is worked out for nothing.
  const uint32_t around = 2 * r + 1;
  const uint32_t band =
      (std::max<uint32_t>(colour ? 96 : 48, 8 * r) + around + kBlockRows - 1) / kBlockRows * kBlockRows -
      around;
  const uint32_t bands = (H + band - 1) / band;
  for_rows(0, bands, size_t(band) * stride * 4, [&](uint32_t t) {
    const uint32_t y0 = t * band, y1 = std::min(H, y0 + band);
    const uint32_t a = y0 > r ? y0 - r : 0;
    // The rows the vertical sums read, rounded up to whole blocks of the
    // horizontal kernel where the picture has them (extra rows are harmless).
    const uint32_t need = uint32_t(std::min<uint64_t>(uint64_t(y1) + r + 1, H)) - a;
    const uint32_t b =
        uint32_t(std::min<uint64_t>(uint64_t(a) + (need + kBlockRows - 1) / kBlockRows * kBlockRows, H));
    // Held only for this call, which starts no pool work of its own.
    thread_local std::vector<uint8_t> mid, in, block;
    thread_local std::vector<uint16_t> sums;
    mid.resize(size_t(b - a) * stride);
    in.resize(size_t(W) * 32);
    sums.resize(stride);
    if (colour) block.resize(size_t(kBlockRows) * stride);
    // The rows [y, y + n) of the source, coloured into `block` when asked.
    auto rows_of = [&](uint32_t y, uint32_t n) {
      if (!colour) return src + size_t(y) * stride;
      for (uint32_t j = 0; j < n; ++j)
        color_row(src + size_t(y + j) * stride, block.data() + size_t(j) * stride, W, *colour);
      return static_cast<const uint8_t*>(block.data());
    };
    uint32_t y = a;
    for (; y + kBlockRows <= b; y += kBlockRows)
      rows8_avx2(rows_of(y, kBlockRows), mid.data() + size_t(y - a) * stride, stride, W, r, dv, in.data());
    if (y < b) rows_plain(rows_of(y, b - y), mid.data() + size_t(y - a) * stride, stride, b - y, W, r);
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
  if (isa() >= Isa::V3 && dv.ok && W % 8 == 0) {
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

void color_blur(std::span<const uint8_t> src, std::span<uint8_t> scratch, std::span<uint8_t> dst, uint32_t W,
                uint32_t H, const ColorCorrection& cc, const Lut* lut, uint32_t r,
                const ChromaKey* then_key) {
  if (W == 0 || H == 0) return;
#if defined(__x86_64__)
  const Div16 dv = div16(2 * r + 1);
  if (isa() >= Isa::V3 && dv.ok && W % 8 == 0) {
    const std::optional<KeyPlan> key = then_key ? std::optional(plan_key(*then_key)) : std::nullopt;
    const ColorPlan colour = plan_color(cc, lut);
    pair_in_bands(src.data(), dst.data(), W, H, r, dv, nullptr, &colour);
    pair_in_bands(dst.data(), scratch.data(), W, H, r, dv);
    pair_in_bands(scratch.data(), dst.data(), W, H, r, dv, key ? &*key : nullptr);
    return;
  }
#endif
  color_into(src, scratch, W, H, cc, lut);
  blur(scratch, dst, W, H, r, then_key);
}

}  // namespace tavlin_1::engine::effects
