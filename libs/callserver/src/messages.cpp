/*
 * Converts call server messages between JSON text and the ClientMessage and ServerMessage
 * variants, and signal payloads between JSON trees and SignalPayload. Reading has two stages:
 * read_tagged parses the text and turns its "type" into a table index, then read_client or
 * read_server builds the message for that index. Writing takes the type text from the same tables
 * and fills an Out, which holds the text under construction. The type tables, the switch cases and
 * the variants' alternatives must therefore stay in the same order. A message with a bad field
 * fails with an error, while payload reading falls back to defaults where it can and otherwise
 * gives nullopt.
 */
#include "call_server/messages.hpp"

#include <array>

#include "tavlin/util.hpp"

namespace call_server {

namespace json = tavlin::json;
using tavlin::Result;

namespace {

// The position is the contract: it is the case number in read_client and the variant index in
// type_name. "kick" stands at 3, so it is read by case 3 and must be the fourth alternative of
// ClientMessage. A new type needs the same place in all three, and its own case, or the default
// would read it as a chat.
constexpr std::array<std::string_view, 5> kClientTypes = {"host-join", "guest-join", "signal", "kick",
                                                          "chat"};
// Bound in the same way to read_server and ServerMessage; "error", at 10, is the one that reaches
// the default case there.
constexpr std::array<std::string_view, 11> kServerTypes = {
    "host-ready", "guest-ready", "guest-joined", "guest-left", "host-online", "host-left",
    "kicked",     "rejected",    "signal",       "chat",       "error"};

// ---- reading ----------------------------------------------------------------

struct Tagged {
  // The whole parsed tree, "type" included; the second stage looks up the remaining fields in it.
  json::Value root;
  size_t kind = 0;  // index into the type table
};

// Steps 1 and 2 of reading: one JSON object with exactly one string "type"
// naming a known kind.
template <size_t N>
Result<Tagged> read_tagged(std::string_view text, const std::array<std::string_view, N>& types) {
  Tagged out{TAVLIN_TRY(json::parse(text)), 0};
  if (!out.root.is_object()) return std::unexpected(json::invalid_type(out.root, "internally tagged enum"));
  const json::Value* type = nullptr;
  // Goes through all members instead of stopping at the first match, so that a second "type" is
  // noticed. An object with both "type":"kick" and "type":"chat" is refused at the second key, and
  // neither one wins.
  for (const auto& m : out.root.members()) {
    if (m.key != "type") continue;
    if (type) return std::unexpected(json::error_at(m.key_position, "duplicate field `type`"));
    type = &m.value;
  }
  if (!type) return std::unexpected(json::error_at(out.root.position(), "missing field `type`"));
  if (!type->is_string()) return std::unexpected(json::invalid_type(*type, "a message type"));
  // The match is exact, so "Kick" is not "kick". The index found here is all that the second stage
  // learns about the type.
  for (size_t i = 0; i < N; ++i) {
    if (type->text() == types[i]) {
      out.kind = i;
      return out;
    }
  }
  // Reported at the position of the "type" value, whereas a missing "type" is reported at the
  // object itself.
  return std::unexpected(json::error_at(type->position(), json::unknown_variant_text(type->text(), types)));
}

// Every message record is an object; the array form is not accepted.
Result<json::Record> open_record(const json::Value& v, std::string_view name,
                                 std::span<const std::string_view> fields) {
  return json::Record::open(v, name, fields, 0);
}

// SLOT_COUNT plays no part here. Hub::token_map leaves out slots at or above it, so a guest asking
// for such a slot finds no token and gets the bad link error.
Result<uint8_t> need_slot(const json::Record& r) { return json::need<uint8_t>(r, "slot"); }

// Only "urls" is required. A missing username or credential stays unset, and Out::ice_servers
// leaves it out again when writing, so absence survives a round trip.
Result<IceServer> read_ice_server(const json::Value& v) {
  static constexpr std::array<std::string_view, 3> kFields = {"urls", "username", "credential"};
  auto r = TAVLIN_TRY(open_record(v, "struct IceServer", kFields));
  IceServer out;
  out.urls = TAVLIN_TRY(json::need(r, "urls", json::get_list<std::string>));
  out.username = TAVLIN_TRY(json::optional<std::string>(r, "username"));
  out.credential = TAVLIN_TRY(json::optional<std::string>(r, "credential"));
  return out;
}

// The slot is read before the token, so a record in which both are wrong reports the slot.
Result<SlotToken> read_slot_token(const json::Value& v) {
  static constexpr std::array<std::string_view, 2> kFields = {"slot", "token"};
  auto r = TAVLIN_TRY(open_record(v, "struct SlotToken", kFields));
  uint8_t slot = TAVLIN_TRY(need_slot(r));
  return SlotToken{slot, TAVLIN_TRY(json::need<std::string>(r, "token"))};
}

// Shared by host-join and guest-ready. The key itself is required, so a host without ICE servers
// sends an empty list.
Result<std::vector<IceServer>> need_ice_servers(const json::Record& r) {
  return json::need(r, "ice_servers",
                    [](const json::Value& list) { return json::get_list(list, read_ice_server); });
}

// A copy of the required "payload" out of the parsed tree.
Result<json::Value> need_payload(const json::Record& r) {
  // The copy lets the message outlive the tree, which goes away with Tagged when
  // read_client_message or read_server_message returns. What the payload contains isn't checked at
  // this point: the hub passes it on as it is, and read_payload is what interprets it.
  return json::Value(*TAVLIN_TRY(r.need("payload")));
}

// Signal and Chat have the same fields in both directions.
template <class M>
Result<M> read_signal(const json::Value& root, std::string_view name) {
  static constexpr std::array<std::string_view, 2> kFields = {"slot", "payload"};
  auto r = TAVLIN_TRY(open_record(root, name, kFields));
  M m;
  m.slot = TAVLIN_TRY(need_slot(r));
  m.payload = TAVLIN_TRY(need_payload(r));
  return m;
}

// M can be client::Chat or server::Chat, as both have slot and text. The text is kept as received;
// the hub runs it through clean_chat before relaying it.
template <class M>
Result<M> read_chat(const json::Value& root, std::string_view name) {
  static constexpr std::array<std::string_view, 2> kFields = {"slot", "text"};
  auto r = TAVLIN_TRY(open_record(root, name, kFields));
  M m;
  m.slot = TAVLIN_TRY(need_slot(r));
  m.text = TAVLIN_TRY(json::need<std::string>(r, "text"));
  return m;
}

// kind must come from read_tagged with kClientTypes, which keeps it in 0 to 4; the default case is
// therefore 4, the chat. Fields are read one after another and the first failure returns at once,
// so no half-filled message gets out.
Result<ClientMessage> read_client(const json::Value& root, size_t kind) {
  switch (kind) {
    case 0: {
      static constexpr std::array<std::string_view, 4> kFields = {"room", "secret", "slots", "ice_servers"};
      auto r = TAVLIN_TRY(open_record(root, "struct variant ClientMessage::HostJoin", kFields));
      client::HostJoin m;
      m.room = TAVLIN_TRY(json::need<std::string>(r, "room"));
      m.secret = TAVLIN_TRY(json::need<std::string>(r, "secret"));
      // Entries keep their order and a repeated slot is not refused here. Hub::token_map later
      // lets the last entry for a slot win, so the order matters.
      m.slots = TAVLIN_TRY(json::need(
          r, "slots", [](const json::Value& list) { return json::get_list(list, read_slot_token); }));
      m.ice_servers = TAVLIN_TRY(need_ice_servers(r));
      return m;
    }
    case 1: {
      static constexpr std::array<std::string_view, 4> kFields = {"room", "slot", "token", "name"};
      auto r = TAVLIN_TRY(open_record(root, "struct variant ClientMessage::GuestJoin", kFields));
      client::GuestJoin m;
      m.room = TAVLIN_TRY(json::need<std::string>(r, "room"));
      m.slot = TAVLIN_TRY(need_slot(r));
      m.token = TAVLIN_TRY(json::need<std::string>(r, "token"));
      // Taken as sent; Hub::guest_join applies clean_name before anyone else sees it.
      m.name = TAVLIN_TRY(json::need<std::string>(r, "name"));
      return m;
    }
    case 2: {
      return read_signal<client::Signal>(root, "struct variant ClientMessage::Signal");
    }
    case 3: {
      static constexpr std::array<std::string_view, 2> kFields = {"slot", "reject"};
      auto r = TAVLIN_TRY(open_record(root, "struct variant ClientMessage::Kick", kFields));
      client::Kick m;
      m.slot = TAVLIN_TRY(need_slot(r));
      // "reject" may be left out. The fallback is the value a new Kick starts with, so the default
      // is defined in the struct and not repeated here.
      m.reject = TAVLIN_TRY(json::or_default(r, "reject", m.reject));
      return m;
    }
    default: {
      return read_chat<client::Chat>(root, "struct variant ClientMessage::Chat");
    }
  }
}

// kind is an index into kServerTypes, 0 to 10. The kinds without fields (0 and 4 to 7) return
// without opening a record, so other members beside "type" are ignored for them:
// {"type":"kicked","x":1} reads as Kicked.
Result<ServerMessage> read_server(const json::Value& root, size_t kind) {
  switch (kind) {
    case 0:
      return server::HostReady{};
    case 1: {
      static constexpr std::array<std::string_view, 2> kFields = {"ice_servers", "host_online"};
      auto r = TAVLIN_TRY(open_record(root, "struct variant ServerMessage::GuestReady", kFields));
      server::GuestReady m;
      m.ice_servers = TAVLIN_TRY(need_ice_servers(r));
      m.host_online = TAVLIN_TRY(json::need<bool>(r, "host_online"));
      return m;
    }
    case 2: {
      static constexpr std::array<std::string_view, 2> kFields = {"slot", "name"};
      auto r = TAVLIN_TRY(open_record(root, "struct variant ServerMessage::GuestJoined", kFields));
      server::GuestJoined m;
      m.slot = TAVLIN_TRY(need_slot(r));
      m.name = TAVLIN_TRY(json::need<std::string>(r, "name"));
      return m;
    }
    case 3: {
      static constexpr std::array<std::string_view, 1> kFields = {"slot"};
      auto r = TAVLIN_TRY(open_record(root, "struct variant ServerMessage::GuestLeft", kFields));
      return server::GuestLeft{TAVLIN_TRY(need_slot(r))};
    }
    case 4:
      return server::HostOnline{};
    case 5:
      return server::HostLeft{};
    case 6:
      return server::Kicked{};
    case 7:
      return server::Rejected{};
    case 8: {
      return read_signal<server::Signal>(root, "struct variant ServerMessage::Signal");
    }
    case 9: {
      return read_chat<server::Chat>(root, "struct variant ServerMessage::Chat");
    }
    default: {
      static constexpr std::array<std::string_view, 1> kFields = {"code"};
      auto r = TAVLIN_TRY(open_record(root, "struct variant ServerMessage::Error", kFields));
      // The code stays plain text and isn't compared with the known codes, so a receiver can still
      // read an error whose code it doesn't know.
      return server::Error{TAVLIN_TRY(json::need<std::string>(r, "code"))};
    }
  }
}

// ---- writing ----------------------------------------------------------------

// The compact form, "type" first, then the fields in declaration order.
class Out {
  std::string text_;  // before w, which writes into it

 public:
  // Opens the message object and leaves it open, so the caller's fields land beside "type" until
  // done() closes it. A kick starts as {"type":"kick" and ends as
  // {"type":"kick","slot":2,"reject":true}.
  explicit Out(std::string_view type) : w(text_) { w.object().key("type").string(type); }
  // Public so that write_message can add simple fields itself. Whatever it opens it must also end,
  // or done() would close the wrong level.
  json::Writer w;

  // Three levels are opened and each has its own end(): the URL list, the server object and the
  // outer list. An empty vector still writes "ice_servers":[], which the reader needs because the
  // key is required.
  void ice_servers(const std::vector<IceServer>& servers) {
    w.key("ice_servers").array();
    for (const IceServer& s : servers) {
      w.object().key("urls").array();
      for (const std::string& url : s.urls) w.string(url);
      w.end();
      // An absent name or credential is left out, not written as null.
      if (s.username) w.key("username").string(*s.username);
      if (s.credential) w.key("credential").string(*s.credential);
      w.end();
    }
    w.end();
  }
  void slots(const std::vector<SlotToken>& slots) {
    w.key("slots").array();
    for (const SlotToken& s : slots)
      w.object().key("slot").unsigned_integer(s.slot).key("token").string(s.token).end();
    w.end();
  }
  // Callable only on an rvalue, hence std::move(out).done(): it closes the message object and
  // gives the text away, so the Out is used up.
  std::string done() && {
    w.end();
    // A member is not moved implicitly on return; without std::move the text would be copied.
    return std::move(text_);
  }
};

}  // namespace

std::string_view type_name(const ClientMessage& message) { return kClientTypes[message.index()]; }
std::string_view type_name(const ServerMessage& message) { return kServerTypes[message.index()]; }

// An error from either stage goes back to the caller; Hub::on_text answers both with the same bad
// message code and keeps the connection open. The text has no size limit here, and the hub checks
// the lengths of the join fields afterwards.
Result<ClientMessage> read_client_message(std::string_view text) {
  Tagged tagged = TAVLIN_TRY(read_tagged(text, kClientTypes));
  return read_client(tagged.root, tagged.kind);
}

Result<ServerMessage> read_server_message(std::string_view text) {
  Tagged tagged = TAVLIN_TRY(read_tagged(text, kServerTypes));
  return read_server(tagged.root, tagged.kind);
}

// The visitor has no catch-all, so a new ClientMessage alternative doesn't compile until its
// fields are written here.
std::string write_message(const ClientMessage& message) {
  Out out(type_name(message));
  json::Writer& w = out.w;
  std::visit(
      tavlin::overloaded{
          [&](const client::HostJoin& m) {
            w.key("room").string(m.room).key("secret").string(m.secret);
            out.slots(m.slots);
            out.ice_servers(m.ice_servers);
          },
          [&](const client::GuestJoin& m) {
            w.key("room").string(m.room).key("slot").unsigned_integer(m.slot);
            w.key("token").string(m.token).key("name").string(m.name);
          },
          [&](const client::Signal& m) {
            // The payload goes in as nested JSON, not as a quoted string, so the receiver gets the
            // same tree back.
            w.key("slot").unsigned_integer(m.slot).key("payload").value(m.payload);
          },
          [&](const client::Kick& m) {
            w.key("slot").unsigned_integer(m.slot).key("reject").boolean(m.reject);
          },
          [&](const client::Chat& m) { w.key("slot").unsigned_integer(m.slot).key("text").string(m.text); },
      },
      message);
  return std::move(out).done();
}

// Here the catch-all at the end accepts what has no lambda of its own. A new ServerMessage
// alternative with fields would compile without one and go out as its type alone, so it has to be
// added by hand.
std::string write_message(const ServerMessage& message) {
  Out out(type_name(message));
  json::Writer& w = out.w;
  std::visit(
      tavlin::overloaded{
          [&](const server::GuestReady& m) {
            out.ice_servers(m.ice_servers);
            w.key("host_online").boolean(m.host_online);
          },
          [&](const server::GuestJoined& m) {
            w.key("slot").unsigned_integer(m.slot).key("name").string(m.name);
          },
          [&](const server::GuestLeft& m) { w.key("slot").unsigned_integer(m.slot); },
          [&](const server::Signal& m) {
            w.key("slot").unsigned_integer(m.slot).key("payload").value(m.payload);
          },
          [&](const server::Chat& m) { w.key("slot").unsigned_integer(m.slot).key("text").string(m.text); },
          [&](const server::Error& m) { w.key("code").string(m.code); },
          [&](const auto&) {},  // unit variants: the type alone
      },
      message);
  return std::move(out).done();
}

// ---- payloads -----------------------------------------------------------------

json::Value payload_value(const SignalPayload& payload) {
  using V = json::Value;
  // Keys in ascending byte order, as the host's JSON objects keep them.
  return std::visit(
      tavlin::overloaded{
          [](const payload::Offer& p) {
            return V::object().set("kind", V::string("offer")).set("sdp", V::string(p.sdp));
          },
          [](const payload::Answer& p) {
            return V::object().set("kind", V::string("answer")).set("sdp", V::string(p.sdp));
          },
          [](const payload::Ice& p) {
            return V::object()
                .set("candidate", V::string(p.candidate))
                .set("kind", V::string("ice"))
                .set("sdpMLineIndex", V::unsigned_integer(p.sdp_mline_index));
          },
          [](const payload::State& p) {
            // Unlike the optional fields in Out, an unset name is written as null, so the key is
            // present in each state payload. read_payload takes only a string as a name, so null
            // comes back as unset.
            return V::object()
                .set("admitted", V::boolean(p.admitted))
                .set("kind", V::string("state"))
                .set("name", p.name ? V::string(*p.name) : V::null())
                .set("talkback", V::boolean(p.talkback));
          },
          [](const payload::Quality& p) {
            return V::object()
                .set("height", V::unsigned_integer(p.height))
                .set("kind", V::string("quality"))
                .set("maxBitrate", V::unsigned_integer(p.max_bitrate));
          },
          [](const payload::Mute&) { return V::object().set("kind", V::string("mute")); },
          [](const payload::Restart&) { return V::object().set("kind", V::string("restart")); },
          [](const payload::Media& p) {
            return V::object().set("kind", V::string("media")).set("screen", V::boolean(p.screen));
          },
      },
      payload);
}

namespace {

// Only a JSON true counts. A missing key, null, 1 or the string "true" all give false, so a
// malformed flag never switches something on.
bool bool_or_false(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  return v && v->is_bool() && v->as_bool();
}

// A positive whole number, else the fallback (missing, zero, negative,
// fractional, text).
uint32_t positive_or(const json::Value& object, std::string_view key, uint32_t fallback) {
  const json::Value* v = object.find(key);
  if (!v) return fallback;
  auto n = json::get_u32(*v);
  // Zero is a valid unsigned number, so it needs the separate test to reach the fallback.
  return n && *n > 0 ? *n : fallback;
}

}  // namespace

// The forgiving counterpart of payload_value. It gives nullopt when there is no kind it knows or
// when a field the kind can't do without is missing; other fields get defaults, and extra keys are
// not looked at.
std::optional<SignalPayload> read_payload(const json::Value& value) {
  if (!value.is_object()) return std::nullopt;
  const json::Value* kind = value.find("kind");
  if (!kind || !kind->is_string()) return std::nullopt;
  const std::string& k = kind->text();
  if (k == "offer" || k == "answer") {
    const json::Value* sdp = value.find("sdp");
    // The sdp must be a string, but its content isn't examined: an empty one passes, unlike an
    // empty ICE candidate below.
    if (!sdp || !sdp->is_string()) return std::nullopt;
    if (k == "offer") return payload::Offer{sdp->text()};
    return payload::Answer{sdp->text()};
  }
  if (k == "ice") {
    const json::Value* candidate = value.find("candidate");
    // In WebRTC an empty candidate string marks the end of the candidates. There is no candidate
    // to add in that case, so it gives nullopt like a malformed one.
    if (!candidate || !candidate->is_string() || candidate->text().empty()) return std::nullopt;
    uint32_t index = 0;
    if (const json::Value* i = value.find("sdpMLineIndex")) {
      // An index of 4294967297 becomes 1. A missing index, or one that get_u64 refuses, leaves 0,
      // the first media line.
      if (auto n = json::get_u64(*i)) index = static_cast<uint32_t>(*n);  // cut to 32 bits
    }
    return payload::Ice{candidate->text(), index};
  }
  if (k == "state") {
    // A state payload can't fail: with nothing but its kind it reads as not admitted, no talkback
    // and no name.
    payload::State s;
    s.admitted = bool_or_false(value, "admitted");
    s.talkback = bool_or_false(value, "talkback");
    if (const json::Value* name = value.find("name"); name && name->is_string()) s.name = name->text();
    return s;
  }
  // Each value falls back on its own: {"kind":"quality","height":480} gives a height of 480 with a
  // bitrate of 2500000.
  if (k == "quality")
    return payload::Quality{positive_or(value, "height", 720), positive_or(value, "maxBitrate", 2500000)};
  if (k == "mute") return payload::Mute{};
  if (k == "restart") return payload::Restart{};
  if (k == "media") return payload::Media{bool_or_false(value, "screen")};
  // An unknown kind looks the same to the caller as a malformed payload.
  return std::nullopt;
}

}  // namespace call_server
