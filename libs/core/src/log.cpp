/*
 * Hands out named spdlog loggers that share one stderr sink, with levels taken from the TAVLIN_LOG
 * environment variable. The first call to init or logger reads the environment and builds the sink
 * under the registry mutex; later changes to the variables have no effect. On a miss in the map,
 * logger builds a logger at the level that level_for picks from the stored filter.
 */
#include "tavlin/log.hpp"

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <spdlog/sinks/stdout_color_sinks.h>

namespace tavlin::log {

namespace {

struct Registry {
  std::mutex mutex;  // guards everything below
  bool ready = false;
  std::string filter;
  std::shared_ptr<spdlog::sinks::sink> sink;
  // The transparent comparator lets find take a string_view without building a string. Entries are
  // not removed here, so the references that logger returns stay valid.
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: threads may log at exit
  return *r;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Case and outer blanks are ignored, so " Warn" gives warn. An unknown word gives nullopt, which
// level_for uses to tell a bare target from a level.
std::optional<spdlog::level::level_enum> parse_level(std::string_view s) {
  std::string l(trim(s));
  for (auto& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (l == "trace") return spdlog::level::trace;
  if (l == "debug") return spdlog::level::debug;
  if (l == "info") return spdlog::level::info;
  if (l == "warn" || l == "warning") return spdlog::level::warn;
  if (l == "error") return spdlog::level::err;
  if (l == "off") return spdlog::level::off;
  return std::nullopt;
}

// The caller must hold r.mutex, as `ready` is a plain bool.
void init_locked(Registry& r) {
  if (r.ready) return;
  const char* filter = std::getenv("TAVLIN_LOG");
  r.filter = filter && *filter ? filter : "info";
  const char* style = std::getenv("TAVLIN_LOG_STYLE");
  std::string s = style ? style : "";
  auto mode = spdlog::color_mode::automatic;
  if (s == "never") mode = spdlog::color_mode::never;
  if (s == "always") mode = spdlog::color_mode::always;
  r.sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(mode);
  r.sink->set_pattern("%Y-%m-%dT%H:%M:%S.%eZ %^%l%$ %n: %v");
  r.ready = true;
}

}  // namespace

// The longest matching entry wins over the bare level, whatever their order. With
// "tavlin::thread=debug,warn,tavlin=info", "tavlin::thread" gets debug, "tavlin::settings" gets
// info and "other" gets warn.
spdlog::level::level_enum level_for(std::string_view filter, std::string_view target) {
  auto level = spdlog::level::info;
  bool have_default = false;
  size_t best = 0;
  bool have_best = false;
  auto best_level = spdlog::level::info;
  while (!filter.empty()) {
    size_t comma = filter.find(',');
    std::string_view part = trim(filter.substr(0, comma));
    // The filter is shortened before the checks below, so a `continue` cannot loop on the same
    // part.
    filter = comma == std::string_view::npos ? std::string_view() : filter.substr(comma + 1);
    if (part.empty()) continue;
    size_t eq = part.find('=');
    if (eq == std::string_view::npos) {
      if (auto l = parse_level(part)) {
        level = *l;
        have_default = true;
      } else if (target.starts_with(part) &&
                 (target.size() == part.size() || target.substr(part.size()).starts_with("::"))) {
        // A bare target enables everything for it.
        if (!have_best || part.size() >= best) {
          best = part.size();
          best_level = spdlog::level::trace;
          have_best = true;
        }
      }
      continue;
    }
    std::string_view name = trim(part.substr(0, eq));
    auto l = parse_level(part.substr(eq + 1));
    if (!l) continue;
    // The match must end at a "::" boundary: "tavlin" covers "tavlin::thread" but not "tavlinx".
    bool matches = target.starts_with(name) &&
                   (target.size() == name.size() || target.substr(name.size()).starts_with("::"));
    // With >=, the later of two entries of equal length wins.
    if (matches && (!have_best || name.size() >= best)) {
      best = name.size();
      best_level = *l;
      have_best = true;
    }
  }
  (void)have_default;
  return have_best ? best_level : level;
}

void init() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  init_locked(r);
}

spdlog::logger& logger(std::string_view target) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  init_locked(r);
  auto it = r.loggers.find(target);
  if (it != r.loggers.end()) return *it->second;
  auto lg = std::make_shared<spdlog::logger>(std::string(target), r.sink);
  // The level is fixed here, when the logger is first made.
  lg->set_level(level_for(r.filter, target));
  lg->flush_on(spdlog::level::warn);
  auto& ref = *lg;
  r.loggers.emplace(std::string(target), std::move(lg));
  return ref;
}

}  // namespace tavlin::log
