/*
 * Checks the parts of a template that need no drawing: which fields its layers offer and with what
 * defaults, when the picture must be redrawn, and what text a clock shows. The clock functions
 * receive the current time as an argument, so the tests use fixed instants and exact strings; the
 * system clock is read in the last test alone. A clock's state travels as a JSON string in a field
 * value, is parsed into ClockState, and is then combined with the layer's mode, format and
 * duration to give the text.
 */
#include "tavlin_media/template_clock.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "tavlin_media/template_presets.hpp"

namespace tavlin_media {
namespace {

// Milliseconds, the unit of ClockState and of the clock functions' now.
constexpr int64_t kHour = 3'600'000, kMinute = 60'000, kSecond = 1000;
// A day far from the epoch, at midnight UTC (2024-01-01).
constexpr int64_t kMidnight = 1'704'067'200'000;

// This helper and the three after it vary the field and, where there is one, the default content.
// The remaining values are filler that these tests do not look at.
Layer text(std::string field, std::string content) {
  return text_layer("t", std::move(field), std::move(content), 10, {0, 0, 10, 10}, false, {}, Align::Start);
}
Layer clock(std::string field) {
  return clock_layer("c", std::move(field), {0, 0, 10, 10}, 10, 10, {}, Align::Start, false,
                     ClockMode::CountUp, "MM:SS");
}
Layer image(std::string field, std::string path) {
  kind::Image i;
  i.field = std::move(field);
  i.path = std::move(path);
  return Layer{"i", {}, LayerKind(i), true, {}, {}};
}
Layer ticker(std::string field, std::string content) {
  kind::Ticker t;
  t.field = std::move(field);
  t.text = std::move(content);
  return Layer{"k", {}, LayerKind(t), true, {}, {}};
}

// "headline" is named by a text, a clock and another text: the first one wins, so it is a text
// field with the default "first". Layers without a field name are skipped. The order is that of
// first appearance, and clock fields are listed apart and have no default value.
TEST(TemplateFields, FirstLayerNamingAFieldFixesItsKindAndDefault) {
  Template t{std::string(Template::kFormat),
             "f",
             {text("headline", "first"), clock("headline"), image("", "x.png"), text("headline", "second"),
              ticker("news", "a|b"), image("logo", "logo.png"), clock("timer"), text("", "no field")}};
  const std::vector<std::pair<std::string, FieldKind>> kinds = {{"headline", FieldKind::Text},
                                                                {"news", FieldKind::Ticker},
                                                                {"logo", FieldKind::Image},
                                                                {"timer", FieldKind::Clock}};
  EXPECT_EQ(t.field_kinds(), kinds);
  EXPECT_EQ(t.fields(), (std::vector<std::string>{"headline", "news", "logo"}));
  EXPECT_EQ(t.clock_fields(), (std::vector<std::string>{"timer"}));
  const FieldValues defaults = {{"headline", "first"}, {"news", "a|b"}, {"logo", "logo.png"}};
  EXPECT_EQ(t.default_values(), defaults);

  // The text layer claims "x" first, so the clock on the same field adds neither a second entry
  // nor a clock field.
  Template shared{std::string(Template::kFormat), "s", {text("x", "a"), clock("x"), image("", "p.png")}};
  EXPECT_EQ(shared.field_kinds().size(), 1u);
  EXPECT_TRUE(shared.clock_fields().empty());

  Template invalid_path{std::string(Template::kFormat), "p", {image("pic", "bad\xFF.png")}};
  // FF cannot occur in UTF-8. It is replaced by U+FFFD, the bytes EF BF BD, so that the default
  // remains valid text.
  EXPECT_EQ(invalid_path.default_values().at("pic"), "bad\xEF\xBF\xBD.png");
}

// The arguments are showing, hiding, seconds since the show and seconds since the hide. A layer
// keeps the template redrawing for its delay plus its duration: 0.5 + 0.2 = 0.7 s going in, 0.3 +
// 0.1 = 0.4 s going out.
TEST(TemplateFields, NeedsRedraw) {
  Layer fading = text("a", "a");
  fading.anim_in = {AnimKind::Fade, 0.5f, 0.2f};
  fading.anim_out = {AnimKind::Fade, 0.3f, 0.1f};
  Layer hidden_clock = clock("c");
  // An invisible clock must not count, or the template would be redrawn without end for something
  // nobody sees.
  hidden_clock.visible = false;
  Template plain{std::string(Template::kFormat), "p", {fading, hidden_clock}};
  EXPECT_TRUE(plain.needs_redraw(true, false, 0.69f, 0));
  EXPECT_FALSE(plain.needs_redraw(true, false, 0.71f, 0));
  EXPECT_TRUE(plain.needs_redraw(false, true, 0, 0.39f));
  EXPECT_FALSE(plain.needs_redraw(false, true, 0, 0.41f));
  EXPECT_FALSE(plain.needs_redraw(false, false, 0, 0));

  // A cut counts only its delay.
  Layer cut = text("b", "b");
  // With AnimKind::None the duration of 5 is ignored; the layer appears at once when 0.3 s have
  // passed.
  cut.anim_in = {AnimKind::None, 5, 0.3f};
  Template cuts{std::string(Template::kFormat), "c", {cut}};
  EXPECT_TRUE(cuts.needs_redraw(true, false, 0.29f, 0));
  EXPECT_FALSE(cuts.needs_redraw(true, false, 0.31f, 0));

  Template live{std::string(Template::kFormat), "l", {fading, clock("c")}};
  EXPECT_TRUE(live.needs_redraw(true, false, 100, 0));
  // A visible clock asks for redraws even with no show or hide in progress, because its text
  // changes by itself.
  EXPECT_TRUE(live.needs_redraw(false, false, 0, 0));
  EXPECT_FALSE(live.needs_redraw(false, true, 0, 100));  // hiding ends with the out animations
  Template crawl{std::string(Template::kFormat), "k", {ticker("", "a")}};
  EXPECT_TRUE(crawl.needs_redraw(true, false, 100, 0));
}

// Mind the units: duration_s is in seconds, as in the layer, while the times in state and now are
// milliseconds.
struct ClockCase {
  const char* what;
  ClockMode mode;
  std::string format;
  std::string target;
  float duration_s;
  ClockState state;
  int64_t now;
  std::string expected;
};

// A countdown rounds whole seconds up, so 7.5 s left reads "08" and 1 ms left still reads "01";
// zero appears when the time is really over. With tenths in the format the value is cut instead:
// "07.5". Counting up rounds down: 61'999 + 1000 = 62'999 ms reads "01:02". The largest unit in
// the format takes the whole amount, so 3725 s is "1:02:05", "62:05" or "3725".
TEST(TemplateClock, Texts) {
  const int64_t t0 = kMidnight + 10 * kHour;
  // Started 2.5 s before t0 with nothing elapsed earlier; the 10 s come from duration_s in the
  // rows that use it.
  const ClockState ten_s_running{t0 - 2500, 0, std::nullopt, 0};
  // The state's last number is the offset from UTC in minutes: 11:07 with 120 reads 13:07, and
  // 00:30 with -60 reads 23:30. A countdown to a time of day takes the nearer occurrence of the
  // target. At 05:00 the next 18:00 is 13 h away but the last one was 11 h ago, so it counts as
  // passed and shows zero. AP switches to 12-hour numbering, where hour 0 is 12; a lone A or
  // lower-case ap is copied as it stands.
  const std::vector<ClockCase> cases = {
      {"countdown 10 s after 2.5 s", ClockMode::CountDown, "SS", "", 10, ten_s_running, t0, "08"},
      {"countdown tenths", ClockMode::CountDown, "SS.t", "", 10, ten_s_running, t0, "07.5"},
      {"countdown expired", ClockMode::CountDown, "SS", "", 10, ten_s_running, t0 + 9500, "00"},
      {"countdown last millisecond", ClockMode::CountDown, "SS", "", 10, ten_s_running, t0 + 7499, "01"},
      {"countdown before start", ClockMode::CountDown, "MM:SS", "", 300, {}, t0, "05:00"},
      {"countdown stopped keeps remaining",
       ClockMode::CountDown,
       "MM:SS",
       "",
       60,
       {std::nullopt, 15'200, {}, 0},
       t0,
       "00:45"},
      {"state duration wins",
       ClockMode::CountDown,
       "MM:SS",
       "",
       90,
       {std::nullopt, 0, 30'000, 0},
       t0,
       "00:30"},
      {"negative layer duration", ClockMode::CountDown, "MM:SS", "", -5, {}, t0, "00:00"},
      {"count up minutes", ClockMode::CountUp, "MM:SS", "", 0, {std::nullopt, 3'725'000, {}, 0}, t0, "62:05"},
      {"count up hours",
       ClockMode::CountUp,
       "H:MM:SS",
       "",
       0,
       {std::nullopt, 3'725'000, {}, 0},
       t0,
       "1:02:05"},
      {"count up seconds", ClockMode::CountUp, "SS", "", 0, {std::nullopt, 3'725'000, {}, 0}, t0, "3725"},
      {"count up running", ClockMode::CountUp, "MM:SS", "", 0, {t0 - 61'999, 1000, {}, 0}, t0, "01:02"},
      {"count up started in the future",
       ClockMode::CountUp,
       "MM:SS",
       "",
       0,
       {t0 + 5000, 0, {}, 0},
       t0,
       "00:00"},
      {"count up hundred hours",
       ClockMode::CountUp,
       "HH",
       "",
       0,
       {std::nullopt, 100 * kHour, {}, 0},
       t0,
       "100"},
      {"time of day 12 hour",
       ClockMode::TimeOfDay,
       "hh:MM AP",
       "",
       0,
       {},
       kMidnight + 13 * kHour + 7 * kMinute + 9000,
       "01:07 PM"},
      {"time of day 24 hour",
       ClockMode::TimeOfDay,
       "HH:MM:SS",
       "",
       0,
       {},
       kMidnight + 13 * kHour + 7 * kMinute + 9000,
       "13:07:09"},
      {"time of day with offset",
       ClockMode::TimeOfDay,
       "HH:MM:SS",
       "",
       0,
       {std::nullopt, 0, {}, 120},
       kMidnight + 11 * kHour + 7 * kMinute + 9000,
       "13:07:09"},
      {"half past midnight",
       ClockMode::TimeOfDay,
       "hh h AP",
       "",
       0,
       {},
       kMidnight + 30 * kMinute,
       "12 12 AM"},
      {"west of UTC wraps to the day before",
       ClockMode::TimeOfDay,
       "HH:MM",
       "",
       0,
       {std::nullopt, 0, {}, -60},
       kMidnight + 30 * kMinute,
       "23:30"},
      {"countdown to, 30 s before",
       ClockMode::CountdownTo,
       "MM:SS",
       "18:00",
       0,
       {},
       kMidnight + 17 * kHour + 59 * kMinute + 30 * kSecond,
       "00:30"},
      {"countdown to, just passed",
       ClockMode::CountdownTo,
       "MM:SS",
       "18:00",
       0,
       {},
       kMidnight + 18 * kHour + 10 * kSecond,
       "00:00"},
      {"countdown to, more than 12 h away",
       ClockMode::CountdownTo,
       "MM:SS",
       "18:00",
       0,
       {},
       kMidnight + 5 * kHour,
       "00:00"},
      {"countdown to, local time",
       ClockMode::CountdownTo,
       "H:MM:SS",
       "18:00",
       0,
       {std::nullopt, 0, {}, 60},
       kMidnight + 16 * kHour,
       "1:00:00"},
      {"countdown to, rounds up", ClockMode::CountdownTo, "SS", "00:00:10", 0, {}, kMidnight + 500, "10"},
      {"countdown to, bad target", ClockMode::CountdownTo, "MM:SS", "soon", 0, {}, t0, "00:00"},
      {"other letters copied",
       ClockMode::CountUp,
       "A ap Mx",
       "",
       0,
       {std::nullopt, 2 * kMinute, {}, 0},
       t0,
       "A ap 2x"},
      {"tt doubles the digit", ClockMode::CountUp, "S.tt", "", 0, {std::nullopt, 1700, {}, 0}, t0, "1.77"},
      {"empty format", ClockMode::CountUp, "", "", 0, {}, t0, ""},
      {"extreme values saturate",
       ClockMode::CountUp,
       "SS",
       "",
       0,
       {INT64_MIN, INT64_MAX, {}, INT32_MIN},
       INT64_MAX,
       "9223372036854775"},
  };
  // The extreme row needs saturating arithmetic: INT64_MAX minus INT64_MIN does not fit in 64
  // bits. The sum stays at INT64_MAX ms, which is 9223372036854775 whole seconds.
  for (const ClockCase& c : cases)
    EXPECT_EQ(clock_text(c.mode, c.format, c.target, c.duration_s, c.state, c.now), c.expected) << c.what;
}

// The result is in seconds after midnight: 7 * 3600 + 5 * 60 = 25'500. Two or three parts are
// accepted, with spaces around a number but not inside it. A sign is allowed as long as the value
// stays in range, so "-0" passes and "-1" does not. Failure is an empty optional and not 0, which
// would mean midnight.
TEST(TemplateClock, ParseTimeOfDay) {
  const std::vector<std::pair<std::string, std::optional<int64_t>>> cases = {
      {"7:5", 25'500},
      {"07:05:00", 25'500},
      {" 07 : 05 ", 25'500},
      {"+7:05", 25'500},
      {"-0:05", 300},
      {"23:59:59", 86'399},
      {"24:00", {}},
      {"12:60", {}},
      {"12", {}},
      {"1:2:3:4", {}},
      {"a:b", {}},
      {"", {}},
      {"12:", {}},
      {"12:00:60", {}},
      {"-1:00", {}},
      {"1 2:00", {}},
      {"99999999999999999999:00", {}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_time_of_day(text), expected) << text;
}

TEST(TemplateClock, StateJson) {
  const ClockState s{1'700'000'000'000, 5000, 30'000, -300};
  // Key order and spacing are fixed, and absent times are written as null, so equal states give
  // equal strings.
  EXPECT_EQ(s.to_value(), R"({"running_since":1700000000000,"elapsed":5000,"duration":30000,"tz":-300})");
  EXPECT_EQ(ClockState::parse(s.to_value()), s);
  EXPECT_EQ(ClockState{}.to_value(), R"({"running_since":null,"elapsed":0,"duration":null,"tz":0})");

  // Missing keys keep their defaults and unknown ones are skipped. An array is read by position in
  // the order running_since, elapsed, duration, tz; it may be short but not longer than four. One
  // bad entry, such as a null or fractional elapsed, a tz beyond 32 bits or a repeated key,
  // discards the whole state, and the result is the default state, not an error.
  const std::vector<std::pair<std::string, ClockState>> cases = {
      {"not json", {}},
      {R"({"elapsed":5000})", {std::nullopt, 5000, std::nullopt, 0}},
      {R"({"tz":60,"later":[1,2],"running_since":7})", {7, 0, std::nullopt, 60}},
      {R"([7,8])", {7, 8, std::nullopt, 0}},
      {R"([null,8,9,10])", {std::nullopt, 8, 9, 10}},
      {R"([1,2,3,4,5])", {}},
      {R"({"elapsed":null})", {}},
      {R"({"elapsed":1.5})", {}},
      {R"({"tz":4294967296})", {}},
      {R"({"elapsed":1,"elapsed":2})", {}},
      {"\"text\"", {}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(ClockState::parse(text), expected) << text;
}

// The two bounds also fix the unit: seconds would fall far below the earlier reading, microseconds
// far above it. The 5 s allow for a slow machine.
TEST(TemplateClock, NowIsTheWallClock) {
  const int64_t before = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  const int64_t now = now_ms();
  EXPECT_GE(now, before);
  EXPECT_LT(now - before, 5000);
}

}  // namespace
}  // namespace tavlin_media
