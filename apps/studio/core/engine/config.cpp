/*
 * Converts input configurations to and from JSON and builds the starting configuration for a new
 * source. The writer emits all the keys, while the reader insists on the first five and fills in
 * defaults for the others, so input objects without those later keys still load. Nested parts are
 * handed to the media, effects, audio and actions converters, and a failure in any of them fails
 * the whole input.
 */
#include "tavlin_studio/engine/config.hpp"

#include "tavlin_studio/engine/json_values.hpp"

namespace tavlin_1::engine {

namespace json = tavlin::json;
using tavlin::Result;
using tavlin_media::SourceKind;
namespace kinds = tavlin_media::input::kinds;

namespace {

// The first five names are required by input_config_from_json, the rest optional. A new key should
// be read with or_default if objects that lack it must keep loading.
constexpr std::array<std::string_view, 13> kInputFields = {
    "name",  "kind",   "volume", "muted",    "audio_follows_video", "overlay_position", "effects", "audio_fx",
    "buses", "layers", "submix", "triggers", "dirazudezar"};
constexpr std::array<std::string_view, 2> kLayerFields = {"source", "rect"};
constexpr std::array<std::string_view, 2> kSubMixFields = {"sources", "active"};

// The index found in kOverlayPositionNames is cast straight to the enum, and to_json indexes the
// same table, so its order must match OverlayPosition.
Result<OverlayPosition> position_from_json(const json::Value& v) {
  size_t i = TAVLIN_TRY(json::get_variant(v, kOverlayPositionNames));
  return static_cast<OverlayPosition>(i);
}

Result<LayerConfig> layer_from_json(const json::Value& v) {
  json::Record r = TAVLIN_TRY(json::Record::open(v, "struct LayerConfig", kLayerFields, 2));
  LayerConfig out;
  out.source = TAVLIN_TRY(json::need(r, "source", json::get_string));
  // The lambda fixes the length at four floats, matching the array that f32s_to_json writes.
  out.rect = TAVLIN_TRY(
      json::need(r, "rect", [](const json::Value& x) { return fixed_from_json<4>(x, json::get_f32); }));
  return out;
}

// Null and an absent key both end as an empty optional: null is handled here, absence by the
// default in input_config_from_json. An object must supply both of its fields.
Result<std::optional<SubMix>> submix_from_json(const json::Value& v) {
  if (v.is_null()) return std::optional<SubMix>();
  json::Record r = TAVLIN_TRY(json::Record::open(v, "struct SubMix", kSubMixFields, 2));
  SubMix out;
  out.sources = TAVLIN_TRY(
      json::need(r, "sources", [](const json::Value& x) { return json::get_list(x, json::get_string); }));
  out.active = TAVLIN_TRY(json::need(r, "active", json::get_u64));
  return std::optional<SubMix>(std::move(out));
}

}  // namespace

// True for the two kinds that carry no picture; fresh uses it to decide whether audio should
// follow video.
bool is_sound_only(const SourceKind& kind) {
  return kind.get_if<kinds::Microphone>() || kind.get_if<kinds::SystemAudio>();
}

bool InputConfig::sound_only() const { return is_sound_only(kind); }

// A microphone starts with audio_follows_video false, since it has no picture to follow; kinds
// with a picture start with true. Other fields keep the defaults of InputConfig.
InputConfig InputConfig::fresh(SourceKind kind) {
  InputConfig c;
  c.name = kind.default_name();
  c.audio_follows_video = !is_sound_only(kind);
  // Moved last because the name and the sound-only test above still read kind.
  c.kind = std::move(kind);
  return c;
}

// Returns a Result because the source kind and the effects can fail to convert; the remaining
// parts are written unconditionally.
Result<json::Value> to_json(const InputConfig& c) {
  auto o = json::Value::object();
  o.set("name", json::Value::string(c.name));
  auto kind = tavlin_media::input::to_json(c.kind);
  // The only way a kind fails to write is a path that is not UTF-8; the
  // project file reports that in its own words.
  if (!kind) return tavlin::fail(std::string(kInvalidPathText));
  o.set("kind", std::move(*kind));
  o.set("volume", json::Value::f32(c.volume));
  o.set("muted", json::Value::boolean(c.muted));
  o.set("audio_follows_video", json::Value::boolean(c.audio_follows_video));
  o.set("overlay_position",
        json::Value::string(std::string(kOverlayPositionNames[static_cast<size_t>(c.overlay_position)])));
  json::Value fx = TAVLIN_TRY(effects::to_json(c.effects));
  o.set("effects", std::move(fx));
  o.set("audio_fx", audio::to_json(c.audio_fx));
  o.set("buses", json::Value::unsigned_integer(c.buses));
  auto layers = json::Value::array();
  for (const auto& l : c.layers) {
    auto lo = json::Value::object();
    lo.set("source", json::Value::string(l.source));
    lo.set("rect", f32s_to_json(l.rect));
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
    // An explicit null keeps the key present, and submix_from_json turns it back into an empty
    // optional.
    o.set("submix", json::Value::null());
  }
  o.set("triggers", actions::to_json(c.triggers));
  o.set("dirazudezar", json::Value::boolean(c.dirazudezar));
  return o;
}

// Defaults cover a missing key, not a half-filled value: without audio_fx the input gets
// AudioFx{}, but an audio_fx object that lacks one of its own keys is an error.
Result<InputConfig> input_config_from_json(const json::Value& v) {
  json::Record r = TAVLIN_TRY(json::Record::open(v, "struct InputConfig", kInputFields, 5));
  InputConfig c;
  c.name = TAVLIN_TRY(json::need(r, "name", json::get_string));
  c.kind = TAVLIN_TRY(json::need(r, "kind", tavlin_media::input::source_kind_from_json));
  c.volume = TAVLIN_TRY(json::need(r, "volume", json::get_f32));
  c.muted = TAVLIN_TRY(json::need(r, "muted", json::get_bool));
  c.audio_follows_video = TAVLIN_TRY(json::need(r, "audio_follows_video", json::get_bool));
  c.overlay_position =
      TAVLIN_TRY(json::or_default(r, "overlay_position", OverlayPosition::Full, position_from_json));
  c.effects = TAVLIN_TRY(json::or_default(r, "effects", effects::Effects{}, effects::effects_from_json));
  c.audio_fx = TAVLIN_TRY(json::or_default(r, "audio_fx", audio::AudioFx{}, audio::audio_fx_from_json));
  // An input saved without buses gets 1, not 0. The default is spelled uint8_t to match the 8-bit
  // reader.
  c.buses = TAVLIN_TRY(json::or_default(r, "buses", uint8_t{1}, json::get_u8));
  c.layers = TAVLIN_TRY(json::or_default(r, "layers", std::vector<LayerConfig>{}, [](const json::Value& x) {
    return json::get_list(x, layer_from_json);
  }));
  c.submix = TAVLIN_TRY(json::or_default(r, "submix", std::optional<SubMix>(), submix_from_json));
  c.triggers = TAVLIN_TRY(json::or_default(r, "triggers", actions::Triggers{}, actions::triggers_from_json));
  c.dirazudezar = TAVLIN_TRY(json::or_default(r, "dirazudezar", false, json::get_bool));
  return c;
}

// Order is kept, and one invalid input makes the whole list fail rather than being skipped.
Result<std::vector<InputConfig>> input_configs_from_json(const json::Value& v) {
  return json::get_list(v, input_config_from_json);
}

}  // namespace tavlin_1::engine
