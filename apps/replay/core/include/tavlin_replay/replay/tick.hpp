#pragma once
// One tick of the playout loop and its pacing. A tick records every
// camera, plans both channels, plays each one (picture, sound, outputs,
// listener) and publishes what the window's monitors show.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "tavlin_replay/replay/shared.hpp"

namespace tavlin_3::replay {

// The playout thread's private state, kept across ticks.
struct TickState {
  explicit TickState(const ReplaySettings& s);
  uint32_t width, height, fps;
  std::chrono::nanoseconds period;
  FramePtr black;
  size_t spf;  // stereo sample frames per tick
  uint32_t thumb_w, thumb_h, monitor_w, monitor_h;
  struct ChannelRender;
  std::unique_ptr<ChannelRender> render[2];
  ~TickState();
  // Scratch kept across ticks so no tick allocates its maps and buffers.
  std::vector<float> chunk;
  std::array<std::vector<float>, 2> sound;
};

// One tick of the playout loop (everything but the pacing).
void run_tick(Shared& shared, TickState& state);

// Pacing on the monotonic clock: the deadline after a tick that ended at
// `now`. A deadline still ahead is slept to; one passed by more than three
// periods is reset to now (the backlog is dropped); one passed by less
// starts the next tick at once.
struct Pace {
  std::chrono::steady_clock::time_point deadline;
  bool sleep;
};
Pace next_deadline(std::chrono::steady_clock::time_point deadline, std::chrono::steady_clock::time_point now,
                   std::chrono::nanoseconds period);

}  // namespace tavlin_3::replay
