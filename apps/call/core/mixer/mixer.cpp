// The call mixer thread and its kernels.
#include "tavlin_call/mixer/mixer.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <span>
#include <thread>
#include <utility>

#include "tavlin/pacer.hpp"
#include "tavlin/util.hpp"
#include "tavlin_i18n/i18n.hpp"
#include "tavlin_media/title_card.hpp"

namespace call::mixer {

namespace feed = settings::feed;
using engine::MediaInput;
using engine::Shared;
using engine::Slot;
using engine::SlotsLock;
using settings::SLOTS;
using settings::SlotSettings;
using tavlin_media::Frame;
using tavlin_media::RectF;

void add_block(std::span<float> sum, std::span<const float> block) {
  size_t n = std::min(sum.size(), block.size());
  float* __restrict s = sum.data();
  const float* __restrict b = block.data();
  for (size_t k = 0; k < n; ++k) s[k] += b[k];
}

void guest_mix(std::span<float> out, std::span<const float> ret, std::span<const float> all,
               std::span<const float> own, std::span<const float> mic, bool hears, bool talk) {
  size_t n = out.size();
  float* __restrict o = out.data();
  const float* __restrict r = ret.data();
  const float* __restrict a = all.data();
  const float* __restrict g = own.data();
  const float* __restrict m = mic.data();
  if (hears && talk) {
    for (size_t k = 0; k < n; ++k) o[k] = std::clamp(r[k] + a[k] - g[k] + m[k], -1.0f, 1.0f);
  } else if (hears) {
    for (size_t k = 0; k < n; ++k) o[k] = std::clamp(r[k] + a[k] - g[k], -1.0f, 1.0f);
  } else if (talk) {
    for (size_t k = 0; k < n; ++k) o[k] = std::clamp(m[k], -1.0f, 1.0f);
  } else {
    std::fill(o, o + n, 0.0f);
  }
}

FramePtr placeholder(uint8_t slot, uint32_t width, uint32_t height) {
  Frame card = Frame::solid(width, height, {18, 20, 26, 255});
  tavlin_media::title::TitleSpec spec;
  spec.headline = tavlin_i18n::tf("call.guest_n", {{"n", std::to_string(unsigned(slot) + 1)}});
  spec.subline = tavlin_i18n::t("call.waiting");
  spec.layout = tavlin_media::title::TitleLayout::Centered;
  spec.text_rgb = {255, 255, 255};
  spec.bar_rgba = {16, 20, 32, 220};
  spec.accent_rgb = {47, 124, 246};
  spec.avatar.reset();
  Frame title = tavlin_media::title::render(spec, width, height);
  card.draw(title, RectF{0, 0, 1, 1}, 1.0f);
  return tavlin_media::share(std::move(card));
}

RectF multiview_rect(size_t k, size_t n) {
  size_t cols = size_t(std::ceil(std::sqrt(double(n))));
  size_t rows = (n + cols - 1) / cols;
  float cw = 1.0f / float(cols), rh = 1.0f / float(rows);
  float s = std::min({cw, rh, 1.0f});
  size_t c = k % cols, r = k / cols;
  size_t e = (r == rows - 1) ? rows * cols - n : 0;
  return RectF{float(c) * cw + float(e) * cw / 2.0f + (cw - s) / 2.0f, float(r) * rh + (rh - s) / 2.0f, s, s};
}

MixerState::MixerState()
    : black(tavlin_media::share(Frame::solid(RETURN_WIDTH, RETURN_HEIGHT, {0, 0, 0, 255}))),
      waiting(tavlin_media::share(Frame::solid(RETURN_WIDTH, RETURN_HEIGHT, {18, 20, 26, 255}))) {}

namespace {

FramePtr fit(const FramePtr& f, uint32_t w, uint32_t h) {
  if (f && f->width == w && f->height == h) return f;
  if (!f) return tavlin_media::share(Frame::make(w, h));
  return tavlin_media::share(f->scaled(w, h));
}

}  // namespace

namespace {

// What one tick reads before it takes the slots lock.
struct TickInput {
  FramePtr return_picture;  // 1280x720; black without a return picture
  std::vector<float> volumes;
  std::vector<SlotSettings> settings;
  uint32_t width = 0;  // the output size
  uint32_t height = 0;
  std::optional<uint8_t> talkback;
  bool thumbs_tick = false;  // every other tick
};

// The pictures of one tick, made under the slots lock.
struct TickPictures {
  // Each slot's guest picture at the output size (its card when there is
  // none to show).
  std::array<FramePtr, SLOTS> guests;
  // Made only when an admitted guest watches it.
  FramePtr multiview;
  // Guest pictures at the return size, made on first use.
  std::array<FramePtr, SLOTS> guests_at_return{};
};

// The return source's picture, and its sound into state.ret.
FramePtr take_return(Shared& shared, MixerState& state) {
  std::shared_ptr<MediaInput> input;
  {
    std::lock_guard l(shared.return_mutex);
    input = shared.return_input;
  }
  FramePtr picture = input ? input->latest_frame() : nullptr;
  picture = picture ? fit(picture, RETURN_WIDTH, RETURN_HEIGHT) : state.black;
  std::fill(state.ret.begin(), state.ret.end(), 0.0f);
  if (input) input->mix_audio(state.ret, 1.0f);
  return picture;
}

// The host microphone into state.mic (silent while muted), and its levels.
void take_microphone(Shared& shared, MixerState& state) {
  std::fill(state.mic.begin(), state.mic.end(), 0.0f);
  std::lock_guard l(shared.mic_mutex);
  if (!shared.mic_input) return;
  auto peaks = shared.mic_input->mix_audio(state.mic, shared.mic_muted.load() ? 0.0f : 1.0f);
  std::lock_guard levels(shared.mic_levels_mutex);
  shared.mic_levels = peaks;
}

void read_settings(Shared& shared, TickInput& input) {
  bool full_hd;
  {
    std::lock_guard l(shared.config_mutex);
    input.volumes = shared.config.volumes;
    input.settings = shared.config.slot_settings;
    full_hd = shared.config.full_hd;
  }
  input.width = full_hd ? 1920 : 1280;
  input.height = full_hd ? 1080 : 720;
}

// Each guest's sound at its volume into state.own (silent until admitted),
// their sum into state.all, and the slots' levels.
void mix_guest_sound(SlotsLock& slots, MixerState& state, const std::vector<float>& volumes) {
  std::fill(state.all.begin(), state.all.end(), 0.0f);
  for (uint8_t i = 0; i < SLOTS; ++i) {
    Slot& slot = slots[i];
    auto& own = state.own[i];
    std::fill(own.begin(), own.end(), 0.0f);
    if (slot.peer) {
      float volume = volumes[i];
      float gain = slot.muted ? 0.0f : volume * volume;
      slot.levels = slot.peer->media()->mix_audio(own, gain);
      if (!slot.admitted) std::fill(own.begin(), own.end(), 0.0f);
    } else {
      slot.levels = {0.0f, 0.0f};
    }
    add_block(state.all, own);
  }
}

// Guest pictures at the output size. Cards of another size are listed in
// `stale_cards` and made again outside the lock (title rendering takes a
// while).
void take_guest_pictures(SlotsLock& slots, const TickInput& input, TickPictures& pictures,
                         std::vector<uint8_t>& stale_cards) {
  for (uint8_t i = 0; i < SLOTS; ++i) {
    Slot& slot = slots[i];
    if (!slot.placeholder || slot.placeholder->width != input.width ||
        slot.placeholder->height != input.height)
      stale_cards.push_back(i);
    FramePtr picture = slot.peer ? slot.peer->media()->frame() : nullptr;
    // Until admitted a guest's picture stays inside Call.
    pictures.guests[i] =
        fit(!picture || !slot.admitted ? slot.placeholder : picture, input.width, input.height);
  }
}

bool on_air(const Slot& slot) { return slot.peer && slot.admitted; }

// The admitted guests in a grid, when one of them watches it.
void compose_multiview(SlotsLock& slots, const TickInput& input, TickPictures& pictures) {
  bool wanted = false;
  for (uint8_t i = 0; i < SLOTS; ++i)
    if (on_air(slots[i]) && std::holds_alternative<feed::Multiview>(input.settings[i].feed)) wanted = true;
  if (!wanted) return;
  std::vector<uint8_t> tiles;
  for (uint8_t i = 0; i < SLOTS; ++i)
    if (on_air(slots[i])) tiles.push_back(i);
  Frame canvas = Frame::solid(RETURN_WIDTH, RETURN_HEIGHT, {0, 0, 0, 255});
  for (size_t k = 0; k < tiles.size(); ++k)
    canvas.draw(*pictures.guests[tiles[k]], multiview_rect(k, tiles.size()), 1.0f);
  pictures.multiview = tavlin_media::share(std::move(canvas));
}

// What the guest sees: the waiting picture until admitted, else its feed.
FramePtr return_picture_for(const Slot& slot, const settings::ReturnFeed& feed, const TickInput& input,
                            TickPictures& pictures, const MixerState& state) {
  if (!slot.admitted) return state.waiting;
  return std::visit(
      tavlin::overloaded{
          [&](const feed::Shared&) { return input.return_picture; },
          [&](const feed::Guest& g) -> FramePtr {
            if (g.slot >= SLOTS) return state.black;
            FramePtr& scaled = pictures.guests_at_return[g.slot];
            if (!scaled) scaled = fit(pictures.guests[g.slot], RETURN_WIDTH, RETURN_HEIGHT);
            return scaled;
          },
          [&](const feed::Multiview&) { return pictures.multiview ? pictures.multiview : state.black; },
          [&](const feed::Off&) { return state.black; },
      },
      feed);
}

// The guest's return picture and its own mix without its voice.
void send_return(Slot& slot, uint8_t i, const TickInput& input, TickPictures& pictures, MixerState& state) {
  FramePtr picture = return_picture_for(slot, input.settings[i].feed, input, pictures, state);
  bool talk = input.talkback ? *input.talkback == i : slot.admitted;
  bool hears = slot.admitted && input.settings[i].hears_show;
  guest_mix(state.mix, state.ret, state.all, state.own[i], state.mic, hears, talk);
  slot.peer->push(picture, state.mix);
}

// The slot's SRT output and recording get the guest's own picture and sound.
void feed_outputs(Slot& slot, const FramePtr& picture, std::span<const float> own) {
  if (slot.output) slot.output->push(picture, own);
  if (slot.recording) slot.recording->push(picture, own);
}

// The thumbnail shows a waiting guest too (the operator's view).
FramePtr thumbnail(const Slot& slot, const FramePtr& picture) {
  FramePtr guest = slot.peer ? slot.peer->media()->frame() : nullptr;
  return fit(guest ? guest : picture, THUMB_WIDTH, THUMB_HEIGHT);
}

void feed_slots(SlotsLock& slots, const TickInput& input, TickPictures& pictures, MixerState& state,
                std::vector<FramePtr>& thumbs) {
  for (uint8_t i = 0; i < SLOTS; ++i) {
    Slot& slot = slots[i];
    if (slot.peer) send_return(slot, i, input, pictures, state);
    std::span<const float> own =
        slot.peer ? std::span<const float>(state.own[i]) : std::span<const float>(state.silence);
    feed_outputs(slot, pictures.guests[i], own);
    if (input.thumbs_tick) thumbs[i] = thumbnail(slot, pictures.guests[i]);
  }
}

// Cards for a new output size, made outside the slots lock.
void remake_cards(Shared& shared, const std::vector<uint8_t>& stale_cards, const TickInput& input) {
  if (stale_cards.empty()) return;
  std::vector<std::pair<uint8_t, FramePtr>> made;
  for (uint8_t i : stale_cards) made.emplace_back(i, placeholder(i, input.width, input.height));
  SlotsLock slots(shared);
  for (auto& [i, card] : made) slots[i].placeholder = std::move(card);
}

void publish_thumbnails(Shared& shared, std::vector<FramePtr> thumbs, const FramePtr& return_picture) {
  FramePtr return_thumb = fit(return_picture, THUMB_WIDTH, THUMB_HEIGHT);
  std::lock_guard l(shared.thumbs_mutex);
  shared.thumbs.pictures = std::move(thumbs);
  shared.thumbs.generation += 1;
  shared.thumbs.return_picture = std::move(return_thumb);
}

}  // namespace

void mix_tick(Shared& shared, MixerState& state) {
  TickInput input;
  input.return_picture = take_return(shared, state);
  take_microphone(shared, state);
  read_settings(shared, input);
  input.talkback = shared.talkback_slot();
  input.thumbs_tick = state.tick % 2 == 0;

  std::vector<FramePtr> thumbs(input.thumbs_tick ? SLOTS : 0);
  std::vector<uint8_t> stale_cards;
  {
    SlotsLock slots(shared);
    TickPictures pictures;
    mix_guest_sound(slots, state, input.volumes);
    take_guest_pictures(slots, input, pictures, stale_cards);
    compose_multiview(slots, input, pictures);
    feed_slots(slots, input, pictures, state, thumbs);
  }
  remake_cards(shared, stale_cards, input);
  if (input.thumbs_tick) publish_thumbnails(shared, std::move(thumbs), input.return_picture);
  state.tick += 1;
}

Pace next_pace(Instant deadline, Instant now) {
  tavlin::PaceStep step = tavlin::pace_step(deadline, now, TICK_PERIOD, PACE_LATE_LIMIT);
  return {step.deadline, step.sleep > std::chrono::nanoseconds::zero()};
}

void mixer_loop(std::shared_ptr<Shared> shared) {
  MixerState st;
  tavlin::Pacer pacer(TICK_PERIOD, {.late_limit = PACE_LATE_LIMIT});
  while (shared->running.load(std::memory_order_acquire)) {
    mix_tick(*shared, st);
    pacer.wait();
  }
}

}  // namespace call::mixer
