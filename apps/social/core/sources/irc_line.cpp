#include "tavlin_social/sources/irc_line.hpp"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "tavlin/utf8.hpp"

namespace tavlin_4::sources {

std::atomic<uint64_t> IRC_SEQ{0};

namespace {

static_assert(std::endian::native == std::endian::little,
              "find_near reads the first match from the low bytes");

// The first `c` from `from` on, or npos. The pieces of a chat line (a tag,
// a nickname, a channel) are short, where a call to memchr costs more than
// the search. Sixteen bytes at a time with SSE2 (part of every x86-64),
// elsewhere eight: each word XORed with `c` so that a match is a zero byte;
// (w - 1s) & ~w & highs flags every zero byte and perhaps bytes above one
// (a borrow), so its lowest flag is exact.
size_t find_near(std::string_view s, char c, size_t from = 0) {
  const char* p = s.data();
  const size_t n = s.size();
  size_t i = from;
#if defined(__SSE2__)
  const __m128i want = _mm_set1_epi8(c);
  auto match16 = [&](size_t at) {
    return static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)), want)));
  };
  for (; i + 16 <= n; i += 16)
    if (const uint32_t m = match16(i)) return i + static_cast<size_t>(std::countr_zero(m));
  if (i >= n) return std::string_view::npos;
  // The last sixteen bytes once more, those before `i` masked off (they
  // were searched, or lie before `from`).
  if (n >= 16) {
    const size_t at = n - 16;
    const uint32_t m = match16(at) & (0xFFFFu << (i - at));
    return m ? at + static_cast<size_t>(std::countr_zero(m)) : std::string_view::npos;
  }
#endif
  constexpr uint64_t ONES = 0x0101010101010101ull;
  constexpr uint64_t HIGHS = 0x8080808080808080ull;
  const uint64_t pattern = ONES * static_cast<unsigned char>(c);
  auto first_match = [&](size_t at) -> size_t {
    uint64_t w;
    std::memcpy(&w, p + at, 8);
    w ^= pattern;
    const uint64_t zero = (w - ONES) & ~w & HIGHS;
    return zero ? at + (static_cast<size_t>(std::countr_zero(zero)) >> 3) : std::string_view::npos;
  };
  for (; i + 8 <= n; i += 8)
    if (size_t at = first_match(i); at != std::string_view::npos) return at;
  if (i >= n) return std::string_view::npos;
  // The last eight bytes once more when they all lie at or after `from`:
  // those before `i` held no match, so the first one found is the answer.
  if (n >= 8 && n - 8 >= from) return first_match(n - 8);
  for (; i < n; ++i)
    if (p[i] == c) return i;
  return std::string_view::npos;
}

// The tag block at the start of `line` (after its '@'), in one pass: each
// piece between semicolons goes to fn in order, and the block's end (the
// first space) is returned, or npos. Sixteen bytes at a time with SSE2.
template <class Fn>
size_t scan_tags(std::string_view line, Fn&& fn) {
  const char* p = line.data();
  const size_t n = line.size();
  size_t start = 1, i = 1;
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(' '), semi = _mm_set1_epi8(';');
  while (i < n && n >= 16) {
    // The last sixteen bytes are read again when fewer remain, with those
    // already looked at masked off.
    const size_t base = i + 16 <= n ? i : n - 16;
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + base));
    const uint32_t fresh = 0xFFFFu << (i - base);
    const auto at_space = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, space))) & fresh;
    auto at_semi = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, semi))) & fresh;
    const uint32_t stop = at_space ? static_cast<uint32_t>(std::countr_zero(at_space)) : 16;
    if (stop < 16) at_semi &= (1u << stop) - 1;
    for (; at_semi != 0; at_semi &= at_semi - 1) {
      const size_t at = base + static_cast<size_t>(std::countr_zero(at_semi));
      fn(line.substr(start, at - start));
      start = at + 1;
    }
    if (stop < 16) {
      fn(line.substr(start, base + stop - start));
      return base + stop;
    }
    i = base + 16;
  }
#endif
  for (; i < n; ++i) {
    if (p[i] == ' ') {
      fn(line.substr(start, i - start));
      return i;
    }
    if (p[i] == ';') {
      fn(line.substr(start, i - start));
      start = i + 1;
    }
  }
  return std::string_view::npos;
}

// The text without Unicode white space at its end.
std::string_view trim_end(std::string_view s) {
  // Most lines end in an ASCII character that is not white space.
  if (!s.empty()) {
    const auto last = static_cast<unsigned char>(s.back());
    if (last < 0x80 && !tavlin::utf8::is_white_space(last)) return s;
  }
  size_t end = s.size();
  while (end > 0) {
    // Step back to the start of the last character.
    size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    char32_t c = 0;
    size_t len = tavlin::utf8::decode(s, start, c);
    if (len == 0 || start + len != end || !tavlin::utf8::is_white_space(c)) break;
    end = start;
  }
  return s.substr(0, end);
}

// `out` = `s` with every "\s" as one space (left to right, as a plain
// replace-all would), made in place in one pass.
void unescape_spaces(std::string_view s, std::string& out) {
  // Bytes before the first backslash are copied as they are.
  const size_t first = find_near(s, '\\');
  out.assign(s);
  if (first == std::string_view::npos) return;
  size_t kept = first;
  for (size_t i = first; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 's') {
      out[kept++] = ' ';
      ++i;
    } else {
      out[kept++] = s[i];
    }
  }
  out.resize(kept);
}

// `n` bytes copied with ASCII letters lower-cased, whatever the C locale;
// other bytes stay. Eight bytes at a time, on the low seven bits of each:
// adding 0x3F sets the high bit from 'A' up, adding 0x25 from 'Z' + 1 up,
// and no sum passes 0xFF, so nothing carries into the next byte. Bytes with
// the high bit set are left out.
void lower_ascii(const char* from, char* to, size_t n) {
  constexpr uint64_t ONES = 0x0101010101010101ull;
  constexpr uint64_t HIGHS = 0x8080808080808080ull;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, from + i, 8);
    const uint64_t low7 = w & ~HIGHS;
    const uint64_t upper = ((low7 + ONES * 0x3F) ^ (low7 + ONES * 0x25)) & ~w & HIGHS;
    w |= upper >> 2;  // 0x20 in each upper-case byte
    std::memcpy(to + i, &w, 8);
  }
  for (; i < n; ++i) {
    const char c = from[i];
    to[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
}

// The first " :" (a space before a colon), found through the spaces.
size_t find_space_colon(std::string_view s) {
  for (size_t at = find_near(s, ' '); at != std::string_view::npos; at = find_near(s, ' ', at + 1))
    if (at + 1 < s.size() && s[at + 1] == ':') return at;
  return std::string_view::npos;
}

// The fields of a chat line into `out`; false when it is not one.
bool parse_into(std::string_view line, IrcLine& out) {
  std::string_view rest = line;
  // Later tags win; the texts are copied once, at the end.
  std::optional<std::string_view> display, id;
  if (rest.starts_with('@')) {
    const size_t space = scan_tags(rest, [&](std::string_view tag) {
      if (tag.starts_with("display-name=") && tag.size() > 13) {
        display = tag.substr(13);
      } else if (tag.starts_with("id=") && tag.size() > 3) {
        id = tag.substr(3);
      }
    });
    if (space == std::string_view::npos || space + 1 >= rest.size()) return false;
    rest = rest.substr(space + 1);
  }
  if (!rest.starts_with(':')) return false;
  size_t space = find_near(rest, ' ');
  if (space == std::string_view::npos) return false;
  std::string_view prefix = rest.substr(1, space - 1);
  rest = rest.substr(space + 1);
  constexpr std::string_view privmsg = "PRIVMSG ";
  if (!rest.starts_with(privmsg)) return false;
  rest = rest.substr(privmsg.size());
  size_t colon = find_space_colon(rest);
  if (colon == std::string_view::npos) return false;
  std::string_view target = rest.substr(0, colon);
  if (target.empty() || (target[0] != '#' && target[0] != '&')) return false;
  std::string_view text = trim_end(rest.substr(colon + 2));

  std::string_view nick = prefix.substr(0, find_near(prefix, '!'));
  // ASCII letters only, whatever the C locale: nicknames are ASCII.
  // (The size is taken from `nick`, not from the callback's argument: this
  // library hands over the grown capacity there when the string grows.)
  out.login.resize_and_overwrite(nick.size(), [nick](char* to, size_t) {
    lower_ascii(nick.data(), to, nick.size());
    return nick.size();
  });

  if (id) out.id.emplace(*id);
  if (display) {
    unescape_spaces(*display, out.display);
  } else {
    out.display.assign(nick);
  }

  constexpr std::string_view action =
      "\x01"
      "ACTION ";
  if (text.size() > 7 && text.starts_with(action)) {
    std::string_view body = text.substr(action.size());
    // The closing \x01 can stand after white space, which goes too.
    while (!body.empty() && (body.back() == '\x01' || body.back() == ' ' || body.back() == '\t'))
      body.remove_suffix(1);
    // An empty action reads "*", with no white space after it.
    out.text = body.empty() ? "*" : "* ";
    out.text.append(body);
  } else if (text.starts_with('\x01')) {
    return false;
  } else {
    out.text.assign(text);
  }
  return true;
}

}  // namespace

std::optional<IrcLine> parse_irc_line(std::string_view line) {
  // Filled in place, one named result: its texts are not moved on the way
  // out. Built from its members one by one: `std::in_place` alone would
  // value-initialise the record, zeroing all of it before constructing it.
  std::optional<IrcLine> result(std::in_place, std::string(), std::string(), std::string(), std::nullopt);
  if (!parse_into(line, *result)) result.reset();
  return result;
}

namespace {
// The key into `key`, reusing its capacity.
void irc_key_into(std::string& key, model::Platform platform, const IrcLine& line) {
  std::string_view name = model::platform_name(platform);
  if (!line.id) {
    key = fmt::format("{}:#{}", name, IRC_SEQ.fetch_add(1, std::memory_order_relaxed));
    return;
  }
  const std::string& id = *line.id;
  const size_t size = name.size() + 1 + id.size();
  // The size is our own: the callback's second argument can be the grown
  // capacity rather than the size asked for (libstdc++ 12).
  key.resize_and_overwrite(size, [&](char* p, size_t) {
    std::memcpy(p, name.data(), name.size());
    p[name.size()] = ':';
    std::memcpy(p + name.size() + 1, id.data(), id.size());
    return size;
  });
}
}  // namespace

std::string irc_key(model::Platform platform, const IrcLine& line) {
  std::string key;
  irc_key_into(key, platform, line);
  return key;
}

bool push_irc(const Task& task, model::Platform platform, IrcLine&& line) {
  // State::push copies the key's bytes into the seen set and leaves the
  // key alone, so one record per thread makes every key without an
  // allocation; the other texts move through it. Chat lines have no
  // handle and no pictures, so those stay empty.
  thread_local model::Incoming in;
  irc_key_into(in.key, platform, line);
  in.user = std::move(line.login);
  in.author = std::move(line.display);
  in.text = std::move(line.text);
  in.username.clear();
  in.avatar.reset();
  in.photo.reset();
  return task.push(platform, std::move(in));
}

}  // namespace tavlin_4::sources
