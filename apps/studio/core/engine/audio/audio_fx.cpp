/*
 * Saves and loads the audio effect settings of an input as one flat JSON object. The writer emits
 * every key and the reader demands every key, so the two stay symmetrical. Values pass through
 * without range checks; Processor limits the compressor ratio and the delay when it uses them.
 */
#include "tavlin_studio/engine/audio/audio.hpp"

#include "tavlin_studio/engine/json_values.hpp"

namespace tavlin_1::engine::audio {

namespace json = tavlin::json;
using tavlin::Result;

namespace {
// A new setting has to be added in three places: this list, to_json and audio_fx_from_json. Since
// its read is mandatory, objects saved before the key existed would stop loading.
constexpr std::array<std::string_view, 12> kFields = {
    "gain_db",           "eq",         "low_db",         "mid_db",
    "high_db",           "gate",       "gate_db",        "compressor",
    "comp_threshold_db", "comp_ratio", "comp_makeup_db", "delay_ms"};
}  // namespace

json::Value to_json(const AudioFx& fx) {
  auto o = json::Value::object();
  o.set("gain_db", json::Value::f32(fx.gain_db));
  o.set("eq", json::Value::boolean(fx.eq));
  o.set("low_db", json::Value::f32(fx.low_db));
  o.set("mid_db", json::Value::f32(fx.mid_db));
  o.set("high_db", json::Value::f32(fx.high_db));
  o.set("gate", json::Value::boolean(fx.gate));
  o.set("gate_db", json::Value::f32(fx.gate_db));
  o.set("compressor", json::Value::boolean(fx.compressor));
  o.set("comp_threshold_db", json::Value::f32(fx.comp_threshold_db));
  o.set("comp_ratio", json::Value::f32(fx.comp_ratio));
  o.set("comp_makeup_db", json::Value::f32(fx.comp_makeup_db));
  o.set("delay_ms", json::Value::f32(fx.delay_ms));
  return o;
}

// Every key is required: the defaults apply only to a missing `audio_fx`.
Result<AudioFx> audio_fx_from_json(const json::Value& v) {
  // The count is taken from kFields itself, so it follows the list when a key is added.
  json::Record r = TAVLIN_TRY(json::Record::open(v, "struct AudioFx", kFields, kFields.size()));
  AudioFx fx;
  // Reads run in this order and the first failure ends the function, so a partly filled AudioFx is
  // never returned.
  fx.gain_db = TAVLIN_TRY(json::need(r, "gain_db", json::get_f32));
  fx.eq = TAVLIN_TRY(json::need(r, "eq", json::get_bool));
  fx.low_db = TAVLIN_TRY(json::need(r, "low_db", json::get_f32));
  fx.mid_db = TAVLIN_TRY(json::need(r, "mid_db", json::get_f32));
  fx.high_db = TAVLIN_TRY(json::need(r, "high_db", json::get_f32));
  fx.gate = TAVLIN_TRY(json::need(r, "gate", json::get_bool));
  fx.gate_db = TAVLIN_TRY(json::need(r, "gate_db", json::get_f32));
  fx.compressor = TAVLIN_TRY(json::need(r, "compressor", json::get_bool));
  fx.comp_threshold_db = TAVLIN_TRY(json::need(r, "comp_threshold_db", json::get_f32));
  fx.comp_ratio = TAVLIN_TRY(json::need(r, "comp_ratio", json::get_f32));
  fx.comp_makeup_db = TAVLIN_TRY(json::need(r, "comp_makeup_db", json::get_f32));
  fx.delay_ms = TAVLIN_TRY(json::need(r, "delay_ms", json::get_f32));
  return fx;
}

}  // namespace tavlin_1::engine::audio
