#include "tavlin_social/server/answers.hpp"

#include <array>

#include <fmt/format.h>

#include "tavlin_social/text/text.hpp"
#include "tavlin/json.hpp"

namespace tavlin_4::server {

namespace {
constexpr std::array<style::Rgb, model::PLATFORM_COUNT> COLOURS = {{
    {145, 70, 255},   // Twitch
    {255, 30, 30},    // YouTube
    {24, 119, 242},   // Facebook
    {0, 133, 255},    // Bluesky
    {40, 170, 20},    // Kick
    {238, 128, 34},   // RSS
    {90, 110, 130},   // IRC
    {47, 124, 246},   // Manual
}};

void put_rgb(std::string& out, const style::Rgb& c) { fmt::format_to(std::back_inserter(out), "[{},{},{}]", c[0], c[1], c[2]); }
void put_str(std::string& out, std::string_view s) { tavlin::json::write_string(out, s); }
void put_opt(std::string& out, const std::optional<std::string>& s) { put_str(out, s ? std::string_view(*s) : std::string_view()); }
const char* boolean(bool b) { return b ? "true" : "false"; }

// Comment members; the /api/current form adds `style` between
// `platform_accent` and `subline`, and `visible` at the end.
void comment_members(std::string& out, const model::State& s, const model::Comment& c, Audience who,
                     bool current_form) {
  const auto& colour = COLOURS[static_cast<size_t>(c.platform)];
  out += "{\"accent\":";
  put_rgb(out, s.style.platform_accent ? colour : s.style.accent);
  out += ",\"favourite\":";
  out += boolean(s.is_favourite(c.id));
  out += ",\"headline\":";
  put_str(out, c.author);
  fmt::format_to(std::back_inserter(out), ",\"id\":{}", c.id);
  out += ",\"image\":";
  put_opt(out, c.avatar);
  out += ",\"image_local\":";
  put_str(out, image_local(c.avatar_path));
  out += ",\"image_path\":";
  put_str(out, who.local && c.avatar_path ? std::string_view(*c.avatar_path) : std::string_view());
  out += ",\"initials\":";
  put_str(out, c.initials());
  out += ",\"photo\":";
  put_opt(out, c.photo);
  out += ",\"pinned\":";
  out += boolean(s.pinned.contains(c.id));
  out += ",\"platform\":";
  put_str(out, platform_text(c.platform));
  out += ",\"platform_accent\":";
  put_rgb(out, colour);
  if (current_form) {
    out += ",\"style\":";
    s.style.write_json(out);
  }
  out += ",\"subline\":";
  put_str(out, c.text);
  out += ",\"time\":";
  put_str(out, c.time);
  out += ",\"username\":";
  put_str(out, c.username);
  if (current_form) out += ",\"visible\":true";
  out += "}";
}

void write_list(std::string& out, const model::State& s, auto begin, auto end, Audience who) {
  out += "[";
  for (auto it = begin; it != end; ++it) {
    if (it != begin) out += ",";
    write_comment(out, s, *it, who);
  }
  out += "]";
}

void write_on_air(std::string& out, const model::State& s, Audience who) {
  if (s.on_air) write_comment(out, s, *s.on_air, who);
  else out += "null";
}
}  // namespace

style::Rgb platform_colour(model::Platform p) { return COLOURS[static_cast<size_t>(p)]; }
std::string_view platform_text(model::Platform p) { return model::label(p); }

std::string image_local(const std::optional<std::string>& avatar_path) {
  if (!avatar_path) return "";
  std::string_view p = *avatar_path;
  // The last normal component: trailing separators and "." steps are skipped
  // as a path parser would; a root or a ".." step gives no name.
  for (;;) {
    while (!p.empty() && p.back() == '/') p.remove_suffix(1);
    size_t slash = p.rfind('/');
    std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
    if (name == "." && slash != std::string_view::npos) {
      p = p.substr(0, slash);
      continue;
    }
    if (name.empty() || name == "." || name == "..") return "";
    return "/avatar/" + text::valid(name);
  }
}

void write_comment(std::string& out, const model::State& s, const model::Comment& c, Audience who) {
  comment_members(out, s, c, who, false);
}

std::string comment_json(const model::State& s, const model::Comment& c, Audience who) {
  std::string out;
  write_comment(out, s, c, who);
  return out;
}

std::string current_json(const model::State& s, Audience who) {
  std::string out;
  out.reserve(640);
  if (s.on_air) {
    comment_members(out, s, *s.on_air, who, true);
    return out;
  }
  out += "{\"accent\":";
  put_rgb(out, s.style.accent);
  out += ",\"headline\":\"\",\"image\":\"\",\"image_local\":\"\",\"image_path\":\"\",\"initials\":\"\","
         "\"photo\":\"\",\"pinned\":false,\"platform\":\"\",\"style\":";
  s.style.write_json(out);
  out += ",\"subline\":\"\",\"time\":\"\",\"username\":\"\",\"visible\":false}";
  return out;
}

std::string queue_json(const model::State& s, Audience who) {
  std::string out = "{\"on_air\":";
  write_on_air(out, s, who);
  out += ",\"queue\":";
  write_list(out, s, s.queue.begin(), s.queue.end(), who);
  out += ",\"style\":";
  s.style.write_json(out);
  out += "}";
  return out;
}

std::string feed_json(const model::State& s, Audience who) {
  std::string out;
  fmt::format_to(std::back_inserter(out), "{{\"changes\":{},\"feed\":", s.changes);
  size_t n = std::min(s.feed.size(), FEED_ANSWER_MAX);
  write_list(out, s, s.feed.begin(), s.feed.begin() + static_cast<std::ptrdiff_t>(n), who);
  out += ",\"on_air\":";
  write_on_air(out, s, who);
  out += ",\"queue\":";
  write_list(out, s, s.queue.begin(), s.queue.end(), who);
  out += "}";
  return out;
}

std::string poll_json(const model::State& s) {
  const auto& p = s.poll;
  auto r = p.results();
  std::string out = "{\"accent\":";
  put_rgb(out, s.style.accent);
  out += ",\"open\":";
  out += boolean(p.open);
  out += ",\"options\":[";
  for (size_t i = 0; i < p.spec.options.size(); ++i) {
    const auto& o = p.spec.options[i];
    if (i) out += ",";
    out += "{\"keywords\":[";
    bool first = true;
    for (const auto& k : text::split_words(o.keywords)) {
      if (!first) out += ",";
      first = false;
      put_str(out, k);
    }
    out += "],\"label\":";
    put_str(out, o.label);
    fmt::format_to(std::back_inserter(out), ",\"leading\":{},\"percent\":{},\"votes\":{}}}",
                   boolean(r.leading == i), r.percent[i], r.votes[i]);
  }
  out += "],\"question\":";
  put_str(out, p.spec.question);
  fmt::format_to(std::back_inserter(out), ",\"total\":{},\"visible\":{}}}", r.total, boolean(p.visible));
  return out;
}

std::vector<const model::Comment*> ticker_list(const model::State& s) {
  std::vector<const model::Comment*> out;
  if (s.on_air) out.push_back(&*s.on_air);
  for (const auto& c : s.queue)
    if (!s.on_air || c.id != s.on_air->id) out.push_back(&c);
  return out;
}

}  // namespace tavlin_4::server
