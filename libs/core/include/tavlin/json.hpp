#pragma once
// Strict JSON for every file and protocol of the suite.
//
// Reading: parse() builds a Value tree that remembers where each value ends
// in the source (line and column), so typed readers can report errors as
// "missing field `layers` at line 3 column 1". Numbers are kept as their
// source text and converted only when read, so a 32-bit float is taken
// straight from the decimal text to the nearest float. Duplicate keys are
// kept in the tree; Record rejects duplicates among a record's own keys.
//
// Writing: Writer streams a document straight into a string, pretty (two-
// space indent, no final line feed) or compact; to_pretty() and to_compact()
// write a Value tree through it. 32-bit floats are written as the shortest
// text that reads back to the same float, with ".0" on whole numbers.
//
// Typed reading: get<T>(), lists (get_list, get_fixed), records as objects
// or arrays (Record) with need<T>(), optional<T>() and or_default().
#include <array>
#include <bitset>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "tavlin/error.hpp"

namespace tavlin::json {

struct Position {
  uint32_t line = 1;    // from 1
  uint32_t column = 0;  // bytes since the line's start, of the last byte read
  friend bool operator==(const Position&, const Position&) = default;
};

enum class Kind : uint8_t { Null, Bool, Number, String, Array, Object };

struct Member;

class Value {
 public:
  Value();  // null
  ~Value();
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;

  // Builders. f32/f64 of a value that is infinite or NaN give null: callers
  // that must not write such a file check std::isfinite first.
  static Value null();
  static Value boolean(bool b);
  static Value string(std::string s);
  static Value integer(int64_t n);
  static Value unsigned_integer(uint64_t n);
  static Value f32(float x);
  static Value f64(double x);
  // A number from text that is already a valid JSON number.
  static Value number_text(std::string text);
  static Value array(std::vector<Value> items = {});
  static Value object();

  // Appends to an array.
  Value& push(Value v);
  // Appends a member to an object (no check for an existing key).
  Value& set(std::string key, Value v);

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool is_bool() const { return kind_ == Kind::Bool; }
  bool is_number() const { return kind_ == Kind::Number; }
  bool is_string() const { return kind_ == Kind::String; }
  bool is_array() const { return kind_ == Kind::Array; }
  bool is_object() const { return kind_ == Kind::Object; }
  // A number written without fraction or exponent.
  bool is_integer_text() const;

  bool as_bool() const { return bool_; }
  // String contents, or a number's source text.
  const std::string& text() const { return text_; }
  const std::vector<Value>& items() const { return items_; }
  std::vector<Value>& items() { return items_; }
  const std::vector<Member>& members() const;
  std::vector<Member>& members();
  // First member with this key, or nullptr (also for non-objects).
  const Value* find(std::string_view key) const;

  // Where the value ends in the source (after its last byte). Built values
  // have line 1 column 0.
  Position position() const { return end_; }
  void set_position(Position p) { end_ = p; }

 private:
  Kind kind_ = Kind::Null;
  bool bool_ = false;
  Position end_{};
  std::string text_;
  std::vector<Value> items_;
  std::vector<Member> members_;
};

struct Member {
  std::string key;
  Value value;
  Position key_position;  // after the key's closing quote
};

// Member must be complete before Value's special members are defined.
inline Value::Value() = default;
inline Value::~Value() = default;
inline Value::Value(const Value&) = default;
inline Value::Value(Value&&) noexcept = default;
inline Value& Value::operator=(const Value&) = default;
inline Value& Value::operator=(Value&&) noexcept = default;
inline Value Value::null() { return Value(); }

// Parses one JSON text. Rejects trailing characters, a byte-order mark,
// control characters and lone surrogates in strings, invalid UTF-8, numbers
// outside the double range, and nesting deeper than 128. Errors read
// "<what> at line L column C".
Result<Value> parse(std::string_view text);

std::string to_pretty(const Value& v);
std::string to_compact(const Value& v);
// Appends the JSON string literal for s (with quotes) to out.
void write_string(std::string& out, std::string_view s);
// Shortest text reading back to x, with ".0" when whole ("1920.0", "0.5").
// Non-finite values give "null".
std::string format_f32(float x);
std::string format_f64(double x);

// Writes one JSON document into a string as its parts are given: members
// as key() then the value, containers as object()/array() ... end(). The
// caller keeps the nesting right; nothing is checked. Pretty: each member
// and element on its own line, two spaces per level, an empty container as
// {} or [], no final line feed. Compact: no white space at all.
class Writer {
 public:
  enum class Style : uint8_t { Compact, Pretty };
  explicit Writer(std::string& out, Style style = Style::Compact)
      : out_(out), pretty_(style == Style::Pretty) {}

  Writer& object() { return open('{', true); }
  Writer& array() { return open('[', false); }
  // Closes the innermost object or array.
  Writer& end();
  Writer& key(std::string_view k);

  Writer& null() { return raw("null"); }
  Writer& boolean(bool b) { return raw(b ? "true" : "false"); }
  Writer& string(std::string_view s);
  // Non-finite values are written as null.
  Writer& f32(float x);
  Writer& f64(double x);
  Writer& integer(int64_t n);
  Writer& unsigned_integer(uint64_t n);
  // Text that is already a valid JSON value (a number's source text).
  Writer& raw(std::string_view text);
  // A whole tree.
  Writer& value(const Value& v);

 private:
  static constexpr size_t kLevels = 256;
  Writer& open(char bracket, bool is_object);
  void before_value();

  std::string& out_;
  bool pretty_;
  bool after_key_ = false;
  size_t depth_ = 0;
  std::bitset<kLevels> nonempty_;   // by depth: a member or element written
  std::bitset<kLevels> is_object_;  // by depth: the container is an object
};

// ---- typed reading -------------------------------------------------------

// "<message> at line L column C".
Error error_at(Position p, std::string_view message);
// How an unexpected value is named in errors: "string \"abc\"",
// "integer `5`", "floating point `1.5`", "boolean `true`", "null",
// "sequence", "map".
std::string describe(const Value& v);
// "invalid type: <describe(v)>, expected <expected>" at v's position.
Error invalid_type(const Value& v, std::string_view expected);

Result<bool> get_bool(const Value& v);
Result<std::string> get_string(const Value& v);
Result<float> get_f32(const Value& v);
Result<double> get_f64(const Value& v);
Result<int64_t> get_i64(const Value& v);
Result<uint64_t> get_u64(const Value& v);
Result<int32_t> get_i32(const Value& v);
Result<uint32_t> get_u32(const Value& v);
Result<uint16_t> get_u16(const Value& v);
Result<uint8_t> get_u8(const Value& v);

// An enumeration value: the variant's name as a string, or an object whose
// only key is the name and whose value is null. Returns the index in names.
// Errors: "unknown variant `Up`, expected `Left` or `Right`" (three or more
// names: "expected one of `A`, `B`, `C`").
Result<size_t> get_variant(const Value& v, std::span<const std::string_view> names);
// "`A` or `B`" / "one of `A`, `B`, `C`".
std::string expected_names(std::span<const std::string_view> names);
// "unknown variant `x`, expected …".
std::string unknown_variant_text(std::string_view name, std::span<const std::string_view> names);
// "invalid length N, expected <expected>".
std::string invalid_length_text(size_t length, std::string_view expected);

// ---- typed reading by type --------------------------------------------------

// get<T>(v) for bool, std::string, float (f32), double and the integer types
// of the get_* readers above.
template <class T>
Result<T> get(const Value& v) {
  if constexpr (std::is_same_v<T, bool>)
    return get_bool(v);
  else if constexpr (std::is_same_v<T, std::string>)
    return get_string(v);
  else if constexpr (std::is_same_v<T, float>)
    return get_f32(v);
  else if constexpr (std::is_same_v<T, double>)
    return get_f64(v);
  else if constexpr (std::is_same_v<T, int64_t>)
    return get_i64(v);
  else if constexpr (std::is_same_v<T, uint64_t>)
    return get_u64(v);
  else if constexpr (std::is_same_v<T, int32_t>)
    return get_i32(v);
  else if constexpr (std::is_same_v<T, uint32_t>)
    return get_u32(v);
  else if constexpr (std::is_same_v<T, uint16_t>)
    return get_u16(v);
  else if constexpr (std::is_same_v<T, uint8_t>)
    return get_u8(v);
  else
    static_assert(sizeof(T) == 0, "no JSON reader for this type");
}

// The value type of a reader's result: Result<T> read(const Value&) -> T.
template <class F>
using read_type = typename std::invoke_result_t<F&, const Value&>::value_type;

// A list, each item read by read: "invalid type: …, expected a sequence" for
// anything but an array; the first item that fails gives the error.
template <class F>
Result<std::vector<read_type<F>>> get_list(const Value& v, F&& read) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<read_type<F>> out;
  out.reserve(v.items().size());
  for (const Value& item : v.items()) {
    auto one = read(item);
    if (!one) return std::unexpected(std::move(one.error()));
    out.push_back(std::move(*one));
  }
  return out;
}
template <class T>
Result<std::vector<T>> get_list(const Value& v) {
  return get_list(v, get<T>);
}

// A list of exactly n values, named in errors as `expected` ("an array of
// length 4", "a tuple of size 2"). The items are read in order by
// read(index, item) before the length is checked, so the first problem in
// the text is the one reported; items beyond n are not read.
template <class F>
Result<void> read_fixed(const Value& v, size_t n, std::string_view expected, F&& read) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, expected));
  const auto& items = v.items();
  for (size_t i = 0; i < n && i < items.size(); ++i) {
    Result<void> one = read(i, items[i]);
    if (!one) return one;
  }
  if (items.size() != n)
    return std::unexpected(error_at(v.position(), invalid_length_text(items.size(), expected)));
  return {};
}
// The same into an array of N values of one type.
template <class T, size_t N, class F = Result<T> (*)(const Value&)>
Result<std::array<T, N>> get_fixed(const Value& v, std::string_view expected, F read = get<T>) {
  std::array<T, N> out{};
  auto done = read_fixed(v, N, expected, [&](size_t i, const Value& item) -> Result<void> {
    auto one = read(item);
    if (!one) return std::unexpected(std::move(one.error()));
    out[i] = std::move(*one);
    return {};
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return out;
}

// Reads a record from its object form or, when allowed, its array form
// (field values in declaration order).
class Record {
 public:
  // name: as in messages ("struct Layer"). fields: declaration order.
  // min_len: the number of leading fields an array must hold; 0 forbids the
  // array form. Object form: unknown keys are skipped, a field given twice is
  // "duplicate field `x`".
  static Result<Record> open(const Value& v, std::string_view name, std::span<const std::string_view> fields,
                             size_t min_len);
  // For reading in the order of the text (read_in_text_order): the object
  // form or an array of `required` up to all fields. A field given twice or
  // an array of the wrong length is reported only after the values before it
  // have been read. Only a value that is neither object nor array fails here.
  static Result<Record> open_in_text_order(const Value& v, std::string_view name,
                                           std::span<const std::string_view> fields, size_t required);
  // The value of the field, or nullptr when it is missing.
  const Value* get(std::string_view field) const;
  const Value* get(size_t index) const { return index < values_.size() ? values_[index] : nullptr; }
  // The value, or "missing field `x`" at the record's end.
  Result<const Value*> need(std::string_view field) const;
  bool is_array_form() const { return array_form_; }
  Position end() const { return end_; }

  // Calls read(field index, value) for every given field in the order of
  // the text, then reports what was met after them (a repeated key, a bad
  // array length), then the first missing required field.
  template <class F>
  Result<void> read_in_text_order(F&& read) const {
    for (const auto& [index, value] : given_) {
      Result<void> one = read(index, *value);
      if (!one) return one;
    }
    if (later_) return std::unexpected(*later_);
    for (size_t i = 0; i < required_; ++i)
      if (!values_[i]) return std::unexpected(missing(i));
    return {};
  }

 private:
  Error missing(size_t index) const;

  std::span<const std::string_view> fields_;
  std::vector<const Value*> values_;                    // by field index; nullptr when missing
  std::vector<std::pair<size_t, const Value*>> given_;  // text order (open_in_text_order only)
  std::optional<Error> later_;
  Position end_;
  size_t required_ = 0;
  bool array_form_ = false;
};

// A required field read by type or by a reader: "missing field `x`" when
// it is absent.
template <class T>
Result<T> need(const Record& r, std::string_view field) {
  auto v = r.need(field);
  if (!v) return std::unexpected(std::move(v.error()));
  return get<T>(**v);
}
template <class F>
Result<read_type<F>> need(const Record& r, std::string_view field, F&& read) {
  auto v = r.need(field);
  if (!v) return std::unexpected(std::move(v.error()));
  return read(**v);
}

// A field that may be absent or null: nothing then.
template <class T>
Result<std::optional<T>> optional(const Record& r, std::string_view field) {
  const Value* v = r.get(field);
  if (!v || v->is_null()) return std::optional<T>();
  auto got = get<T>(*v);
  if (!got) return std::unexpected(std::move(got.error()));
  return std::optional<T>(std::move(*got));
}

// A field that may be absent (then `fallback`); null is read like any other
// value, and so refused by every reader but one that takes it.
template <class T>
Result<T> or_default(const Record& r, std::string_view field, T fallback) {
  const Value* v = r.get(field);
  if (!v) return fallback;
  return get<T>(*v);
}
template <class T, class F>
Result<T> or_default(const Record& r, std::string_view field, T fallback, F&& read) {
  const Value* v = r.get(field);
  if (!v) return fallback;
  auto got = read(*v);
  if (!got) return std::unexpected(std::move(got.error()));
  return T(std::move(*got));
}

}  // namespace tavlin::json
