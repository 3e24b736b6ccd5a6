#include "call_server/messages.hpp"

#include <array>

#include "tavlin/util.hpp"

namespace call_server {

namespace json = tavlin::json;
using tavlin::Result;

namespace {

constexpr std::array<std::string_view, 5> kClientTypes = {"host-join", "guest-join", "signal", "kick",
                                                          "chat"};
constexpr std::array<std::string_view, 11> kServerTypes = {
    "host-ready", "guest-ready", "guest-joined", "guest-left", "host-online", "host-left",
    "kicked",     "rejected",    "signal",       "chat",       "error"};

// ---- reading ----------------------------------------------------------------

struct Tagged {
  json::Value root;
  size_t kind = 0;  // index into the type table
};

// Steps 1 and 2 of reading: one JSON object with exactly one string "type"
// naming a known kind.
template <size_t N>
Result<Tagged> read_tagged(std::string_view text, const std::array<std::string_view, N>& types) {
  auto parsed = json::parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  Tagged out{std::move(*parsed), 0};
  if (!out.root.is_object()) return std::unexpected(json::invalid_type(out.root, "internally tagged enum"));
  const json::Value* type = nullptr;
  for (const auto& m : out.root.members()) {
    if (m.key != "type") continue;
    if (type) return std::unexpected(json::error_at(m.key_position, "duplicate field `type`"));
    type = &m.value;
  }
  if (!type) return std::unexpected(json::error_at(out.root.position(), "missing field `type`"));
  if (!type->is_string()) return std::unexpected(json::invalid_type(*type, "a message type"));
  for (size_t i = 0; i < N; ++i) {
    if (type->text() == types[i]) {
      out.kind = i;
      return out;
    }
  }
  return std::unexpected(json::error_at(
      type->position(),
      fmt::format("unknown variant `{}`, expected {}", type->text(), json::expected_names(types))));
}

Result<json::Record> open_record(const json::Value& v, std::string_view name,
                                 std::span<const std::string_view> fields) {
  return json::Record::open(v, name, fields, 0);  // objects only
}

Result<const json::Value*> need(const json::Record& r, std::string_view field) { return r.need(field); }

Result<std::string> need_string(const json::Record& r, std::string_view field) {
  auto v = r.need(field);
  if (!v) return std::unexpected(v.error());
  return json::get_string(**v);
}

Result<uint8_t> need_slot(const json::Record& r) {
  auto v = r.need("slot");
  if (!v) return std::unexpected(v.error());
  return json::get_u8(**v);
}

Result<bool> need_bool(const json::Record& r, std::string_view field) {
  auto v = r.need(field);
  if (!v) return std::unexpected(v.error());
  return json::get_bool(**v);
}

// A string that may be absent or null.
Result<std::optional<std::string>> optional_string(const json::Record& r, std::string_view field) {
  const json::Value* v = r.get(field);
  if (!v || v->is_null()) return std::optional<std::string>();
  auto s = json::get_string(*v);
  if (!s) return std::unexpected(s.error());
  return std::optional<std::string>(std::move(*s));
}

template <class T, class F>
Result<std::vector<T>> read_array(const json::Value& v, F&& read_item) {
  if (!v.is_array()) return std::unexpected(json::invalid_type(v, "a sequence"));
  std::vector<T> out;
  out.reserve(v.items().size());
  for (const auto& item : v.items()) {
    auto r = read_item(item);
    if (!r) return std::unexpected(r.error());
    out.push_back(std::move(*r));
  }
  return out;
}

Result<IceServer> read_ice_server(const json::Value& v) {
  static constexpr std::array<std::string_view, 3> kFields = {"urls", "username", "credential"};
  auto r = open_record(v, "struct IceServer", kFields);
  if (!r) return std::unexpected(r.error());
  IceServer out;
  auto urls_value = need(*r, "urls");
  if (!urls_value) return std::unexpected(urls_value.error());
  auto urls = read_array<std::string>(**urls_value, [](const json::Value& s) { return json::get_string(s); });
  if (!urls) return std::unexpected(urls.error());
  out.urls = std::move(*urls);
  auto user = optional_string(*r, "username");
  if (!user) return std::unexpected(user.error());
  out.username = std::move(*user);
  auto cred = optional_string(*r, "credential");
  if (!cred) return std::unexpected(cred.error());
  out.credential = std::move(*cred);
  return out;
}

Result<SlotToken> read_slot_token(const json::Value& v) {
  static constexpr std::array<std::string_view, 2> kFields = {"slot", "token"};
  auto r = open_record(v, "struct SlotToken", kFields);
  if (!r) return std::unexpected(r.error());
  auto slot = need_slot(*r);
  if (!slot) return std::unexpected(slot.error());
  auto token = need_string(*r, "token");
  if (!token) return std::unexpected(token.error());
  return SlotToken{*slot, std::move(*token)};
}

Result<std::vector<IceServer>> need_ice_servers(const json::Record& r) {
  auto v = r.need("ice_servers");
  if (!v) return std::unexpected(v.error());
  return read_array<IceServer>(**v, read_ice_server);
}

// Moves the value of a required "payload" out of the parsed tree.
Result<json::Value> need_payload(const json::Record& r) {
  auto v = r.need("payload");
  if (!v) return std::unexpected(v.error());
  return json::Value(**v);
}

// Turns a sequence of fallible field reads into one result.
#define TRY_ASSIGN(lhs, expr)                        \
  do {                                               \
    auto tmp_ = (expr);                              \
    if (!tmp_) return std::unexpected(tmp_.error()); \
    lhs = std::move(*tmp_);                          \
  } while (0)

Result<ClientMessage> read_client(const json::Value& root, size_t kind) {
  switch (kind) {
    case 0: {
      static constexpr std::array<std::string_view, 4> kFields = {"room", "secret", "slots", "ice_servers"};
      auto r = open_record(root, "struct variant ClientMessage::HostJoin", kFields);
      if (!r) return std::unexpected(r.error());
      client::HostJoin m;
      TRY_ASSIGN(m.room, need_string(*r, "room"));
      TRY_ASSIGN(m.secret, need_string(*r, "secret"));
      auto slots = r->need("slots");
      if (!slots) return std::unexpected(slots.error());
      TRY_ASSIGN(m.slots, read_array<SlotToken>(**slots, read_slot_token));
      TRY_ASSIGN(m.ice_servers, need_ice_servers(*r));
      return m;
    }
    case 1: {
      static constexpr std::array<std::string_view, 4> kFields = {"room", "slot", "token", "name"};
      auto r = open_record(root, "struct variant ClientMessage::GuestJoin", kFields);
      if (!r) return std::unexpected(r.error());
      client::GuestJoin m;
      TRY_ASSIGN(m.room, need_string(*r, "room"));
      TRY_ASSIGN(m.slot, need_slot(*r));
      TRY_ASSIGN(m.token, need_string(*r, "token"));
      TRY_ASSIGN(m.name, need_string(*r, "name"));
      return m;
    }
    case 2: {
      static constexpr std::array<std::string_view, 2> kFields = {"slot", "payload"};
      auto r = open_record(root, "struct variant ClientMessage::Signal", kFields);
      if (!r) return std::unexpected(r.error());
      client::Signal m;
      TRY_ASSIGN(m.slot, need_slot(*r));
      TRY_ASSIGN(m.payload, need_payload(*r));
      return m;
    }
    case 3: {
      static constexpr std::array<std::string_view, 2> kFields = {"slot", "reject"};
      auto r = open_record(root, "struct variant ClientMessage::Kick", kFields);
      if (!r) return std::unexpected(r.error());
      client::Kick m;
      TRY_ASSIGN(m.slot, need_slot(*r));
      if (const json::Value* reject = r->get("reject")) TRY_ASSIGN(m.reject, json::get_bool(*reject));
      return m;
    }
    default: {
      static constexpr std::array<std::string_view, 2> kFields = {"slot", "text"};
      auto r = open_record(root, "struct variant ClientMessage::Chat", kFields);
      if (!r) return std::unexpected(r.error());
      client::Chat m;
      TRY_ASSIGN(m.slot, need_slot(*r));
      TRY_ASSIGN(m.text, need_string(*r, "text"));
      return m;
    }
  }
}

Result<ServerMessage> read_server(const json::Value& root, size_t kind) {
  switch (kind) {
    case 0:
      return server::HostReady{};
    case 1: {
      static constexpr std::array<std::string_view, 2> kFields = {"ice_servers", "host_online"};
      auto r = open_record(root, "struct variant ServerMessage::GuestReady", kFields);
      if (!r) return std::unexpected(r.error());
      server::GuestReady m;
      TRY_ASSIGN(m.ice_servers, need_ice_servers(*r));
      TRY_ASSIGN(m.host_online, need_bool(*r, "host_online"));
      return m;
    }
    case 2: {
      static constexpr std::array<std::string_view, 2> kFields = {"slot", "name"};
      auto r = open_record(root, "struct variant ServerMessage::GuestJoined", kFields);
      if (!r) return std::unexpected(r.error());
      server::GuestJoined m;
      TRY_ASSIGN(m.slot, need_slot(*r));
      TRY_ASSIGN(m.name, need_string(*r, "name"));
      return m;
    }
    case 3: {
      static constexpr std::array<std::string_view, 1> kFields = {"slot"};
      auto r = open_record(root, "struct variant ServerMessage::GuestLeft", kFields);
      if (!r) return std::unexpected(r.error());
      server::GuestLeft m;
      TRY_ASSIGN(m.slot, need_slot(*r));
      return m;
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
      static constexpr std::array<std::string_view, 2> kFields = {"slot", "payload"};
      auto r = open_record(root, "struct variant ServerMessage::Signal", kFields);
      if (!r) return std::unexpected(r.error());
      server::Signal m;
      TRY_ASSIGN(m.slot, need_slot(*r));
      TRY_ASSIGN(m.payload, need_payload(*r));
      return m;
    }
    case 9: {
      static constexpr std::array<std::string_view, 2> kFields = {"slot", "text"};
      auto r = open_record(root, "struct variant ServerMessage::Chat", kFields);
      if (!r) return std::unexpected(r.error());
      server::Chat m;
      TRY_ASSIGN(m.slot, need_slot(*r));
      TRY_ASSIGN(m.text, need_string(*r, "text"));
      return m;
    }
    default: {
      static constexpr std::array<std::string_view, 1> kFields = {"code"};
      auto r = open_record(root, "struct variant ServerMessage::Error", kFields);
      if (!r) return std::unexpected(r.error());
      server::Error m;
      TRY_ASSIGN(m.code, need_string(*r, "code"));
      return m;
    }
  }
}

#undef TRY_ASSIGN

// ---- writing ----------------------------------------------------------------

class Writer {
 public:
  explicit Writer(std::string_view type) {
    out_ = "{\"type\":";
    json::write_string(out_, type);
  }
  Writer& str(std::string_view key, std::string_view value) {
    key_(key);
    json::write_string(out_, value);
    return *this;
  }
  Writer& num(std::string_view key, uint64_t value) {
    key_(key);
    out_ += fmt::format("{}", value);
    return *this;
  }
  Writer& boolean(std::string_view key, bool value) {
    key_(key);
    out_ += value ? "true" : "false";
    return *this;
  }
  Writer& value(std::string_view key, const json::Value& v) {
    key_(key);
    out_ += json::to_compact(v);
    return *this;
  }
  Writer& ice_servers(const std::vector<IceServer>& servers) {
    key_("ice_servers");
    out_.push_back('[');
    for (size_t i = 0; i < servers.size(); ++i) {
      if (i) out_.push_back(',');
      const IceServer& s = servers[i];
      out_ += "{\"urls\":[";
      for (size_t u = 0; u < s.urls.size(); ++u) {
        if (u) out_.push_back(',');
        json::write_string(out_, s.urls[u]);
      }
      out_.push_back(']');
      if (s.username) {
        out_ += ",\"username\":";
        json::write_string(out_, *s.username);
      }
      if (s.credential) {
        out_ += ",\"credential\":";
        json::write_string(out_, *s.credential);
      }
      out_.push_back('}');
    }
    out_.push_back(']');
    return *this;
  }
  Writer& slots(const std::vector<SlotToken>& slots) {
    key_("slots");
    out_.push_back('[');
    for (size_t i = 0; i < slots.size(); ++i) {
      if (i) out_.push_back(',');
      out_ += fmt::format("{{\"slot\":{},\"token\":", slots[i].slot);
      json::write_string(out_, slots[i].token);
      out_.push_back('}');
    }
    out_.push_back(']');
    return *this;
  }
  std::string done() && {
    out_.push_back('}');
    return std::move(out_);
  }

 private:
  void key_(std::string_view key) {
    out_.push_back(',');
    json::write_string(out_, key);
    out_.push_back(':');
  }
  std::string out_;
};

}  // namespace

std::string_view type_name(const ClientMessage& message) { return kClientTypes[message.index()]; }
std::string_view type_name(const ServerMessage& message) { return kServerTypes[message.index()]; }

Result<ClientMessage> read_client_message(std::string_view text) {
  auto tagged = read_tagged(text, kClientTypes);
  if (!tagged) return std::unexpected(tagged.error());
  return read_client(tagged->root, tagged->kind);
}

Result<ServerMessage> read_server_message(std::string_view text) {
  auto tagged = read_tagged(text, kServerTypes);
  if (!tagged) return std::unexpected(tagged.error());
  return read_server(tagged->root, tagged->kind);
}

std::string write_message(const ClientMessage& message) {
  Writer w(type_name(message));
  std::visit(tavlin::overloaded{
                 [&](const client::HostJoin& m) {
                   w.str("room", m.room).str("secret", m.secret).slots(m.slots).ice_servers(m.ice_servers);
                 },
                 [&](const client::GuestJoin& m) {
                   w.str("room", m.room).num("slot", m.slot).str("token", m.token).str("name", m.name);
                 },
                 [&](const client::Signal& m) { w.num("slot", m.slot).value("payload", m.payload); },
                 [&](const client::Kick& m) { w.num("slot", m.slot).boolean("reject", m.reject); },
                 [&](const client::Chat& m) { w.num("slot", m.slot).str("text", m.text); },
             },
             message);
  return std::move(w).done();
}

std::string write_message(const ServerMessage& message) {
  Writer w(type_name(message));
  std::visit(tavlin::overloaded{
                 [&](const server::GuestReady& m) {
                   w.ice_servers(m.ice_servers).boolean("host_online", m.host_online);
                 },
                 [&](const server::GuestJoined& m) { w.num("slot", m.slot).str("name", m.name); },
                 [&](const server::GuestLeft& m) { w.num("slot", m.slot); },
                 [&](const server::Signal& m) { w.num("slot", m.slot).value("payload", m.payload); },
                 [&](const server::Chat& m) { w.num("slot", m.slot).str("text", m.text); },
                 [&](const server::Error& m) { w.str("code", m.code); },
                 [&](const auto&) {},  // unit variants: the type alone
             },
             message);
  return std::move(w).done();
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
  return n && *n > 0 ? *n : fallback;
}

}  // namespace

std::optional<SignalPayload> read_payload(const json::Value& value) {
  if (!value.is_object()) return std::nullopt;
  const json::Value* kind = value.find("kind");
  if (!kind || !kind->is_string()) return std::nullopt;
  const std::string& k = kind->text();
  if (k == "offer" || k == "answer") {
    const json::Value* sdp = value.find("sdp");
    if (!sdp || !sdp->is_string()) return std::nullopt;
    if (k == "offer") return payload::Offer{sdp->text()};
    return payload::Answer{sdp->text()};
  }
  if (k == "ice") {
    const json::Value* candidate = value.find("candidate");
    if (!candidate || !candidate->is_string() || candidate->text().empty()) return std::nullopt;
    uint32_t index = 0;
    if (const json::Value* i = value.find("sdpMLineIndex")) {
      if (auto n = json::get_u64(*i)) index = static_cast<uint32_t>(*n);  // cut to 32 bits
    }
    return payload::Ice{candidate->text(), index};
  }
  if (k == "state") {
    payload::State s;
    s.admitted = bool_or_false(value, "admitted");
    s.talkback = bool_or_false(value, "talkback");
    if (const json::Value* name = value.find("name"); name && name->is_string()) s.name = name->text();
    return s;
  }
  if (k == "quality")
    return payload::Quality{positive_or(value, "height", 720), positive_or(value, "maxBitrate", 2500000)};
  if (k == "mute") return payload::Mute{};
  if (k == "restart") return payload::Restart{};
  if (k == "media") return payload::Media{bool_or_false(value, "screen")};
  return std::nullopt;
}

}  // namespace call_server
