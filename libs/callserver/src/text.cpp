// The hub's small text helpers: chat and name cleaning, tokens, the default
// STUN server.
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "call_server/hub.hpp"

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
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (b0 < 0x80) {
    ++pos;
    return {b0, s.substr(pos - 1, 1)};
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  }
  bool ok = len > 0 && pos + len <= s.size();
  for (size_t i = 1; ok && i < len; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) ok = false;
    cp = (cp << 6) | (byte(pos + i) & 0x3F);
  }
  if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
  if (!ok) {
    ++pos;
    return {0xFFFFFFFF, s.substr(pos - 1, 1)};
  }
  pos += len;
  return {cp, s.substr(pos - len, len)};
}

bool is_control(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

// Unicode White_Space.
bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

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
  while (begin < end && is_white_space(kept[begin].cp)) ++begin;
  while (end > begin && is_white_space(kept[end - 1].cp)) --end;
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

std::string random_token() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      // No random source: a guessable token must never be handed out.
      std::fputs("random_token: the system random source failed\n", stderr);
      std::abort();
    }
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

std::vector<IceServer> default_ice_servers() {
  return {IceServer{{"stun:stun.l.google.com:19302"}, std::nullopt, std::nullopt}};
}

}  // namespace call_server
