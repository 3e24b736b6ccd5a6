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

Session Hub::open_session() {
  Session s;
  {
    std::lock_guard lock(subscribers_mutex_);
    s.id = ++counter_;
  }
  s.out = std::make_shared<Outbox>(limits_.max_queued_frames, limits_.max_queued_bytes);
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

void Hub::on_text(Session& session, std::string_view text) {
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
  auto it = rooms_.find(m.room);
  if (it == rooms_.end()) {
    // An emptied room stays bound to its secret for a while.
    if (auto held = held_.find(m.room); held != held_.end()) {
      if (held->second.until > now_() && held->second.secret != m.secret) {
        send(s.out, server::Error{std::string(codes::ROOM_TAKEN)});
        return;
      }
      held_.erase(held);  // its queue entry goes stale and is skipped later
    }
    if (rooms_.size() >= limits_.max_rooms) {
      send(s.out, server::Error{std::string(codes::SERVER_FULL)});
      return;
    }
    it = rooms_.emplace(m.room, Room{}).first;
  }
  Room& room = it->second;
  const bool taken = room.host ? room.secret != m.secret : (!room.secret.empty() && room.secret != m.secret);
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
    if (tok == room.tokens.end() || tok->second != gi->second.token) {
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
  if (room.secret != m.secret) {
    send(s.out, server::Error{std::string(codes::ROOM_TAKEN)});
    return;
  }
  room.tokens = token_map(m.slots);
  room.ice_servers = m.ice_servers;
  send(s.out, server::HostReady{});
  for (auto gi = room.guests.begin(); gi != room.guests.end();) {
    auto tok = room.tokens.find(gi->first);
    if (tok == room.tokens.end() || tok->second != gi->second.token) {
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
  if (tok == room.tokens.end() || tok->second != m.token) {
    send(s.out, server::Error{std::string(codes::BAD_LINK)});
    return;
  }
  std::string name = clean_name(m.name);
  if (auto old = room.guests.find(m.slot); old != room.guests.end()) {
    // A newer connection takes the slot; the old one is told and closed.
    send(old->second.out, server::Kicked{}, /*close_after=*/true);
  }
  room.guests[m.slot] = GuestEntry{s.id, s.out, name, m.token};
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

void Hub::remove_room(const std::string& name, Room& room) {
  forget_expired_holds();
  if (!room.secret.empty() && limits_.max_held_rooms > 0 && limits_.room_hold.count() > 0) {
    uint64_t seq = ++held_seq_;
    held_[name] = Held{room.secret, now_() + limits_.room_hold, seq};
    held_order_.emplace_back(seq, name);
    while (held_.size() > limits_.max_held_rooms && !held_order_.empty()) {
      auto [old_seq, old_name] = std::move(held_order_.front());
      held_order_.pop_front();
      if (auto h = held_.find(old_name); h != held_.end() && h->second.seq == old_seq) held_.erase(h);
    }
  }
  rooms_.erase(std::string(name));  // `name` may be the map's own key: erase by a copy
}

void Hub::forget_expired_holds() {
  const auto now = now_();
  // Every hold lasts equally long, so the queue is in expiry order.
  while (!held_order_.empty()) {
    const auto& [seq, name] = held_order_.front();
    auto h = held_.find(name);
    const bool stale = h == held_.end() || h->second.seq != seq;
    if (!stale && h->second.until > now) break;
    if (!stale) held_.erase(h);
    held_order_.pop_front();
  }
}

}  // namespace call_server
