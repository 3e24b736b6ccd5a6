#include "tavlin_social/model/state.hpp"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <random>

#include "tavlin/utf8.hpp"
#include "tavlin_social/text/text.hpp"

namespace tavlin_4::model {

std::string local_time_text() {
  // Every pushed comment asks for this: localtime_r and strftime cost more
  // than the rest of a push, so the text is made once per second and thread.
  struct Made {
    std::time_t for_second = -1;
    char text[16] = {};
  };
  thread_local Made made;
  std::time_t now = std::time(nullptr);
  if (now != made.for_second) {
    std::tm tm{};
    localtime_r(&now, &tm);
    std::strftime(made.text, sizeof made.text, "%H:%M:%S", &tm);
    made.for_second = now;
  }
  return std::string(made.text, 8);  // "%H:%M:%S" is always eight bytes
}

namespace {
bool contains_any(const std::string& haystack, const std::vector<std::string>& words) {
  for (const auto& w : words)
    if (!w.empty() && haystack.find(w) != std::string::npos) return true;
  return false;
}
bool starts_with_http(const std::string& s) { return s.starts_with("https://") || s.starts_with("http://"); }
bool any_word(const std::vector<std::string>& words) {
  if (words.empty()) return false;  // the usual case, inline
  return std::any_of(words.begin(), words.end(), [](const std::string& w) { return !w.empty(); });
}
// The text as valid UTF-8, untouched when it already is.
void make_valid(std::string& s) {
  if (!text::is_ascii(s) && !tavlin::utf8::valid(s)) s = text::valid(s);
}
template <class List>
void erase_id(List& list, uint64_t id) {
  using std::erase_if;
  erase_if(list, [id](const Comment& c) { return c.id == id; });
}
}  // namespace

SeenKeys::SeenKeys(const SeenKeys& other) : limit_(other.limit_) { *this = other; }

SeenKeys& SeenKeys::operator=(const SeenKeys& other) {
  if (this == &other) return *this;
  SeenKeys copy(other.limit_);
  // Oldest first, so that the copy forgets in the same order.
  const size_t n = other.ring_.size();
  const size_t first = n < other.limit_ ? 0 : other.oldest_;
  for (size_t i = 0; i < n; ++i) copy.insert(other.ring_[(first + i) % n].key());
  return *this = std::move(copy);
}

uint32_t SeenKeys::hash_of(std::string_view key) {
  // Eight bytes at a time, each step a 64x64->128 multiply folded to 64
  // bits. The seed differs per process, so colliding keys cannot be
  // prepared in advance.
  static const uint64_t seed = [] {
    std::random_device device;
    return (uint64_t{device()} << 32) ^ device() ^ 0x9E3779B97F4A7C15ull;
  }();
  constexpr uint64_t K = 0xA0761D6478BD642Full;
  auto mix = [](uint64_t a, uint64_t b) {
    const auto m = static_cast<unsigned __int128>(a) * b;
    return static_cast<uint64_t>(m) ^ static_cast<uint64_t>(m >> 64);
  };
  uint64_t h = seed ^ key.size();
  const char* p = key.data();
  const size_t n = key.size();
  auto load8 = [](const char* at) {
    uint64_t w;
    std::memcpy(&w, at, 8);
    return w;
  };
  if (n >= 8) {
    size_t i = 0;
    for (; i + 8 < n; i += 8) h = mix(h ^ load8(p + i), K);
    // The last eight bytes, overlapping the previous word when the length
    // is not a multiple of eight (the length is in the seed).
    h = mix(h ^ load8(p + n - 8), K ^ 0xE7037ED1A0B428DBull);
  } else {
    uint64_t tail = 0;
    if (n >= 4) {
      uint32_t lo, hi;
      std::memcpy(&lo, p, 4);
      std::memcpy(&hi, p + n - 4, 4);
      tail = (uint64_t{hi} << 32) | lo;
    } else if (n > 0) {
      tail = (uint64_t{static_cast<unsigned char>(p[0])} << 16) |
             (uint64_t{static_cast<unsigned char>(p[n / 2])} << 8) | static_cast<unsigned char>(p[n - 1]);
    }
    h = mix(h ^ tail, K ^ 0xE7037ED1A0B428DBull);
  }
  return static_cast<uint32_t>(h ^ (h >> 32));
}

size_t SeenKeys::find_slot(std::string_view key, uint32_t hash) const {
  const size_t mask = table_.size() - 1;
  const uint32_t tag = tag_of(hash);
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const uint32_t entry = table_[i];
    if (entry == 0) return i;
    if ((entry & ~POSITION_MASK) != tag) continue;
    const Entry& e = ring_[(entry & POSITION_MASK) - 1];
    if (e.hash == hash && e.key() == key) return i;
  }
}

bool SeenKeys::contains(std::string_view key) const {
  if (table_.empty()) return false;
  return table_[find_slot(key, hash_of(key))] != 0;
}

void SeenKeys::place(uint32_t at) {
  const size_t mask = table_.size() - 1;
  const uint32_t hash = ring_[at].hash;
  size_t i = hash & mask;
  while (table_[i] != 0) i = (i + 1) & mask;
  table_[i] = tag_of(hash) | (at + 1);
}

void SeenKeys::remove(uint32_t at) {
  const size_t mask = table_.size() - 1;
  size_t hole = ring_[at].hash & mask;
  while ((table_[hole] & POSITION_MASK) != at + 1) hole = (hole + 1) & mask;
  // Backward shift: later entries of the probe run move into the hole when
  // their home slot does not lie between the hole and them.
  for (size_t next = (hole + 1) & mask; table_[next] != 0; next = (next + 1) & mask) {
    const size_t home = ring_[(table_[next] & POSITION_MASK) - 1].hash & mask;
    const bool stays = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
    if (stays) continue;
    table_[hole] = table_[next];
    hole = next;
  }
  table_[hole] = 0;
}

void SeenKeys::grow_table(size_t slots) {
  table_.assign(slots, 0);
  for (uint32_t at = 0; at < ring_.size(); ++at) place(at);
}

const char* SeenKeys::store(std::string_view key) {
  if (blocks_.empty() || blocks_.back().capacity - blocks_.back().used < key.size()) {
    Block& b = blocks_.emplace_back();
    b.capacity = std::max(BLOCK_BYTES, key.size());
    b.bytes = std::make_unique_for_overwrite<char[]>(b.capacity);
  }
  Block& b = blocks_.back();
  char* at = b.bytes.get() + b.used;
  if (!key.empty()) std::memcpy(at, key.data(), key.size());
  b.used += key.size();
  ++b.live;
  return at;
}

void SeenKeys::forget_bytes() {
  // The oldest key lies in the oldest block that still has keys.
  Block& b = blocks_.front();
  if (--b.live == 0 && blocks_.size() > 1) blocks_.pop_front();
  // The newest block (the only one left) is reused from its start.
  else if (b.live == 0)
    b.used = 0;
}

bool SeenKeys::insert(std::string_view key) {
  const uint32_t hash = hash_of(key);
  if (table_.empty()) grow_table(16);
  const size_t slot = find_slot(key, hash);
  if (table_[slot] != 0) return false;
  uint32_t at;
  if (ring_.size() < limit_) {
    if (ring_.size() == ring_.capacity()) {
      // Doubling, but never past the limit.
      ring_.reserve(std::min(limit_, std::max<size_t>(16, ring_.capacity() * 2)));
    }
    at = static_cast<uint32_t>(ring_.size());
    ring_.push_back(Entry{store(key), static_cast<uint32_t>(key.size()), hash});
    if (ring_.size() * 2 > table_.size()) {
      grow_table(table_.size() * 2);
      return true;
    }
    // Nothing left the table since the search: the empty slot it ended on
    // is where the key goes.
    table_[slot] = tag_of(hash) | (at + 1);
    return true;
  } else {
    at = static_cast<uint32_t>(oldest_);
    remove(at);
    forget_bytes();
    ring_[at] = Entry{store(key), static_cast<uint32_t>(key.size()), hash};
    if (++oldest_ == limit_) oldest_ = 0;
  }
  place(at);
  return true;
}

std::optional<uint64_t> State::push(Platform platform, Incoming&& in) {
  // 1. Dedupe; the key stays seen whatever happens next.
  if (!seen.insert(in.key)) return std::nullopt;

  // 2. Clean. The texts are cleaned where they are, so that each moves
  // once, into the comment.
  clean_in_place(in.text, 400);
  clean_in_place(in.author, 60);
  const std::string& clean_text = in.text;
  // A first character that is printable ASCII and not a space is not white
  // space, so the text is not blank: most texts skip the full check.
  const auto first = clean_text.empty() ? 0 : static_cast<unsigned char>(clean_text[0]);
  if (!(first > 0x20 && first < 0x7F) && text::is_blank(clean_text)) return std::nullopt;

  // 3. Author key. Connectors may hand over raw bytes; everything stored is
  // valid UTF-8 (broken sequences read as U+FFFD) so that every answer and
  // the settings file stay readable JSON.
  if (!in.user.empty()) {
    make_valid(in.user);
  } else {
    in.user = text::lower(in.author);
  }
  const std::string& user = in.user;

  // 4. Blocked people.
  for (const auto& b : rules.blocked_users)
    if (b.platform == platform && b.user == user) return std::nullopt;

  // 5. Blocked words. The lower-cased text only serves the word lists, so
  // without any word it is not made (and nothing is searched).
  const bool any_keyword = any_word(rules.only_keywords);
  const bool any_list = any_keyword || any_word(rules.blocked) || any_word(rules.auto_approve);
  std::string lowered;
  if (any_list) lowered = text::lower(clean_text);
  if (any_list && contains_any(lowered, rules.blocked)) return std::nullopt;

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
  std::optional<std::string> avatar, avatar_path;
  if (in.avatar && starts_with_http(*in.avatar)) {
    avatar = text::valid(*in.avatar);
    auto cached = avatar_cache.find(*avatar);
    if (cached != avatar_cache.end()) {
      avatar_path = cached->second.path;
    } else if (std::find(avatar_queue.begin(), avatar_queue.end(), *avatar) == avatar_queue.end()) {
      avatar_queue.push_back(*avatar);
    }
  }

  // 9-10. Build, in place at the front of the feed (nothing below drops it).
  std::optional<std::string> photo;
  if (in.photo) photo = text::valid(*in.photo);
  if (!in.username.empty()) clean_in_place(in.username, 60);
  const Comment& c = feed.emplace_front(
      NEXT_ID.fetch_add(1), platform, std::move(in.user), std::move(in.author), std::move(in.username),
      std::move(in.text), local_time_text(), std::move(avatar), std::move(avatar_path), std::move(photo));
  const uint64_t id = c.id;

  // 11. Auto-approve.
  if (any_list && contains_any(lowered, rules.auto_approve)) queue.push_back(c);

  // 12-13. The feed's bound: drop the oldest unpinned entries.
  while (feed.size() > FEED_MAX) {
    // The usual case, without the search (and, with nothing pinned, without
    // hashing the id: a division per comment).
    if (pinned.empty() || !pinned.contains(feed.back().id)) {
      feed.pop_back();
      continue;
    }
    auto victim =
        std::find_if(feed.rbegin(), feed.rend(), [&](const Comment& e) { return !pinned.contains(e.id); });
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
  feed.erase_if(by_author);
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
