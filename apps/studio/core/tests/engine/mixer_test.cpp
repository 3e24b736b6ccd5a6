/*
 * Checks the mixer's pictures, timing, statistics and sound against exact or worked values. Most
 * tests build a Rig, give its inputs a picture and a block of sound, send commands to the engine,
 * run one or more ticks and then read the mixer, the outputs or the shared state. A tick uses up
 * sound, so a test that goes on listening has to push a new block before the next tick. State
 * shared with the engine is read under its own mutex. The pacing, size and processor tests call
 * their functions directly and need no rig.
 */
#include "tavlin_studio/engine/mixer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

#include "../fakes.hpp"

namespace tavlin_1::engine {
namespace {

using namespace std::chrono_literals;
using testing::Rig;
namespace kinds = tavlin_media::input::kinds;

// The T-bar mix of program and preview is worked in one pass when both are
// canvas-sized: it must give the bytes of the canvas filled with the program
// then dissolved with the preview, at the ends and between them, and when a
// side has another size.
TEST(Pictures, MixMatchesFitThenDissolve) {
  struct Case {
    float t;
    uint32_t bw, bh;  // the preview's picture size
  };
  // 0.0015 and 0.998 lie close to the ends, where 8-bit rounding matters most: 0.0015 x 255 is
  // 0.38, less than one step. The last case halves the preview's width and height.
  const Case cases[] = {
      {0.3f, 320, 180}, {0.5f, 320, 180}, {0.998f, 320, 180}, {0.0015f, 320, 180}, {0.5f, 160, 90}};
  auto noise = [](uint32_t w, uint32_t h, uint32_t seed) {
    tavlin_media::Frame f = tavlin_media::Frame::make(w, h);
    uint32_t x = seed;
    // A linear congruential generator that relies on 32-bit wraparound. The top byte is taken
    // because the low bits of such a generator repeat quickly. Fixed seeds make a failure
    // repeatable, and the alpha bytes are noise too.
    for (auto& b : f.data) b = uint8_t((x = x * 1664525u + 1013904223u) >> 24);
    return tavlin_media::share(std::move(f));
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.add("a", {0, 0, 0, 255});
    const auto b = rig.add("b", {0, 0, 0, 255});
    const auto A = noise(320, 180, 1), B = noise(c.bw, c.bh, 2);
    rig.input(0)->set_frame(A);
    rig.input(1)->set_frame(B);
    rig.engine->transition(TransitionKind::Cut, 0ns);
    // Set after the cut, so that a stays on the program and b is the picture the T-bar mixes in.
    rig.engine->set_preview(b);
    rig.engine->set_tbar(c.t);
    rig.tick();
    tavlin_media::Frame want = *A;
    want.dissolve(*B, c.t);
    ASSERT_EQ(rig.mixer->program()->data, want.data) << c.t << " " << c.bw;
  }
}

// With the multiview wanted the program is composed beside the multiview's
// other tiles. The pictures must be those of the plain order: the preview P
// is a layer of the program Q (depth 1, where P's own layer R is drawn
// without R's layer S), so P shows that depth-1 picture in the preview too;
// the program tile shows the finished program.
TEST(Pictures, MultiviewBesideTheProgramKeepsThePlainOrder) {
  // Builds the same scene twice with nothing but the multiview flag changed, so a differing byte
  // in the program or preview must come from composing them beside the tiles.
  auto run = [](bool multiview) {
    Rig rig({640, 360, 30});
    rig.engine->shared()->multiview_wanted = multiview;
    const auto q = rig.add("q", {10, 20, 30, 255});
    const auto p = rig.add("p", {40, 50, 60, 255});
    rig.add("r", {70, 80, 90, 255});
    rig.add("s", {200, 0, 0, 255});
    const auto o = rig.add("o", {0, 200, 0, 255});
    auto layer = [&](InputId id, size_t index, std::string source) {
      // Works on a copy of the input's settings and hands it back with one more layer. id and
      // index must name the same input: the id selects what is updated, the index what is copied.
      auto cfg = rig.engine->input_configs()[index];
      cfg.layers.push_back({std::move(source), {0.25f, 0.25f, 0.5f, 0.5f}});
      rig.engine->update_input(id, cfg);
    };
    layer(q, 0, "p");
    layer(p, 1, "r");
    // r's id was not kept. The literal 3 relies on ids counting up from 1 in the order the inputs
    // are added.
    layer(3, 2, "s");
    rig.engine->transition(TransitionKind::Cut, 0ns);  // q on program
    rig.engine->set_preview(p);
    rig.engine->toggle_overlay(0, o);
    rig.tick();
    rig.tick();
    return std::tuple{rig.mixer->program(), rig.mixer->preview(), rig.mixer->multiview()};
  };
  const auto [program, preview, none] = run(false);
  const auto [program2, preview2, multiview] = run(true);
  ASSERT_FALSE(none);
  ASSERT_TRUE(multiview);
  EXPECT_EQ(program2->data, program->data);
  EXPECT_EQ(preview2->data, preview->data);
  // The layer of a layer of a layer is not drawn: no red in the preview.
  bool red = false;
  // Looks for s by its red of 200 with no green. The overlay o is the reverse, 0 and 200, so it
  // cannot be taken for it.
  for (size_t i = 0; i < preview->data.size(); i += 4)
    red = red || (preview->data[i] == 200 && preview->data[i + 1] == 0);
  EXPECT_FALSE(red);
  // The expected tile is the finished program drawn on the multiview's background. At 640 x 360 it
  // spans about x 323 to 633 and y 7 to 181; the loops stay some pixels inside that, clear of the
  // border.
  tavlin_media::Frame want = tavlin_media::Frame::solid(640, 360, {12, 14, 18, 255});
  want.draw(*program, {0.505f, 0.02f, 0.485f, 0.485f}, 1.0f);
  for (uint32_t y = 15; y < 175; ++y)
    for (uint32_t x = 330; x < 630; ++x) ASSERT_EQ(multiview->pixel(x, y), want.pixel(x, y)) << x << "," << y;
}

TEST(Pacing, LateTicksWithinThreePeriodsCatchUpBeyondAreCounted) {
  const auto P = period_of(30);
  // Periods are rounded to the nearest nanosecond: 1e9 / 30 goes down to 33,333,333 and 1e9 / 60
  // goes up to 16,666,667.
  EXPECT_EQ(P.count(), 33'333'333);
  EXPECT_EQ(period_of(60).count(), 16'666'667);
  const Instant d0{1s};
  // On time: sleep until the next deadline.
  auto on_time = pace(d0, d0 + 10ms, P);
  // pace takes the last deadline, the time now and the period. Lateness is counted from the next
  // deadline, d0 + P, and not from d0, hence the extra P in the cases below.
  EXPECT_EQ(on_time.deadline, d0 + P);
  EXPECT_EQ(on_time.sleep, P - 10ms);
  EXPECT_FALSE(on_time.late);
  // 2.5 periods behind: no sleep, schedule kept, nothing counted.
  auto behind = pace(d0, d0 + P + P * 5 / 2, P);
  EXPECT_FALSE(behind.late);
  EXPECT_EQ(behind.sleep.count(), 0);
  EXPECT_EQ(behind.deadline, d0 + P);
  // 3.5 periods behind: counted, and the next deadline is a period after now.
  const Instant now = d0 + P + P * 7 / 2;
  auto late = pace(d0, now, P);
  EXPECT_TRUE(late.late);
  EXPECT_EQ(late.deadline, now);
  // A late tick hands back now as its deadline, so the following call starts from there and the
  // 3.5 missed periods are not made up.
  EXPECT_EQ(pace(late.deadline, now, P).deadline, now + P);
}

TEST(Pacing, BlockLengths) {
  const std::vector<std::pair<uint32_t, uint32_t>> table = {
      {30, 1600}, {25, 1920}, {60, 800}, {7, 6857}, {1, 48000}};
  // The length is 48000 / fps in whole frames, for example 48000 / 7 = 6857.14 gives 6857.
  for (auto [fps, frames] : table) EXPECT_EQ(block_frames(fps), frames) << fps;
  // Above 48000 fps a tick holds less than one frame. The result is 0 and is not rounded up to 1.
  EXPECT_EQ(block_frames(48001), 0u);
}

TEST(Pacing, EveryOutputGetsOneBlockATick) {
  for (auto [fps, frames] : std::vector<std::pair<uint32_t, size_t>>{{30, 1600}, {7, 6857}}) {
    Rig rig({320, 180, fps});
    ASSERT_TRUE(rig.engine->start_output_with(tavlin_media::output::target::Record{"/x.mp4"}, {},
                                              OutputFeed::program()));
    rig.tick();
    // last_sound counts floats, two for each stereo frame, so 1600 frames make 3200.
    EXPECT_EQ(rig.output(0)->last_sound.size(), frames * 2);
    // No inputs at all: black picture and silence.
    EXPECT_EQ(rig.output(0)->last_frame->pixel(3, 3), (tavlin_media::Rgba{0, 0, 0, 255}));
    for (float s : rig.output(0)->last_sound) ASSERT_EQ(s, 0.0f);
  }
}

TEST(Stats, RateIsMeasuredOverWindowsOfASecond) {
  Rig rig;
  // 40 ticks at 30 a second cover 1.33 s, enough to complete one measuring window.
  for (int i = 0; i < 40; ++i) rig.tick();
  std::lock_guard l(rig.engine->shared()->stats.mutex);
  EXPECT_NEAR(rig.engine->shared()->stats.data.fps, 30.0f, 1.0f);
  EXPECT_EQ(rig.engine->shared()->stats.data.late_frames, 0u);
}

TEST(InputInfo, PositionForFilesOnlyAndLevels) {
  Rig rig;
  const auto f = rig.add("f", {1, 1, 1, 255}, kinds::File{"/a.mp4", false});
  rig.add("t", {1, 1, 1, 255});
  // Both inputs are given the same position, so its absence from the second one's info is the
  // engine's choice and not a lack of data.
  rig.input(0)->set_position(MediaPosition{1s, 4s});
  rig.input(1)->set_position(MediaPosition{1s, 4s});
  rig.input(0)->is_playing = true;
  auto infos = rig.engine->inputs();
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[0].id, f);
  ASSERT_TRUE(infos[0].position);
  EXPECT_EQ(infos[0].position->duration, 4s);
  EXPECT_TRUE(infos[0].playing);
  EXPECT_FALSE(infos[1].position);
  EXPECT_FALSE(infos[1].playing);
  EXPECT_FALSE(infos[1].item);
}

TEST(MonitorSizes, Table) {
  struct Row {
    uint32_t w, h;
    std::pair<uint32_t, uint32_t> monitor, thumb;
  };
  // The sizes agree with scaling the height to the given width and cutting it to an even number,
  // then working the width back from that height and cutting it too. For 720 x 576 at 224: 179.2
  // becomes 178, and 178 x 720 / 576 = 222.5 becomes 222.
  const std::vector<Row> table = {{1280, 720, {640, 360}, {224, 126}},
                                  {1920, 1080, {640, 360}, {224, 126}},
                                  {720, 576, {640, 512}, {222, 178}},
                                  {1080, 1920, {638, 1136}, {222, 398}}};
  for (const auto& r : table) {
    EXPECT_EQ(monitor_size(r.w, r.h, 640), r.monitor) << r.w << "x" << r.h;
    EXPECT_EQ(monitor_size(r.w, r.h, 224), r.thumb) << r.w << "x" << r.h;
  }
}

// ---- sound ----------------------------------------------------------------------

std::vector<float> constant(size_t frames, float v) { return std::vector<float>(frames * 2, v); }

// A rig whose inputs have a still picture and a constant sound, so expected levels can be worked
// out by hand. The block pushed by add_sound is 1600 frames, one tick at 30 fps, and serves the
// first tick; later ticks need a new push.
struct SoundRig : Rig {
  // buses is a bit mask with bit 0 for the master, so 3 sends to the master and bus 1, and 0 to no
  // bus.
  InputId add_sound(std::string name, float peak, uint8_t buses = 1, bool follow = false) {
    auto cfg = InputConfig::fresh(kinds::TestPattern{});
    cfg.name = std::move(name);
    cfg.buses = buses;
    cfg.audio_follows_video = follow;
    const auto id = engine->add_input(cfg);
    auto in = input(made_inputs->list.size() - 1);
    in->set_frame(tavlin_media::share(tavlin_media::Frame::solid(320, 180, {9, 9, 9, 255})));
    auto block = constant(1600, peak);
    in->push_sound(block);
    return id;
  }
  Levels levels_of(InputId id) {
    for (const auto& i : engine->inputs())
      if (i.id == id) return i.levels;
    // No real level is negative, so an unknown id fails the comparison instead of passing for
    // silence.
    return {-1, -1};
  }
};

TEST(Sound, RoutingMuteAndDirectFeed) {
  SoundRig rig;
  const auto a = rig.add_sound("a", 0.4f, 3);
  ASSERT_TRUE(rig.engine->start_output_with(tavlin_media::output::target::Record{"/a.mp4"}, {},
                                            OutputFeed::of_input(a)));
  rig.tick();
  EXPECT_FLOAT_EQ(rig.mixer->bus(0)[0], 0.4f);
  EXPECT_FLOAT_EQ(rig.mixer->bus(1)[1], 0.4f);
  EXPECT_FLOAT_EQ(rig.mixer->bus(2)[0], 0.0f);
  EXPECT_FLOAT_EQ(rig.levels_of(a).first, 0.4f);
  rig.engine->toggle_mute(a);
  rig.engine->set_volume(a, 0.5f);
  // The first tick used up the block from add_sound. Without a new one, the zeros below would
  // prove nothing about the mute.
  rig.input(0)->push_sound(constant(1600, 0.4f));
  rig.tick();
  EXPECT_EQ(rig.mixer->bus(0)[0], 0.0f);
  // Levels are taken after the mute, so a muted input shows no level even though the direct feed
  // still carries its sound.
  EXPECT_EQ(rig.levels_of(a), (Levels{0, 0}));
  EXPECT_FLOAT_EQ(rig.output(0)->last_sound[0], 0.4f * 0.25f);  // volume², mute not applied
}

// Hears what the mixer sends to the headphones, without a sound server.
class HeardPhones : public Headphones {
 public:
  // Keeps a copy of the latest block, replacing the one before, so the test never holds on to the
  // caller's buffer.
  void push(std::span<const float> samples) override {
    std::lock_guard l(m);
    last.assign(samples.begin(), samples.end());
  }
  std::vector<float> heard() {
    std::lock_guard l(m);
    return last;
  }

 private:
  std::mutex m;
  std::vector<float> last;
};

TEST(Sound, HeadphonesHearTheChosenBusOrTheSoloedInput) {
  SoundRig rig;
  const auto a = rig.add_sound("a", 0.4f, 0b01);  // master only
  const auto b = rig.add_sound("b", 0.2f, 0b10);  // bus 1 only
  const auto c = rig.add_sound("c", 0.1f, 0);     // on no bus: only solo hears it
  auto phones = std::make_unique<HeardPhones>();
  // Taken before the move, because ownership then passes to the shared state. It stays valid as
  // long as that object remains installed, so the test counts on set_headphones(true, ...) not
  // replacing it.
  HeardPhones* heard = phones.get();
  {
    std::lock_guard l(rig.engine->shared()->headphones.mutex);
    rig.engine->shared()->headphones.data = std::move(phones);
  }
  struct Case {
    MonitorSource source;
    float volume, left;
  };
  // left is the input's level times the volume squared: 0.4 x 0.5 x 0.5 = 0.1 for the master, and
  // 0.1 x 0.25 = 0.025 for solo c. bus(0) is the master under another name.
  const Case cases[] = {
      {MonitorSource::master(), 1.0f, 0.4f},  {MonitorSource::master(), 0.5f, 0.1f},  // volume squared
      {MonitorSource::bus(1), 1.0f, 0.2f},    {MonitorSource::bus(0), 1.0f, 0.4f},
      {MonitorSource::bus(2), 1.0f, 0.0f},    {MonitorSource::bus(9), 1.0f, 0.0f},  // none: silence
      {MonitorSource::solo(a), 1.0f, 0.4f},   {MonitorSource::solo(b), 1.0f, 0.2f},
      {MonitorSource::solo(c), 0.5f, 0.025f}, {MonitorSource::solo(999), 1.0f, 0.0f},  // gone: silence
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(::testing::Message() << int(k.source.kind) << " " << k.source.value << " at " << k.volume);
    ASSERT_TRUE(rig.engine->set_headphones(true, k.source, k.volume));
    for (size_t i = 0; i < 3; ++i)
      rig.input(i)->push_sound(constant(1600, i == 0 ? 0.4f : i == 1 ? 0.2f : 0.1f));
    rig.tick();
    const auto got = heard->heard();
    ASSERT_EQ(got.size(), size_t(rig.mixer->block()) * 2);
    EXPECT_NEAR(got[0], k.left, 1e-6);
    EXPECT_NEAR(got[1], k.left, 1e-6);
  }
}

TEST(Sound, MasterGainFollowsVolumeSquaredAndFadeToBlack) {
  SoundRig rig;
  rig.add_sound("a", 0.8f);
  rig.engine->set_master_volume(0.5f);
  rig.engine->toggle_ftb();
  for (int i = 0; i < 7; ++i) {
    rig.input(0)->push_sound(constant(1600, 0.8f));
    rig.tick();
  }
  // Level after 7 ticks at 2/30 a tick is 7/15; check the formula on it.
  const float ftb = rig.switcher().ftb_level;
  // With the fade at 7/15 this is 0.8 x 0.25 x 8/15, about 0.107. The level is read back from the
  // switcher, so the check does not hang on the exact fade step.
  EXPECT_NEAR(rig.mixer->bus(0)[0], 0.8f * 0.25f * (1 - ftb), 1e-6);
  EXPECT_FLOAT_EQ(rig.switcher().master_levels.first, rig.mixer->bus(0)[0]);
}

TEST(Sound, BusesClampAtOne) {
  SoundRig rig;
  rig.add_sound("a", 0.8f);
  rig.add_sound("b", 0.8f);
  rig.tick();
  // The sum would be 1.6. The master levels are also 1, so they are measured after the clamp.
  EXPECT_EQ(rig.mixer->bus(0)[0], 1.0f);
  EXPECT_EQ(rig.switcher().master_levels, (Levels{1.0f, 1.0f}));
}

TEST(Sound, FollowLevelIsHalfEachWayMidFade) {
  SoundRig rig;
  const auto a = rig.add_sound("a", 0.4f, 1, true);
  const auto b = rig.add_sound("b", 0.4f, 1, true);
  rig.engine->transition(TransitionKind::Cut, 0ns);
  rig.engine->set_preview(b);
  rig.engine->transition(TransitionKind::Fade, 2s);
  // Halfway through the 2 s fade both inputs have a follow level of 0.5, and 0.4 x 0.5 = 0.2. No
  // tick has run yet, so the blocks from add_sound are still waiting.
  rig.advance(1s);
  rig.tick();
  EXPECT_NEAR(rig.levels_of(a).first, 0.2f, 1e-5);
  EXPECT_NEAR(rig.levels_of(b).first, 0.2f, 1e-5);
  // Not on air and not following: an input that follows is silent off air.
  rig.engine->transition(TransitionKind::Cut, 0ns);
  rig.input(0)->push_sound(constant(1600, 0.4f));
  rig.tick();
  EXPECT_EQ(rig.levels_of(a).first, 0.0f);
}

TEST(Sound, SoloHeadphonesAndProcessorLifetime) {
  SoundRig rig;
  const auto a = rig.add_sound("a", 0.5f);
  auto cfg = rig.engine->input_configs()[0];
  cfg.audio_fx.gain_db = 6.0f;
  rig.engine->update_input(a, cfg);
  rig.tick();
  ASSERT_NE(rig.mixer->processor(a), nullptr);
  // 6 dB is 10^(6/20) = 1.9953, which brings 0.5 to 0.998, just under the clamp at 1 that would
  // hide a wrong gain.
  EXPECT_NEAR(rig.mixer->bus(0)[0], 0.5f * 1.9953f, 1e-3);
  rig.engine->remove_input(a);
  rig.tick();
  EXPECT_EQ(rig.mixer->processors(), 0u);
}

TEST(Processor, ChainOnlyWhenSomethingChanges) {
  audio::AudioFx fx;
  EXPECT_FALSE(audio::chain_active(fx));
  // A gain this close to 0 dB counts as none. The equaliser's switch counts by itself, even with
  // flat bands.
  fx.gain_db = 0.005f;
  EXPECT_FALSE(audio::chain_active(fx));
  fx.eq = true;
  EXPECT_TRUE(audio::chain_active(fx));
  audio::AudioFx flat;
  flat.eq = true;
  audio::Processor p;
  std::vector<float> x = {0.3f, -0.2f, 0.1f, 0.0f};
  const auto before = x;
  p.process(x, flat);
  // With b0 = 1, b1 = a1 and b2 = a2 the numerator and denominator of the filter are equal, so it
  // passes samples unchanged apart from rounding.
  for (const auto& c : p.coefficients()) {
    EXPECT_NEAR(c.b0, 1, 1e-6);
    EXPECT_NEAR(c.b1, c.a1, 1e-6);
    EXPECT_NEAR(c.b2, c.a2, 1e-6);
  }
  for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(x[i], before[i], 1e-5);
}

TEST(Processor, CompressorSettlesAtTheHardKneeGain) {
  audio::AudioFx fx;
  fx.compressor = true;
  audio::Processor p;
  std::vector<float> x;
  // 30 blocks of 1600 frames are one second at full scale, time for the gain to settle. process
  // works in place, so x must be refilled on each pass.
  for (int i = 0; i < 30; ++i) {
    x = constant(1600, 1.0f);
    p.process(x, fx);
  }
  EXPECT_NEAR(x.back(), 0.335f, 0.002f);
  // -13.5 dB and +4 dB add up to -9.5 dB, which is 10^(-0.475) = 0.335, the figure in the check
  // above.
  EXPECT_NEAR(x.back(), std::pow(10.0f, -13.5f / 20.0f) * std::pow(10.0f, 4.0f / 20.0f), 0.001f);
}

TEST(Processor, GateClosesWith150msAndOpensWith2ms) {
  audio::AudioFx fx;
  fx.gate = true;
  audio::Processor p;
  auto x = constant(4800, 0.5f);
  p.process(x, fx);
  // 4800 frames are 100 ms, fifty times the 2 ms opening constant, so the gate is fully open.
  EXPECT_NEAR(p.gate_env(), 1.0f, 1e-3);
  x = constant(7200, 0.0f);  // 150 ms of silence: one time constant
  p.process(x, fx);
  EXPECT_NEAR(p.gate_env(), std::exp(-1.0f), 0.01f);
  x = constant(96, 0.5f);  // 2 ms
  const float before = p.gate_env();
  p.process(x, fx);
  // After one opening constant the distance to 1 has shrunk by e: from 1 - 0.368 = 0.632 to about
  // 0.233, an envelope near 0.767.
  EXPECT_NEAR(1.0f - p.gate_env(), (1.0f - before) * std::exp(-1.0f), 0.01f);
}

TEST(Processor, DelayIsExactAndRestartsOnChange) {
  audio::AudioFx fx;
  fx.delay_ms = 100.0f;
  audio::Processor p;
  std::vector<float> x(2 * 3200, 0.0f);
  x[0] = 1.0f;  // left impulse in frame 0
  p.process(x, fx);
  for (float s : x) ASSERT_EQ(s, 0.0f);
  std::vector<float> y(2 * 3200, 0.0f);
  p.process(y, fx);
  // Frame 4800 overall is frame 1600 of the second block.
  EXPECT_EQ(y[2 * 1600], 1.0f);
  // One single sample of 1 shows that the impulse neither leaks into the right channel nor comes
  // out twice.
  EXPECT_EQ(std::count(y.begin(), y.end(), 1.0f), 1);
  fx.delay_ms = 50.0f;
  // 2400 frames are exactly the new 50 ms delay, so none of the 0.7 input may come out within this
  // block.
  std::vector<float> z(2 * 2400, 0.7f);
  p.process(z, fx);
  EXPECT_EQ(p.delay_len(), 2u * 2400);
  for (float s : z) ASSERT_EQ(s, 0.0f);  // the new line starts silent
}

TEST(Processor, HugeDelaysAreClamped) {
  EXPECT_EQ(audio::delay_frames(100.0f), 4800u);
  // 480000 frames are 10 s at 48 kHz, the longest delay allowed. Negative and NaN values give 0.
  EXPECT_EQ(audio::delay_frames(1e12f), 480000u);
  EXPECT_EQ(audio::delay_frames(-5.0f), 0u);
  EXPECT_EQ(audio::delay_frames(std::nanf("")), 0u);
  audio::AudioFx fx;
  fx.delay_ms = 1e12f;
  audio::Processor p;
  std::vector<float> x(64, 0.1f);
  p.process(x, fx);
  // delay_len counts floats, two a frame. Unclamped, 1e12 ms would ask for 4.8e13 frames of
  // memory.
  EXPECT_EQ(p.delay_len(), 2u * 480000);
}

// The caps must match the blocks the mixer sends: interleaved 32-bit stereo floats at 48 kHz. The
// leaky queue holds at most 200 ms and drops the oldest sound when full, so a slow sound device
// adds no growing delay.
TEST(Headphones, LaunchTextIsExact) {
  EXPECT_EQ(
      Headphones::launch_text(),
      "appsrc name=src is-live=true format=time do-timestamp=true caps=audio/x-raw,format=F32LE,rate=48000,"
      "channels=2,layout=interleaved ! queue leaky=downstream max-size-time=200000000 ! audioconvert ! "
      "audioresample ! autoaudiosink sync=false");
}

}  // namespace
}  // namespace tavlin_1::engine
