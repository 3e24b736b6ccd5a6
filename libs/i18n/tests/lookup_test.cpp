#include "tavlin_i18n/i18n.hpp"

#include <gtest/gtest.h>

namespace tavlin_i18n {
namespace {

TEST(Lookup, EnglishBeforeAnyChoice) {
  EXPECT_EQ(t("common.language"), "Language");
  EXPECT_EQ(t("no.such.key"), "no.such.key");
  EXPECT_EQ(current_language().code, "en");
}

}  // namespace
}  // namespace tavlin_i18n
