#pragma once
// Per-input picture effects: the settings records, their JSON form, the
// four pixel stages and the .cube look-up table reader.
//
// Stages work on straight RGBA bytes (width x height x 4, no row gap) and
// spread rows or lines over the process-wide data-parallel pool.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tavlin/error.hpp"
#include "tavlin/json.hpp"

namespace tavlin_1::engine::effects {

struct View {
  float zoom = 1.0f;                      // below 1 acts as 1
  float x = 0.5f;                         // centre of the visible window, fraction of the width
  float y = 0.5f;                         // ... of the height
  std::array<float, 4> crop{0, 0, 0, 0};  // left, top, right, bottom; each used as 0..0.49
  friend bool operator==(const View&, const View&) = default;
};

struct ColorCorrection {
  bool enabled = false;
  float brightness = 0.0f;
  float contrast = 1.0f;
  float saturation = 1.0f;
  float gamma = 1.0f;
  std::array<float, 3> gain{1.0f, 1.0f, 1.0f};
  friend bool operator==(const ColorCorrection&, const ColorCorrection&) = default;
};

struct ChromaKey {
  bool enabled = false;
  std::array<uint8_t, 3> color{0, 177, 64};
  float similarity = 0.32f;
  float smoothness = 0.12f;
  float spill = 0.6f;
  friend bool operator==(const ChromaKey&, const ChromaKey&) = default;
};

struct Effects {
  View view;
  ColorCorrection color;
  std::optional<std::filesystem::path> lut;
  float blur = 0.0f;  // radius in pixels at 1080 lines
  ChromaKey chroma;
  friend bool operator==(const Effects&, const Effects&) = default;
};

// Fails for a LUT path that is not valid UTF-8.
tavlin::Result<tavlin::json::Value> to_json(const Effects& effects);
tavlin::Result<Effects> effects_from_json(const tavlin::json::Value& v);

// ---- .cube look-up tables ---------------------------------------------------

struct Lut {
  uint32_t size = 0;  // N, at least 2
  // N^3 entries of (R, G, B), red index fastest, then green, then blue.
  std::vector<std::array<float, 3>> table;
  // The same entries padded to four floats (one 16-byte load a corner), made
  // by pad() for tables of up to kMaxPaddedSize a side; empty otherwise.
  std::vector<std::array<float, 4>> padded;

  // Largest file read and largest N accepted: N^3 entries must stay small
  // enough to hold (256^3 x 12 bytes is 192 MiB).
  static constexpr size_t kMaxFileBytes = 64u << 20;
  static constexpr uint32_t kMaxSize = 256;
  static constexpr uint32_t kMaxPaddedSize = 64;  // 64^3 x 16 bytes is 4 MiB

  // Fills `padded` from `table` (parse does this).
  void pad();
  static tavlin::Result<Lut> parse(std::string_view text);
};

// ---- pixel stages -------------------------------------------------------------

// Whether each stage applies to a set of effects.
bool view_applies(const View& view);
bool blur_applies(float blur);
bool any_applies(const Effects& effects);

// Writes the cropped, zoomed and panned picture of `src` into `dst` (same
// size; cleared to transparent first).
void view(std::span<const uint8_t> src, std::span<uint8_t> dst, uint32_t width, uint32_t height,
          const View& v);
// Colour correction (when enabled) then the LUT (when given), in one pass.
void color(std::span<uint8_t> buf, uint32_t width, uint32_t height, const ColorCorrection& cc,
           const Lut* lut);
// The same reading the picture from `src` (the same size as `dst`, or `dst` itself).
void color_into(std::span<const uint8_t> src, std::span<uint8_t> dst, uint32_t width, uint32_t height,
                const ColorCorrection& cc, const Lut* lut);
void chroma(std::span<uint8_t> buf, uint32_t width, uint32_t height, const ChromaKey& key);
// One box-blur pass of radius r along rows (horizontal) or columns. `scratch`
// is a reusable copy buffer (resized as needed).
void box_pass(std::span<uint8_t> buf, uint32_t width, uint32_t height, uint32_t radius, bool horizontal,
              std::vector<uint8_t>& scratch);
// The same pass reading `src` and writing `dst` (same size, not overlapping).
void box_pass_into(std::span<const uint8_t> src, std::span<uint8_t> dst, uint32_t width, uint32_t height,
                   uint32_t radius, bool horizontal);
// The blur: horizontal then vertical passes, three times, of radius r, of
// the picture in `src` into `dst` (same size); `src` is used as scratch and
// left with no meaningful content. With `then_key`, the result is then keyed
// as chroma() would (rows keyed while they are still in cache).
void blur(std::span<uint8_t> src, std::span<uint8_t> dst, uint32_t width, uint32_t height, uint32_t radius,
          const ChromaKey* then_key = nullptr);
// The colour stage (as color_into, from `src`), then the blur and the key
// (as blur) into `dst`, with no picture in between where the processor
// allows: the colour rides on the blur's first pass, band by band.
// `scratch` is a buffer of the same size, left with no meaningful content.
void color_blur(std::span<const uint8_t> src, std::span<uint8_t> scratch, std::span<uint8_t> dst,
                uint32_t width, uint32_t height, const ColorCorrection& cc, const Lut* lut, uint32_t radius,
                const ChromaKey* then_key = nullptr);
// The blur radius for a picture height: round(blur x H / 1080), at least 1
// and at most kMaxBlurRadius (a stored blur has no upper bound; a radius of
// millions would stall the mixer for minutes in one pass).
inline constexpr uint32_t kMaxBlurRadius = 2048;
uint32_t blur_radius(float blur, uint32_t height);

}  // namespace tavlin_1::engine::effects
