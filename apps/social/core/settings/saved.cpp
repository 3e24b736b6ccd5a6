/*
 * Reads and writes the settings file. from_json and to_json convert between text and Saved, with
 * one reader per nested record, and an error in any reader ends the whole parse. Saves are turned
 * into text on the calling thread and handed to a background writer, whose failures wait in a
 * short list until the interface collects them. At start, boot_settings loads the file, falls back
 * to defaults if it cannot be read, and makes sure a web key exists.
 */
#include "tavlin_social/settings/saved.hpp"

#include <array>
#include <deque>
#include <mutex>

#include "tavlin/files.hpp"
#include "tavlin/json.hpp"
#include "tavlin/log.hpp"
#include "tavlin/random.hpp"
#include "tavlin/settings_writer.hpp"

namespace tavlin_4 {

namespace json = tavlin::json;
using tavlin::Result;

namespace {

// A new setting has to be added in three places: this list, from_json and to_json.
constexpr std::array<std::string_view, 16> TOP = {
    "sources", "blocked",   "only_keywords",   "auto_approve", "blocked_users", "hide_votes",
    "port",    "auto_secs", "repeat",          "style",        "poll",          "favourites",
    "lan",     "web_key",   "twitch_password", "kick_app_key"};
constexpr std::array<std::string_view, 8> STYLE = {
    "kind", "position", "platform_accent", "accent", "show_avatar", "show_platform", "size", "ticker_speed"};
// Order matters here and in the next two lists: the position of the matching name is cast to the
// enum. The names must also equal those that to_json writes, or a saved file would not load again.
constexpr std::array<std::string_view, 3> KINDS = {"LowerThird", "Bubble", "Ticker"};
constexpr std::array<std::string_view, 6> POSITIONS = {"BottomLeft", "BottomCenter", "BottomRight",
                                                       "TopLeft",    "TopCenter",    "TopRight"};
// "Kick" is at index 4 and so becomes the platform with value 4. Inserting a name in the middle
// would shift all that follow.
constexpr std::array<std::string_view, 8> PLATFORMS = {"Twitch", "YouTube", "Facebook", "Bluesky",
                                                       "Kick",   "Rss",     "Irc",      "Manual"};
constexpr std::array<std::string_view, 3> BLOCKED_FIELDS = {"platform", "user", "name"};
constexpr std::array<std::string_view, 10> COMMENT_FIELDS = {
    "id", "platform", "user", "author", "username", "text", "time", "avatar", "avatar_path", "photo"};
constexpr std::array<std::string_view, 2> SPEC_FIELDS = {"question", "options"};
constexpr std::array<std::string_view, 2> OPTION_FIELDS = {"label", "keywords"};

// Every settings record is an object; the array form is not accepted.
Result<json::Record> open(const json::Value& v, std::string_view name,
                          std::span<const std::string_view> fields) {
  return json::Record::open(v, name, fields, 0);
}

Result<model::Platform> read_platform(const json::Value& v) {
  return static_cast<model::Platform>(TAVLIN_TRY(json::get_variant(v, PLATFORMS)));
}

// Builds a reader for any enum whose names are listed in order. The lambda keeps a reference to
// the array, so pass only arrays that outlive it, such as the constants above.
template <class E, size_t N>
auto enum_reader(const std::array<std::string_view, N>& names) {
  return [&names](const json::Value& v) -> Result<E> {
    return static_cast<E>(TAVLIN_TRY(json::get_variant(v, names)));
  };
}

// All three fields are required; a block entry without one of them fails the read.
Result<model::BlockedUser> read_blocked(const json::Value& v) {
  auto r = TAVLIN_TRY(open(v, "struct BlockedUser", BLOCKED_FIELDS));
  model::BlockedUser b;
  b.platform = TAVLIN_TRY(json::need(r, "platform", read_platform));
  b.user = TAVLIN_TRY(json::need<std::string>(r, "user"));
  b.name = TAVLIN_TRY(json::need<std::string>(r, "name"));
  return b;
}

// id, platform, author, text and time must be present. user and username fall back to their
// defaults, and the last three fields may have no value at all.
Result<model::Comment> read_comment(const json::Value& v) {
  auto r = TAVLIN_TRY(open(v, "struct Comment", COMMENT_FIELDS));
  model::Comment c;
  c.id = TAVLIN_TRY(json::need<uint64_t>(r, "id"));
  c.platform = TAVLIN_TRY(json::need(r, "platform", read_platform));
  c.user = TAVLIN_TRY(json::or_default(r, "user", c.user));
  c.author = TAVLIN_TRY(json::need<std::string>(r, "author"));
  c.username = TAVLIN_TRY(json::or_default(r, "username", c.username));
  c.text = TAVLIN_TRY(json::need<std::string>(r, "text"));
  c.time = TAVLIN_TRY(json::need<std::string>(r, "time"));
  c.avatar = TAVLIN_TRY(json::optional<std::string>(r, "avatar"));
  c.avatar_path = TAVLIN_TRY(json::optional<std::string>(r, "avatar_path"));
  c.photo = TAVLIN_TRY(json::optional<std::string>(r, "photo"));
  return c;
}

Result<poll_::PollOption> read_option(const json::Value& v) {
  auto r = TAVLIN_TRY(open(v, "struct PollOption", OPTION_FIELDS));
  poll_::PollOption option;
  option.label = TAVLIN_TRY(json::need<std::string>(r, "label"));
  option.keywords = TAVLIN_TRY(json::need<std::string>(r, "keywords"));
  return option;
}

Result<poll_::PollSpec> read_poll(const json::Value& v) {
  auto r = TAVLIN_TRY(open(v, "struct PollSpec", SPEC_FIELDS));
  poll_::PollSpec spec;
  spec.question = TAVLIN_TRY(json::need<std::string>(r, "question"));
  spec.options = TAVLIN_TRY(
      json::need(r, "options", [](const json::Value& list) { return json::get_list(list, read_option); }));
  return spec;
}

// Every field is optional here and keeps the default of OverlayStyle when absent, so a partial
// style record still loads. A field that is present with the wrong type is still an error.
Result<style::OverlayStyle> read_style(const json::Value& v) {
  auto r = TAVLIN_TRY(open(v, "struct OverlayStyle", STYLE));
  style::OverlayStyle s;
  s.kind = TAVLIN_TRY(json::or_default(r, "kind", s.kind, enum_reader<style::Kind>(KINDS)));
  s.position =
      TAVLIN_TRY(json::or_default(r, "position", s.position, enum_reader<style::Position>(POSITIONS)));
  s.platform_accent = TAVLIN_TRY(json::or_default(r, "platform_accent", s.platform_accent));
  // Exactly three numbers, each of which must fit in a byte, 0 to 255.
  s.accent = TAVLIN_TRY(json::or_default(r, "accent", s.accent, [](const json::Value& a) {
    return json::get_fixed<uint8_t, 3>(a, "an array of length 3");
  }));
  s.show_avatar = TAVLIN_TRY(json::or_default(r, "show_avatar", s.show_avatar));
  s.show_platform = TAVLIN_TRY(json::or_default(r, "show_platform", s.show_platform));
  s.size = TAVLIN_TRY(json::or_default(r, "size", s.size));
  s.ticker_speed = TAVLIN_TRY(json::or_default(r, "ticker_speed", s.ticker_speed));
  return s;
}

// [enabled, source]
Result<std::pair<bool, model::SourceConfig>> read_source_entry(const json::Value& v) {
  std::pair<bool, model::SourceConfig> entry;
  // The pair is stored by position, as to_json writes it: item 0 is the switch and item 1 the
  // source itself.
  TAVLIN_TRY(
      json::read_fixed(v, 2, "a tuple of size 2", [&](size_t i, const json::Value& item) -> Result<void> {
        if (i == 0)
          entry.first = TAVLIN_TRY(json::get_bool(item));
        else
          entry.second = TAVLIN_TRY(model::source_from_json(item));
        return {};
      }));
  return entry;
}

// Absence is written as null so that the key is still in the file.
void write_optional(json::Writer& w, const std::optional<std::string>& s) {
  if (s)
    w.string(*s);
  else
    w.null();
}

// Writes the full stored form, with the same keys as COMMENT_FIELDS. This is not the form that the
// web answers use.
void write_comment(json::Writer& w, const model::Comment& c) {
  w.object();
  w.key("id").unsigned_integer(c.id);
  w.key("platform").string(model::platform_name(c.platform));
  w.key("user").string(c.user);
  w.key("author").string(c.author);
  w.key("username").string(c.username);
  w.key("text").string(c.text);
  w.key("time").string(c.time);
  w.key("avatar");
  write_optional(w, c.avatar);
  w.key("avatar_path");
  write_optional(w, c.avatar_path);
  w.key("photo");
  write_optional(w, c.photo);
  w.end();
}

}  // namespace

// Starts from a default Saved and overwrites what the text provides, so a file that lacks some
// settings loads with defaults for those. One malformed value rejects the whole text, and no
// partly filled result is returned.
Result<Saved> Saved::from_json(std::string_view text) {
  auto doc = TAVLIN_TRY(json::parse(text));
  auto r = TAVLIN_TRY(open(doc, "struct Saved", TOP));
  Saved s;
  s.sources = TAVLIN_TRY(json::or_default(r, "sources", s.sources, [](const json::Value& list) {
    return json::get_list(list, read_source_entry);
  }));
  s.blocked = TAVLIN_TRY(json::or_default(r, "blocked", s.blocked));
  s.only_keywords = TAVLIN_TRY(json::or_default(r, "only_keywords", s.only_keywords));
  s.auto_approve = TAVLIN_TRY(json::or_default(r, "auto_approve", s.auto_approve));
  s.blocked_users =
      TAVLIN_TRY(json::or_default(r, "blocked_users", s.blocked_users, [](const json::Value& list) {
        return json::get_list(list, read_blocked);
      }));
  s.hide_votes = TAVLIN_TRY(json::or_default(r, "hide_votes", s.hide_votes));
  s.port = TAVLIN_TRY(json::or_default(r, "port", s.port));
  s.auto_secs = TAVLIN_TRY(json::or_default(r, "auto_secs", s.auto_secs));
  s.repeat = TAVLIN_TRY(json::or_default(r, "repeat", s.repeat));
  s.style = TAVLIN_TRY(json::or_default(r, "style", s.style, read_style));
  s.poll = TAVLIN_TRY(json::or_default(r, "poll", s.poll, read_poll));
  s.favourites = TAVLIN_TRY(json::or_default(r, "favourites", s.favourites, [](const json::Value& list) {
    return json::get_list(list, read_comment);
  }));
  s.lan = TAVLIN_TRY(json::or_default(r, "lan", s.lan));
  s.web_key = TAVLIN_TRY(json::or_default(r, "web_key", s.web_key));
  s.twitch_password = TAVLIN_TRY(json::or_default(r, "twitch_password", s.twitch_password));
  s.kick_app_key = TAVLIN_TRY(json::or_default(r, "kick_app_key", s.kick_app_key));
  return s;
}

// Writes every field, including those that still have their default, in the order of TOP. What it
// produces must be readable by from_json.
std::string Saved::to_json() const {
  std::string out;
  json::Writer w(out, json::Writer::Style::Pretty);
  w.object();
  w.key("sources").array();
  // Each entry is a two-item array that read_source_entry takes apart again.
  for (const auto& [enabled, config] : sources) {
    w.array().boolean(enabled);
    model::write_json(w, config);
    w.end();
  }
  w.end();
  w.key("blocked").string(blocked);
  w.key("only_keywords").string(only_keywords);
  w.key("auto_approve").string(auto_approve);
  w.key("blocked_users").array();
  for (const auto& b : blocked_users)
    w.object()
        .key("platform")
        .string(model::platform_name(b.platform))
        .key("user")
        .string(b.user)
        .key("name")
        .string(b.name)
        .end();
  w.end();
  w.key("hide_votes").boolean(hide_votes);
  w.key("port").unsigned_integer(port);
  w.key("auto_secs").unsigned_integer(auto_secs);
  w.key("repeat").boolean(repeat);
  w.key("style").object();
  w.key("kind").string(style::kind_name(style.kind));
  w.key("position").string(style::position_name(style.position));
  w.key("platform_accent").boolean(style.platform_accent);
  w.key("accent").array();
  // Written as plain numbers in an array of three, which is the shape read_style insists on.
  for (uint8_t c : style.accent) w.unsigned_integer(c);
  w.end();
  w.key("show_avatar").boolean(style.show_avatar);
  w.key("show_platform").boolean(style.show_platform);
  w.key("size").unsigned_integer(style.size);
  w.key("ticker_speed").unsigned_integer(style.ticker_speed);
  w.end();
  w.key("poll").object();
  w.key("question").string(poll.question);
  w.key("options").array();
  for (const auto& o : poll.options)
    w.object().key("label").string(o.label).key("keywords").string(o.keywords).end();
  w.end();
  w.end();
  w.key("favourites").array();
  for (const auto& c : favourites) write_comment(w, c);
  w.end();
  w.key("lan").boolean(lan);
  w.key("web_key").string(web_key);
  w.key("twitch_password").string(twitch_password);
  w.key("kick_app_key").string(kick_app_key);
  w.end();
  return out;
}

// ---- background writer ----------------------------------------------------

namespace {

// Failed saves waiting for the window; written on the writer thread, taken
// on the interface thread.
struct Failures {
  std::mutex mutex;  // guards texts
  std::deque<std::string> texts;
};
Failures& failures() {
  // Created on first use, and that first use is thread-safe in C++, so the writer thread and the
  // interface thread may both get here first.
  static auto* f = new Failures;  // never destroyed: the writer may report at exit
  return *f;
}
// Bounds the list if saving keeps failing and nobody collects the messages.
constexpr size_t FAILURES_KEPT = 8;

// Viredo's own writer thread ("social-settings"), never destroyed: a save
// may still be running at exit. Saves of one path merge (a burst of saves,
// one per keystroke, ends in one write of the newest).
tavlin::SettingsWriter& writer() {
  // The error callback runs on the writer thread, so it may touch the shared list only under its
  // mutex.
  static auto* w = new tavlin::SettingsWriter(
      {.thread_name = "social-settings",
       .on_error = [](const std::filesystem::path&, const tavlin::Error& e) {
         tavlin::log::logger("tavlin_4::settings").warn("could not save the settings: {}", e.to_string());
         auto& f = failures();
         std::lock_guard lock(f.mutex);
         // With 8 messages waiting, a ninth pushes out the oldest, so the newest failures are the
         // ones kept.
         if (f.texts.size() == FAILURES_KEPT) f.texts.pop_front();
         f.texts.push_back(e.to_string());
       }});
  return *w;
}

}  // namespace

void Saved::save_to(const std::filesystem::path& path) const {
  // to_json runs here, on the caller's thread, so the writer gets finished text and later changes
  // to this object cannot disturb it. The text contains the web key, the Twitch password and the
  // Kick key, hence the private mode.
  writer().save(path, to_json(), {.private_mode = true});
}

void Saved::save() const {
  // Without a configuration directory there is nowhere to save, and the call does nothing.
  if (auto path = saved_path()) save_to(*path);
}

// Since the writer is never destroyed, no destructor waits for pending saves. Call this before
// exit to give the last one time to finish.
bool flush_saves(std::chrono::milliseconds limit) { return writer().flush(limit); }

// Copying out and clearing happen under one lock, so each message is handed out once and none that
// arrives meanwhile is lost.
std::vector<std::string> take_save_failures() {
  auto& f = failures();
  std::lock_guard lock(f.mutex);
  std::vector<std::string> out(std::make_move_iterator(f.texts.begin()),
                               std::make_move_iterator(f.texts.end()));
  // Moving the strings out leaves emptied entries behind in the deque, so it still has to be
  // cleared.
  f.texts.clear();
  return out;
}

std::optional<std::filesystem::path> saved_path() {
  auto dir = tavlin::files::config_dir();
  if (dir.empty()) return std::nullopt;
  return dir / "tavlin" / "social-settings.json";
}

// Gives the caller usable settings in every case. No path or no file means defaults without a
// message; a file that cannot be read or parsed means defaults, a warning and, if possible, a
// preserved copy.
Saved load_saved(const std::optional<std::filesystem::path>& path,
                 std::optional<std::filesystem::path>* kept_aside) {
  if (!path) return Saved{};
  std::error_code ec;
  // With an error code passed in, exists does not throw; a failed check returns false and is
  // treated like a missing file.
  if (!std::filesystem::exists(*path, ec)) return Saved{};
  auto& log = tavlin::log::logger("tavlin_4::settings");
  // 64u << 20 is 67108864 bytes, or 64 MiB.
  auto text = tavlin::files::read_file(*path, 64u << 20);
  // A read error and a parse error end up in the same Result, so both take the path below.
  tavlin::Result<Saved> saved = text ? Saved::from_json(*text) : std::unexpected(text.error());
  if (saved) return std::move(*saved);
  // This must come before any save, because the next save writes to the same path and would
  // replace the user's old settings.
  auto aside = tavlin::files::keep_aside(*path);
  // kept_aside may be null, and it is set only when a file really was put aside.
  if (aside && kept_aside) *kept_aside = *aside;
  if (aside)
    log.warn("settings file could not be read ({}); kept it as {} and started with defaults",
             saved.error().to_string(), aside->string());
  else
    log.warn("settings file could not be read ({}); starting with defaults", saved.error().to_string());
  return Saved{};
}

// Loading comes first, so a bad file is already set aside when the new key is saved. On a first
// start there is no file, the key is empty, one is generated and the file is written. Later starts
// find the key and write nothing.
Booted boot_settings(const std::optional<std::filesystem::path>& path) {
  Booted out;
  out.saved = load_saved(path, &out.kept_aside);
  if (ensure_web_key(out.saved) && path) out.saved.save_to(*path);
  return out;
}

std::string new_web_key() { return tavlin::random::token(); }

// Returns true only if it changed the settings, which tells the caller to save them. An existing
// key is left alone, so links that contain it go on working. An empty key must not remain, because
// key_matches refuses every request against it.
bool ensure_web_key(Saved& saved) {
  if (!saved.web_key.empty()) return false;
  saved.web_key = new_web_key();
  return true;
}

}  // namespace tavlin_4
