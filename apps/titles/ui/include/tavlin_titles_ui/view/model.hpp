#pragma once
// The texts, states and numbers Titles' panels show, as pure functions of
// the state, so the view tests check them without widgets. Qt-free.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tavlin_media/template.hpp>
#include <tavlin_media/template_clock.hpp>

#include "tavlin_titles/app/state.hpp"
#include "tavlin_titles/datasource/datasource.hpp"

namespace tavlin_5::view {

// The zoom read-out: zoom × 100 with no decimals, then "%" ("125%").
std::string zoom_text(float zoom);

// A slider's value as its caption writes it: no decimals for a step of 1
// or more, exactly two below ("24", "0.50").
std::string slider_value(float value, float step);
// "Size: 24".
std::string slider_caption(std::string_view caption, float value, float step);

// The alpha an opacity slider position gives: × 255, halves away from
// zero, limited to 0..255 (NaN gives 0).
uint8_t alpha_of(float opacity);
// The slider position an alpha shows (at most 1).
float opacity_of(uint8_t alpha);
// The percentage the opacity caption shows: alpha / 2.55 with no decimals.
std::string opacity_percent(uint8_t alpha);

// A position or size box: the value rounded to the nearest whole number,
// an exact half to the even neighbour, no decimals.
std::string box_text(float value);

// Whole seconds of a count-down length in seconds: truncated, NaN as 0,
// saturating at the limits of int64.
int64_t whole_seconds(float seconds);
// The minutes and the two-digit seconds a length of `seconds` shows.
struct MinSec {
  std::string minutes;
  std::string seconds;
  friend bool operator==(const MinSec&, const MinSec&) = default;
};
MinSec min_sec(int64_t seconds);
// A typed minutes or seconds text: the whole number it reads, else 0.
int64_t typed_number(std::string_view text);
// The length, in seconds, that typing into the minutes box gives
// (typed × 60 + shown seconds) and into the seconds box gives (shown
// minutes × 60 + typed, clamped to 0..59), saturating.
int64_t length_from_minutes(std::string_view typed, int64_t shown_seconds);
int64_t length_from_seconds(std::string_view typed, int64_t shown_minutes);
// Seconds as milliseconds, saturating.
int64_t to_ms(int64_t seconds);
// The length a play-out clock shows, in ms: the state's own when set, else
// the layer's in seconds × 1000 (truncated, saturating, NaN as 0).
int64_t clock_length_ms(const tavlin_media::ClockState& state, float layer_seconds);

// A play-out value shows the "−1", "+1", "0" buttons when it is a whole
// number.
bool shows_steps(std::string_view value);

// A data row's button: "n. " and the first three cells that are not blank,
// joined by " · ".
std::string row_text(size_t index, const std::vector<std::string>& cells);
// The pairs of the column caption ("Name ← name, City ← city"), empty when
// nothing is paired.
std::string columns_list(const datasource::Table& table, const std::vector<std::string>& fields);
// The name of a data source: the address, or the file's last component
// when that is a plain name, else the whole path.
std::string source_name(const DataSource& source);
// How many data rows are listed.
inline constexpr size_t kListedRows = 500;

// The sign of a layer's kind in the layer list.
std::string_view kind_sign(const tavlin_media::LayerKind& kind);

// The live link's address.
std::string live_link();

// One entry of a pick list: the text it shows and the value it stands for.
template <class T>
struct Choice {
  std::string label;
  T value;
};

// The font pick list: the default entry (value "") then every family.
std::vector<Choice<std::string>> font_choices(std::string_view default_label,
                                              const std::vector<std::string>& fonts);

// The ten colour swatches (red, green, blue).
struct Swatch {
  uint8_t r, g, b;
};
inline constexpr std::array<Swatch, 10> kSwatches{{{255, 255, 255},
                                                   {20, 20, 25},
                                                   {16, 20, 32},
                                                   {47, 124, 246},
                                                   {210, 30, 40},
                                                   {34, 180, 90},
                                                   {240, 160, 32},
                                                   {150, 70, 230},
                                                   {0, 170, 200},
                                                   {120, 120, 130}}};
// A swatch is the current colour when red, green and blue agree.
bool swatch_matches(Swatch s, tavlin_media::Rgba c);

// The clock format presets.
inline constexpr std::array<std::string_view, 8> kClockFormats{"HH:MM:SS", "HH:MM", "h:MM AP", "H:MM:SS",
                                                               "MM:SS",    "M:SS",  "M:SS.t",  "SS"};

}  // namespace tavlin_5::view
