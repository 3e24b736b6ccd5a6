#pragma once
// One change of one layer property, as the property controls send it, and
// the colour of a layer that a colour input addresses. Pure: applying an edit
// touches only the layer it is given.
#include <cstddef>
#include <optional>
#include <string>
#include <variant>

#include <tavlin_media/template.hpp>

namespace tavlin_5::edit {

using tavlin_media::Rgba;

// Which colour of a layer: Main is the fill or text colour; Gradient exists
// only while a shape's gradient is on.
enum class ColorTarget : uint8_t { Main, Outline, Shadow, Gradient, Border };
inline constexpr ColorTarget kColorTargets[] = {ColorTarget::Main, ColorTarget::Outline, ColorTarget::Shadow,
                                                ColorTarget::Gradient, ColorTarget::Border};

struct Name {
  std::string text;
};
struct Field {
  std::string text;
};
struct Text {
  std::string text;
};
struct Size {
  float value = 0;
};
struct Bold {
  bool on = false;
};
struct Shadow {
  bool on = false;
};
struct Align {
  tavlin_media::Align align{};
};
struct Font {
  std::string text;
};
struct Italic {
  bool on = false;
};
struct Uppercase {
  bool on = false;
};
struct Wrap {
  bool on = false;
};
struct Valign {
  tavlin_media::Align align{};
};
struct LetterSpacing {
  float value = 0;
};
struct LineHeight {
  float value = 0;
};
struct Outline {
  float value = 0;
};
struct ShadowX {
  float value = 0;
};
struct ShadowY {
  float value = 0;
};
struct ShadowBlur {
  float value = 0;
};
struct Color {
  ColorTarget target{};
  Rgba rgba{};
};
struct Radius {
  float value = 0;
};
struct Ellipse {
  bool on = false;
};
struct Gradient {
  bool on = false;
};
struct GradientAngle {
  float value = 0;
};
struct Border {
  float value = 0;
};
struct Opacity {
  float value = 0;
};
struct Speed {
  float value = 0;
};
struct Separator {
  std::string text;
};
struct Direction {
  tavlin_media::TickerDirection direction{};
};
struct Mode {
  tavlin_media::ClockMode mode{};
};
struct Format {
  std::string text;
};
struct Duration {
  float seconds = 0;
};
struct Target {
  std::string text;
};
struct Animation {
  bool out = false;
  tavlin_media::AnimKind kind{};
};
struct AnimDuration {
  bool out = false;
  float seconds = 0;
};
struct AnimDelay {
  bool out = false;
  float seconds = 0;
};

// The variant's index is the edit's kind (undo runs are keyed by it).
using Edit = std::variant<Name, Field, Text, Size, Bold, Shadow, Align, Font, Italic, Uppercase, Wrap, Valign,
                          LetterSpacing, LineHeight, Outline, ShadowX, ShadowY, ShadowBlur, Color, Radius,
                          Ellipse, Gradient, GradientAngle, Border, Opacity, Speed, Separator, Direction,
                          Mode, Format, Duration, Target, Animation, AnimDuration, AnimDelay>;
static_assert(std::variant_size_v<Edit> == 35);

// Whether a run of this kind of edit on one layer is one undo step (sliders
// and text inputs send many in a row); switches and pick lists are a step
// each.
bool merges(const Edit& e);

// Changes the layer in place; an edit that does not fit the layer's kind (or
// a colour the layer lacks) changes nothing.
void apply(tavlin_media::Layer& layer, const Edit& e);

// The layer's colour for a target, or nothing when it has none.
std::optional<Rgba> color_of(const tavlin_media::Layer& layer, ColorTarget target);

// "#rrggbb" (alpha not shown).
std::string hex_text(Rgba c);
// A typed hex colour: trimmed, leading '#'s dropped, then exactly six hex
// digits; gives (r, g, b) with alpha 255.
std::optional<Rgba> parse_hex(std::string_view text);

}  // namespace tavlin_5::edit
