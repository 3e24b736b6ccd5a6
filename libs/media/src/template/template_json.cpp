// Reading and writing the template records with the strict JSON core.
//
// Every record is described once, by a table of its fields in declaration
// order: the key, how its value is read and how it is written. The reader,
// the file writers and the cache-key writer all walk these tables.
#include <array>
#include <cmath>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "tavlin/files.hpp"
#include "tavlin/utf8.hpp"
#include "tavlin/util.hpp"
#include "tavlin_media/template.hpp"

namespace tavlin_media {

namespace json = tavlin::json;
using json::Value;
using tavlin::Error;
using tavlin::Result;

namespace {

// Converts templates, layers and their parts to and from JSON by walking constexpr field tables.
// Reading goes from read_record through a table entry's read_member to the Codec of that member's
// type, which calls read_record again for nested records. Writing takes the same path through
// write_record and write_member, with one Out carrying the writer, the current place and the first
// error. write_text and layer_kind_key_json ask finish() for that error before they hand out any
// text. The name arrays are indexed by enum value, so their order must follow the enums.
constexpr std::string_view kAnimNames[] = {"None",     "Fade",        "SlideLeft", "SlideRight",
                                           "SlideTop", "SlideBottom", "WipeLeft",  "WipeRight",
                                           "WipeTop",  "WipeBottom",  "Scale"};
constexpr std::string_view kAlignNames[] = {"Start", "Center", "End"};
constexpr std::string_view kDirectionNames[] = {"Left", "Right"};
constexpr std::string_view kClockModeNames[] = {"TimeOfDay", "CountDown", "CountUp", "CountdownTo"};
// Indexed by the variant's index: the order must be that of LayerKind's alternatives, as both
// name() and kKindReaders rely on it.
constexpr std::string_view kKindNames[] = {"Text", "Rect", "Image", "Ticker", "Clock"};

// ---- the writing side ------------------------------------------------------

// A streaming writer with the template rules. Strict writing records the
// first float that is not finite (a document with null in its place could
// never be read back) together with where it stands; key writing lets it
// through as null. A picture path that is not UTF-8 fails both.
class Out {
 public:
  Out(std::string& text, json::Writer::Style style, bool strict) : w(text, style), strict_(strict) {}

  json::Writer w;

  void f32(float x) {
    // Only the first error is kept, with the place at that moment. Writing goes on afterwards, so
    // every object and array still gets closed.
    if (!std::isfinite(x) && strict_ && !error_)
      error_ = Error(fmt::format("not a finite number at {}", where()));
    w.f32(x);
  }
  void path(const std::filesystem::path& p) {
    const std::string& bytes = p.native();
    if (!tavlin::utf8::valid(bytes)) {
      if (!error_) error_ = Error("path contains invalid UTF-8 characters");
      // The null keeps each key paired with a value; the text is dropped anyway once finish()
      // reports the error.
      w.null();
      return;
    }
    w.string(bytes);
  }

  // The place being written, for errors: "layers[0].kind.Text.size".
  void enter(std::string_view name) { push({name, kNoIndex}); }
  void enter(size_t index) { push({{}, index}); }
  // Each enter needs exactly one leave; depth_ is unsigned and would wrap below 0.
  void leave() { --depth_; }

  // Moves the error out, so call it once, after the last write.
  Result<void> finish() {
    if (error_) return std::unexpected(std::move(*error_));
    return {};
  }

 private:
  static constexpr size_t kNoIndex = SIZE_MAX;
  // Either a key or an array index; kNoIndex marks the first sort. The name is a view and must
  // outlive the step, which holds for table keys and kind names because they are literals.
  struct Step {
    std::string_view name;
    size_t index;
  };
  void push(Step step) {
    // Steps beyond the array are counted but not stored, so enter and leave stay balanced and
    // where() merely gives a shortened place.
    if (depth_ < steps_.size()) steps_[depth_] = step;
    ++depth_;
  }
  std::string where() const {
    std::string out;
    for (size_t i = 0; i < depth_ && i < steps_.size(); ++i) {
      if (steps_[i].index != kNoIndex) {
        out += fmt::format("[{}]", steps_[i].index);
      } else {
        // A dot goes before a name unless it comes first, and none before an index: layers, 0,
        // kind gives "layers[0].kind".
        if (!out.empty()) out += '.';
        out += steps_[i].name;
      }
    }
    return out;
  }

  bool strict_;
  std::optional<Error> error_;
  std::array<Step, 12> steps_{};  // the deepest place has eight: layers[0].kind.Text.style.shadow_offset[1]
  size_t depth_ = 0;
};

// ---- one codec per value type ------------------------------------------------

template <class T>
struct Codec;

// A record: its name in errors, its required leading fields and its table.
template <class R>
struct Field {
  // Plain function pointers let members of different types share one array, since the member's
  // type is hidden inside the two functions.
  std::string_view key;
  Result<void> (*read)(const Value&, R&);
  void (*write)(Out&, const R&);
};

// These two are declared but never defined. They serve only inside decltype, to split a member
// pointer: &Box2::x gives Box2 and the type of x.
template <class R, class T>
R record_of(T R::*);
template <class R, class T>
T type_of(T R::*);

// The member is assigned only after its codec has succeeded; on an error it keeps its default and
// the error goes to the caller. The codec is chosen by the member's type alone, so a new type
// needs its own Codec.
template <auto Member>
Result<void> read_member(const Value& v, decltype(record_of(Member))& record) {
  record.*Member = TAVLIN_TRY(Codec<decltype(type_of(Member))>::read(v));
  return {};
}
template <auto Member>
void write_member(Out& out, const decltype(record_of(Member))& record) {
  Codec<decltype(type_of(Member))>::write(out, record.*Member);
}

// Builds one table row from a member pointer and its key. The key is separate text, so renaming
// the C++ member leaves the stored form unchanged, while changing the key breaks existing
// documents.
template <auto Member>
constexpr Field<decltype(record_of(Member))> field(std::string_view key) {
  return {key, &read_member<Member>, &write_member<Member>};
}

// Left undefined on purpose of use: a record without its own specialisation does not compile. Each
// one supplies name, required and fields.
template <class R>
struct Table;

// Runs at compile time and keeps the table's order, so an index reported by json::Record for a key
// is also the index of its row.
template <class R>
constexpr auto keys_of() {
  constexpr auto& fields = Table<R>::fields;
  std::array<std::string_view, std::size(fields)> keys{};
  for (size_t i = 0; i < keys.size(); ++i) keys[i] = fields[i].key;
  return keys;
}
template <class R>
constexpr auto kKeys = keys_of<R>();

// Values are read in the order of the text, as a streaming reader would
// meet them: a bad value is reported before a later repeated key or a short
// array, and missing keys only once every given value has read. Every
// record also accepts an array of its required up to all its fields.
template <class R>
Result<R> read_record(const Value& v) {
  auto rec = TAVLIN_TRY(json::Record::open_in_text_order(v, Table<R>::name, kKeys<R>, Table<R>::required));
  // Starts from the record's own defaults, which is what a field that is not given keeps.
  R out;
  // i is a position in kKeys and so in fields as well; the rows read straight into out, which is
  // returned only if all of them succeed.
  TAVLIN_TRY(rec.read_in_text_order(
      [&](size_t i, const Value& item) { return Table<R>::fields[i].read(item, out); }));
  return out;
}

// Writes every field, those still at their default too. Thus documents do not depend on later
// defaults, and the cache key of a layer kind covers each of its fields.
template <class R>
void write_record(Out& out, const R& record) {
  out.w.object();
  for (const Field<R>& f : Table<R>::fields) {
    out.w.key(f.key);
    // The place must be set before the value is written, because an error reads it at once.
    out.enter(f.key);
    f.write(out, record);
    out.leave();
  }
  out.w.end();
}

// Lets a record be a member of another record, or the argument of write_text, by inheriting from
// this.
template <class R>
struct RecordCodec {
  static Result<R> read(const Value& v) { return read_record<R>(v); }
  static void write(Out& out, const R& r) { write_record(out, r); }
};

template <>
struct Codec<std::string> {
  static Result<std::string> read(const Value& v) { return json::get_string(v); }
  static void write(Out& out, const std::string& s) { out.w.string(s); }
};
template <>
struct Codec<bool> {
  static Result<bool> read(const Value& v) { return json::get_bool(v); }
  static void write(Out& out, bool b) { out.w.boolean(b); }
};
template <>
struct Codec<float> {
  static Result<float> read(const Value& v) { return json::get_f32(v); }
  static void write(Out& out, float x) { out.f32(x); }
};
template <>
struct Codec<Rgba> {
  static Result<Rgba> read(const Value& v) { return read_color(v); }
  static void write(Out& out, const Rgba& c) {
    // A colour is an array of four numbers, such as [255, 0, 0, 255].
    out.w.array();
    for (uint8_t x : c) out.w.unsigned_integer(x);
    out.w.end();
  }
};
// The shadow offset: two floats.
template <>
struct Codec<std::array<float, 2>> {
  static Result<std::array<float, 2>> read(const Value& v) {
    return json::get_fixed<float, 2>(v, "a tuple of size 2");
  }
  static void write(Out& out, const std::array<float, 2>& pair) {
    out.w.array();
    for (size_t i = 0; i < pair.size(); ++i) {
      // Gives a bad second value the place shadow_offset[1] instead of just shadow_offset.
      out.enter(i);
      out.f32(pair[i]);
      out.leave();
    }
    out.w.end();
  }
};
template <>
struct Codec<std::filesystem::path> {
  static Result<std::filesystem::path> read(const Value& v) {
    return std::filesystem::path(TAVLIN_TRY(json::get_string(v)));
  }
  static void write(Out& out, const std::filesystem::path& p) { out.path(p); }
};

// The position of the name is cast straight to E and back, so E must count from 0 without gaps in
// the order of Names. Writing does not check the range; a value without a name would read past the
// array.
template <class E, const auto& Names>
struct EnumCodec {
  static Result<E> read(const Value& v) {
    return static_cast<E>(TAVLIN_TRY(json::get_variant(v, std::span<const std::string_view>(Names))));
  }
  static void write(Out& out, E e) { out.w.string(Names[static_cast<size_t>(e)]); }
};
template <>
struct Codec<AnimKind> : EnumCodec<AnimKind, kAnimNames> {};
template <>
struct Codec<Align> : EnumCodec<Align, kAlignNames> {};
template <>
struct Codec<TickerDirection> : EnumCodec<TickerDirection, kDirectionNames> {};
template <>
struct Codec<ClockMode> : EnumCodec<ClockMode, kClockModeNames> {};

// A Rect's gradient: null when absent.
template <>
struct Codec<std::optional<Gradient>> {
  static Result<std::optional<Gradient>> read(const Value& v) {
    // Null and a missing key both end as no gradient: null by this line, a missing key by the
    // default.
    if (v.is_null()) return std::optional<Gradient>();
    return std::optional<Gradient>(TAVLIN_TRY(read_gradient(v)));
  }
  static void write(Out& out, const std::optional<Gradient>& g) {
    if (g)
      write_record(out, *g);
    else
      out.w.null();
  }
};

template <>
struct Codec<LayerKind> {
  static Result<LayerKind> read(const Value& v) { return read_layer_kind(v); }
  // An object whose single key names the kind, as in {"Rect": {"color": ...}}. read_layer_kind
  // expects the same shape.
  static void write(Out& out, const LayerKind& k) {
    out.w.object().key(k.name());
    out.enter(k.name());
    // The cast gives std::visit the underlying variant; write_record is then built for every
    // alternative, so each needs a Table.
    std::visit([&](const auto& body) { write_record(out, body); }, static_cast<const LayerKind::variant&>(k));
    out.leave();
    out.w.end();
  }
};

template <>
struct Codec<std::vector<Layer>> {
  static Result<std::vector<Layer>> read(const Value& v) { return json::get_list(v, read_layer); }
  // Calls write_record directly because Codec<Layer> is specialised further down, and a
  // specialisation must come before its first use.
  static void write(Out& out, const std::vector<Layer>& layers) {
    out.w.array();
    for (size_t i = 0; i < layers.size(); ++i) {
      out.enter(i);
      write_record(out, layers[i]);
      out.leave();
    }
    out.w.end();
  }
};

template <>
struct Codec<Box2> : RecordCodec<Box2> {};
template <>
struct Codec<Anim> : RecordCodec<Anim> {};
template <>
struct Codec<TextStyle> : RecordCodec<TextStyle> {};

// ---- the field tables ----------------------------------------------------------

template <>
struct Table<Box2> {
  static constexpr std::string_view name = "struct Box2";
  // required counts rows from the front of the table. Since the array form goes by position, [0,
  // 0, 100, 50] reads as x, y, w, h, and new fields must be added at the end to keep older arrays
  // readable.
  static constexpr size_t required = 4;
  static constexpr Field<Box2> fields[] = {field<&Box2::x>("x"), field<&Box2::y>("y"), field<&Box2::w>("w"),
                                           field<&Box2::h>("h")};
};

template <>
struct Table<Anim> {
  static constexpr std::string_view name = "struct Anim";
  // Nothing is required, so an empty object is a valid movement made of defaults.
  static constexpr size_t required = 0;
  static constexpr Field<Anim> fields[] = {field<&Anim::kind>("kind"), field<&Anim::duration>("duration"),
                                           field<&Anim::delay>("delay")};
};

template <>
struct Table<Gradient> {
  static constexpr std::string_view name = "struct Gradient";
  // A gradient may be absent from a Rect, but one that is given needs both its colour and its
  // angle.
  static constexpr size_t required = 2;
  static constexpr Field<Gradient> fields[] = {field<&Gradient::color>("color"),
                                               field<&Gradient::angle>("angle")};
};

template <>
struct Table<TextStyle> {
  static constexpr std::string_view name = "struct TextStyle";
  // Every field is optional: {"italic": true} changes that one and leaves the rest at their
  // defaults.
  static constexpr size_t required = 0;
  static constexpr Field<TextStyle> fields[] = {
      field<&TextStyle::font>("font"),
      field<&TextStyle::italic>("italic"),
      field<&TextStyle::uppercase>("uppercase"),
      field<&TextStyle::letter_spacing>("letter_spacing"),
      field<&TextStyle::line_height>("line_height"),
      field<&TextStyle::wrap>("wrap"),
      field<&TextStyle::valign>("valign"),
      field<&TextStyle::outline>("outline"),
      field<&TextStyle::outline_color>("outline_color"),
      field<&TextStyle::shadow_offset>("shadow_offset"),
      field<&TextStyle::shadow_blur>("shadow_blur"),
      field<&TextStyle::shadow_color>("shadow_color"),
  };
};

template <>
struct Table<kind::Text> {
  static constexpr std::string_view name = "struct variant LayerKind::Text";
  // Seven of the eight fields are required; only style, the last, may be missing.
  static constexpr size_t required = 7;
  static constexpr Field<kind::Text> fields[] = {
      field<&kind::Text::field>("field"),   field<&kind::Text::text>("text"),
      field<&kind::Text::size>("size"),     field<&kind::Text::bold>("bold"),
      field<&kind::Text::color>("color"),   field<&kind::Text::align>("align"),
      field<&kind::Text::shadow>("shadow"), field<&kind::Text::style>("style"),
  };
};

template <>
struct Table<kind::Rect> {
  static constexpr std::string_view name = "struct variant LayerKind::Rect";
  // Colour and radius suffice: {"color": [255, 0, 0, 255], "radius": 8} is a whole Rect, and the
  // other four fields keep their defaults.
  static constexpr size_t required = 2;
  static constexpr Field<kind::Rect> fields[] = {
      field<&kind::Rect::color>("color"),
      field<&kind::Rect::radius>("radius"),
      field<&kind::Rect::gradient>("gradient"),
      field<&kind::Rect::border>("border"),
      field<&kind::Rect::border_color>("border_color"),
      field<&kind::Rect::ellipse>("ellipse"),
  };
};

template <>
struct Table<kind::Image> {
  static constexpr std::string_view name = "struct variant LayerKind::Image";
  // Only the path is required, so opacity and field may be missing.
  static constexpr size_t required = 1;
  static constexpr Field<kind::Image> fields[] = {field<&kind::Image::path>("path"),
                                                  field<&kind::Image::opacity>("opacity"),
                                                  field<&kind::Image::field>("field")};
};

template <>
struct Table<kind::Ticker> {
  static constexpr std::string_view name = "struct variant LayerKind::Ticker";
  // The first six, up to shadow, are required. Style, speed, separator and direction are optional
  // and must stay behind them.
  static constexpr size_t required = 6;
  static constexpr Field<kind::Ticker> fields[] = {
      field<&kind::Ticker::field>("field"),         field<&kind::Ticker::text>("text"),
      field<&kind::Ticker::size>("size"),           field<&kind::Ticker::bold>("bold"),
      field<&kind::Ticker::color>("color"),         field<&kind::Ticker::shadow>("shadow"),
      field<&kind::Ticker::style>("style"),         field<&kind::Ticker::speed>("speed"),
      field<&kind::Ticker::separator>("separator"), field<&kind::Ticker::direction>("direction"),
  };
};

template <>
struct Table<kind::Clock> {
  static constexpr std::string_view name = "struct variant LayerKind::Clock";
  // As for the ticker, the fields up to shadow are required and everything from style on is
  // optional, including the mode and its duration or target.
  static constexpr size_t required = 6;
  static constexpr Field<kind::Clock> fields[] = {
      field<&kind::Clock::field>("field"),   field<&kind::Clock::size>("size"),
      field<&kind::Clock::bold>("bold"),     field<&kind::Clock::color>("color"),
      field<&kind::Clock::align>("align"),   field<&kind::Clock::shadow>("shadow"),
      field<&kind::Clock::style>("style"),   field<&kind::Clock::mode>("mode"),
      field<&kind::Clock::format>("format"), field<&kind::Clock::duration>("duration"),
      field<&kind::Clock::target>("target"),
  };
};

template <>
struct Table<Layer> {
  static constexpr std::string_view name = "struct Layer";
  // Name, bounds and kind are required; visibility and both movements may be left out.
  static constexpr size_t required = 3;
  static constexpr Field<Layer> fields[] = {
      field<&Layer::name>("name"),       field<&Layer::bounds>("bounds"),
      field<&Layer::kind>("kind"),       field<&Layer::visible>("visible"),
      field<&Layer::anim_in>("anim_in"), field<&Layer::anim_out>("anim_out"),
  };
};

template <>
struct Table<Template> {
  static constexpr std::string_view name = "struct Template";
  // All three fields are required here, but the value of format is not checked until
  // Template::from_json.
  static constexpr size_t required = 3;
  static constexpr Field<Template> fields[] = {
      field<&Template::format>("format"), field<&Template::name>("name"), field<&Template::layers>("layers")};
};

// The body readers of the layer kinds, by variant index. One function per
// index rather than a lambda pack: clang cannot expand a pack inside a
// statement expression.
template <size_t I>
Result<LayerKind> read_kind(const Value& v) {
  // Picks the alternative by index rather than by type, the same index that the name was found
  // under.
  return LayerKind(std::in_place_index<I>,
                   TAVLIN_TRY(read_record<std::variant_alternative_t<I, LayerKind::variant>>(v)));
}
template <size_t... I>
constexpr auto kind_readers(std::index_sequence<I...>) {
  // Expands to one function pointer per alternative, so a kind found at run time is read by a
  // plain array access, without a switch.
  return std::array<Result<LayerKind> (*)(const Value&), sizeof...(I)>{&read_kind<I>...};
}
// Sized by the variant, while read_layer_kind searches kKindNames; a new alternative needs a name
// there and a Table, or index and reader no longer agree.
constexpr auto kKindReaders =
    kind_readers(std::make_index_sequence<std::variant_size_v<LayerKind::variant>>());

template <>
struct Codec<Layer> : RecordCodec<Layer> {};
template <>
struct Codec<Template> : RecordCodec<Template> {};

template <class R>
Result<std::string> write_text(const R& record, json::Writer::Style style, bool strict) {
  // The text is local and is returned only when finish() reports no error, so a caller gets a
  // whole document or an error, never a part.
  std::string text;
  Out out(text, style, strict);
  Codec<R>::write(out, record);
  TAVLIN_TRY(out.finish());
  return text;
}

}  // namespace

// ---- enumerations and defaults ---------------------------------------------

std::string_view to_string(AnimKind kind) { return kAnimNames[static_cast<size_t>(kind)]; }
// Like its neighbours, an unchecked array access: the value must be one of the enum's own.
std::string_view to_string(Align align) { return kAlignNames[static_cast<size_t>(align)]; }
std::string_view to_string(TickerDirection d) { return kDirectionNames[static_cast<size_t>(d)]; }
std::string_view to_string(ClockMode mode) { return kClockModeNames[static_cast<size_t>(mode)]; }

// The spaces are part of the separator because build_strip joins the items with nothing else
// between them.
std::string ticker_separator() { return "   \xE2\x80\xA2   "; }
// Without an hour letter the minutes run on past 59, so 90 minutes read "90:00".
std::string clock_format() { return "MM:SS"; }

// Also the key under which the kind is written and the name used in error places.
std::string_view LayerKind::name() const { return kKindNames[index()]; }

// ---- readers ----------------------------------------------------------------

Result<Rgba> read_color(const Value& v) { return json::get_fixed<uint8_t, 4>(v, "an array of length 4"); }
Result<Box2> read_box(const Value& v) { return read_record<Box2>(v); }
Result<Anim> read_anim(const Value& v) { return read_record<Anim>(v); }
Result<Gradient> read_gradient(const Value& v) { return read_record<Gradient>(v); }
Result<TextStyle> read_text_style(const Value& v) { return read_record<TextStyle>(v); }
Result<Layer> read_layer(const Value& v) { return read_record<Layer>(v); }
Result<Template> read_template(const Value& v) { return read_record<Template>(v); }

Result<LayerKind> read_layer_kind(const Value& v) {
  constexpr std::span<const std::string_view> names(kKindNames);
  // A string fails either way; the lookup only decides which error is reported, an unknown name or
  // a known one without its fields.
  if (v.is_string()) {
    // A bare name: known names are unit variants, but every alternative has
    // fields.
    TAVLIN_TRY(json::get_variant(v, names));
    return std::unexpected(
        json::error_at(v.position(), "invalid type: unit variant, expected struct variant"));
  }
  if (!v.is_object() || v.members().empty()) return std::unexpected(json::invalid_type(v, "enum LayerKind"));
  // The first member alone selects the kind; further ones are refused below.
  const json::Member& first = v.members().front();
  size_t index = 0;
  while (index < names.size() && names[index] != first.key) ++index;
  if (index == names.size())
    return std::unexpected(json::error_at(first.key_position, json::unknown_variant_text(first.key, names)));
  // The body is read before the members are counted, so an error inside it is reported ahead of a
  // surplus key, in keeping with the order of the text.
  LayerKind kind = TAVLIN_TRY(kKindReaders[index](first.value));
  // Reported at the second key, the first one that does not belong there.
  if (v.members().size() > 1)
    return std::unexpected(json::error_at(
        v.members()[1].key_position,
        fmt::format("invalid length {}, expected enum LayerKind with a single key", v.members().size())));
  return kind;
}

// ---- writers ------------------------------------------------------------------

Result<std::string> write_layer_kind(const LayerKind& kind) {
  // The place in an error starts at the kind here, for example "Rect.radius", as there is no layer
  // around it.
  return write_text(kind, json::Writer::Style::Compact, true);
}

Result<std::string> layer_kind_key_json(const LayerKind& kind) {
  std::string text;
  text.reserve(512);
  // Not strict: a NaN or infinite field is written as null and the layer still gets a key. A
  // picture path that is not UTF-8 remains an error, and sprite_key then goes on without this
  // part.
  Out out(text, json::Writer::Style::Compact, false);
  Codec<LayerKind>::write(out, kind);
  TAVLIN_TRY(out.finish());
  return text;
}

// ---- documents -------------------------------------------------------------------

Result<Template> Template::from_json(std::string_view text) {
  Template t = TAVLIN_TRY(read_template(TAVLIN_TRY(json::parse(text))));
  // Tested after the whole document has been read, so a malformed one reports its own error first,
  // and only a well-formed one with another format value reaches this message.
  if (t.format != kFormat) return tavlin::fail("not a Tavlin title");
  return t;
}

Result<Template> Template::load(const std::filesystem::path& path) {
  return from_json(TAVLIN_TRY(tavlin::files::read_file(path, 16u << 20)));
}

Result<std::string> Template::to_pretty() const {
  // Indented form, used by save(). Like the compact one it fails on a float that is not finite,
  // naming the place.
  return write_text(*this, json::Writer::Style::Pretty, true);
}

Result<std::string> Template::to_compact() const {
  // Same content and checks as to_pretty(), differing only in layout, so from_json reads both.
  return write_text(*this, json::Writer::Style::Compact, true);
}

Result<void> Template::save(const std::filesystem::path& path) const {
  // The whole document is built before the file is touched.
  return tavlin::files::atomic_write(path, TAVLIN_TRY(to_pretty()));
}

// A single layer carries no format value, so unlike a template there is nothing further to check
// after reading.
Result<Layer> Layer::from_json(std::string_view text) { return read_layer(TAVLIN_TRY(json::parse(text))); }

Result<std::string> Layer::to_compact() const {
  // Strict as for a whole template, but places in errors start inside the layer, such as
  // "bounds.x".
  return write_text(*this, json::Writer::Style::Compact, true);
}

}  // namespace tavlin_media
