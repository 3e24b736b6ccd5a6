// Chat lines of any bytes: parse_irc_line never reads out of bounds, and a
// result always has a lower-case login and no trailing white space.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tavlin_social/sources/irc_line.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  if (auto parsed = tavlin_4::sources::parse_irc_line(line)) {
    for (char c : parsed->login)
      if (c >= 'A' && c <= 'Z') std::abort();
    if (!parsed->text.empty() && (parsed->text.back() == ' ' || parsed->text.back() == '\t')) std::abort();
  }
  return 0;
}
