// Runs in a process of its own: nothing may set the language before it.
#include "tavlin_i18n/i18n.hpp"

#include <gtest/gtest.h>

namespace tavlin_i18n {
namespace {

TEST(InitialState, EnglishBeforeAnyLanguageIsChosen) {
  EXPECT_EQ(t("common.language"), "Language");
  EXPECT_EQ(t("studio.output.failed"), "Output stopped: {error}");
  EXPECT_EQ(t("no.such.key"), "no.such.key");
  EXPECT_EQ(current_language(), english());
  EXPECT_FALSE(is_rtl());
  State s = snapshot();
  EXPECT_EQ(s.code, "en");
  EXPECT_FALSE(s.rtl);
  ASSERT_TRUE(s.table);
  EXPECT_TRUE(s.table->empty());  // answered from the fallback until a choice
  ASSERT_TRUE(s.fallback);
  EXPECT_EQ(s.fallback->size(), 787u);
}

}  // namespace
}  // namespace tavlin_i18n
