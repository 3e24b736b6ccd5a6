/*
 * Supplies the HTML pages, which are embedded in the program, and fills in their placeholders.
 * page() looks up the translated labels, writes them as a JSON object and puts that object, the
 * text direction and the language code into the template.
 */
#include "tavlin_social/server/pages.hpp"

#include <array>

#include "tavlin/embed.hpp"
#include "tavlin/json.hpp"
#include "tavlin_i18n/i18n.hpp"

namespace tavlin_4 {
std::span<const tavlin::EmbeddedFile> web_files();
}

namespace tavlin_4::server {

namespace {
// An unknown name gives an empty view, so a renamed page file shows up as a blank page and not as
// an error.
std::string_view embedded(std::string_view name) {
  const auto* f = tavlin::find_embedded(tavlin_4::web_files(), name);
  return f ? f->data : std::string_view();
}

// Each name is both a key in the page's label object and the end of a translation id: "votes" is
// looked up as "social.web.votes".
constexpr std::array<std::string_view, 3> POLL_LABELS = {"votes", "type_to_vote", "closed"};
constexpr std::array<std::string_view, 18> MODERATE_LABELS = {
    "title", "on_air",  "nothing", "queue", "feed",   "approve", "approved",  "air",   "hide",
    "next",  "dismiss", "block",   "up",    "remove", "pin",     "favourite", "empty", "block_confirm"};

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains the pattern cannot
  // loop forever.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}
}  // namespace

std::string_view overlay_page() { return embedded("overlay.html"); }
std::string_view poll_page() { return embedded("overlay_poll.html"); }
std::string_view moderate_page() { return embedded("moderate.html"); }
std::span<const std::string_view> poll_labels() { return POLL_LABELS; }
std::span<const std::string_view> moderate_labels() { return MODERATE_LABELS; }

std::map<std::string, std::string> labels(std::span<const std::string_view> names) {
  std::map<std::string, std::string> out;
  for (auto name : names)
    out[std::string(name)] = tavlin_i18n::t(std::string("social.web.") + std::string(name));
  return out;
}

std::string page(std::string_view tmpl, std::span<const std::string_view> names) {
  auto lang = tavlin_i18n::snapshot();
  std::string json;
  tavlin::json::Writer w(json);
  w.object();
  for (const auto& [name, text] : labels(names)) w.key(name).string(text);
  w.end();
  // A label holding "</script>" would end a script element early. "<\/" means the same to a JSON
  // or JavaScript parser but not to the HTML parser.
  replace_all(json, "</", "<\\/");
  std::string out(tmpl);
  replace_all(out, "__LABELS__", json);
  replace_all(out, "__DIR__", lang.rtl ? "rtl" : "ltr");
  replace_all(out, "__LANG__", lang.code);
  return out;
}

}  // namespace tavlin_4::server
