#include <algorithm>
#include <cmath>
#include <mutex>

#include "tavlin_studio/engine/engine.hpp"

namespace tavlin_1::engine {

namespace {

using Lock = std::lock_guard<RankedMutex>;

// Stamps one disc into the straight-alpha layer: the colour goes over what
// the layer already holds, with a coverage that fades over the edge pixel.
// The layer keeps the exact "over" of every disc: its alpha is the rounded
// combined alpha and its colour the rounded alpha-weighted mean of the disc's
// colour and the colour below, which never leaves 0..255.
void stamp(Frame& layer, float cx, float cy, float r, const std::array<uint8_t, 4>& colour) {
  const int64_t H = layer.height, W = layer.width;
  const int64_t y0 = std::max<int64_t>(int64_t(std::floor(cy - r)), 0);
  const int64_t y1 = std::min<int64_t>(int64_t(std::ceil(cy + r)), H - 1);
  const int64_t x0 = std::max<int64_t>(int64_t(std::floor(cx - r)), 0);
  const int64_t x1 = std::min<int64_t>(int64_t(std::ceil(cx + r)), W - 1);
  for (int64_t py = y0; py <= y1; ++py) {
    uint8_t* row = layer.row(uint32_t(py));
    for (int64_t px = x0; px <= x1; ++px) {
      const float d = std::hypot(float(px) - cx, float(py) - cy);
      if (d > r) continue;
      const uint32_t coverage = uint32_t(std::min(r - d, 1.0f) * 255.0f);
      const uint32_t a = coverage * colour[3] / 255;
      if (a == 0) continue;
      uint8_t* p = row + px * 4;
      const uint32_t la = p[3];
      // 255 x the combined alpha, exactly: 255a + la(255 - a).
      const uint32_t weight = a * 255 + la * (255 - a);
      for (int k = 0; k < 3; ++k) {
        const uint32_t sum = colour[k] * a * 255 + p[k] * la * (255 - a);
        p[k] = uint8_t(std::min<uint32_t>((sum + weight / 2) / weight, 255));
      }
      p[3] = uint8_t(std::min<uint32_t>((weight + 127) / 255, 255));
    }
  }
}

// Coordinates beyond this many pixels are held there: far past anything a
// disc could reach, and small enough for exact stamp counts.
constexpr float kFar = 1.0e7f;

float held(float v) { return std::clamp(v, -kFar, kFar); }

// The part [t0, t1] of the segment p + t·d, t in 0..1, that lies inside the
// rectangle [lo, hi] on both axes; false when none does (Liang-Barsky).
bool clip(float px, float py, float dx, float dy, float lox, float loy, float hix, float hiy, double& t0,
          double& t1) {
  t0 = 0.0;
  t1 = 1.0;
  const double p[4] = {-double(dx), double(dx), -double(dy), double(dy)};
  const double q[4] = {double(px) - lox, double(hix) - px, double(py) - loy, double(hiy) - py};
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0.0) {
      if (q[i] < 0.0) return false;
      continue;
    }
    const double t = q[i] / p[i];
    if (p[i] < 0.0)
      t0 = std::max(t0, t);
    else
      t1 = std::min(t1, t);
  }
  return t0 <= t1;
}

// Serialises the updates of the stroke pictures, so that each starts from
// the picture the previous one made.
std::mutex& layer_mutex() {
  static auto* m = new std::mutex;
  return *m;
}

}  // namespace

size_t draw_stroke(Frame& layer, const Stroke& s) {
  if (s.points.empty() || layer.width == 0 || layer.height == 0) return 0;
  const float W = float(layer.width), H = float(layer.height);
  const float r = std::max(s.width * H * 0.5f, 1.0f);
  if (!std::isfinite(r)) return 0;
  // A disc centred further than r (plus a pixel of slack for the rounding of
  // its bounds) from the picture touches nothing, so only the stamps of a
  // segment inside that margin are made; the others would draw nothing.
  const float lox = -r - 1.0f, loy = -r - 1.0f, hix = W + r + 1.0f, hiy = H + r + 1.0f;
  auto at = [&](size_t i, float& x, float& y) {
    x = held(s.points[i][0] * W);
    y = held(s.points[i][1] * H);
    return std::isfinite(x) && std::isfinite(y);
  };
  size_t stamps = 0;
  if (s.points.size() == 1) {
    float x, y;
    if (at(0, x, y) && x >= lox && x <= hix && y >= loy && y <= hiy) {
      stamp(layer, x, y, r, s.color);
      ++stamps;
    }
    return stamps;
  }
  const float step = std::max(r * 0.5f, 1.0f);
  for (size_t i = 0; i + 1 < s.points.size(); ++i) {
    float x0, y0, x1, y1;
    if (!at(i, x0, y0) || !at(i + 1, x1, y1)) continue;
    const float dx = x1 - x0, dy = y1 - y0;
    const int64_t n = std::max<int64_t>(int64_t(std::ceil(std::max(std::fabs(dx), std::fabs(dy)) / step)), 1);
    double t0, t1;
    if (!clip(x0, y0, dx, dy, lox, loy, hix, hiy, t0, t1)) continue;
    // One stamp of slack at each end keeps float rounding of t on the safe
    // side; a stamp outside the margin draws nothing.
    const int64_t k0 = std::max<int64_t>(int64_t(std::floor(t0 * double(n))) - 1, 0);
    const int64_t k1 = std::min<int64_t>(int64_t(std::ceil(t1 * double(n))) + 1, n);
    for (int64_t k = k0; k <= k1; ++k) {
      const float t = float(k) / float(n);
      stamp(layer, x0 + t * dx, y0 + t * dy, r, s.color);
      ++stamps;
    }
  }
  return stamps;
}

FramePtr render_strokes(const std::vector<Stroke>& strokes, uint32_t W, uint32_t H) {
  if (strokes.empty()) return nullptr;
  Frame layer = Frame::make(W, H);
  for (const auto& s : strokes) draw_stroke(layer, s);
  return tavlin_media::share(std::move(layer));
}

bool append_stroke(Part<Drawing>& drawing, Stroke stroke, uint32_t W, uint32_t H) {
  if (stroke.points.size() > kMaxStrokePoints) return false;
  if (!(stroke.width >= kMinStrokeWidth)) stroke.width = kMinStrokeWidth;  // NaN too
  stroke.width = std::min(stroke.width, kMaxStrokeWidth);

  std::lock_guard serial(layer_mutex());
  std::vector<Stroke> all;  // filled when the oldest strokes went
  FramePtr base;
  uint64_t version = 0;
  {
    Lock lock(drawing.mutex);
    auto& d = drawing.data;
    const Stroke* added = &d.strokes.emplace_back(std::move(stroke));
    size_t total = 0;
    for (const auto& s : d.strokes) total += s.points.size();
    bool trimmed = false;
    while (d.strokes.size() > kMaxStrokes || total > kMaxDrawingPoints) {
      total -= d.strokes.front().points.size();
      d.strokes.erase(d.strokes.begin());
      trimmed = true;
    }
    version = ++d.version;
    // The layer holds every stroke before the new one (updates are serial
    // and clearing empties both), unless the oldest were just removed.
    if (trimmed)
      all = d.strokes;
    else
      stroke = *added;
    if (!trimmed) base = d.layer;
  }
  // Drawn outside the lock: only the new stroke onto a copy of the picture,
  // or every kept stroke after a trim. A newer change wins over this one.
  FramePtr layer;
  if (!all.empty()) {
    layer = render_strokes(all, W, H);
  } else {
    Frame next = base ? Frame(*base) : Frame::make(W, H);
    draw_stroke(next, stroke);
    layer = tavlin_media::share(std::move(next));
  }
  Lock lock(drawing.mutex);
  if (drawing.data.version == version) drawing.data.layer = std::move(layer);
  return true;
}

}  // namespace tavlin_1::engine
