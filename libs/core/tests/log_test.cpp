/*
 * Checks how a filter string picks the log level for a target, and that loggers are shared by
 * name.
 */
#include "tavlin/log.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Log, FilterPicksTheLongestMatchingTarget) {
  using spdlog::level::level_enum;
  struct Case {
    std::string_view filter, target;
    level_enum level;
  };
  // Without a matching entry the level is info. A target also matches its `::` children but not a
  // longer word, so `tavlin_media` leaves `tavlin_mediax` alone. A name without a level means
  // trace, and an entry with an unknown level is skipped.
  const Case cases[] = {
      {"info", "tavlin_media::input", spdlog::level::info},
      {"", "tavlin_media::input", spdlog::level::info},
      {"warn", "tavlin_media::input", spdlog::level::warn},
      {"warn,tavlin_media=debug", "tavlin_media::input", spdlog::level::debug},
      {"tavlin_media=debug,tavlin_media::input=error", "tavlin_media::input", spdlog::level::err},
      {"tavlin_media=debug", "tavlin_mediax", spdlog::level::info},
      {"error, tavlin_i18n = trace", "tavlin_i18n", spdlog::level::trace},
      {"tavlin_media", "tavlin_media::output", spdlog::level::trace},
      {"nonsense=loud,debug", "tavlin_4", spdlog::level::debug},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tavlin::log::level_for(c.filter, c.target), c.level) << c.filter << " / " << c.target;
}

TEST(Log, SameTargetGivesSameLogger) {
  auto& a = tavlin::log::logger("tavlin_core::test");
  auto& b = tavlin::log::logger("tavlin_core::test");
  EXPECT_EQ(&a, &b);
  EXPECT_EQ(a.name(), "tavlin_core::test");
}

}  // namespace
