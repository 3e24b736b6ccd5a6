#include "tavlin_social/text/text.hpp"

#include "tavlin/utf8.hpp"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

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

constexpr uint64_t ONES = 0x0101010101010101ull;
constexpr uint64_t HIGHS = 0x8080808080808080ull;

uint64_t word_at(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Eight bytes at a time: a byte with its high bit set, or (printable) one
// below 0x20 or above 0x7E. Both tests are exact for the word as a whole:
// a borrow or carry only reaches bytes above one that already matched.
template <bool Printable>
uint64_t bad_bytes(uint64_t w) {
  uint64_t bad = w & HIGHS;
  if (Printable) {
    bad |= (w - ONES * 0x20) & ~w & HIGHS;  // a byte below 0x20
    bad |= (w + ONES * 0x01) & HIGHS;       // a byte of 0x7F (0x80 and up are caught above)
  }
  return bad;
}

#if defined(__SSE2__)
// Sixteen bytes at a time: bytes from 0x80 are negative as signed bytes, so
// one signed compare finds them with those below 0x20.
template <bool Printable>
bool bad_block(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i bad =
      Printable ? _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)), _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F)))
                : v;
  return _mm_movemask_epi8(bad) != 0;
}
#endif

template <bool Printable>
bool all_bytes(std::string_view s) {
  size_t i = 0;
#if defined(__SSE2__)
  if (s.size() >= 16) {
    for (; i + 16 <= s.size(); i += 16)
      if (bad_block<Printable>(s.data() + i)) return false;
    // The last sixteen bytes once more.
    return i == s.size() || !bad_block<Printable>(s.data() + s.size() - 16);
  }
#endif
  for (; i + 8 <= s.size(); i += 8)
    if (bad_bytes<Printable>(word_at(s.data() + i))) return false;
  // The rest: the last eight bytes once more when there are eight, else
  // byte by byte.
  if (i < s.size() && s.size() >= 8) return !bad_bytes<Printable>(word_at(s.data() + s.size() - 8));
  for (; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80 || (Printable && (c < 0x20 || c == 0x7F))) return false;
  }
  return true;
}

}  // namespace

bool is_ascii(std::string_view s) { return all_bytes<false>(s); }
bool is_printable_ascii(std::string_view s) { return all_bytes<true>(s); }

std::string lower(std::string_view s) {
  if (is_ascii(s)) {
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
