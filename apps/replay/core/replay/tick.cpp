// One tick of the playout loop: record every camera, step and render both
// channels, feed outputs and the listener, publish pictures and levels.
#include "tavlin_replay/replay/tick.hpp"

#include <algorithm>
#include <cmath>

#include "tavlin/util.hpp"
#include "tavlin_replay/jpeg/encoder.hpp"
#include "tavlin_replay/listen/listener.hpp"
#include "tavlin_replay/replay/render.hpp"
#include "tavlin_replay/store/pcm.hpp"

namespace tavlin_3::replay {

namespace {

uint32_t even_at_least_2(uint64_t v) {
  v &= ~uint64_t(1);
  return uint32_t(std::max<uint64_t>(v, 2));
}

float peak(std::span<const float> samples) {
  float p = 0.0f;
  for (float s : samples) p = std::max(p, std::abs(s));
  return p;
}

FramePtr picture_of(const std::vector<std::pair<uint64_t, FramePtr>>& pictures, uint64_t id) {
  for (const auto& [cam, frame] : pictures) {
    if (cam == id) return frame;
  }
  return nullptr;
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

void run_tick(Shared& shared, TickState& st) {
  const uint64_t t = shared.head.fetch_add(1);
  std::vector<std::pair<uint64_t, FramePtr>> pictures;
  std::map<uint64_t, float> levels;

  // Capture. The cameras' lock is held for the whole pass: the encoder push
  // and the sound store happen under it, so a camera cannot go mid-tick.
  {
    std::lock_guard lock(shared.cameras_lock);
    pictures.reserve(shared.cameras.size());
    for (Camera& cam : shared.cameras) {
      FramePtr picture = cam.runtime ? cam.runtime->latest_frame() : nullptr;
      if (!picture) picture = st.black;
      if (cam.encoder) cam.encoder->push(t, picture);
      std::vector<float>& taken = cam.audio.scratch;
      size_t n = cam.runtime ? std::min<size_t>(cam.runtime->queued_samples(), 48000) : 0;
      taken.assign(n, 0.0f);
      if (n > 0) cam.runtime->mix_audio(taken, 1.0f);
      if (cam.audio.capture(taken, st.chunk)) {
        cam.has_audio = true;
        levels[cam.id] = peak(st.chunk);
        if (t >= 2) cam.store->put(1, t - 2, store::make_bytes(store::pcm_encode(st.chunk)));
      } else if (!cam.runtime || !cam.runtime->has_audio()) {
        cam.has_audio = false;
      }
      pictures.emplace_back(cam.id, std::move(picture));
    }
  }

  const uint64_t oldest = tavlin::saturating_sub(t, shared.window_ticks());
  SharedMedia media(shared);
  std::optional<FramePlan> plans[2];
  {
    std::lock_guard lock(shared.channel_locks[0]);
    plans[0] = step_channel(shared.channels[0], t, oldest, st.fps);
  }
  if (shared.two_channels.load()) {
    if (!shared.sync_b.load()) {
      std::lock_guard lock(shared.channel_locks[1]);
      plans[1] = step_channel(shared.channels[1], t, oldest, st.fps);
    } else {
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
      FramePlan plan = *plans[0];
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
      plans[1] = plan;
    }
  }

  FramePtr shown[2];
  float meters[2] = {0.0f, 0.0f};
  for (size_t ch = 0; ch < 2; ++ch) {
    if (!plans[ch]) continue;
    const FramePlan& plan = *plans[ch];
    FramePtr picture;
    if (plan.live && plan.quad) {
      Frame quad = *st.black;
      for (size_t k = 0; k < pictures.size() && k < 4; ++k) quad.draw(*pictures[k].second, kQuadRects[k], 1.0f);
      picture = tavlin_media::share(std::move(quad));
    } else if (plan.live) {
      picture = plan.camera ? picture_of(pictures, *plan.camera) : nullptr;
      if (!picture) picture = st.black;
    } else {
      picture = plan_frame(st.render[ch]->decoder, media, plan, st.width, st.height, st.black);
    }
    std::vector<float>& sound = st.sound[ch];
    std::fill(sound.begin(), sound.end(), 0.0f);
    st.render[ch]->declick.render(media, plan, sound);
    meters[ch] = peak(sound);
    {
      std::lock_guard lock(shared.outputs_lock);
      for (auto& entry : shared.outputs) {
        if (channel_index(entry.channel) == ch) entry.output->push(picture, sound);
      }
    }
    {
      std::lock_guard lock(shared.listener_lock);
      if (shared.listener && channel_index(shared.listener->first) == ch && shared.listener->second) {
        shared.listener->second->push(sound);
      }
    }
    shown[ch] = std::move(picture);
  }

  std::optional<std::map<uint64_t, FramePtr>> thumbs;
  if (t % 3 == 0) {
    thumbs.emplace();
    for (const auto& [id, frame] : pictures) {
      (*thumbs)[id] = tavlin_media::share(frame->scaled(st.thumb_w, st.thumb_h));
    }
  }
  std::array<FramePtr, 2> scaled;
  for (size_t ch = 0; ch < 2; ++ch) {
    if (shown[ch]) scaled[ch] = tavlin_media::share(shown[ch]->scaled(st.monitor_w, st.monitor_h));
  }
  {
    std::lock_guard lock(shared.last_frames_lock);
    shared.last_frames = {shown[0], shown[1]};
  }
  {
    std::lock_guard lock(shared.monitor_lock);
    Monitor& m = shared.monitor;
    m.serial += 1;
    m.frames = std::move(scaled);
    m.levels = std::move(levels);
    m.meters = {meters[0], meters[1]};
    if (thumbs) m.thumbs = std::move(*thumbs);
  }
}

Pace next_deadline(std::chrono::steady_clock::time_point deadline, std::chrono::steady_clock::time_point now,
                   std::chrono::nanoseconds period) {
  deadline += period;
  if (deadline > now) return {deadline, true};
  if (now - deadline > 3 * period) return {now, false};
  return {deadline, false};
}

}  // namespace tavlin_3::replay
