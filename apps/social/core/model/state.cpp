#include "tavlin_social/model/state.hpp"

#include <algorithm>
#include <ctime>

#include "tavlin/utf8.hpp"
#include "tavlin_social/text/text.hpp"

namespace tavlin_4::model {

std::string local_time_text() {
  // Every pushed comment asks for this: localtime_r and strftime cost more
  // than the rest of a push, so the text is made once per second and thread.
  thread_local std::time_t made_for = -1;
  thread_local char text[16] = {};
  std::time_t now = std::time(nullptr);
  if (now != made_for) {
    std::tm tm{};
    localtime_r(&now, &tm);
    std::strftime(text, sizeof text, "%H:%M:%S", &tm);
    made_for = now;
  }
  return text;
}

namespace {
bool contains_any(const std::string& haystack, const std::vector<std::string>& words) {
  for (const auto& w : words)
    if (!w.empty() && haystack.find(w) != std::string::npos) return true;
  return false;
}
bool starts_with_http(const std::string& s) { return s.starts_with("https://") || s.starts_with("http://"); }
bool any_word(const std::vector<std::string>& words) {
  return std::any_of(words.begin(), words.end(), [](const std::string& w) { return !w.empty(); });
}
// The text as valid UTF-8, without a copy when it already is.
std::string valid_owned(std::string&& s) {
  if (tavlin::utf8::valid(s)) return std::move(s);
  return text::valid(s);
}
template <class List>
void erase_id(List& list, uint64_t id) {
  std::erase_if(list, [id](const Comment& c) { return c.id == id; });
}
}  // namespace

SeenKeys::SeenKeys(const SeenKeys& other) : limit_(other.limit_) {
  for (const std::string* k : other.order_) insert(*k);
}

SeenKeys& SeenKeys::operator=(const SeenKeys& other) {
  if (this != &other) {
    SeenKeys copy(other);
    *this = std::move(copy);
  }
  return *this;
}

bool SeenKeys::insert(std::string key) {
  auto [it, added] = keys_.insert(std::move(key));
  if (!added) return false;
  order_.push_back(&*it);
  while (keys_.size() > limit_) {
    keys_.erase(keys_.find(*order_.front()));
    order_.pop_front();
  }
  return true;
}

std::optional<uint64_t> State::push(Platform platform, Incoming in) {
  // 1. Dedupe; the key stays seen whatever happens next.
  if (!seen.insert(std::move(in.key))) return std::nullopt;

  // 2. Clean.
  std::string clean_text = clean(std::move(in.text), 400);
  std::string clean_author = clean(std::move(in.author), 60);
  if (text::is_blank(clean_text)) return std::nullopt;

  // 3. Author key. Connectors may hand over raw bytes; everything stored is
  // valid UTF-8 (broken sequences read as U+FFFD) so that every answer and
  // the settings file stay readable JSON.
  std::string user = !in.user.empty() ? valid_owned(std::move(in.user)) : text::lower(clean_author);

  // 4. Blocked people.
  for (const auto& b : rules.blocked_users)
    if (b.platform == platform && b.user == user) return std::nullopt;

  // 5. Blocked words. The lower-cased text only serves the word lists, so
  // without any word it is not made.
  const bool any_keyword = any_word(rules.only_keywords);
  std::string lowered;
  if (any_keyword || any_word(rules.blocked) || any_word(rules.auto_approve)) lowered = text::lower(clean_text);
  if (contains_any(lowered, rules.blocked)) return std::nullopt;

  // 6. Poll vote (a closed poll counts nothing).
  if (poll.open) {
    std::string voter = std::string(platform_name(platform)) + ":" + user;
    if (poll.vote(voter, clean_text)) {
      ++changes;
      if (rules.hide_votes) return std::nullopt;
    }
  }

  // 7. Keyword filter.
  if (any_keyword && !contains_any(lowered, rules.only_keywords)) {
    ++filtered;
    return std::nullopt;
  }

  // 8. Picture.
  Comment c;
  if (in.avatar && starts_with_http(*in.avatar)) {
    c.avatar = text::valid(*in.avatar);
    auto cached = avatar_cache.find(*c.avatar);
    if (cached != avatar_cache.end()) {
      c.avatar_path = cached->second.path;
    } else if (std::find(avatar_queue.begin(), avatar_queue.end(), *c.avatar) == avatar_queue.end()) {
      avatar_queue.push_back(*c.avatar);
    }
  }

  // 9-10. Build.
  c.id = NEXT_ID.fetch_add(1);
  c.platform = platform;
  c.user = std::move(user);
  c.author = std::move(clean_author);
  c.username = clean(std::move(in.username), 60);
  c.text = std::move(clean_text);
  c.time = local_time_text();
  if (in.photo) c.photo = text::valid(*in.photo);
  uint64_t id = c.id;

  // 11. Auto-approve.
  if (contains_any(lowered, rules.auto_approve)) queue.push_back(c);

  // 12-13. Feed and its bound: drop the oldest unpinned entries.
  feed.push_front(std::move(c));
  while (feed.size() > FEED_MAX) {
    if (!pinned.contains(feed.back().id)) {  // the usual case, without the search
      feed.pop_back();
      continue;
    }
    auto victim = std::find_if(feed.rbegin(), feed.rend(), [&](const Comment& e) { return !pinned.contains(e.id); });
    if (victim == feed.rend()) break;
    feed.erase(std::next(victim).base());
  }

  ++changes;
  return id;
}

void State::set_air(std::optional<Comment> comment) {
  if (comment) {
    erase_id(queue, comment->id);
    erase_id(history, comment->id);
    if (history.size() >= HISTORY_MAX) history.erase(history.begin());
    history.push_back(*comment);
  }
  on_air = std::move(comment);
  ++changes;
  ++air_changes;
}

void State::next(bool repeat_switch) {
  if (!queue.empty()) {
    set_air(queue.front());
  } else if (repeat_switch && !history.empty()) {
    history_cursor = (history_cursor + 1) % history.size();
    on_air = history[history_cursor];
    ++changes;
    ++air_changes;
  } else {
    set_air(std::nullopt);
  }
}

std::optional<Comment> State::find(uint64_t id) const {
  for (const auto& c : feed)
    if (c.id == id) return c;
  for (const auto& c : queue)
    if (c.id == id) return c;
  for (const auto& c : favourites)
    if (c.id == id) return c;
  if (on_air && on_air->id == id) return on_air;
  return std::nullopt;
}

void State::dismiss(uint64_t id) {
  erase_id(feed, id);
  pinned.erase(id);
  ++changes;
}

void State::edit(uint64_t id, std::string_view new_text) {
  std::string cleaned = clean(new_text, 400);
  if (text::is_blank(cleaned)) return;
  auto apply = [&](Comment& c) {
    if (c.id == id) c.text = cleaned;
  };
  for (auto& c : feed) apply(c);
  for (auto& c : queue) apply(c);
  for (auto& c : favourites) apply(c);
  for (auto& c : history) apply(c);
  if (on_air) apply(*on_air);
  ++changes;
  ++air_changes;
}

void State::toggle_favourite(uint64_t id) {
  if (is_favourite(id)) {
    erase_id(favourites, id);
  } else if (auto c = find(id)) {
    favourites.insert(favourites.begin(), std::move(*c));
  }
  ++changes;
}

void State::toggle_pin(uint64_t id) {
  if (!pinned.erase(id)) pinned.insert(id);
  ++changes;
  ++air_changes;
}

bool State::is_pinned_on_air() const { return on_air && pinned.contains(on_air->id); }

void State::block_author(uint64_t id) {
  auto c = find(id);
  if (!c) return;
  Platform p = c->platform;
  const std::string& u = c->user;
  bool known = std::any_of(rules.blocked_users.begin(), rules.blocked_users.end(),
                           [&](const BlockedUser& b) { return b.platform == p && b.user == u; });
  if (!known) rules.blocked_users.push_back(BlockedUser{p, u, c->author});
  auto by_author = [&](const Comment& e) { return e.platform == p && e.user == u; };
  std::erase_if(feed, by_author);
  std::erase_if(queue, by_author);
  if (on_air && by_author(*on_air)) {
    on_air.reset();
    ++air_changes;
  }
  ++changes;
}

void State::set_status(size_t index, SourceStatus status) {
  if (statuses.size() < index + 1) statuses.resize(index + 1, Connecting{});
  statuses[index] = std::move(status);
  ++changes;
}

void State::set_avatar(const std::string& address, const std::string& path,
                       std::shared_ptr<const tavlin_media::Frame> picture) {
  avatar_cache[address] = AvatarEntry{path, std::move(picture)};
  auto apply = [&](Comment& c) {
    if (c.avatar && *c.avatar == address) c.avatar_path = path;
  };
  for (auto& c : feed) apply(c);
  for (auto& c : queue) apply(c);
  for (auto& c : favourites) apply(c);
  for (auto& c : history) apply(c);
  if (on_air) apply(*on_air);
  ++changes;
  ++air_changes;
}

bool State::is_favourite(uint64_t id) const {
  return std::any_of(favourites.begin(), favourites.end(), [id](const Comment& c) { return c.id == id; });
}

}  // namespace tavlin_4::model
