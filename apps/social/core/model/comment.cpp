/*
 * Gives comments their ids, turns platforms into text and back, and prepares the texts a comment
 * stores or shows. State::push cleans incoming texts in place, then takes the next value of the
 * process-wide NEXT_ID for the new comment. Cleaning has a quick way out for short printable ASCII
 * and one slow path that the overloads share.
 */
#include "tavlin_social/model/comment.hpp"

#include <array>

#include "tavlin_social/text/text.hpp"

namespace tavlin_4::model {

std::atomic<uint64_t> NEXT_ID{1};

void raise_next_id(uint64_t floor) {
  // A failed exchange loads the present value into current, so the loop also ends when another
  // thread has raised the counter far enough. It is not lowered here: floor 5 against 9 changes
  // nothing.
  uint64_t current = NEXT_ID.load();
  while (current < floor && !NEXT_ID.compare_exchange_weak(current, floor)) {
  }
}

namespace {
// Indexed by the numeric value of Platform, as is LABELS, so both must keep the enum's order.
// platform_from_name accepts these spellings, not labels such as "RSS".
constexpr std::array<std::string_view, PLATFORM_COUNT> NAMES = {"Twitch", "YouTube", "Facebook", "Bluesky",
                                                                "Kick",   "Rss",     "Irc",      "Manual"};
constexpr std::array<std::string_view, PLATFORM_COUNT> LABELS = {"Twitch", "YouTube", "Facebook", "Bluesky",
                                                                 "Kick",   "RSS",     "IRC",      "Tavlin"};
}  // namespace

std::string_view platform_name(Platform p) { return NAMES[static_cast<size_t>(p)]; }
std::string_view label(Platform p) { return LABELS[static_cast<size_t>(p)]; }

std::optional<Platform> platform_from_name(std::string_view name) {
  for (size_t i = 0; i < NAMES.size(); ++i)
    if (NAMES[i] == name) return static_cast<Platform>(i);
  return std::nullopt;
}

namespace {
// Printable ASCII within the limit (most chat): clean leaves it as it is.
bool clean_already(std::string_view in, size_t max_chars) {
  return in.size() <= max_chars && text::is_printable_ascii(in);
}
}  // namespace

void clean_in_place(std::string& text, size_t max_chars) {
  // clean reads a view of text but builds a separate string, so text is replaced only after the
  // last read.
  if (!clean_already(text, max_chars)) text = clean(std::string_view(text), max_chars);
}

std::string clean(std::string&& in, size_t max_chars) {
  if (clean_already(in, max_chars)) return std::move(in);
  return clean(std::string_view(in), max_chars);
}

std::string clean(std::string_view in, size_t max_chars) {
  if (clean_already(in, max_chars)) return std::string(in);
  std::string out;
  out.reserve(std::min(in.size(), max_chars * 4));
  size_t kept = 0;
  for (size_t i = 0; i < in.size() && kept < max_chars;) {
    char32_t c = text::next(in, i);
    if (c == U'\t' || c == U'\n') {
      c = U' ';
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      // Dropped characters do not count towards the limit: "a\r\nb" becomes "a b", three
      // characters.
      continue;
    }
    text::append(out, c);
    ++kept;
  }
  return out;
}

std::string Comment::initials() const {
  // Pieces split at white space, '-', '.', '_'; only the first two non-empty
  // pieces matter.
  std::string_view s = author;
  std::vector<std::string_view> pieces;
  size_t begin = 0;
  for (size_t i = 0; i < s.size() && pieces.size() < 2;) {
    size_t at = i;
    char32_t c = text::next(s, i);
    if (text::is_space(c) || c == U'-' || c == U'.' || c == U'_') {
      if (at > begin) pieces.push_back(s.substr(begin, at - begin));
      begin = i;
    }
  }
  // The tail is a piece too when fewer than two were found: "Ann" gives "A", while "mary-ann lee"
  // stops after "ann" and gives "MA".
  if (pieces.size() < 2 && begin < s.size()) pieces.push_back(s.substr(begin));

  auto first_alnum = [](std::string_view piece) -> std::optional<char32_t> {
    for (size_t i = 0; i < piece.size();) {
      char32_t c = text::next(piece, i);
      if (text::is_alnum(c)) return c;
    }
    return std::nullopt;
  };
  if (pieces.empty()) return "?";
  auto a = first_alnum(pieces[0]);
  if (!a) return "?";
  std::string out;
  text::append(out, *a);
  if (pieces.size() > 1)
    if (auto b = first_alnum(pieces[1])) text::append(out, *b);
  return text::upper(out);
}

}  // namespace tavlin_4::model
