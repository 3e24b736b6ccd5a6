/*
 * Reads a Twitch channel's chat as IRC lines carried over a WebSocket. The typed channel is
 * normalised first, then the socket is opened, four login lines are sent in order, and a loop
 * handles each incoming message line by line. Pings are answered on the same socket, join lines
 * set the status to connected, and chat lines go through parse_irc_line to push_irc. A stopped
 * task or a failed read or write ends the coroutine.
 */
#include "tavlin_social/sources/twitch.hpp"

#include <cctype>
#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "tavlin/utf8.hpp"
#include "tavlin_social/sources/endpoints.hpp"
#include "tavlin_social/sources/irc_line.hpp"
#include "tavlin_social/sources/websocket.hpp"

namespace tavlin_4::sources {

namespace {

// Repeats are removed as well, so "##name" loses both signs. The comparison is case-sensitive, and
// an empty prefix would loop forever.
void strip_all(std::string_view& s, std::string_view prefix) {
  while (s.starts_with(prefix)) s.remove_prefix(prefix.size());
}

// For ":server 366 nick #channel" this gives "366". A line without a space gives an empty string.
std::string second_word(std::string_view line) {
  size_t a = line.find(' ');
  if (a == std::string_view::npos) return {};
  std::string_view rest = line.substr(a + 1);
  return std::string(rest.substr(0, rest.find(' ')));
}

// The views point into text, which must stay alive while they are used. A last line without a
// newline is kept too.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string_view::npos; start = nl + 1) {
    std::string_view line = text.substr(start, nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
  }
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

}  // namespace

tavlin::Result<std::string> twitch_channel(std::string_view channel) {
  std::string_view s = tavlin::utf8::trim(channel);
  strip_all(s, "https://");
  strip_all(s, "http://");
  strip_all(s, "www.");
  strip_all(s, "twitch.tv/");
  strip_all(s, "#");
  std::string out;
  for (char c : s) out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (out.empty()) return tavlin::fail("channel name is empty");
  return out;
}

boost::asio::awaitable<tavlin::Result<void>> twitch(std::string channel_text, const Task& task) {
  auto channel = twitch_channel(channel_text);
  if (!channel) co_return std::unexpected(channel.error());
  std::string url = endpoint(Service::Twitch);
  auto opened = co_await open_websocket(std::move(url));
  if (!task.live()) co_return tavlin::fail("stopped");
  if (!opened) co_return std::unexpected(opened.error());
  auto& ws = **opened;

  auto ns = std::chrono::system_clock::now().time_since_epoch().count();
  // Tags are requested before JOIN so that chat lines carry them from the start. The nickname's
  // number lies between 10000 and 99999: a clock count of 123456 leaves 33456 and gives 43456.
  std::vector<std::string> login = {
      "CAP REQ :twitch.tv/tags",
      "PASS " + task.services.twitch_password,
      fmt::format("NICK justinfan{}", 10000 + static_cast<uint64_t>(ns < 0 ? 7 : ns) % 90000),
      "JOIN #" + *channel,
  };
  for (auto& line : login) {
    auto sent = co_await ws.send_text(std::move(line));
    if (!sent) co_return std::unexpected(sent.error());
  }

  for (;;) {
    auto message = co_await ws.read();
    if (!task.live()) co_return tavlin::fail("stopped");
    if (!message) co_return std::unexpected(message.error());
    if (!message->text) continue;
    // The lines are views into message->data, which lives until the end of this round, also across
    // the await for the pong.
    for (std::string_view line : split_lines(message->data)) {
      if (line.starts_with("PING")) {
        // Everything after "PING" is echoed with its leading space: "PING :abc" is answered with
        // "PONG :abc". Twitch closes connections that leave pings unanswered.
        std::string pong = fmt::format("PONG{}", line.substr(4));
        auto sent = co_await ws.send_text(std::move(pong));
        if (!sent) co_return std::unexpected(sent.error());
        continue;
      }
      std::string second = second_word(line);
      // 366 ends the list of names sent after a join. A tagged chat line has its sender as second
      // word, so it falls through to the parser.
      if (second == "366" || second == "JOIN") {
        if (!task.set_status(model::Connected{})) co_return tavlin::fail("stopped");
      } else if (auto chat = parse_irc_line(line)) {
        if (!push_irc(task, model::Platform::Twitch, std::move(*chat))) co_return tavlin::fail("stopped");
      }
    }
  }
}

}  // namespace tavlin_4::sources
