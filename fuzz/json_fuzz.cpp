// Arbitrary bytes into the JSON reader and the typed readers: never a crash,
// and whatever parses writes back to text that parses to the same text.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tavlin/json.hpp"

namespace json = tavlin::json;

static void touch(const json::Value& v) {
  (void)json::get_f32(v);
  (void)json::get_u8(v);
  (void)json::get_i64(v);
  (void)json::describe(v);
  static constexpr std::array<std::string_view, 3> kNames{"Start", "Center", "End"};
  (void)json::get_variant(v, kNames);
  static constexpr std::array<std::string_view, 4> kBox{"x", "y", "w", "h"};
  if (auto r = json::Record::open(v, "struct Box2", kBox, 4)) (void)r->need("h");
  for (const auto& item : v.items()) touch(item);
  for (const auto& m : v.members()) touch(m.value);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = json::parse(text);
  if (!v) return 0;
  touch(*v);
  std::string pretty = json::to_pretty(*v);
  auto again = json::parse(pretty);
  if (!again || json::to_pretty(*again) != pretty) std::abort();
  return 0;
}
