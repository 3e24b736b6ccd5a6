// Small pure pieces: hub addresses, ICE configuration, statistics, file names.
#include <gtest/gtest.h>

#include "tavlin_call/engine.hpp"
#include "tavlin_call/signalling.hpp"
#include "tavlin_call/webrtc_peer.hpp"

namespace call {
namespace {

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

TEST(IceConfig, StunAndTurnForms) {
  using call_server::IceServer;
  IceConfig c = ice_config({
      IceServer{{"stun:host:19302", "stun://second:3478"}, {}, {}},
      IceServer{{"turns:host:5349?transport=tcp"}, "a:b", "p%@:"},
      IceServer{{"turn://relay:3478"}, std::nullopt, std::nullopt},
      IceServer{{"http://x", "nocolon"}, "u", "p"},
  });
  EXPECT_EQ(c.stun, std::optional<std::string>("stun://host:19302"));
  ASSERT_EQ(c.turn.size(), 2u);
  EXPECT_EQ(c.turn[0], "turns://a%3Ab:p%25%40%3A@host:5349?transport=tcp");
  EXPECT_EQ(c.turn[1], "turn://:@relay:3478");
  EXPECT_EQ(ice_config({IceServer{{"stun://h:3478"}, {}, {}}}).stun, std::optional<std::string>("stun://h:3478"));
}

TEST(PeerStatsMath, RatesAndLoss) {
  Counters a{std::nullopt, 1000, 500, 100, 0};
  Counters b{0.025, 251000, 125500, 195, 5};
  PeerStats s = stats_between(a, b, 1.0, std::pair{640, 480});
  EXPECT_FLOAT_EQ(s.in_kbps, 2000.0f);
  EXPECT_FLOAT_EQ(s.out_kbps, 1000.0f);
  EXPECT_FLOAT_EQ(s.loss, 5.0f);
  EXPECT_EQ(s.rtt_ms, std::optional<float>(25.0f));
  EXPECT_EQ(s.size, (std::optional<std::pair<int32_t, int32_t>>(std::pair{640, 480})));
  s = stats_between(b, a, 0.0, std::nullopt);  // counters went back, no time passed
  EXPECT_EQ(s.in_kbps, 0.0f);
  EXPECT_EQ(s.loss, 0.0f);
  EXPECT_FALSE(s.rtt_ms);
}

TEST(PeerPipeline, QualityInTheDescription) {
  std::string low = peer_pipeline_text(Quality::Low);
  EXPECT_NE(low.find("width=640,height=360,pixel-aspect-ratio=1/1 ! vp8enc name=venc"), std::string::npos);
  EXPECT_NE(low.find("target-bitrate=500000 "), std::string::npos);
  std::string high = peer_pipeline_text(Quality::High);
  EXPECT_NE(high.find("width=1280,height=720,pixel-aspect-ratio"), std::string::npos);
  EXPECT_NE(high.find("target-bitrate=3000000 "), std::string::npos);
}

TEST(RecordNames, CleanedDisplayNames) {
  struct Case {
    std::string name, want;
  };
  for (const auto& c : std::vector<Case>{{"Ana María / Live!", "Ana_María___Live"},
                                         {"!!!", ""},
                                         {"", ""},
                                         {std::string(40, 'x'), std::string(32, 'x')},
                                         {"__a-b__", "a-b"},
                                         {"日本 語", "日本_語"}})
    EXPECT_EQ(record_path(c.name), c.want) << c.name;
  EXPECT_EQ(record_file_name("2025-03-14_20-05-09", 3, "Ana María / Live!"),
            "2025-03-14_20-05-09_guest4_Ana_María___Live.mp4");
  EXPECT_EQ(record_file_name("2025-03-14_20-05-09", 3, "..."), "2025-03-14_20-05-09_guest4.mp4");
}

TEST(SrtAddresses, ListenerOnLoopback) {
  EXPECT_EQ(srt_listen_url(9001), "srt://127.0.0.1:9001?mode=listener");
  EXPECT_EQ(srt_show_url(9008), "srt://127.0.0.1:9008");
}

}  // namespace
}  // namespace call
