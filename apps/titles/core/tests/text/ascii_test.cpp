/*
 * Checks that trim_ascii strips ASCII spaces from both ends and leaves inner spaces, NUL and
 * no-break spaces alone.
 */
#include "tavlin_titles/text/ascii.hpp"

#include <gtest/gtest.h>

namespace tavlin_5::text {
namespace {

TEST(TitlesText, TrimAsciiTakesTheSixSpacesAtBothEndsOnly) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  // The NUL case states its length, 2, because a view made from the plain literal would end at the
  // NUL and be empty.
  const Case cases[] = {
      {"", ""},
      {" \t\n\r\f\v", ""},
      {" \t12 \v", "12"},
      {"a b", "a b"},
      {"\fx\r\n", "x"},
      // Not ASCII white space: no-break space (U+00A0), NUL.
      {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},
      {std::string_view("\0x", 2), std::string_view("\0x", 2)},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_ascii(c.in), c.want) << '"' << c.in << '"';
}

}  // namespace
}  // namespace tavlin_5::text
