// API answers of any bytes through the readers of the polled services and
// Kick's emote tokens.
#include <cstdint>
#include <string_view>

#include "tavlin/json.hpp"
#include "tavlin_social/sources/kick.hpp"
#include "tavlin_social/sources/polled.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)tavlin_4::sources::kick_text(text);
  auto v = tavlin::json::parse(text);
  if (!v) return 0;
  (void)tavlin_4::sources::youtube_message(*v);
  (void)tavlin_4::sources::facebook_comment(*v);
  (void)tavlin_4::sources::bluesky_post(*v);
  (void)tavlin_4::sources::youtube_wait(v->find("pollingIntervalMillis"));
  return 0;
}
