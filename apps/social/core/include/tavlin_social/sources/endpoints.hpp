#pragma once
// The services' public endpoints, in one table. Tests point a service at a
// local fake with its TAVLIN_TEST_* variable; the defaults never change.
#include <string>

namespace tavlin_4::sources {

enum class Service { Twitch, YouTube, Facebook, Bluesky, Kick, KickPusher };

// The base address (scheme, host, optional port; no trailing "/"). The
// Pusher address holds "{cluster}" where the cluster name goes.
std::string endpoint(Service service);

}  // namespace tavlin_4::sources
