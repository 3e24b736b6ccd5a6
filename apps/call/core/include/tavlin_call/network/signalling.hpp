#pragma once
// The host side of the signalling protocol: the hub's address, what the
// host sends and does with each message from the hub, guest peers started
// on request, and the 2-second housekeeping. The WebSocket connection
// itself is network.hpp.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "call_server/messages.hpp"
#include "tavlin/json.hpp"
#include "tavlin_call/engine/shared.hpp"
#include "tavlin_call/settings/config.hpp"

namespace call::network {

// A guest's "restart" request rebuilds a peer older than this.
inline constexpr std::chrono::seconds RESTART_MIN_AGE{3};
// Housekeeping rebuilds a failed peer older than this.
inline constexpr std::chrono::seconds FAILED_RESTART_AGE{6};

// ws://127.0.0.1:<port+1>/ws in Local mode; the invite base with https://
// turned into wss:// (http:// into ws://) and "ws" appended in Relay mode.
std::string hub_address(const settings::CallConfig& config);

struct WsUrl {
  bool tls = false;
  std::string host;
  std::string port;
  std::string target;  // path and query, at least "/"
};
// Only ws:// and wss:// addresses with a host.
std::optional<WsUrl> parse_ws_url(const std::string& url);

// A relay reached over plain http:// on another machine: secret, tokens and
// the TURN password cross the network unencrypted.
bool relay_is_unencrypted(const settings::CallConfig& config);

// Queues a message for the hub; dropped while no connection exists.
void send_server(engine::Shared& shared, call_server::ClientMessage message);
// The "state" payload for the slot's guest, when the slot has a peer.
void send_state(engine::Shared& shared, uint8_t slot);
call_server::client::HostJoin host_join(const settings::CallConfig& config);

// Builds a peer outside any lock and stores it (nothing while the peer
// signal channel is closed). A failure becomes the slot's error.
void start_peer(engine::Shared& shared, uint8_t slot);

// One message from the hub (slots of 8 or more are ignored).
void handle_server_message(engine::Shared& shared, const call_server::ServerMessage& message);
// One guest "signal" payload.
void handle_guest_payload(engine::Shared& shared, uint8_t slot, const tavlin::json::Value& payload);
// The 2-second tick: failed peers restarted, kept outputs expired, failed
// outputs replaced.
void housekeeping(engine::Shared& shared);
// The connection to the hub ended (its senders already cleared): every
// guest gone (kept outputs run on), status Connecting.
void connection_ended(engine::Shared& shared);

}  // namespace call::network
