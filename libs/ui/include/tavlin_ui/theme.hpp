#pragma once
// The colours and sizes every desktop window shares, without Qt.
#include <cstdint>
#include <string>
#include <string_view>

namespace tavlin_ui {

// 8-bit sRGB with an opacity in 0..1.
struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0;
  float a = 1.0f;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// "#RRGGBB" for opaque colours, "rgba(r, g, b, a)" otherwise (both forms
// Qt style sheets read).
std::string css(Rgba c);

// `from` moved the fraction `amount` (0..1) of the way to `to`, channel by
// channel, rounded to the nearest 8-bit value.
Rgba mix(Rgba from, Rgba to, float amount);

// Black for light colours, white for dark ones (relative luminance).
Rgba contrast(Rgba c);
bool is_dark(Rgba c);

namespace colors {
inline constexpr Rgba top_bar{15, 17, 21};
inline constexpr Rgba brand{47, 124, 246};
inline constexpr Rgba panel{30, 33, 40};
inline constexpr Rgba language_code{138, 144, 160};
inline constexpr Rgba backdrop{0, 0, 0, 0.45f};
// Shared by the applications' views.
inline constexpr Rgba muted{138, 144, 160};   // captions, status texts, placeholders
inline constexpr Rgba accent{47, 124, 246};   // the selected tab, kind or option
inline constexpr Rgba on_air{224, 48, 58};    // what is live
inline constexpr Rgba warning{240, 160, 32};  // warnings, outputs starting or failed
inline constexpr Rgba white{255, 255, 255};
inline constexpr Rgba veil{0, 0, 0, 0.55f};  // under an open dialog
}  // namespace colors

// Sizes in logical pixels.
namespace sizes {
inline constexpr int brand_text = 18;
inline constexpr int title_text = 18;
inline constexpr int brand_gap = 6;  // between brand and title
inline constexpr int top_bar_spacing = 12;
inline constexpr int top_bar_pad_y = 6;
inline constexpr int top_bar_pad_x = 12;
inline constexpr int panel_border = 1;
inline constexpr int panel_radius = 6;
inline constexpr int button_spacing = 6;
inline constexpr int button_pad_y = 4;
inline constexpr int button_pad_x = 10;
inline constexpr int triangle_text = 12;
inline constexpr int heading_text = 16;
inline constexpr int search_pad = 8;
inline constexpr int entry_spacing = 8;  // name, space, code
inline constexpr int entry_pad_y = 5;
inline constexpr int entry_pad_x = 10;
inline constexpr int code_text = 11;
inline constexpr int list_spacing = 2;
inline constexpr int list_height = 420;
inline constexpr int menu_spacing = 10;
inline constexpr int menu_width = 320;
inline constexpr int menu_padding = 14;
inline constexpr int menu_margin_y = 48;  // above (and below) the panel
inline constexpr int menu_margin_x = 12;  // beside the panel
inline constexpr int default_text = 16;
inline constexpr float line_height = 1.3f;
}  // namespace sizes

// The six base colours of a theme.
struct Palette {
  Rgba background, text, primary, success, warning, danger;
  friend bool operator==(const Palette&, const Palette&) = default;
};

// A base colour and its shades: `strong` is the base moved 15 % towards
// its contrast colour (white on dark themes), `weak` 7 %.
struct Pair {
  Rgba base, weak, strong;
};

struct Theme {
  std::string name;
  Palette palette;
  Pair background, primary, success, danger;
};

// The palette shared by every desktop application.
Palette tavlin_palette();
// Extends a palette with its shades.
Theme make_theme(std::string name, const Palette& palette);
// The theme "Tavlin".
const Theme& theme();

// The background of a hovered secondary button: the strong background
// moved another 15 % towards contrast.
Rgba hover_shade(const Theme& t);

// The border colour of `panel`.
inline Rgba panel_border(const Theme& t) { return t.background.strong; }

}  // namespace tavlin_ui
