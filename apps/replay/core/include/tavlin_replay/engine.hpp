#pragma once
// The replay engine: one shared block of separately locked parts, the
// playout thread "replay" that records every camera and plays channels A
// and B once per frame, and the short control calls the window makes.
//
// Lock order inside one tick: cameras, channel A, channel B, outputs,
// listener, last_frames, monitor, each taken alone except that the cameras'
// lock is held while each input's frame and sound locks are taken and
// while storing. Whenever both channel locks are held, A is taken first.
// head, running, two_channels and sync_b are atomics read without locks.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "tavlin_media/frame.hpp"
#include "tavlin_media/input.hpp"
#include "tavlin_media/output.hpp"
#include "tavlin_media/source_kind.hpp"
#include "tavlin_replay/events.hpp"
#include "tavlin_replay/listen.hpp"
#include "tavlin_replay/playlist.hpp"
#include "tavlin_replay/session.hpp"
#include "tavlin_replay/settings.hpp"
#include "tavlin_replay/store.hpp"

namespace tavlin_3::jpeg {
class Encoder;
}

namespace tavlin_3::replay {

using tavlin_media::Frame;
using tavlin_media::FramePtr;
using tavlin_media::SourceKind;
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

struct Monitor {
  std::map<uint64_t, FramePtr> thumbs;
  std::map<uint64_t, float> levels;
  uint64_t serial = 0;
  std::array<FramePtr, 2> frames;
  std::array<float, 2> meters{0.0f, 0.0f};
};

// Per-camera sound capture, used only by the playout thread.
struct AudioCapture {
  std::vector<float> pending;  // taken from the input, not stored yet (front = oldest)
  size_t pending_start = 0;    // consumed prefix of pending
  size_t per_tick = 3200;      // 2 * (48000 / fps)
  uint32_t empty_ticks = 0;
  uint32_t fps = 30;
  bool primed = false;
  std::vector<float> scratch;  // reused for draining the input

  explicit AudioCapture(uint32_t fps = 30);
  size_t pending_size() const { return pending.size() - pending_start; }
  // Appends newly taken sound, then yields this tick's chunk (per_tick
  // samples, zero padded) into `chunk`, or false when there is none.
  bool capture(std::span<const float> taken, std::vector<float>& chunk);
};

struct Camera {
  std::string name;
  AudioCapture audio;
  SourceKind source;
  tavlin_media::input::InputPtr runtime;
  store::StorePtr store;
  uint64_t id = 0;
  std::unique_ptr<jpeg::Encoder> encoder;
  bool has_audio = false;
  // Our own problem with the camera (disk cache, JPEG encoder). Also put
  // into the input's error slot; kept here because an input that starts
  // cleanly clears that slot.
  std::optional<std::string> error;

  Camera();
  ~Camera();
  Camera(Camera&&) noexcept;
  Camera& operator=(Camera&&) noexcept;
};

struct CameraInfo {
  std::string name;
  std::optional<std::string> error;
  uint64_t id = 0;
  bool has_audio = false;
};

struct ExportKey {
  enum class Kind : uint8_t { Moment, Reel };
  Kind kind = Kind::Reel;
  uint64_t id = 0;  // Moment only
  static ExportKey moment(uint64_t id) { return {Kind::Moment, id}; }
  static ExportKey reel() { return {}; }
  friend auto operator<=>(const ExportKey&, const ExportKey&) = default;
};

struct ExportState {
  enum class Kind : uint8_t { Running, Done, Failed };
  Kind kind = Kind::Running;
  float progress = 0.0f;  // Running
  std::string text;       // Done: the path; Failed: the error
  friend bool operator==(const ExportState&, const ExportState&) = default;
};



struct OutputEntry {
  uint64_t id = 0;
  size_t channel = 0;
  std::unique_ptr<tavlin_media::output::Output> output;
};

struct OutputInfo {
  tavlin_media::output::OutputStatus status;
  uint64_t id = 0;
};

// The outcome of the newest still picture job.
struct StillState {
  enum class Kind : uint8_t { Writing, Done, Failed };
  Kind kind = Kind::Writing;
  std::string path;
  std::string error;  // Failed
};

struct Shared {
  explicit Shared(ReplaySettings s) : settings(std::move(s)) {}

  const ReplaySettings settings;
  std::optional<fs::path> session_dir;        // disk on only
  std::optional<std::string> session_error;   // the cache root was refused

  std::mutex cameras_lock;  // guards cameras (and each camera's fields)
  std::vector<Camera> cameras;

  std::atomic<uint64_t> head{0};  // ticks begun

  std::mutex channel_locks[2];  // channel_locks[i] guards channels[i]
  PlayState channels[2];

  std::mutex outputs_lock;  // guards outputs
  std::vector<OutputEntry> outputs;

  std::mutex library_lock;  // guards library
  events::Library library = events::Library::make();

  std::mutex monitor_lock;  // guards monitor
  Monitor monitor;

  std::mutex last_frames_lock;  // guards last_frames
  std::array<FramePtr, 2> last_frames;

  std::mutex exports_lock;  // guards exports, export_jobs
  std::map<ExportKey, ExportState> exports;
  std::map<ExportKey, uint64_t> export_jobs;  // newest job number per key
  uint64_t export_seq = 0;
  std::optional<StillState> still;
  uint64_t still_seq = 0;  // newest still job

  std::mutex listener_lock;  // guards listener
  std::optional<std::pair<size_t, std::unique_ptr<Listener>>> listener;

  std::atomic<bool> running{true};
  std::atomic<bool> two_channels{true};
  std::atomic<bool> sync_b{false};

  // The window (in ticks) the live buffer may reach back: buffer_secs, or
  // with the disk on max(buffer_secs, disk_minutes * 60), times fps.
  uint64_t window_ticks() const;
  // The live point of the control calls: head - 2, floored at 0.
  uint64_t live_point() const;
};

inline size_t channel_index(size_t channel) { return channel == 0 ? 0 : 1; }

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

// Advances one channel by one tick (its lock held by the caller).
FramePlan step_channel(PlayState& state, uint64_t t, uint64_t oldest, uint32_t fps);

// One row of the moments panel.
struct EventInfo {
  std::string name;
  std::vector<std::string> tags;
  std::vector<std::pair<uint64_t, std::string>> angles;  // (camera id, camera name)
  std::string time;                                      // "%H:%M:%S", local
  std::optional<ExportState> export_state;
  std::chrono::duration<double> duration{0};
  uint64_t id = 0;
  uint64_t camera = 0;
  uint64_t start = 0;
  uint64_t length = 0;
  uint8_t rating = 0;
};

struct EngineOptions {
  bool start_thread = true;  // tests drive ticks themselves with tick()
  uint32_t pid = 0;          // 0: this process
  // Bytes of memory still available; empty: MemAvailable of /proc/meminfo.
  std::function<uint64_t()> available_memory;
  // Which GStreamer elements exist, for the export's encoder choice.
  tavlin_media::output::FactoryLookup factories;
};

// An SRT address as the output pipeline gets it: one without a host
// ("srt://:9200?...") listens on 127.0.0.1 only; anything else is kept.
std::string output_address(std::string_view url);

// MemAvailable of /proc/meminfo (else free pages), in bytes.
uint64_t available_memory();
// Stops channels A and B from using a moment that is gone: back to live.
void stop_using_event(Shared& shared, uint64_t id);

class ReplayEngine {
 public:
  explicit ReplayEngine(ReplaySettings settings, EngineOptions options = {});
  ~ReplayEngine();
  ReplayEngine(const ReplayEngine&) = delete;
  ReplayEngine& operator=(const ReplayEngine&) = delete;

  // One tick on the caller's thread (engines made without their thread).
  void tick();

  PlayState play_state(size_t channel) const;
  Monitor monitor() const;
  ReplaySettings settings() const { return shared_->settings; }
  std::pair<uint64_t, uint64_t> buffer_range() const;
  void select_camera(size_t channel, uint64_t camera);
  const std::shared_ptr<Shared>& shared() const { return shared_; }
  bool has_thread() const { return thread_.joinable(); }

  // Transport.
  void shuttle(size_t channel, int32_t step);
  void set_speed(size_t channel, float speed);
  void nudge_speed(size_t channel, float delta);
  void toggle_play(size_t channel);
  void pause(size_t channel);
  void jump(size_t channel, float seconds);
  void clamp(size_t channel);
  void scrub(size_t channel, float fraction);
  void go_live(size_t channel);
  void mark_in(size_t channel);
  void mark_out(size_t channel);
  void clear_marks(size_t channel);
  void toggle_ramp(size_t channel);
  void toggle_blend(size_t channel);
  void toggle_quad(size_t channel);

  // Moments and playlists.
  std::vector<PlayItem> event_items(const std::vector<uint64_t>& ids, std::optional<uint64_t> camera) const;
  void play_event(size_t channel, uint64_t id);
  void play_all_angles(size_t channel, uint64_t id);
  void play_playlist(size_t channel, const std::vector<uint64_t>& ids, playlist::Transition transition);
  void start_playlist(size_t channel, Cursor cursor);

  // Moments and lists.
  bool save_event(size_t channel);
  bool save_last(size_t channel, uint32_t seconds);
  bool save_range(size_t channel, uint64_t first, uint64_t last);
  std::vector<EventInfo> events(uint64_t list, std::string_view search, uint8_t min_rating) const;
  std::vector<events::ListInfo> lists() const;
  void set_rating(uint64_t id, uint8_t stars);
  void set_tags(uint64_t id, std::string_view text);
  void rename_event(uint64_t id, std::string name);
  void delete_event(uint64_t id);
  void shift_event(uint64_t id, int64_t delta);
  void set_event_camera(uint64_t id, uint64_t camera);
  void copy_event_to(uint64_t id, uint64_t list);
  void move_event_to(uint64_t id, uint64_t list);
  void move_event_onto(uint64_t id, uint64_t target);
  std::optional<uint64_t> add_list();
  void remove_list(uint64_t id);
  void rename_list(uint64_t id, std::string name);
  uint64_t active_list() const;
  void set_active_list(uint64_t id);

  // Export and stills.
  void export_event(uint64_t id, const fs::path& path, bool smooth, float speed);
  void export_playlist(const std::vector<uint64_t>& ids, bool fade, const fs::path& path, bool smooth, float speed);
  void export_(ExportKey key, Cursor cursor, const fs::path& path, bool smooth, float speed);
  std::optional<ExportState> export_state(ExportKey key) const;
  bool save_still(size_t channel, const fs::path& path);
  std::optional<StillState> still_state() const;

  // Outputs and listening.
  tavlin::Result<uint64_t> start_output(size_t channel, tavlin_media::output::OutputTarget target);
  void stop_output(uint64_t id);
  std::vector<OutputInfo> outputs();
  tavlin::Result<void> listen(bool on, size_t channel);
  std::optional<size_t> listening() const;

  // Cameras.
  bool add_camera(std::string name, SourceKind source);
  void remove_camera(uint64_t id);
  std::vector<std::pair<std::string, SourceKind>> camera_configs() const;
  std::vector<CameraInfo> cameras() const;
  // Adds a camera around an already running input (tests, and the same
  // path add_camera takes after starting its input).
  bool add_camera_with(std::string name, SourceKind source, tavlin_media::input::InputPtr runtime);

 private:
  // Leaves live / turns a playlist into a single moment (lock held).
  static void leave_live(PlayState& s, uint64_t live_point);
  static void playlist_to_moment(PlayState& s);
  uint64_t take_id() { return ++next_id_; }

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
  uint64_t next_id_ = 1;
  std::unique_ptr<SessionUse> session_;
  std::unique_ptr<TickState> manual_;
  std::function<uint64_t()> available_memory_;
  tavlin_media::output::FactoryLookup factories_;
  // The channel's end tick for saving: the newest recorded tick when live
  // or playing a moment, else the position.
  uint64_t end_tick(size_t channel) const;  // tick() state for engines without a thread
  // Channel stop on moments removed from the library.
  friend void stop_using_event(Shared& shared, uint64_t id);
};

}  // namespace tavlin_3::replay
