/*
 * Text helpers that work on UTF-8 strings one code point at a time, with ICU supplying the
 * character properties and the case mapping. trim() and is_blank() walk a string with next(),
 * which moves a byte index forward on each call, so their loops end even on malformed input. There
 * is no shared state.
 */
#include "model/text.hpp"

#include "tavlin/utf8.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>

namespace model::text {

// Needs i < s.size(). A byte that does not decode yields U+FFFD and moves i by one, so the bytes
// after it get their own attempt.
char32_t next(std::string_view s, size_t& i) {
  char32_t c = 0;
  size_t n = tavlin::utf8::decode(s, i, c);
  if (n == 0) {
    ++i;
    return 0xFFFD;
  }
  i += n;
  return c;
}

// The ranges pick the shortest UTF-8 form. U+00E9 takes the second branch: 0xC0 | 3 gives C3 and
// 0x80 | 0x29 gives A9.
void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string valid(std::string_view s) { return tavlin::utf8::lossy(s); }

bool is_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

// Letter numbers and other numbers count as well as decimal digits, so "½" is accepted.
bool is_alnum(char32_t c) {
  auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  auto gc = u_charType(cp);
  return gc == U_DECIMAL_DIGIT_NUMBER || gc == U_LETTER_NUMBER || gc == U_OTHER_NUMBER;
}

namespace {
bool ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}
}  // namespace

std::string lower(std::string_view s) {
  if (ascii(s)) {
    std::string out(s);
    for (auto& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  // The root locale keeps the result the same whatever language the computer is set to.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string upper(std::string_view s) {
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// For "  hi there " begin stops at 2 and end at 10, giving "hi there". With only spaces both reach
// the size, giving "".
std::string trim(std::string_view s) {
  size_t begin = 0, i = 0;
  // first non-space
  while (i < s.size()) {
    size_t at = i;
    if (!is_space(next(s, i))) {
      begin = at;
      break;
    }
    begin = i;
  }
  size_t end = begin;
  for (size_t k = begin; k < s.size();) {
    char32_t c = next(s, k);
    if (!is_space(c)) end = k;
  }
  return std::string(s.substr(begin, end - begin));
}

// An empty string counts as blank.
bool is_blank(std::string_view s) {
  for (size_t i = 0; i < s.size();)
    if (!is_space(next(s, i))) return false;
  return true;
}

}  // namespace model::text
