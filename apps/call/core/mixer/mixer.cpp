// The call mixer thread and its kernels.
#include "tavlin_call/mixer/mixer.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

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

void mix_tick(Shared& sh, MixerState& st) {
  // 1. Return picture and sound.
  std::shared_ptr<MediaInput> ret_input;
  {
    std::lock_guard l(sh.return_mutex);
    ret_input = sh.return_input;
  }
  FramePtr ret_picture = ret_input ? ret_input->latest_frame() : nullptr;
  ret_picture = ret_picture ? fit(ret_picture, RETURN_WIDTH, RETURN_HEIGHT) : st.black;
  std::fill(st.ret.begin(), st.ret.end(), 0.0f);
  if (ret_input) ret_input->mix_audio(st.ret, 1.0f);

  // 2. Host microphone.
  std::fill(st.mic.begin(), st.mic.end(), 0.0f);
  {
    std::lock_guard l(sh.mic_mutex);
    if (sh.mic_input) {
      auto peaks = sh.mic_input->mix_audio(st.mic, sh.mic_muted.load() ? 0.0f : 1.0f);
      std::lock_guard ll(sh.mic_levels_mutex);
      sh.mic_levels = peaks;
    }
  }

  // 3. Settings.
  std::vector<float> volumes;
  std::vector<SlotSettings> settings;
  bool full_hd;
  {
    std::lock_guard l(sh.config_mutex);
    volumes = sh.config.volumes;
    settings = sh.config.slot_settings;
    full_hd = sh.config.full_hd;
  }
  const uint32_t W = full_hd ? 1920 : 1280, H = full_hd ? 1080 : 720;

  // 4. Talkback.
  std::optional<uint8_t> talkback = sh.talkback_slot();

  const bool thumbs_tick = st.tick % 2 == 0;
  std::vector<FramePtr> thumbs(thumbs_tick ? SLOTS : 0);
  std::vector<std::pair<uint8_t, uint32_t>> card_requests;
  {
    SlotsLock slots(sh);
    // 5. Guest sound.
    std::fill(st.all.begin(), st.all.end(), 0.0f);
    for (uint8_t i = 0; i < SLOTS; ++i) {
      Slot& s = slots[i];
      auto& g = st.own[i];
      std::fill(g.begin(), g.end(), 0.0f);
      if (s.peer) {
        float v = volumes[i];
        float gain = s.muted ? 0.0f : v * v;
        s.levels = s.peer->media()->mix_audio(g, gain);
        if (!s.admitted) std::fill(g.begin(), g.end(), 0.0f);
      } else {
        s.levels = {0.0f, 0.0f};
      }
      add_block(st.all, g);
    }

    // 6. Guest pictures at the output size. Cards of another size are
    // made again outside the lock (title rendering takes a while).
    std::array<FramePtr, SLOTS> P;
    for (uint8_t i = 0; i < SLOTS; ++i) {
      Slot& s = slots[i];
      if (!s.placeholder || s.placeholder->width != W || s.placeholder->height != H)
        card_requests.push_back({i, W});
      FramePtr pic = s.peer ? s.peer->media()->frame() : nullptr;
      if (!pic || !s.admitted) {
        // Until admitted a guest's picture stays inside Call.
        P[i] = fit(s.placeholder, W, H);
      } else {
        P[i] = fit(pic, W, H);
      }
    }

    // 7. Multiview, when an admitted guest watches it.
    FramePtr multiview;
    bool wanted = false;
    for (uint8_t i = 0; i < SLOTS; ++i)
      if (slots[i].peer && slots[i].admitted && std::holds_alternative<feed::Multiview>(settings[i].feed))
        wanted = true;
    if (wanted) {
      std::vector<uint8_t> tiles;
      for (uint8_t i = 0; i < SLOTS; ++i)
        if (slots[i].peer && slots[i].admitted) tiles.push_back(i);
      Frame canvas = Frame::solid(RETURN_WIDTH, RETURN_HEIGHT, {0, 0, 0, 255});
      for (size_t k = 0; k < tiles.size(); ++k)
        canvas.draw(*P[tiles[k]], multiview_rect(k, tiles.size()), 1.0f);
      multiview = tavlin_media::share(std::move(canvas));
    }

    // 8. Per slot: the guest's return and the slot's outputs.
    std::array<FramePtr, SLOTS> guest_at_return{};
    for (uint8_t i = 0; i < SLOTS; ++i) {
      Slot& s = slots[i];
      if (s.peer) {
        FramePtr R;
        if (!s.admitted) {
          R = st.waiting;
        } else {
          R = std::visit(tavlin::overloaded{
                             [&](const feed::Shared&) { return ret_picture; },
                             [&](const feed::Guest& g) -> FramePtr {
                               if (g.slot >= SLOTS) return st.black;
                               if (!guest_at_return[g.slot])
                                 guest_at_return[g.slot] = fit(P[g.slot], RETURN_WIDTH, RETURN_HEIGHT);
                               return guest_at_return[g.slot];
                             },
                             [&](const feed::Multiview&) { return multiview ? multiview : st.black; },
                             [&](const feed::Off&) { return st.black; },
                         },
                         settings[i].feed);
        }
        bool talk = talkback ? *talkback == i : s.admitted;
        bool hears = s.admitted && settings[i].hears_show;
        guest_mix(st.mix, st.ret, st.all, st.own[i], st.mic, hears, talk);
        s.peer->push(R, st.mix);
      }
      std::span<const float> own =
          s.peer ? std::span<const float>(st.own[i]) : std::span<const float>(st.silence);
      if (s.output) s.output->push(P[i], own);
      if (s.recording) s.recording->push(P[i], own);
      if (thumbs_tick) {
        // The thumbnail shows a waiting guest too (the operator's view).
        FramePtr pic = s.peer ? s.peer->media()->frame() : nullptr;
        thumbs[i] = fit(pic ? pic : P[i], THUMB_WIDTH, THUMB_HEIGHT);
      }
    }
  }

  // Cards for a new output size, made outside the slots lock.
  if (!card_requests.empty()) {
    std::vector<std::pair<uint8_t, FramePtr>> made;
    for (auto [i, w] : card_requests) made.emplace_back(i, placeholder(i, W, H));
    SlotsLock slots(sh);
    for (auto& [i, card] : made) slots[i].placeholder = std::move(card);
  }

  // 9. Thumbnails.
  if (thumbs_tick) {
    FramePtr ret_thumb = fit(ret_picture, THUMB_WIDTH, THUMB_HEIGHT);
    std::lock_guard l(sh.thumbs_mutex);
    sh.thumbs.pictures = std::move(thumbs);
    sh.thumbs.generation += 1;
    sh.thumbs.return_picture = std::move(ret_thumb);
  }
  st.tick += 1;
}

Pace next_pace(Instant deadline, Instant now) {
  Instant next = deadline + std::chrono::duration_cast<Clock::duration>(TICK_PERIOD);
  if (now < next) return {next, true};
  if (now - next >= LATE_LIMIT) return {now, false};
  return {next, false};
}

void mixer_loop(std::shared_ptr<Shared> shared) {
  MixerState st;
  st.deadline = Clock::now();
  while (shared->running.load(std::memory_order_acquire)) {
    mix_tick(*shared, st);
    Pace p = next_pace(st.deadline, Clock::now());
    st.deadline = p.deadline;
    if (p.sleep) std::this_thread::sleep_until(p.deadline);
  }
}

}  // namespace call::mixer
