/*
 * Sends key events to a windowless App and checks the engine's play state, the chosen channel and
 * the open dialog after each. Named keys and typed characters travel in separate fields of the
 * event, so the two helpers fill one and leave the other empty. The engine runs no thread here, so
 * the play position moves only through the keys a test sends.
 */
#include "tavlin_replay/app/app.hpp"

#include "app_fixture.hpp"

namespace tavlin_3::app {
namespace {

KeyEvent named(std::string name, bool shift = false, bool repeat = false) {
  return {std::move(name), "", shift, repeat};
}
KeyEvent chr(std::string c, bool repeat = false) { return {"", std::move(c), false, repeat}; }

TEST_F(AppTest, HeldSpaceTogglesOnceWhileHeldArrowsRepeat) {
  auto app = boot();
  stored_camera(*app, "cam");
  app->on_key(named("Space"));
  EXPECT_TRUE(app->engine->play_state(0).playing);
  // Five is odd on purpose: if each repeat toggled, playback would end up stopped and the next
  // check would fail.
  for (int i = 0; i < 5; ++i) app->on_key(named("Space", false, true));
  EXPECT_TRUE(app->engine->play_state(0).playing);  // repeats ignored

  app->on_key(named("ArrowLeft"));
  // Read after the first press, so only the four repeats count, at one tick each.
  const double at = app->engine->play_state(0).position;
  for (int i = 0; i < 4; ++i) app->on_key(named("ArrowLeft", false, true));
  EXPECT_DOUBLE_EQ(app->engine->play_state(0).position, at - 4);
  const float speed = app->engine->play_state(0).target;
  // A repeat with no first press before it still acts and raises the target speed by 0.05.
  app->on_key(named("ArrowUp", false, true));
  EXPECT_NEAR(app->engine->play_state(0).target, speed + 0.05f, 1e-5);
}

TEST_F(AppTest, ShiftArrowStepsOneSecondAtTheEnginesRate) {
  auto app = boot();
  app->update(msg::OpenSettings{});
  auto draft = std::get<SettingsDialog>(*app->dialog).draft;
  draft.fps = 50;
  app->update(msg::SettingsDraft{draft});
  // Applying a changed frame rate replaces the engine, so the camera is stored only after this.
  app->update(msg::ApplySettings{});
  stored_camera(*app, "cam");
  app->on_key(named("ArrowLeft", true));
  // One second at 50 fps is 50 ticks: from the live point 998 back to 948.
  EXPECT_DOUBLE_EQ(app->engine->play_state(0).position, 998.0 - 50.0);
  app->on_key(named("ArrowRight", true));
  EXPECT_DOUBLE_EQ(app->engine->play_state(0).position, 998.0);
}

TEST_F(AppTest, DigitsSelectCamerasThatExist) {
  auto app = boot();
  const uint64_t a = stored_camera(*app, "A");
  const uint64_t b = stored_camera(*app, "B");
  // There is no third camera, so the first stays selected.
  app->on_key(chr("3"));
  EXPECT_EQ(app->engine->play_state(0).camera, a);
  app->on_key(chr("2"));
  EXPECT_EQ(app->engine->play_state(0).camera, b);
  app->on_key(chr("0"));
  EXPECT_EQ(app->engine->play_state(0).camera, b);
}

TEST_F(AppTest, LettersActInEitherCaseAndNotOnRepeat) {
  auto app = boot();
  stored_camera(*app, "cam");
  // The rows run in order on one app, and each expects the state the row before it left: on, off,
  // still off.
  const struct {
    KeyEvent key;
    bool quad;
  } cases[] = {
      {chr("q"), true}, {chr("Q"), false}, {chr("q", true), false},  // a repeat does nothing
  };
  for (const auto& c : cases) {
    app->on_key(c.key);
    EXPECT_EQ(app->engine->play_state(0).quad, c.quad) << c.key.character << c.key.repeat;
  }
  app->on_key(chr("I"));
  EXPECT_TRUE(app->engine->play_state(0).mark_in);
  app->on_key(chr("l"));
  EXPECT_FALSE(app->engine->play_state(0).live);
  // With no dialog open, Escape returns the channel to live.
  app->on_key(named("Escape"));
  EXPECT_TRUE(app->engine->play_state(0).live);
}

TEST_F(AppTest, TabSwitchesChannelsOnlyWithTwo) {
  auto app = boot();
  app->on_key(named("Tab"));
  EXPECT_EQ(app->channel, 1u);
  app->on_key(named("Tab"));
  EXPECT_EQ(app->channel, 0u);
  // With the second channel off, Tab has nowhere to go and stays on 0.
  app->saved.two_channels = false;
  app->on_key(named("Tab"));
  EXPECT_EQ(app->channel, 0u);
}

TEST_F(AppTest, OpenDialogTakesOnlyEscape) {
  auto app = boot();
  stored_camera(*app, "cam");
  app->update(msg::OpenSettings{});
  auto draft = std::get<SettingsDialog>(*app->dialog).draft;
  draft.fps = 60;
  app->update(msg::SettingsDraft{draft});
  // Space, the arrow and the letter would otherwise act on the channel; the dialog must swallow
  // them without even asking for a redraw.
  for (const KeyEvent& k : {named("Space"), named("Enter"), chr("j"), named("ArrowLeft")}) {
    Task t = app->on_key(k);
    EXPECT_TRUE(t.changes_nothing());
  }
  EXPECT_TRUE(app->engine->play_state(0).live);
  EXPECT_FALSE(app->engine->play_state(0).playing);
  app->on_key(named("Escape", false, true));  // a repeated Escape closes too
  EXPECT_FALSE(app->dialog);
  // Closing with Escape throws the draft's 60 away, so the engine keeps 30.
  EXPECT_EQ(app->engine->settings().fps, 30u);  // not applied
}

}  // namespace
}  // namespace tavlin_3::app
