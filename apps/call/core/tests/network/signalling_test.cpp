// Hub addresses: the forms the client connects to, and when a relay is
// reached without encryption.
#include "tavlin_call/network/signalling.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace call::network {
namespace {

using settings::CallConfig;
using settings::ServerMode;

TEST(HubAddress, LocalAndRelayForms) {
  struct Case {
    ServerMode mode;
    uint16_t port;
    std::string relay, want;
  };
  for (const auto& c : std::vector<Case>{
           {ServerMode::Local, 8443, "", "ws://127.0.0.1:8444/ws"},
           {ServerMode::Local, 65535, "", "ws://127.0.0.1:0/ws"},
           {ServerMode::Relay, 0, "10.0.0.5:8443", "wss://10.0.0.5:8443/ws"},
           {ServerMode::Relay, 0, "http://10.0.0.5:8090", "ws://10.0.0.5:8090/ws"},
           {ServerMode::Relay, 0, "https://r.example/call/", "wss://r.example/call/ws"},
           {ServerMode::Relay, 0, "", "wss://ws"},
           {ServerMode::Relay, 0, "ftp://x", "ftp://x/ws"},
       }) {
    CallConfig cfg;
    cfg.mode = c.mode;
    cfg.port = c.port;
    cfg.relay_url = c.relay;
    EXPECT_EQ(hub_address(cfg), c.want) << c.relay;
  }
}

TEST(HubAddress, ParsedForTheClient) {
  auto u = parse_ws_url("wss://r.example/call/ws");
  ASSERT_TRUE(u);
  EXPECT_TRUE(u->tls);
  EXPECT_EQ(u->host, "r.example");
  EXPECT_EQ(u->port, "443");
  EXPECT_EQ(u->target, "/call/ws");
  u = parse_ws_url("ws://[::1]:8444/ws");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->host, "::1");
  EXPECT_EQ(u->port, "8444");
  for (const char* bad : {"ftp://x/ws", "ws://:80/ws", "ws://h:8x/ws", "http://h/ws"})
    EXPECT_FALSE(parse_ws_url(bad)) << bad;
  // "wss://ws" names a host called "ws": it parses and then fails to resolve.
  EXPECT_TRUE(parse_ws_url("wss://ws"));
}

TEST(HubAddress, PlainRelayElsewhereIsUnencrypted) {
  CallConfig c;
  c.mode = ServerMode::Relay;
  for (const auto& [url, want] : std::vector<std::pair<std::string, bool>>{{"http://10.0.0.5:8090", true},
                                                                           {"http://127.0.0.1:8090", false},
                                                                           {"http://localhost:8090", false},
                                                                           {"https://10.0.0.5", false},
                                                                           {"10.0.0.5", false}}) {
    c.relay_url = url;
    EXPECT_EQ(relay_is_unencrypted(c), want) << url;
  }
  c.mode = ServerMode::Local;
  EXPECT_FALSE(relay_is_unencrypted(c));
}

}  // namespace
}  // namespace call::network
