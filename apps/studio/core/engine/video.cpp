#include "tavlin_studio/engine/video.hpp"

#include <fmt/format.h>

#include "json_io.hpp"

namespace tavlin_1::engine {

namespace json = tavlin::json;
using tavlin::Result;

namespace {
constexpr std::array<std::string_view, 3> kVideoFields = {"width", "height", "fps"};
constexpr std::array<std::string_view, 2> kStingerFields = {"path", "cut_point"};
}  // namespace

bool video_in_bounds(const VideoSettings& v) {
  return v.width >= kMinSide && v.width <= kMaxSide && v.height >= kMinSide && v.height <= kMaxSide &&
         v.fps >= 1 && v.fps <= kMaxFps;
}

std::string video_bounds_message(const VideoSettings& v) {
  return fmt::format("unsupported video format {}x{} at {} fps ({} to {} pixels a side, 1 to {} fps)", v.width,
                     v.height, v.fps, kMinSide, kMaxSide, kMaxFps);
}

json::Value to_json(const VideoSettings& v) {
  auto o = json::Value::object();
  o.set("width", json::Value::unsigned_integer(v.width));
  o.set("height", json::Value::unsigned_integer(v.height));
  o.set("fps", json::Value::unsigned_integer(v.fps));
  return o;
}

Result<VideoSettings> video_from_json(const json::Value& v) {
  json::Record r;
  STUDIO_TRY(r, jsonio::open(v, "VideoSettings", kVideoFields, 3));
  VideoSettings out;
  STUDIO_TRY(out.width, jsonio::need(r, "width", json::get_u32));
  STUDIO_TRY(out.height, jsonio::need(r, "height", json::get_u32));
  STUDIO_TRY(out.fps, jsonio::need(r, "fps", json::get_u32));
  return out;
}

json::Value to_json(TransitionKind kind) {
  return json::Value::string(std::string(kTransitionNames[static_cast<size_t>(kind)]));
}

Result<TransitionKind> transition_from_json(const json::Value& v) {
  size_t i = 0;
  STUDIO_TRY(i, json::get_variant(v, kTransitionNames));
  return static_cast<TransitionKind>(i);
}

Result<json::Value> to_json(const StingerConfig& s) {
  auto o = json::Value::object();
  json::Value path;
  STUDIO_TRY(path, jsonio::path_json(s.path));
  o.set("path", std::move(path));
  o.set("cut_point", json::Value::f32(s.cut_point));
  return o;
}

Result<StingerConfig> stinger_from_json(const json::Value& v) {
  json::Record r;
  STUDIO_TRY(r, jsonio::open(v, "StingerConfig", kStingerFields, 2));
  StingerConfig out;
  STUDIO_TRY(out.path, jsonio::need(r, "path", jsonio::get_path));
  STUDIO_TRY(out.cut_point, jsonio::need(r, "cut_point", json::get_f32));
  return out;
}

}  // namespace tavlin_1::engine
