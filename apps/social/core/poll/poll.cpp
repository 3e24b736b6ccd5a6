/*
 * Counts the votes of a chat poll and works out its results. A message is split into lower-case
 * tokens, these are matched against each option's keywords, and the one option it names gets the
 * vote. voters remembers who has voted, and counts runs parallel to the options, so reset clears
 * both together.
 */
#include "tavlin_social/poll/poll.hpp"

#include <algorithm>
#include <cmath>

#include "tavlin_social/text/text.hpp"

namespace tavlin_4::poll_ {

// Default keywords are the option's number and letter: i = 1 gives "2, #B".
PollOption PollSpec::option_for(size_t i) {
  std::string keywords = std::to_string(i + 1) + ", #";
  text::append(keywords, static_cast<char32_t>(U'A' + i));
  return PollOption{"", std::move(keywords)};
}

std::vector<std::string> tokens(std::string_view s) {
  std::vector<std::string> out;
  auto keep = [](char32_t c) { return c == U'#' || text::is_alnum(c); };
  size_t i = 0;
  while (i < s.size()) {
    // skip white space
    size_t at = i;
    if (text::is_space(text::next(s, i))) continue;
    size_t begin = at, end = i;
    while (i < s.size()) {
      size_t here = i;
      if (text::is_space(text::next(s, i))) {
        // Steps back to the white space, which the outer loop then skips.
        i = here;
        break;
      }
      end = i;
    }
    std::string_view piece = s.substr(begin, end - begin);
    // trim characters that are neither letters, digits nor '#'
    size_t a = 0, b = 0;
    bool found = false;
    for (size_t k = 0; k < piece.size();) {
      size_t start = k;
      char32_t c = text::next(piece, k);
      if (keep(c)) {
        if (!found) a = start, found = true;
        // k is already past the kept character, so b is an exclusive end: "(#A!)" gives a = 1, b =
        // 3 and the token "#a". Signs inside a word stay, as in "don't".
        b = k;
      }
    }
    if (found) out.push_back(text::lower(piece.substr(a, b - a)));
  }
  return out;
}

bool Poll::vote(const std::string& voter_key, std::string_view message_text) {
  if (!open) return false;
  auto toks = tokens(message_text);
  std::string whole = text::lower(text::trim(message_text));
  std::optional<size_t> match;
  for (size_t i = 0; i < spec.options.size(); ++i) {
    bool hit = false;
    for (const auto& kw : text::split_words(spec.options[i].keywords)) {
      if (kw == whole) {
        hit = true;
        break;
      }
      bool has_space = false;
      for (size_t k = 0; k < kw.size();)
        if (text::is_space(text::next(kw, k))) has_space = true;
      // Tokens hold no white space, so a keyword of several words can only match the whole
      // message.
      if (!has_space && std::find(toks.begin(), toks.end(), kw) != toks.end()) {
        hit = true;
        break;
      }
    }
    if (!hit) continue;
    // A message such as "1 or 2" is ambiguous and counts for neither option.
    if (match) return false;  // names two options
    match = i;
  }
  if (!match) return false;
  counts.resize(spec.options.size(), 0);
  // The first vote stands. A repeat still returns true, so State::push treats it as a vote and can
  // hide it.
  if (voters.contains(voter_key)) return true;
  voters.emplace(voter_key, *match);
  ++counts[*match];
  return true;
}

void Poll::reset() {
  voters.clear();
  counts.assign(spec.options.size(), 0);
}

void Poll::set_spec(PollSpec next) {
  bool same_keywords = next.options.size() == spec.options.size();
  for (size_t i = 0; same_keywords && i < next.options.size(); ++i)
    same_keywords = next.options[i].keywords == spec.options[i].keywords;
  spec = std::move(next);
  // Comes after the new spec is in place, because reset sizes counts from it. New option labels
  // alone keep the votes.
  if (!same_keywords) reset();
}

Results Poll::results() const {
  Results r;
  for (uint32_t c : counts) r.total += c;
  uint32_t best = 0;
  for (size_t i = 0; i < spec.options.size(); ++i) {
    uint32_t v = i < counts.size() ? counts[i] : 0;
    r.votes.push_back(v);
    uint32_t pct = 0;
    if (r.total > 0) {
      // Each share is rounded by itself, so three equal options show 33 each, 99 in all.
      double p = std::round(100.0 * static_cast<double>(v) / static_cast<double>(r.total));
      pct = p <= 0 ? 0 : p >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(p);
    }
    r.percent.push_back(pct);
    // On a tie the later option leads: votes 3, 5, 5 give index 2. Without votes no leader is set.
    if (r.total > 0 && (!r.leading || v >= best)) {
      r.leading = i;
      best = v;
    }
  }
  return r;
}

}  // namespace tavlin_4::poll_
