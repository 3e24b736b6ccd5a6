/*
 * Checks how a replay channel moves and what its controls do, with no engine thread, so time
 * passes just when a test calls tick or step_channel. Some tests work through the engine's
 * controls and read the result back with play_state; others build a PlayState by hand and step it.
 * step_channel takes the current tick, the oldest kept tick and the frame rate, moves the state on
 * and returns the plan for the frame. Tests that reach into the shared channels or library hold
 * the matching lock while they do.
 */
#include "tavlin_replay/replay/engine.hpp"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

namespace tavlin_3::replay {
namespace {

ReplaySettings at_fps(uint32_t fps) {
  ReplaySettings s;
  s.fps = fps;
  s.width = 64;
  s.height = 36;
  return s;
}

struct Engine {
  // With start_thread off nothing moves a channel behind the test's back, so exact positions can
  // be expected after a known number of steps.
  explicit Engine(uint32_t fps = 30) : e(at_fps(fps), EngineOptions{.start_thread = false}) {}
  Shared& sh() { return *e.shared(); }
  // Puts a saved moment of `length` frames with the given angles into the
  // first list, without any pictures.
  uint64_t add_moment(uint64_t length, std::vector<uint64_t> cameras) {
    std::lock_guard lock(sh().library_lock);
    events::Event ev;
    ev.id = sh().library.next_id();
    ev.length = length;
    // The first angle doubles as the moment's own camera; an empty list gives 0 and no angles.
    ev.camera = cameras.empty() ? 0 : cameras.front();
    for (uint64_t c : cameras) ev.angles.push_back(events::Angle{"cam", {}, {}, c});
    sh().library.lists.front().events.push_back(ev);
    return ev.id;
  }
  ReplayEngine e;
};

// The other tests lean on these starting values, above all on the target of 0.5 and on ramp being
// on.
TEST(Engine, StartsLivePausedAtHalfSpeed) {
  Engine en;
  for (size_t ch : {0u, 1u, 7u}) {
    PlayState s = en.e.play_state(ch);
    EXPECT_TRUE(s.live);
    EXPECT_FALSE(s.playing);
    EXPECT_EQ(s.speed, 0.5f);
    EXPECT_EQ(s.target, 0.5f);
    EXPECT_TRUE(s.blend);
    EXPECT_TRUE(s.ramp);
    EXPECT_FALSE(s.quad);
    EXPECT_TRUE(s.source.is_live());
  }
  en.e.toggle_quad(1);
  EXPECT_TRUE(en.e.play_state(7).quad);  // any channel above 0 is B
  EXPECT_FALSE(en.e.play_state(0).quad);
  EXPECT_EQ(en.e.monitor().serial, 0u);
  EXPECT_EQ(en.e.buffer_range(), (std::pair<uint64_t, uint64_t>{0, 0}));
  EXPECT_FALSE(en.e.has_thread());
}

// A tick is run before the folder check, so both construction and running are shown to leave the
// cache folder uncreated.
TEST(Engine, DiskOffTouchesNoFolder) {
  ReplaySettings s = at_fps(30);
  s.cache_dir = ::testing::TempDir() + "replay-disk-off-" + std::to_string(::getpid());
  {
    ReplayEngine e(s, EngineOptions{.start_thread = false});
    EXPECT_FALSE(e.shared()->session_dir);
    e.tick();
  }
  EXPECT_FALSE(std::filesystem::exists(s.cache_dir));
}

// Bad fields are replaced one by one: fps 0 becomes 30 and width 9000 becomes 1280, while the
// usable height 36 stays.
TEST(Engine, UnusableSettingsTakeDefaults) {
  ReplaySettings s = at_fps(0);
  s.width = 9000;
  ReplayEngine e(s, EngineOptions{.start_thread = false});
  EXPECT_EQ(e.settings().fps, 30u);
  EXPECT_EQ(e.settings().width, 1280u);
  EXPECT_EQ(e.settings().height, 36u);
  e.tick();
  EXPECT_EQ(e.monitor().serial, 1u);
}

TEST(Transport, SetAndNudgeSpeed) {
  struct Case {
    float start;
    bool nudge;
    float value;
    // Targets are held to -4..4, and nudges are rounded to hundredths: 0.333 + 0.05 = 0.383 gives
    // 0.38, and 3.98 + 0.05 = 4.03 is cut to 4. A nudge may cross zero, as 0.5 - 0.51 gives -0.01.
    float want;
  } cases[] = {
      {0.5f, false, 9.0f, 4.0f},    {0.5f, false, -9.0f, -4.0f}, {0.5f, true, 0.05f, 0.55f},
      {0.333f, true, 0.05f, 0.38f}, {3.98f, true, 0.05f, 4.0f},  {0.5f, true, -0.51f, -0.01f},
  };
  for (const auto& c : cases) {
    Engine en;
    en.e.set_speed(0, c.start);
    if (c.nudge) {
      en.e.nudge_speed(0, c.value);
    } else {
      en.e.set_speed(0, c.value);
    }
    EXPECT_FLOAT_EQ(en.e.play_state(0).target, c.want) << c.start << " " << c.value;
    EXPECT_FLOAT_EQ(en.e.play_state(0).speed, c.want);  // paused: applied at once
  }
}

TEST(Transport, RampMovesTowardsTargetWhilePlaying) {
  PlayState s;
  s.live = false;
  s.source = Source::event(5);
  s.length = 1000;
  s.camera = 2;
  s.speed = 0.0f;
  s.target = 1.0f;
  s.playing = true;
  int ticks = 0;
  // Ten float additions of 0.1 need not give exactly 1, hence the small tolerance. The limit of
  // 100 ticks ends the loop if the speed stops rising.
  while (s.speed < 1.0f - 1e-4f && ticks < 100) {
    step_channel(s, 100, 0, 25);
    ++ticks;
  }
  EXPECT_EQ(ticks, 10);  // steps of 0.1 at 25 fps
  // Without the ramp one step takes the speed straight from 1 to -2, through zero and all.
  s.ramp = false;
  s.target = -2.0f;
  step_channel(s, 100, 0, 25);
  EXPECT_EQ(s.speed, -2.0f);
}

TEST(Transport, TogglePlayFromLive) {
  struct Case {
    float target;
    float want_target;
  } cases[] = {{0.5f, 0.5f}, {0.0f, 1.0f}};
  // A target of 0 would leave a playing channel standing still, so starting play replaces it with
  // 1; other targets are kept.
  for (const auto& c : cases) {
    Engine en;
    en.sh().head = 1000;
    en.e.set_speed(0, c.target);
    en.e.toggle_play(0);
    PlayState s = en.e.play_state(0);
    EXPECT_FALSE(s.live);
    EXPECT_TRUE(s.playing);
    // The live point is two ticks behind head, 998 here, and play starts 150 ticks before it, five
    // seconds at 30 fps: 998 - 150 = 848.
    EXPECT_EQ(s.position, 848.0);
    EXPECT_EQ(s.target, c.want_target);
    en.e.toggle_play(0);
    EXPECT_FALSE(en.e.play_state(0).playing);
  }
}

// The rungs run -4 to -0.25, pause, then 0.25 to 4. From pause the stored target is ignored, so
// one step gives 0.25 or -0.25 whatever it was. A target between rungs goes to the next rung in
// the direction of the step: 0.3 up gives 0.5. Landing on pause stops play but leaves the target
// as it was.
TEST(Transport, ShuttleLadder) {
  struct Case {
    bool playing;
    float target;
    int32_t step;
    bool want_playing;
    float want_target;
  } cases[] = {
      {false, 0.5f, +1, true, 0.25f},                                 // up from pause
      {true, 1.0f, +1, true, 2.0f},    {true, 4.0f, +1, true, 4.0f},  // nothing above 4
      {true, 0.25f, -1, false, 0.25f},                                // down to the pause rung
      {false, 0.5f, -1, true, -0.25f}, {true, 0.3f, +1, true, 0.5f},
      {true, -4.0f, -1, true, -4.0f},  {true, -0.25f, +1, false, -0.25f},
  };
  for (const auto& c : cases) {
    Engine en;
    en.e.go_live(0);
    {
      std::lock_guard lock(en.sh().channel_locks[0]);
      PlayState& s = en.sh().channels[0];
      s.live = false;
      s.playing = c.playing;
      s.target = c.target;
      // Speed is set equal to target so that no unfinished ramp is part of the case. The lock ends
      // with this block, before shuttle is called.
      s.speed = c.target;
    }
    en.e.shuttle(0, c.step);
    PlayState s = en.e.play_state(0);
    EXPECT_EQ(s.playing, c.want_playing) << c.target << " step " << c.step;
    EXPECT_FLOAT_EQ(s.target, c.want_target) << c.target << " step " << c.step;
  }
}

// The first step away from live depends on direction. Forwards it goes back to 848 so that there
// is material to play; backwards it can start at the live point itself, 1000 - 2 = 998.
TEST(Transport, ShuttleFromLive) {
  Engine up;
  up.sh().head = 1000;
  up.e.shuttle(0, +1);
  PlayState s = up.e.play_state(0);
  EXPECT_EQ(s.position, 848.0);
  EXPECT_TRUE(s.playing);
  EXPECT_EQ(s.target, 0.25f);
  EXPECT_EQ(s.speed, 0.25f);
  // A second engine is needed because the first one has already left live.
  Engine down;
  down.sh().head = 1000;
  down.e.shuttle(0, -1);
  s = down.e.play_state(0);
  EXPECT_EQ(s.position, 998.0);
  EXPECT_EQ(s.target, -0.25f);
  EXPECT_TRUE(s.playing);
}

// One step at full speed is tried against each bound. 96.5 + 1 = 97.5 is pulled back to 97 and
// pauses; 10.5 - 1 = 9.5 is pulled up to 10. The out mark stops a forward step that starts before
// it, so 49.5 lands on 50 rather than 50.5. In the last case t - 3 falls below zero and the oldest
// tick, 5, wins.
TEST(Transport, LiveBufferBoundsAndOutMark) {
  struct Case {
    double position;
    float speed;
    std::optional<uint64_t> mark_out;
    uint64_t t;
    uint64_t oldest;
    double want;
    bool want_playing;
  } cases[] = {
      {96.5, 1.0f, {}, 100, 0, 97.0, false},  // stops on t - 3
      {90.0, 1.0f, {}, 100, 0, 91.0, true},
      {10.5, -1.0f, {}, 100, 10, 10.0, false},  // stops on the oldest kept tick
      {49.5, 1.0f, 50, 100, 0, 50.0, false},    // crosses the out mark
      {50.0, 1.0f, 50, 100, 0, 51.0, true},     // starting on the mark never stops
      {51.0, -1.0f, 50, 100, 0, 50.0, true},    // backwards ignores it
      {1.0, 1.0f, {}, 2, 5, 5.0, false},        // low above high: low
  };
  for (const auto& c : cases) {
    PlayState s;
    s.live = false;
    s.camera = 2;
    s.playing = true;
    // With the ramp off the whole target speed applies in this single step, which keeps the
    // expected positions exact.
    s.ramp = false;
    s.position = c.position;
    s.target = c.speed;
    s.mark_out = c.mark_out;
    FramePlan plan = step_channel(s, c.t, c.oldest, 30);
    // The next line dereferences the layer, so an empty one has to end the test here.
    ASSERT_TRUE(plan.first);
    EXPECT_EQ(plan.first->position, c.position);  // the layer shows the position before the move
    EXPECT_EQ(s.position, c.want) << c.position << " @" << c.speed;
    EXPECT_EQ(s.playing, c.want_playing) << c.position << " @" << c.speed;
  }
}

// A live channel shows the tick two behind the current one, 10 - 2 = 8, and has sound. Played
// material has sound at about normal speed: 1.005 still counts, 1.02 and 0.5 do not.
TEST(Transport, PlanOfLiveAndSoundWindow) {
  PlayState s;
  s.camera = 4;
  FramePlan plan = step_channel(s, 10, 0, 30);
  ASSERT_TRUE(plan.first);
  EXPECT_EQ(plan.first->position, 8.0);
  EXPECT_TRUE(plan.sound);
  s.live = false;
  s.playing = true;
  s.ramp = false;
  s.source = Source::event(9);
  s.length = 100;
  for (auto [speed, sound] : {std::pair{1.0f, true}, {1.005f, true}, {1.02f, false}, {0.5f, false}}) {
    s.target = speed;
    EXPECT_EQ(step_channel(s, 10, 0, 30).sound, sound) << speed;
  }
  PlayState none;
  // With no camera chosen there is nothing to show, so the plan has no first layer even though the
  // channel is live.
  none.camera.reset();
  EXPECT_FALSE(step_channel(none, 10, 0, 30).first);
}

TEST(Transport, MomentEndScrubAndMarks) {
  Engine en;
  // A moment of 90 frames has positions 0 to 89, so playback has to stop on 89, not 90.
  uint64_t id = en.add_moment(90, {2});
  en.e.play_event(0, id);
  en.e.set_speed(0, 1.0f);
  // 200 steps are more than the 90 frames need even with the ramp from 0.5 up to 1. The surplus
  // shows that the position holds once the end is reached.
  for (int i = 0; i < 200; ++i) {
    std::lock_guard lock(en.sh().channel_locks[0]);
    step_channel(en.sh().channels[0], 1000 + i, 0, 30);
  }
  PlayState s = en.e.play_state(0);
  EXPECT_EQ(s.position, 89.0);
  EXPECT_FALSE(s.playing);
  // The fraction is applied to the last position, not to the length: 0.5 * 89 = 44.5, where half
  // of 90 would have been 45 without rounding.
  en.e.scrub(0, 0.5f);
  EXPECT_EQ(en.e.play_state(0).position, 45.0);  // round(44.5)

  // Marks on a moment use the live point.
  en.sh().head = 502;
  // The channel is still on the moment at frame 45, yet the mark is 502 - 2 = 500, a tick of the
  // live buffer.
  en.e.mark_in(0);
  EXPECT_EQ(en.e.play_state(0).mark_in, 500u);
  en.e.go_live(0);
  en.sh().head = 402;
  // The new out mark is 402 - 2 = 400, before the in mark at 500. The newer mark wins, so the pair
  // can't end up reversed.
  en.e.mark_out(0);  // at or before the in mark removes it
  s = en.e.play_state(0);
  EXPECT_EQ(s.mark_out, 400u);
  EXPECT_FALSE(s.mark_in);
  en.sh().head = 452;
  en.e.mark_in(0);
  s = en.e.play_state(0);
  EXPECT_EQ(s.mark_in, 450u);
  EXPECT_FALSE(s.mark_out);  // in at or after the out mark removes it
  en.e.clear_marks(0);
  EXPECT_FALSE(en.e.play_state(0).mark_in);
}

// A jump inside a playlist drops the list and leaves the channel paused on the current item as a
// plain moment, with that item's camera and length.
TEST(Transport, JumpInAPlaylistBecomesTheMoment) {
  Engine en;
  uint64_t a = en.add_moment(60, {2});
  uint64_t b = en.add_moment(40, {3});
  en.e.play_playlist(0, {a, b}, playlist::Transition::Cut);
  // The ramp is switched off so that every step is one whole frame and the frame count below works
  // out exactly.
  en.e.toggle_ramp(0);
  en.e.set_speed(0, 1.0f);
  // 70 steps use up the 60 frames of the first moment and leave the second at position 10.
  for (int i = 0; i < 70; ++i) {
    std::lock_guard lock(en.sh().channel_locks[0]);
    step_channel(en.sh().channels[0], 1000, 0, 30);
  }
  ASSERT_EQ(en.e.play_state(0).playlist->index, 1u);
  en.e.jump(0, -0.1f);  // 3 frames back inside the second moment
  PlayState s = en.e.play_state(0);
  EXPECT_FALSE(s.playlist);
  EXPECT_EQ(s.source, Source::event(b));
  EXPECT_EQ(s.camera, 3u);
  EXPECT_EQ(s.length, 40u);
  // Jumps are given in seconds: -0.1 * 30 fps is -3 frames, and 10 - 3 = 7. The tolerance is there
  // because 0.1 has no exact float form.
  EXPECT_NEAR(s.position, 7.0, 1e-5);
  EXPECT_FALSE(s.playing);
  // 100 seconds would be 3000 frames, so the position is held to 40 - 1 = 39.
  en.e.jump(0, 100.0f);  // clamped to the last frame
  EXPECT_EQ(en.e.play_state(0).position, 39.0);
}

TEST(Transport, BufferRangeWindow) {
  ReplaySettings st = at_fps(30);
  st.disk = true;
  st.cache_dir = ::testing::TempDir() + "replay-range-cache";
  ReplayEngine e(st, EngineOptions{.start_thread = false});
  e.shared()->head = 200000;
  // The first value is greater than the last, which marks the range as empty; a reader must not
  // treat it as one stored tick.
  EXPECT_EQ(e.buffer_range(), (std::pair<uint64_t, uint64_t>{200000, 199999}));  // nothing stored: head
  // With the disk on, the window follows disk_minutes, by default 60: 60 * 60 * 30 = 108000 ticks.
  EXPECT_EQ(e.shared()->window_ticks(), 108000u);
}

// A fade lasts half a second, rounded up: 15 frames at 30 fps, and 12.5 becomes 13 at 25 fps.
TEST(Playlists, FadeLengthsAndRefusals) {
  for (auto [fps, fade] : {std::pair{30u, 15u}, {25u, 13u}}) {
    Engine en(fps);
    uint64_t a = en.add_moment(100, {2});
    uint64_t b = en.add_moment(100, {2});
    en.e.play_playlist(1, {a, b}, playlist::Transition::Fade);
    auto s = en.e.play_state(1);
    ASSERT_TRUE(s.playlist);
    EXPECT_EQ(s.playlist->fade_frames, fade);
    EXPECT_FALSE(s.live);
    EXPECT_TRUE(s.playing);
  }
  Engine en;
  uint64_t empty = en.add_moment(0, {2});
  // One id is unknown and the other moment has no frames, so no playable item is left. The request
  // is refused and the channel stays live, as it does for the two calls with an unknown id.
  en.e.play_playlist(0, {12345, empty}, playlist::Transition::Fade);
  en.e.play_event(0, 12345);
  en.e.play_all_angles(0, 12345);
  PlayState s = en.e.play_state(0);
  EXPECT_TRUE(s.live);
  EXPECT_FALSE(s.playlist);
}

// The angles of one moment are played as a list, each from its start to its end.
TEST(Playlists, AllAnglesPlayCutToCutThenPause) {
  Engine en;
  uint64_t id = en.add_moment(10, {2, 3, 4});
  en.e.play_all_angles(0, id);
  en.e.set_speed(0, 1.0f);
  std::vector<uint64_t> shown;
  // Three angles of 10 frames need 30 steps at full speed; the other ten cover the ramp up from
  // 0.5 and show that the channel rests at the end.
  for (int i = 0; i < 40; ++i) {
    std::lock_guard lock(en.sh().channel_locks[0]);
    FramePlan p = step_channel(en.sh().channels[0], 1000, 0, 30);
    // A camera is noted just when it differs from the previous one, so the list holds the order of
    // the cuts and would also show a return to an earlier angle.
    if (p.first && (shown.empty() || shown.back() != p.first->camera)) shown.push_back(p.first->camera);
  }
  EXPECT_EQ(shown, (std::vector<uint64_t>{2, 3, 4}));
  PlayState s = en.e.play_state(0);
  EXPECT_FALSE(s.playing);
  EXPECT_EQ(s.camera, 4u);
  EXPECT_EQ(s.position, 9.0);
}

TEST(Playlists, PlayEventKeepsSpeedAndSelectCameraChangesTheItem) {
  Engine en;
  uint64_t id = en.add_moment(30, {2, 3});
  en.e.play_event(0, id);
  PlayState s = en.e.play_state(0);
  EXPECT_TRUE(s.playing);
  // Starting a moment keeps the channel's target speed instead of resetting it to 1.
  EXPECT_EQ(s.target, 0.5f);
  EXPECT_EQ(s.camera, 2u);
  EXPECT_EQ(s.length, 30u);
  // The same moment is listed twice so that the check can tell items from moments: choosing camera
  // 3 changes the current item, and the second keeps camera 2 despite the shared id.
  en.e.play_playlist(0, {id, id}, playlist::Transition::Cut);
  en.e.select_camera(0, 3);
  s = en.e.play_state(0);
  EXPECT_EQ(s.playlist->items[0].camera, 3u);
  EXPECT_EQ(s.playlist->items[1].camera, 2u);
}

}  // namespace
}  // namespace tavlin_3::replay
