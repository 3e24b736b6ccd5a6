#pragma once
// UTF-8 checks shared by every reader of outside text (arguments, addresses,
// file names, catalogue codes).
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

}  // namespace tavlin::utf8
