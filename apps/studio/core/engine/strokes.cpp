#include <algorithm>
#include <cmath>

#include "tavlin_studio/engine/engine.hpp"

namespace tavlin_1::engine {

namespace {

// Stamps one disc into the straight-alpha layer: the colour goes over what
// the layer already holds, with a coverage that fades over the edge pixel.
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
      const uint32_t out_a = a + la * (255 - a) / 255;
      for (int k = 0; k < 3; ++k)
        p[k] = uint8_t((colour[k] * a * 255 + p[k] * la * (255 - a)) / (255 * std::max<uint32_t>(out_a, 1)));
      p[3] = uint8_t(std::min<uint32_t>(out_a, 255));
    }
  }
}

}  // namespace

FramePtr render_strokes(const std::vector<Stroke>& strokes, uint32_t W, uint32_t H) {
  if (strokes.empty()) return nullptr;
  Frame layer = Frame::make(W, H);
  for (const auto& s : strokes) {
    const float r = std::max(s.width * float(H) * 0.5f, 1.0f);
    if (s.points.empty()) continue;
    if (s.points.size() == 1) {
      stamp(layer, s.points[0][0] * float(W), s.points[0][1] * float(H), r, s.color);
      continue;
    }
    const float step = std::max(r * 0.5f, 1.0f);
    for (size_t i = 0; i + 1 < s.points.size(); ++i) {
      const float x0 = s.points[i][0] * float(W), y0 = s.points[i][1] * float(H);
      const float x1 = s.points[i + 1][0] * float(W), y1 = s.points[i + 1][1] * float(H);
      const float dx = x1 - x0, dy = y1 - y0;
      const float span = std::max(std::fabs(dx), std::fabs(dy)) / step;
      // Points far outside the picture would ask for huge stamp counts.
      const int64_t n = std::max<int64_t>(int64_t(std::ceil(std::min(span, 1e5f))), 1);
      for (int64_t k = 0; k <= n; ++k) {
        const float t = float(k) / float(n);
        stamp(layer, x0 + t * dx, y0 + t * dy, r, s.color);
      }
    }
  }
  return tavlin_media::share(std::move(layer));
}

}  // namespace tavlin_1::engine
