#pragma once
// The overlay look shared by the pages, the JSON answers and the preview.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tavlin/json.hpp"

namespace tavlin_4::style {

enum class Kind : uint8_t { LowerThird, Bubble, Ticker };
enum class Position : uint8_t { BottomLeft, BottomCenter, BottomRight, TopLeft, TopCenter, TopRight };

using Rgb = std::array<uint8_t, 3>;

struct OverlayStyle {
  Kind kind = Kind::LowerThird;
  Position position = Position::BottomLeft;
  bool platform_accent = true;
  Rgb accent = {47, 124, 246};
  bool show_avatar = true;
  bool show_platform = true;
  uint32_t size = 100;          // percent
  uint32_t ticker_speed = 120;  // pixels per second on a 1080-pixel page

  // Compact JSON object, keys in byte order, page spellings
  // ("lower-third", "bottom-left").
  std::string to_json() const;
  void write_json(tavlin::json::Writer& w) const;

  friend bool operator==(const OverlayStyle&, const OverlayStyle&) = default;
};

// Settings-file spellings ("LowerThird", "BottomLeft").
std::string_view kind_name(Kind k);
std::string_view position_name(Position p);
// Page spellings ("lower-third", "bottom-left").
std::string_view kind_json(Kind k);
std::string_view position_json(Position p);

// A typed colour: trimmed, leading '#'s removed, 3 or 6 hexadecimal digits.
std::optional<Rgb> parse_hex(std::string_view text);

}  // namespace tavlin_4::style
