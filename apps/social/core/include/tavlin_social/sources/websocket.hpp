#pragma once
// The WebSocket client of the chat connectors (Beast), over TLS for wss://
// and plain TCP for ws:// (test endpoints only). Messages are capped at
// 1 MiB; pings of the service are answered by the client itself.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "tavlin/error.hpp"

namespace tavlin_4::sources {

inline constexpr size_t WS_MESSAGE_MAX = 1 << 20;

class WebSocket {
 public:
  struct Message {
    bool text = false;
    std::string data;
  };
  virtual ~WebSocket() = default;
  // The next data message; the error "disconnected" when the peer closed,
  // "deadline has elapsed" when `limit` (if not zero) passed first.
  virtual boost::asio::awaitable<tavlin::Result<Message>> read(
      std::chrono::milliseconds limit = std::chrono::milliseconds::zero()) = 0;
  virtual boost::asio::awaitable<tavlin::Result<void>> send_text(std::string text) = 0;
};

// Opens a connection to `url` ("wss://host[:port]/path" or "ws://...").
boost::asio::awaitable<tavlin::Result<std::unique_ptr<WebSocket>>> open_websocket(std::string url);

}  // namespace tavlin_4::sources
