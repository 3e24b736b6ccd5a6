// The Twitch chat connector against a local chat WebSocket.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "connector_run.hpp"
#include "tavlin/subprocess.hpp"
#include "tavlin_social/sources/twitch.hpp"
#include "tavlin_social/sources/websocket.hpp"
#include "tavlin_test/env.hpp"
#include "ws_fake.hpp"

namespace s = tavlin_4::sources;
namespace model = tavlin_4::model;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

TEST(TwitchChannel, Forms) {
  for (std::string text : {"https://www.twitch.tv/SomeName", "#SomeName", "##SomeName", "  somename  ",
                           "http://twitch.tv/somename", "https://https://www.www.twitch.tv/#somename"}) {
    auto got = s::twitch_channel(text);
    ASSERT_TRUE(got) << text;
    EXPECT_EQ(*got, "somename") << text;
  }
  // Nothing is left of these once blanks, # marks and the address prefix are gone. That is an
  // error rather than an empty name.
  for (std::string text : {"#", "   ", "", "https://www.twitch.tv/"}) {
    auto got = s::twitch_channel(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error().to_string(), "channel name is empty");
  }
}

// Runs the connector to its end on the calling thread's behalf and hands back its result, so a
// test can read the state afterwards.
tavlin::Result<void> run_twitch(const std::string& channel, model::StateHandle state) {
  return test_sources::run_connector(test_sources::make_task(state),
                                     [&](const s::Task& t) { return s::twitch(channel, t); });
}

// The fake's script and the connector take turns: each read in the script waits for one line from
// the connector, so the reads must match what it sends. The checks run after both sides have
// ended.
TEST(TwitchConnector, SessionAgainstChatFake) {
  fake::WsServer server([](fake::WsConn& c) {
    // Takes the four opening lines, CAP, PASS, NICK and JOIN, which are checked below as
    // received[0] to received[3].
    for (int i = 0; i < 4; ++i) c.read();
    c.send("PING :tmi.twitch.tv\r\n");
    c.read();                                             // the one PONG
    c.send(":tmi.twitch.tv 001 justinfan :Welcome\r\n");  // not a confirmation
    // One frame carries three chat lines, so the connector has to split it. The second has 366 and
    // JOIN inside its text and must still be stored as chat. Ids 43 and 44 are sent only here,
    // before the JOIN echo, so their presence in the feed shows that early messages are kept.
    c.send(
        "@display-name=Some\\sUser;id=42 :someuser!u@h PRIVMSG #somename :first\r\n"
        "@id=43 :other!u@h PRIVMSG #somename :second 366 JOIN #x\r\n"
        "@id=44 :third!u@h PRIVMSG #somename :third\r\n");
    c.send(":justinfan1!j@h JOIN #somename\r\n");
    // Repeats id 42. The feed still ends with four entries, so a message seen before is not added
    // twice.
    c.send("@display-name=Some\\sUser;id=42 :someuser!u@h PRIVMSG #somename :first\r\n");
    // The literal is split after \x01 because a hex escape takes in every hex digit that follows,
    // and the A and C of ACTION are hex digits. The message ends up in the feed as "* waves".
    c.send(
        "@id=45 :a!u@h PRIVMSG #somename :\x01"
        "ACTION waves\x01\r\n");
    // Neither this request nor the private message after it may reach the feed: one is a control
    // message other than ACTION, the other is addressed to a nick and not to the channel.
    c.send("@id=46 :a!u@h PRIVMSG #somename :\x01VERSION\x01\r\n");
    c.send("@id=47 :a!u@h PRIVMSG justinfan1 :private\r\n");
    // Sent without a line ending, and it must not stop the run: the PING that follows still gets
    // its answer.
    c.send(":tmi.twitch.tv RECONNECT");
    c.ping();
    c.send("PING :again\r\n");
    c.read();  // the pong frame is seen on the way to this PONG
    c.close();
    c.read();  // the connector's answer to the close
  });
  // The port is known only once the server exists, and the variable has to be set before the
  // connector starts.
  tavlin_test::ScopedEnv ep("TAVLIN_TEST_TWITCH_URL", fmt::format("ws://127.0.0.1:{}/", server.port()));
  auto state = model::make_state();
  auto got = run_twitch("https://www.twitch.tv/SomeName", state);
  // Joins the server thread, so its records can be read here without a lock.
  auto& conn = server.finish();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(), "disconnected");
  // Four opening lines and two PONGs. The read after the close yields no text and adds nothing.
  ASSERT_EQ(conn.received.size(), 6u);
  EXPECT_EQ(conn.received[0], "CAP REQ :twitch.tv/tags");
  EXPECT_EQ(conn.received[1], "PASS BLUEFINCHX");
  EXPECT_TRUE(conn.received[2].starts_with("NICK justinfan")) << conn.received[2];
  EXPECT_EQ(conn.received[3], "JOIN #somename");
  EXPECT_EQ(conn.received[4], "PONG :tmi.twitch.tv");
  EXPECT_EQ(conn.received[5], "PONG :again");
  EXPECT_EQ(conn.pongs, 1);
  std::lock_guard lock(state->mutex);
  // Newest first: the first message sent is feed[3] and the last is feed[0].
  const auto& feed = state->state.feed;
  ASSERT_EQ(feed.size(), 4u);
  EXPECT_EQ(feed[3].text, "first");
  EXPECT_EQ(feed[3].author, "Some User");
  EXPECT_EQ(feed[3].platform, model::Platform::Twitch);
  EXPECT_EQ(feed[2].text, "second 366 JOIN #x");
  EXPECT_EQ(feed[1].text, "third");
  EXPECT_EQ(feed[0].text, "* waves");
  EXPECT_TRUE(state->state.seen.count("Twitch:42"));
  ASSERT_EQ(state->state.statuses.size(), 1u);
  EXPECT_EQ(state->state.statuses[0], model::SourceStatus(model::Connected{}));
}

// The name " # " is empty after cleaning. Getting the name error, and not a connection error from
// the address set here, shows that the name is checked first.
TEST(TwitchConnector, EmptyChannelNeverConnects) {
  tavlin_test::ScopedEnv ep("TAVLIN_TEST_TWITCH_URL", "ws://127.0.0.1:1/");
  auto state = model::make_state();
  EXPECT_EQ(run_twitch(" # ", state).error().to_string(), "channel name is empty");
}

TEST(TwitchConnector, OversizedMessageEndsTheRun) {
  fake::WsServer server([](fake::WsConn& c) {
    for (int i = 0; i < 4; ++i) c.read();
    // One byte over the limit, the smallest message that has to be refused.
    c.send(std::string(s::WS_MESSAGE_MAX + 1, 'x'));
    // Holds the connection open while the connector reacts, so that the failure comes from the
    // size and not from the fake hanging up.
    c.read();
  });
  tavlin_test::ScopedEnv ep("TAVLIN_TEST_TWITCH_URL", fmt::format("ws://127.0.0.1:{}/", server.port()));
  auto state = model::make_state();
  auto got = run_twitch("a", state);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().to_string(), "disconnected");
}

// False when the program cannot be started as well as when it exits with a code other than 0.
bool run_quiet(const std::vector<std::string>& argv) {
  tavlin::Subprocess::Options o;
  o.null_output = true;
  auto p = tavlin::Subprocess::start(argv, o);
  return p && p->wait(30s, nullptr).exit_code == 0;
}

// Builds a throwaway CA and a server certificate signed by it, then connects twice: without the CA
// the handshake must fail on verification, with it the session must get through its opening lines.
TEST(TwitchConnector, TlsWithTheTestCa) {
  // The process id keeps test runs going on at the same time out of each other's files.
  fs::path dir = fs::temp_directory_path() / fmt::format("tavlin-twitch-{}", ::getpid());
  fs::create_directories(dir);
  auto d = [&](const char* n) { return (dir / n).string(); };
  ASSERT_TRUE(run_quiet({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                         "/CN=test CA", "-keyout", d("ca.key"), "-out", d("ca.pem")}));
  ASSERT_TRUE(run_quiet({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
                         "-keyout", d("key.pem"), "-out", d("req.csr")}));
  // The temporary stream is closed at the end of this statement, so the text is on disk before
  // openssl reads it. The connector dials an IP address, hence an IP entry and not a DNS name.
  std::ofstream(d("ext")) << "subjectAltName=IP:127.0.0.1\n";
  ASSERT_TRUE(
      run_quiet({"openssl", "x509", "-req", "-in", d("req.csr"), "-CA", d("ca.pem"), "-CAkey", d("ca.key"),
                 "-CAcreateserial", "-days", "2", "-extfile", d("ext"), "-out", d("cert.pem")}));
  {
    fake::WsServer server([](fake::WsConn&) {}, d("cert.pem"), d("key.pem"));
    tavlin_test::ScopedEnv ep("TAVLIN_TEST_TWITCH_URL", fmt::format("wss://127.0.0.1:{}/", server.port()));
    auto state = model::make_state();
    auto got = run_twitch("a", state);
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().to_string().find("certificate verify failed"), std::string::npos)
        << got.error().to_string();
  }
  {
    // The script returns after four lines and drops the connection without a close frame, which
    // the connector must also report as "disconnected".
    fake::WsServer server(
        [](fake::WsConn& c) {
          for (int i = 0; i < 4; ++i) c.read();
        },
        d("cert.pem"), d("key.pem"));
    tavlin_test::ScopedEnv ep("TAVLIN_TEST_TWITCH_URL", fmt::format("wss://127.0.0.1:{}/", server.port()));
    tavlin_test::ScopedEnv ca("TAVLIN_TEST_EXTRA_CA", d("ca.pem"));
    auto state = model::make_state();
    auto got = run_twitch("a", state);
    auto& conn = server.finish();
    EXPECT_EQ(conn.received.size(), 4u) << server.tls_error;
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().to_string(), "disconnected");
  }
  fs::remove_all(dir);
}

}  // namespace
