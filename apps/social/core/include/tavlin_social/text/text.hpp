#pragma once
// Unicode helpers for comment texts. Texts are UTF-8; bytes that are not
// valid UTF-8 are read as U+FFFD so that nothing downstream sees broken
// sequences. Case mapping and character classes follow ICU (full mappings,
// so one letter may map to several).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tavlin_4::text {

// Decodes the code point at s[i] and advances i. Invalid bytes give U+FFFD
// and advance by one.
char32_t next(std::string_view s, size_t& i);
void append(std::string& out, char32_t c);
// The text re-encoded with invalid sequences replaced by U+FFFD.
std::string valid(std::string_view s);

bool is_space(char32_t c);  // Unicode White_Space
bool is_alnum(char32_t c);  // Alphabetic, or a number (Nd, Nl, No)

std::string lower(std::string_view s);  // full Unicode lower-casing
std::string upper(std::string_view s);  // full Unicode upper-casing
std::string trim(std::string_view s);   // White_Space removed at both ends
bool is_blank(std::string_view s);      // empty once trimmed

// Every byte below 0x80 (so the text is valid UTF-8 as it is).
bool is_ascii(std::string_view s);
// Every byte from 0x20 to 0x7E: no controls, nothing to decode.
bool is_printable_ascii(std::string_view s);

// Splits at ',', ';' and line feed; trims, lower-cases, drops empty pieces.
std::vector<std::string> split_words(std::string_view typed);

}  // namespace tavlin_4::text
