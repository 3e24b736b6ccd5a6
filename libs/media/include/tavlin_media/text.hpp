#pragma once
// Shaped text drawn onto frames: one process-wide Pango font system over
// fontconfig/FreeType, text blocks laid out with the generic sans-serif
// family, and a drawer that keeps the colours of colour glyphs (emoji)
// while outline glyphs take the caller's colour.
//
// Threads: every use of a layout and every draw happens while the caller
// holds fonts().mutex (layouts share the font system's context and glyph
// caches). Nothing here fails: text that is not valid UTF-8 is drawn with
// its bad bytes replaced.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "tavlin_media/frame.hpp"

struct _PangoLayout;
struct _PangoFontMap;
struct _PangoContext;

namespace tavlin_media::text {

// The font system. Created on first use (the scan of the system's fonts
// takes a while: programs may call fonts() early on a thread of their own),
// never destroyed: detached render threads may still draw at exit.
struct Fonts {
  std::mutex mutex;  // guards map and context, and every layout made from them
  _PangoFontMap* map = nullptr;
  _PangoContext* context = nullptr;
};
Fonts& fonts();

struct LayoutDeleter {
  void operator()(_PangoLayout* layout) const;
};

// One laid-out block of text.
struct Text {
  std::unique_ptr<_PangoLayout, LayoutDeleter> layout;
  float width = 0;   // widest line, pixels
  float height = 0;  // bottom of the last line: lines x line height, pixels
};

struct Options {
  bool bold = false;      // weight 700, else 400
  float size_px = 16.0f;  // font size; the line height is 1.25 x size
  float wrap_px = -1.0f;  // wrap width; below 0: lines are never broken
};

// Lays out `text` left to right with full shaping (ligatures, right-to-left
// runs, combining marks), wrapped at word boundaries and inside a word only
// when it does not fit a line. Caller holds fonts().mutex.
Text layout(std::string_view text, const Options& options);

// How a covered pixel is put onto the frame: `colour` at coverage
// colour[3] (1..255) over the 4 bytes at `pixel`.
using Blend = void (*)(uint8_t* pixel, Rgba colour);

// Draws a laid-out text with its top-left at (x, y) in `rgb`, clipped to
// the frame. Outline glyphs use their coverage as alpha; colour glyphs keep
// their own colours and alpha. Caller holds fonts().mutex.
void draw(Frame& frame, const Text& text, int64_t x, int64_t y, std::array<uint8_t, 3> rgb, Blend blend);

}  // namespace tavlin_media::text
