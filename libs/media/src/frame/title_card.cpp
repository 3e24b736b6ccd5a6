/*
 * Renders a title card into a new frame: a bar, an accent strip, an optional round picture and one
 * or two texts. The texts are laid out first, because the bar, the picture and the positions are
 * all derived from their measured size. Painting then goes from back to front, each step blending
 * over the one before. Sizes scale with the frame height, and each drawing helper clips to the
 * frame, so a card that is too large or partly outside is cut off.
 */
#include "tavlin_media/title_card.hpp"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include "blend.hpp"
#include "tavlin/utf8.hpp"
#include "tavlin/util.hpp"
#include "tavlin_media/image.hpp"
#include "tavlin_media/text.hpp"

namespace tavlin_media::title {
namespace {

using tavlin::saturate_cast;

// Title cards draw their text through the shared font system; a card holds
// its lock from the first layout to the last glyph.
using text::Text;

Text layout(const std::string& s, bool bold, float size_px, float wrap_px) {
  return text::layout(s, {.bold = bold, .size_px = size_px, .wrap_px = wrap_px});
}

// ---- drawing ---------------------------------------------------------------

uint32_t pack(uint32_t r, uint32_t g, uint32_t b) { return r | (g << 8) | (b << 16); }

// Blends one RGBA colour over the rectangle, clipped to the frame; nothing
// when the colour's alpha is 0.
void fill_rect(Frame& f, int64_t x, int64_t y, int64_t w, int64_t h, Rgba c) {
  if (c[3] == 0) return;
  // Clipping in signed 64-bit keeps negative positions valid: x = -10 with w = 30 covers columns 0
  // to 19.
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
    // Maps row j to a source row with a 64-bit product: for d = 100 and a picture 50 high, j = 99
    // gives row 49.
    const uint32_t sy = uint32_t(std::min<uint64_t>(uint64_t(j) * pic.height / uint64_t(d), pic.height - 1));
    for (int64_t i = 0; i < d; ++i) {
      const int64_t px = x + i;
      if (px < 0 || px >= f.width) continue;
      const float dx = float(i) + 0.5f - r, dy = float(j) + 0.5f - r;
      // Coverage falls from 1 to 0 across the pixel around the radius, measured from pixel
      // centres: with r = 50, a distance of 49.5 gives 1, 50 gives 0.5 and 50.5 gives 0.
      const float c = std::clamp(r - std::sqrt(dx * dx + dy * dy) + 0.5f, 0.0f, 1.0f);
      const uint32_t sx = uint32_t(std::min<uint64_t>(uint64_t(i) * pic.width / uint64_t(d), pic.width - 1));
      const uint8_t* s = pic.row(sy) + size_t(sx) * 4;
      // The picture's own alpha scales the coverage, so its transparent parts let the bar show
      // through.
      const uint32_t a = saturate_cast<uint32_t>(std::min(255.0f, c * float(s[3])));
      if (a > 0) detail::blend_pixel(f.row(uint32_t(py)) + px * 4, pack(s[0], s[1], s[2]), a);
    }
  }
}

void blend_card(uint8_t* d, Rgba c) { detail::blend_pixel(d, pack(c[0], c[1], c[2]), c[3]); }

// Draws a laid-out text with its top-left at (x, y) in one opaque colour;
// colour glyphs (emoji) keep their own colours.
void draw_text(Frame& f, const Text& t, int64_t x, int64_t y, std::array<uint8_t, 3> rgb) {
  text::draw(f, t, x, y, rgb, &blend_card);
}

// False for empty or all-blank text, which lets render() leave out the second line and its gap.
// Invalid bytes become replacement characters and count as visible.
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
  std::lock_guard lock(text::fonts().mutex);

  // The design sizes are for a height of 1080; at 540 the factor is 0.5 and the headline 32 px.
  const float s = float(height) / 1080.0f;
  const float wrap = 0.8f * float(width);
  const Text head = layout(spec.headline, true, 64.0f * s, wrap);
  std::optional<Text> sub;
  if (has_visible(spec.subline)) sub = layout(spec.subline, false, 38.0f * s, wrap);

  const int64_t P = saturate_cast<int32_t>(24.0f * s);
  const int64_t G = saturate_cast<int32_t>(6.0f * s);
  const int64_t Tw = saturate_cast<int32_t>(std::max(head.width, sub ? sub->width : 0.0f));
  const int64_t head_h = saturate_cast<int32_t>(head.height);
  const int64_t Th = head_h + (sub ? saturate_cast<int32_t>(sub->height) + G : 0);

  std::optional<Frame> picture;
  // A picture that cannot be decoded is left out and the card is drawn without it.
  if (spec.avatar) {
    if (auto decoded = image::decode_file(*spec.avatar); decoded && !decoded->empty())
      picture = std::move(*decoded);
  }
  // The picture is as tall as the text block. At height 1080, a one-line headline alone gives Th =
  // 80 and P = 24, so D = 80, M = 104 and Bh = 128.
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

  // The minimum of 2 keeps the halved strip below at least one pixel high on small frames.
  const int64_t A = saturate_cast<int32_t>(std::max(10.0f * s, 2.0f));
  const Rgba accent{spec.accent_rgb[0], spec.accent_rgb[1], spec.accent_rgb[2], 255};
  // The lower third has its strip outside the bar, on the left; the other layouts have it inside,
  // along the bottom edge.
  if (spec.layout == TitleLayout::LowerThird)
    fill_rect(frame, x - A, y, A, Bh, accent);
  else
    fill_rect(frame, x, y + Bh - A / 2, Bw, A / 2, accent);

  if (picture) draw_avatar(frame, *picture, x + P, y + P, D);

  const bool centred = spec.layout != TitleLayout::LowerThird;
  auto offset = [&](const Text& t) {
    // Centres within the space right of the picture; for the widest text this comes out as P
    // again.
    return centred ? (Tw + 2 * P - saturate_cast<int32_t>(t.width)) / 2 : P;
  };
  draw_text(frame, head, x + M + offset(head), y + P, spec.text_rgb);
  if (sub) {
    // The second line is dimmed to 85 percent: 255 becomes 216. The product is computed as int, so
    // it does not wrap at 8 bits.
    const std::array<uint8_t, 3> shade{uint8_t(spec.text_rgb[0] * 85 / 100),
                                       uint8_t(spec.text_rgb[1] * 85 / 100),
                                       uint8_t(spec.text_rgb[2] * 85 / 100)};
    draw_text(frame, *sub, x + M + offset(*sub), y + P + head_h + G, shade);
  }
  return frame;
}

}  // namespace tavlin_media::title
