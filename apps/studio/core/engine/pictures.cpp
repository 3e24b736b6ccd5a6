// The mixer's picture steps: processed input pictures and their effects,
// the program, the multiview and the monitors.
#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <tbb/parallel_for.h>

#include "tavlin/util.hpp"
#include "tavlin_media/pool.hpp"
#include "tavlin_studio/engine/mixer.hpp"
#include "tavlin_studio/engine/mixer_copy.hpp"
#include "tavlin_studio/engine/switching.hpp"

namespace tavlin_1::engine {

using tavlin_media::Frame;
using tavlin_media::RectF;
using Lock = std::lock_guard<RankedMutex>;

namespace {

RectF overlay_rect(OverlayPosition p) {
  switch (p) {
    case OverlayPosition::Full:
      return {0, 0, 1, 1};
    case OverlayPosition::TopLeft:
      return {0.03f, 0.03f, 0.32f, 0.32f};
    case OverlayPosition::TopRight:
      return {0.65f, 0.03f, 0.32f, 0.32f};
    case OverlayPosition::BottomLeft:
      return {0.03f, 0.65f, 0.32f, 0.32f};
    case OverlayPosition::BottomRight:
      return {0.65f, 0.65f, 0.32f, 0.32f};
  }
  return {0, 0, 1, 1};
}

constexpr std::array<RectF, 8> kTiles = {{{0.01f, 0.53f, 0.2375f, 0.22f},
                                          {0.2575f, 0.53f, 0.2375f, 0.22f},
                                          {0.505f, 0.53f, 0.2375f, 0.22f},
                                          {0.7525f, 0.53f, 0.2375f, 0.22f},
                                          {0.01f, 0.765f, 0.2375f, 0.22f},
                                          {0.2575f, 0.765f, 0.2375f, 0.22f},
                                          {0.505f, 0.765f, 0.2375f, 0.22f},
                                          {0.7525f, 0.765f, 0.2375f, 0.22f}}};
constexpr RectF kPreviewTile{0.01f, 0.02f, 0.485f, 0.485f};
constexpr RectF kProgramTile{0.505f, 0.02f, 0.485f, 0.485f};

}  // namespace

// ---- pictures ---------------------------------------------------------------------

FramePtr Mixer::processed_or_black(std::optional<InputId> id) {
  if (!id) return black_;
  FramePtr p = inner(*id, 0);
  return p ? p : black_;
}

namespace {

// The effect stages of one picture; `work` is a pooled frame of the
// source's size and ends up holding the result (the blur may hand back its
// second frame instead). Touches only its arguments and the frame pool, so
// several run at once.
void render_effects(const Frame& src, std::shared_ptr<Frame>& work, const effects::Effects& fx,
                    const effects::Lut* lut, FramePool& pool) {
  const uint32_t w = src.width, h = src.height;
  std::span<uint8_t> buf(work->data);
  const bool colour = fx.color.enabled || lut;
  if (effects::view_applies(fx.view)) {
    effects::view(src.data, buf, w, h, fx.view);
    if (colour) effects::color(buf, w, h, fx.color, lut);
  } else if (colour && effects::blur_applies(fx.blur)) {
    // The colour rides on the blur's first pass (buf is its scratch).
    std::shared_ptr<Frame> out = pool.take(w, h);
    effects::color_blur(src.data, buf, out->data, w, h, fx.color, lut, effects::blur_radius(fx.blur, h),
                        fx.chroma.enabled ? &fx.chroma : nullptr);
    work = std::move(out);
    return;
  } else if (colour) {
    effects::color_into(src.data, buf, w, h, fx.color, lut);  // the copy rides along with the colour pass
  } else {
    std::memcpy(buf.data(), src.data.data(), buf.size());
  }
  if (effects::blur_applies(fx.blur)) {
    std::shared_ptr<Frame> out = pool.take(w, h);
    effects::blur(buf, out->data, w, h, effects::blur_radius(fx.blur, h),
                  fx.chroma.enabled ? &fx.chroma : nullptr);
    work = std::move(out);
  } else if (fx.chroma.enabled) {
    effects::chroma(work->data, w, h, fx.chroma);
  }
}

}  // namespace

void Mixer::process_side_by_side(const Copy& c) {
  // Exactly the ids the picture steps ask inner for at depth 0 this tick.
  std::array<std::optional<InputId>, 11> asked{};
  size_t n = 0;
  if (c.transition) {
    asked[n++] = c.transition->from;
    asked[n++] = c.transition->to;
  } else {
    asked[n++] = c.program;
  }
  asked[n++] = c.preview;
  for (const auto& slot : c.overlays)
    if (slot.input && slot.level > 0.0f) asked[n++] = slot.input;
  jobs_.clear();
  for (size_t i = 0; i < n; ++i) {
    if (!asked[i]) continue;
    const InputId id = *asked[i];
    if (std::any_of(jobs_.begin(), jobs_.end(), [id](const EffectJob& j) { return j.id == id; })) continue;
    // Only inputs whose result is their own picture through their own
    // effects: a sub-mix or layers depend on other inputs (inner does those).
    auto cit = configs_.find(id);
    if (cit == configs_.end() || cit->second.submix || !cit->second.layers.empty()) continue;
    const effects::Effects& fx = cit->second.effects;
    if (!effects::any_applies(fx)) continue;
    auto f = frames_.find(id);
    if (f == frames_.end() || !f->second || f->second->empty()) continue;
    const effects::Lut* lut = fx.lut ? luts_.get(*fx.lut) : nullptr;
    if (auto k = kept_.find(id); k != kept_.end() && k->second.out && k->second.source == f->second &&
                                 k->second.lut == lut && k->second.fx == fx)
      continue;
    jobs_.push_back({id, f->second, &fx, lut, nullptr});
  }
  // One picture gains nothing over inner's own pass.
  if (jobs_.size() < 2) return;
  for (auto& j : jobs_) j.work = pool_.take(j.src->width, j.src->height);
  tbb::parallel_for(size_t(0), jobs_.size(), [this](size_t i) {
    EffectJob& j = jobs_[i];
    render_effects(*j.src, j.work, *j.fx, j.lut, pool_);
  });
  for (auto& j : jobs_) {
    FramePtr out = std::move(j.work);
    processed_[j.id] = out;
    Kept& kept = kept_[j.id];
    kept.source = j.src;
    kept.fx = *j.fx;
    kept.lut = j.lut;
    kept.out = std::move(out);
  }
  jobs_.clear();
}

FramePtr Mixer::inner(InputId id, int depth) {
  if (auto it = processed_.find(id); it != processed_.end()) return it->second;
  auto cit = configs_.find(id);
  if (cit == configs_.end()) return nullptr;
  const InputConfig& cfg = cit->second;
  FramePtr src;
  if (depth <= 1 && cfg.submix) {
    const auto& sm = *cfg.submix;
    if (sm.active >= sm.sources.size()) return nullptr;
    auto n = names_.find(sm.sources[sm.active]);
    if (n == names_.end() || n->second == id) return nullptr;
    src = inner(n->second, depth + 1);
  } else if (auto f = frames_.find(id); f != frames_.end()) {
    src = f->second;
  }
  // A picture without pixels (0×0, as a source gives before its first
  // frame or after a fault) counts as none: every user then draws black.
  if (!src || src->empty()) return nullptr;
  const effects::Effects& fx = cfg.effects;
  const bool has_layers = depth <= 1 && !cfg.layers.empty();
  const effects::Lut* lut = fx.lut ? luts_.get(*fx.lut) : nullptr;
  if (!effects::any_applies(fx) && !has_layers) {
    kept_.erase(id);
    processed_[id] = src;
    return src;
  }
  Kept* kept = nullptr;
  if (!has_layers) {
    kept = &kept_[id];
    if (kept->out && kept->source == src && kept->lut == lut && kept->fx == fx) {
      processed_[id] = kept->out;
      return kept->out;
    }
  } else {
    kept_.erase(id);
  }
  std::shared_ptr<Frame> work = pool_.take(src->width, src->height);
  render_effects(*src, work, fx, lut, pool_);
  if (has_layers) {
    size_t n = 0;
    for (const auto& layer : cfg.layers) {
      if (n++ == 4) break;
      auto it = names_.find(layer.source);
      if (it == names_.end() || it->second == id) continue;
      FramePtr pic = inner(it->second, depth + 1);
      if (!pic) continue;
      work->draw(*pic, RectF{layer.rect[0], layer.rect[1], layer.rect[2], layer.rect[3]}, 1.0f);
    }
  }
  FramePtr out = std::move(work);
  processed_[id] = out;
  if (kept) {
    kept->source = src;
    kept->fx = fx;
    kept->lut = lut;
    kept->out = out;
  }
  return out;
}

void Mixer::fit(Frame& canvas, const Frame& pic) {
  if (pic.width == canvas.width && pic.height == canvas.height) {
    std::memcpy(canvas.data.data(), pic.data.data(), canvas.data.size());
    return;
  }
  std::memcpy(canvas.data.data(), black_->data.data(), canvas.data.size());
  canvas.draw(pic, RectF{0, 0, 1, 1}, 1.0f);
}

namespace {

// (a j + b k) >> 8 with j = 256 - k, in 16-bit lanes as Frame::dissolve
// works it (a j + b k is at most 255 x 256).
// The thread sanitizer's run-time starts after ifunc resolvers run, so its
// builds keep the one default version.
#if defined(__SANITIZE_THREAD__)
#define MIXER_CLONES
#else
#define MIXER_CLONES __attribute__((target_clones("avx2", "default")))
#endif

MIXER_CLONES void mix_span(uint8_t* __restrict d, const uint8_t* __restrict a, const uint8_t* __restrict b,
                           size_t n, uint16_t k) {
  const uint16_t j = uint16_t(256 - k);
  for (size_t i = 0; i < n; ++i) d[i] = uint8_t((uint16_t(a[i] * j) + uint16_t(b[i] * k)) >> 8);
}

}  // namespace

void Mixer::fit_dissolve(Frame& P, const Frame& A, const Frame& B, float t) {
  // Canvas-sized sides are mixed straight into the canvas in one pass: the
  // bytes of fit(A) then dissolve(B, t), without first copying A.
  if (A.width != width_ || A.height != height_ || B.width != width_ || B.height != height_ || &A == &B) {
    fit(P, A);
    P.dissolve(B, t);
    return;
  }
  const uint32_t k = std::min(tavlin::saturate_cast<uint32_t>(std::clamp(t, 0.0f, 1.0f) * 256.0f), 256u);
  const size_t n = size_t(width_) * 4;
  if (k == 0 || k == 256) {
    const Frame& from = k == 0 ? A : B;
    tavlin_media::for_rows(0, height_, n * 2, [&](uint32_t y) { std::memcpy(P.row(y), from.row(y), n); });
    return;
  }
  tavlin_media::for_rows(0, height_, n * 3,
                         [&](uint32_t y) { mix_span(P.row(y), A.row(y), B.row(y), n, uint16_t(k)); });
}

void Mixer::ask_program_pictures(const Copy& c) {
  if (c.transition) {
    processed_or_black(c.transition->from);
    processed_or_black(c.transition->to);
  } else {
    processed_or_black(c.program);
    if (c.tbar) processed_or_black(c.preview);
  }
  for (const auto& slot : c.overlays)
    if (slot.input && slot.level > 0.0f) inner(*slot.input, 0);
}

void Mixer::compose_program(const Copy& c, Instant now, const Layers& top) {
  std::shared_ptr<Frame> canvas = pool_.take(width_, height_);
  Frame& P = *canvas;
  if (c.transition) {
    FramePtr A = processed_or_black(c.transition->from);
    FramePtr B = processed_or_black(c.transition->to);
    const float p = progress(*c.transition, now);
    switch (c.transition->kind) {
      case TransitionKind::Cut:
      case TransitionKind::Fade:
        fit_dissolve(P, *A, *B, p);
        break;
      case TransitionKind::Wipe:
        fit(P, *A);
        P.wipe(*B, p);
        break;
      case TransitionKind::Slide:
        std::memset(P.data.data(), 0, P.data.size());
        P.draw(*A, RectF{-p, 0, 1, 1}, 1.0f);
        P.draw(*B, RectF{1 - p, 0, 1, 1}, 1.0f);
        break;
      case TransitionKind::Zoom: {
        fit(P, *A);
        const float s = 0.2f + 0.8f * p, o = (1 - s) / 2;
        P.draw(*B, RectF{o, o, s, s}, p);
        break;
      }
      case TransitionKind::BarnDoor: {
        fit(P, *A);
        // The incoming picture is fitted to the canvas first, like the
        // other kinds, so the strip lines up whatever its size.
        const Frame* b = B.get();
        std::shared_ptr<Frame> fitted;
        if (B->width != width_ || B->height != height_) {
          fitted = pool_.take(width_, height_);
          fit(*fitted, *B);
          b = fitted.get();
        }
        const float w = float(width_);
        const uint32_t left = tavlin::saturate_cast<uint32_t>((0.5f - p / 2) * w);
        const uint32_t right = std::min(tavlin::saturate_cast<uint32_t>((0.5f + p / 2) * w), width_);
        if (right > left)
          tavlin_media::for_rows(0, height_, size_t(right - left) * 4, [&](uint32_t y) {
            std::memcpy(P.row(y) + size_t(left) * 4, b->row(y) + size_t(left) * 4, size_t(right - left) * 4);
          });
        break;
      }
    }
  } else if (c.tbar) {
    fit_dissolve(P, *processed_or_black(c.program), *processed_or_black(c.preview), *c.tbar);
  } else {
    fit(P, *processed_or_black(c.program));
  }

  for (const auto& slot : c.overlays) {
    if (!slot.input || !(slot.level > 0.0f)) continue;
    FramePtr pic = inner(*slot.input, 0);
    if (!pic) continue;
    auto cfg = configs_.find(*slot.input);
    const RectF rect =
        overlay_rect(cfg == configs_.end() ? OverlayPosition::Full : cfg->second.overlay_position);
    P.draw(*pic, rect, slot.level);
  }

  if (top.stinger) P.draw(*top.stinger, RectF{0, 0, 1, 1}, 1.0f);

  const FramePtr& layer = top.strokes;
  if (layer && layer->width == width_ && layer->height == height_) {
    // Stroke colour over the program; the program keeps its alpha.
    tavlin_media::for_rows(0, height_, size_t(width_) * 4, [&](uint32_t y) {
      const uint8_t* s = layer->row(y);
      uint8_t* d = P.row(y);
      for (uint32_t x = 0; x < width_; ++x, s += 4, d += 4) {
        const uint32_t a = s[3];
        if (a == 0) continue;
        for (int k = 0; k < 3; ++k) d[k] = uint8_t((s[k] * a + d[k] * (255 - a)) / 255);
      }
    });
  }

  if (c.ftb_level > 0.0f) P.darken(c.ftb_level);
  program_ = std::move(canvas);
}

namespace {

#if defined(__x86_64__)
const bool kPickAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));

// Eight pixels at a time: d[i] = the pixel at byte offset cols[i] of s.
__attribute__((target("avx2"))) void pick_row_avx2(uint8_t* d, const uint8_t* s, const uint32_t* cols,
                                                   size_t w) {
  size_t i = 0;
  for (; i + 8 <= w; i += 8) {
    const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cols + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i * 4),
                        _mm256_i32gather_epi32(reinterpret_cast<const int*>(s), at, 1));
  }
  for (; i < w; ++i) std::memcpy(d + i * 4, s + cols[i], 4);
}
#endif

void pick_row(uint8_t* d, const uint8_t* s, const uint32_t* cols, size_t w) {
#if defined(__x86_64__)
  if (kPickAvx2) return pick_row_avx2(d, s, cols, w);
#endif
  for (size_t i = 0; i < w; ++i) std::memcpy(d + i * 4, s + cols[i], 4);
}

}  // namespace

void Mixer::draw_cached(Frame& canvas, Tile& t, const FramePtr& pic, RectF rect) {
  // The pixel rectangle Frame::draw would use; a picture picked to exactly
  // that size draws 1:1 with the same bytes. A new picture is drawn straight
  // (a live source brings one every tick, and picking it first would only
  // add a pass); the second tick that shows the same picture picks it, and
  // it is drawn from there for as long as it stays.
  const float fw = float(canvas.width), fh = float(canvas.height);
  const int64_t w = tavlin::round_cast<int64_t>(rect.w * fw), h = tavlin::round_cast<int64_t>(rect.h * fh);
  if (w <= 0 || h <= 0 || pic->empty()) return;
  if (t.source != pic.get() || t.w != w || t.h != h) {
    t = Tile{pic.get(), pic, nullptr, w, h};
    canvas.draw(*pic, rect, 1.0f);
    return;
  }
  if (!t.picked) {
    std::shared_ptr<Frame> picked = pool_.take(uint32_t(w), uint32_t(h));
    const uint32_t sw = pic->width, sh = pic->height;
    // Byte offsets fit the gathers' signed 32 bits: a row is at most
    // 7680 x 4 bytes (video settings are bounded). Made once a picture.
    std::vector<uint32_t> cols(static_cast<size_t>(w));
    for (int64_t i = 0; i < w; ++i) cols[i] = uint32_t(std::min<int64_t>(i * sw / w, sw - 1)) * 4;
    tavlin_media::for_rows(0, uint32_t(h), size_t(w) * 4, [&](uint32_t y) {
      pick_row(picked->row(y), pic->row(uint32_t(std::min<int64_t>(int64_t(y) * sh / h, sh - 1))),
               cols.data(), size_t(w));
    });
    t.picked = std::move(picked);
  }
  canvas.draw(*t.picked, rect, 1.0f);
}

namespace {
void border(Frame& canvas, const Frame& colour, RectF r) {
  const float th = 0.006f;
  const float t = th * float(canvas.height) / float(canvas.width);
  canvas.draw(colour, RectF{r.x, r.y, r.w, th}, 1.0f);
  canvas.draw(colour, RectF{r.x, r.y + r.h - th, r.w, th}, 1.0f);
  canvas.draw(colour, RectF{r.x, r.y, t, r.h}, 1.0f);
  canvas.draw(colour, RectF{r.x + r.w - t, r.y, t, r.h}, 1.0f);
}
}  // namespace

std::shared_ptr<Frame> Mixer::multiview_background() {
  std::shared_ptr<Frame> canvas = pool_.take(width_, height_);
  Frame& M = *canvas;
  tavlin_media::for_rows(0, height_, size_t(width_) * 4,
                         [&](uint32_t y) { std::memcpy(M.row(y), bg_row_.data(), bg_row_.size()); });
  return canvas;
}

std::shared_ptr<Frame> Mixer::compose_multiview(const FramePtr& preview, const FramePtr& program,
                                                const Copy& c) {
  std::shared_ptr<Frame> canvas = multiview_background();
  draw_preview_tile(*canvas, preview);
  if (program) draw_program_tile(*canvas, *program);
  draw_input_tiles(*canvas, c, false);
  return canvas;
}

void Mixer::draw_preview_tile(Frame& M, const FramePtr& preview) {
  // Key 0 is never an input id: it holds the preview tile.
  draw_cached(M, tiles_[0], preview, kPreviewTile);
  border(M, green_, kPreviewTile);
}

void Mixer::draw_input_tiles(Frame& M, const Copy& c, bool side_by_side) {
  tile_jobs_.clear();
  for (InputId id : ids_) {
    if (tile_jobs_.size() == 8) break;
    auto cfg = configs_.find(id);
    if (cfg != configs_.end() && cfg->second.sound_only()) continue;
    auto f = frames_.find(id);
    if (f == frames_.end()) continue;
    const Frame* edge = c.program == id ? &red_ : (c.preview == id ? &green_ : nullptr);
    tile_jobs_.push_back({&tiles_[id], &f->second, kTiles[tile_jobs_.size()], edge});
  }
  auto draw_tile = [&](const TileJob& j) {
    draw_cached(M, *j.tile, *j.pic, j.rect);
    if (j.edge) border(M, *j.edge, j.rect);
  };
  // Each tile touches only its own Tile.
  if (side_by_side)
    tbb::parallel_for(size_t(0), tile_jobs_.size(), [&](size_t i) { draw_tile(tile_jobs_[i]); });
  else
    for (const TileJob& j : tile_jobs_) draw_tile(j);
}

void Mixer::draw_program_tile(Frame& M, const Frame& program) {
  M.draw(program, kProgramTile, 1.0f);
  border(M, red_, kProgramTile);
}

void Mixer::publish_monitors(const Copy&) {
  // Every picture scaled this tick is noted first and scaled side by side.
  scales_.clear();
  // The program changes every tick: its monitor is scaled into a pooled frame.
  std::shared_ptr<Frame> monitor = pool_.take(monitor_.first, monitor_.second);
  scales_.push_back({program_.get(), monitor.get()});
  if (preview_monitor_.source != preview_.get()) {
    std::shared_ptr<Frame> m = pool_.take(monitor_.first, monitor_.second);
    scales_.push_back({preview_.get(), m.get()});
    preview_monitor_ = Tile{preview_.get(), preview_, std::move(m), 0, 0};
  }
  std::optional<std::map<InputId, FramePtr>> thumbs;
  if (ticks_ % 4 == 0) {
    thumbs.emplace();
    for (InputId id : ids_) {
      FramePtr pic;
      if (auto p = processed_.find(id); p != processed_.end())
        pic = p->second;
      else if (auto f = frames_.find(id); f != frames_.end())
        pic = f->second;
      if (!pic) continue;
      Tile& t = thumbs_[id];
      if (t.source != pic.get()) {
        std::shared_ptr<Frame> th = pool_.take(thumb_.first, thumb_.second);
        scales_.push_back({pic.get(), th.get()});
        t = Tile{pic.get(), pic, std::move(th), 0, 0};
      }
      (*thumbs)[id] = t.picked;
    }
  }
  tbb::parallel_for(size_t(0), scales_.size(),
                    [this](size_t i) { scales_[i].first->scale_into(*scales_[i].second); });
  FramePtr program_monitor = std::move(monitor);
  Lock lock(shared_->monitors.mutex);
  Monitors& m = shared_->monitors.data;
  m.preview = preview_monitor_.picked;
  m.program = std::move(program_monitor);
  m.program_full = program_;
  m.multiview = multiview_;
  if (thumbs) m.thumbnails = std::move(*thumbs);
  m.frames++;
}

}  // namespace tavlin_1::engine
