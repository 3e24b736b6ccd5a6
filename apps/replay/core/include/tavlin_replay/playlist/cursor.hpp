#pragma once
// The playlist cursor: counts frames through a list of saved moments, with
// cuts or cross-fades between them. Knows nothing of pictures or sound.
#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

namespace tavlin_3::playlist {

struct PlayItem {
  uint64_t event = 0;   // moment id
  uint64_t camera = 0;  // the angle to show
  uint64_t frames = 0;  // the moment's length
  friend bool operator==(const PlayItem&, const PlayItem&) = default;
};

enum class Transition : uint8_t { Cut, Fade };

struct CursorPhase {
  struct Single {
    friend bool operator==(const Single&, const Single&) = default;
  };
  struct Fading {
    double next_offset = 0.0;  // position in the next item, frames
    uint32_t fade_ticks = 0;   // ticks since the fade began
    friend bool operator==(const Fading&, const Fading&) = default;
  };
};
using Phase = std::variant<CursorPhase::Single, CursorPhase::Fading>;

struct Cursor {
  Phase phase = CursorPhase::Single{};
  std::vector<PlayItem> items;
  size_t index = 0;
  double offset = 0.0;       // position in the current item, frames
  uint32_t fade_frames = 0;  // requested fade length; 0 means cuts
  // Set when the last item is done: the cursor stays on its last frame and
  // every further advance() answers false.
  bool ended = false;

  bool fading() const { return std::holds_alternative<CursorPhase::Fading>(phase); }
  const CursorPhase::Fading* fade() const { return std::get_if<CursorPhase::Fading>(&phase); }
  bool valid() const { return index < items.size(); }
  // Overlap of the fade from item i to i + 1: min(frames(i)/2, fade_frames,
  // frames(i+1)/2); 0 when there is no next item.
  uint64_t overlap(size_t i) const;

  // One tick at `speed` frames per tick; false once the playlist has ended.
  bool advance(double speed);
  // Ticks the playlist lasts at `speed`, counting the tick on which it ends.
  uint64_t total_frames(double speed) const;

  friend bool operator==(const Cursor&, const Cursor&) = default;
};

// Fade length of a playlist: half a second of frames, rounded half away
// from zero, saturating at the u32 range; 0 for cuts.
uint32_t fade_frames_for(Transition transition, uint32_t fps);

}  // namespace tavlin_3::playlist
