#pragma once
// The signalling protocol between a host (Call), its guests (the guest page)
// and the hub: one JSON object per WebSocket text frame, tagged by its "type"
// key. Hosts and guests send ClientMessages; the hub sends ServerMessages.
// Writers produce compact JSON with "type" first and the fields in the order
// declared here; readers accept the keys in any order and ignore unknown ones.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tavlin/error.hpp"
#include "tavlin/json.hpp"

namespace call_server {

// Incoming messages above this size end the connection (bytes of one frame).
inline constexpr size_t MAX_MESSAGE_BYTES = 262144;
// Slots 0 to 7 carry guests; 8 to 255 are readable but never hold one.
inline constexpr uint8_t SLOT_COUNT = 8;

// One STUN or TURN server, in the browser's RTCIceServer shape, so the guest
// page hands the list to its peer connection unchanged.
struct IceServer {
  std::vector<std::string> urls;
  std::optional<std::string> username;    // left out of the JSON when absent
  std::optional<std::string> credential;  // likewise
  friend bool operator==(const IceServer&, const IceServer&) = default;
};

// The token a guest must present for one slot.
struct SlotToken {
  uint8_t slot = 0;
  std::string token;
  friend bool operator==(const SlotToken&, const SlotToken&) = default;
};

namespace client {
struct HostJoin {
  std::string room;
  std::string secret;
  std::vector<SlotToken> slots;
  std::vector<IceServer> ice_servers;
};
struct GuestJoin {
  std::string room;
  uint8_t slot = 0;
  std::string token;
  std::string name;
};
struct Signal {
  uint8_t slot = 0;
  tavlin::json::Value payload;  // any JSON value, carried unchanged
};
struct Kick {
  uint8_t slot = 0;
  bool reject = false;  // true: refused from the waiting room ("rejected")
};
struct Chat {
  uint8_t slot = 0;
  std::string text;
};
}  // namespace client

// Client to hub; the variant order is the protocol's.
using ClientMessage =
    std::variant<client::HostJoin, client::GuestJoin, client::Signal, client::Kick, client::Chat>;

namespace server {
struct HostReady {};
struct GuestReady {
  std::vector<IceServer> ice_servers;
  bool host_online = false;
};
struct GuestJoined {
  uint8_t slot = 0;
  std::string name;
};
struct GuestLeft {
  uint8_t slot = 0;
};
struct HostOnline {};
struct HostLeft {};
struct Kicked {};
struct Rejected {};
struct Signal {
  uint8_t slot = 0;
  tavlin::json::Value payload;
};
struct Chat {
  uint8_t slot = 0;
  std::string text;
};
struct Error {
  std::string code;  // one of the codes below
};
}  // namespace server

// Hub to client; the variant order is the protocol's.
using ServerMessage = std::variant<server::HostReady, server::GuestReady, server::GuestJoined,
                                   server::GuestLeft, server::HostOnline, server::HostLeft, server::Kicked,
                                   server::Rejected, server::Signal, server::Chat, server::Error>;

// The codes of server::Error.
namespace codes {
inline constexpr std::string_view ROOM_TAKEN = "room-taken";
inline constexpr std::string_view NO_ROOM = "no-room";
inline constexpr std::string_view BAD_LINK = "bad-link";
inline constexpr std::string_view NOT_ALLOWED = "not-allowed";
inline constexpr std::string_view BAD_MESSAGE = "bad-message";
// The hub holds as many rooms as it may: a host-join for a new room is refused.
inline constexpr std::string_view SERVER_FULL = "server-full";
// The connection sent frames faster than the hub takes them; it is closed.
inline constexpr std::string_view TOO_FAST = "too-fast";
}  // namespace codes

// The kebab-case "type" of a message.
std::string_view type_name(const ClientMessage& message);
std::string_view type_name(const ServerMessage& message);

// Reads one frame's text. Fails (with a text for logs and tests only) when the
// text is not exactly one JSON value, nests deeper than 128, is not an object,
// has no "type", two "type" keys, an unknown type, or a field that is
// missing, given twice or of the wrong JSON type.
tavlin::Result<ClientMessage> read_client_message(std::string_view text);
tavlin::Result<ServerMessage> read_server_message(std::string_view text);

// Compact JSON text of one frame.
std::string write_message(const ClientMessage& message);
std::string write_message(const ServerMessage& message);

// ---- signal payloads ------------------------------------------------------
// The hub never looks into a payload; these are for the host (Call) and for
// tests that play the guest page. Keys inside payloads are camelCase where
// the browser defines them (sdpMLineIndex, maxBitrate).
namespace payload {
struct Offer {  // host to guest
  std::string sdp;
};
struct Answer {  // guest to host
  std::string sdp;
};
struct Ice {  // both ways
  std::string candidate;
  uint32_t sdp_mline_index = 0;
};
struct State {  // host to guest
  bool admitted = false;
  bool talkback = false;
  std::optional<std::string> name;  // written as null when absent
};
struct Quality {  // host to guest
  uint32_t height = 720;
  uint32_t max_bitrate = 2500000;  // bits per second
};
struct Mute {};     // host to guest
struct Restart {};  // guest to host
struct Media {      // guest to host
  bool screen = false;
};
}  // namespace payload

using SignalPayload = std::variant<payload::Offer, payload::Answer, payload::Ice, payload::State,
                                   payload::Quality, payload::Mute, payload::Restart, payload::Media>;

// The payload as a JSON object with "kind" and its keys in ascending byte
// order of their names (the host's writing order).
tavlin::json::Value payload_value(const SignalPayload& payload);

// Reads a received payload the lenient way both clients do: nothing for a
// non-object, a missing or unknown "kind", an "offer"/"answer" whose sdp is
// not a string, or an "ice" whose candidate is empty or not a string. A
// missing, negative or non-integer sdpMLineIndex reads as 0 (cut to 32 bits),
// a non-boolean screen/admitted/talkback as false, and a missing, zero or
// non-numeric quality value as 720 / 2500000.
std::optional<SignalPayload> read_payload(const tavlin::json::Value& value);

}  // namespace call_server
