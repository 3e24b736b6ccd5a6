#include "tavlin/files.hpp"
#include "tavlin_studio/engine/json_values.hpp"
#include "tavlin_studio/settings/settings.hpp"

namespace tavlin_1::settings {

namespace json = tavlin::json;
using tavlin::Result;

// Shared with the settings file (settings.cpp).
Result<json::Value> slots_to_json(const std::vector<std::optional<engine::StingerConfig>>& slots);

namespace {
constexpr std::array<std::string_view, 4> kFields = {"format", "video", "inputs", "stingers"};

Result<std::optional<engine::StingerConfig>> slot_from_json(const json::Value& v) {
  if (v.is_null()) return std::optional<engine::StingerConfig>();
  engine::StingerConfig s = TAVLIN_TRY(engine::stinger_from_json(v));
  return std::optional<engine::StingerConfig>(std::move(s));
}
}  // namespace

Result<Project> Project::from_text(std::string_view text) {
  json::Value root = TAVLIN_TRY(json::parse(text));
  if (!root.is_object()) return std::unexpected(json::invalid_type(root, "struct Project"));
  json::Record r = TAVLIN_TRY(json::Record::open(root, "struct Project", kFields, 0));
  Project p;
  p.format = TAVLIN_TRY(json::need(r, "format", json::get_string));
  const json::Value* video = nullptr;
  video = TAVLIN_TRY(r.need("video"));
  p.video = TAVLIN_TRY(engine::video_from_json(*video));
  p.inputs = TAVLIN_TRY(json::need(r, "inputs", engine::input_configs_from_json));
  p.stingers =
      TAVLIN_TRY(json::or_default(r, "stingers", std::vector<std::optional<engine::StingerConfig>>{},
                                  [](const json::Value& x) { return json::get_list(x, slot_from_json); }));
  if (p.format != kProjectFormat) return tavlin::fail("not a Tavlin 1 project");
  // A format the engine cannot run is refused here, naming it.
  if (!engine::video_in_bounds(p.video)) return tavlin::fail(engine::video_bounds_message(p.video));
  return p;
}

Result<Project> Project::load(const fs::path& path) {
  std::string text = TAVLIN_TRY(tavlin::files::read_file(path));
  return from_text(text);
}

Result<std::string> Project::to_text() const {
  auto o = json::Value::object();
  o.set("format", json::Value::string(format));
  o.set("video", engine::to_json(video));
  auto list = json::Value::array();
  for (const auto& c : inputs) {
    json::Value one = TAVLIN_TRY(engine::to_json(c));
    list.push(std::move(one));
  }
  o.set("inputs", std::move(list));
  json::Value slots = TAVLIN_TRY(slots_to_json(stingers));
  o.set("stingers", std::move(slots));
  return json::to_pretty(o);
}

Result<void> Project::save(const fs::path& path) const {
  std::string text = TAVLIN_TRY(to_text());
  std::error_code ec;
  const fs::path parent = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  if (!fs::is_directory(parent, ec)) return tavlin::fail("{}: no such folder", parent.string());
  return tavlin::files::atomic_write(path, text);
}

}  // namespace tavlin_1::settings
