#pragma once
// The engine's shared block: one struct of separately locked parts that
// the playout thread and the control calls share, and the cameras it
// records.
//
// Lock order inside one tick: cameras, channel A, channel B, outputs,
// listener, last_frames, monitor, each taken alone except that the cameras'
// lock is held while each input's frame and sound locks are taken and
// while storing. Whenever both channel locks are held, A is taken first.
// head, running, two_channels and sync_b are atomics read without locks.
//
// Threads: the playout thread "replay" (one per engine, see engine.hpp);
// with the disk cache on, one "replay-disk" writer per camera; a detached
// thread per export job ("replay-export"), per still picture
// ("replay-still") and per moment saved from the disk cache
// ("replay-moment"); "replay-session", which gives the session folder back
// after a delay; "replay-settings", the settings file's background writer.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tavlin_media/frame.hpp"
#include "tavlin_media/input.hpp"
#include "tavlin_media/source_kind.hpp"
#include "tavlin_replay/events/library.hpp"
#include "tavlin_replay/listen/listener.hpp"
#include "tavlin_replay/replay/capture.hpp"
#include "tavlin_replay/replay/exports.hpp"
#include "tavlin_replay/replay/outputs.hpp"
#include "tavlin_replay/replay/transport.hpp"
#include "tavlin_replay/settings/replay_settings.hpp"
#include "tavlin_replay/store/camera_store.hpp"

namespace tavlin_3::jpeg {
class Encoder;
}

namespace tavlin_3::replay {

namespace fs = std::filesystem;
using settings::ReplaySettings;
using tavlin_media::Frame;
using tavlin_media::FramePtr;
using tavlin_media::SourceKind;

// Numbers camera folders across the whole process; never goes back.
inline std::atomic<uint64_t> DIR_SEQ{0};

// What the window's monitors show, published once per tick.
struct Monitor {
  std::map<uint64_t, FramePtr> thumbs;
  std::map<uint64_t, float> levels;
  uint64_t serial = 0;
  std::array<FramePtr, 2> frames;
  std::array<float, 2> meters{0.0f, 0.0f};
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

// What the window shows of a camera.
struct CameraInfo {
  std::string name;
  std::optional<std::string> error;
  uint64_t id = 0;
  bool has_audio = false;
};

struct Shared {
  explicit Shared(ReplaySettings s) : settings(std::move(s)) {}

  const ReplaySettings settings;
  std::optional<fs::path> session_dir;       // disk on only
  std::optional<std::string> session_error;  // the cache root was refused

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
  std::optional<std::pair<size_t, std::unique_ptr<listen::Listener>>> listener;

  std::atomic<bool> running{true};
  std::atomic<bool> two_channels{true};
  std::atomic<bool> sync_b{false};

  // The window (in ticks) the live buffer may reach back: buffer_secs, or
  // with the disk on max(buffer_secs, disk_minutes * 60), times fps.
  uint64_t window_ticks() const;
  // The live point of the control calls: head - 2, floored at 0.
  uint64_t live_point() const;
};

// Channel 0 is A; every other number is B.
inline size_t channel_index(size_t channel) { return channel == 0 ? 0 : 1; }

// Stops channels A and B from using a moment that is gone: back to live.
void stop_using_event(Shared& shared, uint64_t id);

}  // namespace tavlin_3::replay
