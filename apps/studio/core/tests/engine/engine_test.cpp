/*
 * Drives the engine through a rig with fake inputs and outputs and a clock that is moved by hand,
 * so each timing can be checked exactly. Engine calls change the switcher state, while a mixer
 * tick moves fades and stingers on, draws the program and preview pictures and queues events. The
 * tests therefore set up inputs, issue commands, tick, and then read back the state, single
 * pixels, sound samples or the call counters of the fakes. Adding order matters: fakes are fetched
 * by the order in which they were created, not by input id.
 */
#include "tavlin_studio/engine/engine.hpp"

#include <gtest/gtest.h>

#include "../fakes.hpp"

namespace tavlin_1::engine {
namespace {

using namespace std::chrono_literals;
using tavlin_media::Frame;
using testing::Rig;
namespace kinds = tavlin_media::input::kinds;
using Kind = EngineEvent::Kind;

// Red and blue share no colour channel, so a mix of the two can be read off directly: channel 0 is
// the red share and channel 2 the blue share, each out of 200.
constexpr tavlin_media::Rgba kRed{200, 0, 0, 255}, kBlue{0, 0, 200, 255}, kGreen{0, 200, 0, 255};

// Refused in every build, not only where assertions are on.
TEST(EngineVideo, OutOfRangeSettingsAreRefused) {
  EngineOptions options;
  options.run_mixer = false;
  struct Case {
    VideoSettings video;
    bool accepted;
  };
  // The refused cases sit just outside a limit: 15 is one below the accepted width of 16, and 121
  // one above the accepted rate of 120. The tallest accepted height here is 4320 and the refused
  // one 7681, so this table alone doesn't pin the exact height limit.
  const Case cases[] = {
      {{16, 16, 1}, true},     {{7680, 4320, 120}, true}, {{15, 720, 30}, false}, {{1280, 7681, 30}, false},
      {{1280, 720, 0}, false}, {{1280, 720, 121}, false}, {{0, 0, 30}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(video_bounds_message(c.video));
    if (c.accepted) {
      EXPECT_NO_THROW(Engine(c.video, options));
    } else {
      // A plain try block rather than a throw macro, because the text of the exception is compared
      // too. Another exception type isn't caught here and fails the test.
      try {
        Engine e(c.video, options);
        ADD_FAILURE() << "accepted";
      } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), video_bounds_message(c.video));
      }
    }
  }
}

TEST(EngineInputs, AddingSetsPreviewExceptForSoundOnlyKinds) {
  Rig rig;
  // The microphone goes in first, while preview is still empty, so only its kind can be what keeps
  // it out. Added after a camera it would prove nothing.
  rig.engine->add_input(InputConfig::fresh(kinds::Microphone{"hw:0"}));
  EXPECT_FALSE(rig.switcher().preview);
  const auto cam = rig.add("cam", kRed);
  EXPECT_EQ(rig.switcher().preview, cam);
  const auto second = rig.add("two", kBlue);
  EXPECT_EQ(rig.switcher().preview, cam);
  // Ids are handed out in sequence, and adding a second picture input leaves the occupied preview
  // alone.
  EXPECT_EQ(second, cam + 1);
}

TEST(EngineInputs, SetPreviewIgnoresUnknownIdsAndSoundOnlyInputs) {
  Rig rig;
  const auto a = rig.add("a", kRed);
  const auto mic = rig.engine->add_input(InputConfig::fresh(kinds::Microphone{"hw:0"}));
  rig.engine->set_preview(999);  // a stale click
  EXPECT_EQ(rig.switcher().preview, a);
  // Unlike 999, this id exists, so the refusal has to come from the input's kind.
  rig.engine->set_preview(mic);
  EXPECT_EQ(rig.switcher().preview, a);
}

TEST(EngineInputs, MoveInputClampsToTheEnds) {
  Rig rig;
  const auto a = rig.add("a", kRed), b = rig.add("b", kRed), c = rig.add("c", kRed), d = rig.add("d", kRed);
  rig.engine->move_input(c, -5);
  // Reads the list from the engine again on each call, so every check sees the order after the
  // latest move.
  auto order = [&] {
    std::vector<InputId> ids;
    for (const auto& info : rig.engine->inputs()) ids.push_back(info.id);
    return ids;
  };
  EXPECT_EQ(order(), (std::vector<InputId>{c, a, b, d}));
  rig.engine->move_input(c, 100);
  EXPECT_EQ(order(), (std::vector<InputId>{a, b, d, c}));
  // The target index is the place the input ends up at. Taking a out leaves b, d, c, and putting
  // it in at 1 gives b, a, d, c. Counting 1 in the list that still holds a would leave it where it
  // was.
  rig.engine->move_input(a, 1);
  EXPECT_EQ(order(), (std::vector<InputId>{b, a, d, c}));
}

// Covers the three ways an update is applied: a title gets its new text in place, a changed file
// option needs a new runtime, and template values are passed to the running one. Stopping an input
// where a lighter update would do would interrupt its picture.
TEST(EngineInputs, UpdateRetitlesRevaluesOrRestarts) {
  Rig rig;
  auto title = InputConfig::fresh(kinds::Title{});
  const auto t = rig.engine->add_input(title);
  auto changed = title;
  std::get<kinds::Title>(changed.kind.value).spec.headline = "New";
  rig.engine->update_input(t, changed);
  EXPECT_EQ(rig.input(0)->retitles, 1);
  EXPECT_EQ(rig.input(0)->stops, 0);

  auto file = InputConfig::fresh(kinds::File{"/a.mp4", false});
  const auto f = rig.engine->add_input(file);
  auto looping = file;
  std::get<kinds::File>(looping.kind.value).looping = true;
  rig.engine->update_input(f, looping);
  EXPECT_EQ(rig.input(1)->stops, 1);
  // The restart stops the old fake and creates another under the same id. The rig counts created
  // runtimes, so the replacement is number 2 although the engine holds only two inputs.
  EXPECT_EQ(rig.engine->runtime(f), rig.input(2));

  auto tpl = InputConfig::fresh(kinds::Template{"/t.json", {{"a", "1"}}});
  const auto p = rig.engine->add_input(tpl);
  auto values = tpl;
  std::get<kinds::Template>(values.kind.value).values["a"] = "2";
  values.volume = 0.5f;
  rig.engine->update_input(p, values);
  // Because of the restarted file, the template's runtime is number 3 while its config below is at
  // index 2.
  EXPECT_EQ(rig.input(3)->revalues, 1);
  EXPECT_EQ(rig.input(3)->stops, 0);
  EXPECT_EQ(rig.engine->input_configs()[2].volume, 0.5f);
  rig.engine->update_input(999, values);  // dropped
  EXPECT_EQ(rig.engine->input_configs().size(), 3u);
}

TEST(EngineInputs, SubmixActiveIsClamped) {
  Rig rig;
  auto mix = InputConfig::fresh(kinds::TestPattern{});
  mix.submix = SubMix{{"a", "b", "c"}, 0};
  const auto m = rig.engine->add_input(mix);
  // Three members have indexes 0 to 2, so 7 becomes 2.
  rig.engine->set_submix_active(m, 7);
  EXPECT_EQ(rig.engine->input_configs()[0].submix->active, 2u);
  // With no members there is no last index to clamp to. An unsigned size minus one would wrap to a
  // huge number, so the expected result is 0.
  mix.submix = SubMix{{}, 0};
  const auto e = rig.engine->add_input(mix);
  rig.engine->set_submix_active(e, 3);
  EXPECT_EQ(rig.engine->input_configs()[1].submix->active, 0u);
}

TEST(Switching, CutQueuesOffThenLiveInTheNextTick) {
  Rig rig;
  const auto a = rig.add("a", kRed), b = rig.add("b", kBlue);
  // The program changes at once, but its event is only looked for after a tick.
  rig.engine->transition(TransitionKind::Cut, 0ns);
  EXPECT_EQ(rig.switcher().program, a);
  rig.tick();
  // Nothing was on program before, so there is a Live event with no Off in front of it. Taking the
  // events also empties the queue, as the next check shows.
  EXPECT_EQ(rig.engine->take_events(), (std::vector<EngineEvent>{{Kind::Live, a}}));
  EXPECT_TRUE(rig.engine->take_events().empty());
  rig.engine->set_preview(b);
  rig.engine->transition(TransitionKind::Fade, 0ns);  // zero duration swaps at once
  EXPECT_EQ(rig.switcher().program, b);
  EXPECT_EQ(rig.switcher().preview, a);
  rig.tick();
  // Comparing whole vectors checks the order as well: the old input goes off before the new one is
  // reported live.
  EXPECT_EQ(rig.engine->take_events(), (std::vector<EngineEvent>{{Kind::Off, a}, {Kind::Live, b}}));
  EXPECT_EQ(rig.mixer->program()->pixel(5, 5), kBlue);
}

TEST(Switching, OneSecondFadeCompletesInTheFirstTickThatReachesIt) {
  Rig rig;
  const auto a = rig.add("a", kRed), b = rig.add("b", kBlue);
  rig.engine->transition(TransitionKind::Cut, 0ns);
  rig.engine->set_preview(b);
  rig.tick();
  // Drains the events of the opening cut, so that the list compared at the end holds only those of
  // the fade.
  rig.engine->take_events();
  const Instant t0 = rig.now();
  rig.engine->transition(TransitionKind::Fade, 1s);
  int ticks = 0;
  uint8_t last_blue = 0;
  while (rig.switcher().program == a) {
    // Bounds the loop, so a fade that never completes fails the test instead of hanging it.
    ASSERT_LT(ticks, 40);
    // Elapsed time as the mixer measures it: float seconds.
    const auto d = rig.now() - t0;
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
    // Repeats the mixer's rounding on purpose. Comparing exact nanoseconds with 1 s could disagree
    // with it about the deciding tick, as the periods add up to slightly less than a second.
    const bool reached = float(whole.count()) + float((d - whole).count()) / 1e9f >= 1.0f;
    rig.mixer->tick(rig.now());
    if (!reached) {
      EXPECT_EQ(rig.switcher().program, a) << "completed before 1 s";
      const auto px = rig.mixer->program()->pixel(0, 0);
      EXPECT_GE(px[2], last_blue);  // rises tick by tick
      last_blue = px[2];
    }
    rig.advance(rig.mixer->period());
    ++ticks;
  }
  // The first tick happens at elapsed time 0, so the one that sees 30 full periods is number 31.
  EXPECT_EQ(ticks, 31);  // 30 periods of 33.3 ms reach 1 s as a float
  EXPECT_EQ(rig.switcher().preview, a);
  EXPECT_FALSE(rig.switcher().transition);
  EXPECT_EQ(rig.engine->take_events(), (std::vector<EngineEvent>{{Kind::Off, a}, {Kind::Live, b}}));
  EXPECT_EQ(rig.mixer->program()->pixel(0, 0), kBlue);
}

TEST(Switching, SecondTakeJumpsToTheEndAndRefusalsChangeNothing) {
  Rig rig;
  const auto a = rig.add("a", kRed), b = rig.add("b", kBlue);
  rig.engine->transition(TransitionKind::Fade, 1s);  // no program: takes b? preview is a
  EXPECT_TRUE(rig.switcher().transition);
  // A take during a running transition finishes that one rather than starting another.
  rig.engine->transition(TransitionKind::Fade, 1s);
  EXPECT_FALSE(rig.switcher().transition);
  EXPECT_EQ(rig.switcher().program, a);
  // There was no old program to swap into preview, so a stays there and is now on both sides. That
  // sets up the refused cut that follows.
  EXPECT_EQ(rig.switcher().preview, a);
  rig.engine->transition(TransitionKind::Cut, 0ns);  // program == preview
  EXPECT_EQ(rig.switcher().program, a);
  rig.engine->set_preview(b);
  rig.engine->set_tbar(0.5f);
  EXPECT_EQ(rig.switcher().tbar, 0.5f);
  // Values very close to either end count as that end. Near 0 the bar is let go without a take,
  // while 0.9995 further down completes it.
  rig.engine->set_tbar(0.0005f);
  EXPECT_FALSE(rig.switcher().tbar);
  EXPECT_EQ(rig.switcher().program, a);
  rig.engine->set_tbar(0.5f);
  rig.engine->set_tbar(0.9995f);
  EXPECT_EQ(rig.switcher().program, b);
  EXPECT_FALSE(rig.switcher().tbar);
}

TEST(Switching, TbarAlwaysDissolves) {
  Rig rig;
  rig.add("a", {0, 0, 0, 255});
  // Black and 200 grey mixed half and half give 100 in every channel. A wipe would instead leave
  // one side at 0 and the other at 200.
  const auto b = rig.add("b", {200, 200, 200, 255});
  rig.engine->transition(TransitionKind::Cut, 0ns);
  rig.engine->set_preview(b);
  rig.engine->set_tbar(0.5f);
  rig.tick();
  // Left and right of the picture both half way: no wipe edge.
  EXPECT_EQ(rig.mixer->program()->pixel(0, 0), (tavlin_media::Rgba{100, 100, 100, 255}));
  EXPECT_EQ(rig.mixer->program()->pixel(319, 0), (tavlin_media::Rgba{100, 100, 100, 255}));
}

TEST(Switching, BarnDoorHalfWayOpensTheMiddleHalfAndFitsOtherSizes) {
  Rig rig({1280, 720, 30});
  const auto a = rig.add("a", kRed);
  const auto b = rig.add("b", kBlue);
  // The incoming picture arrives at another size: it is fitted first.
  rig.input(1)->set_frame(tavlin_media::share(Frame::solid(640, 360, kBlue)));
  rig.engine->transition(TransitionKind::Cut, 0ns);
  rig.engine->set_preview(b);
  // Ticked 1 s into 2 s, the doors are half open: 640 of 1280 columns, centred, so blue covers x
  // 320 to 959. The three rows checked show that the edges run straight from top to bottom.
  rig.engine->transition(TransitionKind::BarnDoor, 2s);
  rig.mixer->tick(rig.now() + 1s);
  auto p = rig.mixer->program();
  for (uint32_t y : {0u, 360u, 719u}) {
    EXPECT_EQ(p->pixel(319, y), kRed);
    EXPECT_EQ(p->pixel(320, y), kBlue);
    EXPECT_EQ(p->pixel(959, y), kBlue);
    EXPECT_EQ(p->pixel(960, y), kRed);
  }
  (void)a;
}

TEST(Switching, SlideAndZoomPlaceThePictures) {
  Rig rig({400, 200, 30});
  rig.add("a", kRed);
  const auto b = rig.add("b", kBlue);
  rig.engine->transition(TransitionKind::Cut, 0ns);
  rig.engine->set_preview(b);
  rig.engine->transition(TransitionKind::Slide, 1s);
  // A quarter of the way, 100 of the 400 columns have come in from the right, so the edge lies
  // between x 299 and 300.
  rig.mixer->tick(rig.now() + 250ms);
  EXPECT_EQ(rig.mixer->program()->pixel(299, 100), kRed);
  EXPECT_EQ(rig.mixer->program()->pixel(300, 100), kBlue);
  rig.engine->transition(TransitionKind::Cut, 0ns);  // completes the slide
  rig.engine->transition(TransitionKind::Zoom, 1s);  // back to red at 60 % size, half opacity
  // Half way, the red picture is 240 pixels wide and centred, from x 80 to 319. At the centre,
  // half of red's 200 and half of blue's 200 give about 100 each, with a tolerance of 2 for
  // rounding.
  rig.mixer->tick(rig.now() + 500ms);
  const auto centre = rig.mixer->program()->pixel(200, 100);
  EXPECT_NEAR(centre[0], 100, 2);
  EXPECT_NEAR(centre[2], 100, 2);
  EXPECT_EQ(rig.mixer->program()->pixel(30, 100), kBlue);  // outside the 60 % box
}

TEST(Switching, FadeToBlackRampsAndDarkensTheProgramOnly) {
  Rig rig;
  rig.add("a", kRed);
  rig.engine->transition(TransitionKind::Cut, 0ns);
  rig.engine->toggle_ftb();
  for (int i = 0; i < 6; ++i) rig.tick();  // 0.2 s
  // Six ticks of a thirtieth of a second raise the level by 0.4, so the full ramp takes 0.5 s or
  // 15 ticks. Toggling again runs it back at the same rate from where it stands.
  EXPECT_NEAR(rig.switcher().ftb_level, 0.4f, 1e-5);
  rig.engine->toggle_ftb();
  for (int i = 0; i < 6; ++i) rig.tick();
  EXPECT_NEAR(rig.switcher().ftb_level, 0.0f, 1e-5);
  rig.engine->toggle_ftb();
  for (int i = 0; i < 15; ++i) rig.tick();
  EXPECT_EQ(rig.mixer->program()->pixel(0, 0), (tavlin_media::Rgba{0, 0, 0, 255}));
  EXPECT_EQ(rig.mixer->preview()->pixel(0, 0), kRed);
}

TEST(Switching, FileLeavingProgramPausesUnlessOnAnOverlay) {
  Rig rig;
  const auto f = rig.add("f", kRed, kinds::File{"/a.mp4", false});
  const auto b = rig.add("b", kBlue);
  rig.engine->transition(TransitionKind::Cut, 0ns);
  rig.engine->set_preview(b);
  rig.engine->transition(TransitionKind::Cut, 0ns);
  EXPECT_EQ(rig.input(0)->pauses, 1);
  // At this point f is off program and in preview. The next two cuts bring it on and take it off
  // again, and the count must stay at 1, since a pause would freeze the picture still in use on
  // the overlay.
  rig.engine->toggle_overlay(0, f);
  rig.engine->transition(TransitionKind::Cut, 0ns);  // f back on
  rig.engine->transition(TransitionKind::Cut, 0ns);  // and off again while on an overlay
  EXPECT_EQ(rig.input(0)->pauses, 1);
}

TEST(Overlays, TogglesFadeAndEmpty) {
  Rig rig;
  const auto a = rig.add("a", kRed), b = rig.add("b", kBlue);
  rig.engine->toggle_overlay(2, a);
  EXPECT_EQ(rig.input(0)->plays, 1);
  for (int i = 0; i < 15; ++i) rig.tick();
  EXPECT_FLOAT_EQ(rig.switcher().overlays[2].level, 1.0f);
  rig.engine->toggle_overlay(2, a);  // hide
  for (int i = 0; i < 6; ++i) rig.tick();
  const float mid = rig.switcher().overlays[2].level;
  // Fading out for 6 of 15 ticks takes 0.4 off the full level and leaves 0.6.
  EXPECT_NEAR(mid, 0.6f, 1e-5);
  rig.engine->toggle_overlay(2, a);  // show again from the current level
  EXPECT_FLOAT_EQ(rig.switcher().overlays[2].level, mid);
  EXPECT_TRUE(rig.switcher().overlays[2].shown);
  rig.engine->toggle_overlay(2, b);  // b replaces it from 0
  EXPECT_EQ(rig.switcher().overlays[2].input, b);
  EXPECT_EQ(rig.switcher().overlays[2].level, 0.0f);
  // The slot stands at level 0, so one tick is enough to finish the fade out and let go of the
  // input. The call with index 9 must do no harm in between.
  rig.engine->overlay_off(2);
  rig.engine->overlay_off(9);
  rig.tick();
  EXPECT_FALSE(rig.switcher().overlays[2].input);
}

TEST(Overlays, HigherSlotDrawsOverLowerAtItsRectangle) {
  Rig rig({1920, 1080, 30});
  rig.add("back", {0, 0, 0, 255});
  const auto a = rig.add("a", kRed), b = rig.add("b", kBlue);
  // Index 2 is b, as the background and a were added before it.
  auto cfg = rig.engine->input_configs()[2];
  cfg.overlay_position = OverlayPosition::TopRight;
  rig.engine->update_input(b, cfg);
  rig.engine->transition(TransitionKind::Cut, 0ns);
  rig.engine->toggle_overlay(1, a);
  rig.engine->toggle_overlay(2, b);
  // Both overlays need the full 15 ticks to reach level 1. Any earlier, the pixels would be blends
  // and not the plain colours compared below.
  for (int i = 0; i < 15; ++i) rig.tick();
  auto p = rig.mixer->program();
  // The top right box spans x 1248 to 1861 and y 32 to 377, both ends included. Two opposite
  // corners are checked inside, then one pixel to the left and one diagonally beyond, where the
  // red of slot 1 shows.
  EXPECT_EQ(p->pixel(1248, 32), kBlue);
  EXPECT_EQ(p->pixel(1861, 377), kBlue);
  EXPECT_EQ(p->pixel(1247, 32), kRed);
  EXPECT_EQ(p->pixel(1862, 378), kRed);
}

TEST(Removal, ClearsEveryReference) {
  Rig rig;
  const auto a = rig.add("a", kRed), b = rig.add("b", kBlue);
  rig.engine->transition(TransitionKind::Cut, 0ns);
  rig.engine->set_preview(b);
  rig.engine->set_tbar(0.4f);
  rig.engine->toggle_overlay(3, a);
  // Listening to a alone gives the removal one more reference to clear. It has to fall back to the
  // master and not keep pointing at an input that is gone.
  ASSERT_TRUE(rig.engine->set_headphones(false, MonitorSource::solo(a), 0.5f));
  rig.tick();
  rig.engine->remove_input(a);
  auto sw = rig.switcher();
  EXPECT_FALSE(sw.program);
  EXPECT_EQ(sw.preview, b);
  EXPECT_FALSE(sw.tbar);  // no half-mix left with one side gone
  EXPECT_FALSE(sw.overlays[3].input);
  EXPECT_EQ(sw.headphone_source, MonitorSource::master());
  EXPECT_EQ(rig.input(0)->stops, 1);
  rig.engine->remove_input(12345);  // nothing to find, nothing changes
  EXPECT_EQ(rig.switcher().preview, b);
}

TEST(Removal, TransitionWithTheInputIsDropped) {
  Rig rig;
  const auto a = rig.add("a", kRed), b = rig.add("b", kBlue);
  rig.engine->transition(TransitionKind::Cut, 0ns);
  rig.engine->set_preview(b);
  rig.engine->transition(TransitionKind::Wipe, 1s);
  // Removes the incoming side in mid wipe. The transition goes without a take, as there is nothing
  // left to switch to.
  rig.engine->remove_input(b);
  EXPECT_FALSE(rig.switcher().transition);
  EXPECT_EQ(rig.switcher().program, a);
}

// ---- stingers ----------------------------------------------------------------

struct StingerRig : Rig {
  InputId a, b;
  // Starts each stinger test with a on program, b in preview and a 2 s clip in slot 0. The cut
  // point of 0.5 is a share of the clip's length, so the take falls at 1 s.
  StingerRig() {
    a = add("a", kRed);
    b = add("b", kBlue);
    engine->transition(TransitionKind::Cut, 0ns);
    engine->set_preview(b);
    engine->set_stinger(0, StingerConfig{"/clip.webm", 0.5f});
    // A fully transparent picture, so the clip doesn't cover the inputs below it.
    clip()->set_frame(tavlin_media::share(Frame::solid(320, 180, {0, 0, 0, 0})));
    clip()->set_position(MediaPosition{0ns, 2s});
  }
  // The clip is the third runtime created, after a and b. The index follows creation order, so it
  // still returns this first clip after the slot has been reloaded.
  std::shared_ptr<testing::FakeInput> clip() { return input(2); }
};

TEST(Stingers, CutsAtTheCutPointAndEndsBeforeTheLast40ms) {
  StingerRig rig;
  rig.engine->play_stinger(0);
  EXPECT_EQ(rig.clip()->restarts, 1);
  ASSERT_TRUE(rig.switcher().stinger_run);
  rig.engine->transition(TransitionKind::Cut, 0ns);  // refused while it runs
  EXPECT_EQ(rig.switcher().program, rig.a);
  // 900 ms of 2 s is 0.45, short of the cut point, while 1000 ms is exactly 0.5 and makes the
  // take.
  rig.clip()->set_position(MediaPosition{900ms, 2s});
  rig.tick();
  EXPECT_EQ(rig.switcher().program, rig.a);
  rig.clip()->set_position(MediaPosition{1000ms, 2s});
  rig.tick();
  EXPECT_EQ(rig.switcher().program, rig.b);
  EXPECT_TRUE(rig.switcher().stinger_run->cut_done);
  rig.clip()->set_position(MediaPosition{1950ms, 2s});
  rig.advance(1s);
  rig.tick();
  EXPECT_TRUE(rig.switcher().stinger_run);  // still drawn until its last 40 ms
  rig.clip()->set_position(MediaPosition{1960ms, 2s});
  rig.tick();
  EXPECT_FALSE(rig.switcher().stinger_run);
}

TEST(Stingers, ClipSoundGoesToTheMasterUpToTheTickItEnds) {
  StingerRig rig;
  rig.engine->play_stinger(0);
  // 3200 samples are one tick's worth, the same amount that an output receives per tick in the
  // test on pruning and feeds.
  rig.clip()->push_sound(std::vector<float>(3200, 0.25f));
  rig.tick();
  EXPECT_FLOAT_EQ(rig.mixer->bus(0)[0], 0.25f);
  EXPECT_FLOAT_EQ(rig.mixer->bus(1)[0], 0.0f);
  // 10 ms before the end is within the last 40 ms, so the next tick ends the run.
  rig.clip()->set_position(MediaPosition{1990ms, 2s});
  rig.clip()->push_sound(std::vector<float>(3200, 0.5f));
  rig.advance(1s);
  rig.tick();  // the stinger ends in this tick and is still heard
  EXPECT_FALSE(rig.switcher().stinger_run);
  EXPECT_FLOAT_EQ(rig.mixer->bus(0)[0], 0.5f);
  // Sound that arrives after the run has ended must not reach the master.
  rig.clip()->push_sound(std::vector<float>(3200, 0.5f));
  rig.tick();
  EXPECT_FLOAT_EQ(rig.mixer->bus(0)[0], 0.0f);
}

TEST(Stingers, EmptyingOrReloadingTheSlotEndsTheRunWithTheTake) {
  // A new rig for each pass, so that nothing carries over from emptying the slot to reloading it.
  for (bool reload : {false, true}) {
    StingerRig rig;
    rig.engine->play_stinger(0);
    rig.tick();
    ASSERT_TRUE(rig.switcher().stinger_run);
    if (reload)
      rig.engine->set_stinger(0, StingerConfig{"/other.webm", 0.5f});
    else
      rig.engine->set_stinger(0, std::nullopt);
    EXPECT_EQ(rig.clip()->stops, 1);
    // The run ends in the next tick, not in the call that changed the slot, and the take to b is
    // still made although the clip never reached its cut point.
    rig.tick();
    EXPECT_FALSE(rig.switcher().stinger_run) << reload;
    EXPECT_EQ(rig.switcher().program, rig.b) << reload;
    rig.engine->set_preview(rig.a);
    rig.engine->transition(TransitionKind::Cut, 0ns);  // takes work again
    EXPECT_EQ(rig.switcher().program, rig.a);
  }
}

TEST(Stingers, RemovingItsTargetEndsItWithoutATake) {
  StingerRig rig;
  rig.engine->play_stinger(0);
  rig.engine->remove_input(rig.b);
  // With its target gone the stinger has nothing to take, so it ends at once and a stays on
  // program.
  EXPECT_FALSE(rig.switcher().stinger_run);
  EXPECT_EQ(rig.switcher().program, rig.a);
}

TEST(Stingers, RemovingItsSourceKeepsItGoing) {
  StingerRig rig;
  rig.engine->play_stinger(0);
  rig.engine->remove_input(rig.a);
  ASSERT_TRUE(rig.switcher().stinger_run);
  EXPECT_FALSE(rig.switcher().stinger_run->from);
  rig.clip()->set_position(MediaPosition{1s, 2s});
  rig.tick();
  EXPECT_EQ(rig.switcher().program, rig.b);
  // There is no outgoing input left to swap into preview, so b stays there as well.
  EXPECT_EQ(rig.switcher().preview, rig.b);
}

TEST(Stingers, UnknownDurationCutsAfterHalfASecondAndAStalledClipEnds) {
  StingerRig rig;
  // Without a duration the cut point can't be turned into a time, so 0.5 s on the clock decides
  // instead.
  rig.clip()->set_position(std::nullopt);
  rig.engine->play_stinger(0);
  rig.clip()->is_playing = false;
  // A clip that isn't playing yet is tolerated at the start, so this tick neither cuts nor ends
  // the run.
  rig.tick();
  EXPECT_EQ(rig.switcher().program, rig.a);
  rig.advance(500ms);
  rig.tick();
  // Cut time and stall are both due in this same tick. The program must be b even though the run
  // ends, so the take isn't lost.
  EXPECT_EQ(rig.switcher().program, rig.b);
  EXPECT_FALSE(rig.switcher().stinger_run);  // not playing after 0.3 s
}

// ---- events, outputs, teardown ------------------------------------------------

TEST(Events, EndedIsQueuedOnce) {
  Rig rig;
  const auto a = rig.add("a", kRed);
  // The flag stays set through both ticks, so the engine has to report the change once and not the
  // state in each tick.
  rig.input(0)->ended = true;
  rig.tick();
  rig.tick();
  auto ev = rig.engine->take_events();
  EXPECT_EQ(std::count(ev.begin(), ev.end(), EngineEvent{Kind::Ended, a}), 1);
}

// An input whose picture has no pixels feeds its own recording, the
// preview and the program a black picture of the show's size.
TEST(Outputs, AnEmptyInputPictureIsRecordedAsBlack) {
  Rig rig;
  const auto a = rig.add("a", kRed);
  ASSERT_TRUE(rig.engine->start_output_with(tavlin_media::output::target::Record{"/y.mp4"}, {},
                                            OutputFeed::of_input(a)));
  rig.input(0)->set_frame(tavlin_media::share(tavlin_media::Frame{}));
  rig.engine->set_preview(a);
  rig.engine->transition(TransitionKind::Cut, 0ns);
  rig.tick();
  const auto& v = rig.engine->shared()->video;
  for (const FramePtr& pic : {rig.output(0)->last_frame, rig.mixer->program()}) {
    ASSERT_TRUE(pic);
    EXPECT_EQ(pic->width, v.width);
    EXPECT_EQ(pic->height, v.height);
    EXPECT_EQ(pic->pixel(v.width / 2, v.height / 2), (tavlin_media::Rgba{0, 0, 0, 255}));
  }
}

TEST(Outputs, PruningActivityAndFeeds) {
  Rig rig;
  const auto a = rig.add("a", kRed);
  auto o1 = rig.engine->start_output_with(tavlin_media::output::target::Record{"/x.mp4"}, {},
                                          OutputFeed::program());
  auto o2 = rig.engine->start_output_with(tavlin_media::output::target::Record{"/y.mp4"}, {},
                                          OutputFeed::of_input(a));
  ASSERT_TRUE(o1 && o2);
  EXPECT_NE(*o1, *o2);
  EXPECT_GT(*o1, a);  // one counter for inputs and outputs
  EXPECT_TRUE(rig.engine->is_any_output_active());
  rig.tick();
  // Compares pointers, not pixels: the output is handed the very picture the mixer holds as
  // program.
  EXPECT_EQ(rig.output(0)->last_frame, rig.mixer->program());
  EXPECT_EQ(rig.output(1)->last_frame->pixel(0, 0), kRed);
  EXPECT_EQ(rig.output(0)->last_sound.size(), 3200u);
  rig.engine->stop_output(*o1);
  rig.output(0)->set_state(OutputHandle::Status::State::Stopped);
  rig.output(1)->set_state(OutputHandle::Status::State::Failed);
  // Neither a stopped nor a failed output counts as active, although both are still listed.
  EXPECT_FALSE(rig.engine->is_any_output_active());
  EXPECT_EQ(rig.engine->outputs().size(), 2u);  // stopped less than a second ago
  rig.advance(2s);
  // No tick runs after the clock has moved, so the old entry is dropped by the time this list is
  // read.
  auto left = rig.engine->outputs();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].id, *o2);  // a failed output stays listed
}

TEST(Teardown, StopsEveryOutputThenWaitsForEach) {
  auto rig = std::make_unique<Rig>();
  rig->add("a", kRed);
  ASSERT_TRUE(rig->engine->start_output_with(tavlin_media::output::target::Record{"/x.mp4"}, {},
                                             OutputFeed::program()));
  ASSERT_TRUE(
      rig->engine->start_output_with(tavlin_media::output::target::Hls{"/h"}, {}, OutputFeed::multiview()));
  // These pointers keep the fakes alive after the engine is gone, so their counters can still be
  // read.
  auto o1 = rig->output(0), o2 = rig->output(1);
  auto in = rig->input(0);
  auto shared = rig->engine->shared();  // someone else still holds the block
  rig->mixer.reset();
  rig->engine.reset();
  for (auto& o : {o1, o2}) {
    EXPECT_EQ(o->stops, 1);
    EXPECT_EQ(o->waits, 1);
    EXPECT_TRUE(o->waited_after_stop);
  }
  EXPECT_EQ(in->stops, 1);
  // The block can outlive the engine, so its flag has to be cleared for whoever still holds it.
  EXPECT_FALSE(shared->running);
}

TEST(LockOrder, TakingSwitcherUnderInputsAborts) {
  // This style runs the test binary again for the child instead of only forking, which avoids
  // trouble with threads that already exist in the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
#ifdef NDEBUG
  // Skipping returns from the test here. In a release build nothing would abort, and the death
  // check below would fail.
  GTEST_SKIP() << "the order is checked in debug builds";
#endif
  Shared shared({320, 180, 30});
  // The statement runs in a child process, so the wrongly ordered locks are never held in this one
  // and the same mutexes can be taken again below.
  EXPECT_DEATH(
      {
        std::lock_guard a(shared.inputs.mutex);
        std::lock_guard b(shared.switcher.mutex);
      },
      "lock order: `switcher` taken while holding `inputs`");
  // The documented order is fine.
  std::lock_guard a(shared.switcher.mutex);
  std::lock_guard b(shared.inputs.mutex);
  std::lock_guard c(shared.events.mutex);
}

}  // namespace
}  // namespace tavlin_1::engine
