// Channel transport: the per-tick clock (step_channel) and the control
// calls. Every call locks only its channel; the frame counter and the
// buffer range are read before the lock is taken.
#include "tavlin_replay/replay/transport.hpp"

#include <algorithm>
#include <cmath>

#include "tavlin/util.hpp"
#include "tavlin_replay/replay/engine.hpp"

namespace tavlin_3::replay {

namespace {

constexpr float kMaxSpeed = 4.0f;
// Limits the speed change per second while ramping: at 50 fps a tick may change it by 0.05, so
// going from 0 to 1.0 takes 20 ticks.
constexpr float kRampPerSec = 2.5f;
// The shuttle ladder; NaN marks the pause rung (counted as 0).
constexpr float kPause = std::numeric_limits<float>::quiet_NaN();
// Must stay in ascending order: shuttle takes the first rung above the current speed, or walks
// backwards to the first one below it.
constexpr float kLadder[] = {-4.0f, -2.0f, -1.0f, -0.5f, -0.25f, kPause, 0.25f, 0.5f, 1.0f, 2.0f, 4.0f};

// NaN compares false with everything, so without this mapping the search in shuttle would skip the
// pause rung.
float rung_value(float r) { return std::isnan(r) ? 0.0f : r; }

// The negated test sends NaN to 0 as well, along with zero and negative positions, before the cast
// to unsigned.
uint64_t whole_frame(double position) {
  if (!(position > 0.0)) return 0;
  return tavlin::saturate_cast<uint64_t>(position);
}

}  // namespace

// Plans the frame first and moves the channel afterwards, so the plan shows the position from
// before this tick's move. The speed is updated ahead of both. Takes no lock itself.
FramePlan step_channel(PlayState& s, uint64_t t, uint64_t oldest, uint32_t fps) {
  const float max_step = kRampPerSec / float(std::max<uint32_t>(fps, 1));
  // A paused or unramped channel takes its target at once; only a playing one eases towards it.
  if (s.playing && s.ramp) {
    s.speed += std::clamp(s.target - s.speed, -max_step, max_step);
  } else {
    s.speed = s.target;
  }
  FramePlan plan;
  plan.camera = s.camera;
  plan.live = s.live;
  plan.quad = s.quad;
  plan.blend = s.blend;
  plan.speed = s.speed;
  plan.sound = s.live || (s.playing && std::abs(s.speed - 1.0f) < 0.01f);

  if (s.live) {
    if (s.camera)
      plan.first = PlanLayer{Source::live(), *s.camera, double(tavlin::saturating_sub<uint64_t>(t, 2))};
    return plan;
  }

  if (s.playlist) {
    Cursor& c = *s.playlist;
    if (c.valid()) {
      const PlayItem& item = c.items[c.index];
      plan.first = PlanLayer{Source::event(item.event), item.camera, c.offset};
      plan.camera = item.camera;
      // The last item has nothing to fade into. With fade_ticks at 5 and an overlap of 25, mix is
      // 0.2; the max with 1 prevents a division by zero.
      if (const auto* fade = c.fade(); fade && c.index + 1 < c.items.size()) {
        const PlayItem& next = c.items[c.index + 1];
        plan.second = PlanLayer{Source::event(next.event), next.camera, fade->next_offset};
        plan.mix = float(fade->fade_ticks) / float(std::max<uint64_t>(c.overlap(c.index), 1));
      }
    }
    // The cursor only moves forward: at zero or negative speed the playlist holds its place.
    if (s.playing && s.speed > 0.0f) {
      if (!c.advance(double(s.speed))) s.playing = false;
    }
    // Mirrors the cursor after its move, so the channel still points to the same event and camera
    // once the playlist is dropped.
    if (c.valid()) {
      const PlayItem& item = c.items[c.index];
      s.source = Source::event(item.event);
      s.camera = item.camera;
      s.length = item.frames;
      s.position = c.offset;
    }
    return plan;
  }

  if (s.camera) plan.first = PlanLayer{s.source, *s.camera, s.position};
  if (s.playing) {
    const double before = s.position;
    s.position += double(s.speed);
    uint64_t low, high;
    // The playable range includes both ends: an event of 100 frames gives 0 to 99, and the live
    // buffer ends at t - 3, one tick behind what live shows.
    if (s.source.is_event()) {
      low = 0;
      high = tavlin::saturating_sub<uint64_t>(s.length, 1);
    } else {
      low = oldest;
      high = tavlin::saturating_sub<uint64_t>(t, 3);
    }
    if (s.position >= double(high)) {
      s.position = double(high);
      s.playing = false;
      // With a nearly empty buffer low can pass high; the oldest frame wins then.
      if (low > high) s.position = double(low);
    } else if (s.position < double(low)) {
      s.position = double(low);
      s.playing = false;
    }
    // Stops only when this tick crosses the mark going forward: with the mark at 200, a move from
    // 199.5 to 200.5 stops at 200, while play started at 200 runs on.
    if (s.mark_out && s.speed > 0.0f && s.source.is_live() && s.camera && s.position >= double(*s.mark_out) &&
        before < double(*s.mark_out)) {
      s.position = double(*s.mark_out);
      s.playing = false;
    }
  }
  return plan;
}

// The caller must hold the channel's lock. Leaves the channel paused at live_point; one that is
// not live stays as it is, so callers need not check first.
void ReplayEngine::leave_live(PlayState& s, uint64_t live_point) {
  if (!s.live) return;
  s.position = double(live_point);
  s.live = false;
  s.playing = false;
  s.source = Source::live();
  s.playlist.reset();
}

// Also needs the caller's lock. It does not set position: jump and step read the cursor's offset
// beforehand, because the cursor is gone afterwards, and scrub works out a new position.
void ReplayEngine::playlist_to_moment(PlayState& s) {
  if (!s.playlist) return;
  Cursor c = std::move(*s.playlist);
  s.playlist.reset();
  if (!c.valid()) return;
  const PlayItem& item = c.items[c.index];
  s.source = Source::event(item.event);
  s.camera = item.camera;
  s.length = item.frames;
}

void ReplayEngine::set_speed(size_t channel, float v) {
  const size_t i = channel_index(channel);
  std::lock_guard lock(shared_->channel_locks[i]);
  PlayState& s = shared_->channels[i];
  s.target = std::isnan(v) ? 0.0f : std::clamp(v, -kMaxSpeed, kMaxSpeed);
  // With ramp on, a playing channel keeps its speed here and step_channel eases it to the new
  // target.
  if (!(s.ramp && s.playing)) s.speed = s.target;
}

// The first lock ends before set_speed, which takes the same one. Rounding to hundredths keeps
// float error from building up over many nudges.
void ReplayEngine::nudge_speed(size_t channel, float delta) {
  const size_t i = channel_index(channel);
  float target;
  {
    std::lock_guard lock(shared_->channel_locks[i]);
    target = shared_->channels[i].target;
  }
  set_speed(channel, std::round((target + delta) * 100.0f) / 100.0f);
}

// On a live channel this starts replay five seconds back: at 50 fps a live point of 1000 gives
// position 750. leave_live has cleared playing by then, so the toggle turns it on.
void ReplayEngine::toggle_play(size_t channel) {
  const size_t i = channel_index(channel);
  const uint64_t live_point = shared_->live_point();
  const double back = 5.0 * shared_->settings.fps;
  std::lock_guard lock(shared_->channel_locks[i]);
  PlayState& s = shared_->channels[i];
  if (s.live) {
    leave_live(s, live_point);
    s.position = std::max(s.position - back, 0.0);
  }
  s.playing = !s.playing;
  // A target near 0 would play without moving, so it becomes normal speed.
  if (s.playing && std::abs(s.target) < 0.01f) s.target = 1.0f;
}

// Moves one rung per call whatever the size of step; zero counts as down. From a free speed of
// 0.3, up gives 0.5 and down gives 0.25.
void ReplayEngine::shuttle(size_t channel, int32_t step) {
  const size_t i = channel_index(channel);
  const uint64_t live_point = shared_->live_point();
  const double back = 5.0 * shared_->settings.fps;
  std::lock_guard lock(shared_->channel_locks[i]);
  PlayState& s = shared_->channels[i];
  if (s.live) {
    leave_live(s, live_point);
    // Forward play needs recorded frames ahead of it; going backwards can start at the live point.
    if (step > 0) s.position = std::max(s.position - back, 0.0);
  }
  // A paused channel counts from 0, although its target keeps the last speed.
  const float cur = s.playing ? s.target : 0.0f;
  std::optional<float> rung;
  if (step > 0) {
    const float v = cur + 0.001f;
    for (float r : kLadder) {
      if (rung_value(r) > v) {
        rung = r;
        break;
      }
    }
  } else {
    const float v = cur - 0.001f;
    for (auto it = std::rbegin(kLadder); it != std::rend(kLadder); ++it) {
      if (rung_value(*it) < v) {
        rung = *it;
        break;
      }
    }
  }
  if (!rung) return;
  if (std::isnan(*rung)) {
    s.playing = false;
    return;
  }
  // Starting from pause takes the rung's speed at once, even with ramp on.
  if (!s.playing) s.speed = *rung;
  s.playing = true;
  s.target = *rung;
  if (!s.ramp) s.speed = *rung;
}

void ReplayEngine::pause(size_t channel) {
  const size_t i = channel_index(channel);
  std::lock_guard lock(shared_->channel_locks[i]);
  shared_->channels[i].playing = false;
}

// The sum may leave the stored range, so clamp pulls it back. clamp takes the channel's lock
// itself and has to run after the block has released it.
void ReplayEngine::jump(size_t channel, float seconds) {
  const size_t i = channel_index(channel);
  const uint64_t live_point = shared_->live_point();
  {
    std::lock_guard lock(shared_->channel_locks[i]);
    PlayState& s = shared_->channels[i];
    leave_live(s, live_point);
    if (s.playlist) {
      const double offset = s.playlist->offset;
      playlist_to_moment(s);
      s.position = offset;
    }
    s.position += double(seconds) * double(shared_->settings.fps);
    s.playing = false;
  }
  clamp(channel);
}

void ReplayEngine::clamp(size_t channel) {
  const size_t i = channel_index(channel);
  auto [low, high] = buffer_range();
  std::lock_guard lock(shared_->channel_locks[i]);
  PlayState& s = shared_->channels[i];
  if (std::isnan(s.position)) s.position = 0.0;
  if (s.source.is_event()) {
    s.position = std::clamp(s.position, 0.0, double(tavlin::saturating_sub<uint64_t>(s.length, 1)));
  } else {
    // The upper bound is never below low, as std::clamp requires even for an empty range; 100 and
    // 500 allow 100 to 499.
    s.position =
        std::clamp(s.position, double(low), double(std::max(tavlin::saturating_sub<uint64_t>(high, 1), low)));
  }
}

void ReplayEngine::step(size_t channel, int64_t frames) {
  const size_t i = channel_index(channel);
  const uint64_t live_point = shared_->live_point();
  {
    std::lock_guard lock(shared_->channel_locks[i]);
    leave_live(shared_->channels[i], live_point);
  }
  {
    std::lock_guard lock(shared_->channel_locks[i]);
    PlayState& s = shared_->channels[i];
    if (s.playlist) {
      const bool valid = s.playlist->valid();
      const double offset = s.playlist->offset;
      playlist_to_moment(s);
      if (valid) s.position = offset;
    }
    // Rounding comes first so that a step lands on a whole frame: one step from 10.4 gives 11,
    // from 10.6 it gives 12.
    s.position = std::max(std::round(s.position) + double(frames), 0.0);
    s.playing = false;
  }
  clamp(channel);
}

// With a buffer range of 100 to 500, 0.5 gives 300. Running playback goes on from the new place,
// but a channel that was live ends up paused.
void ReplayEngine::scrub(size_t channel, float fraction) {
  const size_t i = channel_index(channel);
  const uint64_t live_point = shared_->live_point();
  auto [low, high] = buffer_range();
  const double f = std::isnan(fraction) ? 0.0 : std::clamp(double(fraction), 0.0, 1.0);
  std::lock_guard lock(shared_->channel_locks[i]);
  PlayState& s = shared_->channels[i];
  leave_live(s, live_point);
  playlist_to_moment(s);
  if (s.source.is_event()) {
    s.position = std::round(f * double(tavlin::saturating_sub<uint64_t>(s.length, 1)));
  } else {
    s.position = std::round(double(low) + f * double(tavlin::saturating_sub(high, low)));
  }
}

// Position and target stay as they are; step_channel ignores position while live, and leave_live
// sets a new one.
void ReplayEngine::go_live(size_t channel) {
  const size_t i = channel_index(channel);
  std::lock_guard lock(shared_->channel_locks[i]);
  PlayState& s = shared_->channels[i];
  s.live = true;
  s.playing = false;
  s.source = Source::live();
  s.playlist.reset();
}

void ReplayEngine::mark_in(size_t channel) {
  const size_t i = channel_index(channel);
  const uint64_t live_point = shared_->live_point();
  std::lock_guard lock(shared_->channel_locks[i]);
  PlayState& s = shared_->channels[i];
  // Marks are frame numbers of the live buffer. An event's position counts from the event's own
  // start, so the live point is marked instead.
  const uint64_t frame = (s.live || s.source.is_event()) ? live_point : whole_frame(s.position);
  s.mark_in = frame;
  // The in mark must lie before the out mark, so an out mark at or before it is dropped; mark_out
  // does the reverse.
  if (s.mark_out && *s.mark_out <= frame) s.mark_out.reset();
}

void ReplayEngine::mark_out(size_t channel) {
  const size_t i = channel_index(channel);
  const uint64_t live_point = shared_->live_point();
  std::lock_guard lock(shared_->channel_locks[i]);
  PlayState& s = shared_->channels[i];
  const uint64_t frame = (s.live || s.source.is_event()) ? live_point : whole_frame(s.position);
  s.mark_out = frame;
  if (s.mark_in && *s.mark_in >= frame) s.mark_in.reset();
}

void ReplayEngine::clear_marks(size_t channel) {
  const size_t i = channel_index(channel);
  std::lock_guard lock(shared_->channel_locks[i]);
  shared_->channels[i].mark_in.reset();
  shared_->channels[i].mark_out.reset();
}

void ReplayEngine::toggle_ramp(size_t channel) {
  const size_t i = channel_index(channel);
  std::lock_guard lock(shared_->channel_locks[i]);
  shared_->channels[i].ramp = !shared_->channels[i].ramp;
}

void ReplayEngine::toggle_blend(size_t channel) {
  const size_t i = channel_index(channel);
  std::lock_guard lock(shared_->channel_locks[i]);
  shared_->channels[i].blend = !shared_->channels[i].blend;
}

void ReplayEngine::toggle_quad(size_t channel) {
  const size_t i = channel_index(channel);
  std::lock_guard lock(shared_->channel_locks[i]);
  shared_->channels[i].quad = !shared_->channels[i].quad;
}

}  // namespace tavlin_3::replay
