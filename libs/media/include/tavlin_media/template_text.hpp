#pragma once
// The template text engine: shapes a layer's text with the system's fonts
// (Pango over HarfBuzz, FreeType and fontconfig: bidirectional text, font
// fallback, colour glyphs), fits it into the layer box, rasterises a coverage
// mask and paints shadow, outline and fill into an RGBA frame.
//
// TEXT is the one engine of the process. Shaping and rasterising run with it
// locked, one text at a time across all threads; the effects (style_text)
// run unlocked. A thread that holds TEXT takes no other template lock
// (SPRITES, STRIPS, IMAGES).
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavlin_media/frame.hpp"
#include "tavlin_media/kernels.hpp"
#include "tavlin_media/template.hpp"

namespace tavlin_media {

namespace detail {
class TrackedLock;
}

// One text run as a layer kind describes it.
struct TextParams {
  const TextStyle& style;
  float size = 0;  // nominal font size, canvas px
  Rgba color{};    // fill
  Align align = Align::Start;
  bool bold = false;
  bool shadow = false;  // draw the style's shadow
};

struct ShapedLayout;  // the engine's laid-out text; lives only under TEXT
struct ShapedLayoutDeleter {
  void operator()(ShapedLayout* layout) const;
};

// The result of TextEngine::shape. Must be destroyed while TEXT is still
// held: the layout refers to the engine's font objects.
struct ShapedText {
  std::unique_ptr<ShapedLayout, ShapedLayoutDeleter> layout;
  float width = 0;   // widest line, px
  float height = 0;  // bottom of the last line (its top plus the line height), px
};

// One byte of coverage per pixel, rows top to bottom.
struct GlyphMask {
  std::vector<uint8_t> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
  bool rtl = false;  // some line is right to left
};

class TextEngine {
 public:
  TextEngine();
  ~TextEngine();
  TextEngine(const TextEngine&) = delete;
  TextEngine& operator=(const TextEngine&) = delete;

  // Lays the text out at font size `size` (output px). With wrap, lines
  // break at words (between glyphs inside a word too long for the line) at
  // `width` px; without, only at line breaks.
  ShapedText shape(std::string_view text, const TextParams& params, bool wrap, float size, float width);
  // A coverage mask of max(ceil(width),1) + 2 pad by max(ceil(height),1) +
  // 2 pad pixels with every line placed by `align` inside a block `width`
  // wide. An empty (0 x 0) mask when that is beyond kMaxSpritePixels.
  GlyphMask rasterize(const ShapedText& shaped, Align align, uint32_t pad, float width, float height);
  // Family names of the installed fonts, sorted by bytes, without duplicates.
  std::vector<std::string> families();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// TEXT locked. Holding it counts as holding one template lock.
class TextLock {
 public:
  TextLock(TextLock&&) noexcept;
  TextLock& operator=(TextLock&&) = delete;
  ~TextLock();
  TextEngine& operator*() const { return *engine_; }
  TextEngine* operator->() const { return engine_; }
  void unlock();

 private:
  friend struct TextGlobal;
  TextLock(std::unique_ptr<detail::TrackedLock> lock, TextEngine* engine);
  std::unique_ptr<detail::TrackedLock> lock_;
  TextEngine* engine_;
};

// The process-wide engine, created on first lock (building the font
// database) and never destroyed.
struct TextGlobal {
  TextLock lock() const;
};
inline constexpr TextGlobal TEXT{};

// Shadow, outline and fill painted from the mask into a frame of its size;
// scale is output px per canvas px. Needs no lock.
Frame style_text(const GlyphMask& mask, const TextParams& params, uint32_t pad, float scale);

// The text fitted into the box (x, y, w, h in output px) as a sprite, or
// nothing when the text is blank. scale (> 0) is output px per canvas px.
std::optional<template_::Sprite> text_sprite(std::string_view text, const TextParams& params, float x,
                                             float y, float w, float h, float scale);

// Font families for a font chooser (locks TEXT; call off the UI thread).
std::vector<std::string> font_families();

// Full Unicode upper-casing ("ß" -> "SS").
std::string upper_case(std::string_view text);

// The largest picture a text or shape sprite may have, in pixels; larger
// boxes (absurd bounds or sizes) draw nothing rather than allocate gigabytes.
inline constexpr uint64_t kMaxSpritePixels = uint64_t(1) << 26;

}  // namespace tavlin_media
