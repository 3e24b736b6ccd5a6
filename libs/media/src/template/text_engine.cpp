// The template text engine on Pango/cairo (HarfBuzz shaping, FreeType glyphs,
// fontconfig font database and fallback).
//
// Pango layouts and the font map are not thread-safe: everything that touches
// them runs under TEXT. Glyphs are drawn with cairo into an A8 surface, so a
// colour glyph (emoji) contributes its alpha as coverage and is painted in
// the fill colour like any other glyph.
#include "tavlin/utf8.hpp"
#include "tavlin_media/template_text.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <cairo.h>
#include <glib.h>
#include <pango/pangocairo.h>

#include "locks.hpp"
#include "tavlin/util.hpp"

namespace tavlin_media {

struct ShapedLayout {
  PangoLayout* layout = nullptr;
  float line_height = 1;  // px, baseline to baseline
};

void ShapedLayoutDeleter::operator()(ShapedLayout* shaped) const {
  if (!shaped) return;
  if (shaped->layout) g_object_unref(shaped->layout);
  delete shaped;
}

namespace {

// Font sizes beyond this are not laid out at their size: the glyph images of
// a larger font would be bigger than any sprite we are willing to make.
constexpr float kMaxFontPx = 8192.0f;
// Pango measures in 1/1024 px in an int: keep widths well inside it.
constexpr float kMaxLayoutWidthPx = 1.0e6f;

float from_pango(int units) { return static_cast<float>(units) / PANGO_SCALE; }
int to_pango(float px) { return tavlin::round_cast<int>(static_cast<double>(px) * PANGO_SCALE); }

// Text Pango accepts: valid UTF-8 without NUL bytes.
std::string sanitize(std::string_view text) {
  std::string out = tavlin::utf8::valid(text) ? std::string(text) : tavlin::utf8::lossy(text);
  size_t at = 0;
  while ((at = out.find('\0', at)) != std::string::npos) out.replace(at, 1, "\xEF\xBF\xBD");
  return out;
}

struct CairoSurface {
  cairo_surface_t* surface;
  cairo_t* cr;
  ~CairoSurface() {
    if (cr) cairo_destroy(cr);
    if (surface) cairo_surface_destroy(surface);
  }
};

}  // namespace

struct TextEngine::Impl {
  PangoFontMap* font_map = nullptr;
  PangoContext* context = nullptr;
};

TextEngine::TextEngine() : impl_(std::make_unique<Impl>()) {
  // A font map of our own (not the per-thread default), built from the
  // system's fontconfig database.
  impl_->font_map = pango_cairo_font_map_new();
  impl_->context = pango_font_map_create_context(impl_->font_map);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  // Unhinted outlines and metrics: a text measured at one size scales
  // linearly to another, which the fitting steps rely on.
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(impl_->context, options);
  cairo_font_options_destroy(options);
  pango_context_set_round_glyph_positions(impl_->context, FALSE);
  pango_context_set_language(impl_->context, pango_language_get_default());
}

TextEngine::~TextEngine() {
  if (impl_->context) g_object_unref(impl_->context);
  if (impl_->font_map) g_object_unref(impl_->font_map);
}

ShapedText TextEngine::shape(std::string_view text, const TextParams& params, bool wrap, float size,
                             float width) {
  const TextStyle& style = params.style;
  if (!(size >= 1.0f)) size = 1.0f;  // also NaN
  size = std::min(size, kMaxFontPx);
  const float line_height = std::fmax(std::clamp(style.line_height, 0.5f, 4.0f) * size, 1.0f);

  PangoLayout* layout = pango_layout_new(impl_->context);
  ShapedText out;
  out.layout.reset(new ShapedLayout{layout, line_height});

  PangoFontDescription* desc = pango_font_description_new();
  std::string family(tavlin::utf8::trim(style.font));
  pango_font_description_set_family(desc, family.empty() ? "sans-serif" : sanitize(family).c_str());
  pango_font_description_set_weight(desc, params.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(desc, style.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  pango_font_description_set_stretch(desc, PANGO_STRETCH_NORMAL);
  pango_font_description_set_absolute_size(desc, static_cast<double>(size) * PANGO_SCALE);
  pango_layout_set_font_description(layout, desc);
  pango_font_description_free(desc);

  // Lines are stacked here, not by Pango: line i has its top at
  // i * line_height whatever the fonts' own spacing (see rasterize).
  PangoAttrList* attrs = pango_attr_list_new();
  // Words too long for a line break between glyphs, without a hyphen.
  pango_attr_list_insert(attrs, pango_attr_insert_hyphens_new(FALSE));
  if (style.letter_spacing != 0 && params.size > 0) {
    // A fraction of the nominal size, so the spacing follows the text when it
    // is scaled or shrunk to fit.
    const float fraction = style.letter_spacing / params.size;
    const float px = std::clamp(fraction * size, -kMaxFontPx, kMaxFontPx);
    if (std::isfinite(px)) pango_attr_list_insert(attrs, pango_attr_letter_spacing_new(to_pango(px)));
  }
  pango_layout_set_attributes(layout, attrs);
  pango_attr_list_unref(attrs);

  if (wrap) {
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    const float w = std::clamp(std::fmax(width, 0.0f), 0.0f, kMaxLayoutWidthPx);
    pango_layout_set_width(layout, to_pango(w));
  } else {
    pango_layout_set_width(layout, -1);
  }
  pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT);

  const std::string clean = sanitize(text);
  pango_layout_set_text(layout, clean.data(), static_cast<int>(clean.size()));

  const int lines = pango_layout_get_line_count(layout);
  for (int i = 0; i < lines; ++i) {
    PangoRectangle rect;
    pango_layout_line_get_extents(pango_layout_get_line_readonly(layout, i), nullptr, &rect);
    out.width = std::max(out.width, from_pango(rect.width));
  }
  out.height = lines > 0 ? static_cast<float>(lines - 1) * line_height + line_height : 0.0f;
  return out;
}

GlyphMask TextEngine::rasterize(const ShapedText& shaped, Align align, uint32_t pad, float width,
                                float height) {
  GlyphMask mask;
  auto side = [&](float v) -> uint64_t {
    double c = std::ceil(static_cast<double>(v));
    uint64_t inner = std::isnan(c) || c < 1 ? 1 : c > 1e12 ? uint64_t(1e12) : static_cast<uint64_t>(c);
    return inner + 2 * uint64_t(pad);
  };
  const uint64_t w = side(width), h = side(height);
  if (w * h > kMaxSpritePixels || !shaped.layout) return mask;
  mask.width = static_cast<uint32_t>(w);
  mask.height = static_cast<uint32_t>(h);
  mask.pixels.assign(w * h, 0);

  // Where each line goes: its left edge and baseline in mask pixels.
  struct Placed {
    PangoLayoutLine* line;
    double x, y;
  };
  std::vector<Placed> placed;
  PangoLayout* layout = shaped.layout->layout;
  const float line_height = shaped.layout->line_height;
  const int lines = pango_layout_get_line_count(layout);
  for (int i = 0; i < lines; ++i) {
    PangoLayoutLine* line = pango_layout_get_line_readonly(layout, i);
    PangoRectangle rect;
    pango_layout_line_get_extents(line, nullptr, &rect);
    const float line_width = from_pango(rect.width);
    const bool rtl = pango_layout_line_get_resolved_direction(line) == PANGO_DIRECTION_RTL;
    mask.rtl = mask.rtl || rtl;
    if (line->runs == nullptr) continue;  // an empty line draws nothing
    float offset = 0;
    switch (align) {
      case Align::Start:
        offset = rtl ? width - line_width : 0.0f;
        break;
      case Align::Center:
        offset = (width - line_width) * 0.5f;
        break;
      case Align::End:
        offset = rtl ? 0.0f : width - line_width;
        break;
    }
    // The line's leftmost glyph edge goes to the offset.
    const int64_t line_x = int64_t(tavlin::round_cast<int32_t>(offset - from_pango(rect.x))) + pad;
    // Line i's box starts at i * line_height; the line's ascent plus descent
    // is centred in it.
    const float ascent = -from_pango(rect.y);
    const float baseline =
        static_cast<float>(i) * line_height + (line_height - from_pango(rect.height)) * 0.5f + ascent;
    placed.push_back({line, static_cast<double>(line_x), double(pad) + std::trunc(baseline)});
  }

  // cairo surfaces are limited to 32767 pixels a side: long ticker strips
  // are drawn in tiles.
  constexpr uint32_t kTile = 8192;
  for (uint32_t ty = 0; ty < mask.height; ty += kTile) {
    for (uint32_t tx = 0; tx < mask.width; tx += kTile) {
      const uint32_t tw = std::min(kTile, mask.width - tx), th = std::min(kTile, mask.height - ty);
      CairoSurface tile{cairo_image_surface_create(CAIRO_FORMAT_A8, int(tw), int(th)), nullptr};
      if (cairo_surface_status(tile.surface) != CAIRO_STATUS_SUCCESS) continue;
      tile.cr = cairo_create(tile.surface);
      cairo_translate(tile.cr, -double(tx), -double(ty));
      for (const Placed& p : placed) {
        cairo_move_to(tile.cr, p.x, p.y);
        pango_cairo_show_layout_line(tile.cr, p.line);
      }
      cairo_surface_flush(tile.surface);
      const unsigned char* data = cairo_image_surface_get_data(tile.surface);
      const int stride = cairo_image_surface_get_stride(tile.surface);
      for (uint32_t y = 0; y < th; ++y)
        std::memcpy(mask.pixels.data() + size_t(ty + y) * mask.width + tx, data + size_t(y) * stride, tw);
    }
  }
  return mask;
}

std::vector<std::string> TextEngine::families() {
  PangoFontFamily** families = nullptr;
  int count = 0;
  pango_font_map_list_families(impl_->font_map, &families, &count);
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i)
    if (const char* name = pango_font_family_get_name(families[i]); name && *name) names.emplace_back(name);
  g_free(families);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// ---- TEXT ------------------------------------------------------------------------

TextLock::TextLock(std::unique_ptr<detail::TrackedLock> lock, TextEngine* engine)
    : lock_(std::move(lock)), engine_(engine) {}
TextLock::TextLock(TextLock&&) noexcept = default;
TextLock::~TextLock() = default;
void TextLock::unlock() {
  if (lock_) lock_->unlock();
}

TextLock TextGlobal::lock() const {
  // Never destroyed: detached render threads may still draw at exit.
  static std::mutex* mutex = new std::mutex;
  static TextEngine* engine = nullptr;
  auto lock = std::make_unique<detail::TrackedLock>(*mutex);
  if (!engine) engine = new TextEngine;
  return TextLock(std::move(lock), engine);
}

std::vector<std::string> font_families() {
  auto text = TEXT.lock();
  return text->families();
}

std::string upper_case(std::string_view text) {
  const std::string clean = sanitize(text);
  gchar* upper = g_utf8_strup(clean.data(), static_cast<gssize>(clean.size()));
  std::string out(upper);
  g_free(upper);
  return out;
}

// ---- effects and fitting --------------------------------------------------------

Frame style_text(const GlyphMask& mask, const TextParams& params, uint32_t pad, float scale) {
  const TextStyle& style = params.style;
  Frame frame = Frame::make(mask.width, mask.height);
  if (frame.empty() || mask.pixels.size() != size_t(mask.width) * mask.height) return frame;
  const uint32_t w = mask.width, h = mask.height;

  const float outline = std::fmax(style.outline, 0.0f) * scale;
  std::vector<uint8_t> outline_mask;
  if (outline > 0.05f) outline_mask = template_::dilate(mask.pixels, w, h, outline);

  if (params.shadow) {
    const std::vector<uint8_t>& source = outline_mask.empty() ? mask.pixels : outline_mask;
    const float blur = std::fmax(style.shadow_blur, 0.0f) * scale;
    std::vector<uint8_t> blurred;
    if (blur >= 1.0f) {
      const uint32_t r = std::max<uint32_t>(tavlin::round_cast<uint32_t>(blur / 1.7f), 1);
      std::vector<float> a(source.begin(), source.end()), b(a.size());
      for (int pass = 0; pass < 6; ++pass) {
        template_::box_pass(a, b, w, h, r, pass % 2 == 0);
        std::swap(a, b);
      }
      blurred.resize(a.size());
      for (size_t i = 0; i < a.size(); ++i)
        blurred[i] = static_cast<uint8_t>(std::clamp(std::round(a[i]), 0.0f, 255.0f));
    }
    int32_t dx = tavlin::round_cast<int32_t>(style.shadow_offset[0] * scale);
    int32_t dy = tavlin::round_cast<int32_t>(style.shadow_offset[1] * scale);
    if (dx == 0 && dy == 0 && blur < 1.0f) dx = dy = 1;
    const int32_t p = static_cast<int32_t>(std::min<uint32_t>(pad, INT32_MAX));
    dx = std::clamp(dx, -p, p);
    dy = std::clamp(dy, -p, p);
    template_::paint_mask(frame, blurred.empty() ? source : blurred, style.shadow_color, dx, dy);
  }
  if (!outline_mask.empty()) template_::paint_mask(frame, outline_mask, style.outline_color, 0, 0);
  template_::paint_mask(frame, mask.pixels, params.color, 0, 0);
  return frame;
}

std::optional<template_::Sprite> text_sprite(std::string_view text, const TextParams& params, float x,
                                             float y, float w, float h, float scale) {
  const TextStyle& style = params.style;
  std::string shown = style.uppercase ? upper_case(text) : std::string(text);
  if (tavlin::utf8::is_blank(shown)) return std::nullopt;

  GlyphMask mask;
  float tw = 0, th = 0;
  uint32_t pad = 0;
  {
    auto engine = TEXT.lock();
    float s = std::fmax(params.size * scale, 1.0f);
    const float lw = std::fmax(w, 1.0f);
    // The last shaped layout is the one drawn; it dies before TEXT is released.
    ShapedText shaped = engine->shape(shown, params, style.wrap, s, lw);
    tw = shaped.width;
    th = shaped.height;
    if (!style.wrap) {
      // One shrink to the box width, not repeated.
      if (tw > 0 && w < tw) {
        shaped =
            engine->shape(shown, params, false, std::fmax(s * w / tw, 6.0f * std::fmin(scale, 1.0f)), lw);
        tw = shaped.width;
        th = shaped.height;
      }
    } else {
      tw = w;
      if (s > 6.0f && th > 1.02f * h) {
        for (int step = 0; step < 8; ++step) {
          s = std::fmax(s * std::fmin(std::sqrt(h / th), 0.97f), 6.0f);
          shaped = engine->shape(shown, params, true, s, lw);
          th = shaped.height;
          if (s <= 6.0f || th <= 1.02f * h) break;
        }
      }
    }
    float margin = std::fmax(style.outline, 0.0f) * scale + 2.0f;
    if (params.shadow)
      margin += std::fmax(std::fabs(style.shadow_offset[0]), std::fabs(style.shadow_offset[1])) * scale +
                2.0f * std::fmax(style.shadow_blur, 0.0f) * scale + 1.0f;
    pad = std::min<uint32_t>(tavlin::saturate_cast<uint32_t>(std::ceil(margin)), 400);
    mask = engine->rasterize(shaped, params.align, pad, tw, th);
  }
  if (mask.width == 0 || mask.height == 0) return std::nullopt;

  float bx = x;
  switch (params.align) {
    case Align::Center:
      bx = x + (w - tw) * 0.5f;
      break;
    case Align::Start:
      bx = (mask.rtl && !style.wrap) ? x + w - tw : x;
      break;
    case Align::End:
      bx = (mask.rtl && !style.wrap) ? x : x + w - tw;
      break;
  }
  float by = y;
  switch (style.valign) {
    case Align::Start:
      by = y;
      break;
    case Align::Center:
      by = y + (h - th) * 0.5f;
      break;
    case Align::End:
      by = y + h - th;
      break;
  }
  Frame frame = style_text(mask, params, pad, scale);
  auto place = [&](float v) {
    return tavlin::saturate_cast<int32_t>(static_cast<double>(tavlin::round_cast<int32_t>(v)) - pad);
  };
  return template_::Sprite{share(std::move(frame)), place(bx), place(by)};
}

}  // namespace tavlin_media
