#pragma once
// Captures what one logger target (tavlin::log::logger(target)) writes
// while the capture lives, for tests that check a warning was (or was not)
// logged. The logger keeps writing to its other sinks.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/common.h>

namespace tavlin_test {

class LogCapture {
 public:
  // `level`, when given, is the logger's level while the capture lives
  // (to see debug lines); the level from before comes back after.
  explicit LogCapture(std::string target, std::optional<spdlog::level::level_enum> level = std::nullopt);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // An spdlog pattern ("%l|%n|%v") for formatted(); lines logged from now
  // on are formatted with it ("%v", the message alone, until set).
  void set_pattern(const std::string& pattern);

  struct Line {
    spdlog::level::level_enum level;
    std::string text;       // the message alone
    std::string formatted;  // through the pattern, without the line end
  };
  std::vector<Line> entries() const;
  // The messages, oldest first.
  std::vector<std::string> lines() const;
  // Every line as "[level] message", one a line.
  std::string text() const;
  // The lines through the pattern of set_pattern(), oldest first.
  std::vector<std::string> formatted() const;
  size_t count_containing(std::string_view part) const;
  bool contains(std::string_view part) const { return count_containing(part) > 0; }

 private:
  class Sink;
  std::string target_;
  std::shared_ptr<Sink> sink_;
  std::optional<spdlog::level::level_enum> level_before_;
};

}  // namespace tavlin_test
