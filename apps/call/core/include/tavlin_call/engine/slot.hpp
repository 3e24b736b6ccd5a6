#pragma once
// One of the eight guest slots as the engine keeps it, behind the slots
// lock (engine/shared.hpp), and its chat lines.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tavlin_call/engine/deps.hpp"
#include "tavlin_call/media/guest_peer.hpp"

namespace call::engine {

// How long an admitted guest's SRT output runs on after the guest left.
inline constexpr std::chrono::seconds REJOIN_PERIOD{120};

struct ChatLine {
  std::string text;
  std::string time;  // "%H:%M" local
  bool from_host = false;
  friend bool operator==(const ChatLine&, const ChatLine&) = default;
};

// A stopped recording that finished: complete, or failed (its text is then
// the slot's record error).
struct RecordingEnd {
  uint8_t slot = 0;
  bool complete = false;
  friend bool operator==(const RecordingEnd&, const RecordingEnd&) = default;
};

// The local time of a new chat line, "%H:%M".
std::string now_hm();

struct Slot {
  std::vector<ChatLine> chat;
  std::optional<std::string> guest_name;
  std::optional<std::string> output_error;
  // Why the slot's last peer could not be built; cleared once a later peer
  // of the slot connects.
  std::optional<std::string> peer_error;
  std::optional<std::string> record_error;
  std::shared_ptr<GuestOutput> output;
  std::shared_ptr<GuestOutput> recording;
  // Stopped recordings still writing their file; each leaves once its
  // status is Stopped (a complete file) or Failed (the record error).
  std::vector<std::shared_ptr<GuestOutput>> finishing;
  Instant peer_started{};
  std::optional<Instant> rejoin_until;
  std::optional<Instant> joined_at;
  FramePtr placeholder;
  std::shared_ptr<media::GuestPeer> peer;
  std::pair<float, float> levels{0.0f, 0.0f};
  // The last stopped SRT output, kept until it has released its port.
  std::shared_ptr<GuestOutput> last_output;
  uint64_t unread = 0;
  bool admitted = false;
  bool muted = false;
  bool screen = false;
  // What was taken out under the slots lock; SlotsLock hands it to the
  // reaper after unlocking.
  std::vector<std::shared_ptr<void>> trash;

  // The guest's connection went away. keep: an admitted guest's SRT output
  // runs on until now + 120 s.
  void guest_left(bool keep, Instant now);
  // Drops the peer error once the slot's current peer is connected.
  void forget_peer_error();
  // Stops the recording and keeps it among the finishing ones.
  void stop_recording();
};

}  // namespace call::engine
