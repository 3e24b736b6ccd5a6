#pragma once
// The chat poll: viewers vote by writing an option's keyword.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavlin_4::poll_ {

struct PollOption {
  std::string label;
  std::string keywords;  // as typed; split with text::split_words when used
  friend bool operator==(const PollOption&, const PollOption&) = default;
};

struct PollSpec {
  std::string question;
  std::vector<PollOption> options = {option_for(0), option_for(1)};

  // Empty label, keywords "<i+1>, #<'A'+i>".
  static PollOption option_for(size_t i);
  friend bool operator==(const PollSpec&, const PollSpec&) = default;
};

struct Results {
  uint64_t total = 0;
  std::vector<uint32_t> percent;  // one per option
  std::vector<uint32_t> votes;    // one per option (0 beyond the counts)
  std::optional<size_t> leading;  // last of the options with the most votes
};

class Poll {
 public:
  PollSpec spec;
  std::vector<uint32_t> counts;
  std::map<std::string, size_t> voters;  // voter key -> option position
  bool open = false;
  bool visible = false;

  // True when the text names exactly one option while the poll is open; a
  // voter's first counted vote stands.
  bool vote(const std::string& voter_key, std::string_view text);
  void reset();
  // Keeps the votes when every option's keywords are unchanged.
  void set_spec(PollSpec next);
  Results results() const;
};

// Whitespace-separated pieces, trimmed of everything but letters, digits and
// '#', lower-cased, empty pieces dropped.
std::vector<std::string> tokens(std::string_view text);

}  // namespace tavlin_4::poll_
