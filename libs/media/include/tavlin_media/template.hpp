#pragma once
// Title templates: the document records, their JSON form and the data fields
// they declare.
//
// A template is a named list of layers on a fixed 1920 x 1080 canvas (x right,
// y down, canvas pixels; times in seconds as 32-bit floats; colours straight
// RGBA). Records are plain values: copies are deep, equality is field by
// field with floats compared numerically (so NaN equals nothing).
//
// JSON: every record is read from an object (any key order, unknown keys
// skipped, a repeated key of the record is an error) or from an array of its
// field values in declaration order; every writer emits every key in
// declaration order. Errors are the strict reader's texts ending
// " at line L column C".
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tavlin/error.hpp"
#include "tavlin/json.hpp"
#include "tavlin_media/frame.hpp"  // Rgba

namespace tavlin_media {

enum class AnimKind : uint8_t {
  None,
  Fade,
  SlideLeft,
  SlideRight,
  SlideTop,
  SlideBottom,
  WipeLeft,
  WipeRight,
  WipeTop,
  WipeBottom,
  Scale,
};
enum class Align : uint8_t { Start, Center, End };
enum class TickerDirection : uint8_t { Left, Right };
// Spelling matters in JSON: "CountDown" but "CountdownTo".
enum class ClockMode : uint8_t { TimeOfDay, CountDown, CountUp, CountdownTo };

std::string_view to_string(AnimKind kind);
std::string_view to_string(Align align);
std::string_view to_string(TickerDirection direction);
std::string_view to_string(ClockMode mode);

// A layer's box in canvas pixels.
struct Box2 {
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;
  friend bool operator==(const Box2&, const Box2&) = default;
};

// In or out movement; the default is a cut (None) with duration 0.5 s.
struct Anim {
  AnimKind kind = AnimKind::None;
  float duration = 0.5f;  // seconds
  float delay = 0.0f;     // seconds from show (in) or take-off (out)
  friend bool operator==(const Anim&, const Anim&) = default;
};

// Fill gradient of a Rect: from the Rect's colour to `color`, running in the
// direction `angle` (degrees; 0 left to right, 90 top to bottom).
struct Gradient {
  Rgba color{};
  float angle = 0;
  friend bool operator==(const Gradient&, const Gradient&) = default;
};

// Typography and effects of a Text, Ticker or Clock layer. Lengths are canvas
// pixels at the layer's nominal size; the renderer scales them.
struct TextStyle {
  std::string font;  // family; blank = default sans-serif
  bool italic = false;
  bool uppercase = false;     // full Unicode upper-casing before layout
  float letter_spacing = 0;   // extra advance, canvas px at nominal size
  float line_height = 1.25f;  // multiple of the font size, used in 0.5..4
  bool wrap = false;          // word wrap at the box width, shrink to height
  Align valign = Align::Center;
  float outline = 0;  // width; drawn when > 0.05 output px
  Rgba outline_color{0, 0, 0, 255};
  std::array<float, 2> shadow_offset{3.0f, 3.0f};
  float shadow_blur = 0;
  Rgba shadow_color{0, 0, 0, 255};
  friend bool operator==(const TextStyle&, const TextStyle&) = default;
};

// Default ticker separator: three spaces, U+2022 BULLET, three spaces.
std::string ticker_separator();
// Default clock format: "MM:SS".
std::string clock_format();

namespace kind {

// A block of text inside the layer box.
struct Text {
  std::string field;  // data field that replaces `text` at play-out; "" none
  std::string text;
  float size = 0;  // nominal font size, canvas px
  bool bold = false;
  Rgba color{};
  Align align = Align::Start;
  bool shadow = false;
  TextStyle style;
  friend bool operator==(const Text&, const Text&) = default;
};

// A rounded rectangle or an ellipse filling the layer box.
struct Rect {
  Rgba color{};
  float radius = 0;                  // canvas px, used in 0..half the short side
  std::optional<Gradient> gradient;  // JSON null when absent
  float border = 0;                  // inner band width, canvas px; <= 0 none
  Rgba border_color{0, 0, 0, 255};
  bool ellipse = false;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// A picture file fitted into the box with its aspect kept.
struct Image {
  std::filesystem::path path;
  float opacity = 1.0f;  // clamped to 0..1 when composited
  std::string field;     // data field whose value replaces `path`
  friend bool operator==(const Image&, const Image&) = default;
};

// Items separated by '|' or line feeds crawling through the box.
struct Ticker {
  std::string field;
  std::string text;
  float size = 0;
  bool bold = false;
  Rgba color{};
  bool shadow = false;
  TextStyle style;
  float speed = 150.0f;  // canvas px per second
  std::string separator = ticker_separator();
  TickerDirection direction = TickerDirection::Left;
  friend bool operator==(const Ticker&, const Ticker&) = default;
};

// A clock or timer whose running state is the value of `field`.
struct Clock {
  std::string field;
  float size = 0;
  bool bold = false;
  Rgba color{};
  Align align = Align::Start;
  bool shadow = false;
  TextStyle style;
  ClockMode mode = ClockMode::CountDown;
  std::string format = clock_format();
  float duration = 300.0f;  // seconds, for CountDown without a state duration
  std::string target;       // "HH:MM" or "HH:MM:SS" for CountdownTo
  friend bool operator==(const Clock&, const Clock&) = default;
};

}  // namespace kind

// What a layer draws. JSON: an object whose only key is the alternative's
// name ("Text", "Rect", "Image", "Ticker", "Clock") holding its fields.
struct LayerKind : std::variant<kind::Text, kind::Rect, kind::Image, kind::Ticker, kind::Clock> {
  using variant::variant;
  using Text = kind::Text;
  using Rect = kind::Rect;
  using Image = kind::Image;
  using Ticker = kind::Ticker;
  using Clock = kind::Clock;

  // "Text", "Rect", "Image", "Ticker" or "Clock".
  std::string_view name() const;
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(static_cast<const variant*>(this));
  }
  template <class T>
  T* get_if() {
    return std::get_if<T>(static_cast<variant*>(this));
  }
  friend bool operator==(const LayerKind& a, const LayerKind& b) {
    return static_cast<const variant&>(a) == static_cast<const variant&>(b);
  }
};

struct Layer {
  std::string name;
  Box2 bounds;
  LayerKind kind{kind::Rect{}};
  bool visible = true;
  Anim anim_in;
  Anim anim_out;

  // One layer from a whole JSON text (the clipboard form); only white space
  // may follow it.
  static tavlin::Result<Layer> from_json(std::string_view text);
  // The compact form ("clipboard" text). Fails for a picture path that is not
  // valid UTF-8 or a float that is not finite.
  tavlin::Result<std::string> to_compact() const;

  friend bool operator==(const Layer&, const Layer&) = default;
};

enum class FieldKind : uint8_t { Text, Ticker, Image, Clock };

// field name -> text (a ClockState JSON text for clock fields).
using FieldValues = std::map<std::string, std::string, std::less<>>;

struct Template {
  // Every template the system makes or accepts from a file holds this.
  static constexpr std::string_view kFormat = "tavlin-title-1";

  std::string format{kFormat};
  std::string name;
  std::vector<Layer> layers;  // drawing order: first at the bottom

  // Reads a whole template document and checks the format marker: the
  // reader's error, or "not a Tavlin title" (no position).
  static tavlin::Result<Template> from_json(std::string_view text);
  // Reads the file (at most 16 MiB) and calls from_json.
  static tavlin::Result<Template> load(const std::filesystem::path& path);
  // Writes the pretty form through an atomic replace (temporary file, fsync,
  // rename): an existing file is either kept whole or replaced whole.
  // Refuses a picture path that is not valid UTF-8 ("path contains invalid
  // UTF-8 characters") and a float that is not finite, before any file is
  // touched.
  tavlin::Result<void> save(const std::filesystem::path& path) const;

  // The pretty form of template files (two-space indent, no final line feed)
  // and the compact form of the live-title JSON. Same refusals as save().
  tavlin::Result<std::string> to_pretty() const;
  tavlin::Result<std::string> to_compact() const;

  // The first preset ("Lower third").
  static Template default_();

  // Data fields, first layer naming a field fixes its kind.
  std::vector<std::pair<std::string, FieldKind>> field_kinds() const;
  // Names of the non-clock fields / of the clock fields, in field_kinds order.
  std::vector<std::string> fields() const;
  std::vector<std::string> clock_fields() const;
  // Text and Ticker fields default to their text, Image fields to their path.
  FieldValues default_values() const;
  // Whether the picture changes as time passes: shown = on air with its in
  // animations counting, hiding = being taken off; times in seconds.
  bool needs_redraw(bool shown, bool hiding, float since_shown, float since_hidden) const;

  friend bool operator==(const Template&, const Template&) = default;
};

// ---- record readers and writers --------------------------------------------
// Readers for a record that stands inside a larger JSON document (the
// live-title JSON's `template`); no format marker test.
tavlin::Result<Template> read_template(const tavlin::json::Value& v);
tavlin::Result<Layer> read_layer(const tavlin::json::Value& v);
tavlin::Result<LayerKind> read_layer_kind(const tavlin::json::Value& v);
tavlin::Result<TextStyle> read_text_style(const tavlin::json::Value& v);
tavlin::Result<Anim> read_anim(const tavlin::json::Value& v);
tavlin::Result<Box2> read_box(const tavlin::json::Value& v);
tavlin::Result<Gradient> read_gradient(const tavlin::json::Value& v);
tavlin::Result<Rgba> read_color(const tavlin::json::Value& v);

// The kind in compact JSON, written strictly like the documents: refuses a
// float that is not finite ("not a finite number at Text.size") and a
// picture path that is not UTF-8.
tavlin::Result<std::string> write_layer_kind(const LayerKind& kind);
// The kind in compact JSON for cache keys: non-finite floats become null;
// fails only for a path that is not valid UTF-8.
tavlin::Result<std::string> layer_kind_key_json(const LayerKind& kind);

}  // namespace tavlin_media
