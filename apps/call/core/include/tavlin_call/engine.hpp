#pragma once
// The call session: eight guest slots, the live settings, the return source
// and host microphone, the network (hub and signalling client), the mixer
// thread and the guests' outputs.
//
// Shared is the block every thread holds a share of. Each part has its own
// mutex, declared right above what it guards. Lock rules:
//   - one engine lock at a time; release before taking the next;
//   - config and slots are never held together (copy the settings first);
//   - under the slots lock only a PeerMedia lock and an output's status lock
//     may be taken, in that order;
//   - talkback is taken only after slots is released;
//   - no disk write, pipeline build or teardown under config or slots:
//     peers and outputs are built outside and stored under the lock; what
//     is taken out goes to the reaper thread (SlotsLock does this).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "call_server/messages.hpp"
#include "tavlin_call/config.hpp"
#include "tavlin_call/peer.hpp"
#include "tavlin_media/frame.hpp"
#include "tavlin_media/output.hpp"
#include "tavlin_media/source_kind.hpp"

namespace call {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;
using tavlin_media::FramePtr;
using tavlin_media::output::OutputStatus;

inline constexpr std::chrono::seconds REJOIN_PERIOD{120};
inline constexpr std::chrono::seconds RESTART_MIN_AGE{3};
inline constexpr std::chrono::seconds FAILED_RESTART_AGE{6};

// An unbounded first-in-first-out queue between threads. Pushing never
// blocks; `wake` (set by the receiver at construction, must not block and
// must not touch the queue) is called after every push.
template <class T>
class Channel {
 public:
  explicit Channel(std::function<void()> wake = {}) : wake_(std::move(wake)) {}
  // `wake` runs under the queue's lock, so once close() has returned it is
  // never called again (its target may then go away).
  void push(T value) {
    std::lock_guard l(mutex_);
    if (closed_) return;
    queue_.push_back(std::move(value));
    if (wake_) wake_();
  }
  std::optional<T> pop() {
    std::lock_guard l(mutex_);
    if (queue_.empty()) return std::nullopt;
    T v = std::move(queue_.front());
    queue_.pop_front();
    return v;
  }
  void close() {
    std::lock_guard l(mutex_);
    closed_ = true;
    queue_.clear();
  }

 private:
  std::mutex mutex_;  // guards queue_, closed_
  std::deque<T> queue_;
  bool closed_ = false;
  const std::function<void()> wake_;
};

using SignalChannel = Channel<call_server::ClientMessage>;
using PeerSignal = std::pair<uint8_t, tavlin::json::Value>;
using PeerSignalChannel = Channel<PeerSignal>;

// A running input as the engine uses it (the return source, the host
// microphone). The real one wraps tavlin_media's InputRuntime.
class MediaInput {
 public:
  virtual ~MediaInput() = default;
  virtual std::optional<std::string> error() const = 0;
  virtual FramePtr latest_frame() const = 0;
  virtual std::pair<float, float> mix_audio(std::span<float> out, float gain) = 0;
  virtual void stop() = 0;
};

// A guest's SRT output or recording. The real one wraps tavlin_media's
// Output (whose destructor waits for its file: drop it on the reaper).
class GuestOutput {
 public:
  virtual ~GuestOutput() = default;
  virtual void push(const FramePtr& frame, std::span<const float> samples) = 0;
  virtual void stop() = 0;
  virtual OutputStatus status() const = 0;
  virtual Instant started() const = 0;
};

struct ChatLine {
  std::string text;
  std::string time;  // "%H:%M" local
  bool from_host = false;
  friend bool operator==(const ChatLine&, const ChatLine&) = default;
};

namespace status {
struct Stopped {};
struct Connecting {};
struct Online {};
struct Error {
  std::string text;
};
}  // namespace status
using ServerStatus = std::variant<status::Stopped, status::Connecting, status::Online, status::Error>;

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
  std::shared_ptr<GuestPeer> peer;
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

struct Thumbs {
  std::vector<FramePtr> pictures = std::vector<FramePtr>(SLOTS);  // 384x216 each
  uint64_t generation = 0;
  FramePtr return_picture;
};

struct MicState {
  std::optional<std::string> error;
  bool muted = false;
  std::pair<float, float> levels{0.0f, 0.0f};
};

struct SlotInfo {
  std::string link;
  std::string custom_name;
  ReturnFeed feed;
  bool hears_show = true;
  Quality quality = Quality::Standard;
  std::optional<std::string> name;
  std::optional<std::string> srt_url;
  std::optional<std::string> error;
  std::optional<std::string> record_error;
  std::optional<PeerStats> stats;
  std::optional<Clock::duration> connected_for;
  std::optional<Clock::duration> recording_for;
  std::pair<float, float> levels{0.0f, 0.0f};
  uint64_t unread = 0;
  float volume = 1.0f;
  bool waiting = false;
  bool muted = false;
  bool talking = false;
  bool screen = false;
  std::optional<LinkState> link_state;
};

// What a new peer is built from.
struct PeerParams {
  uint8_t slot = 0;
  std::vector<call_server::IceServer> ice_servers;
  Quality quality = Quality::Standard;
  uint32_t width = 1280;  // guest pictures are delivered at this size
  uint32_t height = 720;
  std::shared_ptr<PeerSignalChannel> signals;
};

// The seams: what the engine builds things with. Defaults are the real
// GStreamer implementations and the steady clock.
struct EngineDeps {
  std::function<Instant()> now;
  std::function<tavlin::Result<std::shared_ptr<GuestPeer>>(const PeerParams&)> make_peer;
  std::function<tavlin::Result<std::shared_ptr<GuestOutput>>(const tavlin_media::output::OutputTarget&,
                                                             const tavlin_media::output::OutputSettings&)>
      make_output;
  std::function<std::shared_ptr<MediaInput>(const tavlin_media::SourceKind&, uint32_t, uint32_t)> start_input;
  // Where the settings are written; nothing: config_path().
  std::optional<std::filesystem::path> settings_path;
  bool save_settings = true;
  bool run_mixer = true;
  // Detached call-task workers; tests may run the work inline.
  std::function<void(std::function<void()>)> spawn_task;

  static EngineDeps real();
};

// Drops what it is given on its own thread, in order (outputs wait for
// their files, pipelines go to NULL there).
class Reaper {
 public:
  Reaper();
  ~Reaper();
  void drop(std::vector<std::shared_ptr<void>> items);
  // Blocks until everything handed over so far is dropped (tests, teardown).
  void flush();

 private:
  void run();
  std::mutex mutex_;  // guards queue_, busy_, quit_
  std::condition_variable cv_;
  std::deque<std::shared_ptr<void>> queue_;
  bool busy_ = false;
  bool quit_ = false;
  std::thread thread_;
};

// Writes the settings file on its own thread; only the newest pending copy
// is written. Saves are numbered under the config lock so order holds.
class SettingsWriter {
 public:
  using Write = std::function<tavlin::Result<void>(const CallConfig&)>;
  using Failed = std::function<void(std::string)>;
  SettingsWriter(Write write, Failed failed);
  ~SettingsWriter();
  void submit(uint64_t number, CallConfig config);
  void flush();

 private:
  void run();
  const Write write_;
  const Failed failed_;
  std::mutex mutex_;  // guards pending_, written_, busy_, quit_
  std::condition_variable cv_;
  std::optional<std::pair<uint64_t, CallConfig>> pending_;
  uint64_t written_ = 0;
  bool busy_ = false;
  bool quit_ = false;
  std::thread thread_;
};

struct Shared {
  explicit Shared(CallConfig config, EngineDeps deps);

  EngineDeps deps;
  Instant now() const { return deps.now(); }

  // The slots lock. Use SlotsLock, which also empties the slots' trash.
  std::mutex slots_mutex;
  std::vector<Slot> slots = std::vector<Slot>(SLOTS);

  std::mutex status_mutex;  // guards status, server_failed
  ServerStatus status = status::Stopped{};
  // The local servers failed: their error stays until networking restarts,
  // whatever the signalling client reports meanwhile.
  bool server_failed = false;

  // The config lock; save_locked() is called with it held.
  std::mutex config_mutex;
  CallConfig config;
  uint64_t save_number = 0;

  std::mutex return_mutex;
  std::shared_ptr<MediaInput> return_input;

  std::mutex mic_mutex;
  std::shared_ptr<MediaInput> mic_input;

  std::mutex signal_mutex;
  std::shared_ptr<SignalChannel> signal_sender;

  std::mutex peer_signal_mutex;
  std::shared_ptr<PeerSignalChannel> peer_signal_sender;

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
  SettingsWriter writer;

  // Hands a copy to the writer; call with config_mutex held.
  void save_locked();
  CallConfig config_copy();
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

// ---- module functions -------------------------------------------------------

// Queues a message for the hub; dropped while no connection exists.
void send_server(Shared& shared, call_server::ClientMessage message);
// The "state" payload for the slot's guest, when the slot has a peer.
void send_state(Shared& shared, uint8_t slot);
call_server::client::HostJoin host_join(const CallConfig& config);
std::string now_hm();

// Builds a peer outside any lock and stores it (nothing while the peer
// signal channel is closed). A failure becomes the slot's error.
void start_peer(Shared& shared, uint8_t slot);

// SRT outputs: stop_output with the slots lock held; ensure_outputs locks
// on its own: it starts every output that should run and does not, building
// them outside the lock.
void stop_output(Slot& slot);
void ensure_outputs(Shared& shared);
// Whether the slot should have an SRT output now.
bool wants_output(const Slot& slot);
std::string srt_listen_url(uint16_t port);
std::string srt_show_url(uint16_t port);
// The name part of a recording file ("" when nothing is left).
std::string record_path(std::string_view name);
std::string record_file_name(std::string_view local_time, uint8_t slot, std::string_view display_name);

class Network;

class CallEngine {
 public:
  explicit CallEngine(CallConfig config, EngineDeps deps = EngineDeps::real());
  ~CallEngine();
  CallEngine(const CallEngine&) = delete;
  CallEngine& operator=(const CallEngine&) = delete;

  const std::shared_ptr<Shared>& shared() const { return shared_; }

  std::vector<SlotInfo> slots();
  ServerStatus status();
  Thumbs thumbs();
  CallConfig config();
  void update_config(const CallConfig& working);
  // update_config plus what the window does after the settings dialog: a
  // network restart when a network field changed or networking is stopped,
  // SRT outputs restarted when srt_enabled, srt_base_port or full_hd changed.
  void apply_settings(const CallConfig& working);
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
  void set_feed(uint8_t slot, ReturnFeed feed);
  void set_hears_show(uint8_t slot, bool on);
  void set_volume(uint8_t slot, float volume);
  void toggle_mute(uint8_t slot);
  void set_talkback(std::optional<uint8_t> slot);
  void mute_guest_mic(uint8_t slot);
  void set_microphone(std::optional<std::string> name);
  void set_return_source(tavlin_media::SourceKind kind);
  void set_quality(uint8_t slot, Quality quality);
  void set_waiting_room(bool on);
  void toggle_mic_muted();
  // Texts for the window since the last call.
  std::vector<std::string> take_notices();

  void start_network();
  void halt_network(bool keep_outputs);
  bool network_running() const;

  void start_recording(uint8_t slot);
  void stop_recording(uint8_t slot);
  void record_all(bool on);
  void restart_outputs(bool full);

 private:
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<Network> network_;
  std::thread mixer_;
};

}  // namespace call
