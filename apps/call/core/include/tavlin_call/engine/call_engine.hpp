#pragma once
// The call session as the window drives it: eight guest slots, the live
// settings, the return source and host microphone, the network (hub and
// signalling client), the mixer thread and the guests' outputs. The block
// the threads share, with its lock rules, is engine/shared.hpp.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tavlin_call/engine/deps.hpp"
#include "tavlin_call/engine/shared.hpp"
#include "tavlin_call/engine/slot.hpp"
#include "tavlin_call/media/guest_peer.hpp"
#include "tavlin_call/media/real_deps.hpp"
#include "tavlin_call/settings/config.hpp"
#include "tavlin_media/source_kind.hpp"

namespace call::network {
class Network;
}

namespace call::engine {

// The top of a guest's volume slider.
inline constexpr float MAX_VOLUME = 1.4f;

struct MicState {
  std::optional<std::string> error;
  bool muted = false;
  std::pair<float, float> levels{0.0f, 0.0f};
};

struct SlotInfo {
  std::string link;
  std::string custom_name;
  settings::ReturnFeed feed;
  bool hears_show = true;
  settings::Quality quality = settings::Quality::Standard;
  std::optional<std::string> name;
  std::optional<std::string> srt_url;
  std::optional<std::string> error;
  std::optional<std::string> record_error;
  std::optional<media::PeerStats> stats;
  std::optional<Clock::duration> connected_for;
  std::optional<Clock::duration> recording_for;
  std::pair<float, float> levels{0.0f, 0.0f};
  uint64_t unread = 0;
  float volume = 1.0f;
  bool waiting = false;
  bool muted = false;
  bool talking = false;
  bool screen = false;
  std::optional<media::LinkState> link_state;
};

class CallEngine {
 public:
  explicit CallEngine(settings::CallConfig config, EngineDeps deps = media::real_deps());
  // The loaded settings; what loading had to say (a file kept aside, a
  // failed first save) waits in take_notices() with the later notices.
  explicit CallEngine(settings::Loaded loaded, EngineDeps deps = media::real_deps());
  ~CallEngine();
  CallEngine(const CallEngine&) = delete;
  CallEngine& operator=(const CallEngine&) = delete;

  const std::shared_ptr<Shared>& shared() const { return shared_; }

  std::vector<SlotInfo> slots();
  ServerStatus status();
  Thumbs thumbs();
  settings::CallConfig config();
  void update_config(const settings::CallConfig& working);
  // update_config plus what the window does after the settings dialog: a
  // network restart when a network field changed or networking is stopped,
  // SRT outputs restarted when srt_enabled, srt_base_port or full_hd changed.
  void apply_settings(const settings::CallConfig& working);
  std::optional<std::string> return_error();
  MicState mic_state();
  std::vector<ChatLine> chat(uint8_t slot);
  void send_chat(uint8_t slot, std::string_view text);
  void accept(uint8_t slot);
  void reject(uint8_t slot);
  void kick(uint8_t slot);
  void rename(uint8_t slot, std::string_view text);
  void new_link(uint8_t slot);
  void reconnect(uint8_t slot);
  void set_feed(uint8_t slot, settings::ReturnFeed feed);
  void set_hears_show(uint8_t slot, bool on);
  // The guest's volume, 0..1.4 (gain = volume²), used by the mixer from
  // its next tick; not saved (a slider sends many). save_settings() saves.
  void set_volume(uint8_t slot, float volume);
  void save_settings();
  void toggle_mute(uint8_t slot);
  void set_talkback(std::optional<uint8_t> slot);
  void mute_guest_mic(uint8_t slot);
  void set_microphone(std::optional<std::string> name);
  void set_return_source(tavlin_media::SourceKind kind);
  void set_quality(uint8_t slot, settings::Quality quality);
  void set_waiting_room(bool on);
  void toggle_mic_muted();
  // Texts for the window since the last call: what loading the settings
  // found, failed saves.
  std::vector<std::string> take_notices();
  // Recordings that were stopped and have finished since the last call.
  std::vector<RecordingEnd> take_recording_ends();
  void clear_unread(uint8_t slot);
  std::optional<uint8_t> talkback();
  // Whether any slot holds a recording, running or failed.
  bool any_recording();
  // The address guests open, from the LAN address found at the last
  // network start (never looked up here).
  std::string invite_base();

  void start_network();
  void halt_network(bool keep_outputs);
  bool network_running() const;

  void start_recording(uint8_t slot);
  void stop_recording(uint8_t slot);
  void record_all(bool on);
  void restart_outputs(bool full);

 private:
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<network::Network> network_;
  std::thread mixer_;
};

}  // namespace call::engine
