#pragma once
// Saved moments and the lists that hold them, in memory only.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavlin_replay/store/bytes.hpp"

namespace tavlin_3::events {

using store::Bytes;

struct Angle {
  std::string name;                         // the camera's name at saving
  std::vector<std::optional<Bytes>> video;  // one JPEG per tick, or nothing
  std::vector<std::optional<Bytes>> audio;  // one PCM tick per tick, or nothing
  uint64_t camera = 0;
};

struct Event {
  std::string name;
  std::vector<std::string> tags;  // at most 12, unique without ASCII case
  std::vector<Angle> angles;      // camera order at saving
  std::chrono::system_clock::time_point time;
  int32_t utc_offset_secs = 0;  // of the local time at saving
  uint64_t id = 0;
  uint64_t camera = 0;  // default angle
  uint64_t length = 0;  // ticks
  uint64_t start = 0;   // first tick
  uint8_t rating = 0;   // 0..5
};

struct EventList {
  std::string name;
  std::vector<Event> events;
  uint64_t id = 0;
};

struct ListInfo {
  std::string name;
  size_t count = 0;
  uint64_t id = 0;
  friend bool operator==(const ListInfo&, const ListInfo&) = default;
};

inline constexpr size_t kMaxLists = 20;
inline constexpr size_t kMaxTags = 12;

struct Library {
  std::vector<EventList> lists;
  uint64_t active = 0;
  uint64_t last_id = 1;
  uint64_t moment_no = 0;

  // A library with its first list ("List 1"), active.
  static Library make();

  uint64_t next_id() { return ++last_id; }
  // Appends "List <n>" and makes it active; nothing at 20 lists.
  std::optional<uint64_t> add_list();
  void move_within(size_t list, size_t from, size_t to);
  // Search rule: rating at least min_rating and every word (leading '#'
  // removed, lower-cased) inside the lower-cased name or a tag.
  static bool filtered(const Event& event, std::string_view search, uint8_t min_rating);

  const Event* find(uint64_t id) const;
  Event* find(uint64_t id);
  // (list index, moment index) of the first moment with the id.
  std::optional<std::pair<size_t, size_t>> locate(uint64_t id) const;
  EventList* list(uint64_t id);
  std::vector<ListInfo> infos() const;
};

// The tag list a typed text gives: split at '#', ',' and ';', white space
// collapsed, duplicates (ASCII case ignored) and tags past the twelfth dropped.
std::vector<std::string> parse_tags(std::string_view text);

}  // namespace tavlin_3::events
