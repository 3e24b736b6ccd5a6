// The engine's networking against the real hub: Call's own servers in
// Local mode, the relay program in Relay mode.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "../../../../../libs/callserver/tests/net_helpers.hpp"
#include "../fakes.hpp"
#include "tavlin/util.hpp"
#include "tavlin_call/engine/call_engine.hpp"
#include "tavlin_test/ports.hpp"
#include "tavlin_test/wait.hpp"

extern char** environ;

namespace call::network {
namespace {

using namespace call::engine;
using namespace call::settings;

using namespace std::chrono_literals;
// Whether something listens on 127.0.0.1:port right now.
bool can_connect(uint16_t port) { return tavlin_test::wait_for_tcp(port, std::chrono::milliseconds(0)); }
using call_server::test::connect_ws;
using call_server::test::connect_wss;
using test::World;

// Two free neighbouring ports on 127.0.0.1 (HTTPS and the loopback HTTP).
uint16_t free_pair() {
  for (int i = 0; i < 50; ++i) {
    uint16_t p = tavlin_test::free_port();
    if (p < 65000 && !can_connect(p) && !can_connect(uint16_t(p + 1))) {
      boost::asio::io_context ioc;
      boost::system::error_code ec;
      boost::asio::ip::tcp::acceptor a(ioc);
      a.open(boost::asio::ip::tcp::v4(), ec);
      a.bind({boost::asio::ip::make_address("127.0.0.1"), uint16_t(p + 1)}, ec);
      if (!ec) return p;
    }
  }
  return 0;
}

using tavlin_test::wait_for;

std::string status_text(const ServerStatus& s) {
  return std::visit(tavlin::overloaded{[](const status::Stopped&) { return std::string("Stopped"); },
                                       [](const status::Connecting&) { return std::string("Connecting"); },
                                       [](const status::Online&) { return std::string("Online"); },
                                       [](const status::Error& e) { return "Error: " + e.text; }},
                    s);
}

std::string guest_join(const CallConfig& c, uint8_t slot, const std::string& name) {
  return call_server::write_message(
      call_server::ClientMessage(call_server::client::GuestJoin{c.room, slot, c.tokens[slot], name}));
}

// The relay program on 127.0.0.1.
struct RelayProcess {
  pid_t pid = -1;
  RelayProcess(uint16_t port, bool self_signed) {
    std::vector<std::string> args{TAVLIN_RELAY_BIN, "--listen", "127.0.0.1:" + std::to_string(port)};
    if (self_signed) args.push_back("--self-signed");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  }
  ~RelayProcess() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      int st = 0;
      waitpid(pid, &st, 0);
    }
  }
};

struct Net : ::testing::Test {
  World world;
  std::unique_ptr<CallEngine> engine;
  void make(CallConfig c) { engine = std::make_unique<CallEngine>(std::move(c), world.deps()); }
  void TearDown() override { engine.reset(); }
  std::string status() { return status_text(engine->status()); }
};

TEST_F(Net, LocalModeServesGuestsOverHttpsAndTheHostOverLoopback) {
  CallConfig c;
  c.port = free_pair();
  ASSERT_NE(c.port, 0);
  make(c);
  engine->start_network();
  ASSERT_TRUE(wait_for([&] { return status() == "Online"; })) << status();
  EXPECT_TRUE(engine->network_running());
  // Plain HTTP only on the loopback interface.
  if (auto lan = lan_ip(); lan && *lan != "127.0.0.1") {
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::socket s(ioc);
    boost::system::error_code ec;
    s.connect({boost::asio::ip::make_address(*lan), uint16_t(c.port + 1)}, ec);
    EXPECT_TRUE(ec) << "port+1 answers on " << *lan;
  }

  ASSERT_TRUE(wait_for([&] { return can_connect(c.port); }));
  auto guest = connect_wss(c.port);
  guest->send(guest_join(c, 0, "Ana"));
  std::string ready = guest->next();
  EXPECT_NE(ready.find("\"guest-ready\""), std::string::npos) << ready;
  ASSERT_TRUE(wait_for([&] { return world.peer_count() == 1; }));
  // Waiting room: a state payload (not admitted), then the quality.
  std::string state = guest->next();
  EXPECT_NE(state.find("\"kind\":\"state\""), std::string::npos) << state;
  EXPECT_NE(state.find("\"admitted\":false"), std::string::npos) << state;
  EXPECT_NE(guest->next().find("\"kind\":\"quality\""), std::string::npos);
  // What the peer offers reaches the guest.
  auto peer = world.peer(0);
  peer->params.signals->push({0, call_server::payload_value(call_server::payload::Offer{"v=0 offer"})});
  std::string offer = guest->next();
  EXPECT_NE(offer.find("v=0 offer"), std::string::npos) << offer;
  // The guest's answer reaches the peer.
  guest->send(R"({"type":"signal","slot":0,"payload":{"kind":"answer","sdp":"v=0 answer"}})");
  ASSERT_TRUE(wait_for([&] { return !peer->answers.empty(); }));
  EXPECT_EQ(peer->answers[0], "v=0 answer");
  EXPECT_TRUE(engine->slots()[0].waiting);

  engine->halt_network(false);
  EXPECT_EQ(status(), "Stopped");
  EXPECT_FALSE(engine->slots()[0].link_state);
  EXPECT_TRUE(guest->ends_within(5s));
}

// A guest page that goes away closes its WebSocket with a close frame (a
// reload, a closed tab); the hub answers it, and the next guest still joins.
TEST_F(Net, AGuestClosingItsSocketLeavesTheLocalHubServing) {
  CallConfig c;
  c.port = free_pair();
  c.waiting_room = false;
  make(c);
  engine->start_network();
  ASSERT_TRUE(wait_for([&] { return status() == "Online"; })) << status();
  ASSERT_TRUE(wait_for([&] { return can_connect(c.port); }));
  for (int round = 0; round < 3; ++round) {
    auto guest = connect_wss(c.port);
    guest->send(guest_join(c, 0, "Ana"));
    EXPECT_NE(guest->next().find("\"guest-ready\""), std::string::npos);
    ASSERT_TRUE(wait_for([&] { return engine->slots()[0].link_state.has_value(); }));
    guest->stream().close(boost::beast::websocket::close_code::going_away);
    ASSERT_TRUE(wait_for([&] { return !engine->slots()[0].link_state; })) << "round " << round;
  }
  EXPECT_EQ(status(), "Online");
}

TEST_F(Net, BusyLocalPortIsAnErrorWithTheBindText) {
  CallConfig c;
  c.port = free_pair();
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor busy(ioc, {boost::asio::ip::address_v4::any(), c.port});
  make(c);
  engine->start_network();
  ASSERT_TRUE(wait_for([&] { return status().starts_with("Error"); })) << status();
  EXPECT_NE(status().find("in use"), std::string::npos) << status();
  // The client's retries leave the error in place.
  std::this_thread::sleep_for(2500ms);
  EXPECT_TRUE(status().starts_with("Error")) << status();
}

TEST_F(Net, RestartingWhileTheOldRunFinishesNeverHitsAddressInUse) {
  CallConfig c;
  c.port = free_pair();
  make(c);
  engine->start_network();
  ASSERT_TRUE(wait_for([&] { return status() == "Online"; })) << status();
  for (int i = 0; i < 3; ++i) {
    engine->start_network();
    ASSERT_TRUE(wait_for([&] {
      std::string s = status();
      EXPECT_FALSE(s.starts_with("Error")) << s;
      return s == "Online";
    })) << status();
  }
}

TEST_F(Net, AKeptOutputSurvivesANetworkRestartButNotAStop) {
  CallConfig c;
  c.port = free_pair();
  c.waiting_room = false;
  make(c);
  engine->start_network();
  ASSERT_TRUE(wait_for([&] { return status() == "Online"; }));
  ASSERT_TRUE(wait_for([&] { return can_connect(c.port); }));
  auto guest = connect_wss(c.port);
  guest->send(guest_join(c, 1, "Bo"));
  ASSERT_TRUE(wait_for([&] { return world.output_count() == 1; }));
  auto out = world.output(0);
  engine->start_network();  // as after a settings change
  EXPECT_FALSE(out->stopping());
  EXPECT_TRUE(engine->slots()[1].srt_url);
  engine->halt_network(false);  // the stop button
  EXPECT_TRUE(out->stopping());
}

TEST_F(Net, RelayModeThroughTheRelayProgram) {
  uint16_t port = tavlin_test::free_port();
  RelayProcess relay(port, false);
  ASSERT_TRUE(wait_for([&] { return can_connect(port); }));
  CallConfig c;
  c.mode = ServerMode::Relay;
  c.relay_url = "http://127.0.0.1:" + std::to_string(port);
  make(c);
  engine->start_network();
  ASSERT_TRUE(wait_for([&] { return status() == "Online"; })) << status();
  EXPECT_EQ(engine->slots()[3].link,
            "http://127.0.0.1:" + std::to_string(port) + "/?r=" + c.room + "&s=3&t=" + c.tokens[3]);
  auto guest = connect_ws(port);
  guest->send(guest_join(c, 3, "Cy"));
  ASSERT_TRUE(wait_for([&] { return world.peer_count() == 1; }));
  EXPECT_EQ(engine->slots()[3].name, std::optional<std::string>("Cy"));
}

TEST_F(Net, SelfSignedRelayFailsVerification) {
  uint16_t port = tavlin_test::free_port();
  RelayProcess relay(port, true);
  ASSERT_TRUE(wait_for([&] { return can_connect(port); }));
  CallConfig c;
  c.mode = ServerMode::Relay;
  c.relay_url = "https://127.0.0.1:" + std::to_string(port);
  make(c);
  engine->start_network();
  ASSERT_TRUE(wait_for([&] { return status().starts_with("Error"); })) << status();
  EXPECT_NE(status().find("certificate"), std::string::npos) << status();
}

TEST_F(Net, RelayWithNothingListeningShowsTheConnectionError) {
  CallConfig c;
  c.mode = ServerMode::Relay;
  c.relay_url = "http://127.0.0.1:" + std::to_string(tavlin_test::free_port());
  make(c);
  engine->start_network();
  ASSERT_TRUE(wait_for([&] { return status().starts_with("Error"); })) << status();
  EXPECT_NE(status().find("refused"), std::string::npos) << status();
}

}  // namespace
}  // namespace call::network
