#pragma once
// The record of one live comment and the small types around it.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavlin_4::model {

// The numeric value (0..7) is the declared order.
enum class Platform : uint8_t { Twitch, YouTube, Facebook, Bluesky, Kick, Rss, Irc, Manual };
inline constexpr int PLATFORM_COUNT = 8;

// Text form used in keys and the settings file: "Twitch" ... "Manual".
std::string_view platform_name(Platform p);
// Display label: "RSS", "IRC", "Tavlin" for Manual, else the name.
std::string_view label(Platform p);
std::optional<Platform> platform_from_name(std::string_view name);

struct Comment {
  uint64_t id = 0;
  Platform platform = Platform::Manual;
  std::string user;                        // author key: platform identity, or the lower-cased display name
  std::string author;                      // display name, at most 60 characters
  std::string username;                    // handle, may be empty, at most 60 characters
  std::string text;                        // at most 400 characters, never blank
  std::string time;                        // local "%H:%M:%S" of arrival
  std::optional<std::string> avatar;       // http(s) address only
  std::optional<std::string> avatar_path;  // cached copy, set by the avatar task
  std::optional<std::string> photo;

  // One or two upper-cased initials of the author, or "?".
  std::string initials() const;

  friend bool operator==(const Comment&, const Comment&) = default;
};

// What a connector hands to State::push; every text is raw.
struct Incoming {
  std::string key;  // de-duplication key, one per platform message
  std::string user;
  std::string author;
  std::string username;
  std::string text;
  std::optional<std::string> avatar;
  std::optional<std::string> photo;
};

struct BlockedUser {
  Platform platform = Platform::Manual;
  std::string user;
  std::string name;
  friend bool operator==(const BlockedUser&, const BlockedUser&) = default;
};

struct Connecting {
  friend bool operator==(const Connecting&, const Connecting&) = default;
};
struct Connected {
  friend bool operator==(const Connected&, const Connected&) = default;
};
struct Failed {
  std::string text;
  friend bool operator==(const Failed&, const Failed&) = default;
};
using SourceStatus = std::variant<Connecting, Connected, Failed>;

// Word lists are lower case without empty entries (made by text::split_words).
struct Rules {
  std::vector<std::string> blocked;
  std::vector<BlockedUser> blocked_users;
  std::vector<std::string> only_keywords;
  std::vector<std::string> auto_approve;
  bool hide_votes = false;
};

// Process-wide comment ids; the first is 1.
extern std::atomic<uint64_t> NEXT_ID;
// Raises NEXT_ID to at least `floor` (never lowers it).
void raise_next_id(uint64_t floor);

// Tab and line feed become a space, other C0 controls and U+007F..U+009F are
// dropped; stops after max_chars kept characters. Nothing is trimmed.
std::string clean(std::string_view text, size_t max_chars);
// The same, keeping the string itself when nothing changes.
std::string clean(std::string&& text, size_t max_chars);
// The same, on the string itself (untouched when nothing changes).
void clean_in_place(std::string& text, size_t max_chars);

}  // namespace tavlin_4::model
