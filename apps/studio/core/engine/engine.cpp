/*
 * Drives a live show: it keeps inputs, switching state, stingers and outputs in one Shared block
 * that a mixer thread works from. The parts of the block have their own locks, held mainly for
 * short reads and edits. Starting pipelines happens without those locks, and handles to stop or
 * play are gathered in a Deferred list that runs after unlocking. Methods that release a lock for
 * slow work therefore look their target up again, or repeat the check, before they store the
 * result.
 */
#include "tavlin_studio/engine/engine.hpp"

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "tavlin/log.hpp"
#include "tavlin/worker.hpp"
#include "tavlin_studio/engine/mixer.hpp"
#include "tavlin_studio/engine/switching.hpp"

namespace tavlin_1::engine {

namespace kinds = tavlin_media::input::kinds;
using Lock = std::lock_guard<RankedMutex>;

namespace {
// How long teardown waits for the outputs to finish their files.
constexpr std::chrono::milliseconds kTeardownWait{6000};
}  // namespace

namespace {
// The mixer's buffers are sized from these: out-of-range settings are
// refused in every build, before anything is allocated.
VideoSettings checked(VideoSettings video) {
  // Runs while the constructor's member list is evaluated, so a refusal throws before the Shared
  // block or the mixer thread exists.
  if (!video_in_bounds(video)) throw std::invalid_argument(video_bounds_message(video));
  return video;
}
}  // namespace

Engine::Engine(VideoSettings video, EngineOptions options)
    : shared_(std::make_shared<Shared>(checked(video))), options_(std::move(options)) {
  // The clock has to be in place before the mixer thread starts, since that thread is handed the
  // same block.
  shared_->now = options_.now;
  if (!options_.run_mixer) return;
  // The thread holds its own reference to the shared block, which keeps the block alive until
  // mixer_loop returns. A failed start is logged and leaves an engine without a mixer.
  auto started = tavlin::start_worker("mixer", [shared = shared_] { mixer_loop(shared); });
  if (started) {
    mixer_ = std::move(*started);
  } else {
    tavlin::log::logger("tavlin_1::engine")
        .error("mixer thread did not start: {}", started.error().to_string());
  }
}

// Teardown order matters. Outputs are told to stop first, then the mixer ends, and only after the
// join are headphones, inputs and stingers taken down, so the mixer thread is gone before its
// sources stop.
Engine::~Engine() {
  std::vector<std::shared_ptr<OutputHandle>> outs;
  {
    Lock lock(shared_->outputs.mutex);
    for (auto& slot : shared_->outputs.data) {
      slot.output->stop();
      outs.push_back(slot.output);
    }
  }
  shared_->running = false;
  // Not joinable when run_mixer was off or the thread failed to start.
  if (mixer_.joinable()) mixer_.join();
  std::unique_ptr<Headphones> phones;
  {
    Lock lock(shared_->headphones.mutex);
    // Moved out under the lock and destroyed after it, as set_headphones does.
    phones = std::move(shared_->headphones.data);
  }
  phones.reset();
  Deferred later;
  {
    Lock lock(shared_->inputs.mutex);
    for (auto& in : shared_->inputs.data) later.stop.push_back(in.runtime);
  }
  {
    Lock lock(shared_->stingers.mutex);
    for (auto& slot : shared_->stingers.data)
      if (slot) later.stop.push_back(slot->runtime);
  }
  later.run();
  // Recordings are only complete once their pipelines have ended, whoever
  // still holds the shared block (the remote server may).
  const auto until = Clock::now() + kTeardownWait;
  // One deadline serves all outputs: if the first takes 4 of the 6 seconds, the rest share the
  // remaining 2. Once it has passed, the others are not waited for.
  for (auto& out : outs) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() > 0) out->wait_finished(left);
  }
}

std::shared_ptr<InputHandle> Engine::find_runtime(InputId id) const { return handle_of(*shared_, id); }

// The runtime is started before any lock is taken, and the input is in the list before the
// switcher can name it as preview.
InputId Engine::add_input(InputConfig config) {
  const InputId id = next_id_++;
  auto runtime = options_.start_input(config.kind, shared_->video.width, shared_->video.height);
  // Read now because config is moved from below.
  const bool sound_only = config.sound_only();
  {
    Lock lock(shared_->inputs.mutex);
    shared_->inputs.data.push_back(Input{std::move(config), runtime, id, {0, 0}});
  }
  Lock lock(shared_->switcher.mutex);
  // The first input with a picture fills an empty preview; a sound-only one never does.
  if (!shared_->switcher.data.preview && !sound_only) shared_->switcher.data.preview = id;
  return id;
}

void Engine::remove_input(InputId id) {
  Deferred later;
  {
    Lock lock(shared_->inputs.mutex);
    auto& list = shared_->inputs.data;
    auto it = std::find_if(list.begin(), list.end(), [&](const Input& in) { return in.id == id; });
    if (it != list.end()) {
      later.stop.push_back(it->runtime);
      list.erase(it);
    }
  }
  // The runtime is stopped once it is off the list and before the switcher's references are
  // cleared.
  later.run();
  Lock lock(shared_->switcher.mutex);
  Switcher& sw = shared_->switcher.data;
  // A T-bar half way between program and preview loses its meaning with
  // either gone.
  if (sw.program == id || sw.preview == id) sw.tbar.reset();
  if (sw.program == id) sw.program.reset();
  if (sw.preview == id) sw.preview.reset();
  // The fade is dropped without finish, so no take happens.
  if (sw.transition && (sw.transition->from == id || sw.transition->to == id)) sw.transition.reset();
  if (sw.stinger_run) {
    if (sw.stinger_run->to == id)
      sw.stinger_run.reset();  // nothing to take to
    else if (sw.stinger_run->from == id)
      sw.stinger_run->from.reset();
  }
  if (sw.headphone_source.kind == MonitorSource::Kind::Solo && sw.headphone_source.value == id)
    sw.headphone_source = MonitorSource::master();
  for (auto& slot : sw.overlays)
    if (slot.input == id) slot = OverlaySlot{};
  Lock mlock(shared_->monitors.mutex);
  shared_->monitors.data.thumbnails.erase(id);
}

// Works in three steps: decide under the lock what changed, act without it, then find the input
// again and store. A new title, or new values for the same template path, goes to the running
// input; other changes of kind start a new runtime. An equal kind only stores the config.
void Engine::update_input(InputId id, InputConfig config) {
  enum class Change { None, Title, Template, Restart };
  Change change = Change::None;
  std::shared_ptr<InputHandle> old;
  {
    Lock lock(shared_->inputs.mutex);
    auto& list = shared_->inputs.data;
    auto it = std::find_if(list.begin(), list.end(), [&](const Input& in) { return in.id == id; });
    if (it == list.end()) return;
    old = it->runtime;
    // A reference into the list, valid only while this lock is held.
    const auto& was = it->config.kind;
    if (!(was == config.kind)) {
      auto* t0 = was.get_if<kinds::Template>();
      auto* t1 = config.kind.get_if<kinds::Template>();
      if (was.get_if<kinds::Title>() && config.kind.get_if<kinds::Title>())
        change = Change::Title;
      else if (t0 && t1 && t0->path == t1->path)
        change = Change::Template;
      else
        change = Change::Restart;
    }
  }
  // Starting a runtime builds pipelines: never under the inputs lock.
  std::shared_ptr<InputHandle> fresh;
  if (change == Change::Restart)
    fresh = options_.start_input(config.kind, shared_->video.width, shared_->video.height);
  else if (change == Change::Title)
    old->set_title(config.kind.get_if<kinds::Title>()->spec);
  else if (change == Change::Template) {
    auto* t = config.kind.get_if<kinds::Template>();
    old->set_template_values(t->path, t->values);
  }
  Deferred later;
  {
    Lock lock(shared_->inputs.mutex);
    auto& list = shared_->inputs.data;
    auto it = std::find_if(list.begin(), list.end(), [&](const Input& in) { return in.id == id; });
    if (it == list.end()) {
      if (fresh) later.stop.push_back(fresh);  // removed meanwhile
    } else {
      if (fresh) {
        // The new runtime is swapped in first and the old one stopped after unlocking, so the list
        // never points at a stopped one in between.
        later.stop.push_back(it->runtime);
        it->runtime = fresh;
      }
      // The whole config is replaced, including volume, mute and buses.
      it->config = std::move(config);
    }
  }
  later.run();
}

// The target is counted in the list as it stands before the erase, which is also the item's final
// place. In a list of four, moving item 1 by 5 clamps to 3; after the erase three items remain and
// inserting at 3 appends.
void Engine::move_input(InputId id, int32_t delta) {
  Lock lock(shared_->inputs.mutex);
  auto& list = shared_->inputs.data;
  auto it = std::find_if(list.begin(), list.end(), [&](const Input& in) { return in.id == id; });
  if (it == list.end()) return;
  const int64_t len = int64_t(list.size());
  const int64_t p = it - list.begin();
  const int64_t to = std::clamp<int64_t>(p + delta, 0, len - 1);
  Input moved = std::move(*it);
  list.erase(it);
  list.insert(list.begin() + to, std::move(moved));
}

std::vector<InputConfig> Engine::input_configs() const {
  Lock lock(shared_->inputs.mutex);
  std::vector<InputConfig> out;
  for (const auto& in : shared_->inputs.data) out.push_back(in.config);
  return out;
}

// Builds the list in two passes: plain data under the lock, then the queries on copied handles.
// The copies keep a runtime alive even if its input is removed in between.
std::vector<InputInfo> Engine::inputs() const {
  std::vector<InputInfo> out;
  std::vector<std::shared_ptr<InputHandle>> handles;
  {
    Lock lock(shared_->inputs.mutex);
    for (const auto& in : shared_->inputs.data) {
      InputInfo info;
      info.id = in.id;
      info.config = in.config;
      info.levels = in.levels;
      out.push_back(std::move(info));
      handles.push_back(in.runtime);
    }
  }
  // Pipeline queries after the lock: they may wait on GStreamer.
  for (size_t i = 0; i < out.size(); ++i) {
    auto& h = *handles[i];
    out[i].error = h.error();
    out[i].playing = h.playing();
    if (out[i].config.kind.get_if<kinds::File>()) out[i].position = h.position();
    if (h.item_count() > 0) out[i].item = std::make_pair(h.item_index(), h.item_count());
    out[i].has_audio = h.has_audio();
  }
  return out;
}

std::shared_ptr<InputHandle> Engine::runtime(InputId id) const { return find_runtime(id); }

// This and the next four controls fetch the handle first and then call it; an id without a handle
// is ignored.
void Engine::play(InputId id) {
  if (auto h = find_runtime(id)) h->play();
}
void Engine::pause(InputId id) {
  if (auto h = find_runtime(id)) h->pause();
}
void Engine::seek(InputId id, float fraction) {
  if (auto h = find_runtime(id)) h->seek_fraction(fraction);
}
void Engine::restart(InputId id) {
  if (auto h = find_runtime(id)) h->restart();
}
void Engine::step_input(InputId id, int32_t delta) {
  if (auto h = find_runtime(id)) h->step(delta);
}

void Engine::set_preview(InputId id) {
  {
    Lock lock(shared_->inputs.mutex);
    const auto& list = shared_->inputs.data;
    auto it = std::find_if(list.begin(), list.end(), [&](const Input& in) { return in.id == id; });
    // An id not in the list (a stale click) must not put black on preview.
    if (it == list.end() || it->config.sound_only()) return;
  }
  Lock lock(shared_->switcher.mutex);
  shared_->switcher.data.preview = id;
}

// Three outcomes. A call during a running transition completes that one at once and ignores the
// new kind and duration. Otherwise a preview that differs from program either starts a timed run
// or, for a cut or a zero duration, is taken immediately. While a stinger runs, nothing happens.
void Engine::transition(TransitionKind kind, std::chrono::nanoseconds duration) {
  Deferred later;
  {
    Lock lock(shared_->switcher.mutex);
    Switcher& sw = shared_->switcher.data;
    if (sw.transition) {
      // Copied before the reset, because finish still needs its ends.
      TransitionRun run = *sw.transition;
      sw.transition.reset();
      finish(sw, *shared_, run.from.has_value(), run.from, run.to, later);
    } else if (!sw.stinger_run && sw.preview && sw.program != sw.preview) {
      // A take replaces a half-moved T-bar.
      sw.tbar.reset();
      if (auto h = handle_of(*shared_, *sw.preview)) later.play.push_back(h);
      if (kind != TransitionKind::Cut && duration.count() > 0)
        sw.transition = TransitionRun{sw.program, now(), duration, *sw.preview, kind};
      else
        finish(sw, *shared_, sw.program.has_value(), sw.program, *sw.preview, later);
    }
  }
  later.run();
}

// The ends of the travel have a margin: from 0.999 the take completes, and down to 0.001 it is
// cancelled. Positions between are stored.
void Engine::set_tbar(float position) {
  Deferred later;
  {
    Lock lock(shared_->switcher.mutex);
    Switcher& sw = shared_->switcher.data;
    if (sw.transition || sw.stinger_run || !sw.preview || sw.program == sw.preview) return;
    if (position >= 0.999f) {
      sw.tbar.reset();
      finish(sw, *shared_, sw.program.has_value(), sw.program, *sw.preview, later);
    } else if (position <= 0.001f) {
      sw.tbar.reset();
    } else {
      // Play is queued only on the first step away from rest, not for each position of the drag.
      if (!sw.tbar)
        if (auto h = handle_of(*shared_, *sw.preview)) later.play.push_back(h);
      sw.tbar = position;
    }
  }
  later.run();
}

void Engine::toggle_ftb() {
  Lock lock(shared_->switcher.mutex);
  shared_->switcher.data.fade_to_black = !shared_->switcher.data.fade_to_black;
}

// The input already shown in the slot is hidden, and a hidden one is shown again with the rest of
// its slot kept. A different input replaces the slot from a fresh start. Hiding returns early, so
// it does not start the input.
void Engine::toggle_overlay(size_t slot, InputId id) {
  if (slot >= 8) return;
  {
    Lock lock(shared_->switcher.mutex);
    OverlaySlot& s = shared_->switcher.data.overlays[slot];
    if (s.input == id && s.shown) {
      s.shown = false;
      return;
    }
    if (s.input == id) {
      s.shown = true;
    } else {
      s = OverlaySlot{id, 0.0f, true};
    }
  }
  if (auto h = find_runtime(id)) h->play();
}

void Engine::overlay_off(size_t slot) {
  if (slot >= 8) return;
  Lock lock(shared_->switcher.mutex);
  // The input stays in the slot, so toggle_overlay can show it again.
  shared_->switcher.data.overlays[slot].shown = false;
}

// The slot is emptied first and stays empty while the new clip starts; passing no config stops
// there.
void Engine::set_stinger(size_t slot, std::optional<StingerConfig> config) {
  if (slot >= 8) return;
  Deferred later;
  {
    Lock lock(shared_->stingers.mutex);
    auto& s = shared_->stingers.data[slot];
    if (s) later.stop.push_back(s->runtime);
    s.reset();
    // Emptying counts as a change too: a running stinger of this slot ends.
    shared_->next_stinger_generation++;
  }
  later.run();
  if (!config) return;
  auto runtime =
      options_.start_input(kinds::File{config->path, false}, shared_->video.width, shared_->video.height);
  {
    Lock lock(shared_->stingers.mutex);
    auto& s = shared_->stingers.data[slot];
    if (s) later.stop.push_back(s->runtime);  // loaded by another caller meanwhile
    // Each load gets its own number. If the counter is 5, emptying moves it to 6, this clip takes
    // 6 and the counter goes to 7, so a run holding an older number can be told apart.
    s = StingerSlot{std::move(*config), runtime, shared_->next_stinger_generation++};
  }
  later.run();
}

// The clip is rewound and started between two looks at the switcher, with no lock held. The first
// look picks the two ends, and the second gives way if another take has begun.
void Engine::play_stinger(size_t slot) {
  if (slot >= 8) return;
  std::shared_ptr<InputHandle> clip;
  uint64_t generation = 0;
  {
    Lock lock(shared_->stingers.mutex);
    const auto& s = shared_->stingers.data[slot];
    if (!s) return;
    clip = s->runtime;
    // Taken together with the clip, so the run names exactly the load that is played.
    generation = s->generation;
  }
  std::optional<InputId> from;
  InputId to = 0;
  {
    Lock lock(shared_->switcher.mutex);
    const Switcher& sw = shared_->switcher.data;
    if (sw.stinger_run || sw.transition || !sw.preview || sw.program == sw.preview) return;
    from = sw.program;
    to = *sw.preview;
  }
  clip->restart();
  clip->play();
  if (auto h = find_runtime(to)) h->play();
  Lock lock(shared_->switcher.mutex);
  Switcher& sw = shared_->switcher.data;
  if (sw.stinger_run || sw.transition) return;  // another take started meanwhile
  sw.stinger_run = StingerRun{from, now(), slot, to, false, generation};
}

namespace {
template <class F>
void with_input(Shared& shared, InputId id, F f) {
  // f runs with the inputs lock held, so it must stay short. An unknown id changes nothing.
  Lock lock(shared.inputs.mutex);
  for (auto& in : shared.inputs.data)
    if (in.id == id) {
      f(in);
      return;
    }
}
}  // namespace

void Engine::set_volume(InputId id, float volume) {
  with_input(*shared_, id, [&](Input& in) { in.config.volume = volume; });
}
void Engine::toggle_mute(InputId id) {
  with_input(*shared_, id, [](Input& in) { in.config.muted = !in.config.muted; });
}
void Engine::toggle_audio_follow(InputId id) {
  with_input(*shared_, id, [](Input& in) { in.config.audio_follows_video = !in.config.audio_follows_video; });
}
void Engine::toggle_bus(InputId id, size_t bus) {
  // XOR flips one bus bit: bus 1 turns 0001 into 0011. Numbers from 8 up wrap here (9 acts as 1),
  // whereas the bus volume and mute calls ignore them.
  with_input(*shared_, id, [&](Input& in) { in.config.buses ^= uint8_t(1u << (bus % 8)); });
}
void Engine::set_bus_volume(size_t bus, float volume) {
  if (bus >= 8) return;
  Lock lock(shared_->switcher.mutex);
  shared_->switcher.data.bus_volume[bus] = volume;
}
void Engine::toggle_bus_mute(size_t bus) {
  if (bus >= 8) return;
  Lock lock(shared_->switcher.mutex);
  shared_->switcher.data.bus_muted[bus] = !shared_->switcher.data.bus_muted[bus];
}
void Engine::set_master_volume(float volume) {
  Lock lock(shared_->switcher.mutex);
  shared_->switcher.data.master_volume = volume;
}
void Engine::toggle_master_mute() {
  Lock lock(shared_->switcher.mutex);
  shared_->switcher.data.master_muted = !shared_->switcher.data.master_muted;
}
void Engine::set_submix_active(InputId id, uint64_t index) {
  with_input(*shared_, id, [&](Input& in) {
    if (!in.config.submix) return;
    const auto n = in.config.submix->sources.size();
    // Held to the last source: index 7 with three sources gives 2. The empty case is separate
    // because n - 1 would wrap.
    in.config.submix->active = n == 0 ? 0 : std::min<uint64_t>(index, n - 1);
  });
}

// Source and volume are stored even when the headphones are off or fail to start. If they already
// run, a call with on set changes only those two.
tavlin::Result<void> Engine::set_headphones(bool on, MonitorSource source, float volume) {
  {
    Lock lock(shared_->switcher.mutex);
    shared_->switcher.data.headphone_source = source;
    shared_->switcher.data.headphone_volume = volume;
  }
  bool exists = false;
  {
    Lock lock(shared_->headphones.mutex);
    exists = shared_->headphones.data != nullptr;
  }
  if (on && !exists) {
    // Built and set playing without the lock; only the store is locked.
    auto made = Headphones::start();
    if (!made) return std::unexpected(made.error());
    // Receives the new headphones if another caller stored a pair first. Declared outside the
    // block so that the extra pair is destroyed after unlocking.
    std::unique_ptr<Headphones> spare;
    {
      Lock lock(shared_->headphones.mutex);
      if (!shared_->headphones.data)
        shared_->headphones.data = std::move(*made);
      else
        spare = std::move(*made);
    }
    return {};
  }
  if (!on && exists) {
    std::unique_ptr<Headphones> old;
    {
      Lock lock(shared_->headphones.mutex);
      old = std::move(shared_->headphones.data);
    }
    old.reset();  // to NULL, outside the lock
  }
  return {};
}

bool Engine::add_stroke(Stroke stroke) {
  return append_stroke(shared_->drawing, std::move(stroke), shared_->video.width, shared_->video.height);
}

void Engine::clear_drawing() {
  // Strokes, layer and version change under one lock, so a reader holding it never sees the new
  // version with the old strokes.
  Lock lock(shared_->drawing.mutex);
  auto& d = shared_->drawing.data;
  d.strokes.clear();
  d.layer.reset();
  ++d.version;
}

tavlin::Result<uint64_t> Engine::start_output_with(OutputTarget target, OutputSettings settings,
                                                   OutputFeed feed) {
  if (feed.kind == OutputFeed::Kind::Multiview) shared_->multiview_wanted = true;
  // Started without the outputs lock. On failure the error is returned, and no id is used and no
  // slot added.
  auto out = options_.start_output(std::move(target), settings);
  if (!out) return std::unexpected(out.error());
  // Relaxed order is enough, as the counter only has to give distinct ids.
  const uint64_t id = next_output_id_.fetch_add(1, std::memory_order_relaxed);
  Lock lock(shared_->outputs.mutex);
  shared_->outputs.data.push_back(OutputSlot{feed, std::move(*out), id, 0});
  return id;
}

// Only asks the output to stop. The slot stays listed until outputs() finds it stopped and removes
// it.
void Engine::stop_output(uint64_t id) {
  Lock lock(shared_->outputs.mutex);
  for (auto& slot : shared_->outputs.data)
    if (slot.id == id) slot.output->stop();
}

// Besides reporting, this is where finished outputs leave the list, so it changes state.
std::vector<OutputInfo> Engine::outputs() {
  const Instant t = now();
  std::vector<std::shared_ptr<OutputHandle>> dropped;  // destroyed after unlocking
  std::vector<OutputInfo> out;
  Lock lock(shared_->outputs.mutex);
  auto& list = shared_->outputs.data;
  for (auto it = list.begin(); it != list.end();) {
    const auto status = it->output->status();
    // An output that stops within a second of starting stays listed until that second is over, so
    // a quick failure can still be seen.
    if (status.state == OutputStatus::State::Stopped && t - it->output->started() > std::chrono::seconds(1)) {
      dropped.push_back(std::move(it->output));
      it = list.erase(it);
      continue;
    }
    const auto started = it->output->started();
    // An output may have started after t was read; its running time is then reported as 0 instead
    // of a negative value.
    out.push_back(OutputInfo{it->id, it->feed, it->output->target(), status,
                             t > started ? std::chrono::duration_cast<std::chrono::nanoseconds>(t - started)
                                         : std::chrono::nanoseconds(0)});
    ++it;
  }
  return out;
}

bool Engine::is_any_output_active() const {
  Lock lock(shared_->outputs.mutex);
  for (const auto& slot : shared_->outputs.data)
    if (slot.output->status().accepts_media()) return true;
  return false;
}

std::vector<EngineEvent> Engine::take_events() {
  Lock lock(shared_->events.mutex);
  // Hands over the queued events and leaves an empty list, so an event is returned once.
  return std::exchange(shared_->events.data, {});
}

}  // namespace tavlin_1::engine
