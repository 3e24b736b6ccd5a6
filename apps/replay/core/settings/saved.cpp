/*
 * Turns the saved replay settings into JSON text and back, and moves that text to and from disk.
 * Loading parses each known field over its default and replaces unusable values at the end; a
 * failed read or parse sets the file aside and yields defaults. Saving builds the whole text first
 * and hands it to one shared background writer, so write errors show up later, in the log and
 * through last_save_error, and not in the save call.
 */
#include "tavlin_replay/settings/saved.hpp"

#include "tavlin/files.hpp"
#include "tavlin/json.hpp"
#include "tavlin/log.hpp"
#include "tavlin/settings_writer.hpp"
#include "tavlin/utf8.hpp"
#include "tavlin_media/output_errors.hpp"

namespace tavlin_3::settings {

namespace json = tavlin::json;

namespace {

spdlog::logger& log() { return tavlin::log::logger("tavlin_3::main"); }

// saved_text writes these names as literals, so a field renamed or added here must change there
// too.
constexpr std::string_view kSavedFields[] = {"settings",     "cameras",      "output_url",
                                             "output_url_b", "two_channels", "transition"};
constexpr std::string_view kSettingsFields[] = {"width",        "height", "fps",          "buffer_secs",
                                                "jpeg_quality", "disk",   "disk_minutes", "cache_dir"};
// The order must follow the Transition enum: saved_text indexes this list with the enum's value,
// and parse_saved takes index 0 as Cut.
constexpr std::string_view kTransitions[] = {"Cut", "Fade"};

bool blank(std::string_view s) {
  for (char c : s) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
  }
  return true;
}

// Reads an optional field with `get`, leaving `out` at its default when missing.
template <class T, class Get>
tavlin::Result<void> read_field(const json::Record& r, std::string_view name, T& out, Get get) {
  const json::Value* v = r.get(name);
  if (!v) return {};
  auto got = get(*v);
  if (!got) return std::unexpected(got.error());
  out = std::move(*got);
  return {};
}

// Checks types only; zero or oversized picture values pass here and are replaced by make_usable at
// the end of parse_saved.
tavlin::Result<ReplaySettings> read_settings(const json::Value& v) {
  auto r = json::Record::open(v, "struct ReplaySettings", kSettingsFields, 0);
  if (!r) return std::unexpected(r.error());
  ReplaySettings s;
  // The pairs hold pointers into s, so each read writes straight to its field; this works because
  // these fields share one type.
  for (auto [name, field] : {std::pair{"width", &s.width},
                             {"height", &s.height},
                             {"fps", &s.fps},
                             {"buffer_secs", &s.buffer_secs},
                             {"jpeg_quality", &s.jpeg_quality},
                             {"disk_minutes", &s.disk_minutes}}) {
    if (auto ok = read_field(*r, name, *field, json::get_u32); !ok) return std::unexpected(ok.error());
  }
  if (auto ok = read_field(*r, "disk", s.disk, json::get_bool); !ok) return std::unexpected(ok.error());
  if (auto ok = read_field(*r, "cache_dir", s.cache_dir, json::get_string); !ok)
    return std::unexpected(ok.error());
  return s;
}

// A camera is stored as an array of its name and its source kind, as saved_text writes it. The
// length is checked before indexing, so a short or long entry is an error that carries its
// position in the text.
tavlin::Result<std::pair<std::string, tavlin_media::SourceKind>> read_camera(const json::Value& v) {
  if (!v.is_array()) return std::unexpected(json::invalid_type(v, "a tuple of size 2"));
  if (v.items().size() != 2) {
    return std::unexpected(json::error_at(v.position(), "invalid length, expected a tuple of size 2"));
  }
  auto name = json::get_string(v.items()[0]);
  if (!name) return std::unexpected(name.error());
  auto kind = tavlin_media::input::source_kind_from_json(v.items()[1]);
  if (!kind) return std::unexpected(kind.error());
  return std::pair{std::move(*name), std::move(*kind)};
}

// One writer thread for the process ("replay-settings"), never destroyed:
// a save may still be running at exit.
tavlin::SettingsWriter& writer() {
  static auto* w =
      new tavlin::SettingsWriter({.thread_name = "replay-settings",
                                  .on_error = [](const std::filesystem::path&, const tavlin::Error& e) {
                                    log().warn("settings not saved: {}", e.to_string());
                                  }});
  return *w;
}

}  // namespace

// No config folder means no path: save then writes nothing and load_saved returns defaults.
std::optional<std::filesystem::path> saved_path() {
  std::filesystem::path dir = tavlin::files::config_dir();
  if (dir.empty()) return std::nullopt;
  return dir / "tavlin" / "replay-settings.json";
}

// A missing field keeps its default, but a field of the wrong type fails the whole text, even if
// the others are good. The result is built in a local, so the caller never sees half-read
// settings.
tavlin::Result<Saved> parse_saved(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return std::unexpected(doc.error());
  auto r = json::Record::open(*doc, "struct Saved", kSavedFields, 0);
  if (!r) return std::unexpected(r.error());
  Saved s;
  if (const json::Value* v = r->get("settings")) {
    auto settings = read_settings(*v);
    if (!settings) return std::unexpected(settings.error());
    s.settings = std::move(*settings);
  }
  if (const json::Value* v = r->get("cameras")) {
    if (!v->is_array()) return std::unexpected(json::invalid_type(*v, "a sequence"));
    for (const json::Value& item : v->items()) {
      auto cam = read_camera(item);
      if (!cam) return std::unexpected(cam.error());
      s.cameras.push_back(std::move(*cam));
    }
  }
  if (auto ok = read_field(*r, "output_url", s.output_url, json::get_string); !ok)
    return std::unexpected(ok.error());
  if (auto ok = read_field(*r, "output_url_b", s.output_url_b, json::get_string); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = read_field(*r, "two_channels", s.two_channels, json::get_bool); !ok) {
    return std::unexpected(ok.error());
  }
  if (const json::Value* v = r->get("transition")) {
    auto t = json::get_variant(*v, kTransitions);
    if (!t) return std::unexpected(t.error());
    s.transition = *t == 0 ? playlist::Transition::Cut : playlist::Transition::Fade;
  }
  // Runs after the fields are read, so an address stored as empty or as spaces gets its default
  // too.
  if (blank(s.output_url)) s.output_url = kDefaultOutputA;
  if (blank(s.output_url_b)) s.output_url_b = kDefaultOutputB;
  // Unusable picture values do not fail the load: fps 0, for example, becomes the default and is
  // logged by name.
  for (const std::string& field : s.settings.make_usable()) {
    log().warn("replay settings: unusable {}, using the default", field);
  }
  return s;
}

// The counterpart of parse_saved; names and value forms must match what it reads. It fails when a
// camera's kind cannot be turned into JSON, and the error then names that camera.
tavlin::Result<std::string> saved_text(const Saved& saved) {
  const ReplaySettings& st = saved.settings;
  json::Value settings = json::Value::object();
  settings.set("width", json::Value::unsigned_integer(st.width));
  settings.set("height", json::Value::unsigned_integer(st.height));
  settings.set("fps", json::Value::unsigned_integer(st.fps));
  settings.set("buffer_secs", json::Value::unsigned_integer(st.buffer_secs));
  settings.set("jpeg_quality", json::Value::unsigned_integer(st.jpeg_quality));
  settings.set("disk", json::Value::boolean(st.disk));
  settings.set("disk_minutes", json::Value::unsigned_integer(st.disk_minutes));
  settings.set("cache_dir", json::Value::string(st.cache_dir));
  json::Value cameras = json::Value::array();
  for (const auto& [name, kind] : saved.cameras) {
    auto k = tavlin_media::input::to_json(kind);
    if (!k) return std::unexpected(std::move(k.error()).context("camera " + name));
    json::Value entry = json::Value::array();
    entry.push(json::Value::string(name));
    entry.push(std::move(*k));
    cameras.push(std::move(entry));
  }
  json::Value doc = json::Value::object();
  doc.set("settings", std::move(settings));
  doc.set("cameras", std::move(cameras));
  doc.set("output_url", json::Value::string(saved.output_url));
  doc.set("output_url_b", json::Value::string(saved.output_url_b));
  doc.set("two_channels", json::Value::boolean(saved.two_channels));
  doc.set("transition", json::Value::string(std::string(kTransitions[size_t(saved.transition)])));
  return json::to_pretty(doc);
}

void Saved::save() const {
  if (auto path = saved_path()) save_to(*path);
}

// The text is built on the calling thread, so later changes to this object cannot reach the
// pending save.
void Saved::save_to(const std::filesystem::path& path) const {
  auto text = saved_text(*this);
  if (!text) {
    // Never empty or lose the stored file over a value that cannot be written.
    log().warn("settings not saved: {}", text.error().to_string());
    return;
  }
  // The output addresses in the text can carry secrets, hence the private mode.
  writer().save(path, std::move(*text), {.private_mode = true});
}

// Saves to different paths share one writer, so a single flush covers them together.
bool wait_saves(std::chrono::milliseconds limit) { return writer().flush(limit); }

std::optional<std::string> last_save_error() {
  auto error = writer().last_error();
  if (!error) return std::nullopt;
  return error->to_string();
}

// Failures end in defaults: a missing file, or one whose existence cannot be checked, gives them
// without a warning, a failed read or parse with one. kept_at may be null and is set only when
// keep_aside succeeded.
Saved load_saved(const std::filesystem::path& path, std::optional<std::filesystem::path>* kept_at) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return Saved{};
  auto text = tavlin::files::read_file(path);
  tavlin::Result<Saved> saved = text ? parse_saved(*text) : std::unexpected(text.error());
  if (saved) return std::move(*saved);
  // Has to happen before defaults are returned, because a later save to this path would replace
  // the user's file.
  auto aside = tavlin::files::keep_aside(path);
  if (kept_at && aside) *kept_at = *aside;
  log().warn("replay settings unreadable ({}), using defaults; kept as {}", saved.error().to_string(),
             aside ? aside->string() : aside.error().to_string());
  return Saved{};
}

Saved load_saved() {
  auto path = saved_path();
  return path ? load_saved(*path) : Saved{};
}

std::string redact_address(std::string_view url) {
  return tavlin_media::output::redact_address_secrets(url, "***");
}

}  // namespace tavlin_3::settings
