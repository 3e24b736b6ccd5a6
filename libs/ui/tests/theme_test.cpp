/*
 * Pins the palette as exact channel values and checks what is derived from it: the strong shade,
 * the contrast colour and the CSS text. Channels are compared as whole numbers, so a change of
 * mixing ratio or rounding fails here just as a changed palette does.
 */
#include "tavlin_ui/theme.hpp"

#include <gtest/gtest.h>

namespace tavlin_ui {
namespace {

TEST(Theme, TavlinPalette) {
  const Theme& t = theme();
  EXPECT_EQ(t.name, "Tavlin");
  EXPECT_EQ(t.palette.background, (Rgba{21, 23, 28}));
  EXPECT_EQ(t.palette.text, (Rgba{232, 234, 240}));
  EXPECT_EQ(t.palette.primary, (Rgba{47, 124, 246}));
  EXPECT_EQ(t.palette.success, (Rgba{34, 180, 90}));
  EXPECT_EQ(t.palette.warning, (Rgba{240, 160, 32}));
  EXPECT_EQ(t.palette.danger, (Rgba{224, 48, 58}));
}

TEST(Theme, StrongShadeMovesFifteenPercentTowardsContrast) {
  struct Case {
    Rgba base, strong;
  };
  // Results round to the nearest whole number: 0 + 0.15 × 255 = 38.25 gives 38, and 255 - 38.25 =
  // 216.75 gives 217.
  const Case cases[] = {
      // The panel border: 21 + 0.15 × 234 = 56.1, 23 + 0.15 × 232 = 57.8, 28 + 0.15 × 227 = 62.05.
      {{21, 23, 28}, {56, 58, 62}},
      {{0, 0, 0}, {38, 38, 38}},
      // Light colours move towards black.
      {{255, 255, 255}, {217, 217, 217}},
      {{200, 220, 240}, {170, 187, 204}},
  };
  for (const auto& c : cases) {
    Theme t = make_theme("x", Palette{c.base, {}, {}, {}, {}, {}});
    EXPECT_EQ(t.background.strong, c.strong) << css(c.base);
  }
  EXPECT_EQ(panel_border(theme()), (Rgba{56, 58, 62}));
}

TEST(Theme, CssTexts) {
  EXPECT_EQ(css(colors::top_bar), "#0F1115");
  EXPECT_EQ(css(colors::brand), "#2F7CF6");
  EXPECT_EQ(css(colors::panel), "#1E2128");
  EXPECT_EQ(css(colors::language_code), "#8A90A0");
  // A translucent colour needs the rgba() form, since six hex digits cannot carry its alpha.
  EXPECT_EQ(css(colors::backdrop), "rgba(0, 0, 0, 0.45)");
}

// The switch lies between luminance 0.14 and 0.22, so a plain midpoint of 0.5 would wrongly call
// the blue dark.
TEST(Theme, ContrastFollowsLuminance) {
  EXPECT_TRUE(is_dark(Rgba{21, 23, 28}));
  EXPECT_TRUE(is_dark(Rgba{200, 40, 40}));    // luminance 0.14: white contrasts more
  EXPECT_FALSE(is_dark(Rgba{47, 124, 246}));  // luminance 0.22: black contrasts more
  EXPECT_FALSE(is_dark(Rgba{232, 234, 240}));
  EXPECT_FALSE(is_dark(Rgba{240, 160, 32}));
  EXPECT_EQ(contrast(Rgba{232, 234, 240}), (Rgba{0, 0, 0}));
}

}  // namespace
}  // namespace tavlin_ui
