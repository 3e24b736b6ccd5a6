#pragma once
// The host side of the signalling protocol: the hub's address, what the
// host does with each message from the hub, and the 2-second housekeeping.
// The WebSocket connection itself lives in the network module.
#include <optional>
#include <string>

#include "call_server/messages.hpp"
#include "tavlin_call/engine.hpp"

namespace call {

// ws://127.0.0.1:<port+1>/ws in Local mode; the invite base with https://
// turned into wss:// (http:// into ws://) and "ws" appended in Relay mode.
std::string hub_address(const CallConfig& config);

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
bool relay_is_unencrypted(const CallConfig& config);

// One message from the hub (slots of 8 or more are ignored).
void handle_server_message(Shared& shared, const call_server::ServerMessage& message);
// One guest "signal" payload.
void handle_guest_payload(Shared& shared, uint8_t slot, const tavlin::json::Value& payload);
// The 2-second tick: failed peers restarted, kept outputs expired, failed
// outputs replaced.
void housekeeping(Shared& shared);
// The connection to the hub ended (its senders already cleared): every
// guest gone (kept outputs run on), status Connecting.
void connection_ended(Shared& shared);

}  // namespace call
