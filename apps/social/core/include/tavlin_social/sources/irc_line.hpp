#pragma once
// IRC lines with IRCv3 message tags, as both the Twitch chat and plain IRC
// servers send them.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tavlin_social/model/comment.hpp"
#include "tavlin_social/sources/task.hpp"

namespace tavlin_4::sources {

struct IrcLine {
  std::string login;    // nickname, lower case
  std::string display;  // display-name tag with "\s" as space, else the nickname as sent
  std::string text;     // trailing white space removed; ACTION as "* ..."
  std::optional<std::string> id;
  friend bool operator==(const IrcLine&, const IrcLine&) = default;
};

// Numbers chat lines without an id tag; shared by every Twitch and IRC task.
extern std::atomic<uint64_t> IRC_SEQ;

// A PRIVMSG to a channel ("#" or "&"), else nothing. The line has no line end.
std::optional<IrcLine> parse_irc_line(std::string_view line);

// Hands the line to State::push as platform `platform` (Twitch or Irc);
// false when the task is stale. A line passed as an rvalue gives up its
// texts instead of being copied.
bool push_irc(const Task& task, model::Platform platform, IrcLine&& line);
inline bool push_irc(const Task& task, model::Platform platform, const IrcLine& line) {
  return push_irc(task, platform, IrcLine(line));
}

// "Twitch:abc", or "Irc:#7" from IRC_SEQ when the line has no id.
std::string irc_key(model::Platform platform, const IrcLine& line);

}  // namespace tavlin_4::sources
