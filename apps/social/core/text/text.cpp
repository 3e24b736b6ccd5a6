#include "tavlin_social/text/text.hpp"

#include "tavlin/utf8.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>

namespace tavlin_4::text {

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

void append(std::string& out, char32_t c) { tavlin::utf8::append(out, c); }

std::string valid(std::string_view s) { return tavlin::utf8::lossy(s); }

bool is_space(char32_t c) { return tavlin::utf8::is_white_space(c); }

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

std::string trim(std::string_view s) { return std::string(tavlin::utf8::trim(s)); }

bool is_blank(std::string_view s) { return tavlin::utf8::is_blank(s); }

std::vector<std::string> split_words(std::string_view typed) {
  std::vector<std::string> words;
  size_t start = 0;
  for (size_t i = 0; i <= typed.size(); ++i) {
    if (i == typed.size() || typed[i] == ',' || typed[i] == ';' || typed[i] == '\n') {
      std::string piece = text::lower(text::trim(typed.substr(start, i - start)));
      if (!piece.empty()) words.push_back(std::move(piece));
      start = i + 1;
    }
  }
  return words;
}

}  // namespace tavlin_4::text
