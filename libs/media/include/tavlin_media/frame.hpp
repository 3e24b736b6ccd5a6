#pragma once
// The one picture type of the suite: straight-alpha RGBA bytes, rows top to
// bottom with no gap, 4 bytes per pixel (R, G, B, A; 255 = opaque).
//
// A frame has one owner while it is being built; that owner may change it
// with draw/wipe/dissolve/darken. Once handed to another thread it lives in a
// FramePtr and is never changed again. The in-place operations split their
// rows over the process-wide data-parallel pool (pool.hpp) and return when
// every row is done; the result never depends on how the rows were divided.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "tavlin/error.hpp"

namespace tavlin_media {

// R, G, B, A.
using Rgba = std::array<uint8_t, 4>;

// A target rectangle in fractions of the destination frame: x and w of its
// width, y and h of its height. {0, 0, 1, 1} covers the whole frame; parts
// outside 0..1 lie off the picture.
struct RectF {
  float x = 0.0f;
  float y = 0.0f;
  float w = 1.0f;
  float h = 1.0f;
};

struct Frame {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> data;  // exactly width * height * 4 bytes

  // The byte count width * height * 4, or nothing when it does not fit in
  // 32 bits (frames that large are not supported).
  static std::optional<uint32_t> byte_count(uint32_t width, uint32_t height);

  // A transparent black frame (all bytes 0). Fails when the byte count does
  // not fit in 32 bits or the memory cannot be had. Width or height 0 gives
  // an empty frame with no bytes.
  static tavlin::Result<Frame> try_make(uint32_t width, uint32_t height);
  // Every pixel `colour`; fails as try_make.
  static tavlin::Result<Frame> try_solid(uint32_t width, uint32_t height, Rgba colour);
  // Takes ownership of bytes that must hold exactly width * height * 4.
  static tavlin::Result<Frame> from_bytes(uint32_t width, uint32_t height, std::vector<uint8_t> bytes);

  // Non-failing forms for sizes the caller knows to be sane (output sizes,
  // sizes taken from an existing frame). When the frame cannot be made they
  // return an empty 0 x 0 frame, which every operation accepts and ignores.
  // `make` is the frame "new" of the design: all bytes 0.
  static Frame make(uint32_t width, uint32_t height);
  static Frame solid(uint32_t width, uint32_t height, Rgba colour);

  bool empty() const { return width == 0 || height == 0; }
  size_t stride() const { return size_t(width) * 4; }
  uint8_t* row(uint32_t y) { return data.data() + size_t(y) * stride(); }
  const uint8_t* row(uint32_t y) const { return data.data() + size_t(y) * stride(); }
  // The pixel at (x, y); no bounds check beyond a debug assertion.
  Rgba pixel(uint32_t x, uint32_t y) const;

  // A new frame of width x height holding this picture resampled: each
  // destination pixel is the truncated mean of four source samples at the
  // first and middle row/column of its source footprint. Same size copies
  // exactly; enlarging repeats pixels; halving is an exact 2 x 2 box. An
  // empty source gives an all-zero frame; on failure to allocate, 0 x 0.
  Frame scaled(uint32_t width, uint32_t height) const;
  tavlin::Result<Frame> try_scaled(uint32_t width, uint32_t height) const;
  // The same bytes as scaled(out.width, out.height), written into `out`'s
  // own buffer: scaling to a kept frame of the wanted size allocates
  // nothing. The only error is running out of memory for the column table.
  tavlin::Result<void> try_scale_into(Frame& out) const;
  void scale_into(Frame& out) const;

  // Stretches `source` (nearest neighbour, anchored at the unclipped
  // rectangle's top-left corner) into `rect` and blends it over this frame at
  // `opacity` (0..1; above 1 counts as 1; 0, below or NaN draws nothing):
  // alpha = src.A * floor(opacity * 255) / 255, straight-alpha source-over.
  // Drawing a frame onto itself works from a copy.
  void draw(const Frame& source, RectF rect, float opacity);

  // Hard-edged wipe from the left: the first floor(width * clamp(t, 0, 1))
  // columns of every row become those of `other`. An `other` of another size
  // is first stretched over opaque black.
  void wipe(const Frame& other, float t);

  // byte = (byte * (256 - k) + other * k) >> 8 with k = floor(clamp(t,0,1) *
  // 256), all four channels. t = 1 gives `other` exactly. An `other` of
  // another size is first stretched over opaque black.
  void dissolve(const Frame& other, float t);

  // Colour channels times floor(clamp(1 - amount, 0, 1) * 256) >> 8; alpha
  // kept. amount <= 0 or NaN changes nothing.
  void darken(float amount);

  friend bool operator==(const Frame&, const Frame&) = default;
};

// A frame shared between threads: never changed after it is shared.
using FramePtr = std::shared_ptr<const Frame>;

inline FramePtr share(Frame frame) { return std::make_shared<const Frame>(std::move(frame)); }

}  // namespace tavlin_media
