#pragma once
// Small helpers shared by the input threads: waits that end early on stop,
// the wall clock as templates read it, and the check applied to picture
// paths that another program chose (polled title records).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <thread>

#include "tavlin/error.hpp"
#include "tavlin_media/template.hpp"
#include "tavlin_net/http_client.hpp"

namespace tavlin_media::input {

// Sleeps up to `duration` in rounds of at most 20 ms, ending early once
// `stop` is set. Returns whether `stop` is set.
inline bool sleep_unless_stopped(std::chrono::milliseconds duration, const std::atomic<bool>& stop) {
  const auto until = std::chrono::steady_clock::now() + duration;
  while (!stop.load()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return false;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::milliseconds(20)));
  }
  return true;
}

// Milliseconds since the Unix epoch; 0 when the clock reads before it.
inline int64_t wall_clock_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

// Seconds from `since` to now as a float; 0 when the clock reads earlier.
inline float seconds_since(std::chrono::steady_clock::time_point since) {
  const auto elapsed = std::chrono::steady_clock::now() - since;
  return std::max(0.0f, std::chrono::duration<float>(elapsed).count());
}

// Largest picture file a polled record may name. The decoder also refuses
// pictures over its pixel cap before allocating their pixels.
inline constexpr uintmax_t kPolledPictureMaxBytes = uintmax_t(32) << 20;

// Whether a picture path from a polled record may be read: it must name a
// regular file (after symbolic links) of at most kPolledPictureMaxBytes. A
// FIFO or device would block or never end the read.
bool is_readable_picture(const std::filesystem::path& path);

// One poll; an error names the address the user typed, as the input's error
// line shows it.
inline tavlin::Result<std::string> poll_once(tavlin_net::HttpClient& client, const std::string& url) {
  auto body = client.get(url);
  if (!body) return tavlin::fail("{}: {}", url, body.error().text);
  return std::move(*body);
}

// The template as it may be drawn from a polled record: every Image layer
// whose picture (its field's value, else its own path) is not a readable
// picture draws nothing instead.
Template with_safe_pictures(Template document, const FieldValues& values);

}  // namespace tavlin_media::input
