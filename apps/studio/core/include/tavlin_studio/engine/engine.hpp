#pragma once
// Zezuvu's mixing engine: the handle the interface drives, the shared block
// of separately locked parts, and the "mixer" thread that composes program,
// preview and multiview and mixes the sound once a tick.
//
// Lock order (checked in debug builds, see RankedMutex): switcher, inputs,
// stingers, monitors, drawing, events, then outputs, stats and headphones,
// each of the last three only alone. Locks inside an input or output come
// after all of them. No GStreamer state change, seek or query is made while
// an engine lock is held: methods note what to play, pause or stop and do it
// after unlocking.
//
// Threads (as named in top -H) and the locks they take:
//   the interface thread  Zezuvu's update and views: every Engine method,
//                         any lock in the order above
//   mixer                 mixer_loop: one tick per period under the locks
//                         above, taken in order and never two of the last
//                         three at once
//   TBB's workers         the parts of a tick the mixer runs in parallel
//                         (tbb::parallel_invoke), under the mixer's locks
//   lut-cache             LutCache (mixer.hpp): reads .cube files; only the
//                         cache's own mutex, never an engine lock
//   output-stop           stops outputs taken off the list (app/studio.cpp),
//                         so a slow pipeline never blocks the interface or
//                         the mixer; no engine lock
//   midi, midi-device     the MIDI watcher and one reader per device
//                         (midi/midi.cpp); they only hand texts to a sink
//   remote-0, remote-1    the remote-control server's io_context
//                         (remote/remote.cpp); only the monitors lock, alone
//   GStreamer's threads   inputs, outputs and the headphones push and pull
//                         buffers under the locks of the input or output
//                         only, after every engine lock
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "tavlin/error.hpp"
#include "tavlin_media/frame.hpp"
#include "tavlin_media/output.hpp"
#include "tavlin_studio/engine/config.hpp"
#include "tavlin_studio/engine/handles.hpp"
#include "tavlin_studio/engine/video.hpp"

typedef struct _GstElement GstElement;

namespace tavlin_1::engine {

using tavlin_media::Frame;
using tavlin_media::output::OutputSettings;
using tavlin_media::output::OutputStatus;
using tavlin_media::output::OutputTarget;

// ---- lock order -----------------------------------------------------------------

enum class Rank : uint8_t {
  Switcher,
  Inputs,
  Stingers,
  Monitors,
  Drawing,
  Events,
  Outputs,
  Stats,
  Headphones
};

// A mutex that knows its place in the engine's lock order. In debug builds
// taking it while this thread holds one of the same or a later rank aborts
// with both names: a wrong order is a deadlock waiting to happen.
class RankedMutex {
 public:
  explicit RankedMutex(Rank rank) : rank_(rank) {}
  void lock();
  void unlock();
  Rank rank() const { return rank_; }

 private:
  std::mutex mutex_;
  Rank rank_;
};

// Whether this thread holds any engine lock (always false in release
// builds, where the order is not tracked).
bool engine_lock_held();

template <class T>
struct Part {
  explicit Part(Rank rank) : mutex(rank) {}
  mutable RankedMutex mutex;
  T data;
};

// ---- records -----------------------------------------------------------------------

using InputId = uint64_t;

struct OverlaySlot {
  std::optional<InputId> input;
  float level = 0.0f;  // current opacity, moved by the mixer
  bool shown = false;  // target: shown or fading out
  friend bool operator==(const OverlaySlot&, const OverlaySlot&) = default;
};

struct TransitionRun {
  std::optional<InputId> from;
  Instant started;
  std::chrono::nanoseconds duration{0};
  InputId to = 0;
  TransitionKind kind = TransitionKind::Fade;
};

struct StingerRun {
  std::optional<InputId> from;
  Instant started;
  size_t slot = 0;
  InputId to = 0;
  bool cut_done = false;
  uint64_t generation = 0;  // of the slot's load; a reload ends the run
};

struct MonitorSource {
  enum class Kind : uint8_t { Master, Bus, Solo };
  Kind kind = Kind::Master;
  uint64_t value = 0;  // bus index or input id
  static MonitorSource master() { return {}; }
  static MonitorSource bus(uint64_t b) { return {Kind::Bus, b}; }
  static MonitorSource solo(InputId id) { return {Kind::Solo, id}; }
  friend bool operator==(const MonitorSource&, const MonitorSource&) = default;
};

using Levels = std::pair<float, float>;

struct Switcher {
  std::optional<InputId> program;
  std::optional<InputId> preview;
  std::array<OverlaySlot, 8> overlays{};
  std::optional<InputId> last_program;  // mixer-owned
  std::optional<TransitionRun> transition;
  std::optional<StingerRun> stinger_run;
  MonitorSource headphone_source;
  std::optional<float> tbar;
  std::array<bool, 8> bus_muted{};
  Levels master_levels{0, 0};
  std::array<Levels, 8> bus_levels{};
  std::array<float, 8> bus_volume{1, 1, 1, 1, 1, 1, 1, 1};
  float ftb_level = 0.0f;  // mixer-owned
  float master_volume = 1.0f;
  float headphone_volume = 0.8f;
  bool fade_to_black = false;
  bool master_muted = false;
};

struct Input {
  InputConfig config;
  std::shared_ptr<InputHandle> runtime;
  InputId id = 0;
  Levels levels{0, 0};
};

struct StingerSlot {
  StingerConfig config;
  std::shared_ptr<InputHandle> runtime;
  uint64_t generation = 0;
};

struct OutputFeed {
  enum class Kind : uint8_t { Program, Multiview, Input };
  Kind kind = Kind::Program;
  InputId input = 0;
  static OutputFeed program() { return {}; }
  static OutputFeed multiview() { return {Kind::Multiview, 0}; }
  static OutputFeed of_input(InputId id) { return {Kind::Input, id}; }
  friend bool operator==(const OutputFeed&, const OutputFeed&) = default;
};

struct OutputSlot {
  OutputFeed feed;
  std::shared_ptr<OutputHandle> output;
  uint64_t id = 0;
  size_t bus = 0;
};

struct Monitors {
  FramePtr preview;
  FramePtr program;
  FramePtr program_full;
  FramePtr multiview;
  std::map<InputId, FramePtr> thumbnails;
  uint64_t frames = 0;
};

struct Stroke {
  std::vector<std::array<float, 2>> points;
  std::array<uint8_t, 4> color{255, 0, 0, 255};
  float width = 0.01f;  // fraction of the picture height
};

// The telestrator: the strokes and the one picture they make, rebuilt by
// whoever changes the strokes so the mixer only blends it.
struct Drawing {
  std::vector<Stroke> strokes;
  uint64_t version = 0;
  FramePtr layer;  // W x H, straight alpha; null when there is nothing
};

struct EngineEvent {
  enum class Kind : uint8_t { Live, Off, Ended };
  Kind kind = Kind::Live;
  InputId input = 0;
  friend bool operator==(const EngineEvent&, const EngineEvent&) = default;
};

struct Stats {
  uint64_t late_frames = 0;
  float fps = 0.0f;
  float frame_ms = 0.0f;
};

// The headphone pipeline and its app source.
class Headphones {
 public:
  static std::string launch_text();
  static tavlin::Result<std::unique_ptr<Headphones>> start();
  virtual ~Headphones();
  // Pushes one block (interleaved stereo floats) as little-endian bytes.
  virtual void push(std::span<const float> samples);
  GstElement* pipeline() const { return pipeline_; }

 protected:
  Headphones() = default;  // no pipeline: for a stand-in that hears in a test

 private:
  Headphones(GstElement* pipeline, GstElement* src) : pipeline_(pipeline), src_(src) {}
  GstElement* pipeline_ = nullptr;
  GstElement* src_ = nullptr;
};

// ---- the shared block ----------------------------------------------------------------

struct Shared {
  explicit Shared(VideoSettings v) : video(v) {}

  // Ordered list as shown to the user; levels written by the mixer.
  Part<std::vector<Input>> inputs{Rank::Inputs};
  // Exactly 8 slots.
  Part<std::array<std::optional<StingerSlot>, 8>> stingers{Rank::Stingers};
  Part<std::vector<OutputSlot>> outputs{Rank::Outputs};
  // Pictures for the interface, written once a tick by the mixer.
  Part<Monitors> monitors{Rank::Monitors};
  Part<Drawing> drawing{Rank::Drawing};
  // Appended by the mixer, drained by take_events; unbounded by design (the
  // interface drains it every 33 ms).
  Part<std::vector<EngineEvent>> events{Rank::Events};
  Part<Switcher> switcher{Rank::Switcher};
  Part<Stats> stats{Rank::Stats};
  Part<std::unique_ptr<Headphones>> headphones{Rank::Headphones};

  const VideoSettings video;  // never changes
  // Read once a tick by the mixer without a lock.
  std::atomic<bool> multiview_wanted{false};
  std::atomic<bool> running{true};
  // Bumped by set_stinger so a running stinger notices its slot changed.
  uint64_t next_stinger_generation = 1;  // under stingers
  // The engine's clock; tests step it by hand.
  std::function<Instant()> now = [] { return Clock::now(); };
};

struct InputInfo {
  InputId id = 0;
  InputConfig config;
  std::optional<std::string> error;
  bool playing = false;
  std::optional<MediaPosition> position;
  std::optional<std::pair<size_t, size_t>> item;
  Levels levels{0, 0};
  bool has_audio = false;
};

struct OutputInfo {
  uint64_t id = 0;
  OutputFeed feed;
  OutputTarget target;
  OutputStatus status;
  std::chrono::nanoseconds running{0};
};

struct EngineOptions {
  InputStarter start_input = start_runtime_input;
  OutputStarter start_output = start_media_output;
  // Off for tests that drive ticks themselves with Mixer.
  bool run_mixer = true;
  std::function<Instant()> now = [] { return Clock::now(); };
};

// Limits on the telestrator.
inline constexpr size_t kMaxStrokePoints = 4096;
inline constexpr size_t kMaxStrokes = 500;
inline constexpr size_t kMaxDrawingPoints = 65536;
inline constexpr float kMinStrokeWidth = 0.002f;
inline constexpr float kMaxStrokeWidth = 0.05f;

class Engine {
 public:
  // The video settings must be in bounds (video_in_bounds): the readers of
  // settings and projects refuse anything else, and the engine throws
  // std::invalid_argument (with video_bounds_message) for them.
  explicit Engine(VideoSettings video, EngineOptions options = {});
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  std::shared_ptr<Shared> shared() const { return shared_; }

  InputId add_input(InputConfig config);
  void remove_input(InputId id);
  void update_input(InputId id, InputConfig config);
  void move_input(InputId id, int32_t delta);
  std::vector<InputConfig> input_configs() const;
  std::vector<InputInfo> inputs() const;
  std::shared_ptr<InputHandle> runtime(InputId id) const;

  void play(InputId id);
  void pause(InputId id);
  void seek(InputId id, float fraction);
  void restart(InputId id);
  void step_input(InputId id, int32_t delta);

  void set_preview(InputId id);
  void transition(TransitionKind kind, std::chrono::nanoseconds duration);
  void set_tbar(float position);
  void toggle_ftb();

  void toggle_overlay(size_t slot, InputId id);
  void overlay_off(size_t slot);
  void set_stinger(size_t slot, std::optional<StingerConfig> config);
  void play_stinger(size_t slot);

  void set_volume(InputId id, float volume);
  void toggle_mute(InputId id);
  void toggle_audio_follow(InputId id);
  void toggle_bus(InputId id, size_t bus);
  void set_bus_volume(size_t bus, float volume);
  void toggle_bus_mute(size_t bus);
  void set_master_volume(float volume);
  void toggle_master_mute();
  void set_submix_active(InputId id, uint64_t index);
  tavlin::Result<void> set_headphones(bool on, MonitorSource source, float volume);

  // Adds a stroke within the limits above; false when it was refused.
  bool add_stroke(Stroke stroke);
  void clear_drawing();

  tavlin::Result<uint64_t> start_output_with(OutputTarget target, OutputSettings settings, OutputFeed feed);
  void stop_output(uint64_t id);
  std::vector<OutputInfo> outputs();
  bool is_any_output_active() const;

  std::vector<EngineEvent> take_events();

 private:
  std::shared_ptr<InputHandle> find_runtime(InputId id) const;
  Instant now() const { return options_.now(); }

  std::shared_ptr<Shared> shared_;
  EngineOptions options_;
  std::thread mixer_;
  std::atomic<uint64_t> next_id_{1};
  // Output ids come from one counter for the whole run, above every input
  // id: the shell keeps lists of them (dismissed failures, recordings being
  // saved) across an engine rebuild, so an id never names two outputs.
  static inline std::atomic<uint64_t> next_output_id_{uint64_t(1) << 32};
};

// Rebuilds the stroke picture (W x H) with the discs of every stroke.
FramePtr render_strokes(const std::vector<Stroke>& strokes, uint32_t width, uint32_t height);
// Draws one stroke's discs onto the stroke picture; returns how many discs
// were stamped (those that cannot touch the picture are skipped).
size_t draw_stroke(Frame& layer, const Stroke& stroke);
// Adds a stroke within the limits and brings the picture up to date by
// drawing only that stroke (every kept one after the oldest were dropped).
bool append_stroke(Part<Drawing>& drawing, Stroke stroke, uint32_t width, uint32_t height);

}  // namespace tavlin_1::engine
