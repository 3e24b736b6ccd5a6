#pragma once
// The Twitch chat connector: anonymous, read-only, over the chat WebSocket.
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "tavlin/error.hpp"
#include "tavlin_social/sources/task.hpp"

namespace tavlin_4::sources {

// The lower-case channel name without link prefixes or "#"; the error
// "channel name is empty" when nothing is left.
tavlin::Result<std::string> twitch_channel(std::string_view channel);

// Runs until the connection fails or closes; always an error.
boost::asio::awaitable<tavlin::Result<void>> twitch(std::string channel, const Task& task);

}  // namespace tavlin_4::sources
