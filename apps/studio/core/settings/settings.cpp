/*
 * Turns the studio's settings into JSON text and back, and finds, reads and writes the file that
 * keeps them. Reading builds a full set of defaults first, then takes the fields by name with the
 * matching default as fallback; writing puts out the same fields in the same order. load_settings
 * finds the path and hands it to load_settings_from, whose return type has no failure case: a bad
 * file gives default settings plus the problem text and the place the file was moved to.
 * slots_to_json and video_with_bounds sit outside the unnamed namespace so that other code can
 * share their rules.
 */
#include "tavlin_studio/settings/settings.hpp"

#include "tavlin/files.hpp"
#include "tavlin/log.hpp"
#include "tavlin_i18n/i18n.hpp"
#include "tavlin_studio/engine/json_values.hpp"

namespace tavlin_1::settings {

namespace json = tavlin::json;
using tavlin::Result;
namespace out = tavlin_media::output;

namespace {

// from_json and to_text spell these names again by hand, so a new setting has to be added in three
// places: here, in the reader and in the writer.
constexpr std::array<std::string_view, 16> kFields = {
    "video",         "bitrate_kbps",   "record_folder",     "container",         "destinations", "transition",
    "transition_ms", "encoder",        "stream_delay_secs", "stingers",          "shortcuts",    "midi",
    "remote",        "virtual_camera", "ndi_name",          "dirazudezar_folder"};
constexpr std::array<std::string_view, 4> kDestinationFields = {"enabled", "platform", "url", "key"};
constexpr std::array<std::string_view, 3> kRemoteFields = {"enabled", "port", "password"};
// Indexed by the value of Platform in both directions, so the order must match the enum. These are
// the spellings in the file; to_string gives the ones for the screen.
constexpr std::array<std::string_view, 6> kPlatformNames = {"YouTube", "Twitch",     "Facebook",
                                                            "Kick",    "CustomRtmp", "Srt"};

// Tries the videos folder, then the home folder, then the current directory, so the result is
// never an empty path.
fs::path default_folder() {
  fs::path videos = tavlin::files::videos_dir();
  if (!videos.empty()) return videos;
  fs::path home = tavlin::files::home_dir();
  if (!home.empty()) return home;
  return ".";
}

// Fields are read with json::need, with no default to fall back on. One bad destination therefore
// fails the whole list, and with it the whole settings text.
Result<Destination> destination_from_json(const json::Value& v) {
  json::Record r = TAVLIN_TRY(json::Record::open(v, "struct Destination", kDestinationFields, 4));
  Destination d;
  d.enabled = TAVLIN_TRY(json::need(r, "enabled", json::get_bool));
  // get_variant yields the index of the matching name in kPlatformNames, which the cast below
  // takes directly as the enum value.
  size_t platform = TAVLIN_TRY(
      json::need(r, "platform", [](const json::Value& x) { return json::get_variant(x, kPlatformNames); }));
  d.platform = static_cast<Platform>(platform);
  d.url = TAVLIN_TRY(json::need(r, "url", json::get_string));
  d.key = TAVLIN_TRY(json::need(r, "key", json::get_string));
  return d;
}

Result<RemoteSettings> remote_from_json(const json::Value& v) {
  json::Record r = TAVLIN_TRY(json::Record::open(v, "struct RemoteSettings", kRemoteFields, 3));
  RemoteSettings s;
  s.enabled = TAVLIN_TRY(json::need(r, "enabled", json::get_bool));
  s.port = TAVLIN_TRY(json::need(r, "port", json::get_u16));
  s.password = TAVLIN_TRY(json::need(r, "password", json::get_string));
  return s;
}

// A JSON null is an empty slot and not an error, which lets the slots after it keep their numbers.
Result<std::optional<engine::StingerConfig>> slot_from_json(const json::Value& v) {
  if (v.is_null()) return std::optional<engine::StingerConfig>();
  engine::StingerConfig s = TAVLIN_TRY(engine::stinger_from_json(v));
  return std::optional<engine::StingerConfig>(std::move(s));
}

Result<std::vector<std::optional<engine::StingerConfig>>> slots_from_json(const json::Value& v) {
  return json::get_list(v, slot_from_json);
}

// The error carries the position of the value in the text. Project::from_text makes the same
// bounds check without a position, after its whole record has been read.
Result<engine::VideoSettings> bounded_video(const json::Value& v) {
  engine::VideoSettings video = TAVLIN_TRY(engine::video_from_json(v));
  if (!engine::video_in_bounds(video))
    return std::unexpected(json::error_at(v.position(), engine::video_bounds_message(video)));
  return video;
}

}  // namespace

// Empty slots are written as null and not skipped, because a stinger is known by its index: {A,
// none, B} becomes [A, null, B], and B is read back at index 2.
Result<json::Value> slots_to_json(const std::vector<std::optional<engine::StingerConfig>>& slots) {
  auto a = json::Value::array();
  for (const auto& s : slots) {
    if (!s) {
      a.push(json::Value::null());
      continue;
    }
    json::Value one = TAVLIN_TRY(engine::to_json(*s));
    a.push(std::move(one));
  }
  return a;
}

// Gives callers outside this source access to bounded_video, which has internal linkage.
Result<engine::VideoSettings> video_with_bounds(const json::Value& v) { return bounded_video(v); }

// Text for the screen, never for the file: Srt shows as "SRT" but is stored as "Srt", and the text
// for CustomRtmp changes with the language.
std::string to_string(Platform p) {
  switch (p) {
    case Platform::YouTube:
      return "YouTube";
    case Platform::Twitch:
      return "Twitch";
    case Platform::Facebook:
      return "Facebook";
    case Platform::Kick:
      return "Kick";
    case Platform::CustomRtmp:
      return tavlin_i18n::t("studio.stream.custom_rtmp");
    case Platform::Srt:
      return "SRT";
  }
  return {};
}

// Where no full address is given, only the scheme is returned, for the user to complete.
std::string default_url(Platform p) {
  switch (p) {
    case Platform::YouTube:
      return "rtmp://a.rtmp.youtube.com/live2";
    case Platform::Twitch:
      return "rtmp://live.twitch.tv/app";
    case Platform::Facebook:
      return "rtmps://live-api-s.facebook.com:443/rtmp/";
    case Platform::Kick:
      return "rtmps://";
    case Platform::CustomRtmp:
      return "rtmp://";
    case Platform::Srt:
      return "srt://";
  }
  return {};
}

Destination Destination::make(Platform p) { return Destination{false, p, default_url(p), ""}; }

// Five destinations, all off and without a key; Srt is not among them. The eight stinger slots
// exist from the start but are empty.
AppSettings AppSettings::make_default() {
  AppSettings s;
  s.record_folder = default_folder();
  s.dirazudezar_folder = s.record_folder;
  for (auto p :
       {Platform::YouTube, Platform::Twitch, Platform::Facebook, Platform::Kick, Platform::CustomRtmp})
    s.destinations.push_back(Destination::make(p));
  s.stingers.assign(8, std::nullopt);
  return s;
}

Result<AppSettings> AppSettings::from_json(std::string_view text) {
  json::Value root = TAVLIN_TRY(json::parse(text));
  if (!root.is_object()) return std::unexpected(json::invalid_type(root, "struct AppSettings"));
  json::Record r = TAVLIN_TRY(json::Record::open(root, "struct AppSettings", kFields, 0));
  AppSettings d = make_default();
  // The copy is filled in while d stays as it was, so each fallback below comes from the untouched
  // defaults.
  AppSettings s = d;
  s.video = TAVLIN_TRY(json::or_default(r, "video", d.video, bounded_video));
  s.bitrate_kbps = TAVLIN_TRY(json::or_default(r, "bitrate_kbps", d.bitrate_kbps, json::get_u32));
  s.record_folder = TAVLIN_TRY(json::or_default(r, "record_folder", d.record_folder, engine::path_from_json));
  s.container = TAVLIN_TRY(json::or_default(r, "container", d.container, out::container_from_json));
  // A list in the text replaces the default list as a whole: one given destination yields one, and
  // [] yields none. Topping up to five happens when the application boots.
  s.destinations = TAVLIN_TRY(json::or_default(r, "destinations", d.destinations, [](const json::Value& x) {
    return json::get_list(x, destination_from_json);
  }));
  s.transition = TAVLIN_TRY(json::or_default(r, "transition", d.transition, engine::transition_from_json));
  s.transition_ms = TAVLIN_TRY(json::or_default(r, "transition_ms", d.transition_ms, json::get_u32));
  s.encoder = TAVLIN_TRY(json::or_default(r, "encoder", d.encoder, out::encoder_from_json));
  s.stream_delay_secs =
      TAVLIN_TRY(json::or_default(r, "stream_delay_secs", d.stream_delay_secs, json::get_u32));
  s.stingers = TAVLIN_TRY(json::or_default(r, "stingers", d.stingers, slots_from_json));
  s.shortcuts =
      TAVLIN_TRY(json::or_default(r, "shortcuts", d.shortcuts, engine::actions::bindings_from_json));
  s.midi = TAVLIN_TRY(json::or_default(r, "midi", d.midi, engine::actions::bindings_from_json));
  s.remote = TAVLIN_TRY(json::or_default(r, "remote", d.remote, remote_from_json));
  s.virtual_camera = TAVLIN_TRY(json::or_default(r, "virtual_camera", d.virtual_camera, json::get_string));
  s.ndi_name = TAVLIN_TRY(json::or_default(r, "ndi_name", d.ndi_name, json::get_string));
  s.dirazudezar_folder =
      TAVLIN_TRY(json::or_default(r, "dirazudezar_folder", d.dirazudezar_folder, engine::path_from_json));
  return s;
}

// Can fail, because the two folders and the stingers may not convert. Callers need the text before
// they touch a file.
Result<std::string> AppSettings::to_text() const {
  auto o = json::Value::object();
  o.set("video", engine::to_json(video));
  o.set("bitrate_kbps", json::Value::unsigned_integer(bitrate_kbps));
  json::Value folder = TAVLIN_TRY(engine::path_to_json(record_folder));
  o.set("record_folder", std::move(folder));
  o.set("container", out::container_to_json(container));
  auto dests = json::Value::array();
  for (const auto& d : destinations) {
    auto x = json::Value::object();
    x.set("enabled", json::Value::boolean(d.enabled));
    // The enum value is used as an index without a check, so it must lie within the table, 0 to 5.
    x.set("platform", json::Value::string(std::string(kPlatformNames[static_cast<size_t>(d.platform)])));
    x.set("url", json::Value::string(d.url));
    x.set("key", json::Value::string(d.key));
    dests.push(std::move(x));
  }
  o.set("destinations", std::move(dests));
  o.set("transition", engine::to_json(transition));
  o.set("transition_ms", json::Value::unsigned_integer(transition_ms));
  o.set("encoder", out::encoder_to_json(encoder));
  o.set("stream_delay_secs", json::Value::unsigned_integer(stream_delay_secs));
  json::Value slots = TAVLIN_TRY(slots_to_json(stingers));
  o.set("stingers", std::move(slots));
  o.set("shortcuts", engine::actions::to_json(shortcuts));
  o.set("midi", engine::actions::to_json(midi));
  auto rem = json::Value::object();
  rem.set("enabled", json::Value::boolean(remote.enabled));
  rem.set("port", json::Value::unsigned_integer(remote.port));
  rem.set("password", json::Value::string(remote.password));
  o.set("remote", std::move(rem));
  o.set("virtual_camera", json::Value::string(virtual_camera));
  o.set("ndi_name", json::Value::string(ndi_name));
  // The variable was moved from above; assigning a new value makes it usable again.
  folder = TAVLIN_TRY(engine::path_to_json(dirazudezar_folder));
  o.set("dirazudezar_folder", std::move(folder));
  return json::to_pretty(o);
}

std::optional<fs::path> settings_path() {
  fs::path dir = tavlin::files::config_dir();
  if (dir.empty()) return std::nullopt;
  return dir / "tavlin" / "studio-settings.json";
}

// The text is complete before the write starts, so a failed conversion leaves the existing file
// alone.
Result<void> AppSettings::save_to(const fs::path& path) const {
  std::string text = TAVLIN_TRY(to_text());
  // The file holds stream keys and the remote password: owner only, always.
  return tavlin::files::atomic_write(path, text, {.private_mode = true});
}

Result<void> AppSettings::save() const {
  auto path = settings_path();
  if (!path) return tavlin::fail("no configuration folder");
  return save_to(*path);
}

// A path that does not exist counts as a first start: defaults and no problem. Otherwise problem
// is set whenever the defaults stand in for a file that could not be used.
LoadedSettings load_settings_from(const fs::path& path) {
  LoadedSettings out{AppSettings::make_default(), std::nullopt, std::nullopt};
  std::error_code ec;
  if (!fs::exists(path, ec)) return out;
  auto text = tavlin::files::read_file(path, 16u << 20);
  // A read error and a parse error are folded into one result, so both take the same route below.
  Result<AppSettings> parsed =
      text ? AppSettings::from_json(*text) : Result<AppSettings>(std::unexpected(text.error()));
  if (parsed) {
    out.settings = std::move(*parsed);
    return out;
  }
  // Keep the unreadable bytes: the next save would otherwise replace them.
  out.problem = to_string(parsed.error());
  // Holds a failure from the start because the assignment happens inside the try block; either the
  // call or the handler replaces it.
  Result<fs::path> aside = tavlin::fail("not kept aside");
  try {
    aside = tavlin::files::keep_aside(path);
  } catch (const fs::filesystem_error& e) {  // a name past the system's limit
    aside = tavlin::fail(e.what());
  }
  // kept_aside is set only when the move worked. A problem without it tells the caller that the
  // bad file is still at its path and must not be saved over.
  if (aside) {
    out.kept_aside = *aside;
    tavlin::log::logger("tavlin_1::settings")
        .warn("settings file {} does not read ({}); kept aside", path.string(), *out.problem);
  } else {
    tavlin::log::logger("tavlin_1::settings")
        .warn("settings file {} does not read ({}) and stays in place: {}", path.string(), *out.problem,
              aside.error().to_string());
  }
  return out;
}

LoadedSettings load_settings() {
  auto path = settings_path();
  if (!path) return LoadedSettings{AppSettings::make_default(), std::nullopt, std::nullopt};
  return load_settings_from(*path);
}

}  // namespace tavlin_1::settings
