#pragma once
// The one moderation state of the program, shared by the window, the
// connector tasks, the overlay server and the avatar task.
//
// Locking: everything in State is guarded by SharedState::mutex. Every user
// locks, calls one operation (or builds one answer) and unlocks; nobody holds
// the lock across I/O, a timer or a co_await. Nothing here does I/O or fails.
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tavlin_social/model/comment.hpp"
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
class SeenKeys {
 public:
  explicit SeenKeys(size_t limit = SEEN_MAX) : limit_(limit < 1 ? 1 : limit) {}
  // A copy rebuilds its own order (the pointers must point into its own set);
  // a move keeps the nodes, so the pointers stay valid.
  SeenKeys(const SeenKeys& other);
  SeenKeys& operator=(const SeenKeys& other);
  SeenKeys(SeenKeys&&) noexcept = default;
  SeenKeys& operator=(SeenKeys&&) noexcept = default;

  // True when the key was new (and is now remembered).
  bool insert(std::string key);
  size_t count(const std::string& key) const { return keys_.count(key); }
  bool contains(const std::string& key) const { return keys_.contains(key); }
  size_t size() const { return keys_.size(); }
  bool empty() const { return keys_.empty(); }
  size_t limit() const { return limit_; }

 private:
  size_t limit_;
  std::unordered_set<std::string> keys_;
  // Insertion order; elements of an unordered_set keep their address across
  // rehashing, so these point into keys_.
  std::deque<const std::string*> order_;
};

struct AvatarEntry {
  std::string path;
  std::shared_ptr<const tavlin_media::Frame> picture;  // 128x128 RGBA
};

struct State {
  std::deque<Comment> feed;        // newest first, at most FEED_MAX unpinned-bounded
  std::vector<Comment> queue;      // air order; each id at most once
  std::vector<Comment> favourites; // most recently marked first
  std::vector<Comment> history;    // oldest first; at most HISTORY_MAX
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
  std::optional<uint64_t> push(Platform platform, Incoming incoming);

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
