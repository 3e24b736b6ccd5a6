#include "tavlin_studio/settings/settings.hpp"

#include "json_io.hpp"
#include "tavlin/files.hpp"
#include "tavlin/log.hpp"
#include "tavlin_i18n/i18n.hpp"

namespace tavlin_1::settings {

namespace json = tavlin::json;
using tavlin::Result;
namespace out = tavlin_media::output;

namespace {

constexpr std::array<std::string_view, 16> kFields = {
    "video",          "bitrate_kbps", "record_folder",     "container", "destinations", "transition",
    "transition_ms",  "encoder",      "stream_delay_secs", "stingers",  "shortcuts",    "midi",
    "remote",         "virtual_camera", "ndi_name",        "dirazudezar_folder"};
constexpr std::array<std::string_view, 4> kDestinationFields = {"enabled", "platform", "url", "key"};
constexpr std::array<std::string_view, 3> kRemoteFields = {"enabled", "port", "password"};
constexpr std::array<std::string_view, 6> kPlatformNames = {"YouTube", "Twitch", "Facebook",
                                                            "Kick",    "CustomRtmp", "Srt"};

fs::path default_folder() {
  fs::path videos = tavlin::files::videos_dir();
  if (!videos.empty()) return videos;
  fs::path home = tavlin::files::home_dir();
  if (!home.empty()) return home;
  return ".";
}

Result<Destination> destination_from_json(const json::Value& v) {
  json::Record r;
  STUDIO_TRY(r, jsonio::open(v, "Destination", kDestinationFields, 4));
  Destination d;
  STUDIO_TRY(d.enabled, jsonio::need(r, "enabled", json::get_bool));
  size_t platform = 0;
  STUDIO_TRY(platform, jsonio::need(r, "platform", [](const json::Value& x) {
               return json::get_variant(x, kPlatformNames);
             }));
  d.platform = static_cast<Platform>(platform);
  STUDIO_TRY(d.url, jsonio::need(r, "url", json::get_string));
  STUDIO_TRY(d.key, jsonio::need(r, "key", json::get_string));
  return d;
}

Result<RemoteSettings> remote_from_json(const json::Value& v) {
  json::Record r;
  STUDIO_TRY(r, jsonio::open(v, "RemoteSettings", kRemoteFields, 3));
  RemoteSettings s;
  STUDIO_TRY(s.enabled, jsonio::need(r, "enabled", json::get_bool));
  STUDIO_TRY(s.port, jsonio::need(r, "port", json::get_u16));
  STUDIO_TRY(s.password, jsonio::need(r, "password", json::get_string));
  return s;
}

Result<std::optional<engine::StingerConfig>> slot_from_json(const json::Value& v) {
  if (v.is_null()) return std::optional<engine::StingerConfig>();
  engine::StingerConfig s;
  STUDIO_TRY(s, engine::stinger_from_json(v));
  return std::optional<engine::StingerConfig>(std::move(s));
}

Result<std::vector<std::optional<engine::StingerConfig>>> slots_from_json(const json::Value& v) {
  return jsonio::list_of<std::optional<engine::StingerConfig>>(v, slot_from_json);
}

Result<engine::VideoSettings> bounded_video(const json::Value& v) {
  engine::VideoSettings video;
  STUDIO_TRY(video, engine::video_from_json(v));
  if (!engine::video_in_bounds(video))
    return std::unexpected(json::error_at(v.position(), engine::video_bounds_message(video)));
  return video;
}

}  // namespace

Result<json::Value> slots_to_json(const std::vector<std::optional<engine::StingerConfig>>& slots) {
  auto a = json::Value::array();
  for (const auto& s : slots) {
    if (!s) {
      a.push(json::Value::null());
      continue;
    }
    json::Value one;
    STUDIO_TRY(one, engine::to_json(*s));
    a.push(std::move(one));
  }
  return a;
}

Result<engine::VideoSettings> video_with_bounds(const json::Value& v) { return bounded_video(v); }

std::string to_string(Platform p) {
  switch (p) {
    case Platform::YouTube: return "YouTube";
    case Platform::Twitch: return "Twitch";
    case Platform::Facebook: return "Facebook";
    case Platform::Kick: return "Kick";
    case Platform::CustomRtmp: return tavlin_i18n::t("studio.stream.custom_rtmp");
    case Platform::Srt: return "SRT";
  }
  return {};
}

std::string default_url(Platform p) {
  switch (p) {
    case Platform::YouTube: return "rtmp://a.rtmp.youtube.com/live2";
    case Platform::Twitch: return "rtmp://live.twitch.tv/app";
    case Platform::Facebook: return "rtmps://live-api-s.facebook.com:443/rtmp/";
    case Platform::Kick: return "rtmps://";
    case Platform::CustomRtmp: return "rtmp://";
    case Platform::Srt: return "srt://";
  }
  return {};
}

Destination Destination::make(Platform p) { return Destination{false, p, default_url(p), ""}; }

AppSettings AppSettings::make_default() {
  AppSettings s;
  s.record_folder = default_folder();
  s.dirazudezar_folder = s.record_folder;
  for (auto p : {Platform::YouTube, Platform::Twitch, Platform::Facebook, Platform::Kick, Platform::CustomRtmp})
    s.destinations.push_back(Destination::make(p));
  s.stingers.assign(8, std::nullopt);
  return s;
}

Result<AppSettings> AppSettings::from_json(std::string_view text) {
  json::Value root;
  STUDIO_TRY(root, json::parse(text));
  if (!root.is_object()) return std::unexpected(json::invalid_type(root, "struct AppSettings"));
  json::Record r;
  STUDIO_TRY(r, json::Record::open(root, "struct AppSettings", kFields, 0));
  AppSettings d = make_default();
  AppSettings s = d;
  STUDIO_TRY(s.video, jsonio::or_default(r, "video", bounded_video, d.video));
  STUDIO_TRY(s.bitrate_kbps, jsonio::or_default(r, "bitrate_kbps", json::get_u32, d.bitrate_kbps));
  STUDIO_TRY(s.record_folder, jsonio::or_default(r, "record_folder", jsonio::get_path, d.record_folder));
  STUDIO_TRY(s.container, jsonio::or_default(r, "container", out::container_from_json, d.container));
  STUDIO_TRY(s.destinations, jsonio::or_default(r, "destinations", [](const json::Value& x) {
               return jsonio::list_of<Destination>(x, destination_from_json);
             }, d.destinations));
  STUDIO_TRY(s.transition, jsonio::or_default(r, "transition", engine::transition_from_json, d.transition));
  STUDIO_TRY(s.transition_ms, jsonio::or_default(r, "transition_ms", json::get_u32, d.transition_ms));
  STUDIO_TRY(s.encoder, jsonio::or_default(r, "encoder", out::encoder_from_json, d.encoder));
  STUDIO_TRY(s.stream_delay_secs, jsonio::or_default(r, "stream_delay_secs", json::get_u32, d.stream_delay_secs));
  STUDIO_TRY(s.stingers, jsonio::or_default(r, "stingers", slots_from_json, d.stingers));
  STUDIO_TRY(s.shortcuts, jsonio::or_default(r, "shortcuts", engine::actions::bindings_from_json, d.shortcuts));
  STUDIO_TRY(s.midi, jsonio::or_default(r, "midi", engine::actions::bindings_from_json, d.midi));
  STUDIO_TRY(s.remote, jsonio::or_default(r, "remote", remote_from_json, d.remote));
  STUDIO_TRY(s.virtual_camera, jsonio::or_default(r, "virtual_camera", json::get_string, d.virtual_camera));
  STUDIO_TRY(s.ndi_name, jsonio::or_default(r, "ndi_name", json::get_string, d.ndi_name));
  STUDIO_TRY(s.dirazudezar_folder,
             jsonio::or_default(r, "dirazudezar_folder", jsonio::get_path, d.dirazudezar_folder));
  return s;
}

Result<std::string> AppSettings::to_text() const {
  auto o = json::Value::object();
  o.set("video", engine::to_json(video));
  o.set("bitrate_kbps", json::Value::unsigned_integer(bitrate_kbps));
  json::Value folder;
  STUDIO_TRY(folder, jsonio::path_json(record_folder));
  o.set("record_folder", std::move(folder));
  o.set("container", out::container_to_json(container));
  auto dests = json::Value::array();
  for (const auto& d : destinations) {
    auto x = json::Value::object();
    x.set("enabled", json::Value::boolean(d.enabled));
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
  json::Value slots;
  STUDIO_TRY(slots, slots_to_json(stingers));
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
  STUDIO_TRY(folder, jsonio::path_json(dirazudezar_folder));
  o.set("dirazudezar_folder", std::move(folder));
  return json::to_pretty(o);
}

std::optional<fs::path> settings_path() {
  fs::path dir = tavlin::files::config_dir();
  if (dir.empty()) return std::nullopt;
  return dir / "tavlin" / "studio-settings.json";
}

Result<void> AppSettings::save_to(const fs::path& path) const {
  std::string text;
  STUDIO_TRY(text, to_text());
  // The file holds stream keys and the remote password: owner only, always.
  return tavlin::files::atomic_write(path, text, {.private_mode = true});
}

Result<void> AppSettings::save() const {
  auto path = settings_path();
  if (!path) return tavlin::fail("no configuration folder");
  return save_to(*path);
}

LoadedSettings load_settings_from(const fs::path& path) {
  LoadedSettings out{AppSettings::make_default(), std::nullopt, std::nullopt};
  std::error_code ec;
  if (!fs::exists(path, ec)) return out;
  auto text = tavlin::files::read_file(path, 16u << 20);
  Result<AppSettings> parsed = text ? AppSettings::from_json(*text) : Result<AppSettings>(std::unexpected(text.error()));
  if (parsed) {
    out.settings = std::move(*parsed);
    return out;
  }
  // Keep the unreadable bytes: the next save would otherwise replace them.
  out.problem = to_string(parsed.error());
  auto aside = tavlin::files::keep_aside(path);
  if (aside) out.kept_aside = *aside;
  tavlin::log::logger("tavlin_1::settings")
      .warn("settings file {} does not read ({}); kept aside", path.string(), *out.problem);
  return out;
}

LoadedSettings load_settings() {
  auto path = settings_path();
  if (!path) return LoadedSettings{AppSettings::make_default(), std::nullopt, std::nullopt};
  return load_settings_from(*path);
}

}  // namespace tavlin_1::settings
