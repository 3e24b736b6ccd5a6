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
// Writing: to_pretty() (two-space indent, no final line feed) and
// to_compact(). Values are built with the factory functions; f32() writes the
// shortest text that reads back to the same float, with ".0" on whole numbers.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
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

// Reads a record from its object form or, when allowed, its array form
// (field values in declaration order).
class Record {
 public:
  // name: as in messages ("struct Layer"). fields: declaration order.
  // min_len: the number of leading fields an array must hold; 0 forbids the
  // array form. Object form: unknown keys are skipped, a field given twice is
  // "duplicate field `x`".
  static Result<Record> open(const Value& v, std::string_view name,
                             std::span<const std::string_view> fields, size_t min_len);
  // The value of the field, or nullptr when it is missing.
  const Value* get(std::string_view field) const;
  const Value* get(size_t index) const { return index < values_.size() ? values_[index] : nullptr; }
  // The value, or "missing field `x`" at the record's end.
  Result<const Value*> need(std::string_view field) const;
  bool is_array_form() const { return array_form_; }
  Position end() const { return end_; }

 private:
  std::span<const std::string_view> fields_;
  std::vector<const Value*> values_;
  Position end_;
  bool array_form_ = false;
};

}  // namespace tavlin::json
