// Export jobs and still pictures, each on its own detached thread. A job
// writes its state only while it is the newest job under its key.
#include "tavlin_replay/replay/exports.hpp"

#include <algorithm>
#include <thread>

#include "tavlin/files.hpp"
#include "tavlin/log.hpp"
#include "tavlin/worker.hpp"
#include "tavlin_media/image.hpp"
#include "tavlin_replay/export/mp4_writer.hpp"
#include "tavlin_replay/replay/engine.hpp"
#include "tavlin_replay/replay/render.hpp"

namespace tavlin_3::replay {

namespace {

spdlog::logger& log() { return tavlin::log::logger("tavlin_3::replay"); }

// All that one render needs, held by the job itself. The clips are copies of the events, so
// deleting or renaming a moment does not disturb a running export, and the shared pointer keeps
// the state alive even if the engine goes first.
struct Job {
  std::shared_ptr<Shared> shared;
  ExportKey key;
  uint64_t seq = 0;
  Clips clips;
  Cursor cursor;
  fs::path path;
  bool smooth = true;
  float speed = 1.0f;
  tavlin_media::output::FactoryLookup factories;

  // If a key is exported again while job 4 runs, the new job 5 takes the key. Job 4 keeps
  // rendering, but its progress and result are dropped here.
  void set_state(ExportState state) const {
    std::lock_guard lock(shared->exports_lock);
    auto it = shared->export_jobs.find(key);
    if (it == shared->export_jobs.end() || it->second != seq) return;  // a newer job owns the key
    shared->exports[key] = std::move(state);
  }

  // Walks the cursor from start to end. Each round turns the cursor's place into a frame plan,
  // renders picture and sound from it, pushes both to the writer and then advances. The first
  // writer error ends the job; otherwise finish() gives the result.
  tavlin::Result<void> run() {
    const ReplaySettings& st = shared->settings;
    const uint32_t fps = std::max<uint32_t>(st.fps, 1);
    // NaN has to be replaced first, because std::clamp works by comparing and would let it
    // through.
    const double sp = std::clamp(double(std::isnan(speed) ? 1.0f : speed), 0.1, 4.0);
    const uint64_t total = std::max<uint64_t>(cursor.total_frames(sp), 1);
    std::vector<float> sound(2 * (48000 / fps));
    FramePtr black = tavlin_media::share(Frame::solid(st.width, st.height, {0, 0, 0, 255}));
    auto writer =
        export_::Mp4Writer::create(path, st.width, st.height, fps, 12000,
                                   factories ? factories : tavlin_media::output::installed_factories());
    if (!writer) return std::unexpected(writer.error());
    Decoder decoder;
    Declick declick;
    for (uint64_t n = 0;; ++n) {
      FramePlan plan;
      plan.blend = smooth;
      plan.speed = float(sp);
      plan.sound = std::abs(sp - 1.0) < 0.01;
      if (cursor.valid()) {
        const PlayItem& item = cursor.items[cursor.index];
        plan.camera = item.camera;
        plan.first = PlanLayer{Source::event(item.event), item.camera, cursor.offset};
        // During a fade the next item is drawn as a second layer at its own offset.
        if (const auto* fade = cursor.fade(); fade && cursor.index + 1 < cursor.items.size()) {
          const PlayItem& next = cursor.items[cursor.index + 1];
          plan.second = PlanLayer{Source::event(next.event), next.camera, fade->next_offset};
          // The share of the second picture: 3 fade ticks in an overlap of 12 give 0.25. The lower
          // bound of 1 prevents a division by zero.
          plan.mix = float(fade->fade_ticks) / float(std::max<uint64_t>(cursor.overlap(cursor.index), 1));
        }
      }
      FramePtr picture = plan_frame(decoder, clips, plan, st.width, st.height, black);
      // The buffer is reused for each picture, so samples that render() leaves alone must be
      // silence, not the last tick's sound.
      std::fill(sound.begin(), sound.end(), 0.0f);
      declick.render(clips, plan, sound);
      if (auto ok = (*writer)->push(*picture, sound); !ok) return ok;
      // Progress goes out every 15th picture, which keeps the lock traffic low. The first report
      // comes at n = 0.
      if (n % 15 == 0)
        set_state(ExportState{ExportState::Kind::Running, float(double(n) / double(total)), {}});
      // Advancing after the push means the starting picture is written too, so a full run pushes
      // as many pictures as total_frames() counted.
      if (!cursor.advance(sp)) break;
    }
    return (*writer)->finish();
  }
};

// Thread body of an export. A standard exception becomes a failed state, because one that escaped
// a detached thread would end the program.
void run_job(Job job) {
  tavlin::Result<void> result = tavlin::fail("export failed");
  try {
    result = job.run();
  } catch (const std::exception& e) {
    result = tavlin::fail(e.what());
  }
  if (result) {
    job.set_state(ExportState{ExportState::Kind::Done, 1.0f, job.path.string()});
  } else {
    log().warn("export {}: {}", job.path.string(), result.error().to_string());
    job.set_state(ExportState{ExportState::Kind::Failed, 0.0f, result.error().to_string()});
  }
}

}  // namespace

void ReplayEngine::export_event(uint64_t id, const fs::path& path, bool smooth, float speed) {
  Cursor cursor;
  for (const PlayItem& item : event_items({id}, std::nullopt)) {
    if (item.frames > 0) cursor.items.push_back(item);
  }
  export_(ExportKey::moment(id), std::move(cursor), path, smooth, speed);
}

// ExportKey::reel() takes no id, so all playlist exports share one state, and a new one takes it
// over from one still running.
void ReplayEngine::export_playlist(const std::vector<uint64_t>& ids, bool fade, const fs::path& path,
                                   bool smooth, float speed) {
  Cursor cursor;
  for (const PlayItem& item : event_items(ids, std::nullopt)) {
    // Items with no frames have nothing to draw and are left out. If none remain, export_()
    // returns without starting a job.
    if (item.frames > 0) cursor.items.push_back(item);
  }
  cursor.fade_frames = playlist::fade_frames_for(
      fade ? playlist::Transition::Fade : playlist::Transition::Cut, shared_->settings.fps);
  export_(ExportKey::reel(), std::move(cursor), path, smooth, speed);
}

// Copies the events under library_lock, then registers the job under exports_lock, and only then
// starts the thread. The two locks are not held together. The fresh state is stored before the
// thread starts, so export_state() finds the job at once.
void ReplayEngine::export_(ExportKey key, Cursor cursor, const fs::path& path, bool smooth, float speed) {
  if (cursor.items.empty()) return;
  Job job;
  job.shared = shared_;
  job.key = key;
  job.path = path;
  job.smooth = smooth;
  job.speed = speed;
  job.factories = factories_;
  {
    std::lock_guard lock(shared_->library_lock);
    for (const PlayItem& item : cursor.items) {
      // A playlist may hold the same event more than once; one copy serves all its items.
      const bool copied = std::any_of(job.clips.events.begin(), job.clips.events.end(),
                                      [&](const events::Event& e) { return e.id == item.event; });
      if (copied) continue;
      if (const events::Event* e = shared_->library.find(item.event)) job.clips.events.push_back(*e);
    }
  }
  job.cursor = std::move(cursor);
  {
    std::lock_guard lock(shared_->exports_lock);
    // Number, owner and state change under one lock. From here on an older job under this key can
    // no longer write its state.
    job.seq = ++shared_->export_seq;
    shared_->export_jobs[key] = job.seq;
    shared_->exports[key] = ExportState{};
  }
  Job fallback_copy;  // kept only to report a thread that cannot start
  fallback_copy.shared = shared_;
  fallback_copy.key = key;
  fallback_copy.seq = job.seq;
  // The job is moved into the closure and is empty afterwards. The closure is mutable so that it
  // can move the job on into run_job().
  auto started =
      tavlin::start_detached("replay-export", [job = std::move(job)]() mutable { run_job(std::move(job)); });
  if (!started)
    fallback_copy.set_state(
        ExportState{ExportState::Kind::Failed, 0.0f, "export: " + started.error().to_string()});
}

std::optional<ExportState> ReplayEngine::export_state(ExportKey key) const {
  std::lock_guard lock(shared_->exports_lock);
  auto it = shared_->exports.find(key);
  if (it == shared_->exports.end()) return std::nullopt;
  return it->second;
}

// Saves the channel's last picture. True means only that the save was taken on: the outcome, even
// a thread that could not start, is read through still_state(). False means the channel has no
// picture yet.
bool ReplayEngine::save_still(size_t channel, const fs::path& path) {
  FramePtr picture;
  {
    std::lock_guard lock(shared_->last_frames_lock);
    picture = shared_->last_frames[channel_index(channel)];
  }
  if (!picture) return false;
  uint64_t seq;
  {
    std::lock_guard lock(shared_->exports_lock);
    // The number lets finish() tell whether a newer still has begun, so a slow older write cannot
    // replace the newer state.
    seq = ++shared_->still_seq;
    shared_->still = StillState{StillState::Kind::Writing, path.string(), {}};
  }
  // Captures the shared state instead of the engine, as the detached thread may outlive the
  // engine.
  auto finish = [shared = shared_, seq, path](tavlin::Result<void> result) {
    if (!result) log().warn("still {}: {}", path.string(), result.error().to_string());
    std::lock_guard lock(shared->exports_lock);
    if (shared->still_seq != seq) return;
    shared->still = result ? StillState{StillState::Kind::Done, path.string(), {}}
                           : StillState{StillState::Kind::Failed, path.string(), result.error().to_string()};
  };
  auto write = [picture, path]() -> tavlin::Result<void> {
    auto format = tavlin_media::image::format_from_extension(path);
    // The extension is checked on the worker, so a path that is not PNG shows up as a failed still
    // and not as a false return.
    if (format != tavlin_media::image::Format::Png) return tavlin::fail("unsupported image format");
    auto png = tavlin_media::image::encode_png(*picture);
    if (!png) return std::unexpected(png.error());
    return tavlin::files::atomic_write(
        path, std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
  };
  auto started = tavlin::start_detached("replay-still", [write, finish] {
    try {
      finish(write());
    } catch (const std::exception& e) {
      finish(tavlin::fail(e.what()));
    }
  });
  if (!started) finish(tavlin::fail("still: {}", started.error().to_string()));
  return true;
}

std::optional<StillState> ReplayEngine::still_state() const {
  std::lock_guard lock(shared_->exports_lock);
  return shared_->still;
}

}  // namespace tavlin_3::replay
