/*
 * Turns the settings into JSON and back, and writes them to disk from a background thread. Reading
 * goes from load_saved() through Saved::from_json() to one reader per nested type, and the first
 * error is passed up and rejects the whole document. Saving builds the text on the caller's thread
 * and hands it to the single Writer, whose mutex guards the queue of waiting documents.
 * boot_settings() joins both directions: it loads, makes a web key if there is none and saves the
 * result. Call flush_saves() where the file must be up to date, as a save returns before the
 * write.
 */
#include "settings/saved.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <deque>
#include <mutex>
#include <thread>

#include "tavlin/files.hpp"
#include "tavlin/json.hpp"
#include "tavlin/log.hpp"

namespace tavlin_4 {

namespace json = tavlin::json;
using tavlin::Result;

namespace {

template <class T>
using R = Result<T>;

// Assigns the value or returns the error from the enclosing function, which must itself return a
// Result. The do/while makes it one statement, so it can follow an if without braces.
#define TRY_ASSIGN(lhs, expr)                                \
  do {                                                       \
    auto _r = (expr);                                        \
    if (!_r) return std::unexpected(std::move(_r.error()));  \
    lhs = std::move(*_r);                                    \
  } while (0)

// These are the keys that from_json() looks up and to_json() writes; a new setting has to be added
// in all three places.
constexpr std::array<std::string_view, 14> TOP = {
    "sources", "blocked", "only_keywords", "auto_approve", "blocked_users", "hide_votes", "port",
    "auto_secs", "repeat", "style", "poll", "favourites", "lan", "web_key"};
constexpr std::array<std::string_view, 8> STYLE = {"kind",        "position",      "platform_accent", "accent",
                                                   "show_avatar", "show_platform", "size",            "ticker_speed"};
// read_style() casts the index found here to style::Kind, so the order must match that enum. The
// same goes for POSITIONS and style::Position.
constexpr std::array<std::string_view, 3> KINDS = {"LowerThird", "Bubble", "Ticker"};
constexpr std::array<std::string_view, 6> POSITIONS = {"BottomLeft", "BottomCenter", "BottomRight",
                                                       "TopLeft",    "TopCenter",    "TopRight"};
// read_platform() casts the index to model::Platform, so the order must match the enum, and the
// names must be those model::platform_name() returns or saved files will not load again.
constexpr std::array<std::string_view, 8> PLATFORMS = {"Twitch", "YouTube", "Facebook", "Bluesky",
                                                       "Kick",   "Rss",     "Irc",      "Manual"};
constexpr std::array<std::string_view, 3> BLOCKED_FIELDS = {"platform", "user", "name"};
constexpr std::array<std::string_view, 10> COMMENT_FIELDS = {
    "id", "platform", "user", "author", "username", "text", "time", "avatar", "avatar_path", "photo"};
constexpr std::array<std::string_view, 2> SPEC_FIELDS = {"question", "options"};
constexpr std::array<std::string_view, 2> OPTION_FIELDS = {"label", "keywords"};

// The pointer refers into v, so it is valid only as long as the parsed document lives.
R<const std::vector<json::Value>*> array_of(const json::Value& v) {
  if (!v.is_array()) return std::unexpected(json::invalid_type(v, "a sequence"));
  return &v.items();
}

R<model::Platform> read_platform(const json::Value& v) {
  auto index = json::get_variant(v, PLATFORMS);
  if (!index) return std::unexpected(index.error());
  return static_cast<model::Platform>(*index);
}

// Rejects a value that is not an object before the record is opened, with an error that names the
// expected struct.
R<json::Record> open(const json::Value& v, std::string_view name, std::span<const std::string_view> fields) {
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, fmt::format("struct {}", name)));
  return json::Record::open(v, fmt::format("struct {}", name), fields, 0);
}

R<std::string> need_string(const json::Record& r, std::string_view field) {
  auto v = r.need(field);
  if (!v) return std::unexpected(v.error());
  return json::get_string(**v);
}

// A missing field and an explicit null both give nullopt. opt() writes null for nullopt, so an
// empty value survives a save and a load.
R<std::optional<std::string>> optional_string(const json::Record& r, std::string_view field) {
  const json::Value* v = r.get(field);
  if (!v || v->is_null()) return std::optional<std::string>();
  auto s = json::get_string(*v);
  if (!s) return std::unexpected(s.error());
  return std::optional<std::string>(std::move(*s));
}

// All three fields are required, and one incomplete entry makes the whole list fail.
R<model::BlockedUser> read_blocked(const json::Value& v) {
  auto r = open(v, "BlockedUser", BLOCKED_FIELDS);
  if (!r) return std::unexpected(r.error());
  model::BlockedUser b;
  auto p = r->need("platform");
  if (!p) return std::unexpected(p.error());
  TRY_ASSIGN(b.platform, read_platform(**p));
  TRY_ASSIGN(b.user, need_string(*r, "user"));
  TRY_ASSIGN(b.name, need_string(*r, "name"));
  return b;
}

// id, platform, author, text and time are required. The other fields may be missing and then keep
// what a new Comment holds.
R<model::Comment> read_comment(const json::Value& v) {
  auto r = open(v, "Comment", COMMENT_FIELDS);
  if (!r) return std::unexpected(r.error());
  model::Comment c;
  auto id = r->need("id");
  if (!id) return std::unexpected(id.error());
  TRY_ASSIGN(c.id, json::get_u64(**id));
  auto p = r->need("platform");
  if (!p) return std::unexpected(p.error());
  TRY_ASSIGN(c.platform, read_platform(**p));
  if (const auto* u = r->get("user")) TRY_ASSIGN(c.user, json::get_string(*u));
  TRY_ASSIGN(c.author, need_string(*r, "author"));
  if (const auto* u = r->get("username")) TRY_ASSIGN(c.username, json::get_string(*u));
  TRY_ASSIGN(c.text, need_string(*r, "text"));
  TRY_ASSIGN(c.time, need_string(*r, "time"));
  TRY_ASSIGN(c.avatar, optional_string(*r, "avatar"));
  TRY_ASSIGN(c.avatar_path, optional_string(*r, "avatar_path"));
  TRY_ASSIGN(c.photo, optional_string(*r, "photo"));
  return c;
}

// Both question and options must be present, though the list of options may be empty.
R<poll_::PollSpec> read_poll(const json::Value& v) {
  auto r = open(v, "PollSpec", SPEC_FIELDS);
  if (!r) return std::unexpected(r.error());
  poll_::PollSpec spec;
  TRY_ASSIGN(spec.question, need_string(*r, "question"));
  auto options = r->need("options");
  if (!options) return std::unexpected(options.error());
  auto items = array_of(**options);
  if (!items) return std::unexpected(items.error());
  // Removes whatever options a new PollSpec starts with, so that the result holds just those in
  // the file.
  spec.options.clear();
  for (const auto& item : **items) {
    auto o = open(item, "PollOption", OPTION_FIELDS);
    if (!o) return std::unexpected(o.error());
    poll_::PollOption option;
    TRY_ASSIGN(option.label, need_string(*o, "label"));
    TRY_ASSIGN(option.keywords, need_string(*o, "keywords"));
    spec.options.push_back(std::move(option));
  }
  return spec;
}

// Each field is optional, and a missing one keeps the value a new OverlayStyle has.
R<style::OverlayStyle> read_style(const json::Value& v) {
  auto r = open(v, "OverlayStyle", STYLE);
  if (!r) return std::unexpected(r.error());
  style::OverlayStyle s;
  if (const auto* k = r->get("kind")) {
    size_t i;
    TRY_ASSIGN(i, json::get_variant(*k, KINDS));
    s.kind = static_cast<style::Kind>(i);
  }
  if (const auto* p = r->get("position")) {
    size_t i;
    TRY_ASSIGN(i, json::get_variant(*p, POSITIONS));
    s.position = static_cast<style::Position>(i);
  }
  if (const auto* b = r->get("platform_accent")) TRY_ASSIGN(s.platform_accent, json::get_bool(*b));
  if (const auto* a = r->get("accent")) {
    auto items = array_of(*a);
    if (!items) return std::unexpected(items.error());
    // The length has to be exactly 3: [255, 128] fails with "invalid length 2, expected an array
    // of length 3". The loop below relies on this when it indexes the items.
    if ((*items)->size() != 3)
      return std::unexpected(json::error_at(a->position(), fmt::format("invalid length {}, expected an array of length 3",
                                                                       (*items)->size())));
    for (size_t i = 0; i < 3; ++i) TRY_ASSIGN(s.accent[i], json::get_u8((**items)[i]));
  }
  if (const auto* b = r->get("show_avatar")) TRY_ASSIGN(s.show_avatar, json::get_bool(*b));
  if (const auto* b = r->get("show_platform")) TRY_ASSIGN(s.show_platform, json::get_bool(*b));
  if (const auto* n = r->get("size")) TRY_ASSIGN(s.size, json::get_u32(*n));
  if (const auto* n = r->get("ticker_speed")) TRY_ASSIGN(s.ticker_speed, json::get_u32(*n));
  return s;
}

// A source is stored as a pair in a JSON array, the enabled flag first and its configuration
// second, the same layout to_json() writes.
R<std::pair<bool, model::SourceConfig>> read_source_entry(const json::Value& v) {
  auto items = array_of(v);
  if (!items) return std::unexpected(items.error());
  if ((*items)->size() != 2)
    return std::unexpected(json::error_at(v.position(), fmt::format("invalid length {}, expected a tuple of size 2",
                                                                    (*items)->size())));
  bool enabled;
  TRY_ASSIGN(enabled, json::get_bool((**items)[0]));
  auto config = model::source_from_json((**items)[1]);
  if (!config) return std::unexpected(config.error());
  return std::pair<bool, model::SourceConfig>(enabled, std::move(*config));
}

// Applies read_one to the items in order and stops at the first error, so a list is read
// completely or not at all.
template <class T, class F>
R<std::vector<T>> read_list(const json::Value& v, F read_one) {
  auto items = array_of(v);
  if (!items) return std::unexpected(items.error());
  std::vector<T> out;
  out.reserve((*items)->size());
  for (const auto& item : **items) {
    auto one = read_one(item);
    if (!one) return std::unexpected(one.error());
    out.push_back(std::move(*one));
  }
  return out;
}

json::Value opt(const std::optional<std::string>& s) { return s ? json::Value::string(*s) : json::Value::null(); }

json::Value comment_value(const model::Comment& c) {
  auto o = json::Value::object();
  o.set("id", json::Value::unsigned_integer(c.id));
  o.set("platform", json::Value::string(std::string(model::platform_name(c.platform))));
  o.set("user", json::Value::string(c.user));
  o.set("author", json::Value::string(c.author));
  o.set("username", json::Value::string(c.username));
  o.set("text", json::Value::string(c.text));
  o.set("time", json::Value::string(c.time));
  o.set("avatar", opt(c.avatar));
  o.set("avatar_path", opt(c.avatar_path));
  o.set("photo", opt(c.photo));
  return o;
}

}  // namespace

// Top-level keys may be missing and then keep the default of a new Saved. A key that is present
// but malformed fails the whole call, so a caller never gets half-read settings.
R<Saved> Saved::from_json(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return std::unexpected(doc.error());
  auto r = open(*doc, "Saved", TOP);
  if (!r) return std::unexpected(r.error());
  Saved s;
  // The extra parentheses on the next line are needed: without them the preprocessor would split
  // the macro argument at the comma inside the pair's template arguments.
  if (const auto* v = r->get("sources"))
    TRY_ASSIGN(s.sources, (read_list<std::pair<bool, model::SourceConfig>>(*v, read_source_entry)));
  if (const auto* v = r->get("blocked")) TRY_ASSIGN(s.blocked, json::get_string(*v));
  if (const auto* v = r->get("only_keywords")) TRY_ASSIGN(s.only_keywords, json::get_string(*v));
  if (const auto* v = r->get("auto_approve")) TRY_ASSIGN(s.auto_approve, json::get_string(*v));
  if (const auto* v = r->get("blocked_users"))
    TRY_ASSIGN(s.blocked_users, (read_list<model::BlockedUser>(*v, read_blocked)));
  if (const auto* v = r->get("hide_votes")) TRY_ASSIGN(s.hide_votes, json::get_bool(*v));
  if (const auto* v = r->get("port")) TRY_ASSIGN(s.port, json::get_u16(*v));
  if (const auto* v = r->get("auto_secs")) TRY_ASSIGN(s.auto_secs, json::get_u32(*v));
  if (const auto* v = r->get("repeat")) TRY_ASSIGN(s.repeat, json::get_bool(*v));
  if (const auto* v = r->get("style")) TRY_ASSIGN(s.style, read_style(*v));
  if (const auto* v = r->get("poll")) TRY_ASSIGN(s.poll, read_poll(*v));
  if (const auto* v = r->get("favourites")) TRY_ASSIGN(s.favourites, (read_list<model::Comment>(*v, read_comment)));
  if (const auto* v = r->get("lan")) TRY_ASSIGN(s.lan, json::get_bool(*v));
  if (const auto* v = r->get("web_key")) TRY_ASSIGN(s.web_key, json::get_string(*v));
  return s;
}

// Must stay the mirror image of from_json(): same keys, same nesting and the same spelling of enum
// names, or the next start cannot read the file.
std::string Saved::to_json() const {
  using V = json::Value;
  auto sources_v = V::array();
  // The pair becomes a two-element array, as read_source_entry() expects.
  for (const auto& [enabled, config] : sources) sources_v.push(V::array({V::boolean(enabled), model::to_json(config)}));
  auto blocked_v = V::array();
  for (const auto& b : blocked_users) {
    auto o = V::object();
    o.set("platform", V::string(std::string(model::platform_name(b.platform))));
    o.set("user", V::string(b.user));
    o.set("name", V::string(b.name));
    blocked_v.push(std::move(o));
  }
  auto style_v = V::object();
  style_v.set("kind", V::string(std::string(style::kind_name(style.kind))));
  style_v.set("position", V::string(std::string(style::position_name(style.position))));
  style_v.set("platform_accent", V::boolean(style.platform_accent));
  style_v.set("accent", V::array({V::unsigned_integer(style.accent[0]), V::unsigned_integer(style.accent[1]),
                                  V::unsigned_integer(style.accent[2])}));
  style_v.set("show_avatar", V::boolean(style.show_avatar));
  style_v.set("show_platform", V::boolean(style.show_platform));
  style_v.set("size", V::unsigned_integer(style.size));
  style_v.set("ticker_speed", V::unsigned_integer(style.ticker_speed));
  auto options_v = V::array();
  for (const auto& o : poll.options) {
    auto ov = V::object();
    ov.set("label", V::string(o.label));
    ov.set("keywords", V::string(o.keywords));
    options_v.push(std::move(ov));
  }
  auto poll_v = V::object();
  poll_v.set("question", V::string(poll.question));
  poll_v.set("options", std::move(options_v));
  auto favourites_v = V::array();
  for (const auto& c : favourites) favourites_v.push(comment_value(c));

  auto doc = V::object();
  doc.set("sources", std::move(sources_v));
  doc.set("blocked", V::string(blocked));
  doc.set("only_keywords", V::string(only_keywords));
  doc.set("auto_approve", V::string(auto_approve));
  doc.set("blocked_users", std::move(blocked_v));
  doc.set("hide_votes", V::boolean(hide_votes));
  doc.set("port", V::unsigned_integer(port));
  doc.set("auto_secs", V::unsigned_integer(auto_secs));
  doc.set("repeat", V::boolean(repeat));
  doc.set("style", std::move(style_v));
  doc.set("poll", std::move(poll_v));
  doc.set("favourites", std::move(favourites_v));
  doc.set("lan", V::boolean(lan));
  doc.set("web_key", V::string(web_key));
  return json::to_pretty(doc);
}

// ---- background writer ----------------------------------------------------

namespace {

// One writer thread works through the saves in the order they were made.
// A save for a path that is still waiting replaces the waiting document, so
// a burst of saves (one per keystroke) ends in one write of the newest.
// The queue is bounded by the number of distinct paths.
class Writer {
 public:
  static Writer& instance() {
    // Initialisation of a local static is thread-safe, so concurrent first calls still start a
    // single writer thread.
    static Writer* w = new Writer();  // never destroyed: the thread may run at exit
    return *w;
  }

  // Returns without waiting for the disk, as loop() does not hold the mutex while it writes.
  void enqueue(std::filesystem::path path, std::string doc) {
    {
      std::lock_guard lock(mutex_);
      bool replaced = false;
      // A path is in the queue at most once, so doc is moved from at most once. The replaced job
      // keeps its place: with A1 and B1 waiting, a save of A2 leaves A2, B1.
      for (auto& job : jobs_)
        if (job.first == path) job.second = std::move(doc), replaced = true;
      // A document already being written has left the queue, so a newer one for its path is added
      // here and written afterwards.
      if (!replaced) jobs_.emplace_back(std::move(path), std::move(doc));
    }
    wake_.notify_all();
  }

  // Waits for saves made by any thread, not just the caller's. It also returns after a failed
  // write, so it does not prove that the file was written.
  void flush() {
    std::unique_lock lock(mutex_);
    // An empty queue is not enough, since the last document may still be on its way to disk; busy_
    // covers that time.
    idle_.wait(lock, [&] { return jobs_.empty() && !busy_; });
  }

 private:
  // The members are already initialised when the constructor's body runs, so the thread can use
  // them at once.
  Writer() { std::thread([this] { loop(); }).detach(); }

  void loop() {
    for (;;) {
      std::pair<std::filesystem::path, std::string> job;
      {
        std::unique_lock lock(mutex_);
        // The predicate is tested before sleeping, so a save queued before the thread got here is
        // not missed.
        wake_.wait(lock, [&] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
        // Set under the same lock as the pop. Otherwise flush() could see an empty queue and an
        // idle writer while a document is still in hand.
        busy_ = true;
      }
      // Runs outside the lock. A failed write is logged and the document dropped; the next save of
      // that path is the next attempt.
      auto written = tavlin::files::atomic_write(job.first, job.second, {.private_mode = true});
      if (!written)
        tavlin::log::logger("tavlin_4::settings").warn("could not save the settings: {}", written.error().to_string());
      {
        std::lock_guard lock(mutex_);
        busy_ = false;
      }
      // flush() tests its condition again on waking, so a notification while more jobs wait does
      // no harm.
      idle_.notify_all();
    }
  }

  std::mutex mutex_;  // guards jobs_ and busy_
  std::condition_variable wake_, idle_;
  std::deque<std::pair<std::filesystem::path, std::string>> jobs_;
  bool busy_ = false;  // a job has been taken and is being written
};

}  // namespace

// The text is built here, before the call returns, so later changes to this object do not reach
// the queued document.
void Saved::save_to(const std::filesystem::path& path) const { Writer::instance().enqueue(path, to_json()); }

// Without a configuration directory there is no path, and the call does nothing.
void Saved::save() const {
  if (auto path = saved_path()) save_to(*path);
}

// The writer thread is detached and ends with the process, so documents still waiting at exit are
// lost unless this is called first.
void flush_saves() { Writer::instance().flush(); }

// Only builds the path; it does not check that the file or its directory exists.
std::optional<std::filesystem::path> saved_path() {
  auto dir = tavlin::files::config_dir();
  if (dir.empty()) return std::nullopt;
  return dir / "tavlin" / "social-settings.json";
}

// Never fails: no path, no file and an unreadable file all give the defaults. Only the last case
// is logged.
Saved load_saved(const std::optional<std::filesystem::path>& path) {
  if (!path) return Saved{};
  std::error_code ec;
  // With the error_code form a failed check returns false instead of throwing, and is treated like
  // a missing file.
  if (!std::filesystem::exists(*path, ec)) return Saved{};
  auto& log = tavlin::log::logger("tavlin_4::settings");
  auto text = tavlin::files::read_file(*path, 64u << 20);
  // A read error and a parse error end up in the same Result, so both take the recovery path
  // below.
  tavlin::Result<Saved> saved = text ? Saved::from_json(*text) : std::unexpected(text.error());
  if (saved) return std::move(*saved);
  // Done before the defaults are returned, because the next save goes to this same path and would
  // replace the user's file.
  auto aside = tavlin::files::keep_aside(*path);
  if (aside)
    log.warn("settings file could not be read ({}); kept it as {} and started with defaults",
             saved.error().to_string(), aside->string());
  else
    log.warn("settings file could not be read ({}); starting with defaults", saved.error().to_string());
  return Saved{};
}

Saved boot_settings(const std::optional<std::filesystem::path>& path) {
  Saved saved = load_saved(path);
  // The order of the two conditions matters: ensure_web_key() has to run even without a path. The
  // key then lasts only for this run, since it is not saved.
  if (ensure_web_key(saved) && path) saved.save_to(*path);
  return saved;
}

// Gives 32 lowercase hex digits made from 16 random bytes.
std::string new_web_key() {
  std::array<unsigned char, 16> bytes{};
  size_t got = 0;
  // getrandom may return fewer bytes than asked for, so the loop goes on from where it stopped. An
  // EINTR adds nothing and simply tries again.
  while (got < bytes.size()) {
    ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      // Without getrandom (very old kernels) read the same source directly.
      std::ifstream urandom("/dev/urandom", std::ios::binary);
      // Fills the whole array again, including bytes getrandom had already delivered, so got can
      // go straight to the full size.
      urandom.read(reinterpret_cast<char*>(bytes.data()), bytes.size());
      if (!urandom) std::abort();  // no randomness at all: never hand out a guessable key
      got = bytes.size();
    }
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string key;
  // Each byte gives its high half first: 0xA7 has 10 and 7 as halves and becomes "a7".
  for (auto b : bytes) {
    key.push_back(HEX[b >> 4]);
    key.push_back(HEX[b & 15]);
  }
  return key;
}

// True means a new key was made and the settings should be saved. An existing key is left alone,
// so it stays the same from one start to the next.
bool ensure_web_key(Saved& saved) {
  if (!saved.web_key.empty()) return false;
  saved.web_key = new_web_key();
  return true;
}

}  // namespace tavlin_4
