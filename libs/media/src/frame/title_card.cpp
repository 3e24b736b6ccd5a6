#include "tavlin_media/title_card.hpp"

#include <cairo.h>
#include <glib.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include "blend.hpp"
#include "tavlin/utf8.hpp"
#include "tavlin/util.hpp"
#include "tavlin_media/image.hpp"

namespace tavlin_media::title {
namespace {

using tavlin::saturate_cast;

// ---- the shared text renderer --------------------------------------------

// One font system per process: a Pango font map over fontconfig/FreeType
// (which keeps the glyph caches) and a context for layouts. Created on first
// use, never destroyed (detached render threads may draw cards at exit).
// `mutex` guards every use of `fonts` and `context`; a card holds it from
// layout to the last glyph.
struct Renderer {
  std::mutex mutex;
  PangoFontMap* fonts = nullptr;
  PangoContext* context = nullptr;
};

Renderer& renderer() {
  static Renderer* r = [] {
    auto* out = new Renderer;
    out->fonts = pango_cairo_font_map_new();
    out->context = pango_font_map_create_context(out->fonts);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(out->context, options);
    cairo_font_options_destroy(options);
    return out;
  }();
  return *r;
}

template <class T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
void unref_layout(PangoLayout* l) { g_object_unref(l); }
using LayoutPtr = std::unique_ptr<PangoLayout, Deleter<PangoLayout, unref_layout>>;
using SurfacePtr = std::unique_ptr<cairo_surface_t, Deleter<cairo_surface_t, cairo_surface_destroy>>;
using CairoPtr = std::unique_ptr<cairo_t, Deleter<cairo_t, cairo_destroy>>;
using FontDescPtr =
    std::unique_ptr<PangoFontDescription, Deleter<PangoFontDescription, pango_font_description_free>>;
using AttrListPtr = std::unique_ptr<PangoAttrList, Deleter<PangoAttrList, pango_attr_list_unref>>;

struct Text {
  LayoutPtr layout;
  float width = 0;   // widest line, pixels
  float height = 0;  // bottom of the last line: lines * line height
};

// Lays out one text with the generic sans-serif family, line height 1.25 x
// size, wrapped at word boundaries (breaking inside a word only when it does
// not fit a line), left to right. Caller holds the renderer lock.
Text layout(Renderer& r, const std::string& text, bool bold, float size_px, float wrap_px) {
  Text out;
  out.layout.reset(pango_layout_new(r.context));
  PangoLayout* l = out.layout.get();
  // Pango needs valid UTF-8; a card must still draw whatever it is given.
  char* valid = g_utf8_make_valid(text.data(), gssize(text.size()));
  pango_layout_set_text(l, valid, -1);
  g_free(valid);
  FontDescPtr desc(pango_font_description_new());
  pango_font_description_set_family(desc.get(), "sans-serif");
  pango_font_description_set_weight(desc.get(), bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(desc.get(), PANGO_STYLE_NORMAL);
  pango_font_description_set_stretch(desc.get(), PANGO_STRETCH_NORMAL);
  pango_font_description_set_absolute_size(desc.get(), double(size_px) * PANGO_SCALE);
  pango_layout_set_font_description(l, desc.get());
  const float line_px = 1.25f * size_px;
  AttrListPtr attrs(pango_attr_list_new());
  pango_attr_list_insert(attrs.get(),
                         pango_attr_line_height_new_absolute(int(std::lround(line_px * PANGO_SCALE))));
  pango_layout_set_attributes(l, attrs.get());
  pango_layout_set_auto_dir(l, FALSE);
  pango_layout_set_alignment(l, PANGO_ALIGN_LEFT);
  pango_layout_set_wrap(l, PANGO_WRAP_WORD_CHAR);
  pango_layout_set_width(l, saturate_cast<int>(wrap_px * PANGO_SCALE));

  const int lines = pango_layout_get_line_count(l);
  for (int i = 0; i < lines; ++i) {
    PangoRectangle logical{};
    pango_layout_line_get_extents(pango_layout_get_line_readonly(l, i), nullptr, &logical);
    out.width = std::max(out.width, float(logical.width) / PANGO_SCALE);
  }
  out.height = float(lines) * line_px;
  return out;
}

// ---- drawing ---------------------------------------------------------------

uint32_t pack(uint32_t r, uint32_t g, uint32_t b) { return r | (g << 8) | (b << 16); }

// Blends one RGBA colour over the rectangle, clipped to the frame; nothing
// when the colour's alpha is 0.
void fill_rect(Frame& f, int64_t x, int64_t y, int64_t w, int64_t h, Rgba c) {
  if (c[3] == 0) return;
  const int64_t x0 = std::max<int64_t>(x, 0), x1 = std::min<int64_t>(f.width, x + w);
  const int64_t y0 = std::max<int64_t>(y, 0), y1 = std::min<int64_t>(f.height, y + h);
  if (x0 >= x1 || y0 >= y1) return;
  const uint32_t s = pack(c[0], c[1], c[2]);
  for (int64_t yy = y0; yy < y1; ++yy) {
    uint8_t* d = f.row(uint32_t(yy)) + x0 * 4;
    for (int64_t xx = x0; xx < x1; ++xx, d += 4) detail::blend_pixel(d, s, c[3]);
  }
}

// The picture as a circle of diameter d with a one-pixel soft edge at
// (x, y), stretched (nearest neighbour) to a square.
void draw_avatar(Frame& f, const Frame& pic, int64_t x, int64_t y, int64_t d) {
  if (d <= 0 || pic.empty()) return;
  const float r = float(d) / 2.0f;
  for (int64_t j = 0; j < d; ++j) {
    const int64_t py = y + j;
    if (py < 0 || py >= f.height) continue;
    const uint32_t sy = uint32_t(std::min<uint64_t>(uint64_t(j) * pic.height / uint64_t(d), pic.height - 1));
    for (int64_t i = 0; i < d; ++i) {
      const int64_t px = x + i;
      if (px < 0 || px >= f.width) continue;
      const float dx = float(i) + 0.5f - r, dy = float(j) + 0.5f - r;
      const float c = std::clamp(r - std::sqrt(dx * dx + dy * dy) + 0.5f, 0.0f, 1.0f);
      const uint32_t sx = uint32_t(std::min<uint64_t>(uint64_t(i) * pic.width / uint64_t(d), pic.width - 1));
      const uint8_t* s = pic.row(sy) + size_t(sx) * 4;
      const uint32_t a = saturate_cast<uint32_t>(std::min(255.0f, c * float(s[3])));
      if (a > 0) detail::blend_pixel(f.row(uint32_t(py)) + px * 4, pack(s[0], s[1], s[2]), a);
    }
  }
}

// Largest surface drawn at once; larger texts are drawn in tiles.
constexpr int64_t kTile = 2048;

// Draws a laid-out text with its top-left at (x, y) in one opaque colour.
// The layout is rendered twice, in white and in black: outline glyphs differ
// between the two and give their coverage as alpha (drawn in `rgb`), colour
// glyphs (emoji) come out the same and keep their own colours.
void draw_text(Frame& f, const Text& text, int64_t x, int64_t y, std::array<uint8_t, 3> rgb) {
  PangoRectangle ink{};
  pango_layout_get_pixel_extents(text.layout.get(), &ink, nullptr);
  const int64_t x0 = std::max<int64_t>(0, x + ink.x), x1 = std::min<int64_t>(f.width, x + ink.x + ink.width);
  const int64_t y0 = std::max<int64_t>(0, y + ink.y),
                y1 = std::min<int64_t>(f.height, y + ink.y + ink.height);
  const uint32_t colour = pack(rgb[0], rgb[1], rgb[2]);
  for (int64_t ty = y0; ty < y1; ty += kTile)
    for (int64_t tx = x0; tx < x1; tx += kTile) {
      const int tw = int(std::min(kTile, x1 - tx)), th = int(std::min(kTile, y1 - ty));
      SurfacePtr white(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, tw, th));
      SurfacePtr black(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, tw, th));
      for (auto* s : {white.get(), black.get()}) {
        if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) return;
        CairoPtr cr(cairo_create(s));
        const double v = s == white.get() ? 1.0 : 0.0;
        cairo_set_source_rgb(cr.get(), v, v, v);
        cairo_translate(cr.get(), double(x - tx), double(y - ty));
        pango_cairo_show_layout(cr.get(), text.layout.get());
        cairo_surface_flush(s);
      }
      const int ws = cairo_image_surface_get_stride(white.get()),
                bs = cairo_image_surface_get_stride(black.get());
      const uint8_t* wd = cairo_image_surface_get_data(white.get());
      const uint8_t* bd = cairo_image_surface_get_data(black.get());
      for (int j = 0; j < th; ++j) {
        const auto* wrow = reinterpret_cast<const uint32_t*>(wd + size_t(j) * ws);
        const auto* brow = reinterpret_cast<const uint32_t*>(bd + size_t(j) * bs);
        uint8_t* d = f.row(uint32_t(ty + j)) + tx * 4;
        for (int i = 0; i < tw; ++i, d += 4) {
          const uint32_t w = wrow[i], b = brow[i];  // premultiplied 0xAARRGGBB
          const uint32_t a = b >> 24;
          if (a == 0) continue;
          if (w != b) {
            detail::blend_pixel(d, colour, a);
            continue;
          }
          auto un = [a](uint32_t c) { return std::min<uint32_t>(255, (c * 255 + a / 2) / a); };
          detail::blend_pixel(d, pack(un((b >> 16) & 255), un((b >> 8) & 255), un(b & 255)), a);
        }
      }
    }
}

bool has_visible(const std::string& s) {
  char* valid = g_utf8_make_valid(s.data(), gssize(s.size()));
  bool found = false;
  for (const char* p = valid; *p && !found; p = g_utf8_next_char(p))
    found = !tavlin::utf8::is_white_space(g_utf8_get_char(p));
  g_free(valid);
  return found;
}

}  // namespace

Frame render(const TitleSpec& spec, uint32_t width, uint32_t height) {
  Frame frame = Frame::make(width, height);
  if (frame.empty()) return frame;
  Renderer& r = renderer();
  std::lock_guard lock(r.mutex);

  const float s = float(height) / 1080.0f;
  const float wrap = 0.8f * float(width);
  const Text head = layout(r, spec.headline, true, 64.0f * s, wrap);
  std::optional<Text> sub;
  if (has_visible(spec.subline)) sub = layout(r, spec.subline, false, 38.0f * s, wrap);

  const int64_t P = saturate_cast<int32_t>(24.0f * s);
  const int64_t G = saturate_cast<int32_t>(6.0f * s);
  const int64_t Tw = saturate_cast<int32_t>(std::max(head.width, sub ? sub->width : 0.0f));
  const int64_t head_h = saturate_cast<int32_t>(head.height);
  const int64_t Th = head_h + (sub ? saturate_cast<int32_t>(sub->height) + G : 0);

  std::optional<Frame> picture;
  if (spec.avatar) {
    if (auto decoded = image::decode_file(*spec.avatar); decoded && !decoded->empty())
      picture = std::move(*decoded);
  }
  const int64_t D = picture ? Th : 0;
  const int64_t M = picture ? Th + P : 0;

  const int64_t Bw = M + Tw + 2 * P, Bh = Th + 2 * P;
  const int64_t W = width, H = height;
  int64_t x = 0, y = 0;
  switch (spec.layout) {
    case TitleLayout::LowerThird:
      x = saturate_cast<int32_t>(0.07f * float(W));
      y = saturate_cast<int32_t>(0.88f * float(H)) - Bh;
      break;
    case TitleLayout::Centered:
      x = (W - Bw) / 2;
      y = (H - Bh) / 2;
      break;
    case TitleLayout::TopBanner:
      x = (W - Bw) / 2;
      y = saturate_cast<int32_t>(0.06f * float(H));
      break;
  }
  fill_rect(frame, x, y, Bw, Bh, spec.bar_rgba);

  const int64_t A = saturate_cast<int32_t>(std::max(10.0f * s, 2.0f));
  const Rgba accent{spec.accent_rgb[0], spec.accent_rgb[1], spec.accent_rgb[2], 255};
  if (spec.layout == TitleLayout::LowerThird)
    fill_rect(frame, x - A, y, A, Bh, accent);
  else
    fill_rect(frame, x, y + Bh - A / 2, Bw, A / 2, accent);

  if (picture) draw_avatar(frame, *picture, x + P, y + P, D);

  const bool centred = spec.layout != TitleLayout::LowerThird;
  auto offset = [&](const Text& t) {
    return centred ? (Tw + 2 * P - saturate_cast<int32_t>(t.width)) / 2 : P;
  };
  draw_text(frame, head, x + M + offset(head), y + P, spec.text_rgb);
  if (sub) {
    const std::array<uint8_t, 3> shade{uint8_t(spec.text_rgb[0] * 85 / 100),
                                       uint8_t(spec.text_rgb[1] * 85 / 100),
                                       uint8_t(spec.text_rgb[2] * 85 / 100)};
    draw_text(frame, *sub, x + M + offset(*sub), y + P + head_h + G, shade);
  }
  return frame;
}

}  // namespace tavlin_media::title
