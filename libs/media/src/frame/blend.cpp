// Vector forms of blend_span. x86-64 always has SSE2; AVX2 is chosen at run
// time. Every form computes exactly blend_pixel's bytes.
#include "blend.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tavlin_media::detail {
namespace {

// Blends, copies and averages runs of four-byte pixels for the rest of the frame code. The three
// entry points at the end, blend_span, gather_span and mean4_span, each pass a whole run to one
// implementation, picked by processor on x86-64 and scalar elsewhere. The wide loops take full
// blocks and hand the remainder to a narrower form, ending in the scalar one, so all forms must
// agree byte for byte or a pixel would change with its place in the run. No form checks bounds:
// the caller guarantees n pixels at the destination and readable sources.
void blend_scalar(uint8_t* d, const uint8_t* s, uint32_t n, uint32_t level) {
  for (uint32_t i = 0; i < n; ++i, d += 4, s += 4) {
    uint32_t sp;
    std::memcpy(&sp, s, 4);
    const uint32_t alpha = div255((sp >> 24) * level);
    if (alpha != 0) blend_pixel(d, sp, alpha);
  }
}

// Goes through memcpy because the byte offsets need not be aligned for a uint32_t.
inline uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Truncated mean of four RGBA pixels, channel by channel; lane sums stay
// below 1024, so the 16-bit lanes never carry.
inline uint32_t mean4(uint32_t p, uint32_t q, uint32_t r, uint32_t s) {
  const uint32_t m = 0x00FF00FFu;
  const uint32_t rb = (p & m) + (q & m) + (r & m) + (s & m);
  const uint32_t ga = ((p >> 8) & m) + ((q >> 8) & m) + ((r >> 8) & m) + ((s >> 8) & m);
  // The shift pushes the upper lane's two low bits into the top of the lower lane, and the mask
  // removes them. Channel values 1, 2, 2, 2 sum to 7 and give 1.
  return ((rb >> 2) & m) | (((ga >> 2) & m) << 8);
}

// Offsets are in bytes from row, not pixels: offset 8 copies the third pixel. They may repeat or
// run in any order.
void gather_scalar(uint8_t* d, const uint8_t* row, const uint32_t* off, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) std::memcpy(d + size_t(i) * 4, row + off[i], 4);
}

// Output pixel i averages the pixels at offsets a[i] and b[i] in both rows; with a[i] equal to
// b[i] it is a mean of the two rows only.
void mean4_scalar(uint8_t* d, const uint8_t* r0, const uint8_t* r1, const uint32_t* a, const uint32_t* b,
                  uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t v = mean4(load32(r0 + a[i]), load32(r0 + b[i]), load32(r1 + a[i]), load32(r1 + b[i]));
    std::memcpy(d + size_t(i) * 4, &v, 4);
  }
}

#if defined(__x86_64__)

__attribute__((target("avx2"))) void gather_avx2(uint8_t* d, const uint8_t* row, const uint32_t* off,
                                                 uint32_t n) {
  const auto* base = reinterpret_cast<const int*>(row);
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i idx = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(off + i));
    // Scale 1 keeps the offsets in bytes. The gather reads its indices as signed 32-bit numbers,
    // so offsets must stay below 2^31 to match the scalar form.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + size_t(i) * 4), _mm256_i32gather_epi32(base, idx, 1));
  }
  _mm256_zeroupper();  // see blend_avx2
  // Handles the last 0 to 7 pixels. Only d and off advance, since offsets count from the start of
  // the row.
  gather_scalar(d + size_t(i) * 4, row, off + i, n - i);
}

__attribute__((target("avx2"))) void mean4_avx2(uint8_t* d, const uint8_t* r0, const uint8_t* r1,
                                                const uint32_t* a, const uint32_t* b, uint32_t n) {
  const auto* b0 = reinterpret_cast<const int*>(r0);
  const auto* b1 = reinterpret_cast<const int*>(r1);
  const __m256i zero = _mm256_setzero_si256();
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i ia = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
    const __m256i ib = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
    const __m256i p = _mm256_i32gather_epi32(b0, ia, 1), q = _mm256_i32gather_epi32(b0, ib, 1);
    const __m256i r = _mm256_i32gather_epi32(b1, ia, 1), s = _mm256_i32gather_epi32(b1, ib, 1);
    // Widens the channels to 16 bits before adding, as four bytes can sum to 1020. Unpacking works
    // within each 128-bit half, so lo holds pixels 0, 1, 4, 5 and hi holds 2, 3, 6, 7; the pack
    // below works the same way and restores the order.
    const __m256i lo =
        _mm256_add_epi16(_mm256_add_epi16(_mm256_unpacklo_epi8(p, zero), _mm256_unpacklo_epi8(q, zero)),
                         _mm256_add_epi16(_mm256_unpacklo_epi8(r, zero), _mm256_unpacklo_epi8(s, zero)));
    const __m256i hi =
        _mm256_add_epi16(_mm256_add_epi16(_mm256_unpackhi_epi8(p, zero), _mm256_unpackhi_epi8(q, zero)),
                         _mm256_add_epi16(_mm256_unpackhi_epi8(r, zero), _mm256_unpackhi_epi8(s, zero)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + size_t(i) * 4),
                        _mm256_packus_epi16(_mm256_srli_epi16(lo, 2), _mm256_srli_epi16(hi, 2)));
  }
  _mm256_zeroupper();  // see blend_avx2
  mean4_scalar(d + size_t(i) * 4, r0, r1, a + i, b + i, n - i);
}

// 16-bit lanes: (x + 1 + (x >> 8)) >> 8, exact for x <= 65025.
inline __m128i div255_epu16(__m128i x) {
  return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x, _mm_set1_epi16(1)), _mm_srli_epi16(x, 8)), 8);
}

// level must be 0 to 255, so that its product with a source alpha fits 16 bits.
void blend_sse2(uint8_t* d, const uint8_t* s, uint32_t n, uint32_t level) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lvl = _mm_set1_epi32(int(level));
  const __m128i c255 = _mm_set1_epi16(255);
  const __m128i amask = _mm_set1_epi32(int(0xFF000000u));
  uint32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i * 4));
    const __m128i sa = _mm_srli_epi32(sv, 24);
    // Whole block transparent: nothing changes.
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(sa, zero)) == 0xFFFF) continue;
    const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i * 4));
    const __m128i a32 = div255_epu16(_mm_mullo_epi16(sa, lvl));  // alpha in low 16 bits
    // Copies each pixel's alpha into both halves of its 32-bit lane; the unpacks then spread it
    // over four 16-bit lanes, one per channel, in the pixel order of slo and shi.
    const __m128i a2 = _mm_or_si128(a32, _mm_slli_epi32(a32, 16));
    const __m128i alo = _mm_unpacklo_epi32(a2, a2);
    const __m128i ahi = _mm_unpackhi_epi32(a2, a2);
    const __m128i blo = _mm_sub_epi16(c255, alo);
    const __m128i bhi = _mm_sub_epi16(c255, ahi);
    // With source alpha forced to 255, the colour formula also yields the source-over alpha, a +
    // da * (255 - a) / 255. The real alpha is already in a32.
    const __m128i s1 = _mm_or_si128(sv, amask);
    const __m128i slo = _mm_unpacklo_epi8(s1, zero), shi = _mm_unpackhi_epi8(s1, zero);
    const __m128i dlo = _mm_unpacklo_epi8(dv, zero), dhi = _mm_unpackhi_epi8(dv, zero);
    // The weights add up to 255, so the sum never exceeds 65025. Source 200 over 100 at alpha 128
    // is 25600 + 12700 = 38300, giving 150. At alpha 0 the result is exactly the old byte, so
    // transparent pixels in a mixed block stay as they were, as in the scalar form.
    const __m128i rlo = div255_epu16(_mm_add_epi16(_mm_mullo_epi16(slo, alo), _mm_mullo_epi16(dlo, blo)));
    const __m128i rhi = div255_epu16(_mm_add_epi16(_mm_mullo_epi16(shi, ahi), _mm_mullo_epi16(dhi, bhi)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i * 4), _mm_packus_epi16(rlo, rhi));
  }
  blend_scalar(d + i * 4, s + i * 4, n - i, level);
}

__attribute__((target("avx2"))) inline __m256i div255_epu16_avx2(__m256i x) {
  return _mm256_srli_epi16(
      _mm256_add_epi16(_mm256_add_epi16(x, _mm256_set1_epi16(1)), _mm256_srli_epi16(x, 8)), 8);
}

// The SSE2 steps on eight pixels. Unpacks and the pack both stay within 128-bit halves, so no
// permute is needed to keep pixel order.
__attribute__((target("avx2"))) void blend_avx2(uint8_t* d, const uint8_t* s, uint32_t n, uint32_t level) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i lvl = _mm256_set1_epi32(int(level));
  const __m256i c255 = _mm256_set1_epi16(255);
  const __m256i amask = _mm256_set1_epi32(int(0xFF000000u));
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i * 4));
    const __m256i sa = _mm256_srli_epi32(sv, 24);
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(sa, zero)) == -1) continue;
    const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i * 4));
    const __m256i a32 = div255_epu16_avx2(_mm256_mullo_epi16(sa, lvl));
    const __m256i a2 = _mm256_or_si256(a32, _mm256_slli_epi32(a32, 16));
    const __m256i alo = _mm256_unpacklo_epi32(a2, a2);
    const __m256i ahi = _mm256_unpackhi_epi32(a2, a2);
    const __m256i blo = _mm256_sub_epi16(c255, alo);
    const __m256i bhi = _mm256_sub_epi16(c255, ahi);
    const __m256i s1 = _mm256_or_si256(sv, amask);
    const __m256i slo = _mm256_unpacklo_epi8(s1, zero), shi = _mm256_unpackhi_epi8(s1, zero);
    const __m256i dlo = _mm256_unpacklo_epi8(dv, zero), dhi = _mm256_unpackhi_epi8(dv, zero);
    const __m256i rlo =
        div255_epu16_avx2(_mm256_add_epi16(_mm256_mullo_epi16(slo, alo), _mm256_mullo_epi16(dlo, blo)));
    const __m256i rhi =
        div255_epu16_avx2(_mm256_add_epi16(_mm256_mullo_epi16(shi, ahi), _mm256_mullo_epi16(dhi, bhi)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i * 4), _mm256_packus_epi16(rlo, rhi));
  }
  // Every way out of AVX2 code clears the upper halves of the vector
  // registers first. The compiler does not when the tail is a jump to
  // non-VEX code (here the SSE2 form), and dirty upper halves make every
  // later SSE instruction on this thread slow (pixman's, the C library's).
  _mm256_zeroupper();
  // A run of 15 is split into 8 pixels here, 4 in the SSE2 loop and 3 in the scalar one.
  blend_sse2(d + i * 4, s + i * 4, n - i, level);
}

bool has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
#endif

}  // namespace

#if defined(__x86_64__)
// The AVX2 forms when the processor has them, chosen once.
void blend_span(uint8_t* d, const uint8_t* s, uint32_t n, uint32_t level) {
  // The static is initialised once even when threads race to the first call. The AVX2 functions
  // are compiled for that instruction set individually, so they may be reached only behind this
  // test.
  static const auto fn = has_avx2() ? blend_avx2 : blend_sse2;
  fn(d, s, n, level);
}
void gather_span(uint8_t* d, const uint8_t* row, const uint32_t* offsets, uint32_t n) {
  static const auto fn = has_avx2() ? gather_avx2 : gather_scalar;
  fn(d, row, offsets, n);
}
void mean4_span(uint8_t* d, const uint8_t* r0, const uint8_t* r1, const uint32_t* a, const uint32_t* b,
                uint32_t n) {
  static const auto fn = has_avx2() ? mean4_avx2 : mean4_scalar;
  fn(d, r0, r1, a, b, n);
}
#else
void blend_span(uint8_t* d, const uint8_t* s, uint32_t n, uint32_t level) { blend_scalar(d, s, n, level); }
void gather_span(uint8_t* d, const uint8_t* row, const uint32_t* offsets, uint32_t n) {
  gather_scalar(d, row, offsets, n);
}
void mean4_span(uint8_t* d, const uint8_t* r0, const uint8_t* r1, const uint32_t* a, const uint32_t* b,
                uint32_t n) {
  mean4_scalar(d, r0, r1, a, b, n);
}
#endif

}  // namespace tavlin_media::detail
