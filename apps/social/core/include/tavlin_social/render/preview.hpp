#pragma once
// The window's preview of the overlay: a 640 x 360 picture (one third of
// 1080p) of the on-air comment as a lower third or a speech bubble, or of
// the ticker (the on-air comment, then the queue), over a checkerboard that
// stands for the video. Every length is at that scale.
//
// Threads: draw() may run on any thread; it holds the process-wide font
// lock (tavlin_media::text::fonts().mutex) from the first layout to the
// last glyph. warm_up() is the body of a thread started at boot so that the
// font scan does not delay the first preview.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "tavlin_media/frame.hpp"
#include "tavlin_media/text.hpp"
#include "tavlin_social/model/comment.hpp"
#include "tavlin_social/style/style.hpp"

namespace tavlin_4::render {

using tavlin_media::Frame;
using tavlin_media::Rgba;

inline constexpr uint32_t WIDTH = 640;
inline constexpr uint32_t HEIGHT = 360;

inline constexpr Rgba CANVAS{40, 44, 52, 255};
inline constexpr Rgba CHECKER{52, 56, 66, 255};
inline constexpr Rgba BAR{16, 20, 32, 224};  // ticker bar and lower-third panel
inline constexpr Rgba BUBBLE{246, 247, 250, 245};

// Address of a profile picture -> the decoded picture.
using Pictures = std::unordered_map<std::string, std::shared_ptr<const Frame>>;

struct Inputs {
  const style::OverlayStyle& style;
  const std::optional<model::Comment>& on_air;
  std::span<const model::Comment> queue;  // air order
  const Pictures& pictures;
};

// SipHash-1-3 (keys 0) of what the picture depends on: the style as the
// settings file spells it, and the comments drawn (ids, texts, cached
// picture paths). Names, platforms and pictures themselves are left out:
// a picture arriving changes the comment's cached path.
uint64_t key(const Inputs& in);

// The whole preview: checkerboard, then the overlay layer laid over it.
Frame draw(const Inputs& in);

// The overlay layer alone (transparent where nothing is drawn).
Frame draw_layer(const Inputs& in);

// The bare checkerboard: 20-pixel squares, the top-left one lighter.
Frame checkerboard();

// Lengths: truncation toward zero; NaN gives 0, values beyond the integer
// range the nearest limit.
int32_t px(float v);
// The scale of a style size in percent: clamp(size, 50, 200) / 300.
float scale(uint32_t size);

// One laid-out block: the shaped text, its width and height rounded up.
struct Text {
  tavlin_media::text::Text block;
  int32_t width = 0;
  int32_t height = 0;
};
// Caller holds the font lock.
Text layout(std::string_view text, bool bold, bool no_wrap, float size_px, float wrap_px);
void draw_text(Frame& f, const Text& text, int64_t x, int64_t y, style::Rgb rgb);
void fill_round(Frame& f, int64_t x, int64_t y, int64_t w, int64_t h, int64_t radius, Rgba colour);
// The picture cut to a circle, or a circle of `rgb` with the author's
// initials. Caller holds the font lock.
void avatar_or_initials(Frame& f, const model::Comment& c, const Frame* picture, int64_t x, int64_t y,
                        int64_t d, style::Rgb rgb);

// Loads the font system and returns.
void warm_up();

}  // namespace tavlin_4::render
