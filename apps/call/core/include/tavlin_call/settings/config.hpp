#pragma once
// Call's settings: one record stored whole as call-settings.json in the
// user's configuration folder (mode 0600: it holds the room secret, the slot
// tokens and the TURN password), and the values derived from it (invite
// addresses, ICE servers).
//
// CallConfig is a plain value without a lock; the engine keeps the live copy
// behind its config lock and hands copies to everyone else.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "call_server/messages.hpp"
#include "tavlin/error.hpp"
#include "tavlin/json.hpp"
#include "tavlin_media/source_kind.hpp"

namespace call::settings {

inline constexpr uint8_t SLOTS = 8;

enum class ServerMode : uint8_t { Local, Relay };

enum class Quality : uint8_t { Low, Standard, High };

// What a quality means both ways: what Call encodes for the guest and what
// the guest is asked to send.
struct QualityParams {
  uint32_t send_width = 1280;
  uint32_t send_height = 720;
  uint32_t send_bitrate = 1500000;  // bit/s, VP8 target
  uint32_t guest_height = 720;
  uint32_t guest_max_bitrate = 2500000;  // bit/s
};
QualityParams quality_params(Quality quality);
// The "quality" signal payload for the guest page.
tavlin::json::Value guest_message(Quality quality);

namespace feed {
struct Shared {
  friend bool operator==(const Shared&, const Shared&) = default;
};
struct Guest {
  uint8_t slot = 0;  // 8 or more shows black
  friend bool operator==(const Guest&, const Guest&) = default;
};
struct Multiview {
  friend bool operator==(const Multiview&, const Multiview&) = default;
};
struct Off {
  friend bool operator==(const Off&, const Off&) = default;
};
}  // namespace feed
// What one guest sees; the variant order is the declaration order.
using ReturnFeed = std::variant<feed::Shared, feed::Guest, feed::Multiview, feed::Off>;

struct SlotSettings {
  ReturnFeed feed = feed::Shared{};
  bool hears_show = true;
  Quality quality = Quality::Standard;
  std::string name;  // empty: the host gave none
  friend bool operator==(const SlotSettings&, const SlotSettings&) = default;
};

struct CallConfig;

// What loading found besides the record: texts for the window (an unreadable
// file kept aside, a failed first save).
struct Loaded;

struct CallConfig {
  ServerMode mode = ServerMode::Local;
  uint16_t port = 8443;
  std::string relay_url;
  std::string room;
  std::string secret;
  std::vector<std::string> tokens;
  std::string turn_url;
  std::string turn_user;
  std::string turn_pass;
  bool srt_enabled = true;
  uint16_t srt_base_port = 9001;
  tavlin_media::SourceKind return_source;  // TestPattern
  std::optional<std::string> microphone;
  std::vector<float> volumes;
  std::vector<SlotSettings> slot_settings;
  bool waiting_room = true;
  bool full_hd = false;
  std::filesystem::path record_dir;

  // A complete record with fresh room, secret and eight tokens.
  CallConfig();

  friend bool operator==(const CallConfig&, const CallConfig&) = default;

  // Reads the settings file (config_path()); see Loaded.
  static Loaded load();
  // The same from a given file; no path behaves as no configuration folder.
  static Loaded load_from(const std::optional<std::filesystem::path>& path);

  // Exactly 8 tokens, volumes and slot settings (cut from the end, or filled
  // with fresh tokens, 1.0 and defaults). Returns whether tokens were made.
  bool normalise();

  // The file's text: pretty JSON, 18 keys in order, no final line feed.
  // Fails only when a stored path is not UTF-8.
  tavlin::Result<std::string> to_text() const;
  static tavlin::Result<CallConfig> from_text(std::string_view text);

  // Writes the whole file (0600, atomically); the error says what failed.
  tavlin::Result<void> save_to(const std::filesystem::path& path) const;
  // save_to(config_path()); nothing without a path.
  tavlin::Result<void> save() const;

  // The address guests open, always ending in "/". `lan_host` is the text
  // form of the LAN address (Local mode), "localhost" when absent.
  std::string invite_base(const std::optional<std::string>& lan_host) const;
  std::string invite_base() const;  // asks lan_ip()
  std::string invite_link(uint8_t slot, const std::optional<std::string>& lan_host) const;
  std::string invite_link(uint8_t slot) const;

  // The public STUN server (left out when TAVLIN_TEST_NO_STUN=1), then the
  // TURN server when turn_url is not blank.
  std::vector<call_server::IceServer> ice_servers() const;

  uint32_t output_width() const { return full_hd ? 1920 : 1280; }
  uint32_t output_height() const { return full_hd ? 1080 : 720; }
};

struct Loaded {
  CallConfig config;
  std::vector<std::string> notices;
};

// <config dir>/tavlin/call-settings.json, or nothing without a config dir.
std::optional<std::filesystem::path> config_path();

// The address of the interface that carries the default route, as text, or
// nothing (no network). Sends no packet.
std::optional<std::string> lan_ip();

// The fresh prefix of a random token used for a slot's access token.
std::string new_slot_token();

}  // namespace call::settings
