#pragma once
// One configured comment source. Every field is text as typed (trimmed).
// api_key and access_token are credentials: never shown, never logged.
#include <string>
#include <variant>

#include "tavlin/error.hpp"
#include "tavlin/json.hpp"

namespace tavlin_4::model {

struct TwitchSource {
  std::string channel;
  friend bool operator==(const TwitchSource&, const TwitchSource&) = default;
};
struct YouTubeSource {
  std::string video, api_key;
  friend bool operator==(const YouTubeSource&, const YouTubeSource&) = default;
};
struct FacebookSource {
  std::string live_video_id, access_token;
  friend bool operator==(const FacebookSource&, const FacebookSource&) = default;
};
struct BlueskySource {
  std::string query;
  friend bool operator==(const BlueskySource&, const BlueskySource&) = default;
};
struct KickSource {
  std::string channel;
  friend bool operator==(const KickSource&, const KickSource&) = default;
};
struct RssSource {
  std::string url;
  friend bool operator==(const RssSource&, const RssSource&) = default;
};
struct IrcSource {
  std::string server, channel;
  friend bool operator==(const IrcSource&, const IrcSource&) = default;
};

// Variant order is the declared order of the seven kinds.
using SourceConfig = std::variant<TwitchSource, YouTubeSource, FacebookSource, BlueskySource, KickSource,
                                  RssSource, IrcSource>;

// The label of the sources list: "#channel", "channel @ server", else the
// first field. Never shows a credential.
std::string summary(const SourceConfig& config);

// {"Twitch":{"channel":"..."}}; exactly one member naming the variant.
void write_json(tavlin::json::Writer& w, const SourceConfig& config);
tavlin::Result<SourceConfig> source_from_json(const tavlin::json::Value& v);

}  // namespace tavlin_4::model
