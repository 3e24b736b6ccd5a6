// What the host sends the hub and does with its messages, guest peers, and
// the housekeeping tick.
#include "tavlin_call/network/signalling.hpp"

#include "tavlin/log.hpp"
#include "tavlin/util.hpp"
#include "tavlin_call/outputs/outputs.hpp"

namespace call::network {

namespace msg = call_server::server;
namespace status = engine::status;
using engine::Instant;
using engine::OutputStatus;
using engine::PeerParams;
using engine::Shared;
using engine::Slot;
using engine::SlotsLock;
using outputs::ensure_outputs;
using outputs::stop_output;
using settings::CallConfig;
using settings::Quality;
using settings::ServerMode;
using settings::SLOTS;

namespace {
spdlog::logger& log() { return tavlin::log::logger("call::signalling"); }

void replace_first(std::string& s, std::string_view from, std::string_view to) {
  size_t at = s.find(from);
  if (at != std::string::npos) s.replace(at, from.size(), to);
}
}  // namespace

// "ws" is joined directly to the base, which therefore has to end in a slash. In Local mode the
// client uses the plain loopback port, one above the configured one, as Network::start() binds it.
std::string hub_address(const CallConfig& config) {
  if (config.mode == ServerMode::Local) return fmt::format("ws://127.0.0.1:{}/ws", uint16_t(config.port + 1));
  std::string base = config.invite_base(std::nullopt);
  replace_first(base, "https://", "wss://");
  replace_first(base, "http://", "ws://");
  return base + "ws";
}

// Splits an address with a lower-case ws or wss scheme into host, port and target, or returns
// nothing. For "host:9000/ws" after the scheme it gives "host", "9000" and "/ws". Without a port
// the scheme decides, 80 or 443; without a slash the target is "/".
std::optional<WsUrl> parse_ws_url(const std::string& url) {
  WsUrl out;
  std::string_view rest;
  if (url.starts_with("wss://")) {
    out.tls = true;
    rest = std::string_view(url).substr(6);
  } else if (url.starts_with("ws://")) {
    rest = std::string_view(url).substr(5);
  } else {
    return std::nullopt;
  }
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  out.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (authority.empty()) return std::nullopt;
  std::string_view host = authority, port;
  if (authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // Brackets keep the colons of an IPv6 address out of the port search: in [::1]:9000 close is
    // 4, so the host is ::1 and the port starts at index 6.
    host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return std::nullopt;
      port = authority.substr(close + 2);
    }
  } else if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  if (!port.empty() && port.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  out.host = std::string(host);
  out.port = port.empty() ? (out.tls ? "443" : "80") : std::string(port);
  return out;
}

// A loopback relay does not count, since its traffic stays on this machine. An address that does
// not parse gives false as well; connect_and_run() reports that one.
bool relay_is_unencrypted(const CallConfig& config) {
  if (config.mode != ServerMode::Relay) return false;
  auto url = parse_ws_url(hub_address(config));
  if (!url || url->tls) return false;
  return !(url->host == "localhost" || url->host.starts_with("127.") || url->host == "::1");
}

// Copies the channel pointer under the lock and pushes after releasing it, so the push does not
// run with signal_mutex held. Without a connection the message is dropped, not kept for the next
// one.
void send_server(Shared& shared, call_server::ClientMessage message) {
  std::shared_ptr<SignalChannel> tx;
  {
    std::lock_guard l(shared.signal_mutex);
    tx = shared.signal_sender;
  }
  if (tx) tx->push(std::move(message));
}

// Sends nothing while the slot has no peer, so a caller has to start the peer first. A name saved
// in the slot settings wins over the one the guest gave. Config and slots are locked in turn, not
// together.
void send_state(Shared& shared, uint8_t slot) {
  if (slot >= SLOTS) return;
  std::string saved;
  {
    std::lock_guard l(shared.config_mutex);
    saved = shared.config.slot_settings[slot].name;
  }
  call_server::payload::State state;
  {
    SlotsLock slots(shared);
    Slot& s = slots[slot];
    if (!s.peer) return;
    state.admitted = s.admitted;
    if (!saved.empty())
      state.name = saved;
    else
      state.name = s.guest_name;
  }
  state.talkback = shared.talkback_slot() == slot;
  send_server(shared, call_server::client::Signal{slot, call_server::payload_value(state)});
}

call_server::client::HostJoin host_join(const CallConfig& config) {
  call_server::client::HostJoin m;
  m.room = config.room;
  m.secret = config.secret;
  for (size_t i = 0; i < config.tokens.size(); ++i) m.slots.push_back({uint8_t(i), config.tokens[i]});
  m.ice_servers = config.ice_servers();
  return m;
}

// Builds a new peer and puts it in place of the current one. It is made before SlotsLock is taken,
// so the slots stay usable meanwhile. Without a hub connection the old peer is left as it is; a
// failed build leaves the slot with no peer.
void start_peer(Shared& shared, uint8_t slot) {
  if (slot >= SLOTS) return;
  std::shared_ptr<PeerSignalChannel> signals;
  {
    std::lock_guard l(shared.peer_signal_mutex);
    signals = shared.peer_signal_sender;
  }
  if (!signals) return;
  CallConfig config = shared.config_copy();
  PeerParams params;
  params.slot = slot;
  params.ice_servers = config.ice_servers();
  params.quality = config.slot_settings[slot].quality;
  params.width = config.output_width();
  params.height = config.output_height();
  params.signals = signals;
  auto peer = shared.deps.make_peer
                  ? shared.deps.make_peer(params)
                  : tavlin::Result<std::shared_ptr<media::GuestPeer>>(tavlin::fail("no peers here"));
  SlotsLock slots(shared);
  Slot& s = slots[slot];
  // Set when the build failed too: the restart checks in handle_guest_payload() and housekeeping()
  // measure their minimum age from this attempt.
  s.peer_started = shared.now();
  if (s.peer) s.trash.push_back(std::move(s.peer));
  s.peer.reset();
  if (peer) {
    // An earlier build failure stays until this peer connects.
    s.peer = std::move(*peer);
  } else {
    std::string text = peer.error().to_string();
    // Logged as the engine's, where peers were started before.
    tavlin::log::logger("call::engine").error("guest {}: {}", unsigned(slot), text);
    s.peer_error = text;
  }
}

namespace {

void guest_joined(Shared& sh, uint8_t slot, const std::string& name) {
  bool waiting_room;
  {
    std::lock_guard l(sh.config_mutex);
    waiting_room = sh.config.waiting_room;
  }
  Instant now = sh.now();
  {
    SlotsLock slots(sh);
    Slot& s = slots[slot];
    // A returning guest skips the waiting room in two cases: already admitted with a peer still in
    // the slot, or inside the rejoin window. With rejoin_until at 60 s, a join at 59 s is let in,
    // while one at 60 s goes by the waiting_room setting.
    bool back = (s.admitted && s.peer) || (s.rejoin_until && now < *s.rejoin_until);
    s.admitted = back || !waiting_room;
    s.rejoin_until.reset();
    s.guest_name = name;
    s.joined_at = now;
    s.screen = false;
  }
  // The peer has to come first: send_state() sends nothing without one, and with rejoin_until
  // cleared above wants_output() needs one too.
  start_peer(sh, slot);
  ensure_outputs(sh);
  send_state(sh, slot);
  Quality q;
  {
    std::lock_guard l(sh.config_mutex);
    q = sh.config.slot_settings[slot].quality;
  }
  send_server(sh, call_server::client::Signal{slot, guest_message(q)});
}

}  // namespace

// The caller must have checked slot against SLOTS. Kinds other than restart, media, answer and ice
// are ignored, as is a payload without a string kind.
void handle_guest_payload(Shared& sh, uint8_t slot, const tavlin::json::Value& payload) {
  const tavlin::json::Value* kind = payload.find("kind");
  if (!payload.is_object() || !kind || !kind->is_string()) return;
  const std::string& k = kind->text();
  if (k == "restart") {
    bool restart;
    {
      SlotsLock slots(sh);
      Slot& s = slots[slot];
      // The age test limits how often a guest can force a rebuild: start_peer() resets
      // peer_started, so further requests are ignored until RESTART_MIN_AGE has passed again.
      restart = s.guest_name && sh.now() - s.peer_started > RESTART_MIN_AGE;
    }
    if (restart) start_peer(sh, slot);
    return;
  }
  if (k == "media") {
    const tavlin::json::Value* screen = payload.find("screen");
    SlotsLock slots(sh);
    slots[slot].screen = screen && screen->is_bool() && screen->as_bool();
    return;
  }
  if (k != "answer" && k != "ice") return;
  auto read = call_server::read_payload(payload);
  if (!read) return;
  SlotsLock slots(sh);
  Slot& s = slots[slot];
  if (!s.peer) return;
  if (auto* answer = std::get_if<call_server::payload::Answer>(&*read)) {
    if (auto r = s.peer->set_answer(answer->sdp); !r) log().warn("bad answer SDP: {}", r.error().to_string());
  } else if (auto* ice = std::get_if<call_server::payload::Ice>(&*read)) {
    s.peer->add_ice(ice->sdp_mline_index, ice->candidate);
  }
}

// One handler per message type, with no catch-all: a new message type
// does not compile until it has its own.
void handle_server_message(Shared& sh, const call_server::ServerMessage& message) {
  std::visit(tavlin::overloaded{
                 [&](const msg::HostReady&) { sh.set_client_status(status::Online{}); },
                 [&](const msg::GuestJoined& m) {
                   if (m.slot < SLOTS) guest_joined(sh, m.slot, m.name);
                 },
                 [&](const msg::GuestLeft& m) {
                   if (m.slot >= SLOTS) return;
                   {
                     SlotsLock slots(sh);
                     slots[m.slot].guest_left(true, sh.now());
                   }
                   std::lock_guard l(sh.talkback_mutex);
                   if (sh.talkback == m.slot) sh.talkback.reset();
                 },
                 [&](const msg::Signal& m) {
                   if (m.slot < SLOTS) handle_guest_payload(sh, m.slot, m.payload);
                 },
                 [&](const msg::Chat& m) {
                   if (m.slot >= SLOTS) return;
                   SlotsLock slots(sh);
                   slots[m.slot].chat.push_back({m.text, engine::now_hm(), false});
                   slots[m.slot].unread += 1;
                 },
                 [&](const msg::Error& m) { sh.set_client_status(status::Error{m.code}); },
                 // Messages for guests; the host has nothing to do with them.
                 [](const msg::GuestReady&) {},
                 [](const msg::HostOnline&) {},
                 [](const msg::HostLeft&) {},
                 [](const msg::Kicked&) {},
                 [](const msg::Rejected&) {},
             },
             message);
}

// Peers to restart are collected under the lock and started after it is released, because
// ensure_outputs() and start_peer() take SlotsLock themselves.
void housekeeping(Shared& sh) {
  Instant now = sh.now();
  std::vector<uint8_t> restart;
  {
    SlotsLock slots(sh);
    for (uint8_t i = 0; i < SLOTS; ++i) {
      Slot& s = slots[i];
      s.forget_peer_error();
      if (s.guest_name && s.peer && s.peer->media()->link() == media::LinkState::Failed &&
          now - s.peer_started > FAILED_RESTART_AGE)
        restart.push_back(i);
      // The output of a guest who left is kept until the rejoin window ends. Clearing rejoin_until
      // makes wants_output() false, so ensure_outputs() below does not start it again.
      if (!s.peer && s.rejoin_until && now >= *s.rejoin_until) {
        s.rejoin_until.reset();
        stop_output(s);
      }
      if (s.output) {
        OutputStatus st = s.output->status();
        if (st.state == OutputStatus::State::Failed) {
          // stop_output() parks the output in last_output, where ensure_outputs() would wait for
          // it to reach Stopped. Emptying last_output below lets a replacement start in this same
          // pass.
          stop_output(s);
          // The failed output has released its port: do not wait for it.
          if (s.last_output) s.trash.push_back(std::move(s.last_output));
          s.last_output.reset();
          s.output_error = st.message;
        }
      }
    }
  }
  ensure_outputs(sh);
  for (uint8_t i : restart) {
    log().info("guest {}: connection failed, trying again", unsigned(i));
    start_peer(sh, i);
  }
}

// Guests are treated as they are on a GuestLeft message, with the same true argument. The
// HostReady of a later connection sets the status to Online again.
void connection_ended(Shared& sh) {
  // The connection has already taken its own senders out.
  {
    SlotsLock slots(sh);
    Instant now = sh.now();
    for (auto& s : slots.slots()) s.guest_left(true, now);
  }
  sh.set_client_status(status::Connecting{});
}

}  // namespace call::network
