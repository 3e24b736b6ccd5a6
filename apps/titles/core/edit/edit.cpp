/*
 * Applies single property edits to a title layer, reads back the colours they touch, and turns
 * colours into text and back. apply() picks the handler by the edit's type and then looks at the
 * layer's kind, writing only where that kind has the matching member, so an edit that does not fit
 * leaves the layer as it was. color_of() and the Color edit both go through color_ptr(), which
 * keeps reading and writing in agreement about where a colour lives. No state is kept between
 * calls.
 */
#include "tavlin_titles/edit/edit.hpp"

#include <cmath>

#include <fmt/format.h>
#include <tavlin/util.hpp>

#include "tavlin_titles/text/ascii.hpp"

namespace tavlin_5::edit {

namespace {

using tavlin_media::Layer;
using tavlin_media::LayerKind;

// Durations and delays: negative or not-a-number counts as 0.
float non_negative(float v) { return std::isnan(v) || v < 0 ? 0.0f : v; }

// Calls f with the layer's current kind as its concrete type. f is compiled for every alternative
// of the variant, so callers must guard member access with if constexpr, or kinds lacking the
// member break the build.
template <class F>
void on_kind(Layer& layer, F&& f) {
  // The cast hands std::visit the variant itself instead of the LayerKind built on it.
  std::visit([&](auto& k) { f(k); }, static_cast<LayerKind::variant&>(layer.kind));
}

// Points into the layer, or is null when its kind has no such colour. The pointer holds only until
// layer.kind changes its alternative or, for Gradient, until the gradient is reset, so use it at
// once.
Rgba* color_ptr(Layer& layer, ColorTarget target) {
  Rgba* out = nullptr;
  on_kind(layer, [&](auto& k) {
    using K = std::decay_t<decltype(k)>;
    switch (target) {
      case ColorTarget::Main:
        // Tests for the member, not the type: a new kind with a color member is picked up without
        // a change here.
        if constexpr (requires { k.color; }) out = &k.color;
        break;
      case ColorTarget::Outline:
        if constexpr (requires { k.style; }) out = &k.style.outline_color;
        break;
      case ColorTarget::Shadow:
        if constexpr (requires { k.style; }) out = &k.style.shadow_color;
        break;
      case ColorTarget::Gradient:
        // A Rect has this colour only while its gradient is on; otherwise out stays null and a
        // Color edit for it does nothing.
        if constexpr (std::is_same_v<K, LayerKind::Rect>)
          if (k.gradient) out = &k.gradient->color;
        break;
      case ColorTarget::Border:
        if constexpr (std::is_same_v<K, LayerKind::Rect>) out = &k.border_color;
        break;
    }
  });
  return out;
}

}  // namespace

// The listed types have lambdas that match exactly and beat the generic one, so they answer false.
// All others, such as Size, Color or Name, fall to const auto& and answer true. A new edit type
// therefore merges unless it is added to the list.
bool merges(const Edit& e) {
  return std::visit(
      tavlin::overloaded{[](const Bold&) { return false; }, [](const Shadow&) { return false; },
                         [](const Align&) { return false; }, [](const Font&) { return false; },
                         [](const Italic&) { return false; }, [](const Uppercase&) { return false; },
                         [](const Wrap&) { return false; }, [](const Valign&) { return false; },
                         [](const Ellipse&) { return false; }, [](const Gradient&) { return false; },
                         [](const Direction&) { return false; }, [](const Mode&) { return false; },
                         [](const Animation&) { return false; }, [](const auto&) { return true; }},
      e);
}

// Copies the colour out, or gives nullopt where color_ptr() finds none. The const_cast only lets
// the lookup be shared; nothing is written through the pointer.
std::optional<Rgba> color_of(const Layer& layer, ColorTarget target) {
  if (Rgba* p = color_ptr(const_cast<Layer&>(layer), target)) return *p;
  return std::nullopt;
}

// Edits carry the new value, not a difference, so applying the same one twice gives the same
// layer. Durations and delays are clamped by non_negative(); the other numbers are stored as they
// come.
void apply(Layer& layer, const Edit& e) {
  // The animations sit on the layer itself, not on its kind, so the three animation edits work for
  // every layer.
  auto anim = [&](bool out) -> tavlin_media::Anim& { return out ? layer.anim_out : layer.anim_in; };
  std::visit(tavlin::overloaded{
                 [&](const Name& x) { layer.name = x.text; },
                 [&](const Field& x) {
                   on_kind(layer, [&](auto& k) {
                     if constexpr (requires { k.field; }) k.field = x.text;
                   });
                 },
                 [&](const Text& x) {
                   on_kind(layer, [&](auto& k) {
                     if constexpr (requires { k.text; }) k.text = x.text;
                   });
                 },
                 [&](const Size& x) {
                   on_kind(layer, [&](auto& k) {
                     if constexpr (requires { k.size; }) k.size = x.value;
                   });
                 },
                 [&](const Bold& x) {
                   on_kind(layer, [&](auto& k) {
                     if constexpr (requires { k.bold; }) k.bold = x.on;
                   });
                 },
                 [&](const Shadow& x) {
                   on_kind(layer, [&](auto& k) {
                     if constexpr (requires { k.shadow; }) k.shadow = x.on;
                   });
                 },
                 [&](const Align& x) {
                   on_kind(layer, [&](auto& k) {
                     if constexpr (requires { k.align; }) k.align = x.align;
                   });
                 },
                 [&](const Font& x) {
                   on_kind(layer, [&](auto& k) {
                     // Text properties from here on live in the style member, so one test for
                     // style covers each kind that has it.
                     if constexpr (requires { k.style; }) k.style.font = x.text;
                   });
                 },
                 [&](const Italic& x) {
                   on_kind(layer, [&](auto& k) {
                     if constexpr (requires { k.style; }) k.style.italic = x.on;
                   });
                 },
                 [&](const Uppercase& x) {
                   on_kind(layer, [&](auto& k) {
                     if constexpr (requires { k.style; }) k.style.uppercase = x.on;
                   });
                 },
                 [&](const Wrap& x) {
                   on_kind(layer, [&](auto& k) {
                     if constexpr (requires { k.style; }) k.style.wrap = x.on;
                   });
                 },
                 [&](const Valign& x) {
                   on_kind(layer, [&](auto& k) {
                     if constexpr (requires { k.style; }) k.style.valign = x.align;
                   });
                 },
                 [&](const LetterSpacing& x) {
                   on_kind(layer, [&](auto& k) {
                     if constexpr (requires { k.style; }) k.style.letter_spacing = x.value;
                   });
                 },
                 [&](const LineHeight& x) {
                   on_kind(layer, [&](auto& k) {
                     if constexpr (requires { k.style; }) k.style.line_height = x.value;
                   });
                 },
                 [&](const Outline& x) {
                   on_kind(layer, [&](auto& k) {
                     if constexpr (requires { k.style; }) k.style.outline = x.value;
                   });
                 },
                 [&](const ShadowX& x) {
                   on_kind(layer, [&](auto& k) {
                     // Index 0 is the horizontal offset and index 1 the vertical one; each edit
                     // leaves the other axis alone.
                     if constexpr (requires { k.style; }) k.style.shadow_offset[0] = x.value;
                   });
                 },
                 [&](const ShadowY& x) {
                   on_kind(layer, [&](auto& k) {
                     if constexpr (requires { k.style; }) k.style.shadow_offset[1] = x.value;
                   });
                 },
                 [&](const ShadowBlur& x) {
                   on_kind(layer, [&](auto& k) {
                     if constexpr (requires { k.style; }) k.style.shadow_blur = x.value;
                   });
                 },
                 [&](const Color& x) {
                   if (Rgba* p = color_ptr(layer, x.target)) *p = x.rgba;
                 },
                 [&](const Radius& x) {
                   if (auto* r = layer.kind.get_if<LayerKind::Rect>()) r->radius = x.value;
                 },
                 [&](const Ellipse& x) {
                   if (auto* r = layer.kind.get_if<LayerKind::Rect>()) r->ellipse = x.on;
                 },
                 [&](const Gradient& x) {
                   // Switching off drops the gradient's colour and angle. Switching on builds a
                   // new one, even when one is already there, so earlier choices do not come back.
                   auto* r = layer.kind.get_if<LayerKind::Rect>();
                   if (!r) return;
                   if (!x.on) {
                     r->gradient.reset();
                     return;
                   }
                   Rgba c = r->color;
                   // Starts from the main colour at a third of its brightness with the alpha kept,
                   // so the gradient shows at once. Integer division rounds down: {200, 100, 50,
                   // 255} gives {66, 33, 16, 255}. The angle starts at 90.
                   r->gradient = tavlin_media::Gradient{
                       Rgba{uint8_t(c[0] / 3), uint8_t(c[1] / 3), uint8_t(c[2] / 3), c[3]}, 90.0f};
                 },
                 [&](const GradientAngle& x) {
                   if (auto* r = layer.kind.get_if<LayerKind::Rect>())
                     if (r->gradient) r->gradient->angle = x.value;
                 },
                 [&](const Border& x) {
                   if (auto* r = layer.kind.get_if<LayerKind::Rect>()) r->border = x.value;
                 },
                 [&](const Opacity& x) {
                   if (auto* i = layer.kind.get_if<LayerKind::Image>()) i->opacity = x.value;
                 },
                 [&](const Speed& x) {
                   if (auto* t = layer.kind.get_if<LayerKind::Ticker>()) t->speed = x.value;
                 },
                 [&](const Separator& x) {
                   if (auto* t = layer.kind.get_if<LayerKind::Ticker>()) t->separator = x.text;
                 },
                 [&](const Direction& x) {
                   if (auto* t = layer.kind.get_if<LayerKind::Ticker>()) t->direction = x.direction;
                 },
                 [&](const Mode& x) {
                   if (auto* c = layer.kind.get_if<LayerKind::Clock>()) {
                     c->mode = x.mode;
                     // The format follows the mode, replacing any text set by a Format edit. To
                     // set both, apply Mode first and Format after it.
                     c->format = x.mode == tavlin_media::ClockMode::TimeOfDay ? "HH:MM:SS" : "MM:SS";
                   }
                 },
                 [&](const Format& x) {
                   if (auto* c = layer.kind.get_if<LayerKind::Clock>()) c->format = x.text;
                 },
                 [&](const Duration& x) {
                   if (auto* c = layer.kind.get_if<LayerKind::Clock>()) c->duration = non_negative(x.seconds);
                 },
                 [&](const Target& x) {
                   if (auto* c = layer.kind.get_if<LayerKind::Clock>()) c->target = x.text;
                 },
                 [&](const Animation& x) { anim(x.out).kind = x.kind; },
                 [&](const AnimDuration& x) { anim(x.out).duration = non_negative(x.seconds); },
                 [&](const AnimDelay& x) { anim(x.out).delay = non_negative(x.seconds); },
             },
             e);
}

// Drops the alpha: {255, 128, 0, 40} gives "#ff8000", and parse_hex() turns that back into a
// colour with alpha 255.
std::string hex_text(Rgba c) { return fmt::format("#{:02x}{:02x}{:02x}", c[0], c[1], c[2]); }

// Accepts exactly six hex digits in either case, after trimming and after any number of leading
// '#'. "##FF8000" parses; "#fff", an empty text and eight digits with alpha give nullopt. The
// result is always opaque.
std::optional<Rgba> parse_hex(std::string_view text) {
  text = text::trim_ascii(text);
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  // Checking the length first also keeps v within 24 bits, so the sum below cannot overflow.
  if (text.size() != 6) return std::nullopt;
  uint32_t v = 0;
  for (char c : text) {
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) return std::nullopt;
    v = v * 16 + uint32_t(d);
  }
  // The narrowing casts keep the low byte of each shift: 0xff8000 gives 0xff, then 0xff80 cut to
  // 0x80, then 0x00, that is 255, 128, 0.
  return Rgba{uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v), 255};
}

}  // namespace tavlin_5::edit
