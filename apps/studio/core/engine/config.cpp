#include "tavlin_studio/engine/config.hpp"

#include "json_io.hpp"

namespace tavlin_1::engine {

namespace json = tavlin::json;
using tavlin::Result;
using tavlin_media::SourceKind;
namespace kinds = tavlin_media::input::kinds;

namespace {

constexpr std::array<std::string_view, 13> kInputFields = {
    "name",   "kind",     "volume", "muted",  "audio_follows_video", "overlay_position", "effects",
    "audio_fx", "buses", "layers", "submix", "triggers",            "dirazudezar"};
constexpr std::array<std::string_view, 2> kLayerFields = {"source", "rect"};
constexpr std::array<std::string_view, 2> kSubMixFields = {"sources", "active"};

Result<OverlayPosition> position_from_json(const json::Value& v) {
  size_t i = 0;
  STUDIO_TRY(i, json::get_variant(v, kOverlayPositionNames));
  return static_cast<OverlayPosition>(i);
}

Result<LayerConfig> layer_from_json(const json::Value& v) {
  json::Record r;
  STUDIO_TRY(r, jsonio::open(v, "LayerConfig", kLayerFields, 2));
  LayerConfig out;
  STUDIO_TRY(out.source, jsonio::need(r, "source", json::get_string));
  STUDIO_TRY(out.rect, jsonio::need(r, "rect", [](const json::Value& x) {
               return jsonio::fixed_array<4>(x, json::get_f32);
             }));
  return out;
}

Result<std::optional<SubMix>> submix_from_json(const json::Value& v) {
  if (v.is_null()) return std::optional<SubMix>();
  json::Record r;
  STUDIO_TRY(r, jsonio::open(v, "SubMix", kSubMixFields, 2));
  SubMix out;
  STUDIO_TRY(out.sources, jsonio::need(r, "sources", [](const json::Value& x) {
               return jsonio::list_of<std::string>(x, json::get_string);
             }));
  STUDIO_TRY(out.active, jsonio::need(r, "active", json::get_u64));
  return std::optional<SubMix>(std::move(out));
}

}  // namespace

bool is_sound_only(const SourceKind& kind) {
  return kind.get_if<kinds::Microphone>() || kind.get_if<kinds::SystemAudio>();
}

bool InputConfig::sound_only() const { return is_sound_only(kind); }

InputConfig InputConfig::fresh(SourceKind kind) {
  InputConfig c;
  c.name = kind.default_name();
  c.audio_follows_video = !is_sound_only(kind);
  c.kind = std::move(kind);
  return c;
}

Result<json::Value> to_json(const InputConfig& c) {
  auto o = json::Value::object();
  o.set("name", json::Value::string(c.name));
  auto kind = tavlin_media::input::to_json(c.kind);
  // The only way a kind fails to write is a path that is not UTF-8; the
  // project file reports that in its own words.
  if (!kind) return tavlin::fail(std::string(jsonio::kBadPath));
  o.set("kind", std::move(*kind));
  o.set("volume", json::Value::f32(c.volume));
  o.set("muted", json::Value::boolean(c.muted));
  o.set("audio_follows_video", json::Value::boolean(c.audio_follows_video));
  o.set("overlay_position",
        json::Value::string(std::string(kOverlayPositionNames[static_cast<size_t>(c.overlay_position)])));
  json::Value fx;
  STUDIO_TRY(fx, effects::to_json(c.effects));
  o.set("effects", std::move(fx));
  o.set("audio_fx", audio::to_json(c.audio_fx));
  o.set("buses", json::Value::unsigned_integer(c.buses));
  auto layers = json::Value::array();
  for (const auto& l : c.layers) {
    auto lo = json::Value::object();
    lo.set("source", json::Value::string(l.source));
    lo.set("rect", jsonio::f32_array(l.rect));
    layers.push(std::move(lo));
  }
  o.set("layers", std::move(layers));
  if (c.submix) {
    auto so = json::Value::object();
    auto names = json::Value::array();
    for (const auto& s : c.submix->sources) names.push(json::Value::string(s));
    so.set("sources", std::move(names));
    so.set("active", json::Value::unsigned_integer(c.submix->active));
    o.set("submix", std::move(so));
  } else {
    o.set("submix", json::Value::null());
  }
  o.set("triggers", actions::to_json(c.triggers));
  o.set("dirazudezar", json::Value::boolean(c.dirazudezar));
  return o;
}

Result<InputConfig> input_config_from_json(const json::Value& v) {
  json::Record r;
  STUDIO_TRY(r, jsonio::open(v, "InputConfig", kInputFields, 5));
  InputConfig c;
  STUDIO_TRY(c.name, jsonio::need(r, "name", json::get_string));
  STUDIO_TRY(c.kind, jsonio::need(r, "kind", tavlin_media::input::source_kind_from_json));
  STUDIO_TRY(c.volume, jsonio::need(r, "volume", json::get_f32));
  STUDIO_TRY(c.muted, jsonio::need(r, "muted", json::get_bool));
  STUDIO_TRY(c.audio_follows_video, jsonio::need(r, "audio_follows_video", json::get_bool));
  STUDIO_TRY(c.overlay_position, jsonio::or_default(r, "overlay_position", position_from_json, OverlayPosition::Full));
  STUDIO_TRY(c.effects, jsonio::or_default(r, "effects", effects::effects_from_json, effects::Effects{}));
  STUDIO_TRY(c.audio_fx, jsonio::or_default(r, "audio_fx", audio::audio_fx_from_json, audio::AudioFx{}));
  STUDIO_TRY(c.buses, jsonio::or_default(r, "buses", json::get_u8, uint8_t{1}));
  STUDIO_TRY(c.layers, jsonio::or_default(r, "layers", [](const json::Value& x) {
               return jsonio::list_of<LayerConfig>(x, layer_from_json);
             }, std::vector<LayerConfig>{}));
  STUDIO_TRY(c.submix, jsonio::or_default(r, "submix", submix_from_json, std::optional<SubMix>()));
  STUDIO_TRY(c.triggers, jsonio::or_default(r, "triggers", actions::triggers_from_json, actions::Triggers{}));
  STUDIO_TRY(c.dirazudezar, jsonio::or_default(r, "dirazudezar", json::get_bool, false));
  return c;
}

Result<std::vector<InputConfig>> input_configs_from_json(const json::Value& v) {
  return jsonio::list_of<InputConfig>(v, input_config_from_json);
}

}  // namespace tavlin_1::engine
