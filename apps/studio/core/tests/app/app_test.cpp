// Zezuvu's update driven without a window: fake inputs and outputs stand in
// for GStreamer, tasks are inspected as data.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <utility>

#include "../fakes.hpp"
#include "tavlin/files.hpp"
#include "tavlin_media/template.hpp"
#include "tavlin_studio/app/studio.hpp"
#include "tavlin_studio/remote/remote.hpp"
#include "tavlin_test/env.hpp"
#include "tavlin_test/log_capture.hpp"
#include "tavlin_test/temp_dir.hpp"

namespace tavlin_1 {
namespace {

using engine::testing::FakeInput;
using engine::testing::FakeOutput;
using tavlin_media::output::OutputStatus;
namespace cmd = tavlin_ui::command;

// Shared by the fixture and the engine's start function. starts records each attempt, refused ones
// included, while outputs holds just those that began, so after a refusal the same index no longer
// means the same output in both.
struct Made {
  std::mutex m;
  std::vector<std::shared_ptr<FakeOutput>> outputs;
  std::vector<std::pair<tavlin_media::output::OutputTarget, engine::OutputSettings>> starts;
  std::function<bool(const tavlin_media::output::OutputTarget&)> refuse = [](auto&) { return false; };
};

// Boots Zezuvu on a temporary folder with its own config and runtime directories, so a test
// touches neither the user's settings nor a running studio. Messages go in through update; what
// comes out is read from the app's fields, the engine's shared state, made and the returned tasks.
class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "rec");
    config_home.set((dir / "config").string());
    runtime_dir.set((dir / "run").string());
    fs::create_directories(dir / "run");
    // The XDG base directory rules ask for a runtime directory that only its owner can enter.
    fs::permissions(dir / "run", fs::perms::owner_all);
  }
  void TearDown() override { app.reset(); }

  // Kept apart from start so that a test can change an option, such as the settings path, before
  // it boots.
  BootOptions options() {
    BootOptions o;
    o.settings_path = dir / "studio-settings.json";
    o.engine.run_mixer = false;
    o.engine.start_input = [](const tavlin_media::SourceKind& kind, uint32_t, uint32_t) {
      return std::make_shared<FakeInput>(kind);
    };
    // The lambda owns a share of Made through this copy and does not depend on the fixture's
    // address.
    auto made = this->made;
    o.engine.start_output =
        [made](tavlin_media::output::OutputTarget t,
               const engine::OutputSettings& s) -> tavlin::Result<std::shared_ptr<engine::OutputHandle>> {
      std::lock_guard l(made->m);
      // Recorded before the refusal check, so a test can also look at starts that failed.
      made->starts.emplace_back(t, s);
      if (made->refuse(t)) return tavlin::fail("could not link rtmp2sink");
      auto f = std::make_shared<FakeOutput>(t, engine::Clock::now());
      made->outputs.push_back(f);
      return std::shared_ptr<engine::OutputHandle>(f);
    };
    // Time stands still at 2024-05-01 20:15:03 local time. tm_year counts from 1900 and tm_mon
    // from 0, so 4 is May; tm_isdst = -1 lets mktime work out daylight saving. Recording names can
    // then be compared letter by letter.
    o.wall_clock = [] {
      std::tm tm{};
      tm.tm_year = 2024 - 1900;
      tm.tm_mon = 4;
      tm.tm_mday = 1;
      tm.tm_hour = 20;
      tm.tm_min = 15;
      tm.tm_sec = 3;
      tm.tm_isdst = -1;
      return std::mktime(&tm);
    };
    return o;
  }

  // Both recording folders are replaced after boot, which would otherwise leave them at the user's
  // videos folder. On a second call the old app is destroyed only after the new one has booted, so
  // a test that needs it gone first resets app itself.
  Zezuvu& start() {
    auto [a, task] = Zezuvu::boot(options());
    app = std::move(a);
    app->settings.record_folder = dir / "rec";
    app->settings.dirazudezar_folder = dir / "rec";
    boot_task = std::move(task);
    return *app;
  }

  // Returns a copy made under the lock. It is a snapshot: after another message the test has to
  // call this again to see the effect.
  engine::Switcher switcher() {
    auto sh = app->engine->shared();
    std::lock_guard l(sh->switcher.mutex);
    return sh->switcher.data;
  }
  std::string notice() const { return app->notice ? app->notice->text : ""; }

  tavlin_test::TempDir temp{"studio-app"};
  fs::path dir = temp.path();
  tavlin_test::ScopedEnv config_home{"XDG_CONFIG_HOME"};
  tavlin_test::ScopedEnv runtime_dir{"XDG_RUNTIME_DIR"};
  std::shared_ptr<Made> made = std::make_shared<Made>();
  std::unique_ptr<Zezuvu> app;
  Task boot_task;
};

// Null when the task holds no command, more than one, or one of another type. The pointer leads
// into the task, so the task must outlive it: tests either give the task a name or read the result
// within the same expression, before the temporary goes away.
template <class C>
const C* only(const Task& t) {
  if (t.commands().size() != 1) return nullptr;
  return std::get_if<C>(&t.commands()[0]);
}

TEST_F(AppTest, BootMakesTwoInputsAndOpensTheMainWindow) {
  auto& a = start();
  ASSERT_EQ(a.inputs.size(), 2u);
  EXPECT_EQ(a.inputs[0].config.name, "Test pattern");
  EXPECT_TRUE(a.inputs[0].config.muted);
  EXPECT_EQ(a.inputs[1].config.name, "Colour");
  EXPECT_FALSE(a.inputs[1].config.muted);
  // The window is not opened here, just asked for in the task. Its id must already be stored in
  // main_window, because later messages about the window are matched against it.
  auto* open = only<cmd::OpenWindow<Message>>(boot_task);
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->id, *a.main_window);
  EXPECT_EQ(open->settings.width, 1500);
  EXPECT_EQ(open->settings.height, 940);
  // No file: nothing is written at start.
  EXPECT_FALSE(fs::exists(dir / "studio-settings.json"));
  EXPECT_FALSE(a.notice);
}

// A list of three keeps its entries and their order and gains Kick and CustomRtmp at the end. Ten
// stinger slots are cut to eight. The clip path does not exist, which does not stop the settings
// from loading.
TEST_F(AppTest, BootTopsUpDestinationsAndCutsStingers) {
  settings::AppSettings s = settings::AppSettings::make_default();
  s.destinations = {settings::Destination::make(settings::Platform::YouTube),
                    settings::Destination::make(settings::Platform::Twitch),
                    settings::Destination::make(settings::Platform::Facebook)};
  s.stingers.assign(10, engine::StingerConfig{"/nowhere/clip.mp4", 0.5f});
  ASSERT_TRUE(s.save_to(dir / "studio-settings.json"));
  auto& a = start();
  ASSERT_EQ(a.settings.destinations.size(), 5u);
  EXPECT_EQ(a.settings.destinations[2].platform, settings::Platform::Facebook);
  EXPECT_EQ(a.settings.destinations[3].platform, settings::Platform::Kick);
  EXPECT_EQ(a.settings.destinations[4].platform, settings::Platform::CustomRtmp);
  EXPECT_EQ(a.settings.stingers.size(), 8u);
}

// An empty list in the file is not the same as no list. The result is neither the order nor the
// set of make_default: it starts with Kick and CustomRtmp, like the top-up in the test above, and
// has Srt where the defaults have Facebook.
TEST_F(AppTest, EmptyDestinationListGetsTheFivePlatformsInOrder) {
  settings::AppSettings s = settings::AppSettings::make_default();
  s.destinations.clear();
  ASSERT_TRUE(s.save_to(dir / "studio-settings.json"));
  auto& a = start();
  std::vector<settings::Platform> got;
  for (auto& d : a.settings.destinations) got.push_back(d.platform);
  EXPECT_EQ(got, (std::vector<settings::Platform>{settings::Platform::Kick, settings::Platform::CustomRtmp,
                                                  settings::Platform::Srt, settings::Platform::YouTube,
                                                  settings::Platform::Twitch}));
}

// The JSON ends in the middle of an array. Boot has to go on with defaults, move the bad file away
// from its path and tell the user.
TEST_F(AppTest, InvalidSettingsGiveDefaultsKeptAsideAndShown) {
  {
    std::ofstream f(dir / "studio-settings.json");
    f << "{\"video\": [1, 2";
  }
  auto& a = start();
  EXPECT_EQ(a.settings.bitrate_kbps, settings::AppSettings::make_default().bitrate_kbps);
  EXPECT_FALSE(fs::exists(dir / "studio-settings.json"));
  bool aside = false;
  // The new name ends in a part that varies, so the folder is searched by prefix.
  for (auto& e : fs::directory_iterator(dir))
    aside = aside || e.path().filename().string().starts_with("studio-settings.json.invalid-");
  EXPECT_TRUE(aside);
  ASSERT_TRUE(a.notice);
  EXPECT_NE(a.notice->text, "");
}

// A file name so long that the ".invalid-<time>" name does not fit: the
// bad file cannot be renamed, and no later save may replace it.
TEST_F(AppTest, UnreadableSettingsThatCannotBeSetAsideAreNeverOverwritten) {
  // The name has 245 characters. With the 9 of ".invalid-" it reaches 254, and the time after that
  // takes it past the 255 that common file systems allow.
  const fs::path bad = dir / (std::string(240, 's') + ".json");
  const std::string bytes = "{\"video\": [1, 2";
  std::ofstream(bad) << bytes;
  auto o = options();
  o.settings_path = bad;
  tavlin_test::LogCapture log("tavlin_1");
  auto [a, task] = Zezuvu::boot(std::move(o));
  app = std::move(a);
  ASSERT_TRUE(app->notice);
  EXPECT_NE(app->notice->text.find("not saved"), std::string::npos) << app->notice->text;
  // Two kinds of change: the transition time saves at once, the typed key waits. Neither may reach
  // the file.
  app->update(msg::SetTransitionMs{1500});
  app->update(msg::DestinationChanged{0, destination_field::Key{"typed"}});
  app.reset();  // writes whatever is pending
  std::ifstream in(bad);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
  // Not even tried (a save that happens to fail is no protection).
  EXPECT_EQ(log.count_containing("saving settings"), 0u) << log.text();
}

// Preview followed by Cut puts the previewed input on program. Auto then starts a transition with
// the kind and length chosen just before.
TEST_F(AppTest, SwitchingReachesTheEngine) {
  auto& a = start();
  const auto first = a.inputs[0].id, second = a.inputs[1].id;
  a.update(msg::Preview{second});
  EXPECT_EQ(switcher().preview, second);
  a.update(msg::Cut{});
  EXPECT_EQ(switcher().program, second);
  a.update(msg::Preview{first});
  a.update(msg::SetTransition{engine::TransitionKind::Wipe});
  a.update(msg::SetTransitionMs{1500});
  a.update(msg::Auto{});
  // No mixer runs to move the transition on, so it is still in the snapshot and its values can be
  // read.
  auto sw = switcher();
  ASSERT_TRUE(sw.transition);
  EXPECT_EQ(sw.transition->kind, engine::TransitionKind::Wipe);
  EXPECT_EQ(sw.transition->duration, std::chrono::milliseconds(1500));
  // The settings were written.
  auto saved = settings::load_settings_from(dir / "studio-settings.json");
  EXPECT_EQ(saved.settings.transition_ms, 1500u);
}

// One past the last input's id names no input, so the preview has to stay where it was.
TEST_F(AppTest, PreviewOfAMissingInputDoesNothing) {
  auto& a = start();
  const auto before = switcher().preview;
  a.update(msg::Preview{a.inputs[1].id + 1});
  EXPECT_EQ(switcher().preview, before);
}

// Released at 0.9995 the bar goes to 0, as it does from 0.0005. At 0.998 it is still under way and
// stays put, so the upper snap point lies between 0.998 and 0.9995.
TEST_F(AppTest, TBarReleaseSnapsOnlyAtTheEnds) {
  struct Case {
    float at, after;
  };
  for (auto c : {Case{0.9995f, 0.0f}, Case{0.5f, 0.5f}, Case{0.0005f, 0.0f}, Case{0.998f, 0.998f}}) {
    // The first round boots the app and the later ones go on with the same one.
    auto& a = app ? *app : start();
    a.update(msg::TBar{c.at});
    a.update(msg::TBarReleased{});
    EXPECT_EQ(a.tbar, c.after) << c.at;
  }
}

// Solo is a toggle per input. The volume change at the end checks that moving the headphone level
// does not bring the solo back.
TEST_F(AppTest, SoloTwiceReturnsToTheMasterAndStaysOn) {
  auto& a = start();
  const auto id = a.inputs[1].id;
  a.update(msg::Solo{id});
  EXPECT_EQ(switcher().headphone_source, engine::MonitorSource::solo(id));
  a.update(msg::Solo{id});
  EXPECT_EQ(switcher().headphone_source, engine::MonitorSource::master());
  a.update(msg::HeadphonesVolume{0.3f});
  EXPECT_FLOAT_EQ(switcher().headphone_volume, 0.3f);
  EXPECT_EQ(switcher().headphone_source, engine::MonitorSource::master());
}

// The second request must not make another window: it returns a focus command with the first
// window's id, and the list still has one entry.
TEST_F(AppTest, SecondProgramWindowFocusesTheFirst) {
  auto& a = start();
  Task t1 = a.update(msg::OpenWindow{OutWindow::Program});
  auto* open = only<cmd::OpenWindow<Message>>(t1);
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->settings.width, 960);
  Task t2 = a.update(msg::OpenWindow{OutWindow::Program});
  auto* focus = only<cmd::FocusWindow>(t2);
  ASSERT_NE(focus, nullptr);
  EXPECT_EQ(focus->id, open->id);
  EXPECT_EQ(a.out_windows.size(), 1u);
}

// The flag tells the engine whether a multiview picture is needed. Closing the program window must
// not clear it; closing the multiview window must.
TEST_F(AppTest, MultiviewFlagFollowsTheOpenWindows) {
  auto& a = start();
  // The id is copied out within this statement, before the temporary task that holds the command
  // is destroyed.
  auto mv = only<cmd::OpenWindow<Message>>(a.update(msg::OpenWindow{OutWindow::MultiView}))->id;
  auto pg = only<cmd::OpenWindow<Message>>(a.update(msg::OpenWindow{OutWindow::Program}))->id;
  EXPECT_TRUE(a.engine->shared()->multiview_wanted);
  a.update(msg::WindowClosed{pg});
  EXPECT_TRUE(a.engine->shared()->multiview_wanted);
  a.update(msg::WindowClosed{mv});
  EXPECT_FALSE(a.engine->shared()->multiview_wanted);
  EXPECT_TRUE(a.out_windows.empty());
}

// The same message turns fullscreen on and then off again. An id that belongs to no window gives
// an empty task and not a command for a window that is not there.
TEST_F(AppTest, FullscreenFlipsOnlyKnownWindows) {
  auto& a = start();
  auto id = only<cmd::OpenWindow<Message>>(a.update(msg::OpenWindow{OutWindow::Program}))->id;
  Task flip = a.update(msg::ToggleFullscreen{id});
  auto* mode = only<cmd::SetMode>(flip);
  ASSERT_NE(mode, nullptr);
  EXPECT_EQ(mode->mode, tavlin_ui::WindowMode::Fullscreen);
  EXPECT_EQ(only<cmd::SetMode>(a.update(msg::ToggleFullscreen{id}))->mode, tavlin_ui::WindowMode::Windowed);
  EXPECT_TRUE(a.update(msg::ToggleFullscreen{WindowId{999999}}).empty());
}

// Off air, the close request exits directly. With an NDI output running, it returns no command and
// opens the quit dialog, and the exit comes only with QuitConfirmed.
TEST_F(AppTest, ClosingTheMainWindowAsksOnlyWhileOnAir) {
  auto& a = start();
  EXPECT_NE(only<cmd::Exit>(a.update(msg::CloseRequested{*a.main_window})), nullptr);
  EXPECT_FALSE(a.dialog);
  a.update(msg::ToggleExtra{Extra::Ndi});
  ASSERT_EQ(a.extras.size(), 1u);
  EXPECT_TRUE(a.update(msg::CloseRequested{*a.main_window}).empty());
  ASSERT_TRUE(a.dialog);
  EXPECT_TRUE(std::holds_alternative<dialog::Quit>(*a.dialog));
  // Exit is just a command in the returned task, so the app object lives on and the test can keep
  // using it.
  EXPECT_NE(only<cmd::Exit>(a.update(msg::QuitConfirmed{})), nullptr);
  // Another window's close request closes just that window.
  auto id = only<cmd::OpenWindow<Message>>(a.update(msg::OpenWindow{OutWindow::Program}))->id;
  Task closing = a.update(msg::CloseRequested{id});
  auto* close = only<cmd::CloseWindow>(closing);
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(close->id, id);
  // Here the main window is already closed, not asked to close, and the answer is Exit.
  EXPECT_NE(only<cmd::Exit>(a.update(msg::WindowClosed{*a.main_window})), nullptr);
}

// The project has another format and a single input. Being refused means that neither part is
// applied: the engine keeps 1280x720 at 30 and both of its inputs.
TEST_F(AppTest, ProjectOpenedWhileRecordingIsRefused) {
  auto& a = start();
  settings::Project p;
  p.video = {640, 360, 25};
  p.inputs = {engine::InputConfig::fresh(tavlin_media::input::kinds::TestPattern{})};
  ASSERT_TRUE(p.save(dir / "show.tavlin"));
  a.update(msg::ToggleRecord{});
  ASSERT_TRUE(a.recording);
  a.update(msg::ProjectPicked{dir / "show.tavlin", false});
  EXPECT_EQ(notice(), "Stop recording and streaming before changing the format.");
  EXPECT_EQ(a.engine->shared()->video, (engine::VideoSettings{1280, 720, 30}));
  EXPECT_EQ(a.engine->inputs().size(), 2u);
}

// Saves the running show, edits the loaded copy, saves that under another name and opens it. The
// engine must then have the new format and a single input.
TEST_F(AppTest, ProjectRoundTripRebuildsTheShow) {
  auto& a = start();
  a.update(msg::ProjectPicked{dir / "show.tavlin", true});
  EXPECT_EQ(notice(), "Show saved to " + (dir / "show.tavlin").string());
  auto p = settings::Project::load(dir / "show.tavlin");
  ASSERT_TRUE(p);
  p->video = {640, 360, 25};
  p->inputs.pop_back();
  p->stingers = {engine::StingerConfig{"/a.mp4", 0.3f}, std::nullopt, engine::StingerConfig{"/b.mp4", 0.6f}};
  ASSERT_TRUE(p->save(dir / "other.tavlin"));
  a.update(msg::ProjectPicked{dir / "other.tavlin", false});
  EXPECT_EQ(a.engine->shared()->video, (engine::VideoSettings{640, 360, 25}));
  EXPECT_EQ(a.engine->inputs().size(), 1u);
  // The project holds three stinger slots. They are filled up to eight with empty ones, and the
  // gap at index 1 keeps the second clip at index 2.
  ASSERT_EQ(a.settings.stingers.size(), 8u);
  EXPECT_EQ(a.settings.stingers[2]->path, "/b.mp4");
  EXPECT_FALSE(a.settings.stingers[7]);
  // A cancelled dialog changes nothing and says nothing.
  a.notice.reset();
  // A null path is how a cancelled file dialog arrives.
  EXPECT_TRUE(a.update(msg::ProjectPicked{std::nullopt, true}).empty());
  EXPECT_FALSE(a.notice);
  // A broken file: its error is shown.
  { std::ofstream(dir / "bad.tavlin") << "nope"; }
  a.update(msg::ProjectPicked{dir / "bad.tavlin", false});
  EXPECT_FALSE(notice().empty());
  EXPECT_EQ(a.engine->inputs().size(), 1u);
}

// Recordings use the set rate but at least 8000: 4500 becomes 8000, 12000 stays. Streams use the
// setting as it is, and the NDI extra gets 3000 in both cases.
TEST_F(AppTest, BitRatesPerOutputKind) {
  struct Case {
    uint32_t setting, record, stream, extra;
  };
  for (auto c : {Case{4500, 8000, 4500, 3000}, Case{12000, 12000, 12000, 3000}}) {
    // The old app goes first and the list of starts is emptied, so indexes 0 to 2 below are the
    // record, stream and extra starts of this round.
    app.reset();
    made->starts.clear();
    auto& a = start();
    a.settings.bitrate_kbps = c.setting;
    a.settings.destinations[0].enabled = true;
    a.settings.destinations[0].url = "  rtmp://example.test/live  ";
    a.settings.destinations[0].key = " abc ";
    a.update(msg::ToggleRecord{});
    a.update(msg::ToggleStream{});
    a.update(msg::ToggleExtra{Extra::Ndi});
    ASSERT_EQ(made->starts.size(), 3u);
    EXPECT_EQ(made->starts[0].second.bitrate_kbps, c.record);
    EXPECT_EQ(made->starts[1].second.bitrate_kbps, c.stream);
    EXPECT_EQ(made->starts[2].second.bitrate_kbps, c.extra);
    auto* st = std::get_if<tavlin_media::output::target::Stream>(&made->starts[1].first);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->url, "rtmp://example.test/live");
    EXPECT_EQ(st->key, "abc");
    // Blanks are trimmed in what the output receives; the settings keep the text as it was typed.
    EXPECT_EQ(a.settings.destinations[0].url, "  rtmp://example.test/live  ");
    EXPECT_EQ(made->starts[0].second.width, 1280u);
  }
}

// The clock stands still, so the second recording gets the same time stamp. The suffix "-2" keeps
// it away from the first file. The extension follows the chosen container.
TEST_F(AppTest, RecordingNamesUseTheTimeAndNeverOverwrite) {
  auto& a = start();
  a.settings.container = tavlin_media::output::Container::Mkv;
  a.update(msg::ToggleRecord{});
  const fs::path first = dir / "rec" / "tavlin-2024-05-01_20-15-03.mkv";
  EXPECT_EQ(notice(), "Recording to " + first.string());
  ASSERT_TRUE(fs::exists(first));
  a.update(msg::ToggleRecord{});  // stop
  EXPECT_FALSE(a.recording);
  a.update(msg::ToggleRecord{});  // same second: a new name
  EXPECT_EQ(notice(), "Recording to " + (dir / "rec" / "tavlin-2024-05-01_20-15-03-2.mkv").string());
  auto* rec = std::get_if<tavlin_media::output::target::Record>(&made->starts.back().first);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->container, tavlin_media::output::Container::Mkv);
}

// Walks through the end of a recording. Neither the stop request nor a tick while the output is
// still stopping may say "saved"; the notice waits until the output reports Stopped.
TEST_F(AppTest, RecordingSavedOnlyOnceTheFileIsFinished) {
  auto& a = start();
  a.update(msg::ToggleRecord{});
  a.update(msg::Tick{});
  a.notice.reset();
  a.update(msg::ToggleRecord{});
  EXPECT_FALSE(a.notice) << "shown at the stop request";
  a.update(msg::Tick{});
  EXPECT_FALSE(a.notice) << "shown while stopping";
  made->outputs[0]->set_state(OutputStatus::State::Stopped);
  a.update(msg::Tick{});
  EXPECT_EQ(notice(), "Recording saved");

  // A failing stop shows the banner, not "saved".
  a.update(msg::ToggleRecord{});
  a.update(msg::ToggleRecord{});
  a.notice.reset();
  {
    std::lock_guard l(made->outputs[1]->m);
    // Written directly under the output's lock, so the failure carries a reason that the banner
    // has to repeat.
    made->outputs[1]->st = OutputStatus::failed("disk full");
  }
  a.update(msg::Tick{});
  EXPECT_FALSE(a.notice);
  EXPECT_EQ(a.error, "Output stopped: disk full");
  // The output is still marked as failed after this. The next tick must remember the dismissal and
  // not raise the same banner again.
  a.update(msg::DismissError{});
  a.update(msg::Tick{});
  EXPECT_FALSE(a.error);
}

// The shell's lists of output ids outlive an engine: a failure dismissed
// before a rebuild must not hide a later, different one.
TEST_F(AppTest, OutputIdsStayDistinctAcrossAnEngineRebuild) {
  // Dismissed failures are remembered by output id. If the rebuilt engine handed out the first
  // recording's id again, the second failure would be taken for the dismissed one and stay unseen.
  auto& a = start();
  // Marks the newest output as failed with the given reason, under that output's own lock.
  auto fail_last = [&](const char* why) {
    std::lock_guard l(made->outputs.back()->m);
    made->outputs.back()->st = OutputStatus::failed(why);
  };
  a.update(msg::ToggleRecord{});
  ASSERT_TRUE(a.recording);
  const uint64_t first = *a.recording;
  fail_last("disk full");
  a.update(msg::Tick{});
  EXPECT_EQ(a.error, "Output stopped: disk full");
  a.update(msg::DismissError{});
  // The new engine has another format but gets the inputs of the old one.
  a.rebuild(engine::VideoSettings{640, 360, 25}, a.engine->input_configs());
  a.update(msg::ToggleRecord{});
  ASSERT_TRUE(a.recording);
  EXPECT_NE(*a.recording, first);
  // Inputs and outputs must not share a number either, so the new output's id is compared with
  // each input's.
  for (const auto& i : a.engine->inputs()) EXPECT_NE(i.id, *a.recording);
  fail_last("no space left");
  a.update(msg::Tick{});
  EXPECT_EQ(a.error, "Output stopped: no space left") << "hidden by the dismissed one";
}

// A recording that fails while it is being stopped leaves the stopping
// list: the "output" alert does not stay for the rest of the run.
TEST_F(AppTest, AFailureWhileStoppingEndsItsOutput) {
  // The order matters: the stop is requested first and the failure comes after it, so the output
  // is already on the stopping list and no longer the current recording.
  auto& a = start();
  a.update(msg::ToggleRecord{});
  a.update(msg::Tick{});
  a.update(msg::ToggleRecord{});  // stop
  {
    std::lock_guard l(made->outputs[0]->m);
    made->outputs[0]->st = OutputStatus::failed("disk full");
  }
  a.update(msg::Tick{});
  a.update(msg::DismissError{});
  a.update(msg::Tick{});
  EXPECT_TRUE(a.stopping.empty());
  // Alerts are worked out on ticks divisible by 15. From 14 the next tick is number 15, so one
  // message is enough to bring them up to date.
  a.ticks = 14;
  a.update(msg::Tick{});
  for (const auto& alert : a.alerts) EXPECT_NE(alert.kind, "output");
}

// Both inputs get the same name, which safe_name turns into "Cam_1_ä". The second file therefore
// needs the suffix "-2". The names end in .mp4 although the container setting is Mkv, so these
// recordings do not follow it.
TEST_F(AppTest, DirazUdezarNamesAndTwoInputsWithOneSafeName) {
  auto& a = start();
  for (auto& i : a.engine->inputs()) {
    auto c = i.config;
    c.name = "Cam 1/ä";
    c.dirazudezar = true;
    a.engine->update_input(i.id, c);
  }
  // The configs were changed directly in the engine; the tick brings the app's own list of inputs
  // up to date before the message is handled.
  a.update(msg::Tick{});
  a.settings.container = tavlin_media::output::Container::Mkv;
  a.update(msg::ToggleDirazUdezar{});
  ASSERT_EQ(a.dirazudezar_outputs.size(), 2u);
  auto name = [&](size_t i) {
    // std::get throws if the target is not a recording, so the helper also checks the kind of
    // output.
    return std::get<tavlin_media::output::target::Record>(made->starts[i].first).path.filename().string();
  };
  EXPECT_EQ(name(0), "tavlin-2024-05-01_20-15-03-Cam_1_ä.mp4");
  EXPECT_EQ(name(1), "tavlin-2024-05-01_20-15-03-Cam_1_ä-2.mp4");
  EXPECT_EQ(made->starts[0].second.bitrate_kbps, 8000u);
}

// The inputs made at boot are not marked for this, so the press has to explain what to do and must
// not start an output.
TEST_F(AppTest, NothingMarkedForDirazUdezarStartsNothing) {
  auto& a = start();
  a.update(msg::ToggleDirazUdezar{});
  EXPECT_TRUE(made->starts.empty());
  EXPECT_EQ(notice(), "Choose the inputs to record in their settings (⚙ → Record this input separately).");
}

// All default destinations are switched off. The press opens the stream dialog, where one can be
// turned on, and makes no attempt to start an output.
TEST_F(AppTest, StreamingWithoutDestinationsOpensTheDialog) {
  auto& a = start();
  a.update(msg::ToggleStream{});
  ASSERT_TRUE(a.dialog);
  EXPECT_TRUE(std::holds_alternative<dialog::Stream>(*a.dialog));
  EXPECT_EQ(notice(), "Turn on at least one destination first.");
  EXPECT_TRUE(made->starts.empty());
}

// A refused destination must not hold back the next one. The good stream runs, the notice reports
// the other, and the dialog closes.
TEST_F(AppTest, OneBadDestinationFailsAloneAndTheDialogCloses) {
  auto& a = start();
  made->refuse = [](const tavlin_media::output::OutputTarget& t) {
    auto* s = std::get_if<tavlin_media::output::target::Stream>(&t);
    return s && s->url.starts_with("bad");
  };
  a.settings.destinations[0] = {true, settings::Platform::CustomRtmp, "bad://x", ""};
  a.settings.destinations[1] = {true, settings::Platform::CustomRtmp, "rtmp://good/live", "k"};
  a.update(msg::OpenStream{});
  a.update(msg::ToggleStream{});
  EXPECT_EQ(a.stream_outputs.size(), 1u);
  EXPECT_TRUE(notice().starts_with("Output stopped: ")) << notice();
  EXPECT_FALSE(a.dialog);
  a.update(msg::ToggleStream{});
  EXPECT_TRUE(a.stream_outputs.empty());
  a.finish_stops();
  // Index 0 is the good stream, the second destination, because a refused start leaves no entry in
  // outputs.
  EXPECT_EQ(made->outputs[0]->stops, 1);
}

// Choosing a platform saves at once, replaces the url with that platform's default and leaves the
// key alone. Typed fields such as the url and the key wait for a tick, a closed dialog or the end
// of the app.
TEST_F(AppTest, DestinationEditsAndTypedFieldsSaveLater) {
  auto& a = start();
  a.update(msg::DestinationChanged{0, destination_field::Key{"secret"}});
  a.update(msg::DestinationChanged{0, destination_field::Platform{settings::Platform::Twitch}});
  EXPECT_EQ(a.settings.destinations[0].platform, settings::Platform::Twitch);
  EXPECT_EQ(a.settings.destinations[0].url, settings::default_url(settings::Platform::Twitch));
  EXPECT_EQ(a.settings.destinations[0].key, "secret");
  EXPECT_TRUE(fs::exists(dir / "studio-settings.json"));
  // With the file removed, its return is the proof of a new write.
  fs::remove(dir / "studio-settings.json");
  a.update(msg::DestinationChanged{0, destination_field::Url{"rtmp://typed"}});
  EXPECT_FALSE(fs::exists(dir / "studio-settings.json")) << "typing waited on the disk";
  a.update(msg::CloseDialog{});
  auto saved = settings::load_settings_from(dir / "studio-settings.json");
  EXPECT_EQ(saved.settings.destinations[0].url, "rtmp://typed");
  // Out of range: discarded.
  a.update(msg::DestinationChanged{99, destination_field::Enabled{true}});
  // Within a second nothing is written; the tick after the second does.
  fs::remove(dir / "studio-settings.json");
  a.update(msg::DestinationChanged{0, destination_field::Key{"later"}});
  a.update(msg::Tick{});
  EXPECT_FALSE(fs::exists(dir / "studio-settings.json"));
  // Checked with ASSERT because the next line goes through the optional. Moving the due time into
  // the past does the work of waiting a second.
  ASSERT_TRUE(a.save_due);
  *a.save_due = Steady::now() - std::chrono::milliseconds(1);
  a.update(msg::Tick{});
  EXPECT_EQ(settings::load_settings_from(dir / "studio-settings.json").settings.destinations[0].key, "later");
  // Dropping the state writes what is pending.
  a.update(msg::DestinationChanged{0, destination_field::Key{"at quit"}});
  // Destroying the app must flush the pending key, even though no tick came after the edit.
  app.reset();
  EXPECT_EQ(settings::load_settings_from(dir / "studio-settings.json").settings.destinations[0].key,
            "at quit");
}

// Texts that can hold an address, a key or a password are logged by message name alone. The choice
// is made per field and not per message: a changed RemotePort shows its value, while a changed
// RemotePassword does not.
TEST_F(AppTest, SlowStepTextHidesSecrets) {
  struct Case {
    Message m;
    std::string text;
  };
  std::vector<Case> cases;
  cases.push_back({msg::CopyText{"rtmp://a/key123"}, "CopyText"});
  cases.push_back({msg::AddUrlChanged{"rtmp://u:p@h"}, "AddUrlChanged"});
  cases.push_back({msg::SettingsChanged{settings_field::RemotePassword{"pw"}}, "SettingsChanged"});
  cases.push_back({msg::DestinationChanged{0, destination_field::Key{"k"}}, "DestinationChanged"});
  cases.push_back({msg::DestinationChanged{0, destination_field::Url{"rtmp://x"}}, "DestinationChanged"});
  cases.push_back({msg::EditChanged{edit_field::Url{"srt://x"}}, "EditChanged"});
  cases.push_back({msg::Preview{3}, "Preview(3)"});
  // Every other message names its payload, whatever its fields are.
  cases.push_back({msg::Volume{2, 0.25f}, "Volume(2, 0.25)"});
  cases.push_back({msg::MoveInput{7, -1}, "MoveInput(7, -1)"});
  // Enum values are logged as their number, so Mkv appears as 1.
  cases.push_back({msg::SetContainer{tavlin_media::output::Container::Mkv}, "SetContainer(1)"});
  cases.push_back(
      {msg::SettingsChanged{settings_field::RemotePort{"8090"}}, "SettingsChanged(RemotePort{8090})"});
  cases.push_back(
      {msg::DestinationChanged{1, destination_field::Enabled{true}}, "DestinationChanged(1, Enabled{true})"});
  cases.push_back({msg::RecordFolderPicked{fs::path("/rec/show")}, "RecordFolderPicked(/rec/show)"});
  // An empty optional is logged as None, which keeps a cancelled picker apart from an empty path.
  cases.push_back({msg::RecordFolderPicked{std::nullopt}, "RecordFolderPicked(None)"});
  cases.push_back({msg::Cut{}, "Cut()"});
  for (auto& c : cases) EXPECT_EQ(message_debug_text(c.m), c.text);
  // A long payload is cut, not logged whole.
  const auto long_text = message_debug_text(msg::AddDevice{std::string(5000, 'x')});
  EXPECT_LT(long_text.size(), 300u);
  EXPECT_TRUE(long_text.starts_with("AddDevice(xxx")) << long_text;
  // No message falls back to the placeholder for its whole payload.
  auto check = [](const Message& m) {
    EXPECT_NE(message_debug_text(m), std::string(message_name(m)) + "(..)");
  };
  // The index sequence counts through the variant and the fold expression builds each alternative
  // by its index, so each message type has to be default constructible.
  [&]<size_t... I>(std::index_sequence<I...>) { (check(Message{std::in_place_index<I>}), ...); }
  (std::make_index_sequence<std::variant_size_v<Message>>{});
  EXPECT_EQ(message_name(Message{msg::ClearDrawing{}}), "ClearDrawing");
  // Adding or removing a message means changing this number too.
  EXPECT_EQ(std::variant_size_v<Message>, 97u);
}

// The log name comes from each message type, so a message added anywhere in
// the list keeps its own name and no two messages share one.
TEST(MessageNames, EveryMessageLogsUnderItsOwnName) {
  // The set has as many entries as the variant has alternatives only if no two names are equal. It
  // stores views and the messages are temporaries, so message_name must return text that does not
  // live inside the message.
  std::set<std::string_view> names;
  [&]<size_t... I>(std::index_sequence<I...>) {
    (names.insert(message_name(Message{std::in_place_index<I>})), ...);
  }
  (std::make_index_sequence<std::variant_size_v<Message>>{});
  EXPECT_EQ(names.size(), std::variant_size_v<Message>);
  EXPECT_FALSE(names.contains(""));

  struct Case {
    Message m;
    std::string_view name;
  };
  const Case cases[] = {
      {msg::Tick{}, "Tick"},
      {msg::Key{}, "Key"},
      {msg::AddDevice{"cam"}, "AddDevice"},
      {msg::EditSave{}, "EditSave"},
      {msg::SidePanel{}, "SidePanel"},
      {msg::ClearDrawing{}, "ClearDrawing"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_name(c.m), c.name);
  EXPECT_EQ(message_debug_text(Message{msg::AddDevice{"cam"}}), "AddDevice(cam)");
}

// The clipboard is not touched in the test: the text travels in a command, and the notice is set
// in the same update.
TEST_F(AppTest, CopyTextWritesTheClipboardWithANotice) {
  auto& a = start();
  Task copy = a.update(msg::CopyText{"hello"});
  auto* w = only<cmd::WriteClipboard>(copy);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->text, "hello");
  EXPECT_EQ(notice(), "Copied");
}

TEST_F(AppTest, LiveLanEmptiesItsPrivateFolderWithoutFollowingLinks) {
  auto& a = start();
  // Makes the folder ahead of the app, inside the test's runtime directory, so that leftovers can
  // be planted in it: an old segment and a link that leads outside.
  auto dir_made = tavlin::files::private_dir("tavlin-livelan");
  ASSERT_TRUE(dir_made);
  fs::create_directories(dir / "outside");
  { std::ofstream(dir / "outside" / "keep.txt") << "x"; }
  { std::ofstream(*dir_made / "segment00001.ts") << "old"; }
  fs::create_symlink(dir / "outside", *dir_made / "link");
  a.update(msg::ToggleExtra{Extra::LiveLan});
  // The link itself must be gone along with the segment, while the file in the folder it pointed
  // to, checked next, must survive. Emptying may remove links but not walk through them.
  EXPECT_TRUE(fs::is_empty(*dir_made));
  EXPECT_TRUE(fs::exists(dir / "outside" / "keep.txt"));
  EXPECT_EQ((fs::status(*dir_made).permissions() & fs::perms::all), fs::perms::owner_all);
  EXPECT_EQ(made->starts.back().second.bitrate_kbps, 3000u);
}

using engine::actions::Action;
using engine::actions::ActionKind;

// Pins a few positions in the list instead of all 120. An entry inserted near the front shifts
// those behind it, so Preview 1 would move from index 8 to 9 and the check would fail.
TEST_F(AppTest, CatalogueHas120EntriesInItsOrder) {
  auto c = action_catalogue();
  ASSERT_EQ(c.size(), 120u);
  EXPECT_EQ(c[0], Action::unit(ActionKind::Cut));
  EXPECT_EQ(c[1], Action::unit(ActionKind::Auto));
  EXPECT_EQ(c[2], Action::unit(ActionKind::FadeToBlack));
  EXPECT_EQ(c[8], Action::numbered(ActionKind::Preview, 1));
  EXPECT_EQ(c[9], Action::numbered(ActionKind::QuickPlay, 1));
  EXPECT_EQ(c[24], Action::numbered(ActionKind::OverlayOff, 1));
  EXPECT_EQ(c[25], Action::numbered(ActionKind::Stinger, 1));
  EXPECT_EQ(c[40], Action::numbered(ActionKind::NextItem, 1));
  EXPECT_EQ(c[46], Action::overlay_toggle(1, 1));
  EXPECT_EQ(c.back(), Action::overlay_toggle(4, 8));
  // Compares each pair once, 7140 in total, because an action listed twice would show two rows for
  // one binding.
  for (size_t i = 0; i < c.size(); ++i)
    for (size_t j = i + 1; j < c.size(); ++j) EXPECT_NE(c[i], c[j]) << i << " " << j;
}

// An overlay toggle carries two numbers, first the overlay and then the input, and the label has
// to keep them in that order. Actions without a number give a plain label.
TEST_F(AppTest, LabelsFillTheirNumbers) {
  start();
  struct Case {
    Action a;
    std::string label;
  };
  for (auto& c :
       {Case{Action::overlay_toggle(2, 5), "Overlay 2: input 5"},
        Case{Action::numbered(ActionKind::Stinger, 3), "Stinger 3"},
        Case{Action::numbered(ActionKind::OverlayOff, 4), "Overlay 4 off"},
        Case{Action::numbered(ActionKind::QuickPlay, 12), "Put input 12 on air"},
        Case{Action::unit(ActionKind::ToggleStream), "Go live"}, Case{Action::unit(ActionKind::Cut), "Cut"}})
    EXPECT_EQ(action_label(c.a), c.label);
}

// Input numbers are positions counted from 1. With two inputs, 3 finds nothing, and 0 is no input
// either. Both are dropped without a notice.
TEST_F(AppTest, ActionsNamingMissingInputsDoNothing) {
  auto& a = start();
  const auto before = switcher();
  EXPECT_TRUE(a.execute(Action::numbered(ActionKind::Preview, 3)).empty());
  a.execute(Action::numbered(ActionKind::Preview, 0));
  a.execute(Action::overlay_toggle(1, 3));
  EXPECT_EQ(switcher().preview, before.preview);
  EXPECT_FALSE(switcher().overlays[0].shown);
  EXPECT_FALSE(a.notice);
  auto cfg = engine::InputConfig::fresh(tavlin_media::input::kinds::TestPattern{});
  cfg.name = "third";
  // Added straight to the engine with no tick in between, so the next action must already look up
  // position 3 in the engine's current list.
  const auto third = a.engine->add_input(cfg);
  a.execute(Action::numbered(ActionKind::Preview, 3));
  EXPECT_EQ(switcher().preview, third);
  // Slot 0 acts as slot 1.
  a.execute(Action::overlay_toggle(0, 3));
  EXPECT_EQ(switcher().overlays[0].input, third);
  a.execute(Action::numbered(ActionKind::OverlayOff, 0));
  EXPECT_FALSE(switcher().overlays[0].shown);
}

// A text can be bound just once. Learning Ctrl+K for Cut removes its binding to Auto and puts the
// new one at the end, which is why it is found at index 1, after F1.
TEST_F(AppTest, LearningReplacesTheTextsEarlierBinding) {
  auto& a = start();
  a.settings.shortcuts = {{"Ctrl+K", Action::unit(ActionKind::Auto)},
                          {"F1", Action::unit(ActionKind::FadeToBlack)}};
  a.update(msg::LearnShortcut{Action::unit(ActionKind::Cut)});
  a.learn(a.settings.shortcuts, "Ctrl+K");
  ASSERT_EQ(a.settings.shortcuts.size(), 2u);
  EXPECT_EQ(a.settings.shortcuts[1], (engine::actions::Binding{"Ctrl+K", Action::unit(ActionKind::Cut)}));
  // The pending action is used up by the first text that arrives, so the F2 below is not bound to
  // it as well.
  EXPECT_FALSE(a.learning);
  EXPECT_EQ(look_up(a.settings.shortcuts, "Ctrl+K"), Action::unit(ActionKind::Cut));
  // Nothing pending: nothing bound.
  a.learn(a.settings.shortcuts, "F2");
  EXPECT_EQ(a.settings.shortcuts.size(), 2u);
  // Closing the dialog cancels a learn.
  a.update(msg::LearnShortcut{Action::unit(ActionKind::Auto)});
  a.update(msg::CloseDialog{});
  EXPECT_FALSE(a.learning);
}

// Clearing goes by action and covers both lists. In the MIDI list preview 1 is bound twice, to
// "note 1" and "cc 7", and both go; the bindings of preview 2 stay.
TEST_F(AppTest, ClearingAnActionEmptiesBothLists) {
  auto& a = start();
  const auto p1 = Action::numbered(ActionKind::Preview, 1), p2 = Action::numbered(ActionKind::Preview, 2);
  a.settings.shortcuts = {{"1", p1}, {"2", p2}};
  a.settings.midi = {{"note 1", p1}, {"note 2", p2}, {"cc 7", p1}};
  a.update(msg::ClearShortcuts{p1});
  EXPECT_EQ(a.settings.shortcuts, (engine::actions::Bindings{{"2", p2}}));
  EXPECT_EQ(a.settings.midi, (engine::actions::Bindings{{"note 2", p2}}));
  auto saved = settings::load_settings_from(dir / "studio-settings.json");
  EXPECT_EQ(saved.settings.midi.size(), 1u);
}

TEST_F(AppTest, TriggersRunInListOrderOnTheTick) {
  auto& a = start();
  const auto first = a.inputs[0].id, second = a.inputs[1].id;
  auto cfg = a.inputs[0].config;
  // Preview 2 then Cut puts input 2 on air; the other order would not.
  cfg.triggers.on_live = {Action::numbered(ActionKind::Preview, 2), Action::unit(ActionKind::Cut)};
  a.engine->update_input(first, cfg);
  // Lets the app take over the new triggers before the input goes live.
  a.update(msg::Tick{});
  a.update(msg::Preview{first});
  a.update(msg::Cut{});
  // No mixer runs in these tests, so one is made on the shared state and ticked once by hand. The
  // app's next tick then runs the triggers.
  engine::Mixer mixer(a.engine->shared());
  mixer.tick(engine::Clock::now());
  a.update(msg::Tick{});
  EXPECT_EQ(switcher().program, second);
}

// The count is per side, so 2 stands for 2 x 2 tiles and 4 for 16. The last two cases sit close to
// the limit: 722x724 takes 2,090,912 bytes at four per pixel and stays whole, 724x723 takes
// 2,093,808 and is split.
TEST(Tiles, CountsAndRectangles) {
  struct Case {
    uint32_t w, h, n;
  };
  for (auto c : {Case{1920, 1080, 2}, Case{1280, 720, 2}, Case{3840, 2160, 4}, Case{640, 360, 1},
                 Case{722, 724, 1}, Case{724, 723, 2}})
    EXPECT_EQ(tile_count(c.w, c.h), c.n) << c.w << "x" << c.h;
  auto pic = tavlin_media::Frame::solid(1920, 1080, {1, 2, 3, 255});
  // Marks the very last pixel of the picture. It must turn up as the last pixel of the last tile,
  // at row 539 and column 959, which shows that the cut loses nothing at the edges and runs row by
  // row.
  pic.data[(1079 * 1920 + 1919) * 4] = 200;  // bottom-right pixel
  auto tiles = cut_tiles(pic);
  ASSERT_EQ(tiles.size(), 4u);
  EXPECT_EQ(tiles[3].image->width, 960u);
  EXPECT_EQ(tiles[3].image->height, 540u);
  EXPECT_FLOAT_EQ(tiles[3].rect[0], 0.5f);
  EXPECT_FLOAT_EQ(tiles[3].rect[1], 0.5f);
  EXPECT_EQ(tiles[3].image->data[(539 * 960 + 959) * 4], 200);
  for (auto& t : tiles) EXPECT_LE(t.image->data.size(), kTileBytes);
}

// Adds control over the sound levels and over time. Alerts depend on the time passed to refresh,
// so tests hand in moments of their choice and do not wait.
class RefreshTest : public AppTest {
 protected:
  // Written under the switcher's lock into the place where the alerts read the levels; with no
  // mixer running, nothing overwrites them.
  void set_levels(float a, float b) {
    auto sh = app->engine->shared();
    std::lock_guard l(sh->switcher.mutex);
    sh->switcher.data.master_levels = {a, b};
  }
  // Runs the refresh at an alert evaluation (ticks divisible by 15).
  void evaluate(Steady::time_point at) {
    // Goes on to the next multiple of 15, even from a multiple itself: 0 gives 15 and 15 gives 30.
    // The count never repeats.
    app->ticks = (app->ticks / 15 + 1) * 15;
    app->refresh(at);
  }
  std::vector<std::string_view> kinds() {
    std::vector<std::string_view> out;
    for (auto& a : app->alerts) out.push_back(a.kind);
    return out;
  }
};

// Silence is counted from the last evaluation that heard sound, t0, and not from going on air.
// Levels of 0.002 and 0.003 already pass as silence. Exactly 8 seconds is still quiet, 8.1 seconds
// raises the alert.
TEST_F(RefreshTest, SilenceAlertsOnlyOnAirAfterEightSeconds) {
  auto& a = start();
  const auto t0 = Steady::now();
  set_levels(0.5f, 0.1f);
  evaluate(t0);
  set_levels(0.002f, 0.003f);
  // Twenty seconds of silence would be long enough; the alert stays away because nothing is
  // recording or streaming.
  evaluate(t0 + std::chrono::seconds(20));
  EXPECT_TRUE(a.alerts.empty()) << "silence alerted off air";
  a.update(msg::ToggleRecord{});
  a.notice.reset();
  evaluate(t0 + std::chrono::seconds(8));
  EXPECT_TRUE(a.alerts.empty());
  evaluate(t0 + std::chrono::milliseconds(8100));
  EXPECT_EQ(kinds(), (std::vector<std::string_view>{"silence"}));
  EXPECT_EQ(notice(), "⚠ No sound on air for several seconds.");
  // The open alerts panel keeps the notice away.
  a.alerts.clear();
  a.notice.reset();
  a.side_panel = SidePanel::Alerts;
  evaluate(t0 + std::chrono::seconds(9));
  EXPECT_EQ(a.alerts.size(), 1u);
  EXPECT_FALSE(a.notice);
}

// The limit itself counts: 0.98 is fine and 0.99 clips. The NaN sits in one channel and then in
// the other, and must neither raise the alert nor hide the value beside it.
TEST_F(RefreshTest, ClipAtExactly099AndSinceKeptWhileActive) {
  auto& a = start();
  const auto t0 = Steady::now();
  set_levels(0.98f, std::nanf(""));
  evaluate(t0);
  EXPECT_TRUE(a.alerts.empty());
  set_levels(std::nanf(""), 0.99f);
  evaluate(t0 + std::chrono::seconds(1));
  ASSERT_EQ(kinds(), (std::vector<std::string_view>{"clip"}));
  // The start time belongs to one unbroken run. It stays through the evaluation at 2 s, and after
  // a gap at 3 s the alert that returns at 4 s begins anew.
  const auto since = a.alerts[0].since;
  evaluate(t0 + std::chrono::seconds(2));
  ASSERT_EQ(a.alerts.size(), 1u);
  EXPECT_EQ(a.alerts[0].since, since);
  set_levels(0.5f, 0.5f);
  evaluate(t0 + std::chrono::seconds(3));
  EXPECT_TRUE(a.alerts.empty());
  set_levels(1.0f, 0.5f);
  evaluate(t0 + std::chrono::seconds(4));
  ASSERT_EQ(a.alerts.size(), 1u);
  EXPECT_EQ(a.alerts[0].since, t0 + std::chrono::seconds(4));
}

// The three alerts appear in one evaluation, in a set order, and there is room for just one
// notice: the text of the last, the late frames.
TEST_F(RefreshTest, ThreeNewAlertsGiveOneNoticeWithTheLast) {
  auto& a = start();
  a.update(msg::ToggleRecord{});
  a.update(msg::Ftb{});
  set_levels(1.0f, 1.0f);
  {
    auto sh = a.engine->shared();
    std::lock_guard l(sh->stats.mutex);
    sh->stats.data.late_frames = 5;
  }
  a.notice.reset();
  evaluate(Steady::now());
  EXPECT_EQ(kinds(), (std::vector<std::string_view>{"clip", "ftb", "late"}));
  EXPECT_EQ(notice(), "⚠ The computer could not keep up: some frames were late.");
  // Late ticks are counted from the last evaluation on.
  evaluate(Steady::now());
  EXPECT_EQ(kinds(), (std::vector<std::string_view>{"clip", "ftb"}));
}

// A failed output shows in two places and leaves the extras list. Dismissing clears the banner
// only: the alert is worked out from the engine's state and stays for as long as the failed output
// is there.
TEST_F(RefreshTest, FailedOutputGivesBannerAndAlertUntilDismissed) {
  auto& a = start();
  a.update(msg::ToggleExtra{Extra::Ndi});
  {
    std::lock_guard l(made->outputs[0]->m);
    made->outputs[0]->st = OutputStatus::failed("broken pipe");
  }
  evaluate(Steady::now());
  EXPECT_EQ(kinds(), (std::vector<std::string_view>{"output"}));
  EXPECT_EQ(a.error, "Output stopped: broken pipe");
  EXPECT_TRUE(a.extras.empty());
  a.update(msg::DismissError{});
  evaluate(Steady::now());
  EXPECT_FALSE(a.error);
  EXPECT_EQ(kinds(), (std::vector<std::string_view>{"output"}));
}

// Full levels raise the clip alert as well. The notice still speaks of the fade, because that
// alert comes last in the list.
TEST_F(RefreshTest, FadeToBlackAlertsOnAir) {
  auto& a = start();
  a.update(msg::ToggleRecord{});
  a.update(msg::Ftb{});
  set_levels(1.0f, 1.0f);
  a.notice.reset();
  evaluate(Steady::now());
  EXPECT_EQ(kinds(), (std::vector<std::string_view>{"clip", "ftb"}));
  EXPECT_EQ(notice(), "⚠ Fade to black is on while you are recording or live.");
}

// Another program holds the remote-control port: the operator learns why
// the Remote button is missing instead of "Everything looks fine".
TEST_F(RefreshTest, ATakenRemotePortIsAnAlertWithItsReason) {
  auto& a = start();
  // A real listening socket, so that the remote control meets a port that is truly taken.
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(holder, 0);
  // The port is left at zero, so the system picks a free one at bind. getsockname then reads back
  // which it was, and the test needs no fixed number.
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t len = sizeof at;
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&at), &len), 0);
  const uint16_t port = ntohs(at.sin_port);

  a.settings.remote = {true, port, ""};
  a.control = true;
  a.restart_remote();
  EXPECT_FALSE(a.remote_url());
  evaluate(Steady::now());
  ASSERT_EQ(kinds(), (std::vector<std::string_view>{"remote"}));
  // The alert has to name the port and say that it is in use, so that the operator can act on it.
  EXPECT_NE(a.alerts[0].text.find(std::to_string(port)), std::string::npos) << a.alerts[0].text;
  EXPECT_NE(a.alerts[0].text.find("in use"), std::string::npos) << a.alerts[0].text;
  ::close(holder);
  // A free port: the alert goes.
  a.settings.remote = {true, 0, ""};
  a.restart_remote();
  evaluate(Steady::now());
  EXPECT_TRUE(a.alerts.empty());
}

// Copying a picture for each refresh would be wasted work while an input shows the same frame. The
// test moves the frame counter on with the picture unchanged, then without a picture, then with a
// new one.
TEST_F(RefreshTest, ThumbnailsFollowThePicturesTheyWereMadeFrom) {
  auto& a = start();
  auto sh = a.engine->shared();
  const auto id = a.inputs[0].id;
  // Sets the thumbnail and the counter together under the monitors' lock. A null frame leaves the
  // input with no thumbnail at all.
  auto put = [&](tavlin_media::FramePtr f, uint64_t gen) {
    std::lock_guard l(sh->monitors.mutex);
    sh->monitors.data.thumbnails.clear();
    if (f) sh->monitors.data.thumbnails[id] = f;
    sh->monitors.data.frames = gen;
  };
  auto pic = tavlin_media::share(tavlin_media::Frame::solid(16, 16, {9, 9, 9, 255}));
  put(pic, 1);
  a.refresh();
  ASSERT_TRUE(a.thumbnails.contains(id));
  const auto first = a.thumbnails[id];
  put(pic, 2);
  a.refresh();
  // Compares the stored pointers and not the pixels, so an equal but fresh copy would fail here.
  EXPECT_EQ(a.thumbnails[id], first) << "the same picture was copied again";
  put(nullptr, 3);
  a.refresh();
  EXPECT_FALSE(a.thumbnails.contains(id));
  // The record of the source frame has to go together with the thumbnail it belongs to.
  EXPECT_FALSE(a.thumbnail_frames.contains(id));
  put(tavlin_media::share(tavlin_media::Frame::solid(16, 16, {50, 9, 9, 255})), 4);
  a.refresh();
  ASSERT_TRUE(a.thumbnails.contains(id));
  EXPECT_EQ(a.thumbnails[id]->data[0], 50);
}

TEST_F(RefreshTest, OutputWindowsGetTiles) {
  auto& a = start();
  a.update(msg::OpenWindow{OutWindow::Program});
  auto sh = a.engine->shared();
  {
    std::lock_guard l(sh->monitors.mutex);
    sh->monitors.data.program_full =
        tavlin_media::share(tavlin_media::Frame::solid(3840, 2160, {1, 1, 1, 255}));
    // Set along with the picture, like the counter in the thumbnail test, so that refresh has a
    // new frame number to see.
    sh->monitors.data.frames = 77;
  }
  a.refresh();
  auto& w = a.out_windows.begin()->second;
  // 3840x2160 is cut into four per side, so 16 tiles. The aspect is that of the whole picture and
  // not of one tile.
  EXPECT_EQ(w.tiles.size(), 16u);
  EXPECT_FLOAT_EQ(w.aspect, 16.0f / 9.0f);
}

TEST(Scopes, WaveformAndVectorscopePlaceTheirSamples) {
  auto black = tavlin_media::Frame::solid(100, 50, {0, 0, 0, 255});
  auto wf = waveform(black);
  ASSERT_EQ(wf->width, 360u);
  // Black is level 0: the bottom row; 25 sampled rows x 100 columns land in
  // 100 different cells of 25 samples each: the brightest green.
  const uint8_t* p = &wf->data[(199 * 360 + 0) * 4];
  // This comes to 252. At 16 for each of the 25 samples it would be 460, more than a byte can
  // hold, so the count that goes in stops at 12.
  EXPECT_EQ(p[1], 60 + 16 * 12);
  // 171 * 252 / 512 is 84 in whole numbers.
  EXPECT_EQ(p[0], 171 * (60 + 16 * 12) / 512);
  // A row with no samples keeps the graticule.
  const uint8_t* g = &wf->data[(99 * 360 + 10) * 4];
  EXPECT_EQ(g[0], 40);
  // Column 1 (x = 1 lands in cell 3) has no samples: graticule row 199.
  EXPECT_EQ(wf->data[(199 * 360 + 1) * 4], 40);
  auto white = tavlin_media::Frame::solid(100, 50, {255, 255, 255, 255});
  auto vs = vectorscope(white);
  ASSERT_EQ(vs->width, 200u);
  // Grey has no colour: the centre (99, 99).
  const uint8_t* c = &vs->data[(99 * 200 + 99) * 4];
  // This comes to 250, again just inside a byte: the many grey samples that fall on the centre
  // must not make the value wrap.
  EXPECT_EQ(c[0], 70 + 18 * 10);
  const uint8_t* bg = &vs->data[(10 * 200 + 10) * 4];
  EXPECT_EQ(bg[0], 8);
}

// Blanks around the number are allowed, other characters are not: "80a" is refused as a whole.
// Ports below 1024, 0 included, are raised to 1024, since Unix systems commonly reserve them.
// 65536 no longer fits 16 bits and gives no value.
TEST(Drafts, PortsAreTrimmedAndRaised) {
  struct Case {
    std::string text;
    std::optional<uint16_t> port;
  };
  for (auto& c :
       {Case{" 80 ", 1024}, Case{"8080", 8080}, Case{"x", std::nullopt}, Case{"65536", std::nullopt},
        Case{"", std::nullopt}, Case{"0", 1024}, Case{"65535", 65535}, Case{"80a", std::nullopt}})
    EXPECT_EQ(read_port(c.text), c.port) << c.text;
}

// apply_edit changes a config only where the field suits the kind of input, and it keeps values
// within their limits. Both a playlist and a camera are run through it here.
TEST(Drafts, EditFieldsFollowTheKind) {
  using namespace edit_field;
  auto playlist = engine::InputConfig::fresh(tavlin_media::input::kinds::Playlist{});
  // edit_field has a TriggerDraft of its own, so with the using directive above, both types are
  // written with their namespace.
  tavlin_1::TriggerDraft trig;
  apply_edit(playlist, trig, ImageSecs{0});
  // Zero seconds per picture is raised to one.
  EXPECT_EQ(std::get<tavlin_media::input::kinds::Playlist>(playlist.kind.value).image_secs, 1u);
  apply_edit(playlist, trig, Url{"rtmp://x"});  // not a stream: nothing
  EXPECT_EQ(playlist.kind,
            engine::InputConfig::fresh(tavlin_media::input::kinds::Playlist{{}, 1, false}).kind);
  // The fifth layer is dropped: four is the limit.
  for (int i = 0; i < 5; ++i) apply_edit(playlist, trig, LayerAdd{});
  EXPECT_EQ(playlist.layers.size(), 4u);
  EXPECT_EQ(playlist.layers[0].rect, (std::array<float, 4>{0.65f, 0.05f, 0.3f, 0.3f}));
  // Index 7 is past the end of the four layers and must be ignored.
  apply_edit(playlist, trig, LayerRemove{7});
  EXPECT_EQ(playlist.layers.size(), 4u);

  auto cam = engine::InputConfig::fresh(tavlin_media::input::kinds::Camera{"/dev/video0", "Mic"});
  apply_edit(cam, trig, CameraAudio{std::nullopt});
  EXPECT_FALSE(std::get<tavlin_media::input::kinds::Camera>(cam.kind.value).audio);
  apply_edit(cam, trig, CameraAudio{"USB Mic"});
  EXPECT_EQ(std::get<tavlin_media::input::kinds::Camera>(cam.kind.value).audio, "USB Mic");
  // A device that happens to be called like the "No sound" choice is a device.
  apply_edit(cam, trig, CameraAudio{"No sound"});
  EXPECT_EQ(std::get<tavlin_media::input::kinds::Camera>(cam.kind.value).audio, "No sound");

  // Triggers: nothing without a chosen action; the choice is used up.
  apply_edit(cam, trig, TriggerAdd{});
  EXPECT_TRUE(cam.triggers.on_live.empty());
  apply_edit(cam, trig,
             edit_field::TriggerDraft{engine::actions::TriggerWhen::End,
                                      engine::actions::Action::unit(engine::actions::ActionKind::Cut)});
  apply_edit(cam, trig, TriggerAdd{});
  EXPECT_EQ(cam.triggers.on_end.size(), 1u);
  EXPECT_FALSE(trig);
  // The draft was emptied by the add before, so pressing the button twice does not enter the
  // trigger twice.
  apply_edit(cam, trig, TriggerAdd{});
  EXPECT_EQ(cam.triggers.on_end.size(), 1u);
}

// Toggling removes a source that is in the list and appends one that is not. The active index must
// stay within what is left: from 2 it becomes 1 when one of three sources goes, and it is 0 for an
// empty list. Appending "z" leaves it alone.
TEST(Drafts, MixSourcesKeepTheActiveChoiceInside) {
  struct Case {
    std::vector<std::string> sources;
    uint64_t active;
    std::string toggle;
    std::vector<std::string> after;
    uint64_t active_after;
  };
  for (auto& c :
       {Case{{"a", "b", "c"}, 2, "c", {"a", "b"}, 1}, Case{{"a"}, 0, "a", {}, 0},
        Case{{"a", "b"}, 1, "z", {"a", "b", "z"}, 1}, Case{{"a", "b", "c"}, 2, "a", {"b", "c"}, 1}}) {
    auto cfg = engine::InputConfig::fresh(tavlin_media::input::kinds::TestPattern{});
    cfg.submix = engine::SubMix{c.sources, c.active};
    TriggerDraft trig;
    apply_edit(cfg, trig, edit_field::SubMixToggle{c.toggle});
    EXPECT_EQ(cfg.submix->sources, c.after) << c.toggle;
    EXPECT_EQ(cfg.submix->active, c.active_after) << c.toggle;
  }
}

// The editor works on a draft, and saving carries over only the fields changed in it. Writing back
// the whole draft would undo the volume and the mute set while it was open.
TEST_F(AppTest, EditSaveKeepsChangesMadeMeanwhile) {
  auto& a = start();
  const auto id = a.inputs[1].id;
  a.update(msg::Edit{id});
  ASSERT_TRUE(a.dialog && std::holds_alternative<dialog::Edit>(*a.dialog));
  a.update(msg::EditChanged{edit_field::Name{"Backdrop"}});
  // From the main window while the editor is open:
  a.update(msg::Volume{id, 0.25f});
  a.update(msg::Mute{id});
  a.update(msg::EditSave{});
  EXPECT_FALSE(a.dialog);
  auto cfg = a.engine->input_configs()[1];
  EXPECT_EQ(cfg.name, "Backdrop");
  EXPECT_FLOAT_EQ(cfg.volume, 0.25f);
  EXPECT_TRUE(cfg.muted);
  // A field the editor did change wins.
  a.update(msg::Edit{id});
  a.update(msg::EditChanged{edit_field::Buses{3}});
  // The live config changes the same field as the draft. The draft's value 3 must win over it.
  a.update(msg::Bus{id, 0});
  a.update(msg::EditSave{});
  EXPECT_EQ(a.engine->input_configs()[1].buses, 3);
  // Edit of an unknown id opens nothing; editing messages without the
  // editor are dropped.
  a.update(msg::Edit{9999});
  EXPECT_FALSE(a.dialog);
  a.update(msg::EditChanged{edit_field::Name{"x"}});
  EXPECT_EQ(a.engine->input_configs()[1].name, "Backdrop");
}

// Applying goes field by field. While recording, the new format is refused with a notice, but the
// bit rate and the port, raised from 80 to 1024, are still taken and saved.
TEST_F(AppTest, SettingsApplyKeepsLiveTransitionAndRefusesANewFormatOnAir) {
  auto& a = start();
  a.update(msg::OpenSettings{});
  a.update(msg::SettingsChanged{settings_field::RemotePort{" 80 "}});
  a.update(msg::SettingsChanged{settings_field::Bitrate{6000}});
  a.update(msg::SettingsChanged{settings_field::Video{{1920, 1080, 30}}});
  a.update(msg::SetTransitionMs{250});  // from the main window meanwhile
  a.update(msg::ToggleRecord{});
  a.update(msg::SettingsApply{});
  EXPECT_FALSE(a.dialog);
  EXPECT_EQ(a.settings.remote.port, 1024);
  EXPECT_EQ(a.settings.bitrate_kbps, 6000u);
  EXPECT_EQ(a.settings.transition_ms, 250u);
  // The setting must match the format the engine really runs, so the refused value is not kept in
  // it.
  EXPECT_EQ(a.settings.video, (engine::VideoSettings{1280, 720, 30}));
  EXPECT_EQ(a.engine->shared()->video, (engine::VideoSettings{1280, 720, 30}));
  EXPECT_EQ(notice(), "Stop recording and streaming before changing the format.");
  auto saved = settings::load_settings_from(dir / "studio-settings.json");
  EXPECT_EQ(saved.settings.bitrate_kbps, 6000u);
  EXPECT_EQ(saved.settings.remote.port, 1024);
}

// Off air the same format change rebuilds the engine, and both inputs come through. A port that
// cannot be read leaves the old value in place.
TEST_F(AppTest, SettingsApplyRebuildsForANewFormatOffAir) {
  auto& a = start();
  a.update(msg::OpenSettings{});
  a.update(msg::SettingsChanged{settings_field::Video{{640, 360, 25}}});
  a.update(msg::SettingsChanged{settings_field::RemotePort{"x"}});
  a.update(msg::LearnShortcut{engine::actions::Action::unit(engine::actions::ActionKind::Cut)});
  a.update(msg::SettingsApply{});
  EXPECT_EQ(a.engine->shared()->video, (engine::VideoSettings{640, 360, 25}));
  EXPECT_EQ(a.settings.remote.port, settings::RemoteSettings{}.port);
  EXPECT_EQ(a.engine->inputs().size(), 2u);
  // Applying also closes the dialog in which the shortcut was being learned, so the pending action
  // must not catch a later key.
  EXPECT_FALSE(a.learning);
}

// The prefilled address depends on the chosen kind, and choosing another kind replaces it. A
// stream starts from an empty field.
TEST_F(AppTest, AddDialogAddressesAndBlankInput) {
  auto& a = start();
  a.update(msg::OpenAddInput{});
  a.update(msg::AddKindChosen{AddKind::Browser});
  EXPECT_EQ(std::get<dialog::Add>(*a.dialog).url, "https://");
  a.update(msg::AddKindChosen{AddKind::DataTitle});
  EXPECT_EQ(std::get<dialog::Add>(*a.dialog).url, "http://127.0.0.1:8088/api/current");
  a.update(msg::AddKindChosen{AddKind::Stream});
  EXPECT_EQ(std::get<dialog::Add>(*a.dialog).url, "");
  a.update(msg::AddUrlChanged{"   "});
  a.update(msg::AddStream{});
  // Blanks alone add nothing and leave the dialog open, so the user can correct the address.
  EXPECT_EQ(a.engine->inputs().size(), 2u);
  ASSERT_TRUE(a.dialog);
  a.update(msg::AddUrlChanged{"  srt://cam.example:9000  "});
  a.update(msg::AddStream{});
  EXPECT_FALSE(a.dialog);
  auto cfgs = a.engine->input_configs();
  ASSERT_EQ(cfgs.size(), 3u);
  // The address is stored without the blanks around it.
  EXPECT_EQ(cfgs[2].kind,
            tavlin_media::SourceKind(tavlin_media::input::kinds::Stream{"srt://cam.example:9000"}));
  // Without the dialog the address messages are dropped.
  a.update(msg::AddStream{});
  EXPECT_EQ(a.engine->inputs().size(), 3u);
}

// Boot made inputs 0 and 1, so the new ones begin at index 2. An empty playlist pick and a
// cancelled file pick add nothing, which leaves four new inputs and six in all.
TEST_F(AppTest, AddedKindsGetTheirStartingRecords) {
  auto& a = start();
  a.update(msg::AddDevice{"Studio Mic"});
  a.update(msg::PlaylistPicked{{"/v/b.mp4", "/v/a.mov", "/v/c.png"}});
  a.update(msg::PlaylistPicked{{}});
  a.update(msg::FilePicked{std::nullopt, false});
  a.update(msg::FilePicked{fs::path("/v/clip.mp4"), false});
  a.update(msg::OpenSettings{});
  a.update(msg::AddTestPattern{});
  EXPECT_FALSE(a.dialog) << "a one-click add leaves the settings dialog open";
  auto cfgs = a.engine->input_configs();
  ASSERT_EQ(cfgs.size(), 6u);
  EXPECT_EQ(cfgs[2].kind, tavlin_media::SourceKind(tavlin_media::input::kinds::Microphone{"Studio Mic"}));
  // A microphone has to be heard whichever picture is on air, unlike the playlist checked below.
  EXPECT_FALSE(cfgs[2].audio_follows_video);
  EXPECT_EQ(cfgs[2].name, "Studio Mic");
  // The clips keep the order in which they were picked and are not sorted by name.
  EXPECT_EQ(cfgs[3].kind, tavlin_media::SourceKind(tavlin_media::input::kinds::Playlist{
                              {"/v/b.mp4", "/v/a.mov", "/v/c.png"}, 8, true}));
  EXPECT_TRUE(cfgs[3].audio_follows_video);
  EXPECT_EQ(cfgs[4].kind, tavlin_media::SourceKind(tavlin_media::input::kinds::File{"/v/clip.mp4", true}));
  EXPECT_TRUE(std::holds_alternative<tavlin_media::input::kinds::TestPattern>(cfgs[5].kind.value));
}

// A mix is of no use until its sources are chosen, so the add dialog gives way to the editor of
// the new input.
TEST_F(AppTest, MixInputOpensItsEditor) {
  auto& a = start();
  a.update(msg::OpenAddInput{});
  a.update(msg::AddMix{});
  ASSERT_TRUE(a.dialog);
  // Points into the open dialog, so it must not be used after the dialog has been closed or
  // replaced.
  auto* e = std::get_if<dialog::Edit>(&*a.dialog);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->tab, EditTab::General);
  EXPECT_EQ(e->draft->name, "Mix (mini switcher)");
  ASSERT_TRUE(e->draft->submix);
  EXPECT_TRUE(e->draft->submix->sources.empty());
  EXPECT_EQ(e->id, a.inputs.back().id);
  // Mix sources are stored by the name of an input and not by its id, which is why a rename has to
  // be carried over to them.
  a.update(msg::EditChanged{edit_field::SubMixToggle{"Colour"}});
  a.update(msg::EditSave{});
  EXPECT_EQ(a.engine->input_configs().back().submix->sources, std::vector<std::string>{"Colour"});
}

// Layers and mix sources refer to inputs by name. Saving a new name must change those texts in the
// other inputs and leave the rest alone: the layer's rectangle, the layer named "Other" and the
// active index 1.
TEST_F(AppTest, RenameOnSaveFollowsIntoOtherInputsLayersAndMixSources) {
  auto& a = start();
  using tavlin_media::input::kinds::TestPattern;
  auto cam = engine::InputConfig::fresh(TestPattern{});
  cam.name = "Cam";
  auto pip = engine::InputConfig::fresh(TestPattern{});
  pip.name = "Pip";
  pip.layers = {{"Cam", {0.1f, 0.1f, 0.3f, 0.3f}}, {"Other", {0, 0, 1, 1}}};
  auto mix = engine::InputConfig::fresh(TestPattern{});
  mix.name = "Mix";
  mix.submix = engine::SubMix{{"X", "Cam"}, 1};
  const InputId cam_id = a.engine->add_input(cam);
  const InputId pip_id = a.engine->add_input(pip);
  const InputId mix_id = a.engine->add_input(mix);
  // The inputs were added behind the app's back; refresh puts them on its list so that the editor
  // can find them.
  a.refresh();
  // The edited input's own layer naming its old name is its own business.
  a.update(msg::Edit{cam_id});
  a.update(msg::EditChanged{edit_field::Name{"Camera 1"}});
  a.update(msg::EditSave{});
  // Looks an input up by its id, since its name changes during the test. An unknown id fails the
  // test but still returns a config, so the checks after it can run.
  auto config_of = [&](InputId id) {
    for (auto& i : a.engine->inputs())
      if (i.id == id) return i.config;
    ADD_FAILURE() << "no input " << id;
    return engine::InputConfig{};
  };
  EXPECT_EQ(config_of(cam_id).name, "Camera 1");
  const auto p = config_of(pip_id);
  ASSERT_EQ(p.layers.size(), 2u);
  EXPECT_EQ(p.layers[0].source, "Camera 1");
  EXPECT_EQ(p.layers[0].rect, (std::array<float, 4>{0.1f, 0.1f, 0.3f, 0.3f}));
  EXPECT_EQ(p.layers[1].source, "Other");
  const auto m = config_of(mix_id);
  ASSERT_TRUE(m.submix);
  EXPECT_EQ(m.submix->sources, (std::vector<std::string>{"X", "Camera 1"}));
  EXPECT_EQ(m.submix->active, 1u);
  // Saving without a rename leaves the others alone.
  a.update(msg::Edit{pip_id});
  a.update(msg::EditSave{});
  EXPECT_EQ(config_of(mix_id), m);
}

// Gives back the changed configs only, with their ids. Names need not be unique: while another
// input is still called A, a layer naming A may mean that one, so nothing is changed. An empty
// name refers to nothing, and the edited input's own layers are left out.
TEST(Drafts, RenamedReferencesOnlyWhenTheOldNameIsGone) {
  auto info = [](InputId id, std::string name, std::vector<std::string> layer_sources) {
    engine::InputInfo i;
    i.id = id;
    i.config.name = std::move(name);
    for (auto& s : layer_sources) i.config.layers.push_back({s, {0, 0, 1, 1}});
    return i;
  };
  struct Case {
    std::string why;
    std::vector<engine::InputInfo> inputs;
    std::string from, to;
    std::vector<InputId> changed;
  };
  // In the first case input 2 has two layers naming A. Both are rewritten, but the input is listed
  // once. Input 3 names B and stays out.
  const std::vector<Case> cases{
      {"renamed", {info(1, "A", {}), info(2, "B", {"A", "A"}), info(3, "C", {"B"})}, "A", "Z", {2}},
      {"same name", {info(1, "A", {}), info(2, "B", {"A"})}, "A", "A", {}},
      {"empty old name", {info(1, "", {}), info(2, "B", {""})}, "", "Z", {}},
      {"another input still called A",
       {info(1, "A", {}), info(2, "B", {"A"}), info(4, "A", {})},
       "A",
       "Z",
       {}},
      {"own layers stay", {info(1, "A", {"A"}), info(2, "B", {})}, "A", "Z", {}},
  };
  for (auto& c : cases) {
    auto out = renamed_references(c.inputs, 1, c.from, c.to);
    std::vector<InputId> ids;
    for (auto& [id, cfg] : out) {
      ids.push_back(id);
      for (auto& l : cfg.layers) EXPECT_NE(l.source, c.from) << c.why;
    }
    EXPECT_EQ(ids, c.changed) << c.why;
  }
}

// The fields are read from the file once, when the editor opens, and then kept with the dialog.
// Drawing the editor therefore does not depend on the file still being there.
TEST_F(AppTest, EditorReadsTemplateFieldsOnceWhenItOpens) {
  auto& a = start();
  const auto file = dir / "card.tvtitle";
  const auto tpl = tavlin_media::Template::default_();
  ASSERT_TRUE(tpl.save(file));
  ASSERT_FALSE(tpl.fields().empty());
  auto cfg = engine::InputConfig::fresh(tavlin_media::input::kinds::Template{file, {}});
  const InputId id = a.engine->add_input(cfg);
  a.refresh();
  a.update(msg::Edit{id});
  auto* e = std::get_if<dialog::Edit>(&*a.dialog);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->template_fields, tpl.fields());
  EXPECT_TRUE(e->sound_devices.empty()) << "not a camera";
  // The list stays with the open editor whatever happens to the file.
  fs::remove(file);
  // Edits the draft in place: the dialog stays the same object, so the pointer e remains good for
  // the next check.
  a.update(msg::EditChanged{edit_field::TemplateValue{tpl.fields()[0], "Hello"}});
  EXPECT_EQ(e->template_fields, tpl.fields());
  a.update(msg::EditSave{});
  // Opened again: the file is gone, so no fields; stored values stay.
  a.update(msg::Edit{id});
  // Fetched again, because saving closed the earlier dialog and the old pointer with it.
  e = std::get_if<dialog::Edit>(&*a.dialog);
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->template_fields.empty());
  // The typed value lives in the input's config and not in the file, so it outlasts the file.
  EXPECT_EQ(std::get<tavlin_media::input::kinds::Template>(e->draft->kind.value).values.at(tpl.fields()[0]),
            "Hello");
}

// The template is checked when it is picked. The error becomes a notice, and no input is made from
// the broken file.
TEST_F(AppTest, BrokenTemplateIsShownAndAddsNothing) {
  auto& a = start();
  { std::ofstream(dir / "bad.tvtitle") << "{"; }
  a.update(msg::TemplatePicked{dir / "bad.tvtitle"});
  EXPECT_FALSE(notice().empty());
  EXPECT_EQ(a.engine->inputs().size(), 2u);
}

// No file dialog opens in the test. The task holds the request and a function that turns the
// chosen paths into a message, and the test calls that function itself.
TEST_F(AppTest, PickersAskForTheirFiles) {
  auto& a = start();
  Task t = a.update(msg::PickPlaylist{});
  auto* pick = only<cmd::PickFiles<Message>>(t);
  ASSERT_NE(pick, nullptr);
  EXPECT_EQ(pick->request.kind, tavlin_ui::FileDialogKind::OpenFiles);
  EXPECT_EQ(pick->request.filter->name, "Video and audio");
  EXPECT_EQ(pick->request.filter->extensions.size(), 12u);
  // An empty list of paths is how a cancelled dialog reports back. It becomes an empty pick, which
  // adds no input.
  auto cancelled = pick->chosen({});
  EXPECT_TRUE(std::get<msg::PlaylistPicked>(cancelled).paths.empty());
  Task s = a.update(msg::SaveProject{});
  auto* save = only<cmd::PickFiles<Message>>(s);
  ASSERT_NE(save, nullptr);
  EXPECT_EQ(save->request.suggested_name, "show.tavlin");
  EXPECT_EQ(save->request.filter->extensions, std::vector<std::string>{"tavlin"});
  auto picked = save->chosen({"/tmp/x.tavlin"});
  // Opening and saving a project share one message, and this flag alone tells them apart.
  EXPECT_TRUE(std::get<msg::ProjectPicked>(picked).save);
}

// Steps are parted by semicolons. Blanks around a step are cut off, and steps with nothing in them
// are dropped, so doubled or trailing semicolons do no harm.
TEST(Script, StepsAreSplitAndTrimmed) {
  EXPECT_EQ(script_steps(" cut ; ; wait2;quit ;"), (std::vector<std::string>{"cut", "wait2", "quit"}));
  EXPECT_TRUE(script_steps("  ;  ").empty());
  EXPECT_EQ(script_steps("one"), std::vector<std::string>{"one"});
}

// Blanks, slashes and dots become underscores, while a hyphen stays. Letters outside ASCII are
// kept whole, though each takes several bytes in UTF-8, so "日本 2" changes in its blank only.
TEST(Naming, SafeNameAndStamp) {
  EXPECT_EQ(safe_name("Cam 1/ä"), "Cam_1_ä");
  EXPECT_EQ(safe_name("a-b.c"), "a-b_c");
  EXPECT_EQ(safe_name("日本 2"), "日本_2");
}

}  // namespace
}  // namespace tavlin_1
