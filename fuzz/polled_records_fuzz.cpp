// Arbitrary bytes into the readers of polled records and screenshots: never
// a crash; a record read once reads the same from its own parts; base64 that
// decodes encodes back to the same text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tavlin/json.hpp"
#include "tavlin_media/browser.hpp"
#include "tavlin_media/title_inputs.hpp"

using namespace tavlin_media;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto record = input::poll_title::parse(text)) {
    // Written back with every field, it reads as the same record.
    namespace json = tavlin::json;
    auto object = json::Value::object()
                      .set("headline", json::Value::string(record->headline))
                      .set("subline", json::Value::string(record->subline))
                      .set("visible", json::Value::boolean(record->visible));
    if (record->accent) {
      auto rgb = json::Value::array();
      for (uint8_t c : *record->accent) rgb.push(json::Value::integer(c));
      object.set("accent", rgb);
    } else {
      object.set("accent", json::Value());
    }
    object.set("image_path", record->image_path ? json::Value::string(*record->image_path) : json::Value());
    auto again = input::poll_title::parse(json::to_compact(object));
    if (!again || !(*again == *record)) std::abort();
  }

  if (auto live = input::poll_template::parse(text)) {
    // Rendering decisions use in_duration: never NaN, never negative.
    const float in = input::in_duration(live->template_);
    if (!(in >= 0.0f)) std::abort();
  }

  if (auto bytes = browser::decode_base64(text)) {
    if (browser::encode_base64(*bytes) != text) std::abort();
  }
  return 0;
}
