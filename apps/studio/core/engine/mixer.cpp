/*
 * Produces the show one tick at a time: it advances the switcher, mixes sound, composes pictures
 * and hands the results to outputs, headphones and monitors. mixer_loop owns the Mixer and paces
 * it, calling tick() until the shared running flag drops. Within a tick the switcher is advanced
 * first and then copied, so later steps work from one fixed view of it while other threads may go
 * on changing the shared state. Reading the inputs fills per-tick maps and buses that the mixing,
 * composing and clean-up steps rely on, so the order in tick() matters.
 */
#include "tavlin_studio/engine/mixer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

#include <tbb/parallel_invoke.h>

#include "tavlin/log.hpp"
#include "tavlin/util.hpp"
#include "tavlin_media/pool.hpp"
#include "tavlin_studio/engine/mixer_copy.hpp"
#include "tavlin_studio/engine/switching.hpp"

namespace tavlin_1::engine {

using tavlin_media::Frame;
using tavlin_media::RectF;
using Lock = std::lock_guard<RankedMutex>;
namespace kinds = tavlin_media::input::kinds;

// ---- fixed values -------------------------------------------------------------

std::chrono::nanoseconds period_of(uint32_t fps) {
  return std::chrono::nanoseconds(int64_t(std::llround(1e9 / double(fps))));
}

// Sample frames per tick at 48 kHz, rounded down: 60 fps gives 800 and 25 gives 1920. Above 48,000
// fps the result is 0, and the inputs' sound is then skipped.
uint32_t block_frames(uint32_t fps) { return fps > 48000 ? 0 : 48000 / fps; }

// Fits the picture into a box target pixels wide while keeping its shape. For 1280x720 and a
// target of 640, q is 360 and the scale 0.5, giving 640x360. Both sides come out even and at least
// 2.
std::pair<uint32_t, uint32_t> monitor_size(uint32_t width, uint32_t height, uint32_t target) {
  const uint32_t q = uint32_t(uint64_t(target) * height / width);
  const float s = std::min(float(target) / float(width), float(q) / float(height));
  auto side = [&](uint32_t v) {
    uint32_t n = tavlin::saturate_cast<uint32_t>(float(v) * s);
    if (n < 3) n = 2;
    return n & ~1u;
  };
  return {side(width), side(height)};
}

Pace pace(Instant deadline, Instant now, std::chrono::nanoseconds period) {
  return tavlin::pace_step(deadline, now, period, 3 * period);
}

namespace {

// Samples alternate left and right; a lone last sample is skipped, and an empty block gives zero
// levels.
void peaks(std::span<const float> x, float gain, Levels& out) {
  float l = 0, r = 0;
  for (size_t i = 0; i + 1 < x.size(); i += 2) {
    l = std::max(l, std::fabs(x[i] * gain));
    r = std::max(r, std::fabs(x[i + 1] * gain));
  }
  out = {l, r};
}

}  // namespace

float follow_level_of(const Mixer::Copy& c, InputId id, Instant now) {
  float level = 0;
  if (c.transition) {
    const float p = progress(*c.transition, now);
    if (c.transition->to == id) level = std::max(level, p);
    if (c.transition->from == id) level = std::max(level, 1 - p);
  } else if (c.tbar) {
    const float t = *c.tbar;
    level = c.preview == id ? t : 0.0f;
    if (c.program == id) level = std::max(level, 1 - t);
  } else {
    level = c.program == id ? 1.0f : 0.0f;
  }
  for (const auto& slot : c.overlays)
    if (slot.input == id) level = std::max(level, slot.level);
  return level;
}

// ---- Mixer ---------------------------------------------------------------------

Mixer::Mixer(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {
  width_ = shared_->video.width;
  height_ = shared_->video.height;
  fps_ = shared_->video.fps;
  block_frames_ = block_frames(fps_);
  period_ = period_of(fps_);
  // A full fade from 0 to 1 takes half a second: at 50 fps the step is 0.04, so 25 ticks complete
  // it.
  fade_step_ = 2.0f / float(fps_);
  black_ = tavlin_media::share(Frame::solid(width_, height_, {0, 0, 0, 255}));
  const uint8_t bg[4] = {12, 14, 18, 255};
  bg_row_.resize(size_t(width_) * 4);
  for (uint32_t x = 0; x < width_; ++x) std::memcpy(bg_row_.data() + size_t(x) * 4, bg, 4);
  monitor_ = monitor_size(width_, height_, 640);
  thumb_ = monitor_size(width_, height_, 224);
  // The sound buffers all hold one stereo block of equal length, which lets later loops index one
  // by the size of another.
  for (auto& b : buses_) b.assign(size_t(block_frames_) * 2, 0.0f);
  block_in_.assign(size_t(block_frames_) * 2, 0.0f);
  silence_.assign(size_t(block_frames_) * 2, 0.0f);
  solo_.assign(size_t(block_frames_) * 2, 0.0f);
  phones_.assign(size_t(block_frames_) * 2, 0.0f);
  green_ = Frame::solid(2, 2, {34, 180, 90, 255});
  red_ = Frame::solid(2, 2, {224, 48, 58, 255});
}

Mixer::~Mixer() = default;

// The pointer leads into processors_, so it must not be kept past the tick in which
// forget_removed_inputs() drops the input. Null means no active effect chain has run for it.
const audio::Processor* Mixer::processor(InputId id) const {
  auto it = processors_.find(id);
  return it == processors_.end() ? nullptr : &it->second;
}

void Mixer::count_late() {
  Lock lock(shared_->stats.mutex);
  shared_->stats.data.late_frames++;
}

// What the tick knows of the running stinger's clip. Its position is asked
// before `switcher` is locked: a pipeline query may wait on GStreamer.
struct Mixer::StingerClip {
  std::optional<StingerRun> run;  // the run as the tick first saw it
  std::shared_ptr<InputHandle> clip;
  float cut_point = 0;
  std::optional<MediaPosition> position;
  bool playing = false;
};

void Mixer::tick(Instant now) {
  const Instant start = now;
  const StingerClip stinger = read_stinger_clip();
  advance_switcher(now, stinger);
  // Copied after the advance, so that a cut made in this tick already applies to its sound and
  // picture.
  const Copy copy = copy_switcher();
  const std::vector<InputId> feeds = inputs_with_own_output();
  clear_tick_data();
  read_inputs(copy, now, feeds);
  mix_stinger_sound(stinger);
  mix_buses(copy);
  compose_pictures(copy, now, stinger);
  feed_outputs();
  feed_headphones(copy);
  publish_monitors(copy);
  forget_removed_inputs();
  count_tick(start);
}

Mixer::StingerClip Mixer::read_stinger_clip() {
  Shared& sh = *shared_;
  StingerClip s;
  {
    Lock lock(sh.switcher.mutex);
    s.run = sh.switcher.data.stinger_run;
  }
  if (!s.run) return s;
  {
    Lock lock(sh.stingers.mutex);
    const auto& slot = sh.stingers.data[s.run->slot];
    // A different generation means the slot no longer holds the clip this run began with. The clip
    // is then left null, which makes advance_stinger() end the run.
    if (slot && slot->generation == s.run->generation) {
      s.clip = slot->runtime;
      s.cut_point = slot->config.cut_point;
    }
  }
  if (s.clip) {
    s.position = s.clip->position();
    s.playing = s.clip->playing();
  }
  return s;
}

void Mixer::advance_switcher(Instant now, const StingerClip& stinger) {
  Shared& sh = *shared_;
  Deferred later;
  {
    Lock lock(sh.switcher.mutex);
    Switcher& sw = sh.switcher.data;
    finish_transition(sw, now, later);
    advance_stinger(sw, now, stinger, later);
    fade_overlays_and_black(sw);
    report_program_change(sw);
  }
  // Work that finish() put off runs only after the switcher lock is released.
  later.run();
}

void Mixer::finish_transition(Switcher& sw, Instant now, Deferred& later) {
  if (!sw.transition || progress(*sw.transition, now) < 1.0f) return;
  // Copied before the reset, since finish() still needs both ends of the transition.
  TransitionRun t = *sw.transition;
  sw.transition.reset();
  finish(sw, *shared_, t.from.has_value(), t.from, t.to, later);
}

void Mixer::advance_stinger(Switcher& sw, Instant now, const StingerClip& stinger, Deferred& later) {
  // Only the run the clip was read for: a stinger started since then waits
  // for the next tick.
  if (!sw.stinger_run || !stinger.run || sw.stinger_run->started != stinger.run->started ||
      sw.stinger_run->slot != stinger.run->slot)
    return;
  Shared& sh = *shared_;
  StingerRun& r = *sw.stinger_run;
  // Clamped at zero, as the run may have been started after this tick took its time.
  const auto elapsed = now > r.started ? now - r.started : Clock::duration::zero();
  bool end = false;
  if (!stinger.clip) {
    end = true;  // the slot was emptied or reloaded under the running stinger
  } else {
    const auto& pos = stinger.position;
    const bool known = pos && pos->duration.count() > 0;
    const float fraction = known ? float(pos->position.count()) / float(pos->duration.count()) : 0.0f;
    // A two-second clip with a cut point of 0.5 cuts at one second. While position or duration is
    // unknown the fraction stays 0, so a cut point above 0 falls back to 500 ms of elapsed time.
    if (!r.cut_done &&
        (fraction >= stinger.cut_point || (!known && elapsed > std::chrono::milliseconds(500)))) {
      finish(sw, sh, r.from.has_value(), r.from, r.to, later);
      r.cut_done = true;
    }
    const bool at_end = known && pos->position + std::chrono::milliseconds(40) >= pos->duration;
    // The first 300 ms are exempt because a clip just started may not report playing yet. After
    // that, not playing or being within 40 ms of the end finishes the run, and 30 seconds is the
    // limit whatever the clip reports.
    end = (elapsed > std::chrono::milliseconds(300) && (!stinger.playing || at_end)) ||
          elapsed > std::chrono::seconds(30);
  }
  if (end) {
    // A run that ends before reaching its cut point still gets its switch made here, so ending
    // early does not lose it.
    if (!sw.stinger_run->cut_done) {
      StingerRun ended = *sw.stinger_run;
      finish(sw, sh, ended.from.has_value(), ended.from, ended.to, later);
    }
    sw.stinger_run.reset();
  }
}

void Mixer::fade_overlays_and_black(Switcher& sw) const {
  for (auto& slot : sw.overlays) {
    if (slot.shown) {
      slot.level = std::min(slot.level + fade_step_, 1.0f);
    } else {
      slot.level = std::max(slot.level - fade_step_, 0.0f);
      // The input stays in the slot while the overlay fades out and is released only once the
      // level reaches 0.
      if (slot.level == 0.0f) slot.input.reset();
    }
  }
  sw.ftb_level = sw.fade_to_black ? std::min(sw.ftb_level + fade_step_, 1.0f)
                                  : std::max(sw.ftb_level - fade_step_, 0.0f);
}

void Mixer::report_program_change(Switcher& sw) {
  if (sw.program == sw.last_program) return;
  Shared& sh = *shared_;
  Lock elock(sh.events.mutex);
  // A change from one input to another queues Off for the old and then Live for the new; an empty
  // side queues nothing. The events lock is taken inside the switcher lock, so taking them the
  // other way round elsewhere could deadlock.
  if (sw.last_program) sh.events.data.push_back({EngineEvent::Kind::Off, *sw.last_program});
  if (sw.program) sh.events.data.push_back({EngineEvent::Kind::Live, *sw.program});
  sw.last_program = sw.program;
}

Mixer::Copy Mixer::copy_switcher() const {
  Shared& sh = *shared_;
  Copy c;
  Lock lock(sh.switcher.mutex);
  const Switcher& sw = sh.switcher.data;
  c.program = sw.program;
  c.preview = sw.preview;
  c.transition = sw.transition;
  c.tbar = sw.tbar;
  c.overlays = sw.overlays;
  c.bus_muted = sw.bus_muted;
  c.bus_volume = sw.bus_volume;
  c.master_volume = sw.master_volume;
  c.master_muted = sw.master_muted;
  c.ftb_level = sw.ftb_level;
  // This is the state after advance_stinger(): in the tick where a stinger ends it is false, so
  // the picture is gone, while mix_stinger_sound() still uses the earlier reading.
  c.stinger_running = sw.stinger_run.has_value();
  c.headphone_source = sw.headphone_source;
  c.headphone_volume = sw.headphone_volume;
  return c;
}

std::vector<InputId> Mixer::inputs_with_own_output() const {
  Shared& sh = *shared_;
  std::vector<InputId> feeds;
  Lock lock(sh.outputs.mutex);
  for (const auto& slot : sh.outputs.data)
    if (slot.feed.kind == OutputFeed::Kind::Input) feeds.push_back(slot.feed.input);
  return feeds;
}

void Mixer::clear_tick_data() {
  for (auto& b : buses_) std::fill(b.begin(), b.end(), 0.0f);
  frames_.clear();
  configs_.clear();
  names_.clear();
  ids_.clear();
  processed_.clear();
  // The blocks are emptied but stay in the map; feed_outputs() takes an empty one as silence.
  for (auto& [id, d] : direct_) d.clear();
  solo_made_ = false;
}

void Mixer::read_inputs(const Copy& c, Instant now, const std::vector<InputId>& feeds) {
  Shared& sh = *shared_;
  {
    Lock lock(sh.inputs.mutex);
    for (auto& in : sh.inputs.data) {
      ids_.push_back(in.id);
      names_.emplace(in.config.name, in.id);
      if (FramePtr f = in.runtime->latest_frame()) frames_[in.id] = std::move(f);
      if (in.runtime->take_ended()) {
        Lock elock(sh.events.mutex);
        sh.events.data.push_back({EngineEvent::Kind::Ended, in.id});
      }
      process_audio(in, c, now, feeds);
      // These copies let later steps use the configs without the inputs lock, and their keys tell
      // which inputs still exist when old state is dropped.
      configs_.insert_or_assign(in.id, in.config);
    }
  }
  // Kept pictures of inputs that are gone are let go.
  std::erase_if(kept_, [this](const auto& k) { return !configs_.contains(k.first); });
}

void Mixer::mix_stinger_sound(const StingerClip& stinger) {
  // The stinger's own sound goes straight to the master, also in the tick
  // in which the stinger ends.
  if (stinger.run && stinger.clip && block_frames_ > 0) stinger.clip->mix_audio(buses_[0], 1.0f);
}

void Mixer::mix_buses(const Copy& c) {
  // Bus gains, clamp, meters.
  std::array<Levels, 8> levels{};
  // Volumes are squared, so 0.5 gives a gain of 0.25. Bus 0 is the master and also follows the
  // fade to black, falling silent at level 1.
  for (size_t b = 0; b < 8; ++b) {
    float gain;
    if (b == 0)
      gain = c.master_muted ? 0.0f : c.master_volume * c.master_volume * (1.0f - c.ftb_level);
    else
      gain = c.bus_muted[b] ? 0.0f : c.bus_volume[b] * c.bus_volume[b];
    for (float& s : buses_[b]) s = std::clamp(gain * s, -1.0f, 1.0f);
    peaks(buses_[b], 1.0f, levels[b]);
  }
  Shared& sh = *shared_;
  Lock lock(sh.switcher.mutex);
  sh.switcher.data.master_levels = levels[0];
  sh.switcher.data.bus_levels = levels;
}

void Mixer::compose_pictures(const Copy& c, Instant now, const StingerClip& stinger) {
  Shared& sh = *shared_;
  luts_.collect();
  // What compose_program needs from behind other locks is read here, so the
  // composition itself takes no lock (it may run on a pool thread).
  Layers top;
  if (c.stinger_running && stinger.clip) top.stinger = stinger.clip->latest_frame();
  {
    Lock lock(sh.drawing.mutex);
    top.strokes = sh.drawing.data.layer;
  }
  // Stays null when no multiview is wanted, in which case a multiview output gets the program
  // picture.
  multiview_.reset();
  const bool multiview = sh.multiview_wanted.load();
  if (multiview && width_ >= 400 && height_ >= 200) {
    // The inputs' tiles show the inputs' own pictures, so they are drawn
    // while the effects run and the program is composed; the preview and
    // program tiles go on last. At these sizes the tiles are whole pixels
    // apart, so the order of drawing cannot show.
    std::shared_ptr<Frame> mv;
    tbb::parallel_invoke(
        [&] {
          process_side_by_side(c);
          // Pictures are asked for in the order the composition asks for
          // them (the first asked at any depth is the one shown all tick).
          ask_program_pictures(c);
          preview_ = processed_or_black(c.preview);
          compose_program(c, now, top);
        },
        [&] {
          mv = multiview_background();
          draw_input_tiles(*mv, c, true);
        });
    // Both branches have finished here, so the preview and program pictures are ready and nothing
    // else is drawing on mv.
    draw_preview_tile(*mv, preview_);
    draw_program_tile(*mv, *program_);
    multiview_ = std::move(mv);
  } else {
    process_side_by_side(c);
    compose_program(c, now, top);
    preview_ = processed_or_black(c.preview);
    if (multiview) multiview_ = compose_multiview(preview_, program_, c);
  }
}

void Mixer::feed_outputs() {
  Shared& sh = *shared_;
  Lock lock(sh.outputs.mutex);
  for (auto& slot : sh.outputs.data) {
    switch (slot.feed.kind) {
      case OutputFeed::Kind::Program:
        slot.output->push(program_, buses_[slot.bus]);
        break;
      case OutputFeed::Kind::Multiview:
        slot.output->push(multiview_ ? multiview_ : program_, buses_[slot.bus]);
        break;
      case OutputFeed::Kind::Input: {
        FramePtr pic = inner(slot.feed.input, 0);
        auto d = direct_.find(slot.feed.input);
        // An output added after the feeds were listed may have no block for its input in this tick
        // and then gets silence.
        const std::vector<float>& sound = d != direct_.end() && !d->second.empty() ? d->second : silence_;
        slot.output->push(pic ? pic : black_, sound);
        break;
      }
    }
  }
}

void Mixer::feed_headphones(const Copy& c) {
  Shared& sh = *shared_;
  Lock lock(sh.headphones.mutex);
  if (!sh.headphones.data) return;
  const std::vector<float>* src = &silence_;
  switch (c.headphone_source.kind) {
    case MonitorSource::Kind::Master:
      src = &buses_[0];
      break;
    case MonitorSource::Kind::Bus:
      // A bus number of 8 or more leaves the source on silence, as does a solo input that was not
      // read in this tick.
      if (c.headphone_source.value < 8) src = &buses_[c.headphone_source.value];
      break;
    case MonitorSource::Kind::Solo:
      if (solo_made_) src = &solo_;
      break;
  }
  const float gain = c.headphone_volume * c.headphone_volume;
  for (size_t i = 0; i < phones_.size(); ++i) phones_[i] = std::clamp(gain * (*src)[i], -1.0f, 1.0f);
  sh.headphones.data->push(phones_);
}

void Mixer::forget_removed_inputs() {
  // The sound state, tiles and thumbnails of inputs that are gone.
  std::erase_if(processors_, [&](const auto& kv) { return !configs_.contains(kv.first); });
  std::erase_if(direct_, [&](const auto& kv) { return !configs_.contains(kv.first); });
  std::erase_if(tiles_, [&](const auto& kv) { return !configs_.contains(kv.first); });
  std::erase_if(thumbs_, [&](const auto& kv) { return !configs_.contains(kv.first); });
}

void Mixer::count_tick(Instant start) {
  // Ticks per second over windows of at least a second, and the last
  // tick's duration.
  Shared& sh = *shared_;
  const Instant end = sh.now();
  // The first window opens at the first tick's start, later ones when the previous window closes.
  // For example, 55 ticks in 1.1 seconds report 50.
  if (!window_started_) {
    window_started_ = true;
    window_start_ = start;
  }
  ++window_ticks_;
  const auto window = end - window_start_;
  if (window >= std::chrono::seconds(1)) {
    Lock lock(sh.stats.mutex);
    sh.stats.data.fps = float(double(window_ticks_) / std::chrono::duration<double>(window).count());
    sh.stats.data.frame_ms = float(std::chrono::duration<double, std::milli>(end - start).count());
    window_start_ = end;
    window_ticks_ = 0;
  }
  ++ticks_;
}

// Called with the inputs lock held, as it writes the input's levels. The block is pulled, run
// through the effects and added to the chosen buses, with solo, direct feed and meters tapped at
// different points on the way.
void Mixer::process_audio(Input& in, const Copy& c, Instant now, const std::vector<InputId>& feeds) {
  if (block_frames_ == 0) {
    in.levels = {0, 0};
    return;
  }
  std::vector<float>& x = block_in_;
  std::fill(x.begin(), x.end(), 0.0f);
  in.runtime->mix_audio(x, 1.0f);
  const auto& cfg = in.config;
  if (audio::chain_active(cfg.audio_fx)) processors_[in.id].process(x, cfg.audio_fx);
  // Solo is heard after the effects but before fader, mute and follow.
  if (c.headphone_source.kind == MonitorSource::Kind::Solo && c.headphone_source.value == in.id) {
    std::copy(x.begin(), x.end(), solo_.begin());
    solo_made_ = true;
  }
  const float follow = cfg.audio_follows_video ? follow_level_of(c, in.id, now) : 1.0f;
  const float fader = cfg.volume * cfg.volume;
  const float gain = cfg.muted ? 0.0f : follow * fader;
  if (std::find(feeds.begin(), feeds.end(), in.id) != feeds.end()) {
    // The direct feed gets the fader but neither mute nor follow, so an input muted in the mix
    // still sounds on its own output.
    auto& d = direct_[in.id];
    d.resize(x.size());
    for (size_t i = 0; i < x.size(); ++i) d[i] = x[i] * fader;
  }
  if (gain > 0.0f)
    for (size_t b = 0; b < 8; ++b) {
      // Bit b selects bus b: a value of 5 sends the input to buses 0 and 2.
      if (!(cfg.buses & (1u << b))) continue;
      float* dst = buses_[b].data();
      for (size_t i = 0; i < x.size(); ++i) dst[i] += gain * x[i];
    }
  peaks(x, gain, in.levels);
}

// ---- the thread --------------------------------------------------------------------

void mixer_loop(std::shared_ptr<Shared> shared) {
  Mixer mixer(shared);
  // The first deadline is now; a tick more than three periods behind is
  // counted late (the pacer's default limit).
  tavlin::Pacer pacer(mixer.period(), {.now = shared->now});
  // The flag is tested once per round, so a stop request takes effect after the current tick and
  // its wait.
  while (shared->running.load()) {
    mixer.tick(shared->now());
    pacer.set_period(mixer.period());
    if (pacer.wait().late) mixer.count_late();
  }
}

}  // namespace tavlin_1::engine
