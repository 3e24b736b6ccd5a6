// The hub's small text helpers: chat and name cleaning, tokens, the default
// STUN server.
#include "call_server/hub.hpp"
#include "tavlin/utf8.hpp"

namespace call_server {

namespace {

// One decoded character: its code point and its bytes in the source.
struct Char {
  char32_t cp;
  std::string_view bytes;
};

// Decodes the next UTF-8 character at `pos`. A byte that starts no valid
// sequence is returned alone with cp = 0xFFFFFFFF, so callers can drop it and
// the output stays valid UTF-8.
Char next_char(std::string_view s, size_t& pos) {
  char32_t cp = 0;
  const size_t len = tavlin::utf8::decode(s, pos, cp);
  if (len == 0) {
    ++pos;
    return {0xFFFFFFFF, s.substr(pos - 1, 1)};
  }
  pos += len;
  return {cp, s.substr(pos - len, len)};
}

bool is_control(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

// Keeps, in order, the characters that pass `keep`, at most `max_chars`.
template <class Keep>
std::vector<Char> filter(std::string_view text, size_t max_chars, Keep keep) {
  std::vector<Char> out;
  size_t pos = 0;
  while (pos < text.size() && out.size() < max_chars) {
    Char c = next_char(text, pos);
    if (c.cp != 0xFFFFFFFF && keep(c.cp)) out.push_back(c);
  }
  return out;
}

}  // namespace

std::optional<std::string> clean_chat(std::string_view text) {
  auto kept = filter(text, 1000, [](char32_t cp) { return cp == U'\n' || !is_control(cp); });
  size_t begin = 0, end = kept.size();
  while (begin < end && tavlin::utf8::is_white_space(kept[begin].cp)) ++begin;
  while (end > begin && tavlin::utf8::is_white_space(kept[end - 1].cp)) --end;
  if (begin == end) return std::nullopt;
  std::string out;
  for (size_t i = begin; i < end; ++i) out += kept[i].bytes;
  return out;
}

std::string clean_name(std::string_view name) {
  std::string out;
  for (const Char& c : filter(name, 40, [](char32_t cp) { return !is_control(cp); })) out += c.bytes;
  return out;
}

std::vector<IceServer> default_ice_servers() {
  return {IceServer{{"stun:stun.l.google.com:19302"}, std::nullopt, std::nullopt}};
}

}  // namespace call_server
