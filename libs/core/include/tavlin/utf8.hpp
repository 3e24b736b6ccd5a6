#pragma once
// UTF-8 and white space, shared by every reader of outside text (arguments,
// addresses, file names, catalogue codes, comments, field values).
#include <cstddef>
#include <string>
#include <string_view>

namespace tavlin::utf8 {

// Decodes the scalar value starting at s[i]: its length in bytes (1 to 4), or
// 0 when the bytes there are not well-formed UTF-8 (overlong forms,
// surrogates and values above U+10FFFF included).
size_t decode(std::string_view s, size_t i, char32_t& out);
// The whole text is well-formed UTF-8.
bool valid(std::string_view s);
// The text with every ill-formed byte replaced by U+FFFD.
std::string lossy(std::string_view s);
// Appends the UTF-8 bytes of a scalar value (not a surrogate, at most
// U+10FFFF) to out.
void append(std::string& out, char32_t c);

// Unicode White_Space: tab to carriage return, space, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
constexpr bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}
// The text without White_Space at either end. Ill-formed bytes are not
// white space, so they stay.
std::string_view trim(std::string_view s);
// Nothing but White_Space (or nothing at all).
inline bool is_blank(std::string_view s) { return trim(s).empty(); }

}  // namespace tavlin::utf8
