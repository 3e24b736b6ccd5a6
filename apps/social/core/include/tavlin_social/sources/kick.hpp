#pragma once
// The Kick chat connector: channel lookup, realtime credentials, then the
// chat room over a Pusher (protocol 7) WebSocket.
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "tavlin/error.hpp"
#include "tavlin_social/sources/task.hpp"

namespace tavlin_4::sources {

// The lower-case channel slug of a name or link; "channel name is empty".
tavlin::Result<std::string> kick_slug(std::string_view channel);
// Emote tokens "[emote:ID:name]" replaced by their names.
std::string kick_text(std::string_view text);
// The realtime request body for a channel id.
std::string kick_realtime_body(uint64_t channel_id);

boost::asio::awaitable<tavlin::Result<void>> kick(std::string channel, const Task& task);

}  // namespace tavlin_4::sources
