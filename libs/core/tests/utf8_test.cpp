#include "tavlin/utf8.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Utf8, WellFormedAndIllFormedTexts) {
  struct Case {
    std::string_view text;
    bool valid;
    std::string_view lossy;
  };
  const Case cases[] = {
      {"", true, ""},
      {"pt-BR é 中文 😀", true, "pt-BR é 中文 😀"},
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},          // overlong "/"
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"ab\xE2\x82", false, "ab\xEF\xBF\xBD\xEF\xBF\xBD"},      // cut short
      {"\xFF", false, "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tavlin::utf8::valid(c.text), c.valid) << c.text;
    EXPECT_EQ(tavlin::utf8::lossy(c.text), c.lossy) << c.text;
  }
}

TEST(Utf8, DecodeGivesScalarAndLength) {
  char32_t c = 0;
  EXPECT_EQ(tavlin::utf8::decode("😀", 0, c), 4u);
  EXPECT_EQ(c, U'😀');
  EXPECT_EQ(tavlin::utf8::decode("a", 1, c), 0u);
}

}  // namespace
