/*
 * Checks the UTF-8 helpers against small tables of byte strings and code points, chosen at the
 * edges of the encoding: overlong forms, surrogates, values past the last code point and sequences
 * cut short. Ill-formed bytes are expected input here: valid reports them, lossy replaces them and
 * trim leaves them in place.
 */
#include "tavlin/utf8.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Utf8, WellFormedAndIllFormedTexts) {
  struct Case {
    std::string_view text;
    bool valid;
    std::string_view lossy;
  };
  // lossy puts one U+FFFD (EF BF BD) for each ill-formed byte, not one for each broken sequence:
  // the two bytes left of the cut-short E2 82 become two replacements.
  const Case cases[] = {
      {"", true, ""},
      {"pt-BR é 中文 😀", true, "pt-BR é 中文 😀"},
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong "/"
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // surrogate
      {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"ab\xE2\x82", false, "ab\xEF\xBF\xBD\xEF\xBF\xBD"},                              // cut short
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
  // Index 1 is the end of "a"; a length of 0 says that nothing was decoded.
  EXPECT_EQ(tavlin::utf8::decode("a", 1, c), 0u);
}

TEST(Utf8, WhiteSpaceIsTheUnicodeSet) {
  for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680', U'\u2000',
                     U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'})
    EXPECT_TRUE(tavlin::utf8::is_white_space(c)) << uint32_t(c);
  // Neighbours of the ranges, and look-alikes that are not White_Space.
  for (char32_t c : {U'\b', U'\x0E', U'\x1F', U'!', U'\u0084', U'\u0086', U'\u180E', U'\u200B', U'\u200D',
                     U'\u2060', U'\uFEFF', U'a', U'\u3001'})
    EXPECT_FALSE(tavlin::utf8::is_white_space(c)) << uint32_t(c);
}

TEST(Utf8, TrimRemovesWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string_view text;
    std::string_view trimmed;
  };
  // The literal before "a b" is split because a hex escape takes in every hex digit that follows:
  // "\x80a" would be read as one escape.
  const Case cases[] = {
      {"", ""},
      {" \t\n", ""},
      {"\xE3\x80\x80"
       "a b\xE2\x80\xA8",
       "a b"},                                                     // U+3000 ... U+2028
      {"\xC2\xA0\xC2\x85x\xE2\x80\x8A", "x"},                      // U+00A0 U+0085 ... U+200A
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // U+200B is not white space
      {" \xFF ", "\xFF"},                                          // ill-formed bytes stay
      {" a\xE2\x80", "a\xE2\x80"},                                 // cut-short sequence at the end
      {"\x80\x80\x80 ", "\x80\x80\x80"},                           // stray continuation bytes
      {"é ", "é"},
      {" 😀", "😀"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tavlin::utf8::trim(c.text), c.trimmed) << c.text;
    EXPECT_EQ(tavlin::utf8::is_blank(c.text), c.trimmed.empty()) << c.text;
  }
}

TEST(Utf8, AppendEncodesEveryLength) {
  std::string out;
  for (char32_t c : {U'a', U'é', U'中', U'😀', U'\U0010FFFF', U'\u0080', U'\u07FF', U'\u0800', U'\U00010000'})
    tavlin::utf8::append(out, c);
  // The escaped tail holds the encoding limits: U+10FFFF, then the first and last two-byte forms
  // (C2 80, DF BF), the first three-byte form and the first four-byte form.
  EXPECT_EQ(out, "aé中😀\xF4\x8F\xBF\xBF\xC2\x80\xDF\xBF\xE0\xA0\x80\xF0\x90\x80\x80");
  EXPECT_TRUE(tavlin::utf8::valid(out));
}

}  // namespace
