#pragma once
// UTF-8 helpers shared by the template sources.
#include <cstdint>
#include <string>
#include <string_view>

namespace tavlin_media::detail {

// Whether the bytes are well-formed UTF-8 (no overlongs, no surrogates).
bool valid_utf8(std::string_view s);
// Replaces every ill-formed sequence by U+FFFD.
std::string lossy_utf8(std::string_view s);
// Unicode White_Space (tab to carriage return, space, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_unicode_space(char32_t c);
// Removes Unicode white space at both ends.
std::string_view trim(std::string_view s);
inline bool is_blank(std::string_view s) { return trim(s).empty(); }

}  // namespace tavlin_media::detail
