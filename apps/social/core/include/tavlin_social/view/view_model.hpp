#pragma once
// What the window's widgets show, worked out without Qt: list filtering,
// card flags, status marks, links, slider positions and swatches. The
// widgets only put these values on screen.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "tavlin_social/app/app.hpp"
#include "tavlin_social/model/comment.hpp"
#include "tavlin_ui/theme.hpp"

namespace tavlin_4::view {

using tavlin_ui::Rgba;

inline constexpr size_t FEED_CARDS = 200;
inline constexpr size_t FAVOURITE_CARDS = 300;

inline constexpr Rgba GREY{138, 144, 160};
inline constexpr Rgba NOTICE{34, 180, 90};
inline constexpr Rgba ON_AIR{224, 48, 58};
inline constexpr Rgba PINNED{240, 160, 32};
inline constexpr Rgba CARD{39, 43, 52};

Rgba platform_colour(model::Platform p);

// The search test: an empty query passes; else the text, then the author,
// lower-cased, contains `lowered` (already lower-cased). Not the user name.
bool matches(const model::Comment& c, std::string_view lowered);

// The comments a list shows, in display order: with `pinned`, the pinned
// ones first (feed order), then the rest; at most `cap`.
std::vector<const model::Comment*> comment_list(std::span<const model::Comment> list,
                                                std::string_view lowered, size_t cap,
                                                const std::unordered_set<uint64_t>* pinned);

struct CardFlags {
  bool queued = false, on_air = false, pinned = false, favourite = false;
  friend bool operator==(const CardFlags&, const CardFlags&) = default;
};
CardFlags card_flags(const App& app, const model::Comment& c);
// The card border: on air wins over pinned; none: width 0.
struct Border {
  float width = 0;
  Rgba colour{};
  friend bool operator==(const Border&, const Border&) = default;
};
Border card_border(const CardFlags& flags);

// The status mark of configured source `index`.
struct StatusMark {
  std::string glyph;
  Rgba colour;
  std::optional<std::string> failure;  // shown under the row
  friend bool operator==(const StatusMark&, const StatusMark&) = default;
};
StatusMark status_mark(const App& app, size_t index);

// The moderation links: the address to copy, and the text shown with the
// access key masked.
struct Link {
  std::string copy;
  std::string shown;
};
Link moderation_link(std::string_view host, uint16_t port, std::string_view key);
// This computer's address for other devices on the network, 127.0.0.1
// when there is none.
std::string lan_address();

// Slider positions: `value` held within [lo, hi]; slider values back to
// whole numbers (fraction cut, negatives 0, beyond 32 bits the largest).
uint32_t held(uint32_t value, uint32_t lo, uint32_t hi);
uint32_t whole(double slider_value);

inline constexpr std::array<style::Rgb, 8> SWATCHES{{{47, 124, 246},
                                                     {224, 48, 58},
                                                     {34, 180, 90},
                                                     {240, 160, 32},
                                                     {145, 70, 255},
                                                     {0, 170, 200},
                                                     {230, 70, 160},
                                                     {240, 240, 240}}};
// The swatch shown as chosen: none while platform colours are on or the
// accent is not one of them.
std::optional<size_t> selected_swatch(const style::OverlayStyle& s);

// The position buttons: the ticker offers top and bottom only.
struct PositionChoice {
  std::string_view key;  // catalogue key of the label
  style::Position sends;
  bool selected = false;
};
std::vector<PositionChoice> position_choices(const style::OverlayStyle& s);

// The on-air heading and its colour.
struct Heading {
  std::string text;
  Rgba colour;
};
Heading on_air_heading(const App& app);

// The label of the auto-advance seconds ("8 s"), showing the stored value.
std::string seconds_label(uint32_t seconds);

// The three overlay links of the top bar, in order: (label key, address).
std::array<std::pair<std::string_view, std::string>, 3> overlay_links(uint16_t port);

}  // namespace tavlin_4::view
