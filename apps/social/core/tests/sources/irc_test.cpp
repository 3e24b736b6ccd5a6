// The IRC connector against a scripted peer and against ngircd.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "connector_run.hpp"
#include "fake_peer.hpp"
#include "tavlin/subprocess.hpp"
#include "tavlin_social/sources/irc.hpp"

namespace s = tavlin_4::sources;
using namespace std::chrono_literals;
using test_sources::make_task;
using test_sources::run_connector;

namespace {

// Pins how the text sets the port and the flag. Without a scheme the port decides: 6665 and 6667
// give false, while 6670, 7000 and the default 6697 give true, and so does a "+". A scheme
// overrides the port: ircs with 6667 gives true, irc with the default 6697 gives false.
TEST(IrcServerText, Forms) {
  struct Case {
    std::string text;
    std::optional<s::IrcServer> want;
  };
  const std::vector<Case> cases = {
      {"irc.example.org", s::IrcServer{"irc.example.org", 6697, true}},
      {"  irc.example.org/ ", s::IrcServer{"irc.example.org", 6697, true}},
      {"irc.example.org:6667", s::IrcServer{"irc.example.org", 6667, false}},
      {"irc.example.org:6665", s::IrcServer{"irc.example.org", 6665, false}},
      {"irc.example.org:6670", s::IrcServer{"irc.example.org", 6670, true}},
      {"irc.example.org:7000", s::IrcServer{"irc.example.org", 7000, true}},
      {"irc.example.org:+7000", s::IrcServer{"irc.example.org", 7000, true}},
      {"ircs://irc.example.org:6667", s::IrcServer{"irc.example.org", 6667, true}},
      {"irc://irc.example.org", s::IrcServer{"irc.example.org", 6697, false}},
      {"irc://irc.example.org//", s::IrcServer{"irc.example.org", 6697, false}},
      {"[::1]:6667", s::IrcServer{"::1", 6667, false}},
      {"[2001:db8::1]", s::IrcServer{"2001:db8::1", 6697, true}},
      {"IRC://h", std::nullopt},  // scheme is case-sensitive: "IRC" is taken as host, "//h" as port
      {"h:", std::nullopt},
      {"h:+", std::nullopt},
      {"h:-", std::nullopt},
      {"h:-1", std::nullopt},
      {"h:70000", std::nullopt},
      {"h:65536", std::nullopt},
      {":6697", std::nullopt},
      {"a b:6667", std::nullopt},
      {"a/b:6667", std::nullopt},
      {"", std::nullopt},
      {"[::1", std::nullopt},
      {"[::1]x", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = s::parse_irc_server(c.text);
    if (c.want) {
      ASSERT_TRUE(got) << c.text << ": " << got.error().to_string();
      EXPECT_EQ(*got, *c.want) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      // Every malformed text gives the same message, whichever part of it is wrong.
      EXPECT_EQ(got.error().to_string(), "invalid server") << c.text;
    }
  }
}

TEST(IrcChannelText, Forms) {
  // Commas and blanks both separate names, in any mix. A name without a prefix gets "#", while one
  // that starts with "#" or "&" is kept as it is.
  EXPECT_EQ(*s::parse_irc_channels("a, #b  &c"), (std::vector<std::string>{"#a", "#b", "&c"}));
  EXPECT_EQ(*s::parse_irc_channels("Chan"), (std::vector<std::string>{"#Chan"}));
  // Text made of separators alone is an error, not an empty list.
  for (std::string empty : {"", " ", " , ,,  "}) {
    auto got = s::parse_irc_channels(empty);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().to_string(), "channel name is empty");
  }
}

// The lambda holds server and channel by reference. That works because run_connector returns only
// after the coroutine has ended, while both parameters still exist.
tavlin::Result<void> run_irc(std::string server, std::string channel, tavlin_4::model::StateHandle state,
                             s::Limits limits = {}) {
  return run_connector(make_task(state, 0, limits),
                       [&](const s::Task& t) { return s::irc(server, channel, t); });
}

// The second call names a well-formed server, so getting the channel error shows that the names
// are checked before a connection is tried.
TEST(IrcConnector, ConfigErrorsBeforeNetwork) {
  auto state = tavlin_4::model::make_state();
  EXPECT_EQ(run_irc("h:70000", "#a", state).error().to_string(), "invalid server");
  EXPECT_EQ(run_irc("127.0.0.1:1", " , ", state).error().to_string(), "channel name is empty");
}

// A reply script and what the run must end with.
struct Script {
  const char* name;
  std::function<void(fake::Conn&)> play;
  std::string error;
  // Rows that leave this out run with the default limits; only the silence row shortens the wait
  // for a line.
  s::Limits limits;
};

TEST(IrcConnector, ScriptedReplies) {
  s::Limits quick;
  // Must stay well below the 2 s for which the silent peer holds the connection, or the run would
  // end with "disconnected" instead of the deadline.
  quick.irc_line = 300ms;
  const std::vector<Script> scripts = {
      {"474 reason is the status",
       [](fake::Conn& c) {
         c.until("USER ");
         c.send(":srv 001 me :Welcome\r\n");
         c.until("JOIN ");
         c.send(":srv 474 me #a :Cannot join channel (+b)\r\n");
         // Keeps the socket open after the reply, so the error has to come from the reply and not
         // from the peer closing.
         c.hold(2s);
       },
       "Cannot join channel (+b)"},
      {"ERROR",
       [](fake::Conn& c) {
         c.until("USER ");
         c.send("ERROR :Closing Link: me (Bye)\r\n");
         c.hold(2s);
       },
       "Closing Link: me (Bye)"},
      {"ERROR without trailing text",
       [](fake::Conn& c) {
         c.until("USER ");
         // There is no " :" part to take a reason from, so the whole line becomes the error.
         c.send("ERROR x\r\n");
         c.hold(2s);
       },
       "ERROR x"},
      {"432",
       [](fake::Conn& c) {
         c.until("USER ");
         c.send(":srv 432 * tavlin1 :Erroneous nickname\r\n");
         c.hold(2s);
       },
       "Erroneous nickname"},
      {"silence",
       [](fake::Conn& c) {
         c.until("USER ");
         c.hold(2s);
       },
       "deadline has elapsed", quick},
      {"close", [](fake::Conn& c) { c.until("USER "); }, "disconnected"},
      {"over-long line",
       [](fake::Conn& c) {
         c.until("USER ");
         // This line does end, but with its prefix it is more than 10 bytes over the maximum.
         c.send(":srv NOTICE * :" + std::string(s::IRC_LINE_MAX + 10, 'x') + "\r\n");
         c.hold(2s);
       },
       "line too long"},
      {"over-long line without end",
       [](fake::Conn& c) {
         c.until("USER ");
         // No line end ever comes, so the limit has to apply to bytes still being collected; a
         // check on finished lines alone would not fire.
         c.send(std::string(s::IRC_LINE_MAX * 2, 'x'));
         c.hold(2s);
       },
       "line too long"},
      {"not UTF-8",
       [](fake::Conn& c) {
         c.until("USER ");
         // The bytes 0xff and 0xfe cannot occur in UTF-8. Such a line ends the run; it is neither
         // skipped nor repaired.
         c.send(":n PRIVMSG #a :\xff\xfe\r\n");
         c.hold(2s);
       },
       "stream did not contain valid UTF-8"},
  };
  for (const auto& sc : scripts) {
    // Each row gets its own peer and state. The peer's destructor joins the script thread at the
    // end of the pass, so a script's hold limit also bounds how long a row can take.
    fake::Peer peer(sc.play);
    auto state = tavlin_4::model::make_state();
    auto got = run_irc(fmt::format("irc://127.0.0.1:{}", peer.port()), "#a", state, sc.limits);
    ASSERT_FALSE(got) << sc.name;
    EXPECT_EQ(got.error().to_string(), sc.error) << sc.name;
    EXPECT_TRUE(state->state.feed.empty()) << sc.name;
  }
}

TEST(IrcConnector, LoginJoinPingAndChat) {
  fake::Peer peer([](fake::Conn& c) {
    c.until("USER ");
    // This PING comes before the 001 welcome, so the connector has to answer it while it is still
    // logging in.
    c.send("PING :abc\r\n");
    c.until("PONG");
    c.send(":srv 001 me :Welcome\r\n");
    c.until("JOIN ");
    // Chat that arrives before the 366 reply still has to reach the feed. The second line ends in
    // a bare "\n", which must work as well as "\r\n".
    c.send(":n!u@h PRIVMSG #a :before join\r\n:srv 366 me #a :End of NAMES\n");
    // The message to &c is kept under its id, while the one addressed to "me" is private and must
    // not appear.
    c.send("@id=x1 :Bob!u@h PRIVMSG &c :in c\r\n:srv 366 me &c :End\r\n:m PRIVMSG me :private\r\n");
    // Lines are handled in order, so the PONG for this PING shows that the connector has dealt
    // with all the chat above before the peer closes.
    c.send("PING :last\r\n");
    c.until("PONG");
  });
  auto state = tavlin_4::model::make_state();
  auto got = run_irc(fmt::format("irc://127.0.0.1:{}", peer.port()), "a, #b  &c", state);
  // Joins the script thread, after which the recorded lines no longer change.
  auto lines = peer.finish();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(), "disconnected");
  ASSERT_GE(lines.size(), 5u);
  EXPECT_TRUE(lines[0].starts_with("NICK tavlin")) << lines[0];
  EXPECT_EQ(lines[1], "USER tavlin 0 * :Tavlin Viredo (read-only)");
  EXPECT_EQ(lines[2], "PONG :abc");
  EXPECT_EQ(lines[3], "JOIN #a,#b,&c");
  EXPECT_EQ(lines[4], "PONG :last");
  // Exactly five lines: JOIN names all three channels at once and is not repeated, and nothing
  // else is sent.
  EXPECT_EQ(lines.size(), 5u);
  ASSERT_EQ(state->state.feed.size(), 2u);
  // The feed has its newest entry first: "in c" was sent after "before join" but stands at index
  // 0.
  EXPECT_EQ(state->state.feed[0].text, "in c");
  EXPECT_EQ(state->state.feed[0].platform, tavlin_4::model::Platform::Irc);
  EXPECT_TRUE(state->state.seen.count("Irc:x1"));
  EXPECT_EQ(state->state.feed[1].text, "before join");
  ASSERT_EQ(state->state.statuses.size(), 1u);
  EXPECT_EQ(state->state.statuses[0], tavlin_4::model::SourceStatus(tavlin_4::model::Connected{}));
}

TEST(IrcConnector, NicknameInUseGrowsThenGivesUp) {
  fake::Peer peer([](fake::Conn& c) {
    // More rounds than the nicknames can use up. A name starts with the 6 letters of "tavlin" and
    // stops at 30 characters, so at most 24 underscores fit, which makes 25 NICK lines. If the
    // peer ran out first, the run would end with "disconnected".
    for (int i = 0; i < 40; ++i) {
      auto nick = c.until("NICK ");
      // until gives an empty string once the connector has closed, which is how the script
      // normally ends.
      if (nick.empty()) return;
      // substr(5) drops "NICK ", so the refusal names the nickname just tried.
      c.send(fmt::format(":srv 433 * {} :Nickname is already in use\r\n", nick.substr(5)));
    }
  });
  auto state = tavlin_4::model::make_state();
  auto got = run_irc(fmt::format("irc://127.0.0.1:{}", peer.port()), "#a", state);
  auto lines = peer.finish();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(), "Nickname is already in use");
  std::vector<std::string> nicks;
  for (auto& l : lines)
    if (l.starts_with("NICK ")) nicks.push_back(l.substr(5));
  ASSERT_GE(nicks.size(), 3u);
  EXPECT_EQ(nicks[1], nicks[0] + "_");
  EXPECT_EQ(nicks[2], nicks[0] + "__");
  // The last name tried is exactly 30 characters long; its refusal ends the run with the server's
  // own text.
  EXPECT_EQ(nicks.back().size(), 30u);
  // Each retry adds one underscore to the name before it, so no length is skipped on the way to
  // 30.
  for (size_t i = 1; i < nicks.size(); ++i) EXPECT_EQ(nicks[i], nicks[i - 1] + "_");
}

}  // namespace
