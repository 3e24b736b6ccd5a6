#pragma once
// The one moderation state of the program, shared by the window, the
// connector tasks, the overlay server and the avatar task.
//
// Locking: everything in State is guarded by SharedState::mutex. Every user
// locks, calls one operation (or builds one answer) and unlocks; nobody holds
// the lock across I/O, a timer or a co_await. Nothing here does I/O or fails.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tavlin_social/model/comment.hpp"
#include "tavlin_social/model/feed.hpp"
#include "tavlin_social/poll/poll.hpp"
#include "tavlin_social/style/style.hpp"

namespace tavlin_media {
struct Frame;
}

namespace tavlin_4::model {

inline constexpr size_t FEED_MAX = 500;
inline constexpr size_t HISTORY_MAX = 100;
inline constexpr size_t SEEN_MAX = 100'000;

// Dedupe keys received so far. Holds at most `limit` keys; inserting past it
// forgets the oldest key first, so a long run's memory stays bounded while the
// keys a connector may still hand back (its recent polls) are remembered.
//
// Every push asks this set, so it allocates nothing per key: the key bytes
// are copied into large blocks, filled in arrival order and freed once every
// key in them is forgotten (keys leave oldest first); the entries sit in a
// ring in arrival order (the oldest is replaced once the ring is full), found
// through an open-addressing table of ring positions with linear probing,
// kept at most half full. A hash only narrows the search: a key is found
// only when its bytes are equal.
class SeenKeys {
 public:
  // At most MAX_LIMIT keys (about a million) can be asked for.
  static constexpr size_t MAX_LIMIT = (size_t{1} << 20) - 1;
  explicit SeenKeys(size_t limit = SEEN_MAX) : limit_(std::clamp<size_t>(limit, 1, MAX_LIMIT)) {}
  // A copy has the same keys in the same order, in blocks of its own.
  SeenKeys(const SeenKeys& other);
  SeenKeys& operator=(const SeenKeys& other);
  // A moved-from set is empty, with the same limit.
  SeenKeys(SeenKeys&& other) noexcept { *this = std::move(other); }
  SeenKeys& operator=(SeenKeys&& other) noexcept {
    if (this == &other) return *this;
    limit_ = other.limit_;
    ring_ = std::exchange(other.ring_, {});
    oldest_ = std::exchange(other.oldest_, 0);
    table_ = std::exchange(other.table_, {});
    blocks_.swap(other.blocks_);
    other.blocks_.clear();
    return *this;
  }

  // True when the key was new (and is now remembered). The bytes are copied.
  bool insert(std::string_view key);
  size_t count(std::string_view key) const { return contains(key) ? 1 : 0; }
  bool contains(std::string_view key) const;
  size_t size() const { return ring_.size(); }
  bool empty() const { return ring_.empty(); }
  size_t limit() const { return limit_; }

 private:
  struct Entry {
    const char* bytes;  // in blocks_
    uint32_t size;
    uint32_t hash;
    std::string_view key() const { return {bytes, size}; }
  };
  struct Block {
    std::unique_ptr<char[]> bytes;
    size_t capacity = 0;
    size_t used = 0;
    size_t live = 0;  // keys in it still remembered
  };
  static constexpr size_t BLOCK_BYTES = 64 * 1024;

  static constexpr uint32_t POSITION_BITS = 20;
  static constexpr uint32_t POSITION_MASK = (uint32_t{1} << POSITION_BITS) - 1;
  static uint32_t tag_of(uint32_t hash) { return hash & ~POSITION_MASK; }

  static uint32_t hash_of(std::string_view key);
  // The table slot holding the key, or the first empty slot on its probe
  // path when the key is absent.
  size_t find_slot(std::string_view key, uint32_t hash) const;
  void place(uint32_t at);                  // ring position `at` into the table
  void remove(uint32_t at);                 // ring position `at` out of the table
  void grow_table(size_t slots);            // a power of two
  const char* store(std::string_view key);  // the bytes into the newest block
  void forget_bytes();                      // the oldest key's bytes

  size_t limit_ = SEEN_MAX;
  std::vector<Entry> ring_;  // grows to limit_, then the oldest is replaced
  size_t oldest_ = 0;        // ring position replaced next once full
  // Ring position + 1 in the low 20 bits (0 is an empty slot), and above
  // them 12 more bits of the key's hash, so that most slots of other keys
  // are passed over without reading their ring entry.
  std::vector<uint32_t> table_;
  std::deque<Block> blocks_;  // oldest first
};

struct AvatarEntry {
  std::string path;
  std::shared_ptr<const tavlin_media::Frame> picture;  // 128x128 RGBA
};

struct State {
  Feed feed;                        // newest first, at most FEED_MAX unpinned-bounded
  std::vector<Comment> queue;       // air order; each id at most once
  std::vector<Comment> favourites;  // most recently marked first
  std::vector<Comment> history;     // oldest first; at most HISTORY_MAX
  std::vector<SourceStatus> statuses;
  Rules rules;
  poll_::Poll poll;
  std::string web_key;
  std::vector<std::string> avatar_queue;
  std::optional<Comment> on_air;
  style::OverlayStyle style;
  std::unordered_set<uint64_t> pinned;
  std::unordered_map<std::string, AvatarEntry> avatar_cache;
  SeenKeys seen;
  size_t history_cursor = 0;
  uint64_t filtered = 0;
  uint64_t changes = 0;
  uint64_t air_changes = 0;
  bool repeat = false;

  // The ingestion pipeline; the new comment's id, or nothing when dropped.
  // The texts of an rvalue are taken over rather than copied, except the
  // key: the seen set copies its bytes, and it stays in `incoming`.
  std::optional<uint64_t> push(Platform platform, Incoming&& incoming);
  std::optional<uint64_t> push(Platform platform, const Incoming& incoming) {
    return push(platform, Incoming(incoming));
  }

  void set_air(std::optional<Comment> comment);
  void next(bool repeat_switch);
  std::optional<Comment> find(uint64_t id) const;
  void dismiss(uint64_t id);
  void edit(uint64_t id, std::string_view new_text);
  void toggle_favourite(uint64_t id);
  void toggle_pin(uint64_t id);
  bool is_pinned_on_air() const;
  void block_author(uint64_t id);
  void set_status(size_t index, SourceStatus status);
  void set_avatar(const std::string& address, const std::string& path,
                  std::shared_ptr<const tavlin_media::Frame> picture);

  bool is_favourite(uint64_t id) const;
};

// The state behind its lock, shared by reference counting.
struct SharedState {
  std::mutex mutex;  // guards state
  State state;
};
using StateHandle = std::shared_ptr<SharedState>;
inline StateHandle make_state() { return std::make_shared<SharedState>(); }

// "%H:%M:%S" of the local wall clock now.
std::string local_time_text();

}  // namespace tavlin_4::model
