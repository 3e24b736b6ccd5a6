// Reading chat lines and handing them to the state.
#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "tavlin_social/sources/irc_line.hpp"

namespace s = tavlin_4::sources;
using tavlin_4::model::Platform;

namespace {

struct LineCase {
  const char* name;
  std::string line;
  std::optional<s::IrcLine> want;
};

TEST(ParseIrcLine, Table) {
  const std::vector<LineCase> cases = {
      {"tags and escapes",
       "@badge-info=;display-name=Some\\sUser;id=42 :someuser!someuser@x PRIVMSG #chan :hello  ",
       s::IrcLine{"someuser", "Some User", "hello", "42"}},
      {"no tags", ":Nick!u@h PRIVMSG #c :hi there", s::IrcLine{"nick", "Nick", "hi there", std::nullopt}},
      {"ampersand channel, prefix without !", ":Nick PRIVMSG &c :x",
       s::IrcLine{"nick", "Nick", "x", std::nullopt}},
      {"empty display and id fall back", "@display-name=;id= :Ab!a@h PRIVMSG #c :t",
       s::IrcLine{"ab", "Ab", "t", std::nullopt}},
      {"later tag wins", "@id=1;id=2;display-name=A;display-name=B :n PRIVMSG #c :t",
       s::IrcLine{"n", "B", "t", "2"}},
      {"other escapes kept", "@display-name=a\\:b :n PRIVMSG #c :t",
       s::IrcLine{"n", "a\\:b", "t", std::nullopt}},
      {"escapes read left to right", "@display-name=\\\\s\\s\\sA\\ :n PRIVMSG #c :t",
       s::IrcLine{"n", "\\   A\\", "t", std::nullopt}},
      {"colon without a space before it", ":n PRIVMSG #c:x y :text :more",
       s::IrcLine{"n", "n", "text :more", std::nullopt}},
      {"upper-case nickname lowered", ":MiXeD_Nick[1]!u@h PRIVMSG #c :t",
       s::IrcLine{"mixed_nick[1]", "MiXeD_Nick[1]", "t", std::nullopt}},
      {"action",
       ":n PRIVMSG #c :\x01"
       "ACTION waves\x01",
       s::IrcLine{"n", "n", "* waves", std::nullopt}},
      {"empty action",
       ":n PRIVMSG #c :\x01"
       "ACTION \x01",
       s::IrcLine{"n", "n", "*", std::nullopt}},
      {"action with white space before its end",
       ":n PRIVMSG #c :\x01"
       "ACTION waves \t\x01",
       s::IrcLine{"n", "n", "* waves", std::nullopt}},
      {"unicode white space trimmed", ":n PRIVMSG #c :hi\u00a0\u3000",
       s::IrcLine{"n", "n", "hi", std::nullopt}},
      {"empty text still a line", ":n PRIVMSG #c :", s::IrcLine{"n", "n", "", std::nullopt}},
      {"text with 366 and JOIN", ":n PRIVMSG #c :a 366 b JOIN #x",
       s::IrcLine{"n", "n", "a 366 b JOIN #x", std::nullopt}},
      {"version request", ":n PRIVMSG #c :\x01VERSION\x01", std::nullopt},
      {"private message", ":n PRIVMSG tavlin1 :hi", std::nullopt},
      {"notice", ":n NOTICE #c :hi", std::nullopt},
      {"no prefix", "PRIVMSG #c :hi", std::nullopt},
      {"tags without rest", "@id=1", std::nullopt},
      {"tags then space only", "@id=1 ", std::nullopt},
      {"no text separator", ":n PRIVMSG #c hi", std::nullopt},
      {"numeric", ":srv 366 me #c :End of /NAMES list.", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(s::parse_irc_line(c.line), c.want) << c.name;
  }
}

// The pieces of a line are found eight bytes at a time: every length of
// tag, nickname, host and channel around the word size, so that each
// separator falls in every lane, in the last overlapping word and in the
// byte-wise tail.
TEST(ParseIrcLine, SeparatorsAtEveryPlace) {
  for (size_t a = 0; a < 35; ++a) {
    for (size_t b = 1; b < 35; ++b) {
      const std::string name(b, 'n');
      const std::string value(a, 'v');
      const std::string line = "@x=" + value + ";display-name=" + name + "\\s" + value + ";id=" + name +
                               " :" + name + "!" + value + "@h PRIVMSG #" + value + " :" + value + "t";
      auto got = s::parse_irc_line(line);
      ASSERT_TRUE(got) << line;
      EXPECT_EQ(*got, (s::IrcLine{name, name + " " + value, value + "t", name})) << line;
    }
  }
}

// Nicknames are lower-cased eight bytes at a time: every byte that can
// stand in a nickname, at every place in the word, against a byte loop.
// Only 'A' to 'Z' change; '@', '[', '`', '{' and bytes from 0x80 stay.
TEST(ParseIrcLine, NicknameLowerCasingMatchesAByteLoop) {
  for (int b = 0x22; b <= 0xFF; ++b) {
    for (size_t at = 0; at < 11; ++at) {
      std::string nick = "xY0aBcDeFgH";
      nick[at] = static_cast<char>(b);
      std::string want = nick;
      for (char& ch : want)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      auto line = s::parse_irc_line(":" + nick + " PRIVMSG #c :t");
      ASSERT_TRUE(line) << b << " at " << at;
      EXPECT_EQ(line->login, want) << b << " at " << at;
      EXPECT_EQ(line->display, nick);
    }
  }
}

s::Task task_for(tavlin_4::model::StateHandle state) {
  return s::Task{state, std::make_shared<std::atomic<uint64_t>>(0), 0, 0, {}, {}, {}, nullptr};
}

TEST(PushIrc, KeysAndDedupe) {
  auto state = tavlin_4::model::make_state();
  auto task = task_for(state);
  auto line = s::parse_irc_line("@display-name=Some\\sUser;id=42 :someuser!u@h PRIVMSG #c :hello");
  ASSERT_TRUE(line);
  EXPECT_TRUE(s::push_irc(task, Platform::Twitch, *line));
  EXPECT_TRUE(s::push_irc(task, Platform::Twitch, *line));  // same id: dropped by the state
  ASSERT_EQ(state->state.feed.size(), 1u);
  const auto& c = state->state.feed.front();
  EXPECT_EQ(c.author, "Some User");
  EXPECT_EQ(c.user, "someuser");
  EXPECT_EQ(c.platform, Platform::Twitch);
  EXPECT_TRUE(state->state.seen.count("Twitch:42"));

  // Lines without an id share one counter across platforms.
  auto plain = s::parse_irc_line(":a PRIVMSG #c :one");
  uint64_t first = s::IRC_SEQ.load();
  EXPECT_EQ(s::irc_key(Platform::Twitch, *plain), fmt::format("Twitch:#{}", first));
  EXPECT_EQ(s::irc_key(Platform::Irc, *plain), fmt::format("Irc:#{}", first + 1));
}

// Each thread keeps one key buffer; the keys made while it grows (a fresh
// thread, ids ever longer) are exactly the platform, ":" and the id.
TEST(PushIrc, KeysExactWhileTheBufferGrows) {
  auto state = tavlin_4::model::make_state();
  auto task = task_for(state);
  std::vector<std::string> ids;
  for (size_t length : {3, 9, 20, 36, 80, 300})
    ids.push_back(std::string(length, 'i') + std::to_string(length));
  std::thread([&] {
    for (const auto& id : ids) {
      auto line = s::parse_irc_line("@id=" + id + " :a PRIVMSG #c :hello");
      ASSERT_TRUE(line);
      EXPECT_EQ(s::irc_key(Platform::Twitch, *line), "Twitch:" + id);
      EXPECT_TRUE(s::push_irc(task, Platform::Twitch, *line));
    }
  }).join();
  EXPECT_EQ(state->state.seen.size(), ids.size());
  for (const auto& id : ids) EXPECT_TRUE(state->state.seen.contains("Twitch:" + id)) << id;
  EXPECT_EQ(state->state.feed.size(), ids.size());
}

TEST(PushIrc, StaleTaskWritesNothing) {
  auto state = tavlin_4::model::make_state();
  auto task = task_for(state);
  task.epoch->store(1);
  auto line = s::parse_irc_line("@id=9 :a PRIVMSG #c :hello");
  EXPECT_FALSE(s::push_irc(task, Platform::Irc, *line));
  EXPECT_FALSE(task.set_status(tavlin_4::model::Connected{}));
  EXPECT_TRUE(state->state.feed.empty());
  EXPECT_TRUE(state->state.seen.empty());
  EXPECT_TRUE(state->state.statuses.empty());
}

}  // namespace
