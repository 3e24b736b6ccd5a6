/*
 * Table-driven checks of the helpers that turn the window's numbers, typed text, data rows and
 * font lists into what is shown or sent. Each test hands plain values to free functions and
 * compares the returned text or number, so no widget is made and no order between tests matters.
 * Some tests run a value both ways, such as opacity to alpha and back to a percentage, to show
 * that the two conversions agree. The edge cases are NaN, overflow, blank input and halves in
 * rounding.
 */
#include "tavlin_titles_ui/view/model.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace tavlin_5::view {
namespace {

TEST(TitlesModel, ZoomReadOut) {
  struct Case {
    float zoom;
    const char* want;
  } cases[] = {{1.25f, "125%"}, {0.8f, "80%"}, {1.0f, "100%"}, {0.25f, "25%"}, {8.0f, "800%"}};
  for (const auto& c : cases) EXPECT_EQ(zoom_text(c.zoom), c.want) << c.zoom;
}

// The step, not the value, picks the format: 0.5 with a step of 0.5 reads 0.50, while 90 with a
// step of 5 has no decimals.
TEST(TitlesModel, SliderCaptionsWriteDecimalsBelowAStepOfOne) {
  struct Case {
    float value, step;
    const char* want;
  } cases[] = {
      {24, 1, "Size: 24"},   {0.5f, 0.01f, "Size: 0.50"}, {0.5f, 0.5f, "Size: 0.50"},   {300, 1, "Size: 300"},
      {-10, 1, "Size: -10"}, {90, 5, "Size: 90"},         {1.25f, 0.05f, "Size: 1.25"},
  };
  for (const auto& c : cases) EXPECT_EQ(slider_caption("Size", c.value, c.step), c.want);
}

// 0.5 of 255 is 127.5 and becomes 128; back again, 128 / 255 is 50.2 %, shown as 50. Input outside
// 0 to 1 is clamped first, so 2.0 gives 255 and -1 gives 0.
TEST(TitlesModel, OpacitySliderAndCaption) {
  struct Case {
    float opacity;
    int alpha;
    const char* percent;
  } cases[] = {{0.5f, 128, "50"}, {1.0f, 255, "100"}, {0.0f, 0, "0"}, {2.0f, 255, "100"}, {-1, 0, "0"}};
  for (const auto& c : cases) {
    EXPECT_EQ(alpha_of(c.opacity), c.alpha) << c.opacity;
    EXPECT_EQ(opacity_percent(alpha_of(c.opacity)), c.percent) << c.opacity;
  }
  EXPECT_EQ(alpha_of(std::nanf("")), 0);
  EXPECT_FLOAT_EQ(opacity_of(255), 1.0f);
}

TEST(TitlesModel, BoxesRoundHalfToEven) {
  struct Case {
    float v;
    const char* want;
  } cases[] = {{12.7f, "13"}, {12.5f, "12"}, {13.5f, "14"}, {-0.4f, "0"}, {-2.5f, "-2"}, {1920, "1920"}};
  for (const auto& c : cases) EXPECT_EQ(box_text(c.v), c.want) << c.v;
}

TEST(TitlesModel, CountDownLengthInMinutesAndSeconds) {
  // 125.9 s is 2:05.
  int64_t s = whole_seconds(125.9f);
  EXPECT_EQ(min_sec(s), (MinSec{"2", "05"}));
  // 75 into the seconds caps at 59: 2 min 59 s.
  EXPECT_EQ(length_from_seconds("75", 2), 179);
  // -3 minutes gives a negative sum (the handler stores 0); empty minutes 0.
  EXPECT_EQ(length_from_minutes("-3", 5), -175);
  EXPECT_EQ(length_from_minutes("", 5), 5);
  EXPECT_EQ(length_from_minutes("x", 5), 5);
  // 95000 ms shows 1 and 35; 0 into the minutes gives 35 s.
  tavlin_media::ClockState st;
  st.duration = 95000;
  // The clock's own 95000 ms win over the 300 s passed as the layer's length.
  int64_t ms = clock_length_ms(st, 300);
  EXPECT_EQ(min_sec(ms / 1000), (MinSec{"1", "35"}));
  EXPECT_EQ(to_ms(length_from_minutes("0", 35)), 35000);
  // Without its own length the layer's is used.
  EXPECT_EQ(clock_length_ms({}, 2.5f), 2500);
}

// Sums and products stop at the ends of int64_t instead of wrapping, which would be undefined
// behaviour for signed numbers. For instance max / 10 seconds times 1000 no longer fits, so to_ms
// returns max.
TEST(TitlesModel, CountDownArithmeticSaturates) {
  constexpr int64_t max = std::numeric_limits<int64_t>::max();
  constexpr int64_t min = std::numeric_limits<int64_t>::min();
  EXPECT_EQ(whole_seconds(std::nanf("")), 0);
  EXPECT_EQ(whole_seconds(1e30f), max);
  EXPECT_EQ(whole_seconds(-1e30f), min);
  EXPECT_EQ(length_from_minutes("9223372036854775807", 59), max);
  EXPECT_EQ(length_from_minutes("-9223372036854775807", 0), min);
  EXPECT_EQ(length_from_seconds("59", max / 2), max);
  EXPECT_EQ(to_ms(max / 10), max);
  EXPECT_EQ(to_ms(min / 10), min);
  EXPECT_EQ(clock_length_ms({}, 1e30f), max);
  EXPECT_EQ(clock_length_ms({}, std::nanf("")), 0);
  // An overflowing typed number reads as 0, not as a clipped value.
  EXPECT_EQ(typed_number("99999999999999999999"), 0);
}

// A sign needs a digit after it, and blanks around the number are ignored, including the no-break
// and ideographic spaces of the last case.
TEST(TitlesModel, StepButtonsOnlyForWholeNumbers) {
  struct Case {
    const char* value;
    bool shows;
  } cases[] = {
      {"7", true}, {" 12 ", true}, {"-3", true},   {"+4", true},   {"7.5", false},         {"-", false},
      {"", false}, {"+-5", false}, {"1e3", false}, {"12a", false}, {"\u00a08\u3000", true}};
  for (const auto& c : cases) EXPECT_EQ(shows_steps(c.value), c.shows) << '"' << c.value << '"';
}

// The index counts from 0 and the label from 1. Blank cells use up none of the three places, so y
// is dropped but x is not; a row of blanks keeps its number.
TEST(TitlesModel, DataRowsShowTheirFirstThreeCellsThatAreNotBlank) {
  EXPECT_EQ(row_text(0, {"  ", "Ana", "", "Rio", "x", "y"}), "1. Ana · Rio · x");
  EXPECT_EQ(row_text(41, {"", " "}), "42. ");
  EXPECT_EQ(row_text(2, {"a"}), "3. a");
}

// Names match whatever their case. In the paired fallback a field beyond the last column, here c,
// is left out.
TEST(TitlesModel, ColumnListPairsFieldsWithColumns) {
  datasource::Table t{{"City", "Name"}, {{"Rio", "Ana"}}};
  EXPECT_EQ(columns_list(t, {"name", "city"}), "name ← Name, city ← City");
  // No name matches: paired in order.
  EXPECT_EQ(columns_list(t, {"a", "b", "c"}), "a ← City, b ← Name");
  EXPECT_EQ(columns_list(t, {}), "");
}

TEST(TitlesModel, SourceNames) {
  EXPECT_EQ(source_name({datasource::SourceKind::Url, "https://x/d.json"}), "https://x/d.json");
  EXPECT_EQ(source_name({datasource::SourceKind::File, "/tmp/a/scores.csv"}), "scores.csv");
  // The root path has no file name, so the path itself is shown.
  EXPECT_EQ(source_name({datasource::SourceKind::File, "/"}), "/");
}

TEST(TitlesModel, LiveLinkAddress) { EXPECT_EQ(live_link(), "http://127.0.0.1:8089/api/title/current"); }

// The default entry comes first and carries an empty value, which tells it apart from a family
// with the same label.
TEST(TitlesModel, FontChoicesCarryTheirFamilyNotTheirPosition) {
  // A family that happens to be called like the default entry is still
  // that family.
  auto c = font_choices("Default (sans-serif)", {"Default (sans-serif)", "Noto Sans"});
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].value, "");
  EXPECT_EQ(c[1].value, "Default (sans-serif)");
  EXPECT_EQ(c[2].value, "Noto Sans");
}

TEST(TitlesModel, SwatchMatchIgnoresAlpha) {
  EXPECT_TRUE(swatch_matches(kSwatches[0], {255, 255, 255, 128}));
  EXPECT_FALSE(swatch_matches(kSwatches[0], {255, 255, 254, 255}));
}

}  // namespace
}  // namespace tavlin_5::view
