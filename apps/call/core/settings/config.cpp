// Call's settings file and the values derived from it.
#include "tavlin_call/settings/config.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <system_error>

#include "call_server/hub.hpp"
#include "tavlin/files.hpp"
#include "tavlin/log.hpp"
#include "tavlin/random.hpp"
#include "tavlin/utf8.hpp"
#include "tavlin/util.hpp"
#include "tavlin_net/lan.hpp"

namespace call::settings {

namespace json = tavlin::json;
namespace fs = std::filesystem;

namespace {

// These are the keys parse accepts, and to_text writes the same 18. A new setting needs its name
// and a larger array size here, a TAVLIN_TAKE line in parse and a set call in to_text.
constexpr std::array<std::string_view, 18> CONFIG_KEYS = {
    "mode",       "port",      "relay_url",     "room",         "secret",        "tokens",
    "turn_url",   "turn_user", "turn_pass",     "srt_enabled",  "srt_base_port", "return_source",
    "microphone", "volumes",   "slot_settings", "waiting_room", "full_hd",       "record_dir"};
constexpr std::array<std::string_view, 4> SLOT_KEYS = {"feed", "hears_show", "quality", "name"};
// The order must match ServerMode. parse casts the index found here to the enum and to_text
// indexes the array with the enum, so swapping the names would turn a stored "Local" into Relay.
constexpr std::array<std::string_view, 2> MODE_NAMES = {"Local", "Relay"};
// The order must match Quality, for the same two casts in read_slot and to_text.
constexpr std::array<std::string_view, 3> QUALITY_NAMES = {"Low", "Standard", "High"};

// Tries the videos folder, then the home folder, then the current directory, so the result is
// never an empty path.
fs::path default_record_dir() {
  fs::path videos = tavlin::files::videos_dir();
  if (!videos.empty()) return videos;
  fs::path home = tavlin::files::home_dir();
  if (!home.empty()) return home;
  return ".";
}

// A name from a fixed list, written as a bare JSON string only.
tavlin::Result<size_t> read_name(const json::Value& v, std::span<const std::string_view> names) {
  if (!v.is_string()) return std::unexpected(json::invalid_type(v, "a name"));
  // The index is the result, and callers cast it to their enum. The match is exact, so "local"
  // fails where "Local" gives 0.
  for (size_t i = 0; i < names.size(); ++i)
    if (v.text() == names[i]) return i;
  return std::unexpected(json::error_at(
      v.position(), "unknown variant `" + v.text() + "`, expected " + json::expected_names(names)));
}

// Accepts a bare string for the feeds without data, and an object with the single member "Guest"
// for the one that carries a slot, as in {"Guest": 3}. An unknown string, or an object with a
// second member, falls through to the type error at the end.
tavlin::Result<ReturnFeed> read_feed(const json::Value& v) {
  if (v.is_string()) {
    if (v.text() == "Shared") return feed::Shared{};
    if (v.text() == "Multiview") return feed::Multiview{};
    if (v.text() == "Off") return feed::Off{};
  } else if (v.is_object() && v.members().size() == 1 && v.members()[0].key == "Guest") {
    auto slot = json::get_u8(v.members()[0].value);
    if (!slot) return std::unexpected(slot.error());
    return feed::Guest{*slot};
  }
  return std::unexpected(json::invalid_type(v, "a ReturnFeed"));
}

// Writes the shapes that read_feed accepts, so the two must change together. Guest{3} becomes
// {"Guest": 3} and the other three become plain strings.
json::Value write_feed(const ReturnFeed& f) {
  return std::visit(tavlin::overloaded{
                        [](const feed::Shared&) { return json::Value::string("Shared"); },
                        [](const feed::Guest& g) {
                          auto o = json::Value::object();
                          o.set("Guest", json::Value::unsigned_integer(g.slot));
                          return o;
                        },
                        [](const feed::Multiview&) { return json::Value::string("Multiview"); },
                        [](const feed::Off&) { return json::Value::string("Off"); },
                    },
                    f);
}

// Reads an array by calling `one` on each item; the first bad item fails the whole list, so no
// partial list gets out. The length is not checked here, because normalise later fits the lists to
// SLOTS.
template <class T, class F>
tavlin::Result<std::vector<T>> read_list(const json::Value& v, F&& one) {
  if (!v.is_array()) return std::unexpected(json::invalid_type(v, "a sequence"));
  std::vector<T> out;
  for (const auto& item : v.items()) {
    auto r = one(item);
    if (!r) return std::unexpected(r.error());
    out.push_back(std::move(*r));
  }
  return out;
}

// Starts from a default SlotSettings, so an absent key keeps its default. A key that is present
// with a bad value fails the slot, and through read_list and parse the whole file.
tavlin::Result<SlotSettings> read_slot(const json::Value& v) {
  auto rec = json::Record::open(v, "struct SlotSettings", SLOT_KEYS, 0);
  if (!rec) return std::unexpected(rec.error());
  SlotSettings s;
  if (auto* f = rec->get("feed")) {
    auto r = read_feed(*f);
    if (!r) return std::unexpected(r.error());
    s.feed = *r;
  }
  if (auto* f = rec->get("hears_show")) {
    auto r = json::get_bool(*f);
    if (!r) return std::unexpected(r.error());
    s.hears_show = *r;
  }
  if (auto* f = rec->get("quality")) {
    auto r = read_name(*f, QUALITY_NAMES);
    if (!r) return std::unexpected(r.error());
    s.quality = Quality(*r);
  }
  if (auto* f = rec->get("name")) {
    auto r = json::get_string(*f);
    if (!r) return std::unexpected(r.error());
    s.name = std::move(*r);
  }
  return s;
}

// Reads into `field` when the key is present; `present` tells the caller
// which generated values survive.
template <class T, class F>
tavlin::Result<bool> take(const json::Record& rec, std::string_view key, T& field, F&& read) {
  // Three outcomes: false for an absent key, true for a value read, and an error for a bad value.
  // The field is assigned only after a good read, so the first and last leave it as it was.
  const json::Value* v = rec.get(key);
  if (!v) return false;
  auto r = read(*v);
  if (!r) return std::unexpected(r.error());
  field = std::move(*r);
  return true;
}

// from_text with a note of whether room, secret or tokens came from the file.
struct Parsed {
  CallConfig config;
  // True when at least one of the three was absent and therefore holds a value made by the
  // CallConfig constructor.
  bool generated = false;
};

// The default config built here already holds a random room, secret and tokens, and each key found
// then overwrites its field. The first error ends the read and no half-filled config is returned.
tavlin::Result<Parsed> parse(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return std::unexpected(doc.error());
  auto rec = json::Record::open(*doc, "struct CallConfig", CONFIG_KEYS, 0);
  if (!rec) return std::unexpected(rec.error());
  Parsed p;
  CallConfig& c = p.config;
// A macro, because it has to return from parse on error and also leave a variable such as
// room_present in parse's scope. Wrapping the body in a block would hide those variables from the
// `generated` line below.
#define TAVLIN_TAKE(key, field, reader)                    \
  auto field##_present = take(*rec, key, c.field, reader); \
  if (!field##_present) return std::unexpected(field##_present.error());
  auto str = [](const json::Value& v) { return json::get_string(v); };
  TAVLIN_TAKE("mode", mode, [](const json::Value& v) -> tavlin::Result<ServerMode> {
    auto r = read_name(v, MODE_NAMES);
    if (!r) return std::unexpected(r.error());
    return ServerMode(*r);
  });
  TAVLIN_TAKE("port", port, [](const json::Value& v) { return json::get_u16(v); });
  TAVLIN_TAKE("relay_url", relay_url, str);
  TAVLIN_TAKE("room", room, str);
  TAVLIN_TAKE("secret", secret, str);
  TAVLIN_TAKE("tokens", tokens, [&](const json::Value& v) { return read_list<std::string>(v, str); });
  TAVLIN_TAKE("turn_url", turn_url, str);
  TAVLIN_TAKE("turn_user", turn_user, str);
  TAVLIN_TAKE("turn_pass", turn_pass, str);
  TAVLIN_TAKE("srt_enabled", srt_enabled, [](const json::Value& v) { return json::get_bool(v); });
  TAVLIN_TAKE("srt_base_port", srt_base_port, [](const json::Value& v) { return json::get_u16(v); });
  TAVLIN_TAKE("return_source", return_source,
              [](const json::Value& v) { return tavlin_media::input::source_kind_from_json(v); });
  TAVLIN_TAKE("microphone", microphone,
              [](const json::Value& v) -> tavlin::Result<std::optional<std::string>> {
                // JSON null is a valid value meaning that no microphone is chosen, and to_text
                // writes it for an empty optional. Any other non-string value is an error.
                if (v.is_null()) return std::nullopt;
                auto r = json::get_string(v);
                if (!r) return std::unexpected(r.error());
                return std::optional<std::string>(std::move(*r));
              });
  TAVLIN_TAKE("volumes", volumes, [](const json::Value& v) {
    return read_list<float>(v, [](const json::Value& x) { return json::get_f32(x); });
  });
  TAVLIN_TAKE("slot_settings", slot_settings,
              [](const json::Value& v) { return read_list<SlotSettings>(v, read_slot); });
  TAVLIN_TAKE("waiting_room", waiting_room, [](const json::Value& v) { return json::get_bool(v); });
  TAVLIN_TAKE("full_hd", full_hd, [](const json::Value& v) { return json::get_bool(v); });
  TAVLIN_TAKE("record_dir", record_dir, [](const json::Value& v) -> tavlin::Result<fs::path> {
    auto r = json::get_string(v);
    if (!r) return std::unexpected(r.error());
    return fs::path(*r);
  });
#undef TAVLIN_TAKE
  // The stars read the bool inside each result; errors have already returned by now. A file with
  // room and secret but without tokens gives true, which makes load_from store the new tokens.
  p.generated = !(*room_present && *secret_present && *tokens_present);
  return p;
}

spdlog::logger& log() { return tavlin::log::logger("call::config"); }

}  // namespace

// The braced values are positional, so their order is tied to the members of QualityParams.
// Standard leaves the switch and shares the last return, which also serves a value outside the
// enum.
QualityParams quality_params(Quality quality) {
  switch (quality) {
    case Quality::Low:
      return {640, 360, 500000, 360, 600000};
    case Quality::High:
      return {1280, 720, 3000000, 1080, 6000000};
    case Quality::Standard:
      break;
  }
  return {1280, 720, 1500000, 720, 2500000};
}

// Takes only the two guest values out of quality_params. For Low that is whichever height and
// bitrate the table gives for guests, packed as a Quality payload.
json::Value guest_message(Quality quality) {
  QualityParams q = quality_params(quality);
  return call_server::payload_value(call_server::payload::Quality{q.guest_height, q.guest_max_bitrate});
}

std::string new_slot_token() { return tavlin::random::token().substr(0, 16); }

// Each default config gets its own random room, secret and tokens, so two of them are not equal
// and their invite links differ. Code that wants the stored identity must go through load or
// from_text.
CallConfig::CallConfig()
    : room(tavlin::random::token().substr(0, 12)),
      secret(tavlin::random::token()),
      volumes(SLOTS, 1.0f),
      slot_settings(SLOTS),
      record_dir(default_record_dir()) {
  tokens.reserve(SLOTS);
  // One call per slot, since filling the vector from a single value would give the guests the same
  // token.
  for (int i = 0; i < SLOTS; ++i) tokens.push_back(new_slot_token());
}

// Brings the three per-slot lists to exactly SLOTS entries. Returns true only if tokens had to be
// made, because those must be saved or the links would change at the next start; padded volumes
// and slot settings are plain defaults and do not count.
bool CallConfig::normalise() {
  bool made = tokens.size() < SLOTS;
  // The minimum keeps this resize from growing the list, which would add empty tokens. With two
  // tokens too few it changes nothing and the loop below makes two; with one too many it drops the
  // last.
  tokens.resize(std::min<size_t>(tokens.size(), SLOTS));
  while (tokens.size() < SLOTS) tokens.push_back(new_slot_token());
  volumes.resize(SLOTS, 1.0f);
  slot_settings.resize(SLOTS);
  return made;
}

// Builds the JSON that parse reads back. It can fail on a return source that has no JSON form and
// on a recording folder that is not UTF-8.
tavlin::Result<std::string> CallConfig::to_text() const {
  auto o = json::Value::object();
  o.set("mode", json::Value::string(std::string(MODE_NAMES[size_t(mode)])));
  o.set("port", json::Value::unsigned_integer(port));
  o.set("relay_url", json::Value::string(relay_url));
  o.set("room", json::Value::string(room));
  o.set("secret", json::Value::string(secret));
  auto toks = json::Value::array();
  for (const auto& t : tokens) toks.push(json::Value::string(t));
  o.set("tokens", std::move(toks));
  o.set("turn_url", json::Value::string(turn_url));
  o.set("turn_user", json::Value::string(turn_user));
  o.set("turn_pass", json::Value::string(turn_pass));
  o.set("srt_enabled", json::Value::boolean(srt_enabled));
  o.set("srt_base_port", json::Value::unsigned_integer(srt_base_port));
  auto src = tavlin_media::input::to_json(return_source);
  if (!src) return std::unexpected(std::move(src.error()).context("return source"));
  o.set("return_source", std::move(*src));
  o.set("microphone", microphone ? json::Value::string(*microphone) : json::Value::null());
  auto vols = json::Value::array();
  for (float v : volumes) vols.push(json::Value::f32(v));
  o.set("volumes", std::move(vols));
  auto slots = json::Value::array();
  for (const auto& s : slot_settings) {
    auto so = json::Value::object();
    so.set("feed", write_feed(s.feed));
    so.set("hears_show", json::Value::boolean(s.hears_show));
    so.set("quality", json::Value::string(std::string(QUALITY_NAMES[size_t(s.quality)])));
    so.set("name", json::Value::string(s.name));
    slots.push(std::move(so));
  }
  o.set("slot_settings", std::move(slots));
  o.set("waiting_room", json::Value::boolean(waiting_room));
  o.set("full_hd", json::Value::boolean(full_hd));
  std::string dir = record_dir.string();
  // A path may hold arbitrary bytes while JSON text must be UTF-8, so such a folder is reported
  // and nothing is written.
  if (!tavlin::utf8::valid(dir)) return tavlin::fail("recording folder is not UTF-8 text");
  o.set("record_dir", json::Value::string(std::move(dir)));
  return json::to_pretty(o);
}

// Drops the `generated` note and does not call normalise, so the lists keep the lengths they have
// in the text. A caller that needs SLOTS entries must normalise the result.
tavlin::Result<CallConfig> CallConfig::from_text(std::string_view text) {
  auto p = parse(text);
  if (!p) return std::unexpected(p.error());
  return std::move(p->config);
}

// The text is complete before the file is touched, so a config that cannot be written as JSON
// leaves the old file alone. It holds the secret, the tokens and the TURN password, hence
// private_mode.
tavlin::Result<void> CallConfig::save_to(const fs::path& path) const {
  auto text = to_text();
  if (!text) return std::unexpected(std::move(text.error()).context("save settings"));
  auto written = tavlin::files::atomic_write(path, *text, {.private_mode = true});
  if (!written) return std::unexpected(std::move(written.error()).context("save settings"));
  return {};
}

tavlin::Result<void> CallConfig::save() const {
  auto path = config_path();
  // Without a config folder there is nowhere to save, which counts as success; the settings then
  // last only as long as the process.
  if (!path) return {};
  return save_to(*path);
}

Loaded CallConfig::load() { return load_from(config_path()); }

// Returns a usable config in every case and puts problems into `notices` instead of failing.
// Without a path it gives normalised defaults and stores nothing.
Loaded CallConfig::load_from(const std::optional<fs::path>& path) {
  Loaded out;
  if (!path) {
    out.config.normalise();
    return out;
  }
  // Starts true so that a missing or unreadable file leads to a save of the defaults. Only a
  // successful parse can set it to false.
  bool generated = true;
  std::error_code ec;
  bool exists = fs::exists(*path, ec);
  if (exists) {
    auto text = tavlin::files::read_file(*path);
    // A failed read becomes a failed parse here, so both take the same branch below.
    tavlin::Result<Parsed> parsed = text ? parse(*text) : std::unexpected(text.error());
    if (parsed) {
      out.config = std::move(parsed->config);
      generated = parsed->generated;
    } else {
      // Keep the unreadable file for the user; defaults are written below.
      auto aside = tavlin::files::keep_aside(*path);
      std::string where = aside ? aside->string() : path->string();
      log().warn("settings file {} could not be read ({}); kept as {}, using defaults", path->string(),
                 parsed.error().to_string(), where);
      out.notices.push_back("The settings file could not be read and was kept as " + where +
                            "; the defaults are used.");
    }
  }
  // Needed even when all keys were present: "tokens": [] counts as present, so `generated` is
  // false, yet normalise has to make every token and they must be stored.
  if (out.config.normalise()) generated = true;
  if (generated) {
    // Room, secret or tokens were made now: store them so the links stay.
    if (auto saved = out.config.save_to(*path); !saved) {
      log().warn("{}", saved.error().to_string());
      out.notices.push_back(saved.error().to_string());
    }
  }
  return out;
}

// The result ends in a slash, so invite_link can append its query directly. In Relay mode the
// trimmed relay_url is used: a bare host gains the https scheme, while one that already has a
// scheme keeps it, and a missing slash is added. lan_host matters only in Local mode.
std::string CallConfig::invite_base(const std::optional<std::string>& lan_host) const {
  if (mode == ServerMode::Relay) {
    std::string base(tavlin::utf8::trim(relay_url));
    if (base.find("://") == std::string::npos) base = "https://" + base;
    if (base.empty() || base.back() != '/') base += '/';
    return base;
  }
  // Without a LAN address the link names localhost, which works only on this machine.
  return fmt::format("https://{}:{}/", lan_host ? *lan_host : std::string("localhost"), port);
}

// Looks up the LAN address on each call. Code that builds links for several slots can look it up
// once and pass it to the other overload.
std::string CallConfig::invite_base() const { return invite_base(lan_ip()); }

// The slot in the link counts from zero. A slot past the end of `tokens` gives a link with an
// empty t instead of reading out of range.
std::string CallConfig::invite_link(uint8_t slot, const std::optional<std::string>& lan_host) const {
  return fmt::format("{}?r={}&s={}&t={}", invite_base(lan_host), room, unsigned(slot),
                     slot < tokens.size() ? tokens[slot] : std::string());
}

std::string CallConfig::invite_link(uint8_t slot) const { return invite_link(slot, lan_ip()); }

// The default servers are left out only when the environment variable is exactly "1". The TURN
// server comes last and only if its trimmed address is not blank; user and password are passed on
// as typed.
std::vector<call_server::IceServer> CallConfig::ice_servers() const {
  std::vector<call_server::IceServer> out;
  const char* no_stun = std::getenv("TAVLIN_TEST_NO_STUN");
  if (!(no_stun && std::string_view(no_stun) == "1")) out = call_server::default_ice_servers();
  std::string_view turn = tavlin::utf8::trim(turn_url);
  if (!turn.empty()) out.push_back({{std::string(turn)}, turn_user, turn_pass});
  return out;
}

// Empty when the platform gives no config folder; save and load_from both treat that as running
// without a file.
std::optional<fs::path> config_path() {
  fs::path dir = tavlin::files::config_dir();
  if (dir.empty()) return std::nullopt;
  return dir / "tavlin" / "call-settings.json";
}

std::optional<std::string> lan_ip() { return tavlin_net::lan_ip("8.8.8.8", 53); }

}  // namespace call::settings
