/*
 * Checks how JSON text becomes polled title records. Accepted texts are compared with the values
 * they should give, refused ones by a fragment of their error text. poll_title::parse() is tested
 * for plain title data and poll_template::parse() for a template with its field values.
 */
#include "tavlin_media/title_inputs.hpp"

#include <gtest/gtest.h>

namespace tavlin_media::input {
namespace {

using poll_title::Data;

// Unknown keys such as id and extra are skipped, a missing visible means true, and a null accent
// or image_path reads like a missing one. The array form assigns by position: headline, subline,
// visible, accent, image_path.
TEST(TitleRecordsTest, DataRecordsReadWithDefaultsNullsAndTheArrayForm) {
  const std::pair<const char*, Data> cases[] = {
      {"{}", Data{}},
      {" [] \n", Data{}},
      {R"({"headline":"Breaking","id":7,"platform":"twitch","extra":{"x":[1]}})",
       Data{"Breaking", "", true, {}, {}}},
      {R"({"headline":"h","accent":null,"image_path":null})", Data{"h", "", true, {}, {}}},
      {R"({"headline":"h","subline":"s","visible":false,"accent":[1,2,3],"image_path":"/p.png"})",
       Data{"h", "s", false, std::array<uint8_t, 3>{1, 2, 3}, "/p.png"}},
      {R"(["h","s",false,[4,5,6],"/a.png"])",
       Data{"h", "s", false, std::array<uint8_t, 3>{4, 5, 6}, "/a.png"}},
      {R"(["only headline"])", Data{"only headline", "", true, {}, {}}},
      {"{\"image_path\":\"\"}\t\r\n ", Data{"", "", true, {}, ""}},
  };
  for (const auto& [text, expected] : cases) {
    auto data = poll_title::parse(text);
    // ASSERT stops the test before the next line reads a result that holds no value.
    ASSERT_TRUE(data) << text << ": " << data.error().to_string();
    EXPECT_EQ(*data, expected) << text;
  }
}

// No fragment includes a column number, so the exact position is left open. 256 is the first
// integer a uint8_t channel cannot hold, and the six-element array is one longer than the record
// has fields. A null headline is refused, unlike a null accent.
TEST(TitleRecordsTest, DataErrorsNameTheProblemAndItsPosition) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"headline":"x"} junk)", "trailing characters at line 1 column"},
      {R"("abc")", "invalid type: string \"abc\", expected struct Data at line 1 column"},
      {R"({"accent":[1,2]})", "invalid length 2, expected an array of length 3 at line 1"},
      {R"({"accent":[1,2,256]})", "at line 1"},
      {R"({"visible":1})", "invalid type: integer `1`, expected a boolean at line 1"},
      {R"({"headline":null})", "invalid type: null"},
      {R"({"headline":"a","headline":"b"})", "duplicate field `headline` at line 1"},
      {R"(["h","s",true,null,null,"extra"])", "invalid length 6"},
      {"", "at line 1 column"},
  };
  for (const auto& [text, message] : cases) {
    auto data = poll_title::parse(text);
    ASSERT_FALSE(data) << text;
    EXPECT_NE(data.error().to_string().find(message), std::string::npos)
        << text << " -> " << data.error().to_string();
  }
}

TEST(TitleRecordsTest, LiveRecordsNeedTemplateAndVisibleAndAcceptAnyFormat) {
  Template t = Template::default_();
  // A format name other than the default must not stop the read; the equality check below also
  // shows that it comes back unchanged.
  t.format = "someone-else-1";
  auto compact = t.to_compact();
  ASSERT_TRUE(compact);
  const std::string with_values =
      R"({"template":)" + *compact +
      R"(,"values":{"name":"Ada","role":"Analyst"},"visible":true,"shown_at_ms":5,"hidden_at_ms":null})";
  auto live = poll_template::parse(with_values);
  ASSERT_TRUE(live) << live.error().to_string();
  EXPECT_EQ(live->template_, t);
  EXPECT_EQ(live->values, (FieldValues{{"name", "Ada"}, {"role", "Analyst"}}));
  EXPECT_TRUE(live->visible);

  // The keys come in the other order here, and leaving out values gives an empty map instead of an
  // error.
  auto no_values = poll_template::parse(R"({"visible":false,"template":)" + *compact + "}");
  ASSERT_TRUE(no_values) << no_values.error().to_string();
  EXPECT_TRUE(no_values->values.empty());
  EXPECT_FALSE(no_values->visible);

  // The first two cases each lack one required key. The third has both, so the number in values,
  // where text is expected, is what fails.
  const std::pair<std::string, const char*> errors[] = {
      {R"({"template":)" + *compact + "}", "missing field `visible` at line 1 column"},
      {R"({"visible":true})", "missing field `template` at line 1 column"},
      {R"({"template":)" + *compact + R"(,"visible":true,"values":{"a":1}})", "invalid type: integer `1`"},
      {R"({"template":)" + *compact + R"(,"visible":true} x)", "trailing characters"},
  };
  for (const auto& [text, message] : errors) {
    auto failed = poll_template::parse(text);
    ASSERT_FALSE(failed) << text;
    EXPECT_NE(failed.error().to_string().find(message), std::string::npos) << failed.error().to_string();
  }
}

}  // namespace
}  // namespace tavlin_media::input
