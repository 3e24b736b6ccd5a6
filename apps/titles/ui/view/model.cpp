/*
 * Turns values into the texts the panels show and typed text back into numbers, with plain
 * functions that keep no state. A typed clock length goes through typed_number, is joined with the
 * part not being edited and is then turned into milliseconds. These steps stop at the limits of
 * int64_t instead of overflowing.
 */
#include "tavlin_titles_ui/view/model.hpp"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include <tavlin/utf8.hpp>
#include <tavlin/util.hpp>

#include "tavlin_titles/app/playout.hpp"
#include "tavlin_titles/live/live.hpp"

namespace tavlin_5::view {

namespace {

// Only the sign is needed once the product overflows: factors of different sign give the minimum,
// others the maximum. A zero factor cannot overflow.
int64_t saturating_mul(int64_t a, int64_t b) {
  if (auto p = tavlin::checked_mul(a, b)) return *p;
  return (a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

}  // namespace

std::string zoom_text(float zoom) { return fmt::format("{:.0f}%", double(zoom) * 100.0); }

// A step of 1 or more shows 12 as "12"; a finer step shows 0.5 as "0.50".
std::string slider_value(float value, float step) {
  return step >= 1 ? fmt::format("{:.0f}", double(value)) : fmt::format("{:.2f}", double(value));
}

std::string slider_caption(std::string_view caption, float value, float step) {
  return fmt::format("{}: {}", caption, slider_value(value, step));
}

// NaN is caught first because clamp would let it through, and casting it to an integer is
// undefined. An opacity of 0.5 gives 127.5 and so 128.
uint8_t alpha_of(float opacity) {
  if (std::isnan(opacity)) return 0;
  float a = std::round(opacity * 255.0f);  // halves away from zero
  return uint8_t(std::clamp(a, 0.0f, 255.0f));
}

float opacity_of(uint8_t alpha) { return std::min(float(alpha) / 255.0f, 1.0f); }

std::string opacity_percent(uint8_t alpha) { return fmt::format("{:.0f}", double(alpha) / 2.55); }

// 2.5 becomes "2", 3.5 becomes "4" and -0.4 becomes "0".
std::string box_text(float value) {
  // nearbyint rounds in the current mode, which is to nearest, ties to even.
  double v = std::nearbyint(double(value));
  if (v == 0) v = 0;  // no "-0"
  return fmt::format("{:.0f}", v);
}

int64_t whole_seconds(float seconds) { return tavlin::saturate_cast<int64_t>(seconds); }

// Minutes are not carried into hours: 3605 gives "60" and "05".
MinSec min_sec(int64_t seconds) {
  int64_t m = seconds / 60;
  int64_t s = seconds - m * 60;
  return {std::to_string(m), fmt::format("{:02}", s)};
}

int64_t typed_number(std::string_view text) { return whole_number(text).value_or(0); }

// Replaces the minutes and keeps the seconds: "3" typed with 20 shown gives 200.
int64_t length_from_minutes(std::string_view typed, int64_t shown_seconds) {
  return tavlin::saturating_add(saturating_mul(typed_number(typed), 60), shown_seconds);
}

// Seconds are limited to 59 and never carry: "75" typed with 2 minutes shown gives 179.
int64_t length_from_seconds(std::string_view typed, int64_t shown_minutes) {
  int64_t s = std::clamp<int64_t>(typed_number(typed), 0, 59);
  return tavlin::saturating_add(saturating_mul(shown_minutes, 60), s);
}

int64_t to_ms(int64_t seconds) { return saturating_mul(seconds, 1000); }

// A length held in the state, in milliseconds, wins over the layer's, in seconds.
int64_t clock_length_ms(const tavlin_media::ClockState& state, float layer_seconds) {
  if (state.duration) return *state.duration;
  return tavlin::saturate_cast<int64_t>(double(layer_seconds) * 1000.0);
}

bool shows_steps(std::string_view value) { return whole_number(value).has_value(); }

// Takes the first three cells that are not blank: index 0 with "Ann", "", "Lee" gives "1. Ann ·
// Lee".
std::string row_text(size_t index, const std::vector<std::string>& cells) {
  std::string out = fmt::format("{}. ", index + 1);
  int taken = 0;
  for (const auto& c : cells) {
    if (taken == 3) break;
    if (tavlin::utf8::is_blank(c)) continue;
    if (taken++) out += " · ";
    out += c;
  }
  return out;
}

// A column outside the header leaves the space after the arrow empty.
std::string columns_list(const datasource::Table& table, const std::vector<std::string>& fields) {
  std::string out;
  for (const auto& [field, column] : table.mapping(fields)) {
    if (!out.empty()) out += ", ";
    out += field;
    out += " ← ";
    if (column < table.header.size()) out += table.header[column];
  }
  return out;
}

std::string source_name(const DataSource& source) {
  if (source.kind == datasource::SourceKind::Url) return source.text;
  fs::path p(source.text);
  fs::path name = p.filename();
  // A path ending in a slash has no file name, so the whole text is shown.
  if (name.empty() || name == "." || name == "..") return source.text;
  return name.string();
}

// The cases follow the order of the alternatives in LayerKind; reordering them would change the
// signs without a compile error.
std::string_view kind_sign(const tavlin_media::LayerKind& kind) {
  switch (kind.index()) {
    case 0:
      return "T";
    case 1:
      return "▭";
    case 2:
      return "🖼";
    case 3:
      return "⇠";
    default:
      return "◷";
  }
}

std::string live_link() {
  return fmt::format("http://{}:{}{}", live::kLiveHost, live::kLivePort, live::kLivePath);
}

std::vector<Choice<std::string>> font_choices(std::string_view default_label,
                                              const std::vector<std::string>& fonts) {
  std::vector<Choice<std::string>> out;
  out.reserve(fonts.size() + 1);
  // The empty value stands for the default font.
  out.push_back({std::string(default_label), ""});
  for (const auto& f : fonts) out.push_back({f, f});
  return out;
}

// Alpha is ignored, so a half transparent colour still matches its swatch.
bool swatch_matches(Swatch s, tavlin_media::Rgba c) { return s.r == c[0] && s.g == c[1] && s.b == c[2]; }

}  // namespace tavlin_5::view
