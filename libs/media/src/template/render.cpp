// The timeline renderer: each visible layer's sprite moved, scaled, clipped
// and faded by its in or out animation and composited in list order.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <unordered_map>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "render_detail.hpp"
#include "tavlin/util.hpp"
#include "tavlin_media/pool.hpp"
#include "tavlin_media/template_clock.hpp"
#include "tavlin_media/template_render.hpp"

namespace tavlin_media::template_ {

namespace {

using tavlin::round_cast;
using tavlin::saturate_cast;

// How one layer is drawn at this moment.
struct DrawState {
  float alpha = 1;
  float dx = 0, dy = 0;  // output px
  float scale = 1;
  float x0 = 0, y0 = 0, x1 = 1, y1 = 1;  // clip, fractions of the sprite
};

// Progress v in (0, 1] and the movement, or nothing when the layer is not
// drawn at this moment.
struct Progress {
  float v = 1;
  AnimKind kind = AnimKind::None;
};

std::optional<Progress> progress(const Layer& layer, const Timing& timing) {
  if (timing.since_hidden) {
    const Anim& a = layer.anim_out;
    const float t = *timing.since_hidden - std::fmax(a.delay, 0.0f);
    if (a.kind != AnimKind::None && a.duration > 0) {
      const float v = 1.0f - std::fmin(std::fmax(t / a.duration, 0.0f), 1.0f);
      if (v <= 0) return std::nullopt;
      return Progress{v, a.kind};
    }
    if (t >= 0) return std::nullopt;
    return Progress{};
  }
  if (timing.since_shown) {
    const Anim& a = layer.anim_in;
    const float t = *timing.since_shown - std::fmax(a.delay, 0.0f);
    if (a.kind != AnimKind::None && a.duration > 0) {
      const float p = std::fmax(t / a.duration, 0.0f);
      if (p == 0) return std::nullopt;  // in the delay, or at its very end
      if (p >= 1) return Progress{};
      return Progress{p, a.kind};
    }
    if (t < 0) return std::nullopt;
    return Progress{};
  }
  return Progress{};
}

DrawState state_for(const Progress& p, float X, float Y, float W, float H, uint32_t width, uint32_t height) {
  DrawState s;
  if (p.v >= 1) return s;
  const float rest = (1 - p.v) * (1 - p.v) * (1 - p.v);  // 1 - e, e = ease-out cubic
  const float e = 1 - rest;
  switch (p.kind) {
    case AnimKind::None:
      break;
    case AnimKind::Fade:
      s.alpha = e;
      break;
    case AnimKind::SlideLeft:
      s.dx = -(X + W) * rest;
      break;
    case AnimKind::SlideRight:
      s.dx = (float(width) - X) * rest;
      break;
    case AnimKind::SlideTop:
      s.dy = -(Y + H) * rest;
      break;
    case AnimKind::SlideBottom:
      s.dy = (float(height) - Y) * rest;
      break;
    case AnimKind::WipeLeft:
      s.x1 = e;
      break;
    case AnimKind::WipeRight:
      s.x0 = 1 - e;
      break;
    case AnimKind::WipeTop:
      s.y1 = e;
      break;
    case AnimKind::WipeBottom:
      s.y0 = 1 - e;
      break;
    case AnimKind::Scale:
      s.scale = e;
      s.alpha = std::fmin(2 * p.v, 1.0f);
      break;
  }
  return s;
}

int32_t to_i32(float v) { return round_cast<int32_t>(v); }

}  // namespace

static_assert(std::endian::native == std::endian::little, "pixels are read as little-endian words");

void composite_onto_clear(Frame& destination, const Frame& source, int32_t x, int32_t y, ClipRect clip,
                          float opacity) {
  const uint32_t op = round_cast<uint32_t>(std::clamp(opacity, 0.0f, 1.0f) * 255.0f);
  if (op == 0 || source.empty() || destination.empty()) return;
  const int64_t left = std::max<int64_t>({clip.x0, x, 0});
  const int64_t top = std::max<int64_t>({clip.y0, y, 0});
  const int64_t right = std::min<int64_t>({clip.x1, destination.width, int64_t(x) + source.width});
  const int64_t bottom = std::min<int64_t>({clip.y1, destination.height, int64_t(y) + source.height});
  if (left >= right || top >= bottom) return;
  const uint32_t n = uint32_t(right - left);
  for_rows(uint32_t(top), uint32_t(bottom), size_t(n) * 8, [&](uint32_t py) {
    detail::onto_clear_span(destination.row(py) + size_t(left) * 4,
                            source.row(uint32_t(py - y)) + size_t(left - x) * 4, n, op);
  });
}

namespace detail {

void onto_clear_span(uint8_t* __restrict d, const uint8_t* __restrict s, uint32_t n, uint32_t op) {
  // Branch-free per pixel so the loop vectorises. A pixel left without
  // coverage is written as the zeros it already was: a source may carry
  // colour in pixels whose alpha is (or scales to) 0.
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t px;
    std::memcpy(&px, s + size_t(i) * 4, 4);
    const uint32_t scaled = (px >> 24) * op;               // little-endian RGBA: A is the top byte
    const uint32_t a = (scaled + 1 + (scaled >> 8)) >> 8;  // floor(scaled / 255), exact below 65535
    const uint32_t out = a ? (px & 0x00FFFFFFu) | (a << 24) : 0u;
    std::memcpy(d + size_t(i) * 4, &out, 4);
  }
}

void over_span(uint8_t* __restrict d, const uint8_t* __restrict s, uint32_t n, uint32_t op) {
  for (uint32_t i = 0; i < n; ++i, s += 4, d += 4) {
    uint32_t a = s[3];
    if (op != 255) {
      const uint32_t scaled = a * op;
      a = (scaled + 1 + (scaled >> 8)) >> 8;
    }
    if (a != 0) blend_over_fast(d, s[0], s[1], s[2], a);
  }
}

}  // namespace detail

namespace {

// Whether every pixel of `f` whose alpha is 0 is 0 in all four bytes: such a
// frame composited at full opacity onto a clear frame of its own size gives
// its own bytes.
bool transparent_pixels_are_zero(const Frame& f) {
  const uint8_t* p = f.data.data();
  const size_t count = size_t(f.width) * f.height;
  uint32_t bad = 0;
  for (size_t i = 0; i < count; ++i) {
    uint32_t px;
    std::memcpy(&px, p + i * 4, 4);
    bad |= (px >> 24) == 0 ? px : 0u;
  }
  return bad == 0;
}

// The test above, remembered per shared frame: a cached background sprite is
// drawn every frame. An entry whose frame has gone is never trusted, so a
// new frame at a reused address is tested afresh.
bool transparent_pixels_are_zero(const FramePtr& f) {
  struct Entry {
    std::weak_ptr<const Frame> frame;
    bool zero;
  };
  static std::mutex* mutex = new std::mutex;  // never destroyed: render threads may run at exit
  static auto* known = new std::unordered_map<const Frame*, Entry>;
  {
    std::lock_guard lock(*mutex);
    if (auto it = known->find(f.get()); it != known->end() && !it->second.frame.expired())
      return it->second.zero;
  }
  const bool zero = transparent_pixels_are_zero(*f);
  std::unordered_map<const Frame*, Entry> dropped;  // released after unlocking
  {
    std::lock_guard lock(*mutex);
    if (known->size() >= 64) dropped.swap(*known);
    (*known)[f.get()] = Entry{f, zero};
  }
  return zero;
}

// One layer's composite, ready to run: the same area and coverage rules as
// composite().
struct Draw {
  FramePtr picture;
  int32_t x = 0, y = 0;
  uint32_t op = 0;                                   // opacity level 1..255
  int64_t left = 0, top = 0, right = 0, bottom = 0;  // destination area, non-empty
  bool onto_clear = false;                           // the first layer drawn: every pixel below is 0
  bool copy = false;  // onto_clear at full opacity of a picture whose clear pixels are all 0: its bytes

  // The same picture drawn the same way (how the first layer is drawn
  // follows from the list).
  bool same(const Draw& o) const {
    return picture == o.picture && x == o.x && y == o.y && op == o.op && left == o.left && top == o.top &&
           right == o.right && bottom == o.bottom;
  }
};

// Row py of one draw (py inside its area): composite()'s per-pixel rule, or
// for the first layer the copy with scaled alpha (source-over onto 0, 0, 0, 0).
void draw_row(uint8_t* out_row, const Draw& d, uint32_t py) {
  const uint32_t n = uint32_t(d.right - d.left);
  const uint8_t* s = d.picture->row(uint32_t(py - d.y)) + size_t(d.left - d.x) * 4;
  uint8_t* p = out_row + size_t(d.left) * 4;
  if (d.copy)
    std::memcpy(p, s, size_t(n) * 4);
  else if (d.onto_clear)
    detail::onto_clear_span(p, s, n, d.op);
  else
    detail::over_span(p, s, n, d.op);
}

// Rows of work per pool task: enough bytes that oneTBB's scheduling (waking
// threads, stealing) stays small against the pixels, while a 1080-row frame
// still gives every thread a few tasks to balance.
constexpr size_t kTaskBytes = 512 * 1024;

// Calls rows(y0, y1) over [begin, end) in bands of about kTaskBytes, on the
// pool when there is more than one band.
template <class Rows>
void in_bands(uint32_t begin, uint32_t end, size_t bytes, Rows&& rows) {
  const size_t count = end - begin;
  if (count == 0) return;
  if (bytes <= kTaskBytes || count == 1) {
    rows(begin, end);
    return;
  }
  const size_t grain = std::max<size_t>(1, count * kTaskBytes / bytes);
  tbb::parallel_for(
      tbb::blocked_range<uint32_t>(begin, end, grain),
      [&](const tbb::blocked_range<uint32_t>& r) { rows(r.begin(), r.end()); }, tbb::simple_partitioner());
}

// Every draw, in order, over the output rows they touch: one pass, with rows
// spread over the pool in bands. Each row sees the draws in list order, so
// the bytes are those of compositing layer by layer. With clear_rest the
// output holds an earlier picture: every byte no draw writes is set to 0 in
// the same pass, and the first draw (onto_clear) writes every byte of its
// area.
void run_draws(Frame& out, std::span<const Draw> draws, bool clear_rest) {
  const size_t stride = out.stride();
  if (draws.empty()) {
    if (clear_rest)
      in_bands(0, out.height, stride * out.height,
               [&](uint32_t y0, uint32_t y1) { std::memset(out.row(y0), 0, stride * (y1 - y0)); });
    return;
  }
  int64_t top = INT64_MAX, bottom = 0;
  size_t bytes = 0;
  for (const Draw& d : draws) {
    top = std::min(top, d.top);
    bottom = std::max(bottom, d.bottom);
    bytes += size_t(d.right - d.left) * size_t(d.bottom - d.top) * 8;
  }
  if (clear_rest) {
    top = 0;
    bottom = out.height;
    bytes += stride * out.height;
  }
  const Draw& base = draws.front();
  in_bands(uint32_t(top), uint32_t(bottom), bytes, [&](uint32_t y0, uint32_t y1) {
    for (uint32_t py = y0; py < y1; ++py) {
      uint8_t* row = out.row(py);
      if (clear_rest) {
        if (py < base.top || py >= base.bottom) {
          std::memset(row, 0, stride);
        } else {
          std::memset(row, 0, size_t(base.left) * 4);
          std::memset(row + size_t(base.right) * 4, 0, stride - size_t(base.right) * 4);
        }
      }
      for (const Draw& d : draws)
        if (py >= d.top && py < d.bottom) draw_row(row, d, py);
    }
  });
}

// out = from (the same size), in row bands on the pool.
void copy_rows(Frame& out, const Frame& from) {
  const size_t stride = out.stride();
  in_bands(0, out.height, stride * out.height * 2,
           [&](uint32_t y0, uint32_t y1) { std::memcpy(out.row(y0), from.row(y0), stride * (y1 - y0)); });
}

// Whole output frames by the draws that made them. A title that stands
// still (after its in animations, no ticker, a clock between ticks) gives
// the same draws frame after frame: its frame is then copied, not composed
// again. A frame is kept only when its draws come a second time (among the
// last few outputs), so animating titles never pay for the extra copy. The draws
// hold their pictures, so a picture's address cannot be reused while an
// entry lives.
class ComposedFrames {
 public:
  struct Lookup {
    FramePtr frame;     // the finished frame for these draws
    bool keep = false;  // seen once before: keep the frame made now
  };

  Lookup find(uint32_t width, uint32_t height, std::span<const Draw> draws) {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (!matches(*it, width, height, draws)) continue;
      entries_.splice(entries_.begin(), entries_, it);
      return it->frame ? Lookup{it->frame, false} : Lookup{nullptr, true};
    }
    return {};
  }

  // After a miss: remembers the draws, and with `frame` the finished frame.
  void remember(uint32_t width, uint32_t height, std::span<const Draw> draws, FramePtr frame) {
    std::list<Entry> dropped;  // released after unlocking
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
      if (matches(*it, width, height, draws)) {
        dropped.splice(dropped.end(), entries_, it);
        break;
      }
    entries_.push_front(Entry{width, height, {draws.begin(), draws.end()}, std::move(frame)});
    while (entries_.size() > kEntries) dropped.splice(dropped.end(), entries_, std::prev(entries_.end()));
  }

 private:
  // Outputs drawn at once in one process (previews, inputs), each with its
  // own title.
  static constexpr size_t kEntries = 4;
  struct Entry {
    uint32_t width, height;
    std::vector<Draw> draws;
    FramePtr frame;  // null until the draws came twice
  };
  static bool matches(const Entry& e, uint32_t width, uint32_t height, std::span<const Draw> draws) {
    if (e.width != width || e.height != height || e.draws.size() != draws.size()) return false;
    for (size_t i = 0; i < draws.size(); ++i)
      if (!e.draws[i].same(draws[i])) return false;
    return true;
  }

  std::mutex mutex_;
  std::list<Entry> entries_;  // guarded by mutex_, most recent first
};

ComposedFrames& composed() {
  static auto* c = new ComposedFrames;  // never destroyed: render threads may run at exit
  return *c;
}

}  // namespace

void render_timeline_into(Frame& out, const Template& t, const FieldValues& values, uint32_t width,
                          uint32_t height, const Timing& timing) {
  const auto byte_count = Frame::byte_count(width, height);
  if (width == 0 || height == 0 || !byte_count) {
    out = Frame::make(width, height);
    return;
  }
  // An output frame of this size from an earlier call is drawn over whole:
  // no allocation and no separate clearing pass.
  const bool reuse = out.width == width && out.height == height && out.data.size() == *byte_count;
  const float sx = static_cast<float>(width) / 1920.0f, sy = static_cast<float>(height) / 1080.0f;
  const ClipRect whole{0, 0, saturate_cast<int32_t>(double(width)), saturate_cast<int32_t>(double(height))};

  // Sprites are looked up (and scaled) first; the pixels are then composited
  // in one pass.
  std::vector<Draw> draws;
  for (const Layer& layer : t.layers) {
    if (!layer.visible) continue;
    const Box2& b = layer.bounds;
    const float X = b.x * sx, Y = b.y * sy, W = b.w * sx, H = b.h * sy;
    const auto p = progress(layer, timing);
    if (!p) continue;
    DrawState s = state_for(*p, X, Y, W, H, width, height);

    auto sprite = layer_sprite(layer, values, timing, width, height);
    if (!sprite || !sprite->frame || sprite->frame->empty()) continue;
    if (auto* image = layer.kind.get_if<kind::Image>()) s.alpha *= std::clamp(image->opacity, 0.0f, 1.0f);

    FramePtr picture = sprite->frame;
    float px = static_cast<float>(sprite->x), py = static_cast<float>(sprite->y);
    if (std::fabs(s.scale - 1) > 0.001f) {
      const float sw = std::round(float(picture->width) * s.scale);
      const float sh = std::round(float(picture->height) * s.scale);
      if (!(sw >= 1) || !(sh >= 1)) continue;
      picture = share(resize(*picture, saturate_cast<uint32_t>(sw), saturate_cast<uint32_t>(sh)));
      // About the centre of the layer's box, not of its sprite.
      const float cx = X + W * 0.5f, cy = Y + H * 0.5f;
      px = cx + s.scale * (px - cx);
      py = cy + s.scale * (py - cy);
    }
    const float rx = std::round(px + s.dx), ry = std::round(py + s.dy);
    ClipRect clip = whole;
    if (s.x0 != 0 || s.y0 != 0 || s.x1 != 1 || s.y1 != 1) {
      const float w = float(picture->width), h = float(picture->height);
      clip = ClipRect{to_i32(rx + s.x0 * w), to_i32(ry + s.y0 * h), to_i32(rx + s.x1 * w),
                      to_i32(ry + s.y1 * h)};
    }
    Draw d;
    d.x = to_i32(rx);
    d.y = to_i32(ry);
    d.op = round_cast<uint32_t>(std::clamp(s.alpha, 0.0f, 1.0f) * 255.0f);
    if (d.op == 0) continue;
    d.left = std::max<int64_t>({clip.x0, d.x, 0});
    d.top = std::max<int64_t>({clip.y0, d.y, 0});
    d.right = std::min<int64_t>({clip.x1, width, int64_t(d.x) + picture->width});
    d.bottom = std::min<int64_t>({clip.y1, height, int64_t(d.y) + picture->height});
    if (d.left >= d.right || d.top >= d.bottom) continue;
    d.picture = std::move(picture);
    draws.push_back(std::move(d));
  }

  if (draws.empty()) {
    if (reuse)
      run_draws(out, {}, true);
    else
      out = Frame::make(width, height);
    return;
  }

  // Copying a kept frame beats composing it again only when the draws cover
  // at least a frame's worth of pixels; sparse titles are quicker to redraw.
  uint64_t covered = 0;
  for (const Draw& d : draws) covered += uint64_t(d.right - d.left) * uint64_t(d.bottom - d.top);
  const bool worth_keeping = covered >= uint64_t(width) * height;
  const ComposedFrames::Lookup known =
      worth_keeping ? composed().find(width, height, draws) : ComposedFrames::Lookup{};
  if (known.frame) {
    if (reuse) {
      copy_rows(out, *known.frame);
      return;
    }
    try {
      out = *known.frame;
    } catch (const std::bad_alloc&) {
      out = Frame::make(width, height);
    }
    return;
  }

  // The first layer goes onto a clear frame. At full opacity a picture whose
  // clear pixels are all 0 gives its own bytes: a copy.
  Draw& first = draws.front();
  first.onto_clear = true;
  first.copy = first.op == 255 && transparent_pixels_are_zero(first.picture);
  std::span<Draw> rest(draws);
  if (reuse) {
    run_draws(out, rest, true);
  } else {
    // A first layer that covers the whole output becomes the output by one
    // copy, with no clear before it; else a fresh clear frame.
    out = Frame{};
    if (first.copy && first.x == 0 && first.y == 0 && first.picture->width == width &&
        first.picture->height == height && first.left == 0 && first.top == 0 && first.right == width &&
        first.bottom == height) {
      try {
        out = *first.picture;
        rest = rest.subspan(1);
      } catch (const std::bad_alloc&) {
        out = Frame{};
      }
    }
    if (out.empty()) {
      out = Frame::make(width, height);
      if (out.empty()) return;
    }
    run_draws(out, rest, false);
  }

  FramePtr kept;
  if (known.keep) {
    try {
      kept = share(Frame(out));
    } catch (const std::bad_alloc&) {
    }
  }
  if (worth_keeping) composed().remember(width, height, draws, std::move(kept));
}

Frame render_timeline(const Template& t, const FieldValues& values, uint32_t width, uint32_t height,
                      const Timing& timing) {
  Frame out;
  render_timeline_into(out, t, values, width, height, timing);
  return out;
}

Frame render(const Template& t, const FieldValues& values, uint32_t width, uint32_t height) {
  return render_timeline(t, values, width, height, Timing{std::nullopt, std::nullopt, now_ms()});
}

}  // namespace tavlin_media::template_
