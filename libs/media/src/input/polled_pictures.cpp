// Picture paths named by polled records: files on this computer chosen by
// another program, read only when they are plain files of a sane size.
#include <sys/stat.h>

#include "thread_util.hpp"

namespace tavlin_media::input {

bool is_readable_picture(const std::filesystem::path& path) {
  if (path.empty()) return false;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && static_cast<uintmax_t>(st.st_size) <= kPolledPictureMaxBytes;
}

namespace {

// One scalar of valid UTF-8 at `at`; its length (0 at the end or on a
// broken sequence, which then counts as not white space).
size_t decode(std::string_view s, size_t at, char32_t& c) {
  if (at >= s.size()) return 0;
  const auto b0 = static_cast<unsigned char>(s[at]);
  size_t n = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || at + n > s.size()) return 0;
  c = n == 1 ? b0 : n == 2 ? (b0 & 0x1F) : n == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[at + i]);
    if ((b & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  return n;
}

}  // namespace

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_unicode(std::string_view text) {
  size_t begin = 0;
  char32_t c = 0;
  while (size_t n = decode(text, begin, c)) {
    if (!is_unicode_space(c)) break;
    begin += n;
  }
  size_t end = text.size();
  while (end > begin) {
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    if (decode(text, start, c) != end - start || !is_unicode_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

Template with_safe_pictures(Template document, const FieldValues& values) {
  for (Layer& layer : document.layers) {
    auto* picture = layer.kind.get_if<kind::Image>();
    if (!picture) continue;
    // The renderer takes the field's value when the values hold the field
    // and it is not blank, else the layer's own path.
    std::filesystem::path chosen = picture->path;
    if (!picture->field.empty())
      if (auto it = values.find(picture->field); it != values.end())
        if (auto value = trim_unicode(it->second); !value.empty()) chosen = std::string(value);
    if (!is_readable_picture(chosen)) {
      picture->path.clear();
      picture->field.clear();
    }
  }
  return document;
}

}  // namespace tavlin_media::input
