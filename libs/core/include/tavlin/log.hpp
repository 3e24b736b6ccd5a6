#pragma once
// One logger per process, writing to standard error. The filter comes from
// TAVLIN_LOG: a default level ("info" when unset) and target=level pairs,
// comma separated ("warn,tavlin_media::input=debug"); a target matches itself
// and the modules below it ("tavlin_media" covers "tavlin_media::output").
// Colour from TAVLIN_LOG_STYLE: "never", "always", otherwise automatic.
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

namespace tavlin::log {

// Reads the environment and sets up the sink. Safe to call more than once;
// logger() calls it on first use.
void init();
// The logger for a target (a namespace path such as "tavlin_media::output").
// Loggers are made on first use and live until exit.
spdlog::logger& logger(std::string_view target);

// For tests: the level a filter text gives a target.
spdlog::level::level_enum level_for(std::string_view filter, std::string_view target);

}  // namespace tavlin::log
