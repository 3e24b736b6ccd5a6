#pragma once
// Shared is the block every thread of the call session holds a share of:
// the eight slots, the live settings, the return source and host
// microphone, the senders to the hub, the thumbnails and the status.
//
// Each part has its own mutex, declared right above what it guards. Lock
// rules:
//   - one engine lock at a time; release before taking the next;
//   - config and slots are never held together (copy the settings first);
//   - under the slots lock only a PeerMedia lock and an output's status lock
//     may be taken, in that order;
//   - talkback is taken only after slots is released;
//   - no disk write, pipeline build or teardown under config or slots:
//     peers and outputs are built outside and stored under the lock; what
//     is taken out goes to the reaper thread (SlotsLock does this).
//
// Threads: the window's, call-mixer (mixer::mixer_loop), call-net-0 and
// call-net-1 (the network runtime), call-task (one per long request),
// call-reaper, call-settings, and per guest peer call-peer-bus,
// call-peer-stats and GStreamer's own streaming threads.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tavlin/settings_writer.hpp"
#include "tavlin_call/engine/deps.hpp"
#include "tavlin_call/engine/reaper.hpp"
#include "tavlin_call/engine/slot.hpp"
#include "tavlin_call/network/channel.hpp"
#include "tavlin_call/settings/config.hpp"

namespace call::engine {

namespace status {
struct Stopped {};
struct Connecting {};
struct Online {};
struct Error {
  std::string text;
};
}  // namespace status
using ServerStatus = std::variant<status::Stopped, status::Connecting, status::Online, status::Error>;

struct Thumbs {
  std::vector<FramePtr> pictures = std::vector<FramePtr>(settings::SLOTS);  // 384x216 each
  uint64_t generation = 0;
  FramePtr return_picture;
};

struct Shared {
  explicit Shared(settings::CallConfig config, EngineDeps deps);

  EngineDeps deps;
  Instant now() const { return deps.now(); }

  // The slots lock. Use SlotsLock, which also empties the slots' trash.
  std::mutex slots_mutex;
  std::vector<Slot> slots = std::vector<Slot>(settings::SLOTS);

  std::mutex status_mutex;  // guards status, server_failed
  ServerStatus status = status::Stopped{};
  // The local servers failed: their error stays until networking restarts,
  // whatever the signalling client reports meanwhile.
  bool server_failed = false;

  // The config lock; save_locked() is called with it held.
  std::mutex config_mutex;
  settings::CallConfig config;

  std::mutex return_mutex;
  std::shared_ptr<MediaInput> return_input;

  std::mutex mic_mutex;
  std::shared_ptr<MediaInput> mic_input;

  std::mutex signal_mutex;
  std::shared_ptr<network::SignalChannel> signal_sender;

  std::mutex peer_signal_mutex;
  std::shared_ptr<network::PeerSignalChannel> peer_signal_sender;

  std::mutex thumbs_mutex;
  Thumbs thumbs;

  std::mutex mic_levels_mutex;
  std::pair<float, float> mic_levels{0.0f, 0.0f};

  std::mutex talkback_mutex;
  std::optional<uint8_t> talkback;

  // The LAN address found at the last network start (invite links).
  std::mutex lan_mutex;
  std::optional<std::string> lan_host;

  // Texts for the window: failed saves and the like.
  std::mutex notices_mutex;
  std::vector<std::string> notices;

  // Raised by every network halt: a signalling task of an older run that
  // has not seen its abort yet leaves the slots alone.
  std::atomic<uint64_t> network_generation{0};

  std::atomic<bool> mic_muted{false};
  std::atomic<bool> running{true};

  Reaper reaper;
  tavlin::SettingsWriter writer;  // thread call-settings

  // Hands a copy to the writer (nothing when saving is off); call with
  // config_mutex held, so the saves keep their order.
  void save_locked();
  settings::CallConfig config_copy();
  // From start and halt: also forgets a server failure.
  void set_status(ServerStatus s);
  // From the signalling client: ignored while a server failure shows.
  void set_client_status(ServerStatus s);
  void set_server_error(std::string text);
  ServerStatus get_status();
  void notice(std::string text);
  std::optional<uint8_t> talkback_slot();
  void spawn(std::function<void()> work);
};

// Locks the slots; on release the trash of every slot goes to the reaper.
class SlotsLock {
 public:
  explicit SlotsLock(Shared& shared) : shared_(shared), lock_(shared.slots_mutex) {}
  ~SlotsLock() { release(); }
  std::vector<Slot>& slots() { return shared_.slots; }
  Slot& operator[](uint8_t i) { return shared_.slots[i]; }
  void release();

 private:
  Shared& shared_;
  std::unique_lock<std::mutex> lock_;
};

}  // namespace call::engine
