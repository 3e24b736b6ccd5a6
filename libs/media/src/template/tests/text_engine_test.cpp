#include "tavlin_media/template_text.hpp"

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

namespace tavlin_media {
namespace {

constexpr Rgba kRed{255, 0, 0, 255};

TextParams params(const TextStyle& style, float size, Align align = Align::Start, bool shadow = false,
                  Rgba color = kRed) {
  return TextParams{style, size, color, align, false, shadow};
}

// Measured width of a one-line text at a font size, as the engine lays it out.
float measured_width(std::string_view text, const TextStyle& style, float size, float nominal) {
  auto engine = TEXT.lock();
  return engine->shape(text, params(style, nominal), false, size, 0).width;
}

std::optional<template_::Sprite> sprite(std::string_view text, const TextParams& p, float x, float y, float w,
                                        float h, float scale = 1.0f) {
  return text_sprite(text, p, x, y, w, h, scale);
}

TEST(TextEngine, BlankTextsGiveNoSprite) {
  TextStyle style;
  for (const char* blank : {"", "   ", "\n\t ", "\xC2\xA0\xE3\x80\x80"})
    EXPECT_FALSE(sprite(blank, params(style, 40), 0, 0, 400, 100)) << blank;
  EXPECT_TRUE(sprite("a", params(style, 40), 0, 0, 400, 100));
}

TEST(TextEngine, UppercaseUsesFullMapping) {
  EXPECT_EQ(upper_case("straße"), "STRASSE");
  EXPECT_EQ(upper_case("começamos"), "COMEÇAMOS");
  TextStyle upper;
  upper.uppercase = true;
  TextStyle plain;
  auto a = sprite("straße", params(upper, 40), 10, 10, 800, 100);
  auto b = sprite("STRASSE", params(plain, 40), 10, 10, 800, 100);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a->frame, *b->frame);
  EXPECT_EQ(a->x, b->x);
}

TEST(TextEngine, LineHeightIsClampedAndStacksLines) {
  // Heights are exact: lines x max(clamp(line_height, 0.5, 4) x size, 1).
  const std::vector<std::pair<float, float>> cases = {
      {10.0f, 320.0f}, {0.0f, 40.0f}, {1.25f, 100.0f}, {2.0f, 160.0f}, {std::nanf(""), 2.0f}};
  for (auto [line_height, expected] : cases) {
    TextStyle style;
    style.line_height = line_height;
    auto engine = TEXT.lock();
    auto shaped = engine->shape("a\nb", params(style, 40), false, 40, 0);
    EXPECT_FLOAT_EQ(shaped.height, expected) << line_height;
  }
  TextStyle tiny;
  tiny.line_height = 0.5f;
  auto engine = TEXT.lock();
  EXPECT_FLOAT_EQ(engine->shape("a", params(tiny, 1), false, 1, 0).height, 1.0f);
}

TEST(TextEngine, OneLineShrinksOnceToTheBoxWidth) {
  TextStyle style;
  const std::string text = "Manchete principal aqui";
  const float natural = measured_width(text, style, 40, 40);
  ASSERT_GT(natural, 100);
  // Box half the natural width: shaped again at half the size (20), whose
  // lines are 1.25 x 20 = 25 px high; the pad is 2 (no outline or shadow).
  auto s = sprite(text, params(style, 40), 0, 0, natural / 2, 200);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->frame->height, 25u + 4u);
  EXPECT_NEAR(float(s->frame->width) - 4, natural / 2, 2.0f);

  // Never below 6 px at scale 1: shaped at 6 (7.5 px lines), not at 5.
  auto tiny = sprite(text, params(style, 10), 0, 0, measured_width(text, style, 10, 10) / 2, 200);
  ASSERT_TRUE(tiny);
  EXPECT_EQ(tiny->frame->height, 8u + 4u);
  // At scale 0.5 the floor is 3 px.
  auto half = sprite(text, params(style, 10), 0, 0, 1, 200, 0.5f);
  ASSERT_TRUE(half);
  EXPECT_EQ(half->frame->height, uint32_t(std::ceil(1.25f * 3)) + 4u);
}

TEST(TextEngine, WrappedTextShrinksToTheBoxHeight) {
  TextStyle style;
  style.wrap = true;
  const std::string text = "uma duas tres quatro cinco seis sete oito nove dez onze doze treze";
  // Natural wrapped height at size 40 in a 300 px wide box.
  float natural_h;
  {
    auto engine = TEXT.lock();
    natural_h = engine->shape(text, params(style, 40), true, 40, 300).height;
  }
  const float box_h = natural_h / 3;
  auto s = sprite(text, params(style, 40), 0, 0, 300, box_h);
  ASSERT_TRUE(s);
  // With wrap the block is the box width, and the fitted height is within
  // 1.02 x the box (the steps reach it well before 6 px or 8 steps here).
  EXPECT_EQ(s->frame->width, 300u + 4u);
  EXPECT_LE(float(s->frame->height) - 4, std::ceil(1.02f * box_h));
  EXPECT_GT(float(s->frame->height) - 4, box_h * 0.5f);

  // An impossible box stops at 6 px: whole lines of 7.5 px.
  auto floor6 = sprite(text, params(style, 40), 0, 0, 300, 1);
  ASSERT_TRUE(floor6);
  const float block = float(floor6->frame->height) - 4;
  EXPECT_EQ(std::ceil(std::round(block / 7.5f) * 7.5f), block);

  // A word longer than the line breaks between glyphs.
  auto engine = TEXT.lock();
  auto long_word = engine->shape("abcdefghijklmnopqrstuvwxyz", params(style, 40), true, 40, 100);
  EXPECT_LE(long_word.width, 100.0f);
  EXPECT_GT(long_word.height, 50.0f);
}

TEST(TextEngine, PlacementByAlignment) {
  TextStyle style;
  const std::string text = "Tavlin";
  const float tw = measured_width(text, style, 40, 40);
  struct Case {
    Align align, valign;
    float left, top;  // expected block edges
  };
  const float x = 100, y = 50, w = 600, h = 200, th = 50;
  const std::vector<Case> cases = {
      {Align::Start, Align::Start, x, y},
      {Align::Center, Align::Center, x + (w - tw) * 0.5f, y + (h - th) * 0.5f},
      {Align::End, Align::End, x + w - tw, y + h - th},
  };
  for (const Case& c : cases) {
    style.valign = c.valign;
    auto s = sprite(text, params(style, 40, c.align), x, y, w, h);
    ASSERT_TRUE(s);
    EXPECT_NEAR(s->x + 2, c.left, 1.0f) << int(c.align);
    EXPECT_EQ(s->y + 2, std::lround(c.top)) << int(c.valign);
  }
}

TEST(TextEngine, RightToLeftLinesSwapStartAndEnd) {
  TextStyle style;
  const std::string hebrew = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D";  // shalom
  const float x = 100, w = 600;
  const float tw = measured_width(hebrew, style, 40, 40);
  auto start = sprite(hebrew, params(style, 40, Align::Start), x, 0, w, 100);
  auto end = sprite(hebrew, params(style, 40, Align::End), x, 0, w, 100);
  ASSERT_TRUE(start && end);
  EXPECT_NEAR(start->x + 2, x + w - tw, 1.0f);  // ends at the right edge
  EXPECT_NEAR(end->x + 2, x, 1.0f);             // starts at the left edge
  auto engine = TEXT.lock();
  auto shaped = engine->shape(hebrew, params(style, 40), false, 40, 0);
  EXPECT_TRUE(engine->rasterize(shaped, Align::Start, 0, shaped.width, shaped.height).rtl);
  auto latin = engine->shape("abc", params(style, 40), false, 40, 0);
  EXPECT_FALSE(engine->rasterize(latin, Align::Start, 0, latin.width, latin.height).rtl);
}

TEST(TextEngine, MarginsFollowOutlineAndShadow) {
  TextStyle plain;
  auto base = sprite("Tavlin", params(plain, 40), 0, 0, 800, 100);
  ASSERT_TRUE(base);
  struct Case {
    const char* what;
    float outline, scale, offset_x, offset_y, blur;
    bool shadow;
    uint32_t pad;
  };
  const std::vector<Case> cases = {
      {"outline 3 at scale 0.5", 3, 0.5f, 3, 3, 0, false, 4},
      {"shadow 3,3 no blur", 0, 1, 3, 3, 0, true, 6},
      {"shadow blur", 0, 1, 3, -5, 4, true, 16},
      {"capped at 400", 0, 1, 500, 0, 0, true, 400},
  };
  for (const Case& c : cases) {
    TextStyle style;
    style.outline = c.outline;
    style.shadow_offset = {c.offset_x, c.offset_y};
    style.shadow_blur = c.blur;
    // Same text block size at every scale: the nominal size is scaled back.
    auto s = sprite("Tavlin", params(style, 40 / c.scale, Align::Start, c.shadow), 0, 0, 800, 100, c.scale);
    ASSERT_TRUE(s) << c.what;
    EXPECT_EQ(s->frame->height, base->frame->height - 4 + 2 * c.pad) << c.what;
    EXPECT_EQ(s->y, base->y + 2 - int32_t(c.pad)) << c.what;
  }
}

// A handmade mask: one full pixel at (px, py) of a w x h mask.
GlyphMask dot(uint32_t w, uint32_t h, uint32_t px, uint32_t py) {
  GlyphMask m;
  m.width = w;
  m.height = h;
  m.pixels.assign(size_t(w) * h, 0);
  m.pixels[size_t(py) * w + px] = 255;
  return m;
}

TEST(TextEffects, ShadowOutlineAndFill) {
  const Rgba fill{255, 255, 255, 255}, shadow{10, 20, 30, 255};
  struct Case {
    const char* what;
    float ox, oy;
    uint32_t pad;
    uint32_t sx, sy;  // where the shadow pixel lands
  };
  const std::vector<Case> cases = {
      {"offset 3,3", 3, 3, 6, 9, 9},
      {"no offset and no blur moves 1,1", 0, 0, 6, 7, 7},
      {"offset clamped to the pad", 500, -1, 6, 12, 5},
      {"rounded half away from zero", 2.5f, -2.5f, 6, 9, 3},
  };
  for (const Case& c : cases) {
    TextStyle style;
    style.shadow_offset = {c.ox, c.oy};
    style.shadow_color = shadow;
    GlyphMask mask = dot(13, 13, 6, 6);
    Frame f = style_text(mask, params(style, 10, Align::Start, true, fill), c.pad, 1.0f);
    ASSERT_EQ(f.width, 13u);
    EXPECT_EQ(f.pixel(6, 6), fill) << c.what;
    EXPECT_EQ(f.pixel(c.sx, c.sy), shadow) << c.what;
    int opaque = 0;
    for (uint32_t yy = 0; yy < 13; ++yy)
      for (uint32_t xx = 0; xx < 13; ++xx) opaque += f.pixel(xx, yy)[3] != 0;
    EXPECT_EQ(opaque, 2) << c.what;
  }
  // Shadow off: only the fill.
  TextStyle style;
  Frame f = style_text(dot(5, 5, 2, 2), params(style, 10, Align::Start, false, fill), 2, 1.0f);
  EXPECT_EQ(f.pixel(3, 3), (Rgba{0, 0, 0, 0}));
}

TEST(TextEffects, OutlineThresholdAndOrder) {
  // A transparent fill lets the outline under it show.
  const Rgba clear{0, 0, 0, 0}, line{0, 255, 0, 255};
  for (auto [outline, drawn] :
       std::vector<std::pair<float, bool>>{{0.04f, false}, {0.06f, true}, {-3.0f, false}}) {
    TextStyle style;
    style.outline = outline;
    style.outline_color = line;
    Frame f = style_text(dot(5, 5, 2, 2), params(style, 10, Align::Start, false, clear), 2, 1.0f);
    EXPECT_EQ(f.pixel(2, 2)[3] != 0, drawn) << outline;
  }
  // Outline 2: the ring around the glyph takes the outline colour, the glyph
  // keeps the fill, the shadow of the outline lies under both.
  TextStyle style;
  style.outline = 2;
  style.outline_color = line;
  style.shadow_offset = {3, 0};
  style.shadow_color = {0, 0, 255, 255};
  Frame f = style_text(dot(11, 11, 5, 5), params(style, 10, Align::Start, true, kRed), 5, 1.0f);
  EXPECT_EQ(f.pixel(5, 5), kRed);
  EXPECT_EQ(f.pixel(6, 5), line);
  EXPECT_EQ(f.pixel(7, 5)[1], 127);  // the outline's soft rim over the shadow
  EXPECT_EQ(f.pixel(8, 5), (Rgba{0, 0, 255, 255}));
}

TEST(TextEffects, BlurRadiusFollowsTheStyle) {
  // A 20 x 20 block; six box passes of radius r reach 6r pixels out.
  auto reach = [](float blur) {
    GlyphMask m;
    m.width = m.height = 200;
    m.pixels.assign(200 * 200, 0);
    for (int y = 90; y < 110; ++y)
      for (int x = 90; x < 110; ++x) m.pixels[size_t(y) * 200 + x] = 255;
    TextStyle style;
    style.shadow_blur = blur;
    style.shadow_offset = {0, 0};
    style.shadow_color = {0, 0, 0, 255};
    Frame f = style_text(m, params(style, 10, Align::Start, true, {0, 0, 0, 0}), 100, 1.0f);
    int far = 0;
    for (int x = 110; x < 200; ++x)
      if (f.pixel(x, 100)[3] != 0) far = x - 110;
    return far;
  };
  const int r10 = reach(17);  // radius round(17 / 1.7) = 10
  const int r3 = reach(5);    // radius 3
  const int none = reach(0.9f);
  EXPECT_EQ(none, 0);
  EXPECT_LE(r3, 18);
  EXPECT_GT(r3, 3);
  EXPECT_LE(r10, 60);
  EXPECT_GT(r10, 2 * r3);
}

TEST(TextEngine, LetterSpacingIsAFractionOfTheNominalSize) {
  TextStyle plain, spaced;
  spaced.letter_spacing = 10;  // at nominal 50: 0.2 of the font size
  const std::string text = "abcdefghij";
  const float base = measured_width(text, plain, 25, 50);
  const float wide = measured_width(text, spaced, 25, 50);
  // Shaped at half the nominal size: 5 px more per letter.
  EXPECT_GE(wide - base, 9 * 5.0f - 1);
  EXPECT_LE(wide - base, 10 * 5.0f + 1);
  spaced.letter_spacing = -4;
  EXPECT_LT(measured_width(text, spaced, 25, 50), base);
  // A nominal size of 0 means no spacing.
  spaced.letter_spacing = 10;
  EXPECT_FLOAT_EQ(measured_width(text, spaced, 25, 0), base);
}

TEST(TextEngine, FontFamiliesAndFallback) {
  TextStyle blank, spaces, serif, padded_serif;
  spaces.font = "   ";
  serif.font = "DejaVu Serif";
  padded_serif.font = " DejaVu Serif ";
  auto a = sprite("Tavlin", params(blank, 40), 0, 0, 800, 100);
  auto b = sprite("Tavlin", params(spaces, 40), 0, 0, 800, 100);
  auto c = sprite("Tavlin", params(serif, 40), 0, 0, 800, 100);
  auto d = sprite("Tavlin", params(padded_serif, 40), 0, 0, 800, 100);
  ASSERT_TRUE(a && b && c && d);
  EXPECT_EQ(*a->frame, *b->frame);
  EXPECT_EQ(*c->frame, *d->frame);
  EXPECT_NE(*a->frame, *c->frame);

  const auto families = font_families();
  EXPECT_TRUE(std::is_sorted(families.begin(), families.end()));
  EXPECT_EQ(std::adjacent_find(families.begin(), families.end()), families.end());
  EXPECT_EQ(std::count(families.begin(), families.end(), "DejaVu Sans"), 1);
}

TEST(TextEngine, ColourGlyphsAreDrawnInTheFillColour) {
  TextStyle style;
  style.font = "DejaVu Sans";  // has no emoji: the colour font comes by fallback
  auto s =
      sprite("\xF0\x9F\x98\x80", params(style, 60, Align::Start, false, {0, 0, 255, 255}), 0, 0, 400, 100);
  ASSERT_TRUE(s);
  size_t covered = 0;
  const Frame& f = *s->frame;
  for (uint32_t y = 0; y < f.height; ++y)
    for (uint32_t x = 0; x < f.width; ++x) {
      Rgba p = f.pixel(x, y);
      if (p[3] == 0) continue;
      ++covered;
      EXPECT_EQ(p[0], 0);
      EXPECT_EQ(p[1], 0);
      EXPECT_EQ(p[2], 255);
    }
  EXPECT_GT(covered, 1000u);
}

TEST(TextEngine, AbsurdBoxesDrawNothingInsteadOfAllocating) {
  TextStyle style;
  style.wrap = true;
  // A wrapped block is as wide as its box: half a billion pixels is refused.
  EXPECT_FALSE(sprite("a", params(style, 40), 0, 0, 5e8f, 100));
  // A box width that is not a number leaves the text unshrunk at the box's left.
  TextStyle plain;
  auto s = sprite("abc", params(plain, 40), 0, 0, std::nanf(""), 100);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->x, -2);
}

}  // namespace
}  // namespace tavlin_media
