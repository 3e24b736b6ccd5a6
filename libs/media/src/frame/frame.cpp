#include "tavlin_media/frame.hpp"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "blend.hpp"
#include "halve.hpp"
#include "tavlin/util.hpp"
#include "tavlin_media/pool.hpp"

namespace tavlin_media {

using detail::blend_span;

namespace {

// Pixels gathered per chunk when a scaled source row is blended: the gather
// buffer lives on the stack of the row task (no allocation per row).
constexpr uint32_t kChunk = 256;

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }  // NaN stays NaN

// The other frame of wipe/dissolve at this frame's size: itself when the
// sizes agree, else stretched over opaque black into `fitted`.
const Frame& fit(const Frame& self, const Frame& other, Frame& fitted) {
  if (other.width == self.width && other.height == self.height) return other;
  fitted = Frame::solid(self.width, self.height, {0, 0, 0, 255});
  fitted.draw(other, {0, 0, 1, 1}, 1.0f);
  return fitted;
}

// Column tables of scale_into and draw (byte offsets into a source row),
// kept between calls and keyed by the geometry they were built for, so a
// geometry drawn every tick (the mixer's tiles and overlays) finds its table
// filled and nothing is allocated once the cache is warm.
//
// A call takes a table out of the cache for its whole run and gives it back
// at the end: a table is never shared by two calls in flight, whether on
// two threads or nested on one (a thread waiting inside for_rows may run
// another frame task, which may scale or draw in turn).
struct ColumnTable {
  // key[0] is 0 for scale_into and 2 * source width + 1 for draw.
  std::array<uint64_t, 4> key{};
  bool filled = false;
  std::vector<uint32_t> cols;
};

class TableCache {
 public:
  TableCache() { idle_.reserve(kKept); }

  // A table for `key`: the cached one when there is one (filled), else an
  // idle table of another geometry (capacity kept, refilled by the caller),
  // else a new one. Null only when memory runs out.
  std::unique_ptr<ColumnTable> take(const std::array<uint64_t, 4>& key) {
    {
      std::lock_guard lock(mutex_);
      for (size_t i = idle_.size(); i-- > 0;)
        if (idle_[i]->key == key) return pop(i);
      // Reuse the table idle longest: the front, as tables go back at the end.
      if (idle_.size() == kKept) {
        auto t = pop(0);
        t->filled = false;
        t->key = key;
        return t;
      }
    }
    try {
      auto t = std::make_unique<ColumnTable>();
      t->key = key;
      return t;
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }

  void give(std::unique_ptr<ColumnTable> t) {
    // A table for a freak width (beyond any output or input size) is not
    // worth keeping; it is freed here, outside the lock.
    if (t->cols.capacity() > kLargestKept) return;
    std::lock_guard lock(mutex_);
    if (idle_.size() < kKept) idle_.push_back(std::move(t));  // capacity reserved: no allocation
    // else: more tables in flight than the cache keeps; this one is freed.
  }

 private:
  // Distinct geometries kept: the mixer's tick uses a few dozen at most.
  static constexpr size_t kKept = 64;
  // Entries of the largest table kept: scaling to 16384 columns (2 * 16384 + 1).
  static constexpr size_t kLargestKept = 2 * 16384 + 1;

  std::unique_ptr<ColumnTable> pop(size_t i) {
    auto t = std::move(idle_[i]);
    idle_.erase(idle_.begin() + ptrdiff_t(i));
    return t;
  }

  std::mutex mutex_;  // guards idle_
  std::vector<std::unique_ptr<ColumnTable>> idle_;
};

// Never destroyed: frames may be scaled from other static destructors.
TableCache& table_cache() {
  static TableCache* const cache = new TableCache;
  return *cache;
}

// A table taken for one call, given back when the call ends.
class TableLease {
 public:
  explicit TableLease(const std::array<uint64_t, 4>& key) : table_(table_cache().take(key)) {}
  ~TableLease() {
    if (table_) table_cache().give(std::move(table_));
  }
  TableLease(const TableLease&) = delete;
  TableLease& operator=(const TableLease&) = delete;

  ColumnTable* get() const { return table_.get(); }

 private:
  std::unique_ptr<ColumnTable> table_;
};

// Sizes the table to n entries, or false when memory runs out (the table is
// then marked unfilled so no later call trusts its contents).
bool size_table(ColumnTable& t, size_t n) {
  try {
    t.cols.resize(n);
    return true;
  } catch (const std::bad_alloc&) {
    t.filled = false;
    return false;
  }
}

}  // namespace

std::optional<uint32_t> Frame::byte_count(uint32_t width, uint32_t height) {
  const auto px = tavlin::checked_mul<uint64_t>(width, height);
  if (!px || *px > UINT32_MAX / 4) return std::nullopt;
  return uint32_t(*px * 4);
}

tavlin::Result<Frame> Frame::try_make(uint32_t width, uint32_t height) {
  const auto bytes = byte_count(width, height);
  if (!bytes) return tavlin::fail("frame of {} x {} pixels is too large", width, height);
  Frame f;
  try {
    f.data.resize(*bytes);
  } catch (const std::bad_alloc&) {
    return tavlin::fail("out of memory for a frame of {} x {} pixels", width, height);
  } catch (const std::length_error&) {
    return tavlin::fail("frame of {} x {} pixels is too large", width, height);
  }
  f.width = width;
  f.height = height;
  return f;
}

tavlin::Result<Frame> Frame::try_solid(uint32_t width, uint32_t height, Rgba colour) {
  auto f = try_make(width, height);
  if (!f || f->empty()) return f;  // no pixels to fill
  uint32_t px;
  std::memcpy(&px, colour.data(), 4);
  if (px != 0) {
    uint8_t* d = f->data.data();
    // Fill the first row, then copy it down.
    const size_t stride = f->stride();
    for (uint32_t x = 0; x < width; ++x) std::memcpy(d + size_t(x) * 4, &px, 4);
    for (uint32_t y = 1; y < height; ++y) std::memcpy(d + y * stride, d, stride);
  }
  return f;
}

tavlin::Result<Frame> Frame::from_bytes(uint32_t width, uint32_t height, std::vector<uint8_t> bytes) {
  const auto n = byte_count(width, height);
  if (!n) return tavlin::fail("frame of {} x {} pixels is too large", width, height);
  if (bytes.size() != *n)
    return tavlin::fail("{} bytes for a frame of {} x {} pixels, expected {}", bytes.size(), width, height,
                        *n);
  Frame f;
  f.width = width;
  f.height = height;
  f.data = std::move(bytes);
  return f;
}

Frame Frame::make(uint32_t width, uint32_t height) {
  auto f = try_make(width, height);
  return f ? std::move(*f) : Frame{};
}

Frame Frame::solid(uint32_t width, uint32_t height, Rgba colour) {
  auto f = try_solid(width, height, colour);
  return f ? std::move(*f) : Frame{};
}

Rgba Frame::pixel(uint32_t x, uint32_t y) const {
  assert(x < width && y < height);
  const uint8_t* p = row(y) + size_t(x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// ---- scaled ------------------------------------------------------------

namespace {

// First and middle sample of the source footprint of destination index i
// when n_src samples map onto n_dst.
struct Taps {
  uint32_t a, b;
};
Taps taps(uint64_t i, uint64_t n_src, uint64_t n_dst) {
  const uint64_t v0 = i * n_src / n_dst;
  uint64_t v1 = (i + 1) * n_src / n_dst;
  v1 = std::min(std::max(v1, v0 + 1), n_src);
  const uint64_t n = v1 - v0;
  uint64_t vb = n >= 2 ? v0 + (n + 1) / 2 : v0;
  return {uint32_t(std::min(v0, n_src - 1)), uint32_t(std::min(vb, n_src - 1))};
}

// Truncated mean of four RGBA pixels, channel by channel. Lane sums stay
// below 1024, so the 16-bit lanes never carry.
inline uint32_t mean4(uint32_t p, uint32_t q, uint32_t r, uint32_t s) {
  const uint32_t m = 0x00FF00FFu;
  const uint32_t rb = (p & m) + (q & m) + (r & m) + (s & m);
  const uint32_t ga = ((p >> 8) & m) + ((q >> 8) & m) + ((r >> 8) & m) + ((s >> 8) & m);
  return ((rb >> 2) & m) | (((ga >> 2) & m) << 8);
}

inline uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

// ---- halving -------------------------------------------------------------

namespace detail {
namespace {

void halve_plain(uint8_t* d, const uint8_t* r0, const uint8_t* r1, uint32_t w) {
  for (uint32_t x = 0; x < w; ++x) {
    const uint32_t v = mean4(load32(r0 + size_t(x) * 8), load32(r0 + size_t(x) * 8 + 4),
                             load32(r1 + size_t(x) * 8), load32(r1 + size_t(x) * 8 + 4));
    std::memcpy(d + size_t(x) * 4, &v, 4);
  }
}

#if defined(__x86_64__)
// Four output pixels per step: both rows widened to 16-bit lanes, added,
// then horizontal neighbours added.
void halve_sse2(uint8_t* d, const uint8_t* r0, const uint8_t* r1, uint32_t w) {
  uint32_t x = 0;
  const __m128i zero = _mm_setzero_si128();
  for (; x + 4 <= w; x += 4) {
    const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + size_t(x) * 8));
    const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + size_t(x) * 8 + 16));
    const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + size_t(x) * 8));
    const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + size_t(x) * 8 + 16));
    // Vertical sums of source pixels 0-1, 2-3, 4-5, 6-7 in 16-bit lanes.
    const __m128i v0 = _mm_add_epi16(_mm_unpacklo_epi8(a0, zero), _mm_unpacklo_epi8(b0, zero));
    const __m128i v1 = _mm_add_epi16(_mm_unpackhi_epi8(a0, zero), _mm_unpackhi_epi8(b0, zero));
    const __m128i v2 = _mm_add_epi16(_mm_unpacklo_epi8(a1, zero), _mm_unpacklo_epi8(b1, zero));
    const __m128i v3 = _mm_add_epi16(_mm_unpackhi_epi8(a1, zero), _mm_unpackhi_epi8(b1, zero));
    // Add horizontal neighbours: output pixels 0-1 and 2-3.
    const __m128i o01 = _mm_add_epi16(_mm_unpacklo_epi64(v0, v1), _mm_unpackhi_epi64(v0, v1));
    const __m128i o23 = _mm_add_epi16(_mm_unpacklo_epi64(v2, v3), _mm_unpackhi_epi64(v2, v3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + size_t(x) * 4),
                     _mm_packus_epi16(_mm_srli_epi16(o01, 2), _mm_srli_epi16(o23, 2)));
  }
  halve_plain(d + size_t(x) * 4, r0 + size_t(x) * 8, r1 + size_t(x) * 8, w - x);
}

// Eight output pixels per step. A byte shuffle puts each channel of two
// neighbouring source pixels side by side, so one multiply-add by ones
// gives their sums in 16-bit lanes (at most 510: no saturation); the two
// rows' sums are added (at most 1020) and shifted, which is the truncated
// mean. Packing works within 128-bit halves, so the 64-bit quarters are put
// back in order before the store.
__attribute__((target("avx2"))) inline __m256i pair_sums(const uint8_t* p, __m256i pairs, __m256i ones) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  return _mm256_maddubs_epi16(_mm256_shuffle_epi8(v, pairs), ones);
}

__attribute__((target("avx2"))) void halve_avx2(uint8_t* d, const uint8_t* r0, const uint8_t* r1,
                                                uint32_t w) {
  uint32_t x = 0;
  const __m256i pairs = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15,  //
                                         0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
  const __m256i ones = _mm256_set1_epi8(1);
  for (; x + 8 <= w; x += 8) {
    const uint8_t* a = r0 + size_t(x) * 8;
    const uint8_t* b = r1 + size_t(x) * 8;
    // Output pixels 0-1 | 2-3 and 4-5 | 6-7 (128-bit halves).
    const __m256i lo =
        _mm256_srli_epi16(_mm256_add_epi16(pair_sums(a, pairs, ones), pair_sums(b, pairs, ones)), 2);
    const __m256i hi = _mm256_srli_epi16(
        _mm256_add_epi16(pair_sums(a + 32, pairs, ones), pair_sums(b + 32, pairs, ones)), 2);
    // Quarters 0-1, 4-5, 2-3, 6-7 after packing.
    const __m256i packed = _mm256_packus_epi16(lo, hi);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + size_t(x) * 4),
                        _mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0)));
  }
  // Clear the upper halves before the SSE2 tail (see blend.cpp).
  _mm256_zeroupper();
  halve_sse2(d + size_t(x) * 4, r0 + size_t(x) * 8, r1 + size_t(x) * 8, w - x);
}

bool has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
#endif

}  // namespace

bool halve_path_available(HalvePath path) {
  switch (path) {
    case HalvePath::Plain:
      return true;
#if defined(__x86_64__)
    case HalvePath::Sse2:
      return true;
    case HalvePath::Avx2:
      return has_avx2();
#else
    case HalvePath::Sse2:
    case HalvePath::Avx2:
      return false;
#endif
  }
  return false;
}

void halve_row_with(HalvePath path, uint8_t* d, const uint8_t* r0, const uint8_t* r1, uint32_t w) {
  switch (path) {
    case HalvePath::Plain:
      return halve_plain(d, r0, r1, w);
#if defined(__x86_64__)
    case HalvePath::Sse2:
      return halve_sse2(d, r0, r1, w);
    case HalvePath::Avx2:
      return halve_avx2(d, r0, r1, w);
#else
    case HalvePath::Sse2:
    case HalvePath::Avx2:
      return halve_plain(d, r0, r1, w);
#endif
  }
}

void halve_row(uint8_t* d, const uint8_t* r0, const uint8_t* r1, uint32_t w) {
#if defined(__x86_64__)
  static const auto fn = has_avx2() ? halve_avx2 : halve_sse2;
  fn(d, r0, r1, w);
#else
  halve_plain(d, r0, r1, w);
#endif
}

}  // namespace detail

tavlin::Result<Frame> Frame::try_scaled(uint32_t w, uint32_t h) const {
  auto out = try_make(w, h);
  if (!out || empty() || out->empty()) return out;
  if (auto done = try_scale_into(*out); !done) return std::unexpected(done.error());
  return out;
}

tavlin::Result<void> Frame::try_scale_into(Frame& dst) const {
  const uint32_t w = dst.width, h = dst.height;
  if (dst.empty()) return {};
  if (&dst == this) return {};  // same size: the picture is already itself
  if (empty()) {
    std::memset(dst.data.data(), 0, dst.data.size());
    return {};
  }
  if (w == width && h == height) {
    std::memcpy(dst.data.data(), data.data(), data.size());
    return {};
  }
  if (uint64_t(w) * 2 == width && uint64_t(h) * 2 == height) {
    for_rows(0, h, size_t(w) * 12,
             [&](uint32_t y) { detail::halve_row(dst.row(y), row(2 * y), row(2 * y + 1), w); });
    return {};
  }
  // Column taps as byte offsets into a source row: first sample in
  // cols[0, w), middle sample in cols[w, 2w), and in cols[2w] whether every
  // footprint is one column wide (enlarging). They depend only on the two
  // widths.
  const TableLease lease({0, width, w, 0});
  ColumnTable* const table = lease.get();
  if (!table) return tavlin::fail("out of memory scaling a frame to {} x {}", w, h);
  if (!table->filled) {
    if (!size_table(*table, size_t(w) * 2 + 1))
      return tavlin::fail("out of memory scaling a frame to {} x {}", w, h);
    uint32_t* const cols = table->cols.data();
    bool single = true;
    for (uint32_t x = 0; x < w; ++x) {
      const Taps t = taps(x, width, w);
      cols[x] = t.a * 4;
      cols[w + x] = t.b * 4;
      single = single && t.a == t.b;
    }
    cols[size_t(w) * 2] = single ? 1 : 0;
    table->filled = true;
  }
  const bool single_column = table->cols[size_t(w) * 2] != 0;
  // The vector gathers take signed 32-bit offsets.
  const bool vector_ok = stride() <= size_t(INT32_MAX);
  const uint32_t* const first = table->cols.data();
  const uint32_t* const middle = first + w;
  for_rows(0, h, size_t(w) * 8, [&](uint32_t y) {
    const Taps t = taps(y, height, h);
    const uint8_t* const r0 = row(t.a);
    const uint8_t* const r1 = row(t.b);
    uint8_t* const d = dst.row(y);
    if (single_column && t.a == t.b) {
      // Four equal samples: their mean is the pixel itself.
      if (vector_ok)
        detail::gather_span(d, r0, first, w);
      else
        for (uint32_t x = 0; x < w; ++x) std::memcpy(d + size_t(x) * 4, r0 + first[x], 4);
    } else if (vector_ok) {
      detail::mean4_span(d, r0, r1, first, middle, w);
    } else {
      for (uint32_t x = 0; x < w; ++x) {
        const uint32_t v = mean4(load32(r0 + first[x]), load32(r0 + middle[x]), load32(r1 + first[x]),
                                 load32(r1 + middle[x]));
        std::memcpy(d + size_t(x) * 4, &v, 4);
      }
    }
  });
  return {};
}

void Frame::scale_into(Frame& out) const { (void)try_scale_into(out); }

Frame Frame::scaled(uint32_t w, uint32_t h) const {
  auto f = try_scaled(w, h);
  return f ? std::move(*f) : Frame{};
}

// ---- draw --------------------------------------------------------------

void Frame::draw(const Frame& source, RectF rect, float opacity) {
  if (&source == this) {
    // Rows would read pixels already blended; draw from a copy.
    const Frame copy = source;
    draw(copy, rect, opacity);
    return;
  }
  const uint32_t sw = source.width, sh = source.height;
  if (sw == 0 || sh == 0 || !(opacity > 0.0f) || empty()) return;
  const float fw = float(width), fh = float(height);
  const int64_t x = tavlin::round_cast<int64_t>(rect.x * fw);
  const int64_t y = tavlin::round_cast<int64_t>(rect.y * fh);
  const int64_t w = tavlin::round_cast<int64_t>(rect.w * fw);
  const int64_t h = tavlin::round_cast<int64_t>(rect.h * fh);
  if (w <= 0 || h <= 0) return;
  const uint32_t level = tavlin::saturate_cast<uint32_t>(std::min(opacity, 1.0f) * 255.0f);
  if (level == 0) return;

  const int64_t cx0 = std::max<int64_t>(x, 0);
  const int64_t cx1 = std::min<int64_t>(width, tavlin::saturating_add(x, w));
  const int64_t cy0 = std::max<int64_t>(y, 0);
  const int64_t cy1 = std::min<int64_t>(height, tavlin::saturating_add(y, h));
  if (cx0 >= cx1 || cy0 >= cy1) return;
  const uint32_t cw = uint32_t(cx1 - cx0);

  // Source row/column of a destination index: floor((d - origin) * n / len),
  // kept in 0..n-1. 128-bit so that huge rectangles cannot overflow.
  auto map = [](int64_t d, int64_t origin, uint32_t n, int64_t len) -> uint32_t {
    const __int128 v = __int128(d - origin) * n / len;
    return uint32_t(std::clamp<__int128>(v, 0, n - 1));
  };

  // A rectangle exactly the source's width needs no column table: the
  // columns are contiguous from cx0 - x.
  // Otherwise the table depends on the source width, the rectangle's width,
  // how far the visible part starts into it, and the visible width.
  const bool identity_x = (w == int64_t(sw));
  std::optional<TableLease> lease;
  const uint32_t* ct = nullptr;
  if (!identity_x) {
    lease.emplace(std::array<uint64_t, 4>{uint64_t(sw) << 1 | 1, uint64_t(w), uint64_t(cx0 - x), cw});
    ColumnTable* const table = lease->get();
    if (!table) return;  // nothing sensible to draw without the table
    if (!table->filled) {
      if (!size_table(*table, cw)) return;
      for (uint32_t i = 0; i < cw; ++i) table->cols[i] = map(cx0 + i, x, sw, w) * 4;
      table->filled = true;
    }
    ct = table->cols.data();
  }
  const uint32_t sx0 = identity_x ? uint32_t(cx0 - x) : 0;
  const bool vector_ok = source.stride() <= size_t(INT32_MAX);  // gathers take signed offsets

  for_rows(uint32_t(cy0), uint32_t(cy1), size_t(cw) * 8, [&](uint32_t dy) {
    const uint8_t* srow = source.row(map(dy, y, sh, h));
    uint8_t* drow = row(dy) + size_t(cx0) * 4;
    if (identity_x) {
      blend_span(drow, srow + size_t(sx0) * 4, cw, level);
      return;
    }
    alignas(32) uint8_t buf[kChunk * 4];
    for (uint32_t i = 0; i < cw; i += kChunk) {
      const uint32_t n = std::min(kChunk, cw - i);
      if (vector_ok) {
        detail::gather_span(buf, srow, ct + i, n);
      } else {
        for (uint32_t k = 0; k < n; ++k) std::memcpy(buf + k * 4, srow + ct[i + k], 4);
      }
      blend_span(drow + size_t(i) * 4, buf, n, level);
    }
  });
}

// ---- wipe, dissolve, darken ------------------------------------------

void Frame::wipe(const Frame& other, float t) {
  if (empty() || &other == this) return;  // a wipe to itself changes nothing
  const uint32_t edge = std::min(tavlin::saturate_cast<uint32_t>(float(width) * clamp01(t)), width);
  if (edge == 0) return;
  Frame fitted;
  const Frame& o = fit(*this, other, fitted);
  if (o.width != width || o.height != height) return;  // could not allocate the fitted frame
  const size_t n = size_t(edge) * 4;
  for_rows(0, height, n * 2, [&](uint32_t y) { std::memcpy(row(y), o.row(y), n); });
}

namespace {

// AVX2 and plain clones chosen at load time. ThreadSanitizer's runtime is not
// ready when ifunc resolvers run, so TSan builds take the plain code.
#if defined(__SANITIZE_THREAD__)
#define TAVLIN_CLONES
#else
#define TAVLIN_CLONES __attribute__((target_clones("avx2", "default")))
#endif

TAVLIN_CLONES void dissolve_span(uint8_t* __restrict d, const uint8_t* __restrict o, size_t n, uint16_t k) {
  const uint16_t j = uint16_t(256 - k);
  for (size_t i = 0; i < n; ++i) d[i] = uint8_t((uint16_t(d[i] * j) + uint16_t(o[i] * k)) >> 8);
}

TAVLIN_CLONES void darken_span(uint8_t* __restrict d, size_t bytes, uint16_t f) {
  // Multipliers f, f, f, 256 per pixel: (A * 256) >> 8 keeps alpha. Blocks
  // of 32 bytes with a fixed pattern vectorise; rows are whole pixels.
  uint16_t m[32];
  for (int k = 0; k < 32; ++k) m[k] = (k & 3) == 3 ? 256 : f;
  size_t i = 0;
  for (; i + 32 <= bytes; i += 32)
    for (int k = 0; k < 32; ++k) d[i + k] = uint8_t(uint16_t(d[i + k] * m[k]) >> 8);
  for (; i < bytes; ++i) d[i] = uint8_t(uint16_t(d[i] * m[i & 3]) >> 8);
}

}  // namespace

void Frame::dissolve(const Frame& other, float t) {
  if (empty() || &other == this) return;  // (d * j + d * k) >> 8 == d
  const uint32_t k = std::min(tavlin::saturate_cast<uint32_t>(clamp01(t) * 256.0f), 256u);
  if (k == 0) return;  // (d * 256) >> 8 == d
  Frame fitted;
  const Frame& o = fit(*this, other, fitted);
  if (o.width != width || o.height != height) return;
  const size_t n = stride();
  if (k == 256) {
    for_rows(0, height, n * 2, [&](uint32_t y) { std::memcpy(row(y), o.row(y), n); });
    return;
  }
  for_rows(0, height, n * 2, [&](uint32_t y) { dissolve_span(row(y), o.row(y), n, uint16_t(k)); });
}

void Frame::darken(float amount) {
  if (empty() || !(amount > 0.0f)) return;
  const uint32_t f = std::min(tavlin::saturate_cast<uint32_t>(clamp01(1.0f - amount) * 256.0f), 256u);
  if (f == 256) return;
  for_rows(0, height, stride(), [&](uint32_t y) { darken_span(row(y), stride(), uint16_t(f)); });
}

}  // namespace tavlin_media
