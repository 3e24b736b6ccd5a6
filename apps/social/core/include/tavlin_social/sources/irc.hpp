#pragma once
// The IRC connector: a read-only guest in one or more channels of any IRC
// server, over plain TCP or TLS.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "tavlin/error.hpp"
#include "tavlin_social/sources/task.hpp"

namespace tavlin_4::sources {

struct IrcServer {
  std::string host;
  uint16_t port = 6697;
  bool tls = true;
  friend bool operator==(const IrcServer&, const IrcServer&) = default;
};

// "host", "host:port", "[v6]:port", with "irc://" or "ircs://"; the error
// "invalid server" otherwise.
tavlin::Result<IrcServer> parse_irc_server(std::string_view text);
// Channels split at "," and spaces, "#" added where no "#" or "&" leads;
// the error "channel name is empty" when none is left.
tavlin::Result<std::vector<std::string>> parse_irc_channels(std::string_view text);

// Longest line the connector accepts; a longer one ends the run.
inline constexpr size_t IRC_LINE_MAX = 16 * 1024;

// Runs until the connection fails, times out or closes; always an error.
asio::awaitable<tavlin::Result<void>> irc(std::string server, std::string channel, const Task& task);

}  // namespace tavlin_4::sources
