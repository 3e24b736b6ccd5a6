// The WebRTC peer's pure pieces: ICE configuration, statistics, the
// pipeline description.
#include "tavlin_call/media/webrtc_peer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace call::media {
namespace {

using settings::Quality;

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
  EXPECT_EQ(ice_config({IceServer{{"stun://h:3478"}, {}, {}}}).stun,
            std::optional<std::string>("stun://h:3478"));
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

TEST(PeerStatsReply, ADroppedOrLatePromiseGivesNothingAndEndsNoThread) {
  {
    std::future<Counters> dropped;
    {
      std::promise<Counters> p;
      dropped = p.get_future();
    }  // GStreamer freed the promise without answering
    EXPECT_FALSE(take_counters(dropped, std::chrono::milliseconds(100)));
  }
  {
    std::promise<Counters> p;
    auto late = p.get_future();
    EXPECT_FALSE(take_counters(late, std::chrono::milliseconds(10)));
  }
  std::promise<Counters> p;
  auto answered = p.get_future();
  p.set_value(Counters{0.5, 10, 20, 3, 1});
  auto c = take_counters(answered, std::chrono::milliseconds(10));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->rtt, std::optional<double>(0.5));
  EXPECT_EQ(c->bytes_sent, 20);
}

TEST(PeerPipeline, QualityInTheDescription) {
  std::string low = peer_pipeline_text(Quality::Low);
  EXPECT_NE(low.find("width=640,height=360,pixel-aspect-ratio=1/1 ! vp8enc name=venc"), std::string::npos);
  EXPECT_NE(low.find("target-bitrate=500000 "), std::string::npos);
  std::string high = peer_pipeline_text(Quality::High);
  EXPECT_NE(high.find("width=1280,height=720,pixel-aspect-ratio"), std::string::npos);
  EXPECT_NE(high.find("target-bitrate=3000000 "), std::string::npos);
}

}  // namespace
}  // namespace call::media
