#include <algorithm>
#include <cmath>
#include <cstring>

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
  return std::max<uint32_t>(tavlin::saturate_cast<uint32_t>(r), 1);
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
inline uint8_t to_byte_rounded(float c) { return uint8_t(std::floor(std::clamp(c, 0.0f, 1.0f) * 255.0f + 0.5f)); }
}  // namespace

void color(std::span<uint8_t> buf, uint32_t W, uint32_t H, const ColorCorrection& cc, const Lut* lut) {
  const bool corr = cc.enabled;
  const float inv_gamma = 1.0f / std::max(cc.gamma, 0.05f);
  const size_t stride = size_t(W) * 4;
  for_rows(0, H, stride * 4, [&](uint32_t y) {
    uint8_t* p = buf.data() + size_t(y) * stride;
    for (uint32_t x = 0; x < W; ++x, p += 4) {
      float c[3] = {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f};
      if (corr) {
        for (int i = 0; i < 3; ++i) c[i] *= cc.gain[i];
        const float L = 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
        for (int i = 0; i < 3; ++i) {
          float v = (c[i] - L) * cc.saturation + L;
          v = (v - 0.5f) * cc.contrast + 0.5f;
          v = v + cc.brightness;
          v = std::clamp(v, 0.0f, 1.0f);
          c[i] = std::pow(v, inv_gamma);
        }
      }
      if (lut) {
        const uint32_t N = lut->size;
        uint32_t i0[3];
        float t[3];
        for (int k = 0; k < 3; ++k) {
          const float q = std::clamp(c[k], 0.0f, 1.0f) * float(N - 1);
          i0[k] = std::min(uint32_t(std::floor(q)), N - 2);
          t[k] = q - float(i0[k]);
        }
        float out[3] = {0, 0, 0};
        for (uint32_t db = 0; db < 2; ++db)
          for (uint32_t dg = 0; dg < 2; ++dg)
            for (uint32_t dr = 0; dr < 2; ++dr) {
              const float w = (dr ? t[0] : 1 - t[0]) * (dg ? t[1] : 1 - t[1]) * (db ? t[2] : 1 - t[2]);
              const auto& e = lut->table[size_t(i0[0] + dr) + size_t(i0[1] + dg) * N + size_t(i0[2] + db) * N * N];
              out[0] += w * e[0];
              out[1] += w * e[1];
              out[2] += w * e[2];
            }
        c[0] = out[0], c[1] = out[1], c[2] = out[2];
      }
      p[0] = to_byte_rounded(c[0]);
      p[1] = to_byte_rounded(c[1]);
      p[2] = to_byte_rounded(c[2]);
    }
  });
}

void chroma(std::span<uint8_t> buf, uint32_t W, uint32_t H, const ChromaKey& key) {
  const float kr = key.color[0] / 255.0f, kg = key.color[1] / 255.0f, kb = key.color[2] / 255.0f;
  const float cb_key = -0.1146f * kr - 0.3854f * kg + 0.5f * kb;
  const float cr_key = 0.5f * kr - 0.4542f * kg - 0.0458f * kb;
  const float threshold = std::clamp(key.similarity, 0.0f, 1.0f) * 0.4f;
  const float softness = std::clamp(key.smoothness, 0.001f, 1.0f) * 0.3f;
  const int spill_ch = kg >= kb ? 1 : 2;
  const float spill = key.spill;
  const size_t stride = size_t(W) * 4;
  for_rows(0, H, stride * 2, [&](uint32_t y) {
    uint8_t* p = buf.data() + size_t(y) * stride;
    for (uint32_t x = 0; x < W; ++x, p += 4) {
      float c[3] = {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f};
      const float cb = -0.1146f * c[0] - 0.3854f * c[1] + 0.5f * c[2];
      const float cr = 0.5f * c[0] - 0.4542f * c[1] - 0.0458f * c[2];
      const float d = std::sqrt((cb - cb_key) * (cb - cb_key) + (cr - cr_key) * (cr - cr_key));
      const float k = std::clamp((d - threshold) / softness, 0.0f, 1.0f);
      p[3] = uint8_t(std::floor(std::clamp(float(p[3]) * k, 0.0f, 255.0f)));
      if (k > 0.0f && spill > 0.0f) {
        const int o1 = spill_ch == 1 ? 0 : 0, o2 = spill_ch == 1 ? 2 : 1;
        const float o = (c[o1] + c[o2]) / 2.0f;
        float& s = c[spill_ch];
        if (s > o) s = s - spill * (s - o) * (1.0f - 0.5f * k);
        for (int i = 0; i < 3; ++i) p[i] = uint8_t(std::floor(std::clamp(c[i], 0.0f, 1.0f) * 255.0f));
      }
    }
  });
}

void box_pass(std::span<uint8_t> buf, uint32_t W, uint32_t H, uint32_t r, bool horizontal,
              std::vector<uint8_t>& scratch) {
  if (W == 0 || H == 0) return;
  scratch.assign(buf.begin(), buf.end());
  const uint8_t* src = scratch.data();
  const uint32_t lines = horizontal ? H : W;
  const uint32_t n = horizontal ? W : H;
  const size_t step = horizontal ? 4 : size_t(W) * 4;
  const uint32_t div = 2 * r + 1;
  // Every line writes only its own pixels, so lines run in parallel
  // straight into the buffer; reads come from the copy.
  for_rows(0, lines, size_t(n) * 4, [&](uint32_t line) {
    const size_t base = horizontal ? size_t(line) * W * 4 : size_t(line) * 4;
    auto at = [&](int64_t i) { return src + base + size_t(std::clamp<int64_t>(i, 0, n - 1)) * step; };
    uint32_t sum[4] = {0, 0, 0, 0};
    for (int64_t i = 0; i <= int64_t(2 * r); ++i) {
      const uint8_t* q = at(i - int64_t(r));
      for (int c = 0; c < 4; ++c) sum[c] += q[c];
    }
    for (uint32_t p = 0; p < n; ++p) {
      uint8_t* out = buf.data() + base + size_t(p) * step;
      for (int c = 0; c < 4; ++c) out[c] = uint8_t(sum[c] / div);
      const uint8_t* add = at(std::min<int64_t>(int64_t(p) + r + 1, n - 1));
      const uint8_t* sub = at(std::max<int64_t>(int64_t(p) - r, 0));
      for (int c = 0; c < 4; ++c) sum[c] = sum[c] + add[c] - sub[c];
    }
  });
}

}  // namespace tavlin_1::engine::effects
