/*
 * Gives the base URL for a service: the value of its test environment variable when that is set,
 * otherwise the built-in fallback. The environment is read on each call, so nothing is cached
 * between lookups.
 */
#include "tavlin_social/sources/endpoints.hpp"

#include <cstdlib>
#include <string_view>

namespace tavlin_4::sources {

namespace {

struct Entry {
  Service service;
  const char* variable;  // test override
  const char* fallback;
};

constexpr Entry TABLE[] = {
    {Service::Twitch, "TAVLIN_TEST_TWITCH_URL", "wss://irc-ws.chat.twitch.tv:443"},
    {Service::YouTube, "TAVLIN_TEST_YOUTUBE_URL", "https://www.googleapis.com"},
    {Service::Facebook, "TAVLIN_TEST_FACEBOOK_URL", "https://graph.facebook.com"},
    {Service::Bluesky, "TAVLIN_TEST_BLUESKY_URL", "https://public.api.bsky.app"},
    {Service::Kick, "TAVLIN_TEST_KICK_URL", "https://kick.com"},
    {Service::KickPusher, "TAVLIN_TEST_KICK_PUSHER_URL", "wss://ws-{cluster}.pusher.com"},
};

}  // namespace

std::string endpoint(Service service) {
  for (const auto& e : TABLE) {
    if (e.service != service) continue;
    const char* over = std::getenv(e.variable);
    // A variable that is set but empty counts as unset.
    std::string_view base = (over && *over) ? over : e.fallback;
    while (base.ends_with('/')) base.remove_suffix(1);
    return std::string(base);
  }
  // Reached only by a service without a row in TABLE.
  return {};
}

}  // namespace tavlin_4::sources
