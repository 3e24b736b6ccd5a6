/*
 * Passes UTF-8 checking and repair on to tavlin::utf8, and trims by decoding whole scalars inward
 * from both ends, so multi-byte spaces go too.
 */
#include "text_util.hpp"

#include "tavlin/utf8.hpp"

namespace tavlin_media::detail {
using tavlin::utf8::decode;

bool valid_utf8(std::string_view s) { return tavlin::utf8::valid(s); }

std::string lossy_utf8(std::string_view s) { return tavlin::utf8::lossy(s); }

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    char32_t c;
    size_t n = decode(s, begin, c);
    // A zero length must stop the loop, since begin would not advance.
    if (n == 0 || !is_unicode_space(c)) break;
    begin += n;
  }
  size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last scalar.
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    char32_t c;
    size_t n = decode(s, start, c);
    // The scalar must fill exactly the bytes stepped over: for "a" plus E3 80 80, start goes from
    // 3 to 1, n is 3 and end becomes 1.
    if (n != end - start || !is_unicode_space(c)) break;
    end = start;
  }
  // The result views the caller's bytes; all-blank input leaves begin equal to end, hence empty.
  return s.substr(begin, end - begin);
}

}  // namespace tavlin_media::detail
