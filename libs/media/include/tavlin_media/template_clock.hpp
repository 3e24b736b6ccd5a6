#pragma once
// Clock layers: their running state (the value of a clock field) and the
// text they show at a given wall-clock time. Pure functions apart from
// now_ms(); safe on any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tavlin_media/template.hpp"

namespace tavlin_media {

// The running state of a clock, carried as compact JSON in the clock's field:
// {"running_since":null,"elapsed":0,"duration":null,"tz":0}.
struct ClockState {
  std::optional<int64_t> running_since;  // ms since the epoch of the last start; none while stopped
  int64_t elapsed = 0;                   // ms counted in earlier runs
  std::optional<int64_t> duration;       // ms; replaces the layer's CountDown duration
  int32_t tz = 0;                        // local offset from UTC in minutes, east positive

  // Never fails: a text that is not a ClockState gives the default state.
  // Every key is optional, unknown keys are skipped, and an array of up to
  // four values in field order is accepted.
  static ClockState parse(std::string_view text);
  std::string to_value() const;

  friend bool operator==(const ClockState&, const ClockState&) = default;
};

// The text a Clock layer shows at wall-clock time now_ms (ms since the epoch).
// duration_s is the layer's CountDown length in seconds.
std::string clock_text(ClockMode mode, std::string_view format, std::string_view target, float duration_s,
                       const ClockState& state, int64_t now_ms);

// Formats milliseconds with the tokens HH H hh h MM M SS S t AP, as a
// duration or as a time of day.
std::string format_clock(std::string_view format, int64_t milliseconds, bool time_of_day);

// "7:5", "07:05:00", " 07 : 05 " -> seconds since midnight; none for
// anything else ("24:00", "12:60", "12").
std::optional<int64_t> parse_time_of_day(std::string_view text);

// Wall-clock milliseconds since the Unix epoch (0 before 1970).
int64_t now_ms();

}  // namespace tavlin_media
