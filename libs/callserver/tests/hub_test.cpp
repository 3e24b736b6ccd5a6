#include "call_server/hub.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tavlin_net/client_key.hpp"

namespace call_server {
namespace {

using Frames = std::vector<std::string>;

// One connection driven by hand: what it says goes to the hub, what the hub
// queues for it is taken from its outbox.
class Peer {
 public:
  explicit Peer(Hub& hub, std::string client = {}) : hub_(hub), s_(hub.open_session(std::move(client))) {}
  ~Peer() { leave(); }

  void say(std::string_view text) { hub_.on_text(s_, text); }
  Frames take() {
    Frames out;
    while (auto f = s_.out->pop()) {
      out.push_back(f->text);
      if (f->close_after) out.push_back("<close>");
    }
    return out;
  }
  void leave() {
    if (!left_) hub_.close_session(s_);
    left_ = true;
  }
  const Session& session() const { return s_; }

 private:
  Hub& hub_;
  Session s_;
  bool left_ = false;
};

std::string host_join(
    std::string_view room, std::string_view secret,
    std::string_view slots =
        R"([{"slot":0,"token":"t0"},{"slot":1,"token":"t1"},{"slot":2,"token":"t2"},{"slot":3,"token":"t3"}])") {
  return fmt::format(
      R"({{"type":"host-join","room":"{}","secret":"{}","slots":{},"ice_servers":[{{"urls":["stun:s:19302"]}}]}})",
      room, secret, slots);
}
std::string guest_join(std::string_view room, int slot, std::string_view token, std::string_view name = "G") {
  return fmt::format(R"({{"type":"guest-join","room":"{}","slot":{},"token":"{}","name":"{}"}})", room, slot,
                     token, name);
}

const std::string kHostReady = R"({"type":"host-ready"})";
const std::string kGuestReadyOnline =
    R"({"type":"guest-ready","ice_servers":[{"urls":["stun:s:19302"]}],"host_online":true})";
const std::string kGuestReadyAlone =
    R"({"type":"guest-ready","ice_servers":[{"urls":["stun:s:19302"]}],"host_online":false})";
std::string err(std::string_view code) { return fmt::format(R"({{"type":"error","code":"{}"}})", code); }

TEST(Hub, HostAndTwoGuestsMeetRelayAndSeeEachOtherComeAndGo) {
  Hub hub;
  Peer host(hub), a(hub), b(hub);
  host.say(host_join("show", "sec"));
  EXPECT_EQ(host.take(), Frames{kHostReady});

  a.say(guest_join("show", 0, "t0", "Ana"));
  b.say(guest_join("show", 2, "t2", "Bo"));
  EXPECT_EQ(a.take(), Frames{kGuestReadyOnline});
  EXPECT_EQ(b.take(), Frames{kGuestReadyOnline});
  EXPECT_EQ(host.take(), (Frames{R"({"type":"guest-joined","slot":0,"name":"Ana"})",
                                 R"({"type":"guest-joined","slot":2,"name":"Bo"})"}));

  // A guest's slot field is ignored: its own slot is used.
  a.say(R"({"type":"signal","slot":2,"payload":{"kind":"answer","sdp":"v=0"}})");
  EXPECT_EQ(host.take(), Frames{R"({"type":"signal","slot":0,"payload":{"kind":"answer","sdp":"v=0"}})"});
  EXPECT_TRUE(b.take().empty());
  host.say(R"({"type":"signal","slot":2,"payload":{"kind":"offer","sdp":"x"}})");
  EXPECT_EQ(b.take(), Frames{R"({"type":"signal","slot":2,"payload":{"kind":"offer","sdp":"x"}})"});
  EXPECT_TRUE(a.take().empty());

  b.say(R"({"type":"chat","slot":0,"text":"  hi\r\n"})");
  EXPECT_EQ(host.take(), Frames{R"({"type":"chat","slot":2,"text":"hi"})"});
  host.say(R"({"type":"chat","slot":0,"text":"line\nbreak "})");
  EXPECT_EQ(a.take(), Frames{R"({"type":"chat","slot":0,"text":"line\nbreak"})"});
  host.say(R"({"type":"chat","slot":0,"text":"   "})");  // nothing left: dropped
  EXPECT_TRUE(a.take().empty());

  b.leave();
  EXPECT_EQ(host.take(), Frames{R"({"type":"guest-left","slot":2})"});

  host.leave();
  EXPECT_EQ(a.take(), Frames{R"({"type":"host-left"})"});
  EXPECT_EQ(hub.room_count(), 1u);  // the guest keeps the room

  Peer back(hub);
  back.say(host_join("show", "sec"));
  EXPECT_EQ(back.take(), (Frames{kHostReady, R"({"type":"guest-joined","slot":0,"name":"Ana"})"}));
  EXPECT_EQ(a.take(), Frames{R"({"type":"host-online"})"});
}

TEST(Hub, RoleChecks) {
  Hub hub;
  Peer host(hub), guest(hub), fresh(hub);
  host.say(host_join("r", "s"));
  guest.say(guest_join("r", 1, "t1"));
  host.take();
  guest.take();

  struct Case {
    Peer* who;
    std::string frame;
  };
  const Case cases[] = {
      {&guest, guest_join("r", 1, "t1")},
      {&guest, host_join("r", "s")},
      {&guest, R"({"type":"kick","slot":1})"},
      {&host, guest_join("r", 1, "t1")},
      {&host, host_join("other", "s")},
      {&fresh, R"({"type":"signal","slot":0,"payload":1})"},
      {&fresh, R"({"type":"chat","slot":0,"text":"x"})"},
      {&fresh, R"({"type":"kick","slot":0})"},
  };
  for (const auto& c : cases) {
    c.who->say(c.frame);
    EXPECT_EQ(c.who->take(), Frames{err("not-allowed")}) << c.frame;
  }
  // Nothing changed: the guest is still the guest of slot 1 and nobody was told.
  EXPECT_TRUE(host.take().empty());
  guest.say(R"({"type":"chat","slot":1,"text":"still here"})");
  EXPECT_EQ(host.take(), Frames{R"({"type":"chat","slot":1,"text":"still here"})"});
}

TEST(Hub, BadFramesAnswerBadMessageAndKeepTheConnection) {
  Hub hub;
  Peer p(hub);
  for (const char* frame : {"hello", "{}", R"({"type":"guest-join","room":"r","slot":0,"token":"t"})"}) {
    p.say(frame);
    EXPECT_EQ(p.take(), Frames{err("bad-message")}) << frame;
  }
  p.say(host_join("r", ""));
  EXPECT_EQ(p.take(), Frames{kHostReady});
}

TEST(Hub, SecretRules) {
  Hub hub;
  Peer first(hub), wrong(hub), same(hub);
  first.say(host_join("r", "s1"));
  Peer guest(hub);
  guest.say(guest_join("r", 0, "t0", "Ana"));
  first.take();
  guest.take();

  wrong.say(host_join("r", "other"));
  EXPECT_EQ(wrong.take(), Frames{err("room-taken")});
  // The refused connection stays unjoined and may try again.
  wrong.say(host_join("r", "s1"));
  EXPECT_EQ(wrong.take(), (Frames{kHostReady, R"({"type":"guest-joined","slot":0,"name":"Ana"})"}));
  EXPECT_EQ(guest.take(), Frames{R"({"type":"host-online"})"});
  EXPECT_TRUE(first.take().empty());  // the replaced host is not told

  // Replaced host: its role is gone, it can no longer reach the guests.
  first.say(R"({"type":"chat","slot":0,"text":"ghost"})");
  EXPECT_EQ(first.take(), Frames{err("not-allowed")});
  first.say(R"({"type":"signal","slot":0,"payload":1})");
  EXPECT_EQ(first.take(), Frames{err("not-allowed")});
  EXPECT_TRUE(guest.take().empty());
  // Its departure changes nothing for the room.
  first.leave();
  EXPECT_TRUE(guest.take().empty());
  EXPECT_TRUE(wrong.take().empty());
}

TEST(Hub, EmptySecretHeldWhileConnectedThenAnySecretTakesIt) {
  Hub hub;
  Peer host(hub), guest(hub), other(hub);
  host.say(host_join("r", ""));
  guest.say(guest_join("r", 0, "t0"));
  host.take();
  guest.take();
  other.say(host_join("r", "x"));
  EXPECT_EQ(other.take(), Frames{err("room-taken")});
  host.leave();
  other.say(host_join("r", "x"));
  EXPECT_EQ(other.take().front(), kHostReady);
  // "x" is now the secret.
  Peer third(hub);
  third.say(host_join("r", ""));
  EXPECT_EQ(third.take(), Frames{err("room-taken")});
}

TEST(Hub, RoomsEndWithTheirLastMember) {
  Hub hub;
  {
    Peer host(hub);
    host.say(host_join("a", "s"));
  }
  EXPECT_EQ(hub.room_count(), 0u);
  Peer g(hub);
  g.say(guest_join("a", 0, "t0"));
  EXPECT_EQ(g.take(), Frames{err("no-room")});
  // The guest stays unjoined and may try again once the host is there.
  Peer host(hub);
  host.say(host_join("a", "s"));
  g.say(guest_join("a", 0, "t0"));
  EXPECT_EQ(g.take(), Frames{kGuestReadyOnline});
  host.leave();
  EXPECT_EQ(hub.room_count(), 1u);
  g.leave();
  EXPECT_EQ(hub.room_count(), 0u);
}

TEST(Hub, GuestArrivingBeforeItsHostReturnsWaits) {
  Hub hub;
  Peer host(hub), g(hub), h2(hub);
  host.say(host_join("r", "s"));
  Peer keep(hub);
  keep.say(guest_join("r", 1, "t1"));
  host.leave();
  g.say(guest_join("r", 0, "t0"));
  EXPECT_EQ(g.take(), Frames{kGuestReadyAlone});
  g.say(R"({"type":"signal","slot":0,"payload":{}})");  // no host: dropped, no error
  g.say(R"({"type":"chat","slot":0,"text":"anyone?"})");
  EXPECT_TRUE(g.take().empty());
  h2.say(host_join("r", "s"));
  auto frames = h2.take();
  EXPECT_EQ(frames.size(), 3u);  // host-ready and two guest-joined
  EXPECT_EQ(g.take(), Frames{R"({"type":"host-online"})"});
}

TEST(Hub, NewerGuestConnectionTakesTheSlot) {
  Hub hub;
  Peer host(hub), old(hub), newer(hub);
  host.say(host_join("r", "s"));
  old.say(guest_join("r", 3, "t3", "Old"));
  host.take();
  old.take();
  newer.say(guest_join("r", 3, "t3", "New"));
  EXPECT_EQ(old.take(), (Frames{R"({"type":"kicked"})", "<close>"}));
  EXPECT_EQ(newer.take(), Frames{kGuestReadyOnline});
  EXPECT_EQ(host.take(), Frames{R"({"type":"guest-joined","slot":3,"name":"New"})"});
  // The replaced connection lost its role: nothing it sends reaches the host.
  old.say(R"({"type":"chat","slot":3,"text":"still me"})");
  old.say(R"({"type":"signal","slot":3,"payload":{"kind":"restart"}})");
  EXPECT_TRUE(host.take().empty());
  old.leave();
  EXPECT_TRUE(host.take().empty());  // no guest-left for the replaced one
  newer.say(R"({"type":"chat","slot":0,"text":"me"})");
  EXPECT_EQ(host.take(), Frames{R"({"type":"chat","slot":3,"text":"me"})"});
}

TEST(Hub, BadLinks) {
  Hub hub;
  Peer host(hub), empty_host(hub);
  host.say(host_join("r", "s", R"([{"slot":1,"token":"a"},{"slot":9,"token":"z"},{"slot":1,"token":"b"}])"));
  empty_host.say(host_join("e", "s", "[]"));
  struct Case {
    std::string frame;
    std::string reply;
  };
  const Case cases[] = {
      {guest_join("r", 1, "a"), err("bad-link")},  // the later entry for slot 1 won
      {guest_join("r", 9, "z"), err("bad-link")},  // slots 8 and up are dropped
      {guest_join("r", 0, "a"), err("bad-link")},
      {guest_join("r", 1, "B"), err("bad-link")},  // byte for byte
      {guest_join("e", 0, ""), err("bad-link")},
      {guest_join("R", 1, "b"), err("no-room")},  // room names are case-sensitive
      {guest_join("r", 1, "b"), kGuestReadyOnline},
  };
  for (const auto& c : cases) {
    Peer g(hub);
    g.say(c.frame);
    EXPECT_EQ(g.take(), Frames{c.reply}) << c.frame;
  }
}

TEST(Hub, NamesAreFilteredNotTrimmed) {
  Hub hub;
  Peer host(hub);
  host.say(host_join("r", "s"));
  host.take();
  const std::pair<std::string, std::string> cases[] = {
      {std::string(50, 'x'), std::string(40, 'x')},
      {"\\u0001\\u001f\\u007f\\u0085", ""},
      {"  Ana  ", "  Ana  "},
      {"A\\nB\\tC", "ABC"},
      {"<b>Ω</b>" + std::string(40, 'y'), "<b>Ω</b>" + std::string(32, 'y')},  // characters, not bytes
  };
  for (const auto& [sent, stored] : cases) {
    Peer g(hub);
    g.say(guest_join("r", 0, "t0", sent));
    g.take();
    std::string expect = R"({"type":"guest-joined","slot":0,"name":)";
    tavlin::json::write_string(expect, stored);
    expect += "}";
    auto frames = host.take();
    ASSERT_FALSE(frames.empty()) << sent;
    EXPECT_EQ(frames.back(), expect);
  }
}

TEST(Hub, KickAndReject) {
  Hub hub;
  Peer host(hub), a(hub), b(hub);
  host.say(host_join("r", "s"));
  a.say(guest_join("r", 0, "t0"));
  b.say(guest_join("r", 1, "t1"));
  host.take();
  a.take();
  b.take();
  host.say(R"({"type":"kick","slot":0})");
  host.say(R"({"type":"kick","slot":1,"reject":true})");
  host.say(R"({"type":"kick","slot":5})");  // empty slot: nothing
  EXPECT_EQ(a.take(), (Frames{R"({"type":"kicked"})", "<close>"}));
  EXPECT_EQ(b.take(), (Frames{R"({"type":"rejected"})", "<close>"}));
  a.leave();
  b.leave();
  EXPECT_TRUE(host.take().empty());  // no guest-left for guests it removed
  // A kicked connection keeps nothing.
  Peer c(hub);
  c.say(guest_join("r", 2, "t2"));
  host.take();
  host.say(R"({"type":"kick","slot":2})");
  c.say(R"({"type":"chat","slot":2,"text":"let me back"})");
  EXPECT_TRUE(host.take().empty());
}

TEST(Hub, RepeatedHostJoinReplacesTokensAndSendsOldLinksAway) {
  Hub hub;
  Peer host(hub), keep(hub), gone(hub);
  host.say(host_join("r", "s", R"([{"slot":0,"token":"a"},{"slot":1,"token":"b"}])"));
  keep.say(guest_join("r", 0, "a", "Keep"));
  gone.say(guest_join("r", 1, "b", "Gone"));
  host.take();
  keep.take();
  gone.take();

  // Wrong secret on its own connection: refused, nothing changes.
  host.say(host_join("r", "other", R"([{"slot":0,"token":"a"},{"slot":1,"token":"NEW"}])"));
  EXPECT_EQ(host.take(), Frames{err("room-taken")});
  EXPECT_TRUE(gone.take().empty());

  host.say(host_join("r", "s", R"([{"slot":0,"token":"a"},{"slot":1,"token":"NEW"}])"));
  EXPECT_EQ(host.take(), (Frames{kHostReady, R"({"type":"guest-left","slot":1})"}));
  EXPECT_EQ(gone.take(), (Frames{err("bad-link"), "<close>"}));
  EXPECT_TRUE(keep.take().empty());  // still there, not re-announced

  Peer old_link(hub), new_link(hub);
  old_link.say(guest_join("r", 1, "b"));
  EXPECT_EQ(old_link.take(), Frames{err("bad-link")});
  new_link.say(guest_join("r", 1, "NEW"));
  EXPECT_EQ(new_link.take(), Frames{kGuestReadyOnline});

  // The sent-away connection can no longer reach the host.
  gone.say(R"({"type":"chat","slot":1,"text":"x"})");
  auto frames = host.take();
  EXPECT_EQ(frames, Frames{R"({"type":"guest-joined","slot":1,"name":"G"})"});
}

TEST(Hub, ReturningHostWithNewTokensSendsStaleGuestsAway) {
  Hub hub;
  Peer host(hub), stale(hub);
  host.say(host_join("r", "s", R"([{"slot":0,"token":"a"}])"));
  stale.say(guest_join("r", 0, "a"));
  host.leave();
  stale.take();
  Peer back(hub);
  back.say(host_join("r", "s", R"([{"slot":0,"token":"b"}])"));
  EXPECT_EQ(back.take(), Frames{kHostReady});
  EXPECT_EQ(stale.take(), (Frames{err("bad-link"), "<close>"}));
}

TEST(Hub, EmptiedRoomStaysBoundToItsSecretForADay) {
  Hub hub;
  auto now = Hub::Clock::now();
  hub.set_clock_for_tests([&] { return now; });
  {
    Peer host(hub);
    host.say(host_join("r", "s"));
  }
  {
    Peer open(hub);
    open.say(host_join("open", ""));  // an empty secret binds nothing
  }
  EXPECT_EQ(hub.room_count(), 0u);
  EXPECT_EQ(hub.held_room_count(), 1u);
  Peer thief(hub);
  thief.say(host_join("r", "guess"));
  EXPECT_EQ(thief.take(), Frames{err("room-taken")});
  Peer g(hub);
  g.say(guest_join("r", 0, "t0"));
  EXPECT_EQ(g.take(), Frames{err("no-room")});  // guests still wait for the host
  Peer anyone(hub);
  anyone.say(host_join("open", "mine"));
  EXPECT_EQ(anyone.take(), Frames{kHostReady});

  now += std::chrono::hours(24) + std::chrono::seconds(1);
  thief.say(host_join("r", "guess"));
  EXPECT_EQ(thief.take(), Frames{kHostReady});
}

TEST(Hub, HeldRoomReturnsToItsOwner) {
  Hub hub;
  {
    Peer host(hub);
    host.say(host_join("r", "s"));
  }
  Peer owner(hub);
  owner.say(host_join("r", "s"));
  EXPECT_EQ(owner.take(), Frames{kHostReady});
  EXPECT_EQ(hub.held_room_count(), 0u);
}

TEST(Hub, FullHoldTableRefusesNewRoomsAndKeepsEveryHold) {
  HubLimits limits;
  limits.max_held_rooms = 3;
  Hub hub(limits);
  auto now = Hub::Clock::now();
  hub.set_clock_for_tests([&] { return now; });
  for (const char* name : {"a", "b"}) {
    Peer host(hub, name);
    host.say(host_join(name, "s"));
  }
  Peer open(hub, "c");
  open.say(host_join("c", "s"));  // an open room has its place too
  EXPECT_EQ(hub.held_room_count(), 2u);

  Peer p(hub, "d");
  p.say(host_join("d", "s"));
  EXPECT_EQ(p.take(), Frames{err("server-full")});
  open.leave();  // its place passes to its hold: still full
  p.say(host_join("d", "s"));
  EXPECT_EQ(p.take(), Frames{err("server-full")});
  EXPECT_EQ(hub.held_room_count(), 3u);
  for (const char* name : {"a", "b", "c"}) {
    Peer thief(hub, "d");
    thief.say(host_join(name, "other"));
    EXPECT_EQ(thief.take(), Frames{err("room-taken")}) << name;
  }
  // The owner takes its room back, from any address.
  Peer owner(hub, "elsewhere");
  owner.say(host_join("a", "s"));
  EXPECT_EQ(owner.take(), Frames{kHostReady});
  owner.leave();

  // Holds end after a day and give their places back.
  now += std::chrono::hours(24) + std::chrono::seconds(1);
  p.say(host_join("d", "s"));
  EXPECT_EQ(p.take(), Frames{kHostReady});
  EXPECT_EQ(hub.held_room_count(), 0u);
}

TEST(Hub, HeldBytesAreBounded) {
  HubLimits limits;
  limits.max_held_bytes = 4000;
  limits.max_rooms_per_client = 1000;
  // Rooms opened and left from one client before "server-full", with names
  // of `name_bytes` bytes; their holds stay.
  auto holds_until_full = [&](size_t name_bytes) {
    Hub hub(limits);
    for (int i = 0; i < 1000; ++i) {
      std::string name = fmt::format("{:0>{}}", i, name_bytes);
      Peer host(hub);
      host.say(host_join(name, "s"));
      if (host.take() != Frames{kHostReady}) {
        EXPECT_EQ(hub.held_room_count(), size_t(i));
        return i;
      }
    }
    return 1000;
  };
  const int long_names = holds_until_full(MAX_ROOM_BYTES);
  const int short_names = holds_until_full(4);
  EXPECT_GT(long_names, 0);
  EXPECT_LT(long_names, short_names);
  EXPECT_LT(short_names, 1000);
}

TEST(Hub, RoomsPerClientAreCapped) {
  HubLimits limits;
  limits.max_rooms_per_client = 3;
  Hub hub(limits);
  auto now = Hub::Clock::now();
  hub.set_clock_for_tests([&] { return now; });
  const std::string a = tavlin_net::client_key(boost::asio::ip::make_address("2001:db8:1:2::1"));
  const std::string a_too =
      tavlin_net::client_key(boost::asio::ip::make_address("2001:db8:1:2:ffff::9"));  // same /64
  const std::string b = tavlin_net::client_key(boost::asio::ip::make_address("2001:db8:1:3::1"));

  {
    Peer open_only(hub, a);
    open_only.say(host_join("no-secret", ""));  // not held once left: gives its place back
  }
  Peer live(hub, a);
  live.say(host_join("live", "s"));
  {
    Peer gone(hub, a_too);
    gone.say(host_join("held", "s"));  // left, but held: still counted
  }
  Peer third(hub, a);
  third.say(host_join("third", "s"));
  EXPECT_EQ(third.take(), Frames{kHostReady});

  struct Case {
    std::string client;
    std::string room;
    std::string secret;
    std::string reply;
  };
  const Case cases[] = {
      {a, "x", "s", err("server-full")},
      {a_too, "x", "s", err("server-full")},
      {a, "held", "other", err("room-taken")},
      {b, "x", "s", kHostReady},     // another /64
      {a, "live", "s", kHostReady},  // an open room is no new one
      {a, "held", "s", kHostReady},  // its own hold, taken back
  };
  for (const auto& c : cases) {
    Peer p(hub, c.client);
    p.say(host_join(c.room, c.secret));
    EXPECT_EQ(p.take(), Frames{c.reply}) << c.room;
  }
  // Throw-away rooms from one address cannot push out a hold, however many.
  {
    Peer victim(hub, b);
    victim.say(host_join("show", "victim"));
  }
  for (int i = 0; i < 200; ++i) {
    Peer p(hub, a);
    p.say(host_join(fmt::format("junk{}", i), "s"));
  }
  Peer thief(hub, a);
  thief.say(host_join("show", "guess"));
  EXPECT_EQ(thief.take(), Frames{err("room-taken")});

  // A day later the holds are gone and the address may open rooms again
  // ("third" is still open).
  now += std::chrono::hours(24) + std::chrono::seconds(1);
  Peer later(hub, a);
  later.say(host_join("x", "s"));
  EXPECT_EQ(later.take(), Frames{kHostReady});
}

TEST(Hub, JoinTextsAreCapped) {
  Hub hub;
  Peer host(hub);
  host.say(host_join("r", "s"));
  host.take();
  const std::string slots_with = R"([{"slot":0,"token":")";
  auto ice = [](size_t bytes) {
    return fmt::format(
        R"({{"type":"host-join","room":"ice","secret":"s","slots":[],"ice_servers":[{{"urls":["stun:{}"],"username":"u","credential":"c"}}]}})",
        std::string(bytes - 7, 'x'));
  };
  struct Case {
    std::string frame;
    std::string reply;
  };
  const Case cases[] = {
      {host_join(std::string(64, 'n'), "s"), kHostReady},
      {host_join(std::string(65, 'n'), "s"), err("bad-message")},
      {host_join("\u00e9" + std::string(63, 'n'), "s"), err("bad-message")},  // bytes, not characters
      {host_join("n1", std::string(128, 's')), kHostReady},
      {host_join("n2", std::string(129, 's')), err("bad-message")},
      {host_join("n3", "s", slots_with + std::string(128, 't') + R"("}])"), kHostReady},
      {host_join("n4", "s", slots_with + std::string(129, 't') + R"("}])"), err("bad-message")},
      // Dropped slots are read too: their tokens are capped alike.
      {host_join("n5", "s", R"([{"slot":9,"token":")" + std::string(129, 't') + R"("}])"),
       err("bad-message")},
      {ice(8192), kHostReady},
      {ice(8193), err("bad-message")},
      {guest_join(std::string(65, 'r'), 0, "t0"), err("bad-message")},
      {guest_join("r", 0, std::string(129, 't')), err("bad-message")},
      {guest_join(std::string(64, 'r'), 0, std::string(128, 't')), err("no-room")},
  };
  for (const auto& c : cases) {
    Peer p(hub);
    p.say(c.frame);
    EXPECT_EQ(p.take(), Frames{c.reply}) << c.frame.substr(0, 80);
  }
  // Refused joins opened nothing: "r" and the four accepted ones.
  EXPECT_EQ(hub.room_count() + hub.held_room_count(), 5u);
  // The connection stays usable after a refusal.
  Peer p(hub);
  p.say(guest_join("r", 0, std::string(200, 't')));
  p.say(guest_join("r", 0, "t0"));
  EXPECT_EQ(p.take(), (Frames{err("bad-message"), kGuestReadyOnline}));
}

TEST(Hub, SecretsAndTokensMatchExactly) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  const Case cases[] = {
      {"", "", true},
      {"secret", "secret", true},
      {"secret", "Secret", false},
      {"secret", "secreT", false},
      {"secret", "secre", false},
      {"secre", "secret", false},
      {"", "x", false},
      {std::string("a\0b", 3), std::string("a\0c", 3), false},
      {std::string("ab\0", 3), "ab", false},  // a zero byte past the end still differs by length
      {std::string(200, 'z'), std::string(200, 'z'), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(constant_time_equal(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(constant_time_equal(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

TEST(Hub, ClientKeys) {
  auto key = [](const char* text) { return tavlin_net::client_key(boost::asio::ip::make_address(text)); };
  EXPECT_EQ(key("192.0.2.7"), key("::ffff:192.0.2.7"));
  EXPECT_NE(key("192.0.2.7"), key("192.0.2.8"));
  EXPECT_EQ(key("2001:db8:a:b::1"), key("2001:db8:a:b:1:2:3:4"));
  EXPECT_NE(key("2001:db8:a:b::1"), key("2001:db8:a:c::1"));
  EXPECT_NE(key("::1"), key("0.0.0.1"));
}

TEST(Hub, RoomCap) {
  HubLimits limits;
  limits.max_rooms = 2;
  Hub hub(limits);
  Peer a(hub), b(hub), c(hub), a2(hub);
  a.say(host_join("a", "s"));
  b.say(host_join("b", "s"));
  c.say(host_join("c", "s"));
  EXPECT_EQ(c.take(), Frames{err("server-full")});
  a2.say(host_join("a", "s"));  // an existing room is not a new one
  EXPECT_EQ(a2.take(), Frames{kHostReady});
  b.leave();
  c.say(host_join("c", "s"));
  EXPECT_EQ(c.take(), Frames{kHostReady});
}

TEST(Hub, SlowReaderOverflowsAndIsDropped) {
  HubLimits limits;
  limits.max_queued_frames = 4;
  Hub hub(limits);
  Peer host(hub), g(hub);
  host.say(host_join("r", "s"));
  g.say(guest_join("r", 0, "t0"));
  EXPECT_EQ(g.take().size(), 1u);
  // g never reads: the fourth frame fits, the fifth overflows.
  for (int i = 0; i < 4; ++i) host.say(R"({"type":"chat","slot":0,"text":"x"})");
  EXPECT_FALSE(g.session().out->closed());
  host.say(R"({"type":"chat","slot":0,"text":"x"})");
  EXPECT_TRUE(g.session().out->closed());
  EXPECT_TRUE(g.session().out->overflowed());
  EXPECT_TRUE(g.take().empty());
}

TEST(Outbox, BytesBoundAndWake) {
  Outbox box(100, 10);
  int wakes = 0;
  box.set_wake([&] { ++wakes; });
  EXPECT_EQ(box.push({"12345"}), Outbox::Push::Queued);
  EXPECT_EQ(box.push({"12345"}), Outbox::Push::Queued);
  EXPECT_EQ(wakes, 1);  // only when it turned non-empty
  EXPECT_EQ(box.pop()->text, "12345");
  EXPECT_EQ(box.push({"123456"}), Outbox::Push::Overflow);
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(box.push({"1"}), Outbox::Push::Closed);
  EXPECT_FALSE(box.pop());
}

TEST(Hub, ShutdownTellsEverySubscriber) {
  Hub hub;
  int told = 0;
  auto s1 = hub.subscribe_shutdown([&] { ++told; });
  auto s2 = hub.subscribe_shutdown([&] { ++told; });
  {
    auto ended = hub.subscribe_shutdown([&] { told += 100; });
  }  // dropped: not called
  hub.shutdown();
  EXPECT_EQ(told, 2);
  EXPECT_TRUE(hub.is_shut_down());
  auto late = hub.subscribe_shutdown([&] { ++told; });
  EXPECT_EQ(told, 3);  // subscribing after shutdown is told at once
}

TEST(Hub, ConnectionIdsCountFromOne) {
  Hub hub;
  EXPECT_EQ(hub.open_session().id, 1u);
  EXPECT_EQ(hub.open_session().id, 2u);
}

// Rooms opened and left in bulk, from many addresses, fill the table only
// briefly: a room no guest joined is held for seconds, not a day. Holds
// already there are never pushed out.
TEST(Hub, EmptyRoomsFromAFloodDrainAndFreshHostsGetIn) {
  Hub hub;
  auto now = Hub::Clock::now();
  hub.set_clock_for_tests([&] { return now; });
  const size_t per_client = hub.limits().max_rooms_per_client;
  const size_t clients = hub.limits().max_held_rooms / per_client;
  size_t opened = 0;
  for (size_t c = 0; c < clients; ++c) {
    const std::string client = fmt::format("flood-{}", c);
    for (size_t r = 0; r < per_client; ++r) {
      Peer host(hub, client);
      host.say(host_join(fmt::format("f{}-{}", c, r), "s"));
      opened += host.take() == Frames{kHostReady};
    }
  }
  EXPECT_EQ(opened, hub.limits().max_held_rooms);
  EXPECT_EQ(hub.room_count(), 0u);
  // While the brief holds last, the table is full and each keeps its name.
  Peer fresh(hub, "fresh");
  fresh.say(host_join("mine", "s"));
  EXPECT_EQ(fresh.take(), Frames{err("server-full")});
  Peer thief(hub, "thief");
  thief.say(host_join("f0-0", "other"));
  EXPECT_EQ(thief.take(), Frames{err("room-taken")});
  // Once they end, a fresh host gets in.
  now += hub.limits().empty_room_hold + std::chrono::seconds(1);
  fresh.say(host_join("mine", "s"));
  EXPECT_EQ(fresh.take(), Frames{kHostReady});
  EXPECT_EQ(hub.held_room_count(), 0u);
}

// A room a guest joined is a real reservation: held for the full day, also
// after its host came back and left again; one no guest joined is held for
// the brief time only, also with its own host back in between.
TEST(Hub, ReservedRoomsKeepTheirDayEmptyOnesDoNot) {
  struct Case {
    const char* name;
    bool guest_joins;
    bool host_returns;  // the owner takes the room back and leaves again
    std::chrono::seconds held_for;
  } cases[] = {
      {"guest joined", true, false, std::chrono::hours(24)},
      {"guest joined, host back and gone", true, true, std::chrono::hours(24)},
      {"no guest", false, false, HubLimits{}.empty_room_hold},
      {"no guest, host back and gone", false, true, HubLimits{}.empty_room_hold},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Hub hub;
    auto now = Hub::Clock::now();
    hub.set_clock_for_tests([&] { return now; });
    {
      Peer host(hub);
      host.say(host_join("r", "s"));
      Peer guest(hub);
      if (c.guest_joins) guest.say(guest_join("r", 0, "t0"));
    }
    if (c.host_returns) {
      now += std::chrono::seconds(1);
      Peer owner(hub);
      owner.say(host_join("r", "s"));
      EXPECT_EQ(owner.take(), Frames{kHostReady});
    }
    const auto left = now;
    Peer thief(hub, "thief");
    now = left + c.held_for - std::chrono::seconds(1);
    thief.say(host_join("r", "guess"));
    EXPECT_EQ(thief.take(), Frames{err("room-taken")});
    now = left + c.held_for + std::chrono::seconds(1);
    thief.say(host_join("r", "guess"));
    EXPECT_EQ(thief.take(), Frames{kHostReady});
  }
}

// A connection may send a burst of frames and then a steady rate; past
// that it is told "too-fast", closed, and heard no more.
TEST(Hub, FramesPerConnectionAreRateLimited) {
  HubLimits limits;
  limits.message_burst = 20;
  limits.messages_per_second = 5;
  Hub hub(limits);
  auto now = Hub::Clock::now();
  hub.set_clock_for_tests([&] { return now; });
  Peer host(hub);
  Peer guest(hub);
  host.say(host_join("r", "s"));
  guest.say(guest_join("r", 0, "t0"));
  host.take();
  guest.take();
  const std::string chat = R"({"type":"chat","slot":0,"text":"hi"})";
  // With its join, 19 frames make the burst of 20; a second later 5 more
  // are allowed.
  for (int i = 0; i < 19; ++i) guest.say(chat);
  now += std::chrono::seconds(1);
  for (int i = 0; i < 5; ++i) guest.say(chat);
  EXPECT_EQ(host.take().size(), 24u);
  EXPECT_EQ(guest.take(), Frames{});
  guest.say(chat);
  EXPECT_EQ(guest.take(), (Frames{err("too-fast"), "<close>"}));
  now += std::chrono::seconds(60);
  guest.say(chat);
  EXPECT_EQ(host.take(), Frames{});
  // Others are not held back by it.
  host.say(R"({"type":"chat","slot":0,"text":"still here"})");
  EXPECT_EQ(hub.room_count(), 1u);
}

}  // namespace
}  // namespace call_server
