#pragma once
// The three polled JSON services: YouTube live chat, Facebook live
// comments and Bluesky search. A run's first answer only marks what exists
// as seen; later answers push what is new, oldest first.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "tavlin/error.hpp"
#include "tavlin/json.hpp"
#include "tavlin_social/model/comment.hpp"
#include "tavlin_social/sources/task.hpp"

namespace tavlin_4::sources {

// The video id of a watch link, short link, /live/, /shorts/ or /embed/
// link, or the trimmed text itself.
std::string youtube_video_id(std::string_view video);
// The wait before the next chat request: pollingIntervalMillis when it is
// an unsigned integer above `floor`, else `floor`.
std::chrono::milliseconds youtube_wait(const tavlin::json::Value* interval,
                                       std::chrono::milliseconds floor = std::chrono::milliseconds(5000));

// The comment of one answer element; the key is "<prefix>" and the item's
// id, or "<prefix>h:" and a hash of author id and text when it has none.
model::Incoming youtube_message(const tavlin::json::Value& item);
model::Incoming facebook_comment(const tavlin::json::Value& item);
model::Incoming bluesky_post(const tavlin::json::Value& item);

// "a=b&c=d" with values form-encoded.
std::string form_encode(std::string_view value);

boost::asio::awaitable<tavlin::Result<void>> youtube(std::string video, std::string api_key,
                                                     const Task& task);
boost::asio::awaitable<tavlin::Result<void>> facebook(std::string live_video_id, std::string access_token,
                                                      const Task& task);
boost::asio::awaitable<tavlin::Result<void>> bluesky(std::string query, const Task& task);

}  // namespace tavlin_4::sources
