#pragma once
// Viredo's settings record and its file social-settings.json.
//
// Reading is strict: one JSON object, known keys with their exact types,
// unknown keys skipped, any error rejects the whole document. Writing is
// pretty-printed with every key in declared order. The file holds
// credentials, so it is written 0600 through the atomic write helper.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavlin/error.hpp"
#include "tavlin_social/model/comment.hpp"
#include "tavlin_social/model/source_config.hpp"
#include "tavlin_social/poll/poll.hpp"
#include "tavlin_social/style/style.hpp"

namespace tavlin_4 {

// Values the services publish for anonymous access: the chat password of the
// Twitch chat login and Kick's public realtime key, used when its channel
// lookup gives none. Kept in the settings file so a changed value needs no
// new build; never logged.
inline constexpr std::string_view DEFAULT_TWITCH_PASSWORD = "BLUEFINCHX";
inline constexpr std::string_view DEFAULT_KICK_APP_KEY = "5d2c8e1b6f3a9e4d0c7b";

struct Saved {
  std::vector<std::pair<bool, model::SourceConfig>> sources;  // (enabled, record)
  std::string blocked;
  std::string only_keywords;
  std::string auto_approve;
  std::vector<model::BlockedUser> blocked_users;
  bool hide_votes = false;
  uint16_t port = 8088;
  uint32_t auto_secs = 8;
  bool repeat = false;
  style::OverlayStyle style;
  poll_::PollSpec poll;
  std::vector<model::Comment> favourites;
  bool lan = false;
  std::string web_key;
  std::string twitch_password{DEFAULT_TWITCH_PASSWORD};
  std::string kick_app_key{DEFAULT_KICK_APP_KEY};

  static tavlin::Result<Saved> from_json(std::string_view text);
  // The whole document, pretty-printed.
  std::string to_json() const;

  // Builds the document now and hands it to the background writer for
  // saved_path(); returns at once. Failures are logged and kept for the
  // window (take_save_failures).
  void save() const;
  void save_to(const std::filesystem::path& path) const;

  friend bool operator==(const Saved&, const Saved&) = default;
};

// <config>/tavlin/social-settings.json, or nothing without a config folder.
std::optional<std::filesystem::path> saved_path();

// Reads the settings at start. A missing file gives the defaults; a file
// that exists but cannot be read or parsed is kept aside (renamed to
// NAME.invalid-<time>) with a warning before the defaults are used, so the
// next save does not destroy it.
// When `kept_aside` is given it receives the name the file was kept under.
Saved load_saved(const std::optional<std::filesystem::path>& path,
                 std::optional<std::filesystem::path>* kept_aside = nullptr);

// A new access key: 128 bits from the operating system's random source as
// 32 lower-case hexadecimal digits.
std::string new_web_key();
// Fills an empty web_key with new_web_key(); true when it did (the caller
// then saves). A key read from the file, of any length, is kept.
bool ensure_web_key(Saved& saved);

// The settings at start: load_saved(), then a new access key when there is
// none, saved at once (so a missing, rejected or key-less file is replaced by
// a complete one; a complete file with a key is not rewritten).
// `kept_aside` names where an unreadable file was kept, for the window to
// tell the user.
struct Booted {
  Saved saved;
  std::optional<std::filesystem::path> kept_aside;
};
Booted boot_settings(const std::optional<std::filesystem::path>& path);

// Failed saves since the last call, oldest first, as texts for the window
// (each is logged too). At most 8 are kept; older ones are dropped.
std::vector<std::string> take_save_failures();

// Waits until every save handed to the writer so far has reached the disk
// (or failed), at most `limit`; true when they all did. For tests and
// orderly shutdown.
bool flush_saves(std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace tavlin_4
