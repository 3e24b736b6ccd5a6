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

// Fields are read in the order of the text, so of several faults the first
// in the file is the one reported; missing fields come after every given
// value, and the format and size checks after the whole record has read.
Result<Project> Project::from_text(std::string_view text) {
  json::Value root = TAVLIN_TRY(json::parse(text));
  if (!root.is_object()) return std::unexpected(json::invalid_type(root, "struct Project"));
  json::Record r = TAVLIN_TRY(json::Record::open_in_text_order(root, "struct Project", kFields, 3));
  Project p;
  p.stingers.clear();
  TAVLIN_TRY(r.read_in_text_order([&](size_t field, const json::Value& v) -> Result<void> {
    switch (field) {
      case 0:
        p.format = TAVLIN_TRY(json::get_string(v));
        break;
      case 1:
        p.video = TAVLIN_TRY(engine::video_from_json(v));
        break;
      case 2:
        p.inputs = TAVLIN_TRY(engine::input_configs_from_json(v));
        break;
      default:
        if (!v.is_null()) p.stingers = TAVLIN_TRY(json::get_list(v, slot_from_json));
        break;
    }
    return {};
  }));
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
