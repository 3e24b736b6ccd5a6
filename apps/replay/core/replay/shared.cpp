// The shared block's own rules: its cameras, the live buffer's window and
// live point, and dropping a moment that is gone from both channels.
#include "tavlin_replay/replay/shared.hpp"

#include <algorithm>

#include "tavlin/util.hpp"
#include "tavlin_replay/jpeg/encoder.hpp"

namespace tavlin_3::replay {

Camera::Camera() = default;
Camera::~Camera() = default;
Camera::Camera(Camera&&) noexcept = default;
Camera& Camera::operator=(Camera&&) noexcept = default;

uint64_t Shared::window_ticks() const {
  uint64_t secs = settings.buffer_secs;
  if (settings.disk) secs = std::max<uint64_t>(secs, uint64_t(settings.disk_minutes) * 60);
  return secs * settings.fps;
}

uint64_t Shared::live_point() const { return tavlin::saturating_sub<uint64_t>(head.load(), 2); }

void stop_using_event(Shared& shared, uint64_t id) {
  for (size_t i = 0; i < 2; ++i) {
    std::lock_guard lock(shared.channel_locks[i]);
    PlayState& s = shared.channels[i];
    bool uses = s.source == Source::event(id);
    if (s.playlist) {
      uses = uses || std::any_of(s.playlist->items.begin(), s.playlist->items.end(),
                                 [&](const PlayItem& item) { return item.event == id; });
    }
    if (uses) {
      s.source = Source::live();
      s.live = true;
      s.playlist.reset();
    }
  }
}

}  // namespace tavlin_3::replay
