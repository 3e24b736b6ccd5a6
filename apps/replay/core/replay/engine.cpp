// The engine's life (its thread, session folder and cameras) and the
// calls that read its state.
#include "tavlin_replay/replay/engine.hpp"

#include <algorithm>

#include <unistd.h>

#include "tavlin/log.hpp"
#include "tavlin/pacer.hpp"
#include "tavlin/util.hpp"
#include "tavlin/worker.hpp"
#include "tavlin_i18n/i18n.hpp"
#include "tavlin_replay/jpeg/encoder.hpp"
#include "tavlin_replay/listen/listener.hpp"
#include "tavlin_replay/replay/render.hpp"
#include "tavlin_replay/replay/tick.hpp"
#include "tavlin_replay/store/session.hpp"

namespace tavlin_3::replay {

namespace {

spdlog::logger& log() { return tavlin::log::logger("tavlin_3::replay"); }

constexpr size_t kMaxCameras = 8;

void stop_input(const tavlin_media::input::InputPtr& runtime) {
  if (runtime) runtime->stop();
}

// The body of the thread "replay": runs ticks paced on the monotonic clock.
// A tick that throws is logged and the loop goes on.
void playout_loop(std::shared_ptr<Shared> shared) {
  // The tick state is local to this thread, so it needs no lock; what other threads may touch
  // lives in Shared.
  TickState state(shared->settings);
  tavlin::Pacer pacer(state.period);
  while (shared->running.load()) {
    try {
      run_tick(*shared, state);
    } catch (const std::exception& e) {
      log().error("replay tick failed: {}", e.what());
    } catch (...) {
      log().error("replay tick failed");
    }
    pacer.set_period(state.period);  // the late limit stays three periods
    pacer.wait();
  }
}

}  // namespace

// Settings are repaired first, because the session folder, the shared state and the tick state are
// all built from them. The disk is optional: if the folder is refused, the reason is kept for the
// cameras to report and recording goes to memory. Ticks then come either from the worker thread
// or, through manual_, from tick().
ReplayEngine::ReplayEngine(ReplaySettings settings, EngineOptions options)
    : available_memory_(std::move(options.available_memory)), factories_(std::move(options.factories)) {
  const uint32_t pid = options.pid ? options.pid : uint32_t(::getpid());
  for (const std::string& field : settings.make_usable()) {
    log().warn("replay settings: unusable {}, using the default", field);
  }
  std::optional<fs::path> session_dir;
  std::optional<std::string> session_error;
  if (settings.disk) {
    const fs::path root = settings.cache_root();
    auto use = store::SessionUse::acquire(root, pid);
    if (use) {
      // Only inside a root we accepted: never sweep someone else's folder.
      store::sweep_stale_sessions(root);
      session_ = std::move(*use);
      session_dir = session_->dir();
    } else {
      session_error = use.error().to_string();
      log().warn("replay disk cache refused, recording to memory only: {}", *session_error);
    }
  }
  // The settings are moved away here, so the disk choice and the cache root must be read before
  // this line. The session fields are filled in before the thread starts, which is why they are
  // set without a lock.
  shared_ = std::make_shared<Shared>(std::move(settings));
  shared_->session_dir = std::move(session_dir);
  shared_->session_error = std::move(session_error);
  if (options.start_thread) {
    // The thread gets its own reference to the shared state and does not touch the engine object
    // itself.
    auto started = tavlin::start_worker("replay", [shared = shared_] { playout_loop(shared); });
    if (started)
      thread_ = std::move(*started);
    else
      log().error("replay thread: {}", started.error().to_string());
  } else {
    manual_ = std::make_unique<TickState>(shared_->settings);
  }
}

// Shutdown goes from the consumers back to the sources: outputs, playout thread, inputs and
// encoders, disk writers, listener, and the session folder last. Keep this order, as each step
// ends something that may still use what the later steps release.
ReplayEngine::~ReplayEngine() {
  {
    std::lock_guard lock(shared_->outputs_lock);
    for (auto& entry : shared_->outputs) entry.output->stop();
  }
  // The outputs end while the playout thread still runs (their last
  // pictures are whole); these lines let a test see that order.
  log().debug("engine drop: outputs stopped");
  shared_->running.store(false);
  if (thread_.joinable()) thread_.join();
  log().debug("engine drop: playout thread joined");
  std::vector<Camera> cameras;
  {
    std::lock_guard lock(shared_->cameras_lock);
    cameras.swap(shared_->cameras);
  }
  // Inputs are stopped and encoders torn down without any lock held.
  std::vector<store::StorePtr> stores;
  for (Camera& c : cameras) {
    stop_input(c.runtime);
    // The store outlives its camera here, so its writer can be waited for after cameras.clear()
    // has destroyed the encoder that was created with the same store.
    stores.push_back(c.store);
  }
  cameras.clear();
  // The disk writers finish and remove their folders before the engine is
  // gone, but a stuck disk holds the quit back only so long.
  const auto deadline = std::chrono::steady_clock::now() + kShutdownLimit;
  // All writers share one deadline, so eight busy disks hold the quit back no longer than one.
  for (const store::StorePtr& s : stores) {
    if (s && !s->stop_writer(deadline)) log().warn("replay disk writer still busy at shutdown; left behind");
  }
  stores.clear();
  std::unique_ptr<listen::Listener> listener;
  {
    // The listener is moved out under the lock and destroyed after it, because stopping its sound
    // pipeline can take time.
    std::lock_guard lock(shared_->listener_lock);
    if (shared_->listener) listener = std::move(shared_->listener->second);
    shared_->listener.reset();
  }
  listener.reset();
  manual_.reset();
  // Given back now: with the writers done the folder holds only its
  // marker and goes with this last use.
  session_.reset();
}

// Runs one tick on the caller's thread. It does nothing when the engine was started with its own
// thread, since manual_ is then empty.
void ReplayEngine::tick() {
  if (manual_ && shared_->running.load()) run_tick(*shared_, *manual_);
}

PlayState ReplayEngine::play_state(size_t channel) const {
  const size_t i = channel_index(channel);
  std::lock_guard lock(shared_->channel_locks[i]);
  return shared_->channels[i];
}

Monitor ReplayEngine::monitor() const {
  std::lock_guard lock(shared_->monitor_lock);
  return shared_->monitor;
}

// Gives the first and last tick that can be played. The low end is the later of the window's start
// and the oldest picture any camera holds: with head 1000, a window of 600 and an oldest picture
// at 450 the result is {450, 999}. With no pictures and head 1000 it is {1000, 999}, so callers
// must expect a low end above the high one.
std::pair<uint64_t, uint64_t> ReplayEngine::buffer_range() const {
  const uint64_t head = shared_->head.load();
  std::optional<uint64_t> oldest;
  {
    std::lock_guard lock(shared_->cameras_lock);
    for (const Camera& c : shared_->cameras) {
      if (!c.store) continue;
      if (auto first = c.store->oldest_picture()) oldest = std::min(oldest.value_or(*first), *first);
    }
  }
  // Saturating subtraction keeps an early head, smaller than the window, from wrapping round to a
  // huge tick.
  const uint64_t low = std::max(tavlin::saturating_sub(head, shared_->window_ticks()), oldest.value_or(head));
  return {low, tavlin::saturating_sub<uint64_t>(head, 1)};
}

void ReplayEngine::select_camera(size_t channel, uint64_t camera) {
  const size_t i = channel_index(channel);
  std::lock_guard lock(shared_->channel_locks[i]);
  PlayState& s = shared_->channels[i];
  s.camera = camera;
  // The item now playing in a playlist carries its own camera, so it is changed along with the
  // channel.
  if (s.playlist && s.playlist->valid()) s.playlist->items[s.playlist->index].camera = camera;
}

// The early check avoids starting an input that would only be stopped again. add_camera_with()
// checks once more, because the lock is not held while the input starts.
bool ReplayEngine::add_camera(std::string name, SourceKind source) {
  {
    std::lock_guard lock(shared_->cameras_lock);
    if (shared_->cameras.size() >= kMaxCameras) return false;
  }
  auto runtime =
      tavlin_media::input::InputRuntime::start(source, shared_->settings.width, shared_->settings.height);
  return add_camera_with(std::move(name), std::move(source), std::move(runtime));
}

// Adds a camera around an input that is already running. The store and the encoder are built with
// no lock held, and the finished camera is then added in one step, so other threads do not see it
// half built. A disk or encoder failure does not refuse the camera; it is added with an error text
// instead.
bool ReplayEngine::add_camera_with(std::string name, SourceKind source,
                                   tavlin_media::input::InputPtr runtime) {
  const ReplaySettings& st = shared_->settings;
  {
    std::lock_guard lock(shared_->cameras_lock);
    if (shared_->cameras.size() >= kMaxCameras) {
      // The input was handed over with the call, so a refusal has to stop it here.
      stop_input(runtime);
      return false;
    }
  }
  const uint64_t id = take_id();
  // One entry per tick: 25 fps and 60 seconds give 1500. The cast widens the product before it can
  // overflow.
  const uint64_t capacity = uint64_t(st.fps) * st.buffer_secs;
  store::StorePtr store;
  std::optional<std::string> error;
  if (shared_->session_dir) {
    const uint64_t seq = DIR_SEQ.fetch_add(1);
    const fs::path dir = *shared_->session_dir / fmt::format("cam-{}-{}", seq, id);
    auto made = store::CameraStore::with_disk(capacity, dir, {st.fps, st.disk_minutes, st.buffer_secs, {}});
    if (made) {
      store = std::move(*made);
    } else {
      error = tavlin_i18n::tf("replay.disk_failed", {{"error", made.error().to_string()}});
    }
  } else if (shared_->session_error) {
    // The folder was refused when the engine started. Each camera added later reports that reason,
    // though it still records to memory.
    error = tavlin_i18n::tf("replay.disk_failed", {{"error", *shared_->session_error}});
  }
  // Reached when no disk was asked for as well as when the disk store failed.
  if (!store) store = std::make_shared<store::CameraStore>(capacity);
  Camera camera;
  camera.name = std::move(name);
  camera.source = std::move(source);
  camera.runtime = std::move(runtime);
  camera.store = store;
  camera.id = id;
  camera.audio = AudioCapture(st.fps);
  auto encoder = jpeg::Encoder::create(st.width, st.height, st.fps, st.jpeg_quality, store);
  if (encoder) {
    camera.encoder = std::move(*encoder);
  } else {
    // Replaces an earlier disk error, since only one text is kept and a camera without an encoder
    // records nothing at all.
    error = "JPEG: " + encoder.error().to_string();
  }
  // Must come before the error text is moved into the camera on the next line.
  if (error && camera.runtime) camera.runtime->set_error(*error);
  camera.error = std::move(error);
  {
    std::lock_guard lock(shared_->cameras_lock);
    shared_->cameras.push_back(std::move(camera));
  }
  // Channels without a camera take the new one, so the first camera added appears on both. The
  // locks are taken one after another, not nested, and cameras_lock is already released.
  for (size_t i = 0; i < 2; ++i) {
    std::lock_guard lock(shared_->channel_locks[i]);
    if (!shared_->channels[i].camera) shared_->channels[i].camera = id;
  }
  return true;
}

// Takes the camera out of the list under the lock, then stops and destroys it with the lock
// released, as that can be slow. Channels that showed it move to the first camera left, or to none
// if the list is now empty.
void ReplayEngine::remove_camera(uint64_t id) {
  std::vector<Camera> removed;
  std::optional<uint64_t> first;
  {
    std::lock_guard lock(shared_->cameras_lock);
    auto& cams = shared_->cameras;
    for (auto it = cams.begin(); it != cams.end();) {
      if (it->id == id) {
        removed.push_back(std::move(*it));
        it = cams.erase(it);
      } else {
        ++it;
      }
    }
    if (!cams.empty()) first = cams.front().id;
  }
  for (Camera& c : removed) stop_input(c.runtime);
  removed.clear();
  for (size_t i = 0; i < 2; ++i) {
    std::lock_guard lock(shared_->channel_locks[i]);
    if (shared_->channels[i].camera == id) shared_->channels[i].camera = first;
  }
}

std::vector<std::pair<std::string, SourceKind>> ReplayEngine::camera_configs() const {
  std::vector<std::pair<std::string, SourceKind>> out;
  std::lock_guard lock(shared_->cameras_lock);
  for (const Camera& c : shared_->cameras) out.emplace_back(c.name, c.source);
  return out;
}

// The first error found is reported, in this order: the input's own, the one kept from adding the
// camera, then one the encoder met while running.
std::vector<CameraInfo> ReplayEngine::cameras() const {
  std::vector<CameraInfo> out;
  std::lock_guard lock(shared_->cameras_lock);
  for (const Camera& c : shared_->cameras) {
    std::optional<std::string> error = c.runtime ? c.runtime->error() : std::nullopt;
    if (!error) error = c.error;
    // An encoder that broke while running: the camera records nothing.
    if (!error && c.encoder) error = c.encoder->error();
    out.push_back(CameraInfo{c.name, error, c.id, c.has_audio});
  }
  return out;
}

}  // namespace tavlin_3::replay
