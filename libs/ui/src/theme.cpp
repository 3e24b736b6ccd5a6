/*
 * Does the colour arithmetic and derives a theme from a small palette. make_theme mixes its base
 * colours towards black or white, whichever contrast picks, so dark colours get lighter shades and
 * light ones darker. theme builds its result on first use and then shares it.
 */
#include "tavlin_ui/theme.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace tavlin_ui {

// An opaque {47, 124, 246} becomes "#2F7CF6"; anything less opaque needs the rgba form to carry
// its alpha.
std::string css(Rgba c) {
  if (c.a >= 1.0f) return fmt::format("#{:02X}{:02X}{:02X}", c.r, c.g, c.b);
  return fmt::format("rgba({}, {}, {}, {})", c.r, c.g, c.b, std::clamp(c.a, 0.0f, 1.0f));
}

Rgba mix(Rgba from, Rgba to, float amount) {
  amount = std::clamp(amount, 0.0f, 1.0f);
  auto ch = [amount](std::uint8_t a, std::uint8_t b) {
    // Float arithmetic lets a channel go down as well as up. From 21 to 255 by 0.07 is 37.38,
    // stored as 37.
    return static_cast<std::uint8_t>(std::lround(a + (float(b) - float(a)) * amount));
  };
  return Rgba{ch(from.r, to.r), ch(from.g, to.g), ch(from.b, to.b), from.a + (to.a - from.a) * amount};
}

bool is_dark(Rgba c) {
  // Relative luminance of the linearised sRGB channels; below 0.179 white
  // gives the greater contrast ratio, above it black does.
  auto lin = [](std::uint8_t v) {
    double s = v / 255.0;
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  double y = 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
  return y < 0.179;
}

Rgba contrast(Rgba c) { return is_dark(c) ? Rgba{255, 255, 255} : Rgba{0, 0, 0}; }

Palette tavlin_palette() {
  return Palette{
      .background = {21, 23, 28},
      .text = {232, 234, 240},
      .primary = {47, 124, 246},
      .success = {34, 180, 90},
      .warning = {240, 160, 32},
      .danger = {224, 48, 58},
  };
}

Theme make_theme(std::string name, const Palette& palette) {
  auto pair = [](Rgba base) {
    return Pair{base, mix(base, contrast(base), 0.07f), mix(base, contrast(base), 0.15f)};
  };
  return Theme{std::move(name),          palette,
               pair(palette.background), pair(palette.primary),
               pair(palette.success),    pair(palette.danger)};
}

// The direction comes from the palette's base background, not from the strong shade being mixed.
Rgba hover_shade(const Theme& t) { return mix(t.background.strong, contrast(t.palette.background), 0.15f); }

const Theme& theme() {
  static const Theme t = make_theme("Tavlin", tavlin_palette());
  return t;
}

}  // namespace tavlin_ui
