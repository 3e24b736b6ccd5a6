/*
 * Draws short strings into a 400 x 120 frame and checks the glyph colours and the measured block.
 * draw runs both layout and drawing under the fonts mutex and returns the pixels together with the
 * layout, so a test can look at either. The tests need fonts that have these glyphs, a coloured
 * emoji included.
 */
#include "tavlin_media/text.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

using namespace tavlin_media;

namespace {

// Replaces the pixel instead of blending, so the frame holds the colours exactly as text::draw
// passed them.
void over(uint8_t* d, Rgba c) {
  d[0] = c[0];
  d[1] = c[1];
  d[2] = c[2];
  d[3] = c[3];
}

struct Drawn {
  Frame frame;
  text::Text block;
};

Drawn draw(std::string_view s, text::Options o, std::array<uint8_t, 3> rgb) {
  std::lock_guard lock(text::fonts().mutex);
  Drawn out{Frame::make(400, 120), text::layout(s, o)};
  text::draw(out.frame, out.block, 4, 4, rgb, &over);
  return out;
}

// Pixels that are clearly coloured (channels far apart).
int coloured(const Frame& f) {
  int n = 0;
  for (uint32_t y = 0; y < f.height; ++y)
    for (uint32_t x = 0; x < f.width; ++x) {
      const Rgba p = f.pixel(x, y);
      // White and grey have equal channels and do not count; a yellow such as (255, 200, 0) does,
      // by its gap of 200 between green and blue.
      if (p[3] > 200 && (std::abs(p[0] - p[1]) > 60 || std::abs(p[1] - p[2]) > 60)) ++n;
    }
  return n;
}

TEST(Text, OutlineGlyphsTakeTheColourAndEmojiKeepTheirOwn) {
  const Drawn plain = draw("Hello", {.size_px = 32}, {255, 255, 255});
  EXPECT_EQ(coloured(plain.frame), 0);
  int white = 0;
  for (uint32_t y = 0; y < plain.frame.height; ++y)
    for (uint32_t x = 0; x < plain.frame.width; ++x)
      if (plain.frame.pixel(x, y) == Rgba{255, 255, 255, 255}) ++white;
  EXPECT_GT(white, 20);

  // A face emoji in white text: its yellow survives.
  const Drawn emoji = draw("Hi \xF0\x9F\x98\x80", {.size_px = 32}, {255, 255, 255});
  EXPECT_GT(coloured(emoji.frame), 50);
}

TEST(Text, WrapsOnlyWhenAskedAndMeasuresLines) {
  const std::string long_text = "one two three four five six seven eight nine ten eleven twelve";
  const Drawn wrapped = draw(long_text, {.size_px = 20, .wrap_px = 150}, {255, 255, 255});
  const Drawn single = draw(long_text, {.size_px = 20}, {255, 255, 255});
  EXPECT_LE(wrapped.block.width, 150.0f);
  EXPECT_GT(wrapped.block.height, 2 * 25.0f);
  EXPECT_FLOAT_EQ(single.block.height, 25.0f);  // one line of 1.25 x 20
  EXPECT_GT(single.block.width, 300.0f);
}

}  // namespace
