/*
 * Turns a channel's FramePlan into one picture and one slice of sound. Both read through Media:
 * SharedMedia looks in the live stores and the event library under their locks, while Clips looks
 * in its own list of events. For pictures, plan_frame has layer_frame fetch each layer through the
 * Decoder, then dissolves the two. For sound, Declick::render mixes the layers' slices with
 * mix_slice and smooths starts, jumps and stops. Decoder and Declick carry state from call to
 * call, so a channel should keep its own pair and render its plans in playing order.
 */
#include "tavlin_replay/replay/render.hpp"

#include <algorithm>
#include <cmath>

#include <tbb/parallel_for.h>

#include "tavlin_replay/jpeg/encoder.hpp"

namespace tavlin_3::replay {

namespace {

uint64_t index_of(double position) {
  // Written as a negated test so that NaN also gives 0, along with zero and negative positions;
  // 12.7 gives 12.
  if (!(position > 0.0)) return 0;
  return uint64_t(std::floor(position));
}

}  // namespace

// A camera the event has no angle for falls back to the first angle instead of failing. Row 0 is
// video and any other row is audio; an index past the end gives nothing.
std::optional<store::Bytes> event_item(const events::Event& event, uint64_t camera, uint64_t index,
                                       uint8_t row) {
  if (event.angles.empty()) return std::nullopt;
  const events::Angle* angle = &event.angles.front();
  for (const events::Angle& a : event.angles) {
    if (a.camera == camera) {
      angle = &a;
      break;
    }
  }
  const auto& items = row == 0 ? angle->video : angle->audio;
  if (index >= items.size()) return std::nullopt;
  return items[index];
}

std::optional<store::Bytes> SharedMedia::item(const Source& source, uint64_t camera, uint64_t index,
                                              uint8_t row) const {
  if (source.is_live()) {
    store::StorePtr store;
    {
      std::lock_guard lock(shared_.cameras_lock);
      for (const Camera& c : shared_.cameras) {
        if (c.id == camera) {
          // The store handle is copied so that the read below runs without cameras_lock, which
          // record_cameras needs on every tick.
          store = c.store;
          break;
        }
      }
    }
    if (!store) return std::nullopt;
    return store->get(row, index);
  }
  // Held until the item has been copied out, because e points into the library.
  std::lock_guard lock(shared_.library_lock);
  const events::Event* e = shared_.library.find(source.id);
  if (!e) return std::nullopt;
  return event_item(*e, camera, index, row);
}

std::optional<store::Bytes> SharedMedia::video(const Source& s, uint64_t camera, uint64_t index) const {
  return item(s, camera, index, 0);
}
std::optional<store::Bytes> SharedMedia::audio(const Source& s, uint64_t camera, uint64_t index) const {
  return item(s, camera, index, 1);
}

std::vector<uint64_t> SharedMedia::angles(const Source& source) const {
  std::vector<uint64_t> out;
  if (source.is_live()) {
    std::lock_guard lock(shared_.cameras_lock);
    for (const Camera& c : shared_.cameras) out.push_back(c.id);
    return out;
  }
  std::lock_guard lock(shared_.library_lock);
  if (const events::Event* e = shared_.library.find(source.id)) {
    for (const events::Angle& a : e->angles) out.push_back(a.camera);
  }
  return out;
}

namespace {
// The pointer is into the given vector, so it is good only while that vector is unchanged.
const events::Event* find_clip(const std::vector<events::Event>& events, uint64_t id) {
  for (const events::Event& e : events) {
    if (e.id == id) return &e;
  }
  return nullptr;
}
}  // namespace

std::optional<store::Bytes> Clips::video(const Source& s, uint64_t camera, uint64_t index) const {
  if (!s.is_event()) return std::nullopt;
  const events::Event* e = find_clip(events, s.id);
  return e ? event_item(*e, camera, index, 0) : std::nullopt;
}
std::optional<store::Bytes> Clips::audio(const Source& s, uint64_t camera, uint64_t index) const {
  if (!s.is_event()) return std::nullopt;
  const events::Event* e = find_clip(events, s.id);
  return e ? event_item(*e, camera, index, 1) : std::nullopt;
}
std::vector<uint64_t> Clips::angles(const Source& s) const {
  std::vector<uint64_t> out;
  if (!s.is_event()) return out;
  if (const events::Event* e = find_clip(events, s.id)) {
    for (const events::Angle& a : e->angles) out.push_back(a.camera);
  }
  return out;
}

// The result lines up with keys, with null where there is no data or decoding failed. Cached
// frames are taken first, the rest are decoded together, and the cache is updated afterwards.
std::vector<FramePtr> Decoder::frames(const Media& media, std::span<const MediaKey> keys) {
  std::vector<FramePtr> out(keys.size());
  struct Miss {
    size_t key;
    store::Bytes bytes;
    FramePtr frame;
  };
  std::vector<Miss> misses;
  for (size_t k = 0; k < keys.size(); ++k) {
    bool hit = false;
    for (const auto& [key, frame] : cache_) {
      if (key == keys[k]) {
        out[k] = frame;
        hit = true;
        break;
      }
    }
    if (hit) continue;
    if (auto bytes = media.video(keys[k].source, keys[k].camera, keys[k].index); bytes && *bytes) {
      misses.push_back(Miss{k, std::move(*bytes), nullptr});
    }
  }
  // Each call writes only to its own entry in misses and leaves the cache alone, so parallel calls
  // need no lock. A failed decode leaves that entry's frame null.
  auto decode_one = [&](size_t m) {
    if (auto frame = jpeg::decode(*misses[m].bytes)) misses[m].frame = tavlin_media::share(std::move(*frame));
  };
  if (misses.size() == 1) {
    decode_one(0);
  } else if (misses.size() > 1) {
    tbb::parallel_for(size_t(0), misses.size(), decode_one);
  }
  for (Miss& m : misses) {
    if (!m.frame) continue;
    // Only successful decodes are cached, so a failed one is tried again next time. Eviction goes
    // by order of insertion; a cache hit does not make a frame stay longer.
    cache_.emplace_back(keys[m.key], m.frame);
    out[m.key] = std::move(m.frame);
  }
  while (cache_.size() > kCache) cache_.pop_front();
  return out;
}

FramePtr layer_frame(Decoder& decoder, const Media& media, const PlanLayer& layer, const FramePlan& plan,
                     uint32_t width, uint32_t height) {
  const uint64_t index = index_of(layer.position);
  const double frac = layer.position > 0.0 ? layer.position - std::floor(layer.position) : 0.0;
  if (plan.quad) {
    auto cams = media.angles(layer.source);
    // kQuadRects is used for four places, so further cameras are dropped. A camera without a
    // picture leaves its quarter black.
    if (cams.size() > 4) cams.resize(4);
    std::vector<MediaKey> keys;
    for (uint64_t c : cams) keys.push_back(MediaKey{layer.source, c, index});
    auto pics = decoder.frames(media, keys);
    Frame out = Frame::solid(width, height, {0, 0, 0, 255});
    for (size_t k = 0; k < pics.size(); ++k) {
      if (pics[k]) out.draw(*pics[k], kQuadRects[k], 1.0f);
    }
    return tavlin_media::share(std::move(out));
  }
  // In-between frames are mixed only below normal speed, in either direction, and when the
  // position is far enough past a frame. At position 10.25 and speed 0.5, frame 11 is dissolved
  // over frame 10 at 0.25; at 10.03 frame 10 is shown as it is.
  const bool smooth = plan.blend && std::abs(plan.speed) < 1.0f && frac > 0.05;
  MediaKey keys[2] = {{layer.source, layer.camera, index}, {layer.source, layer.camera, index + 1}};
  auto pics = decoder.frames(media, std::span<const MediaKey>(keys, smooth ? 2 : 1));
  if (!pics[0]) return nullptr;
  if (smooth && pics[1]) {
    // Mixed in a copy, because the decoded frame is shared with the cache. If the next frame is
    // missing, as at the end of an event, the first is shown alone.
    Frame mixed = *pics[0];
    mixed.dissolve(*pics[1], float(frac));
    return tavlin_media::share(std::move(mixed));
  }
  return pics[0];
}

FramePtr plan_frame(Decoder& decoder, const Media& media, const FramePlan& plan, uint32_t width,
                    uint32_t height, const FramePtr& black) {
  if (!plan.first) return black;
  FramePtr a = layer_frame(decoder, media, *plan.first, plan, width, height);
  if (!a) a = black;
  if (!plan.second) return a;
  FramePtr b = layer_frame(decoder, media, *plan.second, plan, width, height);
  if (!b) b = black;
  Frame mixed = *a;
  if (b->width == mixed.width && b->height == mixed.height) {
    mixed.dissolve(*b, plan.mix);
  } else {
    mixed.dissolve(b->scaled(mixed.width, mixed.height), plan.mix);
  }
  return tavlin_media::share(std::move(mixed));
}

// Adds to the buffer rather than replacing it, which is how two layers are mixed. Missing sound
// adds nothing, and a short slice leaves the rest of the buffer as it was.
void mix_slice(const Media& media, const MediaKey& key, std::span<float> buffer, float gain) {
  auto bytes = media.audio(key.source, key.camera, key.index);
  if (!bytes || !*bytes) return;
  const std::vector<uint8_t>& b = **bytes;
  const size_t n = std::min(buffer.size(), b.size() / 2);
  for (size_t i = 0; i < n; ++i) {
    // Samples are 16-bit, low byte first: bytes 0x00 0x40 make 16384, which becomes about 0.5.
    const int16_t v = int16_t(uint16_t(b[2 * i]) | uint16_t(b[2 * i + 1]) << 8);
    buffer[i] += float(v / 32767.0) * gain;
  }
}

void Declick::render(const Media& media, const FramePlan& plan, std::span<float> buffer) {
  std::optional<MediaKey> key;
  // A plan without sound leaves key empty, so muting is handled below just like stopping.
  if (plan.first && plan.sound) {
    key = MediaKey{plan.first->source, plan.first->camera, index_of(plan.first->position)};
    if (!plan.second) {
      mix_slice(media, *key, buffer, 1.0f);
    } else {
      mix_slice(media, *key, buffer, 1.0f - plan.mix);
      mix_slice(media, MediaKey{plan.second->source, plan.second->camera, index_of(plan.second->position)},
                buffer, plan.mix);
    }
  }
  // The ramp covers at most 480 values, that is 240 left and right pairs. Dividing i by 2 gives
  // both values of a pair the same gain: values 240 and 241 get 120/240 = 0.5. The lower bound of
  // 1 avoids dividing by zero on a tiny buffer.
  const size_t r = std::min<size_t>(buffer.size(), 480);
  const float half = float(std::max<size_t>(r / 2, 1));
  // Only the first layer is compared. After index 41 of the same source and camera, 42 continues;
  // 41 again or 43 counts as a jump and is faded in.
  const bool continues = last_ && key && key->source == last_->source && key->camera == last_->camera &&
                         key->index == last_->index + 1;
  auto fade_in = [&] {
    for (size_t i = 0; i < r; ++i) buffer[i] *= float(i / 2) / half;
  };
  if (last_ && !continues) {
    if (key) {
      fade_in();
    } else {
      scratch_.assign(r, 0.0f);
      // On a stop, the slice that would have come next is faded out, so the sound does not break
      // off at full level. If that slice does not exist, the scratch buffer stays silent.
      mix_slice(media, MediaKey{last_->source, last_->camera, last_->index + 1}, scratch_, 1.0f);
      for (size_t i = 0; i < r; ++i) buffer[i] += scratch_[i] * (1.0f - float(i / 2) / half);
    }
  } else if (!last_ && key) {
    fade_in();
  }
  // Becomes empty after a stop, so the fade-out is played once and the next sound fades in.
  last_ = key;
}

}  // namespace tavlin_3::replay
