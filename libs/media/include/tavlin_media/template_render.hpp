#pragma once
// Drawing templates: one sprite per layer (with the process-wide caches
// SPRITES, STRIPS and IMAGES) and the timeline renderer that animates and
// composites them into a frame of any size.
//
// Layer geometry is authored on the 1920 x 1080 canvas; an output of
// width x height scales x and widths by width / 1920 and every other length
// by height / 1080.
//
// Threads: render_timeline and layer_sprite may run on many threads at once.
// The caches and the text engine TEXT each have their own mutex and a thread
// never holds two of them: a lookup copies the handle out and unlocks before
// anything is built, and the insertion locks again.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavlin_media/frame.hpp"
#include "tavlin_media/kernels.hpp"
#include "tavlin_media/template.hpp"

namespace tavlin_media {

// The moment a template is drawn at.
struct Timing {
  std::optional<float> since_shown;   // s since shown; none = drawn fully shown (a still)
  std::optional<float> since_hidden;  // s since taken off; none while on
  int64_t now_ms = 0;                 // wall clock for clocks, ms since the epoch
};

}  // namespace tavlin_media

namespace tavlin_media::template_ {

using tavlin_media::Timing;

// A ticker's rasterised period.
struct Strip {
  FramePtr image;
  uint64_t pad = 0;  // transparent margin on every side, px
  float width = 1;   // advance of one period, px (>= 1)
  float height = 0;  // shaped height of the strip text, px
};

// Cached layer sprites by sprite_key. Emptied before an insertion when it
// holds more than kSpriteLimit entries.
inline constexpr size_t kSpriteLimit = 400;
struct SpriteCache {
  std::optional<Sprite> get(uint64_t key) const;
  void insert(uint64_t key, Sprite sprite) const;
  size_t size() const;
  void clear() const;
};
inline constexpr SpriteCache SPRITES{};

// Ticker strips by sprite_key, emptied before an insertion above kStripLimit.
inline constexpr size_t kStripLimit = 32;
struct StripCache {
  std::optional<Strip> get(uint64_t key) const;
  void insert(uint64_t key, Strip strip) const;
  size_t size() const;
  void clear() const;
};
inline constexpr StripCache STRIPS{};

// Decoded pictures, keyed by path together with the file's modification time
// and size, so an edited file is read again and a file that was missing is
// retried on the next draw. Bounded by entry count and bytes (least recently
// used pictures go first). Files are read and decoded with no lock held.
inline constexpr size_t kImageLimit = 64;
inline constexpr uint64_t kImageBytesLimit = uint64_t(256) << 20;
struct FileStamp {
  int64_t mtime_ns = 0;
  uint64_t size = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};
// The file's stamp, or nothing when it cannot be looked at (missing).
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);
struct ImageCache {
  // The picture at `path` as it is on disk now; null when the file is
  // missing or cannot be decoded (a file that fails to decode is not read
  // again until it changes).
  FramePtr load(const std::filesystem::path& path) const;
  // The same with a stamp the caller already took.
  FramePtr load(const std::filesystem::path& path, FileStamp stamp) const;
  size_t size() const;
  uint64_t bytes() const;  // pixel bytes held
  void clear() const;
};
inline constexpr ImageCache IMAGES{};

// SipHash-1-3 (keys 0) over: the kind's compact JSON and 0xFF; 4 as u64 LE and
// the bounds' four f32 bit patterns LE; the text and 0xFF; width and height as
// u32 LE. Name, visibility and animations do not count.
uint64_t sprite_key(const Layer& layer, std::string_view text, uint32_t width, uint32_t height);
// SipHash with c compression and d finalisation rounds (1, 3 for keys).
uint64_t siphash(std::string_view bytes, uint64_t k0, uint64_t k1, int c_rounds, int d_rounds);

// The layer alone at output resolution, or nothing when it draws nothing now.
std::optional<Sprite> layer_sprite(const Layer& layer, const FieldValues& values, const Timing& timing,
                                   uint32_t width, uint32_t height);

// A Rect layer's box (output px, w > 0 and h > 0) filled with its shape;
// sy scales radius and border.
std::optional<Sprite> shape_sprite(const kind::Rect& rect, float x, float y, float w, float h, float sy);

// Left edges (output px) of the copies of a ticker period that overlap the
// box at travelled distance `offset`; at most 201.
std::vector<float> ticker_positions(TickerDirection direction, float x, float box_width, float period_width,
                                    float content_width, float offset);
// The items of a ticker text: split at '\n' and '|', trimmed, blanks dropped.
std::vector<std::string> ticker_strip(std::string_view text);
using tavlin_media::ticker_separator;

// The template with its field values into a new transparent width x height
// frame at the moment `timing`. Never fails.
Frame render_timeline(const Template& t, const FieldValues& values, uint32_t width, uint32_t height,
                      const Timing& timing);
// The same drawn into `out`, which ends up width x height. When `out`
// already has that size (a render loop that keeps its output frame from one
// call to the next) its bytes are drawn over whole, with no allocation and
// no separate clearing pass; otherwise it is replaced by a new frame.
void render_timeline_into(Frame& out, const Template& t, const FieldValues& values, uint32_t width,
                          uint32_t height, const Timing& timing);
// Fully shown, no animation, clocks at the current time.
Frame render(const Template& t, const FieldValues& values, uint32_t width, uint32_t height);

// How often a thread took one of TEXT, SPRITES, STRIPS, IMAGES while holding
// another (0 in a correct build).
uint64_t lock_nesting_violations();

}  // namespace tavlin_media::template_
