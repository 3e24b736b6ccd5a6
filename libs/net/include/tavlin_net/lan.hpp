#pragma once
// This computer's address on its local network, as other devices reach it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavlin_net {

// The IPv4 address of the interface the system would use to reach
// `target` (an IPv4 address literal) on `port`, in dotted form: a UDP
// socket bound to 0.0.0.0:0 is connected to the target (connecting a UDP
// socket sends nothing) and its local address read back. Nothing when the
// target is not an IPv4 literal or there is no route to it.
std::optional<std::string> lan_ip(std::string_view target, uint16_t port);

}  // namespace tavlin_net
