// Arbitrary bytes into the template reader: never a crash, and whatever reads
// writes back (or is refused for a number that is not finite) to a text that
// reads to the same template and writes the same bytes again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "tavlin_media/template.hpp"
#include "tavlin_media/template_clock.hpp"

using namespace tavlin_media;

static void check_round_trip(const Template& t) {
  auto pretty = t.to_pretty();
  if (!pretty) {
    // The only refusal a read template can meet: an overflowing number.
    if (pretty.error().to_string().find("not a finite number") == std::string::npos) std::abort();
    return;
  }
  auto back = Template::from_json(*pretty);
  if (!back && t.format == Template::kFormat) std::abort();
  auto compact = t.to_compact();
  if (!compact) std::abort();
  auto inner = tavlin::json::parse(*compact);
  if (!inner) std::abort();
  auto again = read_template(*inner);
  if (!again || !(*again == t)) std::abort();
  if (back && *back->to_pretty() != *pretty) std::abort();
  // Sprite cache keys let non-finite floats through; for a readable kind they
  // are the strict compact bytes.
  for (const Layer& layer : t.layers) {
    auto key = layer_kind_key_json(layer.kind);
    auto tree = write_layer_kind(layer.kind);
    if (!key || !tree || *key != *tree) std::abort();
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto t = Template::from_json(text)) {
    check_round_trip(*t);
    (void)t->field_kinds();
    (void)t->default_values();
    (void)t->needs_redraw(true, false, 0.5f, 0);
  } else if (auto v = tavlin::json::parse(text)) {
    if (auto inner = read_template(*v)) check_round_trip(*inner);
    if (auto layer = read_layer(*v)) {
      if (auto clip = layer->to_compact()) {
        auto back = Layer::from_json(*clip);
        if (!back || !(*back == *layer)) std::abort();
      }
    }
  }
  // The clock state and times come from the same kind of outside text.
  const ClockState state = ClockState::parse(text);
  if (!(ClockState::parse(state.to_value()) == state)) std::abort();
  (void)parse_time_of_day(text);
  int64_t now = 0;
  if (size >= 8) std::memcpy(&now, data, 8);
  for (ClockMode mode :
       {ClockMode::TimeOfDay, ClockMode::CountDown, ClockMode::CountUp, ClockMode::CountdownTo})
    (void)clock_text(mode, text.substr(0, 64), text, 300.0f, state, now);
  return 0;
}
