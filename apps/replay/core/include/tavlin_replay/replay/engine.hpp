#pragma once
// The replay engine: what the window drives. It records every camera into
// its frame store, plays channels A and B once per frame on the playout
// thread "replay", and answers short control calls from any thread. Each
// call takes the locks of shared.hpp one at a time and returns at once;
// slow work (export, still pictures, moments read back from the disk
// cache) runs on its own thread and is polled through a *_state() call.
//
// Channels are numbered 0 (A) and 1 (B); any other number means B.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tavlin/error.hpp"
#include "tavlin_media/input.hpp"
#include "tavlin_media/output.hpp"
#include "tavlin_media/source_kind.hpp"
#include "tavlin_replay/events/library.hpp"
#include "tavlin_replay/playlist/cursor.hpp"
#include "tavlin_replay/replay/exports.hpp"
#include "tavlin_replay/replay/moments.hpp"
#include "tavlin_replay/replay/outputs.hpp"
#include "tavlin_replay/replay/shared.hpp"
#include "tavlin_replay/replay/transport.hpp"
#include "tavlin_replay/settings/replay_settings.hpp"

namespace tavlin_3::store {
class SessionUse;
}

namespace tavlin_3::replay {

struct TickState;

struct EngineOptions {
  bool start_thread = true;  // tests drive ticks themselves with tick()
  uint32_t pid = 0;          // 0: this process
  // Bytes of memory still available; empty: MemAvailable of /proc/meminfo.
  std::function<uint64_t()> available_memory;
  // Which GStreamer elements exist, for the export's encoder choice.
  tavlin_media::output::FactoryLookup factories;
};

// How long dropping an engine waits for its disk writers.
inline constexpr std::chrono::seconds kShutdownLimit{5};

class ReplayEngine {
 public:
  // Settings the engine cannot run with are replaced by their defaults
  // (with a warning). With the disk cache on, stale session folders are
  // swept and this process's one is taken; a refused cache root leaves
  // the engine recording to memory only, with the reason on every camera.
  explicit ReplayEngine(settings::ReplaySettings settings, EngineOptions options = {});
  // Stops the outputs, joins the playout thread, then stops the inputs and
  // the listener without any lock held; with the disk cache, waits (at most
  // kShutdownLimit) for the disk writers to remove their folders and then
  // removes the session folder once no engine of the process uses it.
  ~ReplayEngine();
  ReplayEngine(const ReplayEngine&) = delete;
  ReplayEngine& operator=(const ReplayEngine&) = delete;

  // One tick on the caller's thread (engines made without their thread).
  void tick();

  // What the window reads after each tick.
  PlayState play_state(size_t channel) const;
  Monitor monitor() const;
  settings::ReplaySettings settings() const { return shared_->settings; }
  // (oldest, newest) tick the live buffer holds.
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
  // Pauses and moves `frames` frames (negative: back): leaves live, turns
  // a playlist into its current moment, then keeps the position inside
  // what is stored (0 at the start).
  void step(size_t channel, int64_t frames);
  void scrub(size_t channel, float fraction);
  void go_live(size_t channel);
  void mark_in(size_t channel);
  void mark_out(size_t channel);
  void clear_marks(size_t channel);
  void toggle_ramp(size_t channel);
  void toggle_blend(size_t channel);
  void toggle_quad(size_t channel);

  // Playing moments and playlists.
  std::vector<PlayItem> event_items(const std::vector<uint64_t>& ids, std::optional<uint64_t> camera) const;
  void play_event(size_t channel, uint64_t id);
  void play_all_angles(size_t channel, uint64_t id);
  void play_playlist(size_t channel, const std::vector<uint64_t>& ids, playlist::Transition transition);
  void start_playlist(size_t channel, Cursor cursor);

  // Saving moments and editing moments and lists.
  SaveResult save_event(size_t channel);
  SaveResult save_last(size_t channel, uint32_t seconds);
  SaveResult save_range(size_t channel, uint64_t first, uint64_t last);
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

  // Export and stills: each starts a job and returns; its outcome is read
  // with export_state() / still_state().
  void export_event(uint64_t id, const fs::path& path, bool smooth, float speed);
  void export_playlist(const std::vector<uint64_t>& ids, bool fade, const fs::path& path, bool smooth,
                       float speed);
  void export_(ExportKey key, Cursor cursor, const fs::path& path, bool smooth, float speed);
  std::optional<ExportState> export_state(ExportKey key) const;
  bool save_still(size_t channel, const fs::path& path);
  std::optional<StillState> still_state() const;

  // Outputs and listening.
  tavlin::Result<uint64_t> start_output(size_t channel, tavlin_media::output::OutputTarget target);
  void stop_output(uint64_t id);
  // The running outputs; stopped ones are dropped here.
  std::vector<OutputInfo> outputs();
  tavlin::Result<void> listen(bool on, size_t channel);
  std::optional<size_t> listening() const;

  // Cameras (at most eight).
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
  // The channel's end tick for saving: the newest recorded tick when live
  // or playing a moment, else the position.
  uint64_t end_tick(size_t channel) const;

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
  uint64_t next_id_ = 1;
  std::unique_ptr<store::SessionUse> session_;
  std::unique_ptr<TickState> manual_;  // tick() state for engines without a thread
  std::function<uint64_t()> available_memory_;
  tavlin_media::output::FactoryLookup factories_;
};

}  // namespace tavlin_3::replay
