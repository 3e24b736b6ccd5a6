/*
 * Turns the shared model::State into the JSON answers sent by the web server. Each public builder
 * creates a writer over a local string, fills it through the same few helpers and returns the
 * string. All of them read the state directly and take no lock, so the caller must hold the
 * state's mutex for the whole call. ticker_list copies nothing: its result points into the state.
 */
#include "tavlin_social/server/answers.hpp"

#include <array>

#include <fmt/format.h>

#include "tavlin/json.hpp"
#include "tavlin_social/text/text.hpp"

namespace tavlin_4::server {

namespace {
// Indexed by the numeric value of model::Platform, so the rows must stay in the order of that
// enum. A platform added without a row here would get a zero-filled entry, which is black.
constexpr std::array<style::Rgb, model::PLATFORM_COUNT> COLOURS = {{
    {145, 70, 255},  // Twitch
    {255, 30, 30},   // YouTube
    {24, 119, 242},  // Facebook
    {0, 133, 255},   // Bluesky
    {40, 170, 20},   // Kick
    {238, 128, 34},  // RSS
    {90, 110, 130},  // IRC
    {47, 124, 246},  // Manual
}};

// Writes the value for a key the caller has just opened, as in put_rgb(w.key("accent"), ...).
void put_rgb(tavlin::json::Writer& w, const style::Rgb& c) {
  w.array().integer(c[0]).integer(c[1]).integer(c[2]).end();
}
// The view points into the optional's own string, so the optional must outlive its use. A missing
// value becomes "" in the JSON, not null.
std::string_view or_empty(const std::optional<std::string>& s) {
  return s ? std::string_view(*s) : std::string_view();
}

// Comment members; the /api/current form adds `style` between
// `platform_accent` and `subline`, and `visible` at the end.
void comment_members(tavlin::json::Writer& w, const model::State& s, const model::Comment& c, Audience who,
                     bool current_form) {
  const auto& colour = COLOURS[static_cast<size_t>(c.platform)];
  w.object();
  put_rgb(w.key("accent"), s.style.platform_accent ? colour : s.style.accent);
  w.key("favourite").boolean(s.is_favourite(c.id));
  w.key("headline").string(c.author);
  w.key("id").unsigned_integer(c.id);
  w.key("image").string(or_empty(c.avatar));
  w.key("image_local").string(image_local(c.avatar_path));
  // The full path goes only to a local audience. Others get an empty string under the same key and
  // can still use image_local, which holds no more than the file name.
  w.key("image_path").string(who.local ? or_empty(c.avatar_path) : std::string_view());
  w.key("initials").string(c.initials());
  w.key("photo").string(or_empty(c.photo));
  w.key("pinned").boolean(s.pinned.contains(c.id));
  w.key("platform").string(platform_text(c.platform));
  put_rgb(w.key("platform_accent"), colour);
  if (current_form) s.style.write_json(w.key("style"));
  w.key("subline").string(c.text);
  w.key("time").string(c.time);
  w.key("username").string(c.username);
  if (current_form) w.key("visible").boolean(true);
  w.end();
}

void write_list(tavlin::json::Writer& w, const model::State& s, auto begin, auto end, Audience who) {
  w.array();
  for (auto it = begin; it != end; ++it) write_comment(w, s, *it, who);
  w.end();
}

// The key is present even with nothing on air; its value is then null.
void write_on_air(tavlin::json::Writer& w, const model::State& s, Audience who) {
  if (s.on_air)
    write_comment(w, s, *s.on_air, who);
  else
    w.null();
}
}  // namespace

style::Rgb platform_colour(model::Platform p) { return COLOURS[static_cast<size_t>(p)]; }
std::string_view platform_text(model::Platform p) { return model::label(p); }

// Maps a cached picture's path to the address it is served under. "/a/b/./" loses its last slash,
// then the "." step is cut off, leaving "/a/b", and the result is "/avatar/b".
std::string image_local(const std::optional<std::string>& avatar_path) {
  if (!avatar_path) return "";
  std::string_view p = *avatar_path;
  // The last normal component: trailing separators and "." steps are skipped
  // as a path parser would; a root or a ".." step gives no name.
  for (;;) {
    while (!p.empty() && p.back() == '/') p.remove_suffix(1);
    size_t slash = p.rfind('/');
    std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
    // Each pass shortens p, so the loop ends. A lone "." has no slash before it and falls through
    // to the empty answer below.
    if (name == "." && slash != std::string_view::npos) {
      p = p.substr(0, slash);
      continue;
    }
    if (name.empty() || name == "." || name == "..") return "";
    return "/avatar/" + text::valid(name);
  }
}

void write_comment(tavlin::json::Writer& w, const model::State& s, const model::Comment& c, Audience who) {
  comment_members(w, s, c, who, false);
}

std::string comment_json(const model::State& s, const model::Comment& c, Audience who) {
  std::string out;
  tavlin::json::Writer w(out);
  write_comment(w, s, c, who);
  return out;
}

// With a comment on air this is the comment plus style and visible. With none, the text fields are
// empty and visible is false, and favourite, id and platform_accent are left out, so a reader
// should look at visible first.
std::string current_json(const model::State& s, Audience who) {
  std::string out;
  out.reserve(640);
  tavlin::json::Writer w(out);
  if (s.on_air) {
    comment_members(w, s, *s.on_air, who, true);
    return out;
  }
  w.object();
  put_rgb(w.key("accent"), s.style.accent);
  for (std::string_view key : {"headline", "image", "image_local", "image_path", "initials", "photo"})
    w.key(key).string("");
  w.key("pinned").boolean(false);
  w.key("platform").string("");
  s.style.write_json(w.key("style"));
  for (std::string_view key : {"subline", "time", "username"}) w.key(key).string("");
  w.key("visible").boolean(false);
  w.end();
  return out;
}

std::string queue_json(const model::State& s, Audience who) {
  std::string out;
  tavlin::json::Writer w(out);
  w.object();
  write_on_air(w.key("on_air"), s, who);
  write_list(w.key("queue"), s, s.queue.begin(), s.queue.end(), who);
  s.style.write_json(w.key("style"));
  w.end();
  return out;
}

std::string feed_json(const model::State& s, Audience who) {
  std::string out;
  tavlin::json::Writer w(out);
  w.object();
  w.key("changes").unsigned_integer(s.changes);
  // The cap keeps the end iterator inside the feed when it is shorter than FEED_ANSWER_MAX.
  size_t n = std::min(s.feed.size(), FEED_ANSWER_MAX);
  write_list(w.key("feed"), s, s.feed.begin(), s.feed.begin() + static_cast<std::ptrdiff_t>(n), who);
  write_on_air(w.key("on_air"), s, who);
  write_list(w.key("queue"), s, s.queue.begin(), s.queue.end(), who);
  w.end();
  return out;
}

std::string poll_json(const model::State& s) {
  const auto& p = s.poll;
  // Counted once, so votes, percentages and total agree. The votes and percent lists are read by
  // option index and must run parallel to spec.options.
  auto r = p.results();
  std::string out;
  tavlin::json::Writer w(out);
  w.object();
  put_rgb(w.key("accent"), s.style.accent);
  w.key("open").boolean(p.open);
  w.key("options").array();
  for (size_t i = 0; i < p.spec.options.size(); ++i) {
    const auto& o = p.spec.options[i];
    w.object();
    w.key("keywords").array();
    for (const auto& k : text::split_words(o.keywords)) w.string(k);
    w.end();
    w.key("label").string(o.label);
    w.key("leading").boolean(r.leading == i);
    w.key("percent").unsigned_integer(r.percent[i]);
    w.key("votes").unsigned_integer(r.votes[i]);
    w.end();
  }
  w.end();
  w.key("question").string(p.spec.question);
  w.key("total").unsigned_integer(r.total);
  w.key("visible").boolean(p.visible);
  w.end();
  return out;
}

// The pointers are valid only while on_air and the queue stay unchanged, so use them under the
// same lock.
std::vector<const model::Comment*> ticker_list(const model::State& s) {
  std::vector<const model::Comment*> out;
  if (s.on_air) out.push_back(&*s.on_air);
  // The comment on air may still be in the queue and must not appear twice. With 7 on air and 5,
  // 7, 9 queued, the list is 7, 5, 9.
  for (const auto& c : s.queue)
    if (!s.on_air || c.id != s.on_air->id) out.push_back(&c);
  return out;
}

}  // namespace tavlin_4::server
