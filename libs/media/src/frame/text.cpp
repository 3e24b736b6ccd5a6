/*
 * Turns a string into a measured Pango layout and paints that layout onto a frame. The text passes
 * through layout(), which shapes and wraps it and records its size, and later through draw(),
 * which renders the stored layout on cairo surfaces and gives each covered pixel to the caller's
 * blend function. Both rest on the one font context that fonts() builds. Nothing here takes the
 * mutex kept beside that context, so callers hold it across measuring and drawing.
 */
#include "tavlin_media/text.hpp"

#include <cairo.h>
#include <glib.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

#include "tavlin/util.hpp"

namespace tavlin_media::text {
namespace {

// The release function is part of the type, so the deleter holds no state and each early return in
// draw() still frees its surfaces.
template <class T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, Deleter<cairo_surface_t, cairo_surface_destroy>>;
using CairoPtr = std::unique_ptr<cairo_t, Deleter<cairo_t, cairo_destroy>>;
using FontDescPtr =
    std::unique_ptr<PangoFontDescription, Deleter<PangoFontDescription, pango_font_description_free>>;
using AttrListPtr = std::unique_ptr<PangoAttrList, Deleter<PangoAttrList, pango_attr_list_unref>>;

// Largest surface drawn at once; larger texts are drawn in tiles.
constexpr int64_t kTile = 2048;

}  // namespace

Fonts& fonts() {
  // Built on the first call and never destroyed, so layouts released late in the process still
  // find their font map.
  static Fonts* f = [] {
    auto* out = new Fonts;
    out->map = pango_cairo_font_map_new();
    out->context = pango_font_map_create_context(out->map);
    cairo_font_options_t* options = cairo_font_options_create();
    // Grey antialiasing gives one coverage value per pixel, which draw() relies on when it reads
    // coverage from alpha alone.
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    // Without metric hinting, advances are not rounded to whole pixels, so text keeps its
    // proportions at small sizes.
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(out->context, options);
    cairo_font_options_destroy(options);
    return out;
  }();
  return *f;
}

void LayoutDeleter::operator()(_PangoLayout* layout) const { g_object_unref(layout); }

Text layout(std::string_view text, const Options& options) {
  Text out;
  out.layout.reset(pango_layout_new(fonts().context));
  PangoLayout* l = out.layout.get();
  // Pango needs valid UTF-8; whatever arrives must still draw.
  char* valid = g_utf8_make_valid(text.data(), gssize(text.size()));
  pango_layout_set_text(l, valid, -1);
  g_free(valid);
  FontDescPtr desc(pango_font_description_new());
  pango_font_description_set_family(desc.get(), "sans-serif");
  pango_font_description_set_weight(desc.get(), options.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(desc.get(), PANGO_STYLE_NORMAL);
  pango_font_description_set_stretch(desc.get(), PANGO_STRETCH_NORMAL);
  // An absolute size is in pixels, not points, scaled to Pango units: 64 px becomes 65536.
  pango_font_description_set_absolute_size(desc.get(), double(options.size_px) * PANGO_SCALE);
  pango_layout_set_font_description(l, desc.get());
  // The line height is fixed rather than taken from the font, so a fallback font cannot change the
  // spacing. At 64 px a line is 80 px and two lines give a height of 160.
  const float line_px = 1.25f * options.size_px;
  AttrListPtr attrs(pango_attr_list_new());
  pango_attr_list_insert(attrs.get(),
                         pango_attr_line_height_new_absolute(int(std::lround(line_px * PANGO_SCALE))));
  pango_layout_set_attributes(l, attrs.get());
  // With this off, the base direction comes from the context and not from the text's first
  // letters.
  pango_layout_set_auto_dir(l, FALSE);
  pango_layout_set_alignment(l, PANGO_ALIGN_LEFT);
  pango_layout_set_wrap(l, PANGO_WRAP_WORD_CHAR);
  // A negative wrap width means no wrapping; otherwise lines break at words, or inside a word too
  // long for a line.
  pango_layout_set_width(
      l, options.wrap_px < 0 ? -1 : tavlin::saturate_cast<int>(options.wrap_px * PANGO_SCALE));

  const int lines = pango_layout_get_line_count(l);
  for (int i = 0; i < lines; ++i) {
    PangoRectangle logical{};
    pango_layout_line_get_extents(pango_layout_get_line_readonly(l, i), nullptr, &logical);
    // The width is that of the widest line, not the wrap width, so callers can fit a box around
    // it.
    out.width = std::max(out.width, float(logical.width) / PANGO_SCALE);
  }
  out.height = float(lines) * line_px;
  return out;
}

// The layout is rendered twice, in white and in black: outline glyphs differ
// between the two and give their coverage as alpha (drawn in `rgb`), colour
// glyphs come out the same and keep their own colours.
void draw(Frame& f, const Text& text, int64_t x, int64_t y, std::array<uint8_t, 3> rgb, Blend blend) {
  if (!text.layout || f.empty()) return;
  PangoRectangle ink{};
  // The ink box covers the pixels glyphs really touch, which may reach outside the logical size
  // that layout() reports.
  pango_layout_get_pixel_extents(text.layout.get(), &ink, nullptr);
  const int64_t x0 = std::max<int64_t>(0, x + ink.x), x1 = std::min<int64_t>(f.width, x + ink.x + ink.width);
  const int64_t y0 = std::max<int64_t>(0, y + ink.y),
                y1 = std::min<int64_t>(f.height, y + ink.y + ink.height);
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
        // Moves the layout's origin so that the tile's pixel (0, 0) is frame pixel (tx, ty).
        cairo_translate(cr.get(), double(x - tx), double(y - ty));
        pango_cairo_show_layout(cr.get(), text.layout.get());
        // Pending drawing must reach memory before the pixels are read directly below.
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
          // A half-covered outline pixel is 0x80808080 in white and 0x80000000 in black, so it
          // takes `rgb` with alpha 128.
          if (w != b) {
            blend(d, Rgba{rgb[0], rgb[1], rgb[2], uint8_t(a)});
            continue;
          }
          // Undoes the premultiplication with rounding: c = 64 at a = 128 gives (16320 + 64) / 128
          // = 128.
          auto un = [a](uint32_t c) { return uint8_t(std::min<uint32_t>(255, (c * 255 + a / 2) / a)); };
          blend(d, Rgba{un((b >> 16) & 255), un((b >> 8) & 255), un(b & 255), uint8_t(a)});
        }
      }
    }
}

}  // namespace tavlin_media::text
