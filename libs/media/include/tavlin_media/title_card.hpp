#pragma once
// The simple title card: a headline, an optional subline, an optional round
// picture, a coloured bar behind the text and a thin accent bar, drawn by
// title::render into a transparent frame of the output size (laid out for
// 1080 lines and scaled by height / 1080).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tavlin/error.hpp"
#include "tavlin/json.hpp"
#include "tavlin_media/frame.hpp"

namespace tavlin_media::title {

enum class TitleLayout { LowerThird, Centered, TopBanner };

// "LowerThird", "Centered", "TopBanner".
std::string_view layout_name(TitleLayout layout);

struct TitleSpec {
  std::string headline = "Tavlin";
  std::string subline;  // absent when it holds only whitespace
  TitleLayout layout = TitleLayout::LowerThird;
  std::array<uint8_t, 3> text_rgb{255, 255, 255};
  std::array<uint8_t, 4> bar_rgba{16, 20, 32, 220};
  std::array<uint8_t, 3> accent_rgb{47, 124, 246};
  std::optional<std::string> avatar;  // picture file path

  friend bool operator==(const TitleSpec&, const TitleSpec&) = default;
};

// JSON object with the keys in field order, `avatar` null when absent.
tavlin::json::Value to_json(const TitleSpec& spec);
// Reads the object form (unknown keys ignored) or the array form of the
// seven values; errors are the typed-reading texts with line and column.
tavlin::Result<TitleSpec> title_spec_from_json(const tavlin::json::Value& value);

// Draws the card into a new transparent width x height frame. Never fails: a
// picture that cannot be loaded is left out; a size with no pixels gives an
// empty frame. Cards of a process are drawn one at a time (one shared font
// system behind a mutex); safe to call from any thread.
Frame render(const TitleSpec& spec, uint32_t width, uint32_t height);

}  // namespace tavlin_media::title

namespace tavlin_media {
using title::TitleLayout;
using title::TitleSpec;
}  // namespace tavlin_media
