// One tick of the playout loop: record every camera, plan both channels,
// play each channel into its outputs and the listener, then publish what
// the window's monitors show. The pacing of the loop is next_deadline().
#include "tavlin_replay/replay/tick.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <span>
#include <utility>

#include "tavlin/pacer.hpp"
#include "tavlin/util.hpp"
#include "tavlin_replay/jpeg/encoder.hpp"
#include "tavlin_replay/listen/listener.hpp"
#include "tavlin_replay/replay/render.hpp"
#include "tavlin_replay/store/pcm.hpp"

namespace tavlin_3::replay {

namespace {

// (camera id, its picture of this tick), in camera order.
using Pictures = std::vector<std::pair<uint64_t, FramePtr>>;
using ChannelPlans = std::array<std::optional<FramePlan>, 2>;

// What recording the cameras yields for the rest of the tick.
struct Recorded {
  Pictures pictures;
  std::map<uint64_t, float> levels;  // sound peak of each camera that had sound
};

// What the two channels played on this tick.
struct Played {
  std::array<FramePtr, 2> pictures;
  std::array<float, 2> meters{0.0f, 0.0f};
};

uint32_t even_at_least_2(uint64_t v) {
  v &= ~uint64_t(1);
  return uint32_t(std::max<uint64_t>(v, 2));
}

float peak(std::span<const float> samples) {
  float p = 0.0f;
  for (float s : samples) p = std::max(p, std::abs(s));
  return p;
}

FramePtr picture_of(const Pictures& pictures, uint64_t id) {
  for (const auto& [cam, frame] : pictures) {
    if (cam == id) return frame;
  }
  return nullptr;
}

// One camera's picture of tick t goes to its JPEG encoder; its sound, once
// a whole tick of it has come, to its store under t - 2.
void record_camera(Camera& cam, TickState& st, uint64_t t, Recorded& recorded) {
  FramePtr picture = cam.runtime ? cam.runtime->latest_frame() : nullptr;
  if (!picture) picture = st.black;
  if (cam.encoder) cam.encoder->push(t, picture);
  std::vector<float>& taken = cam.audio.scratch;
  size_t n = cam.runtime ? std::min<size_t>(cam.runtime->queued_samples(), 48000) : 0;
  taken.assign(n, 0.0f);
  if (n > 0) cam.runtime->mix_audio(taken, 1.0f);
  if (cam.audio.capture(taken, st.chunk)) {
    cam.has_audio = true;
    recorded.levels[cam.id] = peak(st.chunk);
    if (t >= 2) cam.store->put(1, t - 2, store::make_bytes(store::pcm_encode(st.chunk)));
  } else if (!cam.runtime || !cam.runtime->has_audio()) {
    cam.has_audio = false;
  }
  recorded.pictures.emplace_back(cam.id, std::move(picture));
}

// The cameras' lock is held for the whole pass: the encoder push and the
// sound store happen under it, so a camera cannot go mid-tick.
Recorded record_cameras(Shared& shared, TickState& st, uint64_t t) {
  Recorded recorded;
  std::lock_guard lock(shared.cameras_lock);
  recorded.pictures.reserve(shared.cameras.size());
  for (Camera& cam : shared.cameras) record_camera(cam, st, t, recorded);
  return recorded;
}

FramePlan step_channel_locked(Shared& shared, size_t ch, uint64_t t, uint64_t oldest, uint32_t fps) {
  std::lock_guard lock(shared.channel_locks[ch]);
  return step_channel(shared.channels[ch], t, oldest, fps);
}

// Channel B in sync with A: B takes over A's transport state and shows A's
// plan with its own four-angle view and blending, through its own camera
// wherever the material has that camera.
FramePlan follow_channel_a(Shared& shared, const Media& media, const FramePlan& plan_a) {
  PlayState a;
  {
    std::lock_guard lock(shared.channel_locks[0]);
    a = shared.channels[0];
  }
  std::optional<uint64_t> b_camera;
  bool b_quad, b_blend;
  {
    std::lock_guard lock(shared.channel_locks[1]);
    PlayState& b = shared.channels[1];
    b.source = a.source;
    b.mark_in = a.mark_in;
    b.mark_out = a.mark_out;
    b.playlist = a.playlist;
    b.position = a.position;
    b.length = a.length;
    b.speed = a.speed;
    b.target = a.target;
    b.live = a.live;
    b.playing = a.playing;
    b.ramp = a.ramp;
    b_camera = b.camera;
    b_quad = b.quad;
    b_blend = b.blend;
  }
  FramePlan plan = plan_a;
  plan.quad = b_quad;
  plan.blend = b_blend;
  if (b_camera) {
    bool use_b = !plan.first || !plan.first->source.is_event();
    if (!use_b) {
      auto angles = media.angles(plan.first->source);
      use_b = std::find(angles.begin(), angles.end(), *b_camera) != angles.end();
    }
    if (use_b) {
      plan.camera = b_camera;
      if (plan.first) plan.first->camera = *b_camera;
      if (plan.second) plan.second->camera = *b_camera;
    }
  }
  return plan;
}

// Channel A always; channel B when switched on, on its own or following A.
ChannelPlans plan_channels(Shared& shared, const Media& media, uint64_t t, uint32_t fps) {
  const uint64_t oldest = tavlin::saturating_sub(t, shared.window_ticks());
  ChannelPlans plans;
  plans[0] = step_channel_locked(shared, 0, t, oldest, fps);
  if (shared.two_channels.load()) {
    if (!shared.sync_b.load()) {
      plans[1] = step_channel_locked(shared, 1, t, oldest, fps);
    } else {
      plans[1] = follow_channel_a(shared, media, *plans[0]);
    }
  }
  return plans;
}

// Live: the plan's camera, or the first four cameras in the four-angle
// view; replay: the frames the plan names, decoded and mixed.
FramePtr render_picture(TickState& st, size_t ch, const Media& media, const FramePlan& plan,
                        const Pictures& pictures) {
  if (plan.live && plan.quad) {
    Frame quad = *st.black;
    for (size_t k = 0; k < pictures.size() && k < 4; ++k) quad.draw(*pictures[k].second, kQuadRects[k], 1.0f);
    return tavlin_media::share(std::move(quad));
  }
  if (plan.live) {
    FramePtr picture = plan.camera ? picture_of(pictures, *plan.camera) : nullptr;
    return picture ? picture : st.black;
  }
  return plan_frame(st.render[ch]->decoder, media, plan, st.width, st.height, st.black);
}

// The plan's sound in the channel's buffer, which is reused every tick.
const std::vector<float>& render_sound(TickState& st, size_t ch, const Media& media, const FramePlan& plan) {
  std::vector<float>& sound = st.sound[ch];
  std::fill(sound.begin(), sound.end(), 0.0f);
  st.render[ch]->declick.render(media, plan, sound);
  return sound;
}

void feed_outputs(Shared& shared, size_t ch, const FramePtr& picture, const std::vector<float>& sound) {
  std::lock_guard lock(shared.outputs_lock);
  for (auto& entry : shared.outputs) {
    if (channel_index(entry.channel) == ch) entry.output->push(picture, sound);
  }
}

void feed_listener(Shared& shared, size_t ch, const std::vector<float>& sound) {
  std::lock_guard lock(shared.listener_lock);
  if (shared.listener && channel_index(shared.listener->first) == ch && shared.listener->second) {
    shared.listener->second->push(sound);
  }
}

// Each planned channel in turn: picture and sound, then its outputs and
// the listener.
Played play_channels(Shared& shared, TickState& st, const Media& media, const ChannelPlans& plans,
                     const Pictures& pictures) {
  Played played;
  for (size_t ch = 0; ch < 2; ++ch) {
    if (!plans[ch]) continue;
    const FramePlan& plan = *plans[ch];
    FramePtr picture = render_picture(st, ch, media, plan, pictures);
    const std::vector<float>& sound = render_sound(st, ch, media, plan);
    played.meters[ch] = peak(sound);
    feed_outputs(shared, ch, picture, sound);
    feed_listener(shared, ch, sound);
    played.pictures[ch] = std::move(picture);
  }
  return played;
}

// Every third tick, a thumbnail of each camera.
std::optional<std::map<uint64_t, FramePtr>> thumbnails(const TickState& st, uint64_t t,
                                                       const Pictures& pictures) {
  if (t % 3 != 0) return std::nullopt;
  std::map<uint64_t, FramePtr> thumbs;
  for (const auto& [id, frame] : pictures)
    thumbs[id] = tavlin_media::share(frame->scaled(st.thumb_w, st.thumb_h));
  return thumbs;
}

// The channels' pictures for saving stills, then the monitor the window
// reads: scaled pictures, meters, camera levels and thumbnails.
void publish(Shared& shared, const TickState& st, uint64_t t, Recorded recorded, const Played& played) {
  std::optional<std::map<uint64_t, FramePtr>> thumbs = thumbnails(st, t, recorded.pictures);
  std::array<FramePtr, 2> scaled;
  for (size_t ch = 0; ch < 2; ++ch) {
    if (played.pictures[ch])
      scaled[ch] = tavlin_media::share(played.pictures[ch]->scaled(st.monitor_w, st.monitor_h));
  }
  {
    std::lock_guard lock(shared.last_frames_lock);
    shared.last_frames = played.pictures;
  }
  std::lock_guard lock(shared.monitor_lock);
  Monitor& m = shared.monitor;
  m.serial += 1;
  m.frames = std::move(scaled);
  m.levels = std::move(recorded.levels);
  m.meters = played.meters;
  if (thumbs) m.thumbs = std::move(*thumbs);
}

}  // namespace

TickState::TickState(const ReplaySettings& s)
    : width(std::max<uint32_t>(s.width, 1)),
      height(std::max<uint32_t>(s.height, 1)),
      fps(std::max<uint32_t>(s.fps, 1)),
      period(std::chrono::nanoseconds(1'000'000'000 / std::max<uint32_t>(s.fps, 1))),
      black(tavlin_media::share(Frame::solid(width, height, {0, 0, 0, 255}))),
      spf(48000 / std::max<uint32_t>(s.fps, 1)) {
  const double scale = std::min(320.0 / width, std::floor(double(height) * 320.0 / width) / height);
  thumb_w = even_at_least_2(uint64_t(std::floor(width * scale)));
  thumb_h = even_at_least_2(uint64_t(std::floor(height * scale)));
  monitor_w = std::min<uint32_t>(width, 960);
  monitor_h = std::max<uint32_t>(uint32_t(uint64_t(height) * monitor_w / width), 1);
  for (auto& r : render) r = std::make_unique<ChannelRender>();
  for (auto& b : sound) b.resize(2 * spf);
}

TickState::~TickState() = default;

void run_tick(Shared& shared, TickState& state) {
  const uint64_t t = shared.head.fetch_add(1);
  Recorded recorded = record_cameras(shared, state, t);
  SharedMedia media(shared);
  const ChannelPlans plans = plan_channels(shared, media, t, state.fps);
  const Played played = play_channels(shared, state, media, plans, recorded.pictures);
  publish(shared, state, t, std::move(recorded), played);
}

Pace next_deadline(std::chrono::steady_clock::time_point deadline, std::chrono::steady_clock::time_point now,
                   std::chrono::nanoseconds period) {
  const tavlin::PaceStep step = tavlin::pace_step(deadline, now, period, 3 * period);
  return {step.deadline, step.sleep > std::chrono::nanoseconds::zero()};
}

}  // namespace tavlin_3::replay
