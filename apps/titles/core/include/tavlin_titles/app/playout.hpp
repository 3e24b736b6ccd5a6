#pragma once
// Rules of the play-out values that the update step applies.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavlin_5 {

// A whole number as typed: trimmed of white space, an optional '+' or '-'
// and one or more decimal digits that fit in int64. Nothing otherwise (an
// empty text, a lone sign, "7.5", an overflow).
std::optional<int64_t> whole_number(std::string_view text);

// The text of the step rule: a step of 0 gives "0"; otherwise the trimmed
// value as a signed 64-bit number (else 0) plus the step, saturating.
std::string step_value(std::string_view current, int64_t step);

// The local time zone's offset from UTC now, in minutes east.
int32_t local_offset_minutes();

}  // namespace tavlin_5
