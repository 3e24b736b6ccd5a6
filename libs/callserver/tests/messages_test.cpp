/*
 * Pins the call server's JSON messages as text: which frames are accepted or refused, and which
 * exact bytes are written. Client and server messages are separate variants with their own
 * readers, and the type tag picks the alternative, which the tests check through its index.
 * Reading a whole frame is strict and gives a value or an error, while the payload inside a signal
 * stays a plain JSON value that a second, more forgiving step turns into a typed payload. Round
 * trips tie writers and readers together, so a change to a key, its order or a default has to be
 * made on both sides.
 */
#include "call_server/messages.hpp"

#include <gtest/gtest.h>

#include <string>

namespace call_server {
namespace {

namespace json = tavlin::json;

// Reading: frames that are accepted, with the kind they read as, and frames
// that are refused. The table is the reading rules.
struct ReadCase {
  const char* frame;
  // The tables use 0 for host-join, 1 for guest-join, 2 for signal, 3 for kick and 4 for chat, so
  // reordering the variant's alternatives breaks rows even when the JSON rules stay the same.
  int kind;  // index in ClientMessage, or -1 when the frame must be refused
};

// Checks only acceptance and kind; the values read are checked in FieldValues. Unknown keys are
// ignored, both at the top ("lang") and inside a slot entry ("x"), but a repeated known key
// refuses the frame. Null is accepted for an ICE server's username and credential, yet refused for
// "text" and "reject". A slot must be written as a plain integer from 0 to 255: 255 passes, while
// 256, -1, 2.5 and 2e0 do not.
TEST(ClientMessageRead, Table) {
  const ReadCase cases[] = {
      // tag anywhere among the keys
      {R"({"slot":2,"type":"chat","text":"hi"})", 4},
      {R"(  {"type":"kick","slot":0}  )", 3},
      {"\t\r\n{\"type\":\"kick\",\"slot\":0}\n", 3},
      {R"({"type":"host-join","room":"r","secret":"","slots":[],"ice_servers":[]})", 0},
      {R"({"type":"guest-join","room":"r","slot":7,"token":"t","name":"n","lang":"pt"})", 1},
      {R"({"type":"signal","slot":0,"payload":null})", 2},
      {R"({"type":"signal","slot":255,"payload":{"kind":"x"}})", 2},
      {R"({"type":"signal","slot":8,"payload":[1,2]})", 2},
      {R"({"type":"host-join","room":"r","secret":"s","slots":[{"slot":1,"token":"a","x":1}],)"
       R"("ice_servers":[{"urls":["stun:a:1"],"username":null,"credential":null}]})",
       0},
      // refused: the JSON itself
      {"", -1},
      {"not json", -1},
      {R"({"type":"kick","slot":0}{"type":"kick","slot":0})", -1},
      {R"({"type":"kick","slot":0} x)", -1},
      {R"({"type":"kick","slot":0}\v)", -1},
      {R"([{"type":"kick","slot":0}])", -1},
      {R"("kick")", -1},
      // refused: the tag
      {R"({"slot":0})", -1},
      {R"({"type":"Kick","slot":0})", -1},
      {R"({"type":"host_join","room":"r","secret":"","slots":[],"ice_servers":[]})", -1},
      {R"({"type":"kick","type":"kick","slot":0})", -1},
      {R"({"type":1,"slot":0})", -1},
      {R"({"type":null,"slot":0})", -1},
      {R"({"type":"host-ready"})", -1},
      // refused: fields
      {R"({"type":"guest-join","room":"r","slot":0,"token":"t"})", -1},
      {R"({"type":"signal","slot":0})", -1},
      {R"({"type":"host-join","room":"r","secret":"","slots":[]})", -1},
      {R"({"type":"chat","slot":0,"text":null})", -1},
      {R"({"type":"chat","slot":0,"text":"a","text":"b"})", -1},
      {R"({"type":"chat","slot":256,"text":"a"})", -1},
      {R"({"type":"chat","slot":-1,"text":"a"})", -1},
      {R"({"type":"chat","slot":2.5,"text":"a"})", -1},
      {R"({"type":"chat","slot":"2","text":"a"})", -1},
      {R"({"type":"chat","slot":2e0,"text":"a"})", -1},
      {R"({"type":"kick","slot":0,"reject":"yes"})", -1},
      {R"({"type":"kick","slot":0,"reject":null})", -1},
      {R"({"type":"host-join","room":"r","secret":"","slots":[{"slot":1}],"ice_servers":[]})", -1},
      {R"({"type":"host-join","room":"r","secret":"","slots":[],"ice_servers":[{"username":"u"}]})", -1},
      {R"({"type":"host-join","room":"r","secret":"","slots":[],"ice_servers":[{"urls":"stun:a"}]})", -1},
      {R"({"type":"host-join","room":"r","secret":"","slots":{},"ice_servers":[]})", -1},
  };
  for (const auto& c : cases) {
    auto m = read_client_message(c.frame);
    if (c.kind < 0) {
      EXPECT_FALSE(m.has_value()) << c.frame;
    } else {
      // The index can be read only from a message that exists, so this check ends the test on an
      // unexpected refusal. The error text is evaluated only when the check fails, since an
      // accepted frame has no error to ask for.
      ASSERT_TRUE(m.has_value()) << c.frame << ": " << m.error().to_string();
      EXPECT_EQ(static_cast<int>(m->index()), c.kind) << c.frame;
    }
  }
}

TEST(ClientMessageRead, NestingDeeperThan128IsRefused) {
  // Builds a signal whose payload is arrays nested to the given depth: nest(2) carries [[]].
  auto nest = [](int depth) {
    std::string p(depth, '[');
    p += std::string(depth, ']');
    return R"({"type":"signal","slot":0,"payload":)" + p + "}";
  };
  // The message object itself is one level.
  EXPECT_TRUE(read_client_message(nest(127)).has_value());
  // 128 arrays plus the enclosing object make 129 levels, one past the limit; the 127 above make
  // exactly 128.
  EXPECT_FALSE(read_client_message(nest(128)).has_value());
}

TEST(ClientMessageRead, FieldValues) {
  // The tag comes last and the second slot entry has its keys swapped, so the reader cannot depend
  // on key order. Slot 9 is kept here: reading checks only that the number fits, and dropping
  // slots from 8 up is left to the hub.
  auto m = read_client_message(
      R"({"ice_servers":[{"urls":["turn:t:3478","stun:s:1"],"username":"u","credential":"c"},{"urls":[]}],)"
      R"("slots":[{"slot":1,"token":"a"},{"token":"b","slot":9}],"secret":"s","room":"R","type":"host-join"})");
  ASSERT_TRUE(m.has_value()) << m.error().to_string();
  // A reference into m, so m has to outlive the checks below.
  const auto& j = std::get<client::HostJoin>(*m);
  EXPECT_EQ(j.room, "R");
  EXPECT_EQ(j.secret, "s");
  EXPECT_EQ(j.slots, (std::vector<SlotToken>{{1, "a"}, {9, "b"}}));
  ASSERT_EQ(j.ice_servers.size(), 2u);
  EXPECT_EQ(j.ice_servers[0], (IceServer{{"turn:t:3478", "stun:s:1"}, "u", "c"}));
  // An empty "urls" list is accepted, although a missing one refuses the frame. Absent credentials
  // read as no value, which differs from an empty string.
  EXPECT_EQ(j.ice_servers[1], (IceServer{{}, std::nullopt, std::nullopt}));

  // "reject" is the optional field of a kick: left out, it means false.
  auto kick = read_client_message(R"({"type":"kick","slot":3})");
  ASSERT_TRUE(kick.has_value());
  EXPECT_FALSE(std::get<client::Kick>(*kick).reject);
  auto reject = read_client_message(R"({"type":"kick","slot":3,"reject":true})");
  ASSERT_TRUE(reject.has_value());
  EXPECT_TRUE(std::get<client::Kick>(*reject).reject);

  // Passing the payload through a double would turn 1.50 into 1.5, and a sorted map would put "a"
  // before "b"; either would change what the other peer receives.
  auto sig = read_client_message(R"({"type":"signal","slot":1,"payload":{"b":1.50,"a":"é\n"}})");
  ASSERT_TRUE(sig.has_value());
  // Carried unchanged: member order and number text stay as sent.
  EXPECT_EQ(json::to_compact(std::get<client::Signal>(*sig).payload), R"({"b":1.50,"a":"é\n"})");
}

// Writing: exact frames.
TEST(ServerMessageWrite, ExactFrames) {
  using namespace server;
  // With neither username nor credential set, both keys are left out of the frame rather than
  // written as null.
  IceServer stun{{"stun:a:1"}, std::nullopt, std::nullopt};
  IceServer turn{{"turn:b:2", "turns:b:3"}, "u", "p\"w"};
  const std::pair<ServerMessage, const char*> cases[] = {
      {HostReady{}, R"({"type":"host-ready"})"},
      {HostLeft{}, R"({"type":"host-left"})"},
      {HostOnline{}, R"({"type":"host-online"})"},
      {Kicked{}, R"({"type":"kicked"})"},
      {Rejected{}, R"({"type":"rejected"})"},
      {GuestReady{{}, false}, R"({"type":"guest-ready","ice_servers":[],"host_online":false})"},
      {GuestReady{{stun, turn}, true},
       R"({"type":"guest-ready","ice_servers":[{"urls":["stun:a:1"]},)"
       R"({"urls":["turn:b:2","turns:b:3"],"username":"u","credential":"p\"w"}],"host_online":true})"},
      {GuestJoined{3, "Ana"}, R"({"type":"guest-joined","slot":3,"name":"Ana"})"},
      {GuestLeft{7}, R"({"type":"guest-left","slot":7})"},
      {Chat{0, "a\"b\\c\b\f\n\r\t\x01\x1f\x7f é"},
       "{\"type\":\"chat\",\"slot\":0,\"text\":\"a\\\"b\\\\c\\b\\f\\n\\r\\t\\u0001\\u001f\x7f é\"}"},
      {Signal{2, json::Value()}, R"({"type":"signal","slot":2,"payload":null})"},
      {Error{"room-taken"}, R"({"type":"error","code":"room-taken"})"},
  };
  for (const auto& [m, frame] : cases) EXPECT_EQ(write_message(m), frame);
}

TEST(ClientMessageWrite, ExactFrames) {
  using namespace client;
  // Username and credential are left out independently: this server has only a credential, and
  // just that key is written.
  EXPECT_EQ(
      write_message(HostJoin{"r", "s", {{0, "a"}, {1, "b"}}, {{{"stun:x:1"}, std::nullopt, "c"}}}),
      R"({"type":"host-join","room":"r","secret":"s","slots":[{"slot":0,"token":"a"},{"slot":1,"token":"b"}],)"
      R"("ice_servers":[{"urls":["stun:x:1"],"credential":"c"}]})");
  EXPECT_EQ(write_message(GuestJoin{"r", 2, "t", "Guest 3"}),
            R"({"type":"guest-join","room":"r","slot":2,"token":"t","name":"Guest 3"})");
  // The writer spells out "reject" even when it is false, though the reader would accept the frame
  // without it.
  EXPECT_EQ(write_message(Kick{1, false}), R"({"type":"kick","slot":1,"reject":false})");
  EXPECT_EQ(write_message(Chat{1, "hi"}), R"({"type":"chat","slot":1,"text":"hi"})");
}

// What one side writes, the other reads back to the same message.
TEST(Messages, RoundTrip) {
  // Each message is written, read and written again, and the two frames are compared. A field lost
  // in reading shows up as a different second frame; one the writer leaves out would not, which is
  // why the exact-frame tests are needed too.
  const ServerMessage server_messages[] = {
      server::GuestReady{{{{"stun:a:1"}, "u", std::nullopt}}, true},
      server::GuestJoined{5, "Zoë <b>"},
      server::Signal{1, payload_value(payload::Ice{"candidate:1 1 udp 1 1.2.3.4 5 typ host", 1})},
      server::Error{"bad-link"},
      server::HostLeft{},
  };
  for (const auto& m : server_messages) {
    std::string frame = write_message(m);
    auto back = read_server_message(frame);
    ASSERT_TRUE(back.has_value()) << frame;
    EXPECT_EQ(back->index(), m.index());
    EXPECT_EQ(write_message(*back), frame);
  }
  // The empty secret and the empty guest name must survive as present but empty, because both keys
  // are required when reading.
  const ClientMessage client_messages[] = {
      client::HostJoin{
          "room", "", {{0, "t0"}, {7, "t7"}}, {IceServer{{"stun:s:19302"}, std::nullopt, std::nullopt}}},
      client::GuestJoin{"room", 7, "t7", ""},
      client::Kick{3, true},
      client::Chat{2, "line\nbreak"},
  };
  for (const auto& m : client_messages) {
    std::string frame = write_message(m);
    auto back = read_client_message(frame);
    ASSERT_TRUE(back.has_value()) << frame;
    EXPECT_EQ(back->index(), m.index());
    EXPECT_EQ(write_message(*back), frame);
  }
}

// A missing field is an error and gets no default: without "host_online" the frame is refused, not
// read as false. Extra keys are still ignored.
TEST(ServerMessageRead, RequiresAllFields) {
  EXPECT_TRUE(
      read_server_message(R"({"type":"guest-ready","ice_servers":[],"host_online":true})").has_value());
  EXPECT_FALSE(read_server_message(R"({"type":"guest-ready","ice_servers":[]})").has_value());
  EXPECT_FALSE(read_server_message(R"({"type":"guest-joined","slot":1})").has_value());
  EXPECT_FALSE(read_server_message(R"({"type":"error"})").has_value());
  // Complete and valid as a client message, but its tag is not a server one, so this reader
  // refuses it.
  EXPECT_FALSE(
      read_server_message(R"({"type":"guest-join","room":"r","slot":0,"token":"t","name":""})").has_value());
  EXPECT_TRUE(read_server_message(R"({"type":"kicked","extra":1})").has_value());
}

TEST(Payloads, HostWritesKeysInOrder) {
  // Keys come out in alphabetical order, which places "kind" between "height" and "maxBitrate"
  // instead of first. Unlike the optional fields of an ICE server, a state without a name writes
  // "name":null.
  const std::pair<SignalPayload, const char*> cases[] = {
      {payload::Quality{720, 2500000}, R"({"height":720,"kind":"quality","maxBitrate":2500000})"},
      {payload::Mute{}, R"({"kind":"mute"})"},
      {payload::State{true, false, std::nullopt},
       R"({"admitted":true,"kind":"state","name":null,"talkback":false})"},
      {payload::State{false, true, "Ana"},
       R"({"admitted":false,"kind":"state","name":"Ana","talkback":true})"},
      {payload::Offer{"v=0\r\n"}, R"({"kind":"offer","sdp":"v=0\r\n"})"},
      {payload::Ice{"c", 2}, R"({"candidate":"c","kind":"ice","sdpMLineIndex":2})"},
      {payload::Media{true}, R"({"kind":"media","screen":true})"},
  };
  for (const auto& [p, text] : cases) EXPECT_EQ(json::to_compact(payload_value(p)), text);
}

// A payload is refused when it is not an object, has no known kind, or lacks the text it cannot do
// without, such as the sdp of an answer or a non-empty ICE candidate. Other bad fields fall back
// to a default and the payload is kept.
TEST(Payloads, LenientReading) {
  auto read = [](const char* text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    return read_payload(*v);
  };
  EXPECT_FALSE(read("[]"));
  EXPECT_FALSE(read("null"));
  EXPECT_FALSE(read(R"({"sdp":"x"})"));
  EXPECT_FALSE(read(R"({"kind":"telepathy"})"));
  EXPECT_FALSE(read(R"({"kind":1})"));
  EXPECT_FALSE(read(R"({"kind":"answer","sdp":5})"));
  EXPECT_FALSE(read(R"({"kind":"ice","candidate":""})"));
  EXPECT_FALSE(read(R"({"kind":"ice","candidate":null})"));

  auto ice_index = [&](const char* text) {
    auto p = read(text);
    EXPECT_TRUE(p && std::holds_alternative<payload::Ice>(*p)) << text;
    // 999 is an index no row expects, so a refused payload fails its comparison as well.
    return p ? std::get<payload::Ice>(*p).sdp_mline_index : 999u;
  };
  EXPECT_EQ(ice_index(R"({"kind":"ice","candidate":"c","sdpMLineIndex":1})"), 1u);
  EXPECT_EQ(ice_index(R"({"kind":"ice","candidate":"c"})"), 0u);
  // A negative index falls back to 0 and does not wrap to a huge unsigned number.
  EXPECT_EQ(ice_index(R"({"kind":"ice","candidate":"c","sdpMLineIndex":-1})"), 0u);
  EXPECT_EQ(ice_index(R"({"kind":"ice","candidate":"c","sdpMLineIndex":1.5})"), 0u);
  EXPECT_EQ(ice_index(R"({"kind":"ice","candidate":"c","sdpMLineIndex":"1"})"), 0u);
  // Integers too large for 32 bits keep their low 32 bits: 4294967297 is 2^32 + 1, which leaves 1.
  EXPECT_EQ(ice_index(R"({"kind":"ice","candidate":"c","sdpMLineIndex":4294967297})"), 1u);

  auto media = read(R"({"kind":"media","screen":"yes"})");
  ASSERT_TRUE(media);
  // Only a real boolean counts, so the string "yes" reads as false while the payload itself is
  // still accepted.
  EXPECT_FALSE(std::get<payload::Media>(*media).screen);

  // Zero height counts as unusable, just like a bitrate that is no number, and each field falls
  // back on its own: 720 and 2500000.
  auto q = read(R"({"kind":"quality","height":0,"maxBitrate":"fast"})");
  ASSERT_TRUE(q);
  EXPECT_EQ(std::get<payload::Quality>(*q).height, 720u);
  EXPECT_EQ(std::get<payload::Quality>(*q).max_bitrate, 2500000u);
  // Both values differ from the defaults, which proves they were read from the payload.
  auto q2 = read(R"({"kind":"quality","height":1080,"maxBitrate":6000000})");
  ASSERT_TRUE(q2);
  EXPECT_EQ(std::get<payload::Quality>(*q2).height, 1080u);
  EXPECT_EQ(std::get<payload::Quality>(*q2).max_bitrate, 6000000u);
}

}  // namespace
}  // namespace call_server
