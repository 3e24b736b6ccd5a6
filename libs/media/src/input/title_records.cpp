// Reading the polled title records.
#include <cmath>

#include "tavlin/json.hpp"
#include "tavlin_media/title_inputs.hpp"

namespace tavlin_media::input {

namespace json = tavlin::json;
using tavlin::Result;

namespace {

// Passes the error of a failed read on to a caller whose Result holds another type. Call it only
// on a result that holds an error, which it moves out.
template <class T>
std::unexpected<tavlin::Error> error_of(Result<T>&& result) {
  return std::unexpected(std::move(result.error()));
}

// Checks the type, then the length, then each channel, so [1,2] fails on its length before a
// channel is read. The first bad channel ends the read.
Result<std::array<uint8_t, 3>> read_rgb(const json::Value& v) {
  constexpr std::string_view kExpected = "an array of length 3";
  if (!v.is_array()) return std::unexpected(json::invalid_type(v, kExpected));
  if (v.items().size() != 3)
    return std::unexpected(json::error_at(
        v.position(), fmt::format("invalid length {}, expected {}", v.items().size(), kExpected)));
  std::array<uint8_t, 3> out{};
  for (size_t i = 0; i < 3; ++i) {
    auto c = json::get_u8(v.items()[i]);
    if (!c) return error_of(std::move(c));
    out[i] = *c;
  }
  return out;
}

// One member that is not a string refuses the whole map; there is no partial result.
Result<FieldValues> read_values(const json::Value& v) {
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "a map"));
  FieldValues out;
  for (const auto& member : v.members()) {
    auto text = json::get_string(member.value);
    if (!text) return error_of(std::move(text));
    // A repeated key keeps its last value, as a map read in order does.
    out.insert_or_assign(member.key, std::move(*text));
  }
  return out;
}

}  // namespace

namespace poll_title {

// Starts from a default Data and overwrites the fields that are present. The first bad field
// returns its error, so a caller gets a whole record or none.
Result<Data> parse(std::string_view text) {
  static constexpr std::string_view kFields[] = {"headline", "subline", "visible", "accent", "image_path"};
  auto value = json::parse(text);
  if (!value) return error_of(std::move(value));
  Data data;
  // Every field is optional, so an empty array is a record of defaults.
  if (value->is_array() && value->items().empty()) return data;
  auto record = json::Record::open(*value, "struct Data", kFields, 1);
  if (!record) return error_of(std::move(record));
  if (const auto* v = record->get("headline")) {
    auto s = json::get_string(*v);
    if (!s) return error_of(std::move(s));
    data.headline = std::move(*s);
  }
  if (const auto* v = record->get("subline")) {
    auto s = json::get_string(*v);
    if (!s) return error_of(std::move(s));
    data.subline = std::move(*s);
  }
  if (const auto* v = record->get("visible")) {
    auto b = json::get_bool(*v);
    if (!b) return error_of(std::move(b));
    data.visible = *b;
  }
  // null counts as missing here and for image_path. The three fields above have no such test, so a
  // null there reaches the typed getter and is an error.
  if (const auto* v = record->get("accent"); v && !v->is_null()) {
    auto rgb = read_rgb(*v);
    if (!rgb) return error_of(std::move(rgb));
    data.accent = *rgb;
  }
  if (const auto* v = record->get("image_path"); v && !v->is_null()) {
    auto s = json::get_string(*v);
    if (!s) return error_of(std::move(s));
    data.image_path = std::move(*s);
  }
  return data;
}

}  // namespace poll_title

namespace poll_template {

// template and visible are required and go through need(); values goes through get() and stays
// empty when missing. A template that cannot be read is reported before a missing visible.
Result<Live> parse(std::string_view text) {
  static constexpr std::string_view kFields[] = {"template", "values", "visible"};
  auto value = json::parse(text);
  if (!value) return error_of(std::move(value));
  auto record = json::Record::open(*value, "struct Live", kFields, 3);
  if (!record) return error_of(std::move(record));
  Live live;
  auto t = record->need("template");
  if (!t) return error_of(std::move(t));
  auto document = read_template(**t);
  if (!document) return error_of(std::move(document));
  live.template_ = std::move(*document);
  if (const auto* v = record->get("values")) {
    auto values = read_values(*v);
    if (!values) return error_of(std::move(values));
    live.values = std::move(*values);
  }
  auto visible = record->need("visible");
  if (!visible) return error_of(std::move(visible));
  auto b = json::get_bool(**visible);
  if (!b) return error_of(std::move(b));
  live.visible = *b;
  return live;
}

}  // namespace poll_template

// The latest end among the visible layers' in animations. Delays of 0.5 and 0 with durations of 1
// and 2 end at 1.5 and 2, so the result is 2. A negative delay or duration counts as 0, and a
// template without visible layers gives 0.
float in_duration(const Template& t) {
  float longest = 0.0f;
  for (const Layer& layer : t.layers) {
    if (!layer.visible) continue;
    const Anim& a = layer.anim_in;
    float end = std::fmax(a.delay, 0.0f);  // fmax drops a NaN operand
    // A layer of kind None counts its delay alone, whatever its duration says.
    if (a.kind != AnimKind::None) end += std::fmax(a.duration, 0.0f);
    if (!std::isnan(end)) longest = std::fmax(longest, end);
  }
  return longest;
}

// A visible ticker or clock is enough on its own. Without one, in_duration() decides, so even a
// None layer with a positive delay makes the template animated.
bool is_animated(const Template& t) {
  for (const Layer& layer : t.layers)
    if (layer.visible && (layer.kind.get_if<kind::Ticker>() || layer.kind.get_if<kind::Clock>())) return true;
  return in_duration(t) > 0.0f;
}

}  // namespace tavlin_media::input
