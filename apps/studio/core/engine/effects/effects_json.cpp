#include "tavlin_studio/engine/effects.hpp"

#include "json_io.hpp"

namespace tavlin_1::engine::effects {

namespace json = tavlin::json;
using tavlin::Result;

namespace {
constexpr std::array<std::string_view, 5> kEffectsFields = {"view", "color", "lut", "blur", "chroma"};
constexpr std::array<std::string_view, 4> kViewFields = {"zoom", "x", "y", "crop"};
constexpr std::array<std::string_view, 6> kColorFields = {"enabled", "brightness", "contrast",
                                                          "saturation", "gamma", "gain"};
constexpr std::array<std::string_view, 5> kChromaFields = {"enabled", "color", "similarity", "smoothness",
                                                           "spill"};

Result<View> view_from_json(const json::Value& v) {
  json::Record r;
  STUDIO_TRY(r, jsonio::open(v, "View", kViewFields, kViewFields.size()));
  View out;
  STUDIO_TRY(out.zoom, jsonio::need(r, "zoom", json::get_f32));
  STUDIO_TRY(out.x, jsonio::need(r, "x", json::get_f32));
  STUDIO_TRY(out.y, jsonio::need(r, "y", json::get_f32));
  STUDIO_TRY(out.crop, jsonio::need(r, "crop", [](const json::Value& x) {
               return jsonio::fixed_array<4>(x, json::get_f32);
             }));
  return out;
}

Result<ColorCorrection> color_from_json(const json::Value& v) {
  json::Record r;
  STUDIO_TRY(r, jsonio::open(v, "ColorCorrection", kColorFields, kColorFields.size()));
  ColorCorrection out;
  STUDIO_TRY(out.enabled, jsonio::need(r, "enabled", json::get_bool));
  STUDIO_TRY(out.brightness, jsonio::need(r, "brightness", json::get_f32));
  STUDIO_TRY(out.contrast, jsonio::need(r, "contrast", json::get_f32));
  STUDIO_TRY(out.saturation, jsonio::need(r, "saturation", json::get_f32));
  STUDIO_TRY(out.gamma, jsonio::need(r, "gamma", json::get_f32));
  STUDIO_TRY(out.gain, jsonio::need(r, "gain", [](const json::Value& x) {
               return jsonio::fixed_array<3>(x, json::get_f32);
             }));
  return out;
}

Result<ChromaKey> chroma_from_json(const json::Value& v) {
  json::Record r;
  STUDIO_TRY(r, jsonio::open(v, "ChromaKey", kChromaFields, kChromaFields.size()));
  ChromaKey out;
  STUDIO_TRY(out.enabled, jsonio::need(r, "enabled", json::get_bool));
  STUDIO_TRY(out.color, jsonio::need(r, "color", [](const json::Value& x) {
               return jsonio::fixed_array<3>(x, json::get_u8);
             }));
  STUDIO_TRY(out.similarity, jsonio::need(r, "similarity", json::get_f32));
  STUDIO_TRY(out.smoothness, jsonio::need(r, "smoothness", json::get_f32));
  STUDIO_TRY(out.spill, jsonio::need(r, "spill", json::get_f32));
  return out;
}

Result<std::optional<std::filesystem::path>> lut_from_json(const json::Value& v) {
  if (v.is_null()) return std::optional<std::filesystem::path>();
  std::filesystem::path p;
  STUDIO_TRY(p, jsonio::get_path(v));
  return std::optional<std::filesystem::path>(std::move(p));
}

}  // namespace

Result<json::Value> to_json(const Effects& e) {
  auto view = json::Value::object();
  view.set("zoom", json::Value::f32(e.view.zoom));
  view.set("x", json::Value::f32(e.view.x));
  view.set("y", json::Value::f32(e.view.y));
  view.set("crop", jsonio::f32_array(e.view.crop));
  auto color = json::Value::object();
  color.set("enabled", json::Value::boolean(e.color.enabled));
  color.set("brightness", json::Value::f32(e.color.brightness));
  color.set("contrast", json::Value::f32(e.color.contrast));
  color.set("saturation", json::Value::f32(e.color.saturation));
  color.set("gamma", json::Value::f32(e.color.gamma));
  color.set("gain", jsonio::f32_array(e.color.gain));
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
    json::Value p;
    STUDIO_TRY(p, jsonio::path_json(*e.lut));
    o.set("lut", std::move(p));
  } else {
    o.set("lut", json::Value::null());
  }
  o.set("blur", json::Value::f32(e.blur));
  o.set("chroma", std::move(chroma));
  return o;
}

Result<Effects> effects_from_json(const json::Value& v) {
  Effects out;
  if (v.is_array() && v.items().empty()) return out;
  json::Record r;
  STUDIO_TRY(r, jsonio::open(v, "Effects", kEffectsFields, 1));
  STUDIO_TRY(out.view, jsonio::or_default(r, "view", view_from_json, View{}));
  STUDIO_TRY(out.color, jsonio::or_default(r, "color", color_from_json, ColorCorrection{}));
  STUDIO_TRY(out.lut, jsonio::or_default(r, "lut", lut_from_json, std::optional<std::filesystem::path>()));
  STUDIO_TRY(out.blur, jsonio::or_default(r, "blur", json::get_f32, 0.0f));
  STUDIO_TRY(out.chroma, jsonio::or_default(r, "chroma", chroma_from_json, ChromaKey{}));
  return out;
}

}  // namespace tavlin_1::engine::effects
