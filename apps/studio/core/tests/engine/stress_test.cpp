// Every engine method from two threads while the mixer thread ticks; run
// under the sanitizers (address/undefined in the test build, thread in a
// TAVLIN_TSAN build). The lock-order check aborts on any wrong nesting.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "../fakes.hpp"

namespace tavlin_1::engine {
namespace {

using namespace std::chrono_literals;
using testing::Rig;
namespace kinds = tavlin_media::input::kinds;

void hammer(Engine& engine, unsigned seed, std::atomic<bool>& stop) {
  std::mt19937 rng(seed);
  auto id = [&] { return InputId(1 + rng() % 12); };
  auto f = [&] { return float(rng() % 1000) / 1000.0f; };
  while (!stop.load()) {
    // Callers are people and remote clients, not spin loops; a short pause
    // keeps the mutexes from starving the mixer under the sanitizers.
    std::this_thread::sleep_for(50us);
    switch (rng() % 34) {
      case 0:
        if (engine.input_configs().size() < 10) engine.add_input(InputConfig::fresh(kinds::TestPattern{}));
        break;
      case 1:
        engine.remove_input(id());
        break;
      case 2: {
        auto cfg =
            InputConfig::fresh(rng() % 2 ? tavlin_media::SourceKind(kinds::Title{})
                                         : tavlin_media::SourceKind(kinds::File{"/x.mp4", bool(rng() % 2)}));
        cfg.effects.blur = float(rng() % 3);
        cfg.audio_fx.compressor = rng() % 2;
        cfg.layers.push_back({"Tavlin", {0.1f, 0.1f, 0.3f, 0.3f}});
        engine.update_input(id(), cfg);
        break;
      }
      case 3:
        engine.move_input(id(), int32_t(rng() % 5) - 2);
        break;
      case 4:
        (void)engine.input_configs();
        break;
      case 5:
        (void)engine.inputs();
        break;
      case 6:
        (void)engine.runtime(id());
        break;
      case 7:
        engine.play(id());
        break;
      case 8:
        engine.pause(id());
        break;
      case 9:
        engine.seek(id(), f());
        break;
      case 10:
        engine.restart(id());
        break;
      case 11:
        engine.step_input(id(), 1);
        break;
      case 12:
        engine.set_preview(id());
        break;
      case 13:
        engine.transition(TransitionKind(rng() % 6), std::chrono::milliseconds(rng() % 60));
        break;
      case 14:
        engine.set_tbar(f());
        break;
      case 15:
        engine.toggle_ftb();
        break;
      case 16:
        engine.toggle_overlay(rng() % 9, id());
        break;
      case 17:
        engine.overlay_off(rng() % 9);
        break;
      case 18:
        engine.set_stinger(rng() % 8, rng() % 3 ? std::optional<StingerConfig>(StingerConfig{"/s.webm", f()})
                                                : std::nullopt);
        break;
      case 19:
        engine.play_stinger(rng() % 8);
        break;
      case 20:
        engine.set_volume(id(), f());
        break;
      case 21:
        engine.toggle_mute(id());
        break;
      case 22:
        engine.toggle_audio_follow(id());
        break;
      case 23:
        engine.toggle_bus(id(), rng() % 8);
        break;
      case 24:
        engine.set_bus_volume(rng() % 9, f());
        break;
      case 25:
        engine.toggle_bus_mute(rng() % 9);
        break;
      case 26:
        engine.set_master_volume(f());
        break;
      case 27:
        engine.toggle_master_mute();
        break;
      case 28:
        engine.set_submix_active(id(), rng() % 4);
        break;
      case 29:
        (void)engine.set_headphones(false, MonitorSource::solo(id()), f());
        break;
      case 30:
        engine.add_stroke(Stroke{{{f(), f()}, {f(), f()}}, {255, 0, 0, 255}, 0.01f});
        break;
      case 31:
        engine.clear_drawing();
        break;
      case 32: {
        if (engine.outputs().size() >= 6) break;
        auto o = engine.start_output_with(tavlin_media::output::target::Record{"/r.mp4"}, {},
                                          rng() % 2 ? OutputFeed::program() : OutputFeed::of_input(id()));
        if (o && rng() % 2) engine.stop_output(*o);
        (void)engine.outputs();
        (void)engine.is_any_output_active();
        break;
      }
      case 33:
        (void)engine.take_events();
        break;
    }
  }
}

// `ticks_wanted`: how many the mixer must make meanwhile. Under the thread
// sanitizer, with the hammering threads busy, a tick of the larger canvas
// can take a minute, so one is all it is asked for.
void stress(VideoSettings video, uint64_t ticks_wanted) {
  Rig rig(video, /*run_mixer=*/true);
  for (int i = 0; i < 4; ++i) rig.add("Tavlin", {uint8_t(i * 40), 0, 0, 255});
  rig.engine->shared()->multiview_wanted = true;
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    // Inputs keep delivering pictures and sound, as their threads do.
    std::vector<float> block(800, 0.25f);
    while (!stop.load()) {
      std::vector<std::shared_ptr<testing::FakeInput>> all;
      {
        std::lock_guard l(rig.made_inputs->m);
        all = rig.made_inputs->list;
      }
      for (auto& in : all) {
        in->set_frame(tavlin_media::share(tavlin_media::Frame::solid(160, 90, {1, 2, 3, 255})));
        in->push_sound(block);
        in->set_position(MediaPosition{std::chrono::milliseconds(rand() % 2000), 2s});
        if (rand() % 50 == 0) in->ended = true;
      }
      std::this_thread::sleep_for(2ms);
    }
  });
  std::thread t1([&] { hammer(*rig.engine, 1, stop); });
  std::thread t2([&] { hammer(*rig.engine, 2, stop); });
  const uint64_t frames_before = [&] {
    std::lock_guard l(rig.engine->shared()->monitors.mutex);
    return rig.engine->shared()->monitors.data.frames;
  }();
  // At least a second and a half, and at least a few ticks: a tick under
  // the thread sanitizer takes far longer than a period.
  auto ticks = [&] {
    std::lock_guard l(rig.engine->shared()->monitors.mutex);
    return rig.engine->shared()->monitors.data.frames;
  };
  const auto begun = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(1500ms);
  while (ticks() < frames_before + ticks_wanted && std::chrono::steady_clock::now() - begun < 120s)
    std::this_thread::sleep_for(50ms);
  stop = true;
  t1.join();
  t2.join();
  feeder.join();
  std::lock_guard l(rig.engine->shared()->monitors.mutex);
  EXPECT_GE(rig.engine->shared()->monitors.data.frames, frames_before + ticks_wanted)
      << "the mixer kept ticking";
}

TEST(Stress, EveryMethodFromTwoThreadsWhileTheMixerTicks) {
  // A small canvas draws the multiview in order; from 400 x 200 on, the
  // inputs' tiles are drawn while the effects run and the program is made.
  {
    SCOPED_TRACE("160 x 90");
    stress({160, 90, 120}, 6);
  }
  {
    SCOPED_TRACE("480 x 270");
    stress({480, 270, 60}, 1);
  }
}

}  // namespace
}  // namespace tavlin_1::engine
