// A guest slot leaving, and the time of chat lines.
#include "tavlin_call/engine/slot.hpp"

#include <ctime>

#include "tavlin_call/outputs/outputs.hpp"

namespace call::engine {

std::string now_hm() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%H:%M", &tm);
  return buf;
}

void Slot::guest_left(bool keep, Instant now) {
  if (peer) trash.push_back(std::move(peer));
  peer.reset();
  guest_name.reset();
  joined_at.reset();
  screen = false;
  if (keep && admitted) {
    rejoin_until = now + REJOIN_PERIOD;
  } else if (keep && rejoin_until) {
    // Already gone and within its rejoin period: nothing more to end.
  } else {
    rejoin_until.reset();
    outputs::stop_output(*this);
  }
  admitted = false;
}

void Slot::forget_peer_error() {
  if (peer_error && peer && peer->media()->link() == media::LinkState::Connected) peer_error.reset();
}

void Slot::stop_recording() {
  if (!recording) return;
  recording->stop();
  finishing.push_back(std::move(recording));
  recording.reset();
}

}  // namespace call::engine
