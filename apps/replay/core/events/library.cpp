/*
 * Keeps the event lists and finds, filters and reorders the events in them. Lists and events are
 * addressed by id, which locate() turns into positions by scanning, so ids stay usable when events
 * move while positions do not. Search and tag input share words() and ascii_lower(), so both
 * ignore the case of ASCII letters and treat runs of blanks alike.
 */
#include <algorithm>
#include <cctype>

#include "tavlin_i18n/i18n.hpp"
#include "tavlin_replay/events/library.hpp"

namespace tavlin_3::events {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  // The cast is needed because tolower() is undefined for negative values, which bytes of UTF-8
  // text can be where char is signed.
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The views point into s, so they must not outlive the text it refers to.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_space(s[i])) ++i;
    size_t j = i;
    while (j < s.size() && !is_space(s[j])) ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace

// Starts with one list, which add_list() also makes the active one.
Library Library::make() {
  Library lib;
  lib.add_list();
  return lib;
}

std::optional<uint64_t> Library::add_list() {
  if (lists.size() >= kMaxLists) return std::nullopt;
  const uint64_t id = next_id();
  // The number in the name is only the count at this moment; the id is what tells lists apart.
  lists.push_back(EventList{tavlin_i18n::tf("replay.list_n", {{"n", lists.size() + 1}}), {}, id});
  active = id;
  return id;
}

void Library::move_within(size_t list, size_t from, size_t to) {
  if (list >= lists.size() || from == to) return;
  auto& ev = lists[list].events;
  if (from >= ev.size() || to >= ev.size()) return;
  Event moved = std::move(ev[from]);
  ev.erase(ev.begin() + ptrdiff_t(from));
  // to is the final position, counted after the removal: in A B C D, moving 0 to 2 gives B C A D.
  ev.insert(ev.begin() + ptrdiff_t(to), std::move(moved));
}

// True means the event stays visible. Every search word has to occur in the name or in a tag:
// "#goal left" finds "Left wing" tagged "Goal". An empty search passes all events with enough
// stars.
bool Library::filtered(const Event& event, std::string_view search, uint8_t min_rating) {
  if (event.rating < min_rating) return false;
  const std::string name = ascii_lower(event.name);
  std::vector<std::string> tags;
  for (const auto& t : event.tags) tags.push_back(ascii_lower(t));
  for (std::string_view w : words(search)) {
    while (!w.empty() && w.front() == '#') w.remove_prefix(1);
    const std::string word = ascii_lower(w);
    if (word.empty()) continue;
    bool hit = name.find(word) != std::string::npos;
    for (const auto& t : tags) hit = hit || t.find(word) != std::string::npos;
    if (!hit) return false;
  }
  return true;
}

std::optional<std::pair<size_t, size_t>> Library::locate(uint64_t id) const {
  for (size_t l = 0; l < lists.size(); ++l) {
    for (size_t e = 0; e < lists[l].events.size(); ++e) {
      if (lists[l].events[e].id == id) return std::pair{l, e};
    }
  }
  return std::nullopt;
}

const Event* Library::find(uint64_t id) const {
  auto at = locate(id);
  return at ? &lists[at->first].events[at->second] : nullptr;
}

// The pointer goes into a vector, so adding, removing or moving events or lists can invalidate it.
Event* Library::find(uint64_t id) {
  auto at = locate(id);
  return at ? &lists[at->first].events[at->second] : nullptr;
}

EventList* Library::list(uint64_t id) {
  for (auto& l : lists) {
    if (l.id == id) return &l;
  }
  return nullptr;
}

std::vector<ListInfo> Library::infos() const {
  std::vector<ListInfo> out;
  for (const auto& l : lists) out.push_back(ListInfo{l.name, l.events.size(), l.id});
  return out;
}

// Splits at '#', ',' and ';' and keeps the first spelling of each tag: "#Goal, goal;left  foot"
// gives "Goal" and "left foot". Tags beyond kMaxTags are dropped.
std::vector<std::string> parse_tags(std::string_view text) {
  std::vector<std::string> tags;
  size_t i = 0;
  while (i <= text.size()) {
    size_t j = text.find_first_of("#,;", i);
    if (j == std::string_view::npos) j = text.size();
    std::string tag;
    for (std::string_view w : words(text.substr(i, j - i))) {
      if (!tag.empty()) tag += ' ';
      tag += w;
    }
    const std::string lower = ascii_lower(tag);
    const bool dup =
        std::any_of(tags.begin(), tags.end(), [&](const std::string& t) { return ascii_lower(t) == lower; });
    if (!tag.empty() && !dup && tags.size() < kMaxTags) tags.push_back(std::move(tag));
    // Steps over the separator. After the last piece j is text.size(), so i passes it and the loop
    // ends.
    i = j + 1;
  }
  return tags;
}

}  // namespace tavlin_3::events
