/*
 * Turns overlay styles into names and JSON, and typed colours into RGB values. The name functions
 * index fixed tables by the enum's value, and write_json uses the JSON spellings from them, while
 * to_json wraps it for callers that want a string. parse_hex stands apart and returns nothing for
 * input it cannot read.
 */
#include "tavlin_social/style/style.hpp"

#include "tavlin_social/text/text.hpp"

namespace tavlin_4::style {

namespace {
// Each table is indexed by the enum's number, so its order must follow the enumerators. A new kind
// or position needs an entry in both of its tables.
constexpr std::array<std::string_view, 3> KIND_NAMES = {"LowerThird", "Bubble", "Ticker"};
constexpr std::array<std::string_view, 3> KIND_JSON = {"lower-third", "bubble", "ticker"};
constexpr std::array<std::string_view, 6> POSITION_NAMES = {"BottomLeft", "BottomCenter", "BottomRight",
                                                            "TopLeft",    "TopCenter",    "TopRight"};
constexpr std::array<std::string_view, 6> POSITION_JSON = {"bottom-left", "bottom-center", "bottom-right",
                                                           "top-left",    "top-center",    "top-right"};
}  // namespace

// None of these four checks the range: a value cast from outside the enum would read past its
// table.
std::string_view kind_name(Kind k) { return KIND_NAMES[static_cast<size_t>(k)]; }
std::string_view position_name(Position p) { return POSITION_NAMES[static_cast<size_t>(p)]; }
std::string_view kind_json(Kind k) { return KIND_JSON[static_cast<size_t>(k)]; }
std::string_view position_json(Position p) { return POSITION_JSON[static_cast<size_t>(p)]; }

// Writes into the caller's writer, so a style can be nested in a larger document. Keys come in
// alphabetical order and the accent as three numbers.
void OverlayStyle::write_json(tavlin::json::Writer& w) const {
  w.object();
  w.key("accent").array().integer(accent[0]).integer(accent[1]).integer(accent[2]).end();
  w.key("kind").string(kind_json(kind));
  w.key("platform_accent").boolean(platform_accent);
  w.key("position").string(position_json(position));
  w.key("show_avatar").boolean(show_avatar);
  w.key("show_platform").boolean(show_platform);
  w.key("size").unsigned_integer(size);
  w.key("ticker_speed").unsigned_integer(ticker_speed);
  w.end();
}

std::string OverlayStyle::to_json() const {
  std::string out;
  tavlin::json::Writer w(out);
  write_json(w);
  return out;
}

// "#f80" is doubled to "ff8800" and gives 255, 136, 0. Leading '#' signs are optional, and after
// them only 3 or 6 characters are accepted.
std::optional<Rgb> parse_hex(std::string_view typed) {
  std::string s = text::trim(typed);
  size_t start = s.find_first_not_of('#');
  std::string digits = start == std::string::npos ? std::string() : s.substr(start);
  if (digits.size() == 3) {
    digits = {digits[0], digits[0], digits[1], digits[1], digits[2], digits[2]};
  } else if (digits.size() != 6) {
    return std::nullopt;
  }
  // One leading '+' is skipped but counts towards the length: "+12345" is read as 0x12345 and
  // gives 1, 35, 69.
  size_t i = digits[0] == '+' ? 1 : 0;
  if (i == digits.size()) return std::nullopt;
  uint32_t value = 0;
  for (; i < digits.size(); ++i) {
    char c = digits[i];
    uint32_t d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return std::nullopt;
    // Six digits fill at most 24 bits, so this cannot overflow.
    value = value * 16 + d;
  }
  // Each cast keeps the low byte: 0xff8800 shifted by 8 is 0xff88, which leaves 0x88 for green.
  return Rgb{static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8),
             static_cast<uint8_t>(value)};
}

}  // namespace tavlin_4::style
