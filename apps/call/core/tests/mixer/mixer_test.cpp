#include "tavlin_call/mixer/mixer.hpp"

#include <gtest/gtest.h>

#include <random>

#include "../fakes.hpp"

namespace call::mixer {
namespace {

using namespace call::engine;
using namespace call::media;
using namespace call::settings;

using namespace std::chrono_literals;
using tavlin_media::Frame;
using test::FakePeer;
using test::World;

// Plain reference of one guest's mix.
float reference_mix(float ret, float all, float own, float mic, bool hears, bool talk) {
  float h = hears ? ret + all - own : 0.0f;
  float m = talk ? mic : 0.0f;
  return std::clamp(h + m, -1.0f, 1.0f);
}

TEST(MixerKernels, GuestMixMatchesThePlainFormula) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> d(-1.2f, 1.2f);
  std::vector<float> ret(BLOCK_SAMPLES), all(BLOCK_SAMPLES), own(BLOCK_SAMPLES), mic(BLOCK_SAMPLES),
      out(BLOCK_SAMPLES);
  for (size_t k = 0; k < BLOCK_SAMPLES; ++k)
    ret[k] = d(rng), all[k] = d(rng), own[k] = d(rng), mic[k] = d(rng);
  for (bool hears : {false, true})
    for (bool talk : {false, true}) {
      guest_mix(out, ret, all, own, mic, hears, talk);
      for (size_t k = 0; k < BLOCK_SAMPLES; ++k)
        ASSERT_EQ(out[k], reference_mix(ret[k], all[k], own[k], mic[k], hears, talk)) << k << hears << talk;
    }
  std::vector<float> sum(BLOCK_SAMPLES, 0.5f);
  add_block(sum, ret);
  for (size_t k = 0; k < BLOCK_SAMPLES; ++k) ASSERT_EQ(sum[k], 0.5f + ret[k]);
}

TEST(MixerLayout, MultiviewTiles) {
  struct Case {
    size_t n, k;
    float x, y, s;
  };
  const float third = 1.0f / 3.0f;
  for (const auto& c : std::vector<Case>{{1, 0, 0, 0, 1},
                                         {2, 0, 0, 0.25f, 0.5f},
                                         {2, 1, 0.5f, 0.25f, 0.5f},
                                         {3, 2, 0.25f, 0.5f, 0.5f},
                                         {4, 3, 0.5f, 0.5f, 0.5f},
                                         {5, 0, 0, 1.0f / 12, third},
                                         {5, 3, third / 2, 0.5f + 1.0f / 12, third},
                                         {5, 4, third / 2 + third, 0.5f + 1.0f / 12, third}}) {
    tavlin_media::RectF r = multiview_rect(c.k, c.n);
    EXPECT_NEAR(r.x, c.x, 1e-6) << c.n << "/" << c.k;
    EXPECT_NEAR(r.w, c.s, 1e-6);
    EXPECT_NEAR(r.h, c.s, 1e-6);
    EXPECT_NEAR(r.y, c.y, 1e-6) << c.n << "/" << c.k;
  }
  // In pixels of the 1280x720 canvas: 4 guests are 640x360 tiles, 2 sit at y = 180.
  tavlin_media::RectF r = multiview_rect(1, 2);
  EXPECT_EQ(std::lround(r.y * 720), 180);
  EXPECT_EQ(std::lround(r.w * 1280), 640);
  EXPECT_EQ(std::lround(r.h * 720), 360);
}

TEST(MixerPacing, LateTicksRestartTheSchedule) {
  Instant t0{};
  auto period = std::chrono::duration_cast<Clock::duration>(TICK_PERIOD);
  Pace p = next_pace(t0, t0 + 10ms);
  EXPECT_TRUE(p.sleep);
  EXPECT_EQ(p.deadline, t0 + period);
  p = next_pace(t0, t0 + period + 50ms);  // late but under 100 ms: no sleep, schedule kept
  EXPECT_FALSE(p.sleep);
  EXPECT_EQ(p.deadline, t0 + period);
  Instant now = t0 + 150ms;
  p = next_pace(t0, now);  // a 150 ms tick: start again from now
  EXPECT_FALSE(p.sleep);
  EXPECT_EQ(p.deadline, now);
}

struct Mixer : ::testing::Test {
  World world;
  std::unique_ptr<CallEngine> engine;
  std::shared_ptr<Shared> sh;
  MixerState st;

  void SetUp() override {
    engine = std::make_unique<CallEngine>(CallConfig{}, world.deps());
    sh = engine->shared();
  }
  void TearDown() override {
    sh.reset();
    engine.reset();
  }

  // A guest in a slot with constant sound and a solid picture.
  std::shared_ptr<FakePeer> guest(uint8_t slot, float level, bool admitted = true,
                                  Frame picture = Frame::solid(1280, 720, {200, 10, 10, 255})) {
    auto p = std::make_shared<FakePeer>();
    std::vector<float> s(BLOCK_SAMPLES, level);
    p->m->push_audio(s);
    p->m->set_frame(tavlin_media::share(std::move(picture)));
    SlotsLock l(*sh);
    l[slot].peer = p;
    l[slot].admitted = admitted;
    return p;
  }
  std::shared_ptr<test::FakeOutput> output(uint8_t slot) {
    auto o = std::make_shared<test::FakeOutput>();
    SlotsLock l(*sh);
    l[slot].output = o;
    return o;
  }
  void ret_sound(float v) { world.inputs[0]->feed(v, BLOCK_SAMPLES); }
  std::shared_ptr<test::FakeInput> mic(float v) {
    engine->set_microphone("mic");
    auto m = world.inputs.back();
    m->feed(v, BLOCK_SAMPLES);
    return m;
  }
  float heard(const std::shared_ptr<FakePeer>& p, size_t k = 0) {
    std::lock_guard l(p->mutex);
    return p->last_samples.at(k);
  }
};

TEST_F(Mixer, EachGuestHearsEveryoneButThemselvesAndOutputsCarryTheGuestAlone) {
  ret_sound(0.05f);
  mic(0.4f);
  auto a = guest(0, 0.1f), b = guest(1, 0.2f), c = guest(2, 0.3f);
  auto out_a = output(0);
  mix_tick(*sh, st);
  EXPECT_FLOAT_EQ(heard(a), 0.05f + 0.2f + 0.3f + 0.4f);
  EXPECT_FLOAT_EQ(heard(b), 0.05f + 0.1f + 0.3f + 0.4f);
  EXPECT_FLOAT_EQ(heard(c), 0.05f + 0.1f + 0.2f + 0.4f);
  ASSERT_EQ(out_a->last_samples.size(), BLOCK_SAMPLES);
  EXPECT_FLOAT_EQ(out_a->last_samples[0], 0.1f);
  EXPECT_EQ(out_a->last_frame->pixel(0, 0), (tavlin_media::Rgba{200, 10, 10, 255}));
  EXPECT_EQ(a->last_picture->width, 1280u);
  EXPECT_EQ(engine->mic_state().levels, std::make_pair(0.4f, 0.4f));
}

TEST_F(Mixer, SumsAreClippedInGuestMixesOnly) {
  ret_sound(0.5f);
  auto a = guest(0, 0.9f), b = guest(1, 0.8f);
  auto out_a = output(0);
  mix_tick(*sh, st);
  EXPECT_EQ(heard(a), 1.0f);
  EXPECT_EQ(heard(b), 1.0f);
  EXPECT_FLOAT_EQ(out_a->last_samples[0], 0.9f);
}

TEST_F(Mixer, MutedGuestIsLeftOutOfMixesAndItsOutput) {
  auto a = guest(0, 0.1f), b = guest(1, 0.2f), c = guest(2, 0.3f);
  auto out_b = output(1);
  engine->toggle_mute(1);
  mix_tick(*sh, st);
  EXPECT_FLOAT_EQ(heard(a), 0.3f);
  EXPECT_FLOAT_EQ(heard(c), 0.1f);
  EXPECT_EQ(out_b->last_samples[0], 0.0f);
  EXPECT_EQ(engine->slots()[1].levels, std::make_pair(0.0f, 0.0f));
}

TEST_F(Mixer, WaitingGuestSeesTheWaitingPictureIsNotHeardAndStaysOffOutputs) {
  ret_sound(0.05f);
  mic(0.4f);
  auto a = guest(0, 0.1f), w = guest(1, 0.2f, false);
  auto out_w = output(1);  // a kept output of an earlier admission
  engine->set_feed(0, feed::Guest{1});
  mix_tick(*sh, st);
  EXPECT_FLOAT_EQ(heard(a), 0.05f + 0.4f);  // not the waiting guest
  EXPECT_EQ(heard(w), 0.0f);                // nobody talks to them
  EXPECT_EQ(w->last_picture, st.waiting);
  EXPECT_EQ(engine->slots()[1].levels.first, 0.2f);  // the meter still moves
  // The waiting guest's picture never leaves: A's Guest feed and the output
  // get the slot's card; the thumbnail still shows the guest.
  auto card = engine->shared()->slots[1].placeholder;
  EXPECT_EQ(a->last_picture->pixel(0, 0), card->pixel(0, 0));
  EXPECT_NE(a->last_picture->pixel(0, 0), (tavlin_media::Rgba{200, 10, 10, 255}));
  EXPECT_EQ(out_w->last_frame->pixel(0, 0), card->pixel(0, 0));
  EXPECT_EQ(engine->thumbs().pictures[1]->pixel(0, 0), (tavlin_media::Rgba{200, 10, 10, 255}));
  EXPECT_EQ(engine->thumbs().pictures[1]->width, THUMB_WIDTH);
}

TEST_F(Mixer, TalkbackReachesOnlyTheChosenGuestEvenWithoutTheShow) {
  ret_sound(0.05f);
  mic(0.4f);
  auto a = guest(0, 0.1f), b = guest(1, 0.2f), c = guest(2, 0.3f);
  engine->set_hears_show(1, false);
  engine->set_talkback(1);
  mix_tick(*sh, st);
  EXPECT_FLOAT_EQ(heard(b), 0.4f);
  EXPECT_FLOAT_EQ(heard(a), 0.05f + 0.2f + 0.3f);
  EXPECT_FLOAT_EQ(heard(c), 0.05f + 0.1f + 0.2f);
  // A waiting guest hears the host only when talked to.
  auto w = guest(3, 0.0f, false);
  mic(0.4f);
  engine->set_talkback(3);
  mix_tick(*sh, st);
  EXPECT_FLOAT_EQ(heard(w), 0.4f);
}

TEST_F(Mixer, VolumeIsSquared) {
  auto a = guest(0, 0.1f), b = guest(1, 0.8f);
  engine->set_volume(1, 0.5f);
  mix_tick(*sh, st);
  EXPECT_FLOAT_EQ(heard(a), 0.8f * 0.25f);
  EXPECT_FLOAT_EQ(engine->slots()[1].levels.first, 0.2f);
}

TEST_F(Mixer, TheSlidersTopIsLouderThanFullVolume) {
  auto a = guest(0, 0.1f), b = guest(1, 0.3f), c = guest(2, 0.3f);
  engine->set_volume(1, 1.0f);
  engine->set_volume(2, engine::MAX_VOLUME);
  mix_tick(*sh, st);
  EXPECT_FLOAT_EQ(engine->slots()[1].levels.first, 0.3f);
  EXPECT_FLOAT_EQ(engine->slots()[2].levels.first, 0.3f * 1.4f * 1.4f);
  EXPECT_FLOAT_EQ(heard(a), 0.3f + 0.3f * 1.96f);
}

TEST_F(Mixer, FeedsPickTheRightPicture) {
  tavlin_media::Frame ret = Frame::solid(640, 360, {1, 2, 3, 255});  // scaled up to 1280x720
  world.inputs[0]->frame = tavlin_media::share(ret);
  auto a = guest(0, 0, true, Frame::solid(1280, 720, {10, 0, 0, 255}));
  auto b = guest(1, 0, true, Frame::solid(640, 480, {20, 0, 0, 255}));
  auto c = guest(2, 0, true);
  auto d = guest(3, 0, true);
  engine->set_feed(1, feed::Guest{0});
  engine->set_feed(2, feed::Off{});
  engine->set_feed(3, feed::Guest{9});
  mix_tick(*sh, st);
  EXPECT_EQ(a->last_picture->pixel(5, 5), (tavlin_media::Rgba{1, 2, 3, 255}));
  EXPECT_EQ(a->last_picture->width, 1280u);
  EXPECT_EQ(b->last_picture->pixel(5, 5), (tavlin_media::Rgba{10, 0, 0, 255}));
  EXPECT_EQ(c->last_picture, st.black);
  EXPECT_EQ(d->last_picture, st.black);
}

TEST_F(Mixer, MultiviewShowsAdmittedGuestsInTiles) {
  std::vector<std::shared_ptr<FakePeer>> g;
  for (uint8_t i = 0; i < 4; ++i)
    g.push_back(guest(i, 0, true, Frame::solid(1280, 720, {uint8_t(50 * (i + 1)), 0, 0, 255})));
  guest(5, 0, false, Frame::solid(1280, 720, {0, 255, 0, 255}));  // waiting: not in the grid
  engine->set_feed(0, feed::Multiview{});
  mix_tick(*sh, st);
  FramePtr mv = g[0]->last_picture;
  ASSERT_EQ(mv->width, 1280u);
  EXPECT_EQ(mv->pixel(320, 180), (tavlin_media::Rgba{50, 0, 0, 255}));
  EXPECT_EQ(mv->pixel(960, 180), (tavlin_media::Rgba{100, 0, 0, 255}));
  EXPECT_EQ(mv->pixel(320, 540), (tavlin_media::Rgba{150, 0, 0, 255}));
  EXPECT_EQ(mv->pixel(960, 540), (tavlin_media::Rgba{200, 0, 0, 255}));
}

TEST_F(Mixer, FullHdOutputsAndCards) {
  CallConfig w = engine->config();
  w.full_hd = true;
  engine->update_config(w);
  auto a = guest(0, 0.1f);  // delivers 1280x720
  auto out_a = output(0);
  auto out_free = output(4);
  mix_tick(*sh, st);
  EXPECT_EQ(out_a->last_frame->width, 1920u);
  EXPECT_EQ(out_a->last_frame->height, 1080u);
  EXPECT_EQ(out_free->last_frame->width, 1920u);
  EXPECT_EQ(engine->shared()->slots[4].placeholder->width, 1920u);
  EXPECT_EQ(out_free->last_samples, std::vector<float>(BLOCK_SAMPLES, 0.0f));
  EXPECT_EQ(a->last_picture->width, 1280u);  // guests always get 720p
}

TEST_F(Mixer, ThumbnailsEverySecondTick) {
  guest(0, 0);
  mix_tick(*sh, st);
  EXPECT_EQ(engine->thumbs().generation, 1u);
  ASSERT_TRUE(engine->thumbs().return_picture);
  EXPECT_EQ(engine->thumbs().return_picture->width, THUMB_WIDTH);
  mix_tick(*sh, st);
  EXPECT_EQ(engine->thumbs().generation, 1u);
  mix_tick(*sh, st);
  EXPECT_EQ(engine->thumbs().generation, 2u);
}

}  // namespace
}  // namespace call::mixer
