#pragma once
// Web pages as a picture source: a Chromium-family browser started headless
// and muted, driven over the DevTools protocol, streams screenshots of the
// page (the screencast), and each becomes a Frame of the input's size.
//
// The DevTools link is the browser's debugging pipe (file descriptors 3 and
// 4 of the browser, messages ended by a NUL byte), so no other local user or
// program can reach the browser: nothing listens on a port. The profile is a
// new folder inside a private (0700) per-user folder, removed with the
// browser.
//
// Test seam: TAVLIN_TEST_BROWSER names a browser program to use instead of
// the search (tests point it at a wrapper that adds the flags a root user
// needs).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavlin/error.hpp"
#include "tavlin/json.hpp"
#include "tavlin_media/frame.hpp"

namespace tavlin_media::browser {

// The first of google-chrome, google-chrome-stable, chromium,
// chromium-browser, microsoft-edge found in a folder of PATH (an earlier
// name wins over any folder order); TAVLIN_TEST_BROWSER when set.
std::optional<std::string> find_browser();
// The same search over a given PATH text, without the test seam. A PATH
// that is not valid UTF-8 finds nothing.
std::optional<std::string> find_browser_on(std::string_view path_variable);

// A free TCP port on 127.0.0.1, as the system hands it out.
tavlin::Result<uint16_t> free_port();

using FrameCallback = std::function<void(Frame)>;

// The browser process and its profile folder. Dropping it kills the browser
// (with every process it started) and deletes the folder.
class BrowserSource {
 public:
  // Runs the page source on the calling thread until `stop` is set
  // (success) or the browser fails (the error). The browser is gone when it
  // returns.
  static tavlin::Result<void> run(const std::string& url, bool transparent, uint32_t width, uint32_t height,
                                  std::shared_ptr<std::atomic<bool>> stop, FrameCallback on_frame);

  // The browser's command line after the program (the profile folder and
  // the size filled in).
  static std::vector<std::string> arguments(const std::string& profile, uint32_t width, uint32_t height);
};

// One DevTools command as sent: compact JSON, keys in alphabetical order
// ({"id":1,"method":"Page.enable","params":{}} plus "sessionId" when given).
std::string command_text(uint64_t id, std::string_view method, const tavlin::json::Value& params,
                         std::string_view session = {});

// Standard base64 with padding; decoding gives nothing for anything else.
std::string encode_base64(std::span<const uint8_t> bytes);
std::optional<std::vector<uint8_t>> decode_base64(std::string_view text);

// A screenshot (base64 PNG or JPEG) stretched over a transparent width x
// height frame; nothing when it cannot be decoded.
std::optional<Frame> screenshot_frame(std::string_view base64, uint32_t width, uint32_t height);

}  // namespace tavlin_media::browser
