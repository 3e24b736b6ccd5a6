#pragma once
// What one channel plays and how it moves: the channel's play state, the
// plan of what it shows and sounds on one tick, and step_channel(), which
// advances a channel by one tick. The engine's transport calls (shuttle,
// jump, marks, ...) change a PlayState under its channel lock.
#include <cstdint>
#include <optional>

#include "tavlin_replay/playlist/cursor.hpp"

namespace tavlin_3::replay {

using playlist::Cursor;
using playlist::PlayItem;

// What a channel plays from: the live buffer (absolute tick indexes) or a
// saved moment (frame offsets).
struct Source {
  enum class Kind : uint8_t { Live, Event };
  Kind kind = Kind::Live;
  uint64_t id = 0;  // Event only

  static Source live() { return {}; }
  static Source event(uint64_t id) { return {Kind::Event, id}; }
  bool is_live() const { return kind == Kind::Live; }
  bool is_event() const { return kind == Kind::Event; }
  friend bool operator==(const Source& a, const Source& b) {
    return a.kind == b.kind && (a.kind == Kind::Live || a.id == b.id);
  }
};

struct PlayState {
  Source source;
  std::optional<uint64_t> camera;
  std::optional<uint64_t> mark_in;
  std::optional<uint64_t> mark_out;
  std::optional<Cursor> playlist;
  double position = 0.0;  // tick index (Live) or offset (Event)
  uint64_t length = 0;    // frames of the moment (Event)
  float speed = 0.5f;     // frames per tick; negative plays backwards
  float target = 0.5f;
  bool live = true;
  bool playing = false;
  bool blend = true;
  bool ramp = true;
  bool quad = false;
};

struct PlanLayer {
  Source source;
  uint64_t camera = 0;
  double position = 0.0;
  friend bool operator==(const PlanLayer&, const PlanLayer&) = default;
};

// What one channel shows and sounds on one tick.
struct FramePlan {
  std::optional<uint64_t> camera;
  std::optional<PlanLayer> first;
  std::optional<PlanLayer> second;
  float mix = 0.0f;
  float speed = 0.0f;
  bool live = false;
  bool quad = false;
  bool blend = false;
  bool sound = false;
};

// Advances one channel by one tick (its lock held by the caller): `t` is
// the tick being played, `oldest` the oldest tick the live buffer reaches.
FramePlan step_channel(PlayState& state, uint64_t t, uint64_t oldest, uint32_t fps);

}  // namespace tavlin_3::replay
