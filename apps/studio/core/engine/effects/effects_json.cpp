/*
 * Converts an Effects value to JSON and back. Writing builds one object with nested objects for
 * view, color and chroma; reading opens the same shape and hands each nested value to its own
 * reader. The field tables, the keys the readers ask for and the keys to_json sets are separate
 * lists of the same names and must agree. At the top level a fallback is supplied for each field,
 * while the nested readers go through json::need throughout. The first failure ends the conversion
 * and reaches the caller as the Result's error.
 */
#include "tavlin_studio/engine/effects.hpp"

#include "tavlin_studio/engine/json_values.hpp"

namespace tavlin_1::engine::effects {

namespace json = tavlin::json;
using tavlin::Result;

namespace {
// to_json sets its keys in the order of these tables, so a field added to one belongs at the same
// place in the other.
constexpr std::array<std::string_view, 5> kEffectsFields = {"view", "color", "lut", "blur", "chroma"};
constexpr std::array<std::string_view, 4> kViewFields = {"zoom", "x", "y", "crop"};
constexpr std::array<std::string_view, 6> kColorFields = {"enabled",    "brightness", "contrast",
                                                          "saturation", "gamma",      "gain"};
constexpr std::array<std::string_view, 5> kChromaFields = {"enabled", "color", "similarity", "smoothness",
                                                           "spill"};

Result<View> view_from_json(const json::Value& v) {
  json::Record r = TAVLIN_TRY(json::Record::open(v, "struct View", kViewFields, kViewFields.size()));
  View out;
  out.zoom = TAVLIN_TRY(json::need(r, "zoom", json::get_f32));
  out.x = TAVLIN_TRY(json::need(r, "x", json::get_f32));
  out.y = TAVLIN_TRY(json::need(r, "y", json::get_f32));
  // The lambda fixes the element count and the element reader, giving json::need a callable that
  // takes just the value.
  out.crop = TAVLIN_TRY(
      json::need(r, "crop", [](const json::Value& x) { return fixed_from_json<4>(x, json::get_f32); }));
  return out;
}

Result<ColorCorrection> color_from_json(const json::Value& v) {
  json::Record r =
      TAVLIN_TRY(json::Record::open(v, "struct ColorCorrection", kColorFields, kColorFields.size()));
  ColorCorrection out;
  out.enabled = TAVLIN_TRY(json::need(r, "enabled", json::get_bool));
  out.brightness = TAVLIN_TRY(json::need(r, "brightness", json::get_f32));
  out.contrast = TAVLIN_TRY(json::need(r, "contrast", json::get_f32));
  out.saturation = TAVLIN_TRY(json::need(r, "saturation", json::get_f32));
  out.gamma = TAVLIN_TRY(json::need(r, "gamma", json::get_f32));
  out.gain = TAVLIN_TRY(
      json::need(r, "gain", [](const json::Value& x) { return fixed_from_json<3>(x, json::get_f32); }));
  return out;
}

Result<ChromaKey> chroma_from_json(const json::Value& v) {
  json::Record r = TAVLIN_TRY(json::Record::open(v, "struct ChromaKey", kChromaFields, kChromaFields.size()));
  ChromaKey out;
  out.enabled = TAVLIN_TRY(json::need(r, "enabled", json::get_bool));
  // The key colour is held as bytes, so its elements go through get_u8 where gain uses get_f32;
  // to_json writes them as unsigned integers to match.
  out.color = TAVLIN_TRY(
      json::need(r, "color", [](const json::Value& x) { return fixed_from_json<3>(x, json::get_u8); }));
  out.similarity = TAVLIN_TRY(json::need(r, "similarity", json::get_f32));
  out.smoothness = TAVLIN_TRY(json::need(r, "smoothness", json::get_f32));
  out.spill = TAVLIN_TRY(json::need(r, "spill", json::get_f32));
  return out;
}

// Null is a success holding an empty optional, which means no table is chosen; a path that cannot
// be read is an error in the Result instead.
Result<std::optional<std::filesystem::path>> lut_from_json(const json::Value& v) {
  if (v.is_null()) return std::optional<std::filesystem::path>();
  std::filesystem::path p = TAVLIN_TRY(path_from_json(v));
  return std::optional<std::filesystem::path>(std::move(p));
}

}  // namespace

Result<json::Value> to_json(const Effects& e) {
  auto view = json::Value::object();
  view.set("zoom", json::Value::f32(e.view.zoom));
  view.set("x", json::Value::f32(e.view.x));
  view.set("y", json::Value::f32(e.view.y));
  view.set("crop", f32s_to_json(e.view.crop));
  auto color = json::Value::object();
  color.set("enabled", json::Value::boolean(e.color.enabled));
  color.set("brightness", json::Value::f32(e.color.brightness));
  color.set("contrast", json::Value::f32(e.color.contrast));
  color.set("saturation", json::Value::f32(e.color.saturation));
  color.set("gamma", json::Value::f32(e.color.gamma));
  color.set("gain", f32s_to_json(e.color.gain));
  auto chroma = json::Value::object();
  chroma.set("enabled", json::Value::boolean(e.chroma.enabled));
  auto key = json::Value::array();
  for (auto c : e.chroma.color) key.push(json::Value::unsigned_integer(c));
  chroma.set("color", std::move(key));
  chroma.set("similarity", json::Value::f32(e.chroma.similarity));
  chroma.set("smoothness", json::Value::f32(e.chroma.smoothness));
  chroma.set("spill", json::Value::f32(e.chroma.spill));
  auto o = json::Value::object();
  o.set("view", std::move(view));
  o.set("color", std::move(color));
  if (e.lut) {
    // A path that path_to_json cannot express fails the whole conversion rather than silently
    // dropping the table.
    json::Value p = TAVLIN_TRY(path_to_json(*e.lut));
    o.set("lut", std::move(p));
  } else {
    // An explicit null keeps the key present either way, and lut_from_json turns it back into an
    // empty optional.
    o.set("lut", json::Value::null());
  }
  o.set("blur", json::Value::f32(e.blur));
  o.set("chroma", std::move(chroma));
  return o;
}

Result<Effects> effects_from_json(const json::Value& v) {
  Effects out;
  // An empty array stands for all defaults and is answered before Record::open is reached.
  if (v.is_array() && v.items().empty()) return out;
  json::Record r = TAVLIN_TRY(json::Record::open(v, "struct Effects", kEffectsFields, 1));
  // Fallbacks apply to whole sections: a missing view becomes View{}, but a view holding just zoom
  // is not completed from defaults, since its reader also needs x, y and crop.
  out.view = TAVLIN_TRY(json::or_default(r, "view", View{}, view_from_json));
  out.color = TAVLIN_TRY(json::or_default(r, "color", ColorCorrection{}, color_from_json));
  out.lut = TAVLIN_TRY(json::or_default(r, "lut", std::optional<std::filesystem::path>(), lut_from_json));
  out.blur = TAVLIN_TRY(json::or_default(r, "blur", 0.0f, json::get_f32));
  out.chroma = TAVLIN_TRY(json::or_default(r, "chroma", ChromaKey{}, chroma_from_json));
  return out;
}

}  // namespace tavlin_1::engine::effects
