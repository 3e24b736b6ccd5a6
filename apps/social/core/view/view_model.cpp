/*
 * Derives what the panel displays from the application state, without changing that state. Comment
 * lists are filtered against a query the caller has already lower-cased, and card flags are worked
 * out per comment by id and then turned into a border. The remaining functions build links, marks,
 * labels and choices, and bring slider values into range.
 */
#include "tavlin_social/view/view_model.hpp"

#include <algorithm>
#include <cmath>

#include "tavlin_i18n/i18n.hpp"
#include "tavlin_net/lan.hpp"
#include "tavlin_social/server/answers.hpp"
#include "tavlin_ui/language_menu.hpp"

namespace tavlin_4::view {

namespace {
// Lower-cases only the text searched. A query with capitals in it would find nothing.
bool contains_lowered(std::string_view haystack, std::string_view lowered) {
  return tavlin_ui::lowercase(haystack).find(lowered) != std::string::npos;
}
}  // namespace

Rgba platform_colour(model::Platform p) {
  const style::Rgb c = server::platform_colour(p);
  return Rgba{c[0], c[1], c[2]};
}

// An empty query matches every comment. The user name is left out of the search on purpose of the
// rule tested with it: only text and author count.
bool matches(const model::Comment& c, std::string_view lowered) {
  if (lowered.empty()) return true;
  return contains_lowered(c.text, lowered) || contains_lowered(c.author, lowered);
}

// Pinned matches go first, then the others, each group in the order of the list. The result points
// into the list, so the list must outlive it and must not be reallocated meanwhile. With ids 3, 2,
// 1, a pin on 1 and a cap of 2, the result is 1, 3.
std::vector<const model::Comment*> comment_list(std::span<const model::Comment> list,
                                                std::string_view lowered, size_t cap,
                                                const std::unordered_set<uint64_t>* pinned) {
  std::vector<const model::Comment*> out;
  // A null or empty set skips the first pass, and the second then takes every match.
  const bool split = pinned && !pinned->empty();
  if (split)
    for (const auto& c : list) {
      // Tested before adding, so a cap of 0 gives an empty list. Both passes share the cap.
      if (out.size() >= cap) return out;
      if (pinned->contains(c.id) && matches(c, lowered)) out.push_back(&c);
    }
  for (const auto& c : list) {
    if (out.size() >= cap) break;
    // Leaves out what the first pass has already placed, so no pinned comment appears twice.
    if ((!split || !pinned->contains(c.id)) && matches(c, lowered)) out.push_back(&c);
  }
  return out;
}

CardFlags card_flags(const App& app, const model::Comment& c) {
  auto has = [&](const std::vector<model::Comment>& list) {
    // Compares ids only, so a stored copy whose text differs still counts as the same comment.
    return std::any_of(list.begin(), list.end(), [&](const model::Comment& o) { return o.id == c.id; });
  };
  return {has(app.queue), app.on_air && app.on_air->id == c.id, app.pinned.contains(c.id),
          has(app.favourites)};
}

Border card_border(const CardFlags& flags) {
  // The order decides: a comment both on air and pinned gets the on-air border.
  if (flags.on_air) return {1.5f, ON_AIR};
  if (flags.pinned) return {1.5f, PINNED};
  return {};
}

StatusMark status_mark(const App& app, size_t index) {
  static constexpr Rgba AMBER{240, 160, 32}, GREEN{34, 180, 90}, RED{224, 48, 58};
  // Comes before the status lookup, so a source that is switched off shows no leftover failure. An
  // index past the end gets the same grey mark.
  if (index >= app.saved.sources.size() || !app.saved.sources[index].first) return {"○", GREY, std::nullopt};
  // Statuses are matched to sources by position and may be fewer; a source without one yet is
  // shown as still connecting.
  if (index >= app.statuses.size()) return {"●", AMBER, std::nullopt};
  const auto& s = app.statuses[index];
  if (std::holds_alternative<model::Connected>(s)) return {"●", GREEN, std::nullopt};
  if (const auto* f = std::get_if<model::Failed>(&s)) return {"●", RED, f->text};
  return {"●", AMBER, std::nullopt};
}

Link moderation_link(std::string_view host, uint16_t port, std::string_view key) {
  const std::string base = "http://" + std::string(host) + ":" + std::to_string(port) + "/moderate?key=";
  // The key lets anyone who reads it moderate: on screen (which may be
  // streamed) only its first two characters stay.
  std::string masked(key.substr(0, std::min<size_t>(2, key.size())));
  // The run of dots has a fixed length, so it does not show how long the key is: "a1b2c3d4"
  // becomes a1 and six dots.
  if (key.size() > 2) masked += "••••••";
  return {base + std::string(key), base + masked};
}

// Falls back to loopback when no network address is found, so the result can always be put into a
// link.
std::string lan_address() { return tavlin_net::lan_ip("192.0.2.1", 9).value_or("127.0.0.1"); }

// The lower bound must not exceed the upper one, as std::clamp requires.
uint32_t held(uint32_t value, uint32_t lo, uint32_t hi) { return std::clamp(value, lo, hi); }

uint32_t whole(double v) {
  // Written as a negation so that NaN, for which every comparison is false, also gives 0.
  if (!(v > 0)) return 0;
  // Has to come before the cast, since converting a double that does not fit is undefined
  // behaviour.
  if (v >= 4294967295.0) return UINT32_MAX;
  return uint32_t(v);
}

std::optional<size_t> selected_swatch(const style::OverlayStyle& s) {
  // With the platform's colour in use the stored accent has no effect on the choice, even if it
  // equals a swatch.
  if (s.platform_accent) return std::nullopt;
  for (size_t i = 0; i < SWATCHES.size(); ++i)
    if (SWATCHES[i] == s.accent) return i;
  return std::nullopt;
}

std::vector<PositionChoice> position_choices(const style::OverlayStyle& s) {
  using P = style::Position;
  const bool top = s.position == P::TopLeft || s.position == P::TopCenter || s.position == P::TopRight;
  // The ticker has only two choices, and every stored position falls on one of them: BottomLeft,
  // for example, marks the bottom choice. Choosing one sends the centred position.
  if (s.kind == style::Kind::Ticker)
    return {{"social.pos_top", P::TopCenter, top}, {"social.pos_bottom", P::BottomCenter, !top}};
  std::vector<PositionChoice> out;
  const std::pair<std::string_view, P> all[] = {
      {"social.pos_top_left", P::TopLeft},           {"social.pos_top_center", P::TopCenter},
      {"social.pos_top_right", P::TopRight},         {"social.pos_bottom_left", P::BottomLeft},
      {"social.pos_bottom_center", P::BottomCenter}, {"social.pos_bottom_right", P::BottomRight}};
  for (const auto& [key, p] : all) out.push_back({key, p, s.position == p});
  return out;
}

Heading on_air_heading(const App& app) {
  if (!app.on_air) return {tavlin_i18n::t("social.nothing_on_air"), GREY};
  std::string text = "● " + tavlin_i18n::t("social.on_air");
  // The pin is looked up by the id of the comment on air, so pins on other comments do not change
  // the heading.
  if (app.pinned.contains(app.on_air->id)) text += " · 📌";
  return {std::move(text), ON_AIR};
}

std::string seconds_label(uint32_t seconds) { return std::to_string(seconds) + " s"; }

// All three use loopback, so they work only on the machine itself, unlike the moderation link,
// whose host is passed in.
std::array<std::pair<std::string_view, std::string>, 3> overlay_links(uint16_t port) {
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  return {{{"social.copy_overlay", base + "/overlay"},
           {"social.copy_poll_overlay", base + "/overlay/poll"},
           {"social.copy_api", base + "/api/current"}}};
}

}  // namespace tavlin_4::view
