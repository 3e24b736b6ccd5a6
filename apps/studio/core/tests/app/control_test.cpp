// The shell's control side without a window: key presses, MIDI texts and
// remote actions reaching the switcher, the published state, and the UI
// script's steps and timing.
#include <gtest/gtest.h>

#include <unistd.h>

#include "../fakes.hpp"
#include "tavlin_studio/app/studio.hpp"
#include "tavlin_studio/midi/midi.hpp"
#include "tavlin_studio/remote/remote.hpp"
#include "tavlin_test/env.hpp"
#include "tavlin_test/temp_dir.hpp"

namespace tavlin_1 {
namespace {

using engine::actions::Action;
using engine::actions::ActionKind;
using engine::testing::FakeInput;
using engine::testing::FakeOutput;
namespace cmd = tavlin_ui::command;

// Drives a booted Zezuvu by hand-delivered messages and compares the outcome with a copy of the
// engine's switcher. Inputs and outputs are fakes and the mixer is off, so state moves when a test
// sends a message, a tick or a script step. Each test calls start() first, because app is empty
// until then and switcher() reads through it. Tasks returned by update() are inspected rather than
// executed, so a file chooser or an exit exists here only as a command in a list.
class ControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "run");
    // XDG_RUNTIME_DIR is expected to be accessible to its owner alone, and create_directories
    // leaves the mode to the umask, so it is set explicitly before the variable points here.
    fs::permissions(dir / "run", fs::perms::owner_all);
    runtime_dir.set((dir / "run").string());
  }
  // Ends the app while the temporary directory and both environment overrides still exist; they go
  // later, with the fixture's members.
  void TearDown() override { app.reset(); }

  // Boot itself brings two inputs, so start(1) gives three. The returned reference stays valid
  // until TearDown or another start().
  Zezuvu& start(int extra_inputs = 0) {
    BootOptions o;
    o.settings_path = dir / "studio-settings.json";
    o.engine.run_mixer = false;
    o.engine.start_input = [](const tavlin_media::SourceKind& kind, uint32_t, uint32_t) {
      return std::make_shared<FakeInput>(kind);
    };
    o.engine.start_output =
        [](tavlin_media::output::OutputTarget t,
           const engine::OutputSettings&) -> tavlin::Result<std::shared_ptr<engine::OutputHandle>> {
      return std::shared_ptr<engine::OutputHandle>(std::make_shared<FakeOutput>(t, engine::Clock::now()));
    };
    // The boot task is dropped: the tests need the app's state, not its startup commands.
    auto [a, task] = Zezuvu::boot(o);
    app = std::move(a);
    for (int i = 0; i < extra_inputs; ++i)
      app->engine->add_input(engine::InputConfig::fresh(tavlin_media::input::kinds::TestPattern{}));
    // The extra inputs went straight to the engine, behind the app's back; the refresh comes after
    // them so that tests can index a.inputs at once.
    app->refresh();
    return *app;
  }
  // Returns a copy made under the lock, so a result never changes later. Call it again after each
  // update instead of keeping one.
  engine::Switcher switcher() {
    auto sh = app->engine->shared();
    std::lock_guard l(sh->switcher.mutex);
    return sh->switcher.data;
  }
  static KeyEvent character(std::string c, bool shift = false, bool ctrl = false) {
    KeyEvent k;
    k.character = std::move(c);
    k.shift = shift;
    k.ctrl = ctrl;
    return k;
  }
  static KeyEvent named(std::string n) {
    KeyEvent k;
    k.named = std::move(n);
    return k;
  }

  tavlin_test::TempDir temp{"studio-control"};
  // Initialised from temp, so it must stay declared after it. app is last for a similar reason:
  // members are destroyed in reverse order.
  fs::path dir = temp.path();
  tavlin_test::ScopedEnv runtime_dir{"XDG_RUNTIME_DIR"};
  // Given no value for the whole test, unlike runtime_dir, which SetUp fills in once its directory
  // exists.
  tavlin_test::ScopedEnv ui_script{"TAVLIN_UI_SCRIPT", std::nullopt};
  std::unique_ptr<Zezuvu> app;
};

// ---- keys -------------------------------------------------------------------------

TEST_F(ControlTest, DigitsPickInputsByPositionAndShiftTakesThemToProgram) {
  auto& a = start(1);  // three inputs
  const auto ids = std::vector<InputId>{a.inputs[0].id, a.inputs[1].id, a.inputs[2].id};
  a.update(msg::Key{character("3")});
  EXPECT_EQ(switcher().preview, ids[2]);
  a.update(msg::Key{character("4")});  // no fourth input
  EXPECT_EQ(switcher().preview, ids[2]);
  a.update(msg::Key{character("2", true)});  // Shift+2: straight to program
  EXPECT_EQ(switcher().preview, ids[1]);
  // Either outcome passes: the take may still be a running transition, with the mixer off, or may
  // already have put the input on program.
  EXPECT_TRUE(switcher().transition.has_value() || switcher().program == ids[1]);
  KeyEvent repeat = character("1");
  // Without the repeat check this 1 would move the preview from the second input back to the
  // first.
  repeat.repeat = true;
  a.update(msg::Key{repeat});
  EXPECT_EQ(switcher().preview, ids[1]) << "a held key acts once";
}

// A path typed into an open file chooser must not drive the show, and a
// second press of the button opens no second chooser.
TEST_F(ControlTest, KeysAndSecondChoosersWaitForTheOpenChooser) {
  auto& a = start(1);
  const auto first = a.inputs[0].id, third = a.inputs[2].id;
  a.update(msg::Key{character("1")});
  ASSERT_EQ(switcher().preview, first);
  // Counts the chooser requests in a task, so 1 means the button asked for a chooser and 0 means
  // the press was swallowed.
  auto opens = [](const Task& t) {
    return std::ranges::count_if(
        t.commands(), [](const auto& c) { return std::holds_alternative<cmd::PickFiles<Message>>(c); });
  };
  // Pairs each button with the message its chooser sends when cancelled; an empty answer must lift
  // the block just as a chosen file would.
  struct Case {
    Message ask, answer;
  } cases[] = {
      {msg::PickImage{}, msg::FilePicked{std::nullopt, true}},
      {msg::PickLut{}, msg::LutPicked{std::nullopt}},
      {msg::PickRecordFolder{}, msg::RecordFolderPicked{std::nullopt}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(message_name(c.ask));
    ASSERT_EQ(opens(a.update(Message(c.ask))), 1);
    a.update(msg::Key{character("3")});
    EXPECT_EQ(switcher().preview, first) << "a typed digit picked an input";
    EXPECT_EQ(opens(a.update(Message(c.ask))), 0) << "a second chooser opened";
    a.update(Message(c.answer));  // closed without a choice
    a.update(msg::Key{character("3")});
    EXPECT_EQ(switcher().preview, third);
    // Puts the preview back on the first input, which the next case's check after its typed 3
    // relies on.
    a.update(msg::Key{character("1")});
  }
}

TEST_F(ControlTest, ABindingWinsOverTheBuiltInKeyAndDialogsBlockBoth) {
  auto& a = start();
  a.settings.shortcuts = {{"Enter", Action::unit(ActionKind::FadeToBlack)}};
  a.update(msg::Key{named("Enter")});
  EXPECT_TRUE(switcher().fade_to_black);
  EXPECT_FALSE(switcher().program.has_value()) << "Enter cut although bound";

  a.update(msg::OpenSettings{});
  ASSERT_TRUE(a.dialog);
  a.update(msg::Key{named("Enter")});
  // Running the action again would switch the fade back off, so a fade that is still on shows the
  // key was held back.
  EXPECT_TRUE(switcher().fade_to_black) << "a shortcut ran under a dialog";
  a.update(msg::Key{named("Escape")});
  EXPECT_FALSE(a.dialog);
}

TEST_F(ControlTest, LearningTakesTheNextNamedCombinationAndSavesIt) {
  auto& a = start();
  a.update(msg::OpenSettings{});
  a.update(msg::LearnShortcut{Action::unit(ActionKind::Cut)});
  a.update(msg::Key{named("Shift")});  // a lone modifier does not complete it
  EXPECT_TRUE(a.learning);
  // A lower-case k with ctrl is stored as "Ctrl+K", the spelling the lookup below uses.
  a.update(msg::Key{character("k", false, true)});
  EXPECT_FALSE(a.learning);
  EXPECT_EQ(look_up(a.settings.shortcuts, "Ctrl+K"), Action::unit(ActionKind::Cut));
  EXPECT_TRUE(a.dialog) << "the dialog stays open";
  // Learning writes the file by itself; no SettingsApply was sent.
  EXPECT_TRUE(fs::exists(dir / "studio-settings.json"));
}

TEST_F(ControlTest, CtrlShiftSSavesTheProjectThroughThePicker) {
  auto& a = start();
  Task t = a.update(msg::Key{character("s", true, true)});
  ASSERT_EQ(t.commands().size(), 1u);
  const auto* pick = std::get_if<cmd::PickFiles<Message>>(&t.commands()[0]);
  ASSERT_NE(pick, nullptr);
  EXPECT_EQ(pick->request.kind, tavlin_ui::FileDialogKind::SaveFile);
}

// ---- MIDI and remote actions on the tick ----------------------------------------------

TEST_F(ControlTest, MidiTextsLearnOrRunTheirBindingOnTheTick) {
  auto& a = start();
  a.midi_messages = midi::Inbox::make();
  auto sink = a.midi_messages->sink();
  a.settings.midi = {{"note 1 36", Action::unit(ActionKind::Cut)}};
  ASSERT_TRUE(sink("note 1 37"));  // unbound
  a.update(msg::Tick{});
  // An unbound text is still remembered as the last one received, though it runs nothing.
  EXPECT_EQ(a.last_midi, "note 1 37");
  EXPECT_FALSE(switcher().program.has_value());
  ASSERT_TRUE(sink("note 1 36"));
  a.update(msg::Tick{});
  EXPECT_EQ(switcher().program, a.inputs[0].id);

  // A learn takes the text instead of running anything.
  a.update(msg::LearnShortcut{Action::unit(ActionKind::FadeToBlack)});
  ASSERT_TRUE(sink("cc 1 7"));
  a.update(msg::Tick{});
  EXPECT_FALSE(a.learning);
  EXPECT_EQ(look_up(a.settings.midi, "cc 1 7"), Action::unit(ActionKind::FadeToBlack));
  EXPECT_FALSE(switcher().fade_to_black);
}

TEST_F(ControlTest, RemoteActionsRunOnTheTickAndTheStateIsPublishedEveryFifteenth) {
  auto& a = start();
  a.settings.remote = {true, 0, "pw"};  // any free port
  a.control = true;
  // Settings and control are set first because the server is started from them here.
  a.restart_remote();
  ASSERT_TRUE(a.remote);
  // Before the first publication the state is an empty JSON object.
  EXPECT_EQ(a.remote->state->get(), "{}");
  ASSERT_TRUE(a.remote_url());
  EXPECT_TRUE(a.remote_url()->ends_with("/?key=pw")) << *a.remote_url();

  a.remote->actions->push(Action::unit(ActionKind::Cut));
  a.ticks = 14;  // the next tick is the 15th
  a.update(msg::Tick{});
  EXPECT_EQ(switcher().program, a.inputs[0].id);
  a.update(msg::Tick{});  // publication shows the cut of the tick before
  EXPECT_TRUE(a.remote->state->get().starts_with(R"({"fadeToBlack":false,"inputs":[{"id":1,"muted":true,)"))
      << a.remote->state->get();
  // Tick 30 is the next multiple of 15, and by then the cut run on tick 15 must show as program 1,
  // the first input's id.
  a.ticks = 29;
  a.update(msg::Tick{});
  EXPECT_NE(a.remote->state->get().find(R"("program":1)"), std::string::npos) << a.remote->state->get();

  // A rebuilt engine gets a new server.
  const auto* before = a.remote.get();
  a.rebuild(engine::VideoSettings{640, 360, 25}, a.engine->input_configs());
  ASSERT_TRUE(a.remote);
  EXPECT_NE(a.remote.get(), before);

  // Turning the server off in the settings stops it.
  a.update(msg::OpenSettings{});
  // The edit and the apply are separate messages; the server is checked only after the apply.
  a.update(msg::SettingsChanged{settings_field::RemoteEnabled{false}});
  a.update(msg::SettingsApply{});
  EXPECT_FALSE(a.remote);
  EXPECT_FALSE(a.remote_url());
}

TEST_F(ControlTest, APasswordChangeReachesTheRunningServerWithoutARestart) {
  auto& a = start();
  a.settings.remote = {true, 0, "old"};
  a.control = true;
  a.restart_remote();
  const auto* server = a.remote.get();
  a.update(msg::OpenSettings{});
  a.update(msg::SettingsChanged{settings_field::RemotePassword{"new"}});
  a.update(msg::SettingsApply{});
  // The same server object shows there was no restart; the new password arrives through the value
  // it already holds.
  EXPECT_EQ(a.remote.get(), server);
  EXPECT_EQ(a.remote->password->get(), "new");
}

// ---- the UI script -------------------------------------------------------------------

TEST_F(ControlTest, ScriptStepsRunOnePerDueTimeAndWaitsSetThePause) {
  auto& a = start();
  const auto now = Steady::now();
  a.script = {"cut", "wait10", "side_alerts", "wait", "waitx", "wait+2", "wait-1", "Cut", "quit"};
  // An hour ahead, so the first call finds nothing due and must leave all nine steps queued.
  a.script_next = now + std::chrono::hours(1);
  EXPECT_TRUE(a.run_script().commands().empty());
  EXPECT_EQ(a.script.size(), 9u) << "a step ran before its time";

  // Makes the next step due now, runs it, and lets pause() measure how far script_next was moved
  // on.
  auto step = [&] {
    a.script_next = Steady::now();
    return a.run_script();
  };
  auto pause = [&] { return std::chrono::duration<double>(a.script_next - Steady::now()).count(); };
  step();
  EXPECT_EQ(switcher().program, a.inputs[0].id);
  EXPECT_NEAR(pause(), 2.0, 0.2);
  step();
  EXPECT_NEAR(pause(), 10.0, 0.2);
  step();
  EXPECT_EQ(a.side_panel, SidePanel::Alerts);
  // In order: "wait" and "waitx" have no usable number and fall back to 5 seconds, "wait+2" gives
  // 2, and the negative "wait-1" falls back to 5.
  for (double expected : {5.0, 5.0, 2.0, 5.0}) {
    step();
    EXPECT_NEAR(pause(), expected, 0.2) << a.script.size();
  }
  // Step names are case-sensitive; an unknown one still costs the ordinary 2-second pause.
  step();  // "Cut": unknown, skipped
  EXPECT_NEAR(pause(), 2.0, 0.2);
  Task quit = step();
  ASSERT_EQ(quit.commands().size(), 1u);
  EXPECT_TRUE(std::holds_alternative<cmd::Exit>(quit.commands()[0]));
  EXPECT_TRUE(a.script.empty());
  EXPECT_TRUE(step().commands().empty());
}

TEST_F(ControlTest, DataStepsUseTheCurrentListAndSkipWithoutData) {
  auto& a = start();
  a.script = {"preview_last", "edit_first", "first_device"};
  a.script_next = Steady::now();
  a.run_script();
  EXPECT_EQ(switcher().preview, a.inputs.back().id);
  // Every step moves script_next on, so it is reset before each run.
  a.script_next = Steady::now();
  a.run_script();
  ASSERT_TRUE(a.dialog);
  EXPECT_EQ(std::get<dialog::Edit>(*a.dialog).id, a.inputs.front().id);
  a.script_next = Steady::now();
  EXPECT_TRUE(a.run_script().commands().empty());  // no add dialog open
  EXPECT_TRUE(std::holds_alternative<dialog::Edit>(*a.dialog));
}

TEST_F(ControlTest, TheSummaryListsEveryInputWithItsSoundAndLevels) {
  auto& a = start();
  // The quotes in the name check the escaping, and the levels check that whole numbers keep a
  // decimal, 1.0 rather than 1.
  a.inputs[0].config.name = R"(Cam "A")";
  a.inputs[0].levels = {0.25f, 1.0f};
  EXPECT_EQ(a.input_summary(), R"([("Cam \"A\"", false, (0.25, 1.0)), ("Colour", false, (0.0, 0.0))])");
}

}  // namespace
}  // namespace tavlin_1
