// The timeline renderer: each visible layer's sprite moved, scaled, clipped
// and faded by its in or out animation and composited in list order.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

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
    // Locals, not captures: byte stores through d could alias a capture and
    // stop the loop from vectorising.
    const uint32_t count = n, o = op;
    const uint8_t* __restrict s = source.row(uint32_t(py - y)) + size_t(left - x) * 4;
    uint8_t* __restrict d = destination.row(py) + size_t(left) * 4;
    // Branch-free per pixel so the loop vectorises. A pixel left without
    // coverage is written as the zeros it already was: a source may carry
    // colour in pixels whose alpha is (or scales to) 0.
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t px;
      std::memcpy(&px, s + size_t(i) * 4, 4);
      const uint32_t alpha = px >> 24;  // little-endian RGBA: A is the top byte
      const uint32_t scaled = alpha * o;
      const uint32_t a = (scaled + 1 + (scaled >> 8)) >> 8;  // floor(scaled / 255), exact below 65535
      const uint32_t out = a ? (px & 0x00FFFFFFu) | (a << 24) : 0u;
      std::memcpy(d + size_t(i) * 4, &out, 4);
    }
  });
}

Frame render_timeline(const Template& t, const FieldValues& values, uint32_t width, uint32_t height,
                      const Timing& timing) {
  Frame out = Frame::make(width, height);
  if (out.empty()) return out;
  const float sx = static_cast<float>(width) / 1920.0f, sy = static_cast<float>(height) / 1080.0f;
  const ClipRect whole{0, 0, saturate_cast<int32_t>(double(width)), saturate_cast<int32_t>(double(height))};
  bool clear = true;  // nothing drawn yet: every output pixel is still 0, 0, 0, 0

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
    if (clear) {
      composite_onto_clear(out, *picture, to_i32(rx), to_i32(ry), clip, s.alpha);
      clear = false;
    } else {
      composite(out, *picture, to_i32(rx), to_i32(ry), clip, s.alpha);
    }
  }
  return out;
}

Frame render(const Template& t, const FieldValues& values, uint32_t width, uint32_t height) {
  return render_timeline(t, values, width, height, Timing{std::nullopt, std::nullopt, now_ms()});
}

}  // namespace tavlin_media::template_
