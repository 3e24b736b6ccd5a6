// Typed reading of json::Value with error texts in the form users of the
// suite's files already know: "missing field `x`", "invalid type: string
// \"a\", expected f32", "unknown variant `Up`, expected `Left` or `Right`".
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "tavlin/json.hpp"

namespace tavlin::json {

Error error_at(Position p, std::string_view message) {
  return Error(fmt::format("{} at line {} column {}", message, p.line, p.column));
}

// Names what was found, for the first half of an "invalid type" message. Scalars show their value,
// containers only their kind.
std::string describe(const Value& v) {
  switch (v.kind()) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::Number:
      return v.is_integer_text() ? fmt::format("integer `{}`", v.text())
                                 : fmt::format("floating point `{}`", v.text());
    case Kind::String: {
      std::string quoted;
      // Quoting through write_string escapes line breaks and control characters, so the message
      // stays on one line.
      write_string(quoted, v.text());
      return "string " + quoted;
    }
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  return "value";
}

Error invalid_type(const Value& v, std::string_view expected) {
  return error_at(v.position(), fmt::format("invalid type: {}, expected {}", describe(v), expected));
}

Result<bool> get_bool(const Value& v) {
  if (!v.is_bool()) return std::unexpected(invalid_type(v, "a boolean"));
  return v.as_bool();
}

Result<std::string> get_string(const Value& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.text();
}

// Integer spellings are accepted too. The result can be infinite, so a caller that needs a finite
// float has to check.
Result<float> get_f32(const Value& v) {
  if (!v.is_number()) return std::unexpected(invalid_type(v, "f32"));
  const std::string& t = v.text();
  float f = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), f);
  if (r.ec == std::errc::result_out_of_range) {
    // Beyond the float range (or below its smallest value): the nearest
    // float is infinity or zero, as a double rounded to float gives.
    double d = 0;
    // The result code can be ignored. 1e39 is read as a double and narrows to infinity; 1e-400 is
    // too small even for a double and leaves d at 0, the nearest value.
    std::from_chars(t.data(), t.data() + t.size(), d);
    f = static_cast<float>(d);
  }
  return f;
}

Result<double> get_f64(const Value& v) {
  if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
  const std::string& t = v.text();
  double d = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), d);
  if (r.ec == std::errc::result_out_of_range) d = 0;  // only underflow passes parse()
  return d;
}

namespace {

template <class T>
Result<T> get_integer(const Value& v, std::string_view name) {
  // A fraction or exponent is a type error even when the number is whole: 1.0 and 1e3 are both
  // refused.
  if (!v.is_number() || !v.is_integer_text()) return std::unexpected(invalid_type(v, name));
  const std::string& t = v.text();
  T out{};
  auto r = std::from_chars(t.data(), t.data() + t.size(), out);
  // 256 as u8 is out of range, and -1 as u8 does not parse because from_chars takes no minus sign
  // for unsigned types. Both end in "invalid value", not "invalid type".
  if (r.ec != std::errc() || r.ptr != t.data() + t.size())
    return std::unexpected(
        error_at(v.position(), fmt::format("invalid value: integer `{}`, expected {}", t, name)));
  return out;
}

}  // namespace

Result<int64_t> get_i64(const Value& v) { return get_integer<int64_t>(v, "i64"); }
Result<uint64_t> get_u64(const Value& v) { return get_integer<uint64_t>(v, "u64"); }
Result<int32_t> get_i32(const Value& v) { return get_integer<int32_t>(v, "i32"); }
Result<uint32_t> get_u32(const Value& v) { return get_integer<uint32_t>(v, "u32"); }
Result<uint16_t> get_u16(const Value& v) { return get_integer<uint16_t>(v, "u16"); }
Result<uint8_t> get_u8(const Value& v) { return get_integer<uint8_t>(v, "u8"); }

std::string expected_names(std::span<const std::string_view> names) {
  if (names.empty()) return "no variants";
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  // Three names or more are listed as "one of `a`, `b`, `c`".
  std::string out = "one of ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

std::string unknown_variant_text(std::string_view name, std::span<const std::string_view> names) {
  return fmt::format("unknown variant `{}`, expected {}", name, expected_names(names));
}

// Text only; the caller adds the position through error_at.
std::string invalid_length_text(size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

// Accepts a variant as "Left" or as {"Left": null} and returns its index in `names`, so the order
// of that list gives the result its meaning. Matching is exact, including case.
Result<size_t> get_variant(const Value& v, std::span<const std::string_view> names) {
  const Value* name = nullptr;
  if (v.is_string()) {
    name = &v;
  } else if (v.is_object()) {
    const auto& members = v.members();
    // Only a single member with a null value can stand for a variant without data; more members or
    // a payload is a type error.
    if (members.size() != 1 || !members[0].value.is_null())
      return std::unexpected(invalid_type(v, "unit variant"));
    // The key names the variant; report at the key.
    for (size_t i = 0; i < names.size(); ++i)
      if (members[0].key == names[i]) return i;
    return std::unexpected(error_at(members[0].key_position, unknown_variant_text(members[0].key, names)));
  } else {
    return std::unexpected(invalid_type(v, "unit variant"));
  }
  for (size_t i = 0; i < names.size(); ++i)
    if (name->text() == names[i]) return i;
  return std::unexpected(error_at(v.position(), unknown_variant_text(name->text(), names)));
}

// Sorts the value's parts into one slot per field, with null for a field not given. The slots
// point into `v`, which must outlive the record and stay unchanged. Keys that match no field are
// ignored.
Result<Record> Record::open(const Value& v, std::string_view name, std::span<const std::string_view> fields,
                            size_t min_len) {
  Record rec;
  rec.fields_ = fields;
  rec.values_.assign(fields.size(), nullptr);
  rec.end_ = v.position();
  if (v.is_object()) {
    for (const auto& m : v.members()) {
      for (size_t i = 0; i < fields.size(); ++i) {
        if (m.key != fields[i]) continue;
        // A filled slot means the key was seen before. A JSON null also fills it, since the slot
        // then points at a null Value.
        if (rec.values_[i])
          return std::unexpected(error_at(m.key_position, fmt::format("duplicate field `{}`", m.key)));
        rec.values_[i] = &m.value;
        break;
      }
    }
    return rec;
  }
  // A min_len of 0 turns the array form off, and an array is then refused as a wrong type.
  if (v.is_array() && min_len > 0) {
    const auto& items = v.items();
    // Trailing fields may be left out: with 4 fields and min_len 2, arrays of 2 to 4 items pass
    // and the remaining slots stay null.
    if (items.size() < min_len || items.size() > fields.size())
      return std::unexpected(error_at(
          v.position(),
          fmt::format("invalid length {}, expected {} with {} elements", items.size(), name, fields.size())));
    for (size_t i = 0; i < items.size(); ++i) rec.values_[i] = &items[i];
    rec.array_form_ = true;
    return rec;
  }
  return std::unexpected(invalid_type(v, name));
}

// Like open(), but also lists the given fields in document order in given_, and always takes
// arrays. A duplicate key or wrong length does not fail here: it is kept in later_ beside the
// fields found before it, so that those can be dealt with first.
Result<Record> Record::open_in_text_order(const Value& v, std::string_view name,
                                          std::span<const std::string_view> fields, size_t required) {
  Record rec;
  rec.fields_ = fields;
  rec.values_.assign(fields.size(), nullptr);
  rec.end_ = v.position();
  rec.required_ = required;
  if (v.is_object()) {
    for (const Member& m : v.members()) {
      size_t i = 0;
      while (i < fields.size() && fields[i] != m.key) ++i;
      if (i == fields.size()) continue;  // not one of the record's keys: skipped
      if (rec.values_[i]) {
        rec.later_ = error_at(m.key_position, fmt::format("duplicate field `{}`", m.key));
        // Members after the duplicate are not recorded, so given_ holds just what came before the
        // error.
        break;
      }
      rec.values_[i] = &m.value;
      rec.given_.emplace_back(i, &m.value);
    }
    return rec;
  }
  if (v.is_array()) {
    const auto& items = v.items();
    // Both bounds are needed: an array that is too long fills the slots there are, and its length
    // is reported below.
    for (size_t i = 0; i < items.size() && i < fields.size(); ++i) {
      rec.values_[i] = &items[i];
      rec.given_.emplace_back(i, &items[i]);
    }
    rec.array_form_ = true;
    if (items.size() < required || items.size() > fields.size())
      rec.later_ = error_at(
          v.position(),
          invalid_length_text(items.size(), fmt::format("{} with {} elements", name, fields.size())));
    return rec;
  }
  return std::unexpected(invalid_type(v, name));
}

// For a parsed object end_ is the closing brace, so a field missing from `{"a":1}` is reported at
// column 7. The index must be within the record's fields.
Error Record::missing(size_t index) const {
  return error_at(end_, fmt::format("missing field `{}`", fields_[index]));
}

// Null means the field was not given or is not one of the record's names. A field given as JSON
// null returns a pointer to that null value.
const Value* Record::get(std::string_view field) const {
  for (size_t i = 0; i < fields_.size(); ++i)
    if (fields_[i] == field) return values_[i];
  return nullptr;
}

Result<const Value*> Record::need(std::string_view field) const {
  for (size_t i = 0; i < fields_.size(); ++i)
    if (fields_[i] == field) {
      if (values_[i]) return values_[i];
      return std::unexpected(missing(i));
    }
  // A name outside the record's fields ends as a missing field too, so the caller gets an error
  // and not a null pointer.
  return std::unexpected(error_at(end_, fmt::format("missing field `{}`", field)));
}

}  // namespace tavlin::json
