#pragma once
// ASCII white space, as typed numbers, colours, addresses and file names
// are trimmed (space, tab, line feed, carriage return, form feed, vertical
// tab); Unicode white space is tavlin::utf8's.
#include <string_view>

namespace tavlin_5::text {

constexpr bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The text without ASCII white space at either end.
std::string_view trim_ascii(std::string_view s);

}  // namespace tavlin_5::text
