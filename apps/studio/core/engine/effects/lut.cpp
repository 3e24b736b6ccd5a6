/*
 * Reads the text of a .cube 3D colour table into a Lut. The parser walks the text line by line,
 * gathers the triples and the declared size independently, and compares them at the end, so the
 * size line may come before or after the data. Its last step is pad, which derives a four-float
 * copy from the finished size and table.
 */
#include <cctype>
#include <charconv>
#include <string>

#include "tavlin_studio/engine/effects.hpp"

namespace tavlin_1::engine::effects {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// from_chars takes no leading '+', so one is dropped first. The whole piece must be consumed:
// "+0.5" passes, "0.5x" and an empty piece do not.
bool read_float(std::string_view piece, float& out) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  const char* end = piece.data() + piece.size();
  auto [ptr, ec] = std::from_chars(piece.data(), end, out);
  return ec == std::errc() && ptr == end;
}

}  // namespace

tavlin::Result<Lut> Lut::parse(std::string_view text) {
  Lut lut;
  uint64_t size = 0;
  // A table can never usefully hold more than the largest accepted size.
  constexpr size_t kMaxEntries = size_t(kMaxSize) * kMaxSize * kMaxSize;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim(line);
    if (line.empty() || line.front() == '#') {
      if (nl == text.size()) break;
      continue;
    }
    // Tested before the letter branch, which would otherwise skip this line as a header.
    if (line.starts_with("LUT_3D_SIZE")) {
      std::string_view rest = trim(line.substr(11));
      if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
      uint64_t n = 0;
      auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
      if (rest.empty() || ec != std::errc() || ptr != rest.data() + rest.size())
        return tavlin::fail("invalid digit found in LUT_3D_SIZE");
      size = n;
    } else if (std::isalpha(static_cast<unsigned char>(line.front()))) {
      // TITLE, DOMAIN_MIN and the like: inputs are always 0..1.
    } else {
      float v[3];
      int count = 0;
      size_t i = 0;
      while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        size_t j = i;
        while (j < line.size() && !std::isspace(static_cast<unsigned char>(line[j]))) ++j;
        if (j > i) {
          float x = 0;
          if (read_float(line.substr(i, j - i), x)) {
            if (count < 3) v[count] = x;
            // Counts on past three without storing, so a line of four numbers is not taken for an
            // entry.
            ++count;
          }
        }
        i = j;
      }
      if (count == 3) {
        // The declared size may still be unknown here, so the largest accepted one bounds the
        // growth.
        if (lut.table.size() >= kMaxEntries) return tavlin::fail("not a 3D .cube LUT");
        lut.table.push_back({v[0], v[1], v[2]});
      }
    }
    if (nl == text.size()) break;
  }
  // The range tests come first, so the cube is computed from a bounded size; size 2 needs 8
  // triples.
  if (size < 2 || size > kMaxSize || lut.table.size() != size * size * size)
    return tavlin::fail("not a 3D .cube LUT");
  lut.size = uint32_t(size);
  lut.pad();
  return lut;
}

// Clearing first means an unsuitable size or an incomplete table leaves padded empty, not stale.
void Lut::pad() {
  padded.clear();
  if (size < 2 || size > kMaxPaddedSize || table.size() != size_t(size) * size * size) return;
  padded.reserve(table.size());
  for (const auto& e : table) padded.push_back({e[0], e[1], e[2], 0.0f});
}

}  // namespace tavlin_1::engine::effects
