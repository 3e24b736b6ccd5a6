/*
 * Pins down which colour texts parse_hex accepts and the exact JSON of an overlay style, key order
 * included, so a change in either spelling shows up here.
 */
#include "tavlin_social/style/style.hpp"

#include <gtest/gtest.h>

namespace tavlin_4 {

TEST(SocialParseHex, Table) {
  using style::Rgb;
  // Short forms double each digit: "#abc" is aa, bb, cc, so 170, 187, 204. A leading plus passes
  // in the six-character form, where "+12345" splits into +1, 23 and 45 and gives 1, 35, 69, but
  // not in the three-character form.
  struct Case {
    const char* text;
    std::optional<Rgb> out;
  } cases[] = {
      {"#2F7CF6", Rgb{47, 124, 246}},
      {"2f7cf6", Rgb{47, 124, 246}},
      {"  #2f7cf6 \t", Rgb{47, 124, 246}},
      {"#abc", Rgb{170, 187, 204}},
      {"##abc", Rgb{170, 187, 204}},
      {"+12345", Rgb{1, 35, 69}},
      {"abcd", std::nullopt},
      {"abcde", std::nullopt},
      {"", std::nullopt},
      {"#", std::nullopt},
      {"12345g", std::nullopt},
      {"-12345", std::nullopt},
      {"+ab", std::nullopt},
      {"# abc", std::nullopt},
      {"ａｂｃ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(style::parse_hex(c.text), c.out) << c.text;
}

TEST(SocialOverlayStyleJson, DefaultAndSpellings) {
  style::OverlayStyle s;
  EXPECT_EQ(s.to_json(),
            R"({"accent":[47,124,246],"kind":"lower-third","platform_accent":true,"position":"bottom-left",)"
            R"("show_avatar":true,"show_platform":true,"size":100,"ticker_speed":120})");
  // Changes five fields and leaves the rest at their defaults. The size of 0 must be written as it
  // is, not raised to a minimum.
  s.kind = style::Kind::Ticker;
  s.position = style::Position::TopCenter;
  s.size = 0;
  s.show_avatar = false;
  s.accent = {0, 255, 9};
  EXPECT_EQ(s.to_json(),
            R"({"accent":[0,255,9],"kind":"ticker","platform_accent":true,"position":"top-center",)"
            R"("show_avatar":false,"show_platform":true,"size":0,"ticker_speed":120})");
  EXPECT_EQ(style::kind_json(style::Kind::Bubble), "bubble");
  EXPECT_EQ(style::position_json(style::Position::TopRight), "top-right");
  EXPECT_EQ(style::position_name(style::Position::BottomCenter), "BottomCenter");
}

}  // namespace tavlin_4
