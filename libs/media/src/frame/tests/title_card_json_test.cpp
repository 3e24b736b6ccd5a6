/*
 * Pins how a TitleSpec is written to JSON and read back, down to the text of the error messages.
 * Writing is checked against a fixed string, then the output of both writers is read back and
 * compared with the start value. Two tables list input forms that are accepted and inputs that are
 * refused, and both go through read.
 */
#include "tavlin_media/title_card.hpp"

#include <gtest/gtest.h>

using namespace tavlin_media;
namespace json = tavlin::json;

namespace {

// A syntax error comes back as the parser's own error before a field is looked at; otherwise the
// result is that of title_spec_from_json. Callers see one kind of result for both steps.
tavlin::Result<TitleSpec> read(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return std::unexpected(v.error());
  return title::title_spec_from_json(*v);
}

const char* kDefaultCompact =
    R"({"headline":"Tavlin","subline":"","layout":"LowerThird","text_rgb":[255,255,255],)"
    R"("bar_rgba":[16,20,32,220],"accent_rgb":[47,124,246],"avatar":null})";

}  // namespace

TEST(TitleSpecJson, DefaultWritesKeysInOrderWithNullAvatar) {
  EXPECT_EQ(json::to_compact(title::to_json(TitleSpec{})), kDefaultCompact);
  // 28 characters reach through the first key and value to the indent of the next line, enough to
  // fix the two-space indent and the space after the colon.
  EXPECT_EQ(json::to_pretty(title::to_json(TitleSpec{})).substr(0, 28), "{\n  \"headline\": \"Tavlin\",\n  ");
}

TEST(TitleSpecJson, RoundTrips) {
  TitleSpec full;
  full.headline = "Ünïcode \"quoted\" 😀";
  // The spaces at both ends have to survive, as do the escaped quotes and the non-ASCII text in
  // the headline; nothing may be trimmed on the way.
  full.subline = "  second line ";
  full.layout = TitleLayout::TopBanner;
  full.text_rgb = {1, 2, 3};
  full.bar_rgba = {0, 255, 128, 0};
  full.accent_rgb = {9, 8, 7};
  full.avatar = "/home/me/Pictures/face.png";
  for (const TitleSpec& spec : {TitleSpec{}, full}) {
    for (auto* writer : {&json::to_compact, &json::to_pretty}) {
      auto back = read(writer(title::to_json(spec)));
      ASSERT_TRUE(back) << back.error().to_string();
      EXPECT_EQ(*back, spec);
    }
  }
}

TEST(TitleSpecJson, AcceptedForms) {
  struct Case {
    const char* name;
    const char* text;
    TitleLayout layout;
    std::optional<std::string> avatar;
  };
  // The object form may leave avatar out. The array form is read by position and needs its seventh
  // element, null when there is no avatar; Rejections holds the six-element case.
  const Case cases[] = {
      {"no avatar key",
       R"({"headline":"a","subline":"b","layout":"Centered","text_rgb":[1,2,3],"bar_rgba":[1,2,3,4],"accent_rgb":[5,6,7]})",
       TitleLayout::Centered, std::nullopt},
      {"layout as object, unknown key ignored",
       R"({"headline":"a","subline":"b","layout":{"TopBanner":null},"text_rgb":[1,2,3],"bar_rgba":[1,2,3,4],"accent_rgb":[5,6,7],"extra":[1],"avatar":"p.png"})",
       TitleLayout::TopBanner, "p.png"},
      {"array form", R"(["a","b","LowerThird",[1,2,3],[1,2,3,4],[5,6,7],null])", TitleLayout::LowerThird,
       std::nullopt},
      {"array form with avatar", R"(["a","b","Centered",[1,2,3],[1,2,3,4],[5,6,7],"x.jpg"])",
       TitleLayout::Centered, "x.jpg"},
  };
  for (const Case& c : cases) {
    auto spec = read(c.text);
    // ASSERT ends the test here on failure, since the checks below dereference spec.
    ASSERT_TRUE(spec) << c.name << ": " << spec.error().to_string();
    EXPECT_EQ(spec->headline, "a") << c.name;
    EXPECT_EQ(spec->subline, "b") << c.name;
    EXPECT_EQ(spec->layout, c.layout) << c.name;
    EXPECT_EQ(spec->text_rgb, (std::array<uint8_t, 3>{1, 2, 3})) << c.name;
    EXPECT_EQ(spec->bar_rgba, (std::array<uint8_t, 4>{1, 2, 3, 4})) << c.name;
    EXPECT_EQ(spec->accent_rgb, (std::array<uint8_t, 3>{5, 6, 7})) << c.name;
    EXPECT_EQ(spec->avatar, c.avatar) << c.name;
  }
}

TEST(TitleSpecJson, Rejections) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Columns count from 1 and name the last character of the offending value: in {"headline":5 the
  // 5 is column 13. A missing field is noticed only at the closing brace, so its column is the
  // length of the text, 90 in the first case. A repeated key is reported at the end of the second
  // key, before its value.
  const Case cases[] = {
      {R"({"headline":"a","subline":"b","layout":"Centered","text_rgb":[1,2,3],"accent_rgb":[5,6,7]})",
       "missing field `bar_rgba` at line 1 column 90"},
      {R"({"subline":"b","layout":"Centered","text_rgb":[1,2,3],"bar_rgba":[1,2,3,4],"accent_rgb":[5,6,7]})",
       "missing field `headline` at line 1 column 96"},
      {R"({"headline":"a","subline":"b","layout":"Centered","text_rgb":[1,2,3,4],"bar_rgba":[1,2,3,4],"accent_rgb":[5,6,7]})",
       "invalid length 4, expected an array of length 3 at line 1 column 70"},
      {R"({"headline":"a","subline":"b","layout":"Centered","text_rgb":[1,2,3],"bar_rgba":[1,2,3],"accent_rgb":[5,6,7]})",
       "invalid length 3, expected an array of length 4 at line 1 column 87"},
      {R"({"headline":"a","subline":"b","layout":"centered","text_rgb":[1,2,3],"bar_rgba":[1,2,3,4],"accent_rgb":[5,6,7]})",
       "unknown variant `centered`, expected one of `LowerThird`, `Centered`, `TopBanner` at line 1 column "
       "49"},
      {R"({"headline":"a","subline":"b","layout":"Centered","text_rgb":[1,2,300],"bar_rgba":[1,2,3,4],"accent_rgb":[5,6,7]})",
       "invalid value: integer `300`, expected u8 at line 1 column 69"},
      {R"({"headline":"a","subline":"b","layout":"Centered","text_rgb":[1,2,-1],"bar_rgba":[1,2,3,4],"accent_rgb":[5,6,7]})",
       "invalid value: integer `-1`, expected u8 at line 1 column 68"},
      {R"({"headline":5,"subline":"b","layout":"Centered","text_rgb":[1,2,3],"bar_rgba":[1,2,3,4],"accent_rgb":[5,6,7]})",
       "invalid type: integer `5`, expected a string at line 1 column 13"},
      {R"({"headline":"a","subline":"b","layout":"Centered","text_rgb":"white","bar_rgba":[1,2,3,4],"accent_rgb":[5,6,7]})",
       "invalid type: string \"white\", expected an array of length 3 at line 1 column 68"},
      {R"({"headline":"a","headline":"b","subline":"b","layout":"Centered","text_rgb":[1,2,3],"bar_rgba":[1,2,3,4],"accent_rgb":[5,6,7]})",
       "duplicate field `headline` at line 1 column 26"},
      {R"({"headline":"a","subline":"b","layout":"Centered","text_rgb":[1,2,3],"bar_rgba":[1,2,3,4],"accent_rgb":[5,6,7],"avatar":7})",
       "invalid type: integer `7`, expected path string at line 1 column 121"},
      {R"(["a","b","Centered",[1,2,3],[1,2,3,4],[5,6,7]])",
       "invalid length 6, expected struct TitleSpec with 7 elements at line 1 column 46"},
      {R"("Tavlin")", "invalid type: string \"Tavlin\", expected struct TitleSpec at line 1 column 8"},
      // The first bad value in document order is the one reported.
      {R"({"layout":"Up","headline":5})",
       "unknown variant `Up`, expected one of `LowerThird`, `Centered`, `TopBanner` at line 1 column 14"},
  };
  for (const Case& c : cases) {
    auto spec = read(c.text);
    ASSERT_FALSE(spec) << c.text;
    // The whole message is compared, position included, so a change of wording in the reader fails
    // here.
    EXPECT_EQ(spec.error().to_string(), c.error) << c.text;
  }
}
