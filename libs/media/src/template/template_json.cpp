// Reading and writing the template records with the strict JSON core.
#include <cmath>
#include <functional>
#include <span>

#include <fmt/format.h>

#include "tavlin/files.hpp"
#include "tavlin/util.hpp"
#include "tavlin_media/template.hpp"
#include "text_util.hpp"

namespace tavlin_media {

namespace json = tavlin::json;
using json::Value;
using tavlin::Error;
using tavlin::Result;

namespace {

constexpr std::string_view kAnimNames[] = {"None",     "Fade",        "SlideLeft", "SlideRight",
                                           "SlideTop", "SlideBottom", "WipeLeft",  "WipeRight",
                                           "WipeTop",  "WipeBottom",  "Scale"};
constexpr std::string_view kAlignNames[] = {"Start", "Center", "End"};
constexpr std::string_view kDirectionNames[] = {"Left", "Right"};
constexpr std::string_view kClockModeNames[] = {"TimeOfDay", "CountDown", "CountUp", "CountdownTo"};
constexpr std::string_view kKindNames[] = {"Text", "Rect", "Image", "Ticker", "Clock"};

constexpr std::string_view kTemplateFields[] = {"format", "name", "layers"};
constexpr std::string_view kLayerFields[] = {"name", "bounds", "kind", "visible", "anim_in", "anim_out"};
constexpr std::string_view kBoxFields[] = {"x", "y", "w", "h"};
constexpr std::string_view kAnimFields[] = {"kind", "duration", "delay"};
constexpr std::string_view kGradientFields[] = {"color", "angle"};
constexpr std::string_view kStyleFields[] = {
    "font",   "italic",  "uppercase",     "letter_spacing", "line_height", "wrap",
    "valign", "outline", "outline_color", "shadow_offset",  "shadow_blur", "shadow_color"};
constexpr std::string_view kTextFields[] = {"field", "text",  "size",   "bold",
                                            "color", "align", "shadow", "style"};
constexpr std::string_view kRectFields[] = {"color",  "radius",       "gradient",
                                            "border", "border_color", "ellipse"};
constexpr std::string_view kImageFields[] = {"path", "opacity", "field"};
constexpr std::string_view kTickerFields[] = {"field",  "text",  "size",  "bold",      "color",
                                              "shadow", "style", "speed", "separator", "direction"};
constexpr std::string_view kClockFields[] = {"field", "size", "bold",   "color",    "align", "shadow",
                                             "style", "mode", "format", "duration", "target"};

template <class T>
std::unexpected<Error> err(Result<T>&& r) {
  return std::unexpected(std::move(r.error()));
}

// A record opened in object or array form. Values are read in the order of
// the text, as a streaming reader would meet them: a bad value is reported
// before a later repeated key or a short array, and missing keys only once
// every given value has read.
struct Fields {
  std::vector<std::pair<size_t, const Value*>> given;  // (field index, value) in text order
  std::vector<const Value*> values;                    // by field index; nullptr when missing
  std::optional<Error> after;  // met after the given values: a repeated key, a bad array length
  json::Position end;
  std::span<const std::string_view> names;
  size_t required = 0;
};

// min_len: the number of leading required fields. Every record also accepts
// an array of min_len up to all its fields.
Result<Fields> open_record(const Value& v, std::string_view name, std::span<const std::string_view> names,
                           size_t min_len) {
  Fields f;
  f.names = names;
  f.required = min_len;
  f.values.assign(names.size(), nullptr);
  f.end = v.position();
  if (v.is_object()) {
    for (const json::Member& m : v.members()) {
      size_t i = 0;
      while (i < names.size() && names[i] != m.key) ++i;
      if (i == names.size()) continue;  // not one of the record's keys: skipped
      if (f.values[i]) {
        f.after = json::error_at(m.key_position, fmt::format("duplicate field `{}`", m.key));
        break;
      }
      f.values[i] = &m.value;
      f.given.emplace_back(i, &m.value);
    }
    return f;
  }
  if (v.is_array()) {
    const auto& items = v.items();
    for (size_t i = 0; i < items.size() && i < names.size(); ++i) {
      f.values[i] = &items[i];
      f.given.emplace_back(i, &items[i]);
    }
    if (items.size() < min_len || items.size() > names.size())
      f.after = json::error_at(v.position(), fmt::format("invalid length {}, expected {} with {} elements",
                                                         items.size(), name, names.size()));
    return f;
  }
  return std::unexpected(json::invalid_type(v, name));
}

// Reads one field's value into its place in the record.
using FieldReader = std::function<Result<void>(const Value&)>;
template <class T, class Read>
FieldReader into(T& out, Read read) {
  return [&out, read](const Value& v) -> Result<void> {
    auto r = read(v);
    if (!r) return std::unexpected(std::move(r.error()));
    out = std::move(*r);
    return {};
  };
}

// Runs the readers (one per field, declaration order) over the given values
// in text order, then reports what was met after them, then the first
// missing required field.
Result<void> read_fields(const Fields& f, std::span<const FieldReader> readers) {
  for (const auto& [i, v] : f.given)
    if (auto r = readers[i](*v); !r) return r;
  if (f.after) return std::unexpected(*f.after);
  for (size_t i = 0; i < f.required; ++i)
    if (!f.values[i])
      return std::unexpected(json::error_at(f.end, fmt::format("missing field `{}`", f.names[i])));
  return {};
}

template <class E, size_t N>
Result<E> read_enum(const Value& v, const std::string_view (&names)[N]) {
  auto index = json::get_variant(v, std::span<const std::string_view>(names, N));
  if (!index) return err(std::move(index));
  return static_cast<E>(*index);
}

Result<std::array<float, 2>> read_pair(const Value& v) {
  constexpr std::string_view kExpected = "a tuple of size 2";
  if (!v.is_array()) return std::unexpected(json::invalid_type(v, kExpected));
  // Elements in order, then the length: the first problem in the text wins.
  std::array<float, 2> out{};
  for (size_t i = 0; i < 2 && i < v.items().size(); ++i) {
    auto x = json::get_f32(v.items()[i]);
    if (!x) return err(std::move(x));
    out[i] = *x;
  }
  if (v.items().size() != 2)
    return std::unexpected(json::error_at(
        v.position(), fmt::format("invalid length {}, expected {}", v.items().size(), kExpected)));
  return out;
}

Result<std::filesystem::path> read_path(const Value& v) {
  auto s = json::get_string(v);
  if (!s) return err(std::move(s));
  return std::filesystem::path(std::move(*s));
}
Result<std::optional<Gradient>> read_optional_gradient(const Value& v) {
  if (v.is_null()) return std::optional<Gradient>();
  auto g = read_gradient(v);
  if (!g) return err(std::move(g));
  return std::optional<Gradient>(*g);
}
Result<Align> read_align(const Value& v) { return read_enum<Align>(v, kAlignNames); }

#define TRY(expr)                                                             \
  do {                                                                        \
    if (auto r_ = (expr); !r_) return std::unexpected(std::move(r_.error())); \
  } while (0)

Result<kind::Text> read_text_body(const Value& v) {
  auto f = open_record(v, "struct variant LayerKind::Text", kTextFields, 7);
  if (!f) return err(std::move(f));
  kind::Text t;
  const FieldReader readers[] = {
      into(t.field, json::get_string), into(t.text, json::get_string), into(t.size, json::get_f32),
      into(t.bold, json::get_bool),    into(t.color, read_color),      into(t.align, read_align),
      into(t.shadow, json::get_bool),  into(t.style, read_text_style),
  };
  TRY(read_fields(*f, readers));
  return t;
}

Result<kind::Rect> read_rect_body(const Value& v) {
  auto f = open_record(v, "struct variant LayerKind::Rect", kRectFields, 2);
  if (!f) return err(std::move(f));
  kind::Rect r;
  const FieldReader readers[] = {
      into(r.color, read_color),
      into(r.radius, json::get_f32),
      into(r.gradient, read_optional_gradient),
      into(r.border, json::get_f32),
      into(r.border_color, read_color),
      into(r.ellipse, json::get_bool),
  };
  TRY(read_fields(*f, readers));
  return r;
}

Result<kind::Image> read_image_body(const Value& v) {
  auto f = open_record(v, "struct variant LayerKind::Image", kImageFields, 1);
  if (!f) return err(std::move(f));
  kind::Image i;
  const FieldReader readers[] = {
      into(i.path, read_path),
      into(i.opacity, json::get_f32),
      into(i.field, json::get_string),
  };
  TRY(read_fields(*f, readers));
  return i;
}

Result<kind::Ticker> read_ticker_body(const Value& v) {
  auto f = open_record(v, "struct variant LayerKind::Ticker", kTickerFields, 6);
  if (!f) return err(std::move(f));
  kind::Ticker t;
  const FieldReader readers[] = {
      into(t.field, json::get_string),
      into(t.text, json::get_string),
      into(t.size, json::get_f32),
      into(t.bold, json::get_bool),
      into(t.color, read_color),
      into(t.shadow, json::get_bool),
      into(t.style, read_text_style),
      into(t.speed, json::get_f32),
      into(t.separator, json::get_string),
      into(t.direction, [](const Value& x) { return read_enum<TickerDirection>(x, kDirectionNames); }),
  };
  TRY(read_fields(*f, readers));
  return t;
}

Result<kind::Clock> read_clock_body(const Value& v) {
  auto f = open_record(v, "struct variant LayerKind::Clock", kClockFields, 6);
  if (!f) return err(std::move(f));
  kind::Clock c;
  const FieldReader readers[] = {
      into(c.field, json::get_string),
      into(c.size, json::get_f32),
      into(c.bold, json::get_bool),
      into(c.color, read_color),
      into(c.align, read_align),
      into(c.shadow, json::get_bool),
      into(c.style, read_text_style),
      into(c.mode, [](const Value& x) { return read_enum<ClockMode>(x, kClockModeNames); }),
      into(c.format, json::get_string),
      into(c.duration, json::get_f32),
      into(c.target, json::get_string),
  };
  TRY(read_fields(*f, readers));
  return c;
}

template <class T>
Result<LayerKind> as_kind(Result<T>&& r) {
  if (!r) return err(std::move(r));
  return LayerKind(std::move(*r));
}

// ---- writing -------------------------------------------------------------

// Builds the JSON tree of a record. Strict writing records the first float
// that is not finite (a document with null in its place could never be read
// back); key writing lets it through as null.
class Writer {
 public:
  explicit Writer(bool strict) : strict_(strict) {}

  Value f32(float x, const std::string& where) {
    if (!std::isfinite(x)) {
      if (strict_ && !error_) error_ = Error(fmt::format("not a finite number at {}", where));
      return Value::null();
    }
    return Value::f32(x);
  }
  static Value color(const Rgba& c) {
    auto a = Value::array();
    for (uint8_t x : c) a.push(Value::integer(x));
    return a;
  }
  Value path(const std::filesystem::path& p) {
    const std::string& bytes = p.native();
    if (!detail::valid_utf8(bytes)) {
      if (!error_) error_ = Error("path contains invalid UTF-8 characters");
      return Value::null();
    }
    return Value::string(bytes);
  }

  Value box(const Box2& b, const std::string& at) {
    return Value::object()
        .set("x", f32(b.x, at + ".x"))
        .set("y", f32(b.y, at + ".y"))
        .set("w", f32(b.w, at + ".w"))
        .set("h", f32(b.h, at + ".h"));
  }
  Value anim(const Anim& a, const std::string& at) {
    return Value::object()
        .set("kind", Value::string(std::string(to_string(a.kind))))
        .set("duration", f32(a.duration, at + ".duration"))
        .set("delay", f32(a.delay, at + ".delay"));
  }
  Value style(const TextStyle& s, const std::string& at) {
    auto offset = Value::array();
    offset.push(f32(s.shadow_offset[0], at + ".shadow_offset[0]"));
    offset.push(f32(s.shadow_offset[1], at + ".shadow_offset[1]"));
    return Value::object()
        .set("font", Value::string(s.font))
        .set("italic", Value::boolean(s.italic))
        .set("uppercase", Value::boolean(s.uppercase))
        .set("letter_spacing", f32(s.letter_spacing, at + ".letter_spacing"))
        .set("line_height", f32(s.line_height, at + ".line_height"))
        .set("wrap", Value::boolean(s.wrap))
        .set("valign", Value::string(std::string(to_string(s.valign))))
        .set("outline", f32(s.outline, at + ".outline"))
        .set("outline_color", color(s.outline_color))
        .set("shadow_offset", std::move(offset))
        .set("shadow_blur", f32(s.shadow_blur, at + ".shadow_blur"))
        .set("shadow_color", color(s.shadow_color));
  }

  Value kind(const LayerKind& k, const std::string& at) {
    Value body = std::visit(tavlin::overloaded{
                                [&](const kind::Text& t) {
                                  return Value::object()
                                      .set("field", Value::string(t.field))
                                      .set("text", Value::string(t.text))
                                      .set("size", f32(t.size, at + ".size"))
                                      .set("bold", Value::boolean(t.bold))
                                      .set("color", color(t.color))
                                      .set("align", Value::string(std::string(to_string(t.align))))
                                      .set("shadow", Value::boolean(t.shadow))
                                      .set("style", style(t.style, at + ".style"));
                                },
                                [&](const kind::Rect& r) {
                                  Value gradient;
                                  if (r.gradient)
                                    gradient =
                                        Value::object()
                                            .set("color", color(r.gradient->color))
                                            .set("angle", f32(r.gradient->angle, at + ".gradient.angle"));
                                  return Value::object()
                                      .set("color", color(r.color))
                                      .set("radius", f32(r.radius, at + ".radius"))
                                      .set("gradient", std::move(gradient))
                                      .set("border", f32(r.border, at + ".border"))
                                      .set("border_color", color(r.border_color))
                                      .set("ellipse", Value::boolean(r.ellipse));
                                },
                                [&](const kind::Image& i) {
                                  return Value::object()
                                      .set("path", path(i.path))
                                      .set("opacity", f32(i.opacity, at + ".opacity"))
                                      .set("field", Value::string(i.field));
                                },
                                [&](const kind::Ticker& t) {
                                  return Value::object()
                                      .set("field", Value::string(t.field))
                                      .set("text", Value::string(t.text))
                                      .set("size", f32(t.size, at + ".size"))
                                      .set("bold", Value::boolean(t.bold))
                                      .set("color", color(t.color))
                                      .set("shadow", Value::boolean(t.shadow))
                                      .set("style", style(t.style, at + ".style"))
                                      .set("speed", f32(t.speed, at + ".speed"))
                                      .set("separator", Value::string(t.separator))
                                      .set("direction", Value::string(std::string(to_string(t.direction))));
                                },
                                [&](const kind::Clock& c) {
                                  return Value::object()
                                      .set("field", Value::string(c.field))
                                      .set("size", f32(c.size, at + ".size"))
                                      .set("bold", Value::boolean(c.bold))
                                      .set("color", color(c.color))
                                      .set("align", Value::string(std::string(to_string(c.align))))
                                      .set("shadow", Value::boolean(c.shadow))
                                      .set("style", style(c.style, at + ".style"))
                                      .set("mode", Value::string(std::string(to_string(c.mode))))
                                      .set("format", Value::string(c.format))
                                      .set("duration", f32(c.duration, at + ".duration"))
                                      .set("target", Value::string(c.target));
                                },
                            },
                            static_cast<const LayerKind::variant&>(k));
    return Value::object().set(std::string(k.name()), std::move(body));
  }

  Value layer(const Layer& l, const std::string& at) {
    return Value::object()
        .set("name", Value::string(l.name))
        .set("bounds", box(l.bounds, at + "bounds"))
        .set("kind", kind(l.kind, at + "kind." + std::string(l.kind.name())))
        .set("visible", Value::boolean(l.visible))
        .set("anim_in", anim(l.anim_in, at + "anim_in"))
        .set("anim_out", anim(l.anim_out, at + "anim_out"));
  }

  Value document(const Template& t) {
    auto layers = Value::array();
    for (size_t i = 0; i < t.layers.size(); ++i)
      layers.push(layer(t.layers[i], fmt::format("layers[{}].", i)));
    return Value::object()
        .set("format", Value::string(t.format))
        .set("name", Value::string(t.name))
        .set("layers", std::move(layers));
  }

  Result<Value> finish(Value v) {
    if (error_) return std::unexpected(std::move(*error_));
    return v;
  }

 private:
  bool strict_;
  std::optional<Error> error_;
};

}  // namespace

// ---- enumerations and defaults ---------------------------------------------

std::string_view to_string(AnimKind kind) { return kAnimNames[static_cast<size_t>(kind)]; }
std::string_view to_string(Align align) { return kAlignNames[static_cast<size_t>(align)]; }
std::string_view to_string(TickerDirection d) { return kDirectionNames[static_cast<size_t>(d)]; }
std::string_view to_string(ClockMode mode) { return kClockModeNames[static_cast<size_t>(mode)]; }

std::string ticker_separator() { return "   \xE2\x80\xA2   "; }
std::string clock_format() { return "MM:SS"; }

std::string_view LayerKind::name() const { return kKindNames[index()]; }

// ---- readers ----------------------------------------------------------------

Result<Rgba> read_color(const Value& v) {
  constexpr std::string_view kExpected = "an array of length 4";
  if (!v.is_array()) return std::unexpected(json::invalid_type(v, kExpected));
  // Components in order, then the length: the first problem in the text wins.
  Rgba out{};
  for (size_t i = 0; i < 4 && i < v.items().size(); ++i) {
    auto c = json::get_u8(v.items()[i]);
    if (!c) return err(std::move(c));
    out[i] = *c;
  }
  if (v.items().size() != 4)
    return std::unexpected(json::error_at(
        v.position(), fmt::format("invalid length {}, expected {}", v.items().size(), kExpected)));
  return out;
}

Result<Box2> read_box(const Value& v) {
  auto f = open_record(v, "struct Box2", kBoxFields, 4);
  if (!f) return err(std::move(f));
  Box2 b;
  const FieldReader readers[] = {
      into(b.x, json::get_f32),
      into(b.y, json::get_f32),
      into(b.w, json::get_f32),
      into(b.h, json::get_f32),
  };
  TRY(read_fields(*f, readers));
  return b;
}

Result<Anim> read_anim(const Value& v) {
  auto f = open_record(v, "struct Anim", kAnimFields, 0);
  if (!f) return err(std::move(f));
  Anim a;
  const FieldReader readers[] = {
      into(a.kind, [](const Value& x) { return read_enum<AnimKind>(x, kAnimNames); }),
      into(a.duration, json::get_f32),
      into(a.delay, json::get_f32),
  };
  TRY(read_fields(*f, readers));
  return a;
}

Result<Gradient> read_gradient(const Value& v) {
  auto f = open_record(v, "struct Gradient", kGradientFields, 2);
  if (!f) return err(std::move(f));
  Gradient g;
  const FieldReader readers[] = {
      into(g.color, read_color),
      into(g.angle, json::get_f32),
  };
  TRY(read_fields(*f, readers));
  return g;
}

Result<TextStyle> read_text_style(const Value& v) {
  auto f = open_record(v, "struct TextStyle", kStyleFields, 0);
  if (!f) return err(std::move(f));
  TextStyle s;
  const FieldReader readers[] = {
      into(s.font, json::get_string),     into(s.italic, json::get_bool),
      into(s.uppercase, json::get_bool),  into(s.letter_spacing, json::get_f32),
      into(s.line_height, json::get_f32), into(s.wrap, json::get_bool),
      into(s.valign, read_align),         into(s.outline, json::get_f32),
      into(s.outline_color, read_color),  into(s.shadow_offset, read_pair),
      into(s.shadow_blur, json::get_f32), into(s.shadow_color, read_color),
  };
  TRY(read_fields(*f, readers));
  return s;
}

Result<LayerKind> read_layer_kind(const Value& v) {
  constexpr std::span<const std::string_view> names(kKindNames);
  if (v.is_string()) {
    // A bare name: known names are unit variants, but every alternative has
    // fields.
    auto index = json::get_variant(v, names);
    if (!index) return err(std::move(index));
    return std::unexpected(
        json::error_at(v.position(), "invalid type: unit variant, expected struct variant"));
  }
  if (!v.is_object() || v.members().empty()) return std::unexpected(json::invalid_type(v, "enum LayerKind"));
  const json::Member& first = v.members().front();
  size_t index = 0;
  while (index < names.size() && names[index] != first.key) ++index;
  if (index == names.size())
    return std::unexpected(json::error_at(
        first.key_position,
        fmt::format("unknown variant `{}`, expected {}", first.key, json::expected_names(names))));
  Result<LayerKind> kind = [&]() -> Result<LayerKind> {
    switch (index) {
      case 0:
        return as_kind(read_text_body(first.value));
      case 1:
        return as_kind(read_rect_body(first.value));
      case 2:
        return as_kind(read_image_body(first.value));
      case 3:
        return as_kind(read_ticker_body(first.value));
      default:
        return as_kind(read_clock_body(first.value));
    }
  }();
  if (!kind) return kind;
  if (v.members().size() > 1)
    return std::unexpected(json::error_at(
        v.members()[1].key_position,
        fmt::format("invalid length {}, expected enum LayerKind with a single key", v.members().size())));
  return kind;
}

Result<Layer> read_layer(const Value& v) {
  auto f = open_record(v, "struct Layer", kLayerFields, 3);
  if (!f) return err(std::move(f));
  Layer l;
  const FieldReader readers[] = {
      into(l.name, json::get_string),  into(l.bounds, read_box),   into(l.kind, read_layer_kind),
      into(l.visible, json::get_bool), into(l.anim_in, read_anim), into(l.anim_out, read_anim),
  };
  TRY(read_fields(*f, readers));
  return l;
}

Result<Template> read_template(const Value& v) {
  auto f = open_record(v, "struct Template", kTemplateFields, 3);
  if (!f) return err(std::move(f));
  Template t;
  auto read_layers = [&t](const Value& list) -> Result<void> {
    if (!list.is_array()) return std::unexpected(json::invalid_type(list, "a sequence"));
    t.layers.reserve(list.items().size());
    for (const Value& item : list.items()) {
      auto layer = read_layer(item);
      if (!layer) return std::unexpected(std::move(layer.error()));
      t.layers.push_back(std::move(*layer));
    }
    return {};
  };
  const FieldReader readers[] = {
      into(t.format, json::get_string),
      into(t.name, json::get_string),
      read_layers,
  };
  TRY(read_fields(*f, readers));
  return t;
}

#undef TRY

// ---- writers ------------------------------------------------------------------

Result<Value> write_template(const Template& t) {
  Writer w(true);
  Value v = w.document(t);
  return w.finish(std::move(v));
}

Result<Value> write_layer(const Layer& layer) {
  Writer w(true);
  Value v = w.layer(layer, "");
  return w.finish(std::move(v));
}

Result<Value> write_layer_kind(const LayerKind& kind) {
  Writer w(true);
  Value v = w.kind(kind, std::string(kind.name()));
  return w.finish(std::move(v));
}

namespace {

// The compact form written straight into a string, without a value tree:
// sprite keys are computed for every layer of every frame. Same bytes as
// to_compact(write_layer_kind()) apart from non-finite floats, written null.
class KeyWriter {
 public:
  explicit KeyWriter(std::string& out) : out_(out) {}

  void key(std::string_view k) {
    separate();
    json::write_string(out_, k);
    out_ += ':';
    fresh_ = true;
  }
  void open(char c) {
    if (!fresh_) separate();
    out_ += c;
    fresh_ = true;
    first_ = true;
  }
  void close(char c) {
    out_ += c;
    fresh_ = false;
    first_ = false;
  }
  void number(float x) { out_ += std::isfinite(x) ? json::format_f32(x) : std::string("null"); }
  void f32(std::string_view k, float x) {
    key(k);
    number(x);
    fresh_ = false;
  }
  void boolean(std::string_view k, bool b) {
    key(k);
    raw(b ? "true" : "false");
  }
  void text(std::string_view k, std::string_view t) {
    key(k);
    json::write_string(out_, t);
    fresh_ = false;
  }
  void color(std::string_view k, const Rgba& c) {
    key(k);
    out_ += fmt::format("[{},{},{},{}]", c[0], c[1], c[2], c[3]);
    fresh_ = false;
  }
  void raw(std::string_view text) {
    out_ += text;
    fresh_ = false;
  }
  void style(const TextStyle& s) {
    key("style");
    open('{');
    text("font", s.font);
    boolean("italic", s.italic);
    boolean("uppercase", s.uppercase);
    f32("letter_spacing", s.letter_spacing);
    f32("line_height", s.line_height);
    boolean("wrap", s.wrap);
    text("valign", to_string(s.valign));
    f32("outline", s.outline);
    color("outline_color", s.outline_color);
    key("shadow_offset");
    out_ += '[';
    number(s.shadow_offset[0]);
    out_ += ',';
    number(s.shadow_offset[1]);
    out_ += ']';
    fresh_ = false;
    f32("shadow_blur", s.shadow_blur);
    color("shadow_color", s.shadow_color);
    close('}');
  }

 private:
  // A comma before every member but the first of its object.
  void separate() {
    if (!first_ && !fresh_) out_ += ',';
    first_ = false;
  }

  std::string& out_;
  bool fresh_ = true;  // just after an opening bracket or a key
  bool first_ = true;  // no member written yet in the current object
};

}  // namespace

Result<std::string> layer_kind_key_json(const LayerKind& kind) {
  std::string out;
  out.reserve(512);
  KeyWriter w(out);
  w.open('{');
  w.key(kind.name());
  w.open('{');
  if (auto* t = kind.get_if<kind::Text>()) {
    w.text("field", t->field);
    w.text("text", t->text);
    w.f32("size", t->size);
    w.boolean("bold", t->bold);
    w.color("color", t->color);
    w.text("align", to_string(t->align));
    w.boolean("shadow", t->shadow);
    w.style(t->style);
  } else if (auto* r = kind.get_if<kind::Rect>()) {
    w.color("color", r->color);
    w.f32("radius", r->radius);
    if (r->gradient) {
      w.key("gradient");
      w.open('{');
      w.color("color", r->gradient->color);
      w.f32("angle", r->gradient->angle);
      w.close('}');
    } else {
      w.key("gradient");
      w.raw("null");
    }
    w.f32("border", r->border);
    w.color("border_color", r->border_color);
    w.boolean("ellipse", r->ellipse);
  } else if (auto* i = kind.get_if<kind::Image>()) {
    if (!detail::valid_utf8(i->path.native())) return tavlin::fail("path contains invalid UTF-8 characters");
    w.text("path", i->path.native());
    w.f32("opacity", i->opacity);
    w.text("field", i->field);
  } else if (auto* k = kind.get_if<kind::Ticker>()) {
    w.text("field", k->field);
    w.text("text", k->text);
    w.f32("size", k->size);
    w.boolean("bold", k->bold);
    w.color("color", k->color);
    w.boolean("shadow", k->shadow);
    w.style(k->style);
    w.f32("speed", k->speed);
    w.text("separator", k->separator);
    w.text("direction", to_string(k->direction));
  } else if (auto* c = kind.get_if<kind::Clock>()) {
    w.text("field", c->field);
    w.f32("size", c->size);
    w.boolean("bold", c->bold);
    w.color("color", c->color);
    w.text("align", to_string(c->align));
    w.boolean("shadow", c->shadow);
    w.style(c->style);
    w.text("mode", to_string(c->mode));
    w.text("format", c->format);
    w.f32("duration", c->duration);
    w.text("target", c->target);
  }
  w.close('}');
  w.close('}');
  return out;
}

// ---- documents -------------------------------------------------------------------

Result<Template> Template::from_json(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return err(std::move(value));
  auto t = read_template(*value);
  if (!t) return t;
  if (t->format != kFormat) return tavlin::fail("not a Tavlin title");
  return t;
}

Result<Template> Template::load(const std::filesystem::path& path) {
  auto text = tavlin::files::read_file(path, 16u << 20);
  if (!text) return err(std::move(text));
  return from_json(*text);
}

Result<std::string> Template::to_pretty() const {
  auto v = write_template(*this);
  if (!v) return err(std::move(v));
  return json::to_pretty(*v);
}

Result<std::string> Template::to_compact() const {
  auto v = write_template(*this);
  if (!v) return err(std::move(v));
  return json::to_compact(*v);
}

Result<void> Template::save(const std::filesystem::path& path) const {
  // The whole document is built before the file is touched.
  auto text = to_pretty();
  if (!text) return std::unexpected(std::move(text.error()));
  return tavlin::files::atomic_write(path, *text);
}

Result<Layer> Layer::from_json(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return err(std::move(value));
  return read_layer(*value);
}

Result<std::string> Layer::to_compact() const {
  auto v = write_layer(*this);
  if (!v) return err(std::move(v));
  return json::to_compact(*v);
}

}  // namespace tavlin_media
