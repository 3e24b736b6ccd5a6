/*
 * Converts video formats, transition kinds and stinger records to and from JSON, and checks a
 * format against the supported limits. Readers open a record with its list of field names, then
 * fetch each field by name, and the first failure is returned through TAVLIN_TRY. Parsing and
 * range checking are separate steps: video_from_json accepts numbers that video_in_bounds may
 * reject.
 */
#include "tavlin_studio/engine/video.hpp"

#include <fmt/format.h>

#include "tavlin_studio/engine/json_values.hpp"

namespace tavlin_1::engine {

namespace json = tavlin::json;
using tavlin::Result;

namespace {
// These names must stay the same as the keys used in to_json and video_from_json, or saved records
// stop reading back.
constexpr std::array<std::string_view, 3> kVideoFields = {"width", "height", "fps"};
constexpr std::array<std::string_view, 2> kStingerFields = {"path", "cut_point"};
}  // namespace

// Both ends of each range are allowed, so 1 fps and kMaxFps pass while 0 fps fails.
bool video_in_bounds(const VideoSettings& v) {
  return v.width >= kMinSide && v.width <= kMaxSide && v.height >= kMinSide && v.height <= kMaxSide &&
         v.fps >= 1 && v.fps <= kMaxFps;
}

std::string video_bounds_message(const VideoSettings& v) {
  return fmt::format("unsupported video format {}x{} at {} fps ({} to {} pixels a side, 1 to {} fps)",
                     v.width, v.height, v.fps, kMinSide, kMaxSide, kMaxFps);
}

json::Value to_json(const VideoSettings& v) {
  auto o = json::Value::object();
  o.set("width", json::Value::unsigned_integer(v.width));
  o.set("height", json::Value::unsigned_integer(v.height));
  o.set("fps", json::Value::unsigned_integer(v.fps));
  return o;
}

Result<VideoSettings> video_from_json(const json::Value& v) {
  json::Record r = TAVLIN_TRY(json::Record::open(v, "struct VideoSettings", kVideoFields, 3));
  VideoSettings out;
  out.width = TAVLIN_TRY(json::need(r, "width", json::get_u32));
  out.height = TAVLIN_TRY(json::need(r, "height", json::get_u32));
  out.fps = TAVLIN_TRY(json::need(r, "fps", json::get_u32));
  return out;
}

json::Value to_json(TransitionKind kind) {
  // The enum value is the index into kTransitionNames, so both must keep the same order; value 2
  // writes the third name, and reading that name casts 2 back.
  return json::Value::string(std::string(kTransitionNames[static_cast<size_t>(kind)]));
}

Result<TransitionKind> transition_from_json(const json::Value& v) {
  size_t i = TAVLIN_TRY(json::get_variant(v, kTransitionNames));
  return static_cast<TransitionKind>(i);
}

// Returns a Result, unlike the other writers, because converting the path can fail.
Result<json::Value> to_json(const StingerConfig& s) {
  auto o = json::Value::object();
  json::Value path = TAVLIN_TRY(path_to_json(s.path));
  o.set("path", std::move(path));
  o.set("cut_point", json::Value::f32(s.cut_point));
  return o;
}

Result<StingerConfig> stinger_from_json(const json::Value& v) {
  json::Record r = TAVLIN_TRY(json::Record::open(v, "struct StingerConfig", kStingerFields, 2));
  StingerConfig out;
  out.path = TAVLIN_TRY(json::need(r, "path", path_from_json));
  // The cut point is taken as read, with no range check here.
  out.cut_point = TAVLIN_TRY(json::need(r, "cut_point", json::get_f32));
  return out;
}

}  // namespace tavlin_1::engine
