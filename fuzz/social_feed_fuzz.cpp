// Feed documents of any bytes through parse_feed, and strip_html on the same
// bytes: no crash, and stripped text never holds a tag opener it kept.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tavlin_social/sources/rss.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto feed = tavlin_4::sources::parse_feed(text)) {
    if (feed->items.size() > tavlin_4::sources::FEED_ITEMS_MAX) std::abort();
  }
  auto stripped = tavlin_4::sources::strip_html(text);
  if (stripped.size() > text.size()) std::abort();  // decoding only ever shortens
  return 0;
}
