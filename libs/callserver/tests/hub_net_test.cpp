// The hub's room limits through real WebSocket connections: the serving code
// must hand every connection's address to the hub.
#include "call_server/hub.hpp"

#include <gtest/gtest.h>

#include "net_helpers.hpp"

namespace call_server::test {
namespace {

std::string host_join(std::string_view room, std::string_view secret = "s") {
  return fmt::format(R"({{"type":"host-join","room":"{}","secret":"{}","slots":[],"ice_servers":[]}})", room,
                     secret);
}

TEST(ServeHub, RoomsAreCountedPerClientAddress) {
  HubLimits limits;
  limits.max_rooms_per_client = 2;
  TestServer server(limits);
  struct Case {
    const char* from;
    std::string frame;
    std::string reply;
  };
  // Each connection stays open to the end, so its room stays open too.
  const Case cases[] = {
      {"127.0.0.1", host_join("a"), R"({"type":"host-ready"})"},
      {"127.0.0.1", host_join(std::string(MAX_ROOM_BYTES + 1, 'r')),
       R"({"type":"error","code":"bad-message"})"},
      {"127.0.0.1", host_join("b"), R"({"type":"host-ready"})"},
      {"127.0.0.1", host_join("c"), R"({"type":"error","code":"server-full"})"},
      {"127.0.0.2", host_join("c"), R"({"type":"host-ready"})"},
      {"127.0.0.1", host_join("c", "other"), R"({"type":"error","code":"room-taken"})"},
  };
  std::vector<std::unique_ptr<PlainClient>> open;
  for (const auto& c : cases) {
    open.push_back(connect_ws(server.port(), "/ws", c.from));
    open.back()->send(c.frame);
    EXPECT_EQ(open.back()->next(), c.reply) << c.from << " " << c.frame.substr(0, 60);
  }
  // The hold of a room that ends keeps its address's place: a held room is
  // still counted.
  open[0].reset();
  wait_for([&] { return server.hub().held_room_count() != 0; }, 2s);
  ASSERT_EQ(server.hub().held_room_count(), 1u);
  auto again = connect_ws(server.port(), "/ws", "127.0.0.1");
  again->send(host_join("d"));
  EXPECT_EQ(again->next(), R"({"type":"error","code":"server-full"})");
  again->send(host_join("a"));  // its own room back
  EXPECT_EQ(again->next(), R"({"type":"host-ready"})");
}

// A connection flooding the hub is told why and closed; a fresh client is
// served meanwhile.
TEST(ServeHub, FloodingConnectionIsClosedWithTheReason) {
  HubLimits limits;
  limits.message_burst = 50;
  limits.messages_per_second = 10;
  TestServer server(limits);
  auto flood = connect_ws(server.port());
  flood->send(host_join("a"));
  EXPECT_EQ(flood->next(), R"({"type":"host-ready"})");
  const std::string signal = R"({"type":"signal","slot":0,"payload":{"x":1}})";
  for (int i = 0; i < 200; ++i) flood->send(signal);
  EXPECT_EQ(flood->next(), R"({"type":"error","code":"too-fast"})");
  EXPECT_TRUE(flood->ends_within(3s));
  auto fresh = connect_ws(server.port());
  fresh->send(host_join("b"));
  EXPECT_EQ(fresh->next(), R"({"type":"host-ready"})");
}

}  // namespace
}  // namespace call_server::test
