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

// The local time of a new chat line, "%H:%M".
std::string now_hm();

struct Slot {
  std::vector<ChatLine> chat;
  std::optional<std::string> guest_name;
  std::optional<std::string> output_error;
  std::optional<std::string> record_error;
  std::shared_ptr<GuestOutput> output;
  std::shared_ptr<GuestOutput> recording;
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
};

}  // namespace call::engine
