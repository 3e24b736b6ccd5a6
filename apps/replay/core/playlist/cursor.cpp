/*
 * Steps a play position through a list of items, one tick per call, with cuts or cross-fades
 * between neighbours. advance() moves the offset by the speed and switches the phase between
 * Single and Fading, asking overlap() how long two neighbours may share the picture.
 * total_frames() counts ticks by running a fresh cursor through the same advance(), so the count
 * follows the same rules as playing.
 */
#include "tavlin_replay/playlist/cursor.hpp"

#include <algorithm>
#include <cmath>

#include "tavlin/util.hpp"

namespace tavlin_3::playlist {

// Taking at most half of each item keeps the fade into an item clear of the fade out of it. Items
// of 20 and 100 frames with fade_frames 25 give min(10, 25, 50) = 10.
uint64_t Cursor::overlap(size_t i) const {
  if (i + 1 >= items.size()) return 0;
  return std::min({items[i].frames / 2, uint64_t(fade_frames), items[i + 1].frames / 2});
}

bool Cursor::advance(double speed) {
  if (ended || index >= items.size()) return false;
  // The floor keeps a zero or negative speed moving, so the loop in total_frames() comes to an
  // end.
  const double step = std::max(speed, 0.01);
  const double len = double(items[index].frames);
  offset += step;
  const bool done = offset >= len;
  if (index + 1 < items.size()) {
    if (auto* f = std::get_if<CursorPhase::Fading>(&phase)) {
      f->next_offset += step;
      f->fade_ticks += 1;
      if (done) {
        // The next item has been running in next_offset during the fade, so it goes on from there
        // instead of starting again.
        offset = f->next_offset;
        phase = CursorPhase::Single{};
        index += 1;
      }
      return true;
    }
    const uint64_t d = overlap(index);
    // A fade begins once the ticks left fit in the overlap: with 100 frames, step 1 and d = 10,
    // that is at offset 90.
    if (d != 0 && double(d) >= (len - offset) / step) {
      if (done) {
        phase = CursorPhase::Single{};
        offset = 0.0;
        index += 1;
      } else {
        phase = CursorPhase::Fading{0.0, 1};
      }
    } else if (done) {
      offset = std::max(offset - len, 0.0);
      index += 1;
    }
    return true;
  }
  if (auto* f = std::get_if<CursorPhase::Fading>(&phase)) {
    f->next_offset += step;
    f->fade_ticks += 1;
  }
  if (!done) return true;
  // Rests on the last frame, so the offset still names a picture after the end.
  offset = std::max(len - 1.0, 0.0);
  ended = true;
  return false;
}

uint64_t Cursor::total_frames(double speed) const {
  if (items.empty()) return 1;
  Cursor sim;
  sim.items = items;
  sim.fade_frames = fade_frames;
  uint64_t ticks = 0;
  while (sim.advance(speed)) ++ticks;
  // The picture shown before the first advance counts too: 3 frames at speed 1 give 2 ticks plus
  // 1.
  return 1 + ticks;
}

uint32_t fade_frames_for(Transition transition, uint32_t fps) {
  if (transition == Transition::Cut) return 0;
  return tavlin::round_cast<uint32_t>(double(fps) * 0.5);
}

}  // namespace tavlin_3::playlist
