/*
 * Trims ASCII white space off both ends by narrowing the view, without copying a character.
 */
#include "tavlin_titles/text/ascii.hpp"

namespace tavlin_5::text {

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  // Points into the caller's text, which must outlive it.
  return s;
}

}  // namespace tavlin_5::text
