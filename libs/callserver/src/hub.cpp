#include "call_server/hub.hpp"

#include <algorithm>

#include "tavlin/util.hpp"

namespace call_server {

// ---- Outbox -------------------------------------------------------------------

Outbox::Push Outbox::push(OutFrame frame) {
  Push result = Push::Queued;
  bool wake_writer = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return Push::Closed;
    if (queue_.size() + 1 > max_frames_ || bytes_ + frame.text.size() > max_bytes_) {
      // Too slow a reader: drop the connection rather than buffer without end.
      closed_ = true;
      overflowed_ = true;
      queue_.clear();
      bytes_ = 0;
      result = Push::Overflow;
      wake_writer = true;
    } else {
      wake_writer = queue_.empty();
      bytes_ += frame.text.size();
      queue_.push_back(std::move(frame));
    }
  }
  if (wake_writer) wake();
  return result;
}

std::optional<OutFrame> Outbox::pop() {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return std::nullopt;
  OutFrame f = std::move(queue_.front());
  queue_.pop_front();
  bytes_ -= f.text.size();
  return f;
}

void Outbox::close() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    queue_.clear();
    bytes_ = 0;
  }
  wake();
}

bool Outbox::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

bool Outbox::overflowed() const {
  std::lock_guard lock(mutex_);
  return overflowed_;
}

size_t Outbox::size() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void Outbox::wake() {
  if (wake_) wake_();
}

// ---- Hub: connections and shutdown ------------------------------------------------

struct Hub::Subscriber {
  std::function<void()> on_shutdown;
};

Hub::Hub(HubLimits limits) : limits_(limits), now_([] { return Clock::now(); }) {}

std::shared_ptr<Hub> Hub::make(HubLimits limits) { return std::make_shared<Hub>(limits); }

Session Hub::open_session(std::string client) {
  Session s;
  s.client = std::move(client);
  {
    std::lock_guard lock(subscribers_mutex_);
    s.id = ++counter_;
  }
  s.out = std::make_shared<Outbox>(limits_.max_queued_frames, limits_.max_queued_bytes);
  s.tokens = limits_.message_burst;
  s.tokens_at = now_();
  return s;
}

std::shared_ptr<void> Hub::subscribe_shutdown(std::function<void()> on_shutdown) {
  auto sub = std::make_shared<Subscriber>(Subscriber{std::move(on_shutdown)});
  {
    std::lock_guard lock(subscribers_mutex_);
    if (!shut_down_.load(std::memory_order_relaxed)) {
      // Drop the entries of ended connections now and then, so the list
      // tracks the live connections (amortised O(1) per subscription).
      if (subscribers_.size() >= 64 && subscribers_.size() == subscribers_.capacity()) {
        std::erase_if(subscribers_, [](const auto& w) { return w.expired(); });
      }
      subscribers_.push_back(sub);
      return sub;
    }
  }
  sub->on_shutdown();
  return sub;
}

void Hub::shutdown() {
  std::vector<std::weak_ptr<Subscriber>> subs;
  {
    std::lock_guard lock(subscribers_mutex_);
    shut_down_.store(true, std::memory_order_release);
    subs.swap(subscribers_);
  }
  for (auto& w : subs)
    if (auto s = w.lock()) s->on_shutdown();
}

size_t Hub::room_count() const {
  std::lock_guard lock(rooms_mutex_);
  return rooms_.size();
}

size_t Hub::held_room_count() const {
  std::lock_guard lock(rooms_mutex_);
  return held_.size();
}

// ---- Hub: messages ------------------------------------------------------------------

void Hub::send(const std::shared_ptr<Outbox>& to, const ServerMessage& m, bool close_after) {
  if (!to) return;
  // Overflow closes the outbox and wakes its writer, which drops the
  // connection; nothing else to do here.
  to->push(OutFrame{write_message(m), close_after});
}

std::map<uint8_t, std::string> Hub::token_map(const std::vector<SlotToken>& slots) {
  std::map<uint8_t, std::string> tokens;
  for (const SlotToken& t : slots)
    if (t.slot < SLOT_COUNT) tokens[t.slot] = t.token;  // a later entry wins
  return tokens;
}

namespace {

size_t ice_server_bytes(const std::vector<IceServer>& servers) {
  size_t n = 0;
  for (const IceServer& server : servers) {
    for (const std::string& url : server.urls) n += url.size();
    n += server.username ? server.username->size() : 0;
    n += server.credential ? server.credential->size() : 0;
  }
  return n;
}

// Whether the texts a join carries are within the hub's caps. Held rooms
// keep names and secrets for a day: without a cap one client could make the
// hub hold gigabytes.
bool within_caps(const ClientMessage& message) {
  if (auto* m = std::get_if<client::HostJoin>(&message)) {
    if (m->room.size() > MAX_ROOM_BYTES || m->secret.size() > MAX_SECRET_BYTES) return false;
    for (const SlotToken& t : m->slots)
      if (t.token.size() > MAX_TOKEN_BYTES) return false;
    return ice_server_bytes(m->ice_servers) <= MAX_ICE_SERVER_BYTES;
  }
  if (auto* m = std::get_if<client::GuestJoin>(&message))
    return m->room.size() <= MAX_ROOM_BYTES && m->token.size() <= MAX_TOKEN_BYTES;
  return true;
}

}  // namespace

bool constant_time_equal(std::string_view a, std::string_view b) {
  // Every byte of the longer text is looked at; the shorter reads as zeros
  // past its end, and a length difference alone makes them unequal. The
  // volatile sink keeps the compiler from ending the loop at a difference.
  const size_t n = std::max(a.size(), b.size());
  volatile unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff = diff | (x ^ y);
  }
  return diff == 0;
}

void Hub::on_text(Session& session, std::string_view text) {
  if (session.too_fast) return;
  const auto now = now_();
  const double elapsed = std::chrono::duration<double>(now - session.tokens_at).count();
  session.tokens =
      std::min(limits_.message_burst, session.tokens + std::max(0.0, elapsed) * limits_.messages_per_second);
  session.tokens_at = now;
  if (session.tokens < 1) {
    session.too_fast = true;
    send(session.out, server::Error{std::string(codes::TOO_FAST)}, /*close_after=*/true);
    return;
  }
  session.tokens -= 1;
  auto message = read_client_message(text);
  if (!message) {
    send(session.out, server::Error{std::string(codes::BAD_MESSAGE)});
    return;
  }
  handle(session, std::move(*message));
}

Hub::Room* Hub::current_room(Session& s) {
  auto revoke = [&]() -> Room* {
    s.role = role::Revoked{};
    return nullptr;
  };
  if (auto* h = std::get_if<role::Host>(&s.role)) {
    auto it = rooms_.find(h->room);
    if (it != rooms_.end() && it->second.host && it->second.host->id == s.id) return &it->second;
    return revoke();
  }
  if (auto* g = std::get_if<role::Guest>(&s.role)) {
    auto it = rooms_.find(g->room);
    if (it != rooms_.end()) {
      auto gi = it->second.guests.find(g->slot);
      if (gi != it->second.guests.end() && gi->second.id == s.id) return &it->second;
    }
    return revoke();
  }
  return nullptr;
}

void Hub::handle(Session& s, ClientMessage message) {
  if (!within_caps(message)) {
    send(s.out, server::Error{std::string(codes::BAD_MESSAGE)});
    return;
  }
  std::lock_guard lock(rooms_mutex_);
  auto not_allowed = [&] { send(s.out, server::Error{std::string(codes::NOT_ALLOWED)}); };
  std::visit(tavlin::overloaded{
                 [&](client::HostJoin& m) {
                   if (std::holds_alternative<role::NotJoined>(s.role)) return host_join(s, m);
                   auto* h = std::get_if<role::Host>(&s.role);
                   if (!h || h->room != m.room) return not_allowed();
                   Room* room = current_room(s);
                   if (!room) return not_allowed();
                   host_rejoin(s, *room, m);
                 },
                 [&](client::GuestJoin& m) {
                   if (!std::holds_alternative<role::NotJoined>(s.role)) return not_allowed();
                   guest_join(s, m);
                 },
                 [&](client::Signal& m) {
                   if (!s.joined() || !current_room(s)) return not_allowed();
                   signal(s, std::move(m));
                 },
                 [&](client::Kick& m) {
                   if (!std::holds_alternative<role::Host>(s.role) || !current_room(s)) return not_allowed();
                   kick(s, m);
                 },
                 [&](client::Chat& m) {
                   if (!s.joined() || !current_room(s)) return not_allowed();
                   chat(s, m);
                 },
             },
             message);
}

void Hub::host_join(Session& s, const client::HostJoin& m) {
  Room* found = nullptr;
  if (auto it = rooms_.find(m.room); it != rooms_.end()) {
    found = &it->second;
  } else {
    forget_expired_holds();
    // An emptied room stays bound to its secret for a while.
    auto held = held_.find(m.room);
    if (held != held_.end() && !constant_time_equal(held->second.secret, m.secret)) {
      send(s.out, server::Error{std::string(codes::ROOM_TAKEN)});
      return;
    }
    found = open_room(s, m.room, held);
    if (!found) return;
  }
  Room& room = *found;
  const bool same = constant_time_equal(room.secret, m.secret);
  const bool taken = room.host ? !same : (!room.secret.empty() && !same);
  if (taken) {
    send(s.out, server::Error{std::string(codes::ROOM_TAKEN)});
    return;
  }
  room.secret = m.secret;
  // A previous host is dropped without being told; its connection loses the
  // role (current_room) and its own task keeps its queue.
  room.host = HostEntry{s.id, s.out};
  room.tokens = token_map(m.slots);
  room.ice_servers = m.ice_servers;
  send(s.out, server::HostReady{});
  // Guests whose link the host no longer lists are sent away: an old invite
  // link stops working even for a guest who is still connected.
  for (auto gi = room.guests.begin(); gi != room.guests.end();) {
    auto tok = room.tokens.find(gi->first);
    if (tok == room.tokens.end() || !constant_time_equal(tok->second, gi->second.token)) {
      send(gi->second.out, server::Error{std::string(codes::BAD_LINK)}, /*close_after=*/true);
      gi = room.guests.erase(gi);
      continue;
    }
    send(gi->second.out, server::HostOnline{});
    send(s.out, server::GuestJoined{gi->first, gi->second.name});
    ++gi;
  }
  s.role = role::Host{m.room};
}

void Hub::host_rejoin(Session& s, Room& room, const client::HostJoin& m) {
  // The room's own host announces the room again (a new invite link): new
  // tokens and ICE servers; guests whose token no longer matches are sent
  // away and the host is told they left. Present guests are not announced
  // again, so their media connections are left alone.
  if (!constant_time_equal(room.secret, m.secret)) {
    send(s.out, server::Error{std::string(codes::ROOM_TAKEN)});
    return;
  }
  room.tokens = token_map(m.slots);
  room.ice_servers = m.ice_servers;
  send(s.out, server::HostReady{});
  for (auto gi = room.guests.begin(); gi != room.guests.end();) {
    auto tok = room.tokens.find(gi->first);
    if (tok == room.tokens.end() || !constant_time_equal(tok->second, gi->second.token)) {
      send(gi->second.out, server::Error{std::string(codes::BAD_LINK)}, /*close_after=*/true);
      send(s.out, server::GuestLeft{gi->first});
      gi = room.guests.erase(gi);
      continue;
    }
    ++gi;
  }
}

void Hub::guest_join(Session& s, const client::GuestJoin& m) {
  auto it = rooms_.find(m.room);
  if (it == rooms_.end()) {
    send(s.out, server::Error{std::string(codes::NO_ROOM)});
    return;
  }
  Room& room = it->second;
  auto tok = room.tokens.find(m.slot);
  if (tok == room.tokens.end() || !constant_time_equal(tok->second, m.token)) {
    send(s.out, server::Error{std::string(codes::BAD_LINK)});
    return;
  }
  std::string name = clean_name(m.name);
  if (auto old = room.guests.find(m.slot); old != room.guests.end()) {
    // A newer connection takes the slot; the old one is told and closed.
    send(old->second.out, server::Kicked{}, /*close_after=*/true);
  }
  room.guests[m.slot] = GuestEntry{s.id, s.out, name, m.token};
  room.reserved = true;
  send(s.out, server::GuestReady{room.ice_servers, room.host.has_value()});
  if (room.host) send(room.host->out, server::GuestJoined{m.slot, name});
  s.role = role::Guest{m.room, m.slot};
}

void Hub::signal(Session& s, client::Signal m) {
  if (auto* g = std::get_if<role::Guest>(&s.role)) {
    Room& room = rooms_.at(g->room);
    if (room.host) send(room.host->out, server::Signal{g->slot, std::move(m.payload)});
    return;
  }
  Room& room = rooms_.at(std::get<role::Host>(s.role).room);
  if (auto gi = room.guests.find(m.slot); gi != room.guests.end())
    send(gi->second.out, server::Signal{m.slot, std::move(m.payload)});
}

void Hub::kick(Session& s, const client::Kick& m) {
  Room& room = rooms_.at(std::get<role::Host>(s.role).room);
  auto gi = room.guests.find(m.slot);
  if (gi == room.guests.end()) return;
  std::shared_ptr<Outbox> out = std::move(gi->second.out);
  room.guests.erase(gi);
  if (m.reject)
    send(out, server::Rejected{}, /*close_after=*/true);
  else
    send(out, server::Kicked{}, /*close_after=*/true);
}

void Hub::chat(Session& s, const client::Chat& m) {
  std::optional<std::string> text = clean_chat(m.text);
  if (!text) return;
  if (auto* g = std::get_if<role::Guest>(&s.role)) {
    Room& room = rooms_.at(g->room);
    if (room.host) send(room.host->out, server::Chat{g->slot, std::move(*text)});
    return;
  }
  Room& room = rooms_.at(std::get<role::Host>(s.role).room);
  if (auto gi = room.guests.find(m.slot); gi != room.guests.end())
    send(gi->second.out, server::Chat{m.slot, std::move(*text)});
}

// ---- Hub: departures ------------------------------------------------------------------

void Hub::close_session(Session& s) {
  std::lock_guard lock(rooms_mutex_);
  if (auto* h = std::get_if<role::Host>(&s.role)) {
    auto it = rooms_.find(h->room);
    if (it != rooms_.end() && it->second.host && it->second.host->id == s.id) {
      Room& room = it->second;
      room.host.reset();
      for (auto& [slot, guest] : room.guests) send(guest.out, server::HostLeft{});
      if (room.guests.empty()) remove_room(it->first, room);
    }
  } else if (auto* g = std::get_if<role::Guest>(&s.role)) {
    auto it = rooms_.find(g->room);
    if (it != rooms_.end()) {
      Room& room = it->second;
      auto gi = room.guests.find(g->slot);
      if (gi != room.guests.end() && gi->second.id == s.id) {
        room.guests.erase(gi);
        if (room.host) send(room.host->out, server::GuestLeft{g->slot});
      }
      if (!room.host && room.guests.empty()) remove_room(it->first, room);
    }
  }
  // NotJoined: nothing. Revoked: another connection holds the role now, so
  // the room is not empty on this connection's account.
  s.role = role::Revoked{};
}

// ---- Hub: the room table --------------------------------------------------------------

Hub::Room* Hub::open_room(Session& s, const std::string& name,
                          std::unordered_map<std::string, Held>::iterator held) {
  const bool reclaim = held != held_.end();
  auto pc = per_client_.find(s.client);
  const size_t client_rooms = pc == per_client_.end() ? 0 : pc->second;
  // Taking back a hold moves its place to the room: only the count of open
  // rooms applies. A new room needs a free place of its own.
  const bool full = rooms_.size() >= limits_.max_rooms ||
                    (!reclaim && (places_ >= limits_.max_held_rooms ||
                                  place_bytes_ + place_bytes(name, s.client) > limits_.max_held_bytes ||
                                  client_rooms >= limits_.max_rooms_per_client));
  if (full) {
    send(s.out, server::Error{std::string(codes::SERVER_FULL)});
    return nullptr;
  }
  const bool reserved = reclaim && held->second.reserved;
  if (reclaim) forget_hold(held);
  take_place(name, s.client);
  Room& room = rooms_.emplace(name, Room{}).first->second;
  room.client = s.client;
  room.reserved = reserved;  // a reservation stays one when its host returns
  return &room;
}

void Hub::remove_room(const std::string& name, Room& room) {
  forget_expired_holds();
  const auto hold = room.reserved ? limits_.room_hold : limits_.empty_room_hold;
  if (!room.secret.empty() && hold.count() > 0) {
    // The room's place passes to its hold. (Opening the room took any older
    // hold of this name; forgetting one here only keeps the counts right.)
    if (auto old = held_.find(name); old != held_.end()) forget_hold(old);
    ExpiryKey expiry{now_() + hold, ++held_seq_};
    held_.emplace(name, Held{std::move(room.secret), room.client, expiry, room.reserved});
    expiry_.emplace(expiry, name);
  } else {
    give_back_place(name, room.client);
  }
  rooms_.erase(std::string(name));  // `name` may be the map's own key: erase by a copy
}

void Hub::forget_expired_holds() {
  const auto now = now_();
  // Holds leave in expiry order; each expiry_ entry has its held_ entry.
  while (!expiry_.empty() && expiry_.begin()->first.first <= now) {
    auto held = held_.find(expiry_.begin()->second);
    if (held == held_.end()) {
      expiry_.erase(expiry_.begin());  // cannot happen; never loop on it
      continue;
    }
    forget_hold(held);
  }
}

void Hub::forget_hold(std::unordered_map<std::string, Held>::iterator held) {
  expiry_.erase(held->second.expiry);
  give_back_place(held->first, held->second.client);
  held_.erase(held);
}

size_t Hub::place_bytes(const std::string& name, const std::string& client) {
  // A hold keeps its name twice (both maps), a secret (charged at its cap,
  // as a taken room may change it), the client key and the nodes around
  // them.
  constexpr size_t kNodeBytes = 160;
  return 2 * name.size() + MAX_SECRET_BYTES + client.size() + kNodeBytes;
}

void Hub::take_place(const std::string& name, const std::string& client) {
  ++places_;
  place_bytes_ += place_bytes(name, client);
  ++per_client_[client];
}

void Hub::give_back_place(const std::string& name, const std::string& client) {
  --places_;
  place_bytes_ -= place_bytes(name, client);
  if (auto pc = per_client_.find(client); pc != per_client_.end() && --pc->second == 0) per_client_.erase(pc);
}

}  // namespace call_server
