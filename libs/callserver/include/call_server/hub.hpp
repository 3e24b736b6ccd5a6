#pragma once
// The signalling hub: rooms with one host and up to eight guests (slots 0 to
// 7), who may join, and the relaying of "signal" and "chat" between the host
// and the guest of one slot. Everything is in memory; the hub knows nothing
// of media and never looks into signal payloads.
//
// The hub is shared (std::shared_ptr) by its owner, the web server and every
// connection. A connection is a Session: its id, its role and its Outbox (the
// bounded queue of frames that its writer sends). Hub::on_text handles one
// incoming frame; Hub::close_session runs the departure steps.
//
// Locks: rooms_mutex_ guards the room tables; it is held for the whole
// handling of one message, so every connection receives the hub's messages in
// the order the hub produced them. subscribers_mutex_ guards the connection
// counter and the shutdown subscribers. The two are never held together, and
// no network write happens under either: sending means Outbox::push, which
// never waits.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "call_server/messages.hpp"

namespace call_server {

// Longest texts a join may carry, in bytes: room name, secret and each slot
// token (Call sends 12, 32 and 16 characters), and all the strings of a
// host-join's ICE server list together. A longer one makes the frame
// unreadable: "error" "bad-message".
inline constexpr size_t MAX_ROOM_BYTES = 64;
inline constexpr size_t MAX_SECRET_BYTES = 128;
inline constexpr size_t MAX_TOKEN_BYTES = 128;
inline constexpr size_t MAX_ICE_SERVER_BYTES = 8192;

// Limits of one hub. The defaults suit a relay that faces the internet.
struct HubLimits {
  // Rooms with a host or guests; a host-join that would open one more gets
  // "error" "server-full".
  size_t max_rooms = 10000;
  // A room that empties stays bound to its secret this long, so nobody else
  // can claim its name while guests still hold its links.
  // That is for a real reservation, a room a guest has joined. A room that
  // never had a guest holds no links anyone uses yet: it stays bound only
  // briefly (a host's reconnect), so rooms opened and left in bulk drain
  // within seconds instead of filling the table for a day.
  std::chrono::seconds room_hold = std::chrono::hours(24);
  std::chrono::seconds empty_room_hold = std::chrono::seconds(10);
  // Rooms and emptied rooms still bound to their secret, together, at most,
  // by count and by the bytes their entries take (estimated). Every room
  // keeps its place from the moment it opens, so a room that empties always
  // finds one and no hold is ever pushed out: when the table is full, a
  // host-join that would open a new room gets "server-full".
  size_t max_held_rooms = 100000;
  size_t max_held_bytes = 32u << 20;
  // Rooms opened from one client address (IPv6: one /64) that are still open
  // or held, at most; one more gets "server-full". A host taking back its
  // own held room (right secret) is never refused by this count.
  size_t max_rooms_per_client = 16;
  // Per connection: frames and bytes waiting to be sent. A connection whose
  // queue would grow past either is a reader too slow to keep: it is dropped.
  size_t max_queued_frames = 1024;
  size_t max_queued_bytes = 8u << 20;
  // Frames one connection may send: a bucket of `message_burst` frames,
  // refilled at `messages_per_second`. One more frame is answered with
  // "error" "too-fast" and the connection is closed.
  double messages_per_second = 10;
  double message_burst = 400;
  // A WebSocket that has not joined a room by then is closed.
  std::chrono::milliseconds join_timeout = std::chrono::seconds(30);
  // A WebSocket that sends nothing (not even a pong to our ping, sent half
  // way) for this long is closed.
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(60);
};

// One frame waiting to be sent.
struct OutFrame {
  std::string text;
  bool close_after = false;  // "kicked" / "rejected": close the WebSocket after it
};

// The outgoing queue of one connection, bounded. Any thread may push; the
// connection's writer pops. Overflow policy: the connection is dropped (the
// queue closes, marked overflowed, and the writer ends the connection).
class Outbox {
 public:
  enum class Push { Queued, Closed, Overflow };

  Outbox(size_t max_frames, size_t max_bytes) : max_frames_(max_frames), max_bytes_(max_bytes) {}

  // Called, without the queue's lock, when the queue turns non-empty or
  // closes; the writer then looks again. Set once before the first push.
  void set_wake(std::function<void()> wake) { wake_ = std::move(wake); }

  // Never waits. A closed queue drops the frame.
  Push push(OutFrame frame);
  std::optional<OutFrame> pop();
  // Drops what is queued; later pushes are dropped too.
  void close();
  bool closed() const;
  bool overflowed() const;
  size_t size() const;

 private:
  void wake();

  mutable std::mutex mutex_;  // guards the fields below
  std::deque<OutFrame> queue_;
  size_t bytes_ = 0;
  bool closed_ = false;
  bool overflowed_ = false;
  const size_t max_frames_;
  const size_t max_bytes_;
  std::function<void()> wake_;  // set before use, then read-only
};

// A connection's role: set once by its first accepted join.
namespace role {
struct NotJoined {};
struct Host {
  std::string room;
};
struct Guest {
  std::string room;
  uint8_t slot = 0;
};
// The connection held a role that another connection has since taken (a
// newer host, a newer guest in its slot) or that the host ended (kick). It
// may send nothing more.
struct Revoked {};
}  // namespace role
using Role = std::variant<role::NotJoined, role::Host, role::Guest, role::Revoked>;

// The hub's view of one connection. Owned by the connection's task; only
// that task passes it to the hub.
struct Session {
  uint64_t id = 0;
  std::shared_ptr<Outbox> out;
  Role role;
  // The client's address key (client_key.hpp): rooms are counted per key.
  std::string client;
  // The connection's frame allowance (HubLimits::message_burst when it
  // opens) as of `tokens_at`; `too_fast` once it went over: the hub reads
  // nothing more from it and its writer closes it.
  double tokens = 0;
  std::chrono::steady_clock::time_point tokens_at{};
  bool too_fast = false;

  bool joined() const {
    return std::holds_alternative<role::Host>(role) || std::holds_alternative<role::Guest>(role);
  }
};

class Hub : public std::enable_shared_from_this<Hub> {
 public:
  explicit Hub(HubLimits limits = {});
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  // A new, empty hub (no rooms, counter at 0, not shut down).
  static std::shared_ptr<Hub> make(HubLimits limits = {});

  const HubLimits& limits() const { return limits_; }

  // A new connection from the client whose address key (client_key) is
  // `client`: the next id (the first is 1) and an empty outbox. Connections
  // whose address is unknown pass "" and share one count.
  Session open_session(std::string client = {});
  // One incoming text frame: read as a ClientMessage and handled, or
  // answered with "error" "bad-message".
  void on_text(Session& session, std::string_view text);
  void handle(Session& session, ClientMessage message);
  // The departure steps of a connection that ended, whatever ended it.
  void close_session(Session& session);

  // Ends every connection: sets the flag and calls every subscriber. A
  // connection that subscribes after that is told at once.
  void shutdown();
  bool is_shut_down() const { return shut_down_.load(std::memory_order_acquire); }
  // Calls `on_shutdown` once when the hub shuts down (at once when it already
  // has). The subscription ends when the returned handle is dropped; the
  // callback must not call back into the hub's subscription functions.
  std::shared_ptr<void> subscribe_shutdown(std::function<void()> on_shutdown);

  // For tests and status: rooms with a host or guests, and emptied rooms
  // still bound to their secret.
  size_t room_count() const;
  size_t held_room_count() const;

  // The clock used for room holds; tests may move it.
  using Clock = std::chrono::steady_clock;
  void set_clock_for_tests(std::function<Clock::time_point()> now) { now_ = std::move(now); }

 private:
  struct GuestEntry {
    uint64_t id = 0;
    std::shared_ptr<Outbox> out;
    std::string name;
    std::string token;  // the token it joined with
  };
  struct HostEntry {
    uint64_t id = 0;
    std::shared_ptr<Outbox> out;
  };
  struct Room {
    std::string secret;
    std::vector<IceServer> ice_servers;
    std::map<uint8_t, std::string> tokens;  // slots 0 to 7 only
    std::map<uint8_t, GuestEntry> guests;
    std::optional<HostEntry> host;
    std::string client;     // key of the address that opened it
    bool reserved = false;  // a guest has joined it: held for the full time
  };
  using ExpiryKey = std::pair<Clock::time_point, uint64_t>;  // (until, sequence number)
  struct Held {
    std::string secret;
    std::string client;  // key of the address that opened the room
    ExpiryKey expiry;
    bool reserved = false;
  };

  void host_join(Session& s, const client::HostJoin& m);
  void host_rejoin(Session& s, Room& room, const client::HostJoin& m);
  void guest_join(Session& s, const client::GuestJoin& m);
  void signal(Session& s, client::Signal m);
  void kick(Session& s, const client::Kick& m);
  void chat(Session& s, const client::Chat& m);

  // The room whose role `s` holds now, or nullptr after revoking the role.
  Room* current_room(Session& s);
  // A new room for `s`, taking the place of its hold when `held` is one;
  // nullptr after answering "server-full".
  Room* open_room(Session& s, const std::string& name, std::unordered_map<std::string, Held>::iterator held);
  void remove_room(const std::string& name, Room& room);
  void forget_expired_holds();
  void forget_hold(std::unordered_map<std::string, Held>::iterator held);
  // A place in the room table (count, bytes, the client's count), taken when
  // a room opens and given back when it or its hold ends.
  static size_t place_bytes(const std::string& name, const std::string& client);
  void take_place(const std::string& name, const std::string& client);
  void give_back_place(const std::string& name, const std::string& client);

  static std::map<uint8_t, std::string> token_map(const std::vector<SlotToken>& slots);
  void send(const std::shared_ptr<Outbox>& to, const ServerMessage& m, bool close_after = false);

  const HubLimits limits_;
  std::atomic<bool> shut_down_{false};
  std::function<Clock::time_point()> now_;

  // Guards rooms_, held_, expiry_, held_seq_, places_, place_bytes_, per_client_.
  mutable std::mutex rooms_mutex_;
  std::unordered_map<std::string, Room> rooms_;
  std::unordered_map<std::string, Held> held_;
  std::map<ExpiryKey, std::string> expiry_;  // one entry per hold: its name, by expiry
  uint64_t held_seq_ = 0;
  size_t places_ = 0;                                   // rooms_.size() + held_.size()
  size_t place_bytes_ = 0;                              // sum of place_bytes over them
  std::unordered_map<std::string, size_t> per_client_;  // rooms and holds per client key; no zeros

  std::mutex subscribers_mutex_;  // guards counter_, subscribers_
  uint64_t counter_ = 0;
  struct Subscriber;
  std::vector<std::weak_ptr<Subscriber>> subscribers_;
};

// Whether a and b hold the same bytes. The time taken depends on the two
// lengths only, never on the contents or where they differ: used for room
// secrets and slot tokens, which a client could otherwise guess byte by byte.
bool constant_time_equal(std::string_view a, std::string_view b);

// A chat line cleaned: control characters removed (line feeds stay), at most
// 1000 characters kept, white space trimmed at both ends. Nothing when
// nothing is left.
std::optional<std::string> clean_chat(std::string_view text);

// A guest's display name: control characters removed (line feeds too), at
// most 40 characters kept, nothing trimmed.
std::string clean_name(std::string_view name);

// One public STUN server on port 19302.
std::vector<IceServer> default_ice_servers();

}  // namespace call_server
