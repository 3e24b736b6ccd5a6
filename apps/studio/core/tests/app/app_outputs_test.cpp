// How Zezuvu starts and stops streams and recordings, saves what the
// dialogs change and adds inputs from typed addresses: the update driven
// without a window, fake outputs in place of GStreamer.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "../fakes.hpp"
#include "tavlin/log.hpp"
#include "tavlin_studio/app/studio.hpp"
#include "tavlin_test/env.hpp"
#include "tavlin_test/log_capture.hpp"
#include "tavlin_test/temp_dir.hpp"

namespace tavlin_1 {
namespace {

using engine::testing::FakeInput;
using engine::testing::FakeOutput;
using tavlin_media::output::OutputStatus;

// Remembers the thread its stop ran on.
class ThreadOutput : public FakeOutput {
 public:
  using FakeOutput::FakeOutput;
  // The thread id is stored under the output's own mutex m, and the inner scope releases it before
  // FakeOutput::stop runs, which leaves the base class free to lock m itself.
  void stop() override {
    {
      std::lock_guard l(m);
      stop_thread = std::this_thread::get_id();
    }
    FakeOutput::stop();
  }
  std::thread::id stop_thread;
};

// Boots a real Zezuvu on a temporary folder with fake inputs and outputs. The outputs land in made
// in the order they started, so tests reach them by index and change their state by hand.
class Handling : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "rec");
    config_home.set((dir / "config").string());
  }
  // Drops the app while the temporary folder and the fakes still exist, since its destruction can
  // still write settings there.
  void TearDown() override { app.reset(); }

  // With run_mixer off no mixer runs beside the test. The record folder is set after boot, because
  // the default would be the user's own videos folder.
  Zezuvu& start(std::optional<fs::path> settings_path = std::nullopt) {
    BootOptions o;
    o.settings_path = settings_path ? *settings_path : dir / "studio-settings.json";
    o.engine.run_mixer = false;
    o.engine.start_input = [](const tavlin_media::SourceKind& kind, uint32_t, uint32_t) {
      return std::make_shared<FakeInput>(kind);
    };
    o.engine.start_output =
        [this](tavlin_media::output::OutputTarget t,
               const engine::OutputSettings&) -> tavlin::Result<std::shared_ptr<engine::OutputHandle>> {
      auto* s = std::get_if<tavlin_media::output::target::Stream>(&t);
      // Only stream targets can be refused, by a url that begins with "bad". For other targets
      // get_if returns null and the start succeeds.
      if (s && s->url.starts_with("bad")) return tavlin::fail("could not link rtmp2sink");
      auto f = std::make_shared<ThreadOutput>(t, engine::Clock::now());
      made.push_back(f);
      return std::shared_ptr<engine::OutputHandle>(f);
    };
    auto [a, task] = Zezuvu::boot(std::move(o));
    app = std::move(a);
    app->settings.record_folder = dir / "rec";
    return *app;
  }
  std::string notice() const { return app->notice ? app->notice->text : ""; }
  // Counts matches instead of stopping at the first, so 0 proves that the output has left the
  // engine's list.
  size_t listed(uint64_t id) {
    size_t n = 0;
    for (auto& o : app->engine->outputs()) n += o.id == id;
    return n;
  }

  tavlin_test::TempDir temp{"studio-handling"};
  fs::path dir = temp.path();
  tavlin_test::ScopedEnv config_home{"XDG_CONFIG_HOME"};
  std::vector<std::shared_ptr<ThreadOutput>> made;
  std::unique_ptr<Zezuvu> app;
};

TEST_F(Handling, StreamsLeaveTheEngineListAndStopOnAWorker) {
  auto& a = start();
  a.settings.destinations[0] = {true, settings::Platform::CustomRtmp, "rtmp://one/live", "k1"};
  a.settings.destinations[2] = {true, settings::Platform::CustomRtmp, "rtmp://two/live", "k2"};
  a.update(msg::ToggleStream{});
  ASSERT_EQ(a.stream_outputs.size(), 2u);
  // A copy, because the next toggle empties the app's own list and the ids are still needed to
  // search the engine.
  const auto ids = a.stream_outputs;
  a.update(msg::ToggleStream{});
  EXPECT_TRUE(a.stream_outputs.empty());
  for (auto id : ids) EXPECT_EQ(listed(id), 0u) << "still in the engine's list";
  // Waits for the stops that run on workers. Without it the checks on stops and stop_thread below
  // could run before a worker got there.
  a.finish_stops();
  for (auto& f : made) {
    std::lock_guard l(f->m);
    EXPECT_EQ(f->stops, 1);
    EXPECT_NE(f->stop_thread, std::this_thread::get_id()) << "stopped on the interface thread";
  }
  // The same for the other toggles.
  a.update(msg::ToggleExtra{Extra::Ndi});
  ASSERT_EQ(a.extras.size(), 1u);
  const auto ndi = a.extras.begin()->second;
  a.update(msg::ToggleExtra{Extra::Ndi});
  EXPECT_EQ(listed(ndi), 0u);
  a.finish_stops();
  EXPECT_EQ(made.back()->stops, 1);
  EXPECT_NE(made.back()->stop_thread, std::this_thread::get_id());
}

// A fake output does not reach Stopped by itself, so the test decides when the file counts as
// finished. Asking for the stop, and three ticks after it, must show nothing; the notice comes
// with the tick that sees Stopped.
TEST_F(Handling, RecordingSavedOnlyWhenItsStopEndedStopped) {
  auto& a = start();
  a.update(msg::ToggleRecord{});
  ASSERT_TRUE(a.recording);
  const auto id = *a.recording;
  // Clears the notice shown when recording began, so any notice found later is a new one.
  a.notice.reset();
  a.update(msg::ToggleRecord{});
  a.finish_stops();
  EXPECT_EQ(listed(id), 0u);
  for (int i = 0; i < 3; ++i) a.update(msg::Tick{});
  EXPECT_FALSE(a.notice) << "saved while its file is still being finished";
  made[0]->set_state(OutputStatus::State::Stopped);
  a.update(msg::Tick{});
  EXPECT_EQ(notice(), "Recording saved");
  EXPECT_TRUE(a.stopping.empty()) << "a stopped output is kept";

  a.update(msg::ToggleRecord{});
  a.update(msg::ToggleRecord{});
  a.finish_stops();
  a.notice.reset();
  {
    std::lock_guard l(made[1]->m);
    // The second recording ends as failed instead of Stopped. The next tick must raise the error
    // banner and leave the notice empty.
    made[1]->st = OutputStatus::failed("disk full");
  }
  a.update(msg::Tick{});
  EXPECT_FALSE(a.notice) << "a failed stop reported as saved";
  EXPECT_EQ(a.error, "Output stopped: disk full");
}

// One press starts three destinations, and two are refused. The notice numbers them from 1, so
// indexes 0 and 3 appear as Destination 1 and Destination 4, while the working one at index 1 is
// left out. The keys must not show up in the text.
TEST_F(Handling, EveryFailedDestinationOfOnePressIsNamed) {
  auto& a = start();
  a.settings.destinations[0] = {true, settings::Platform::YouTube, "bad://one", "secret-one"};
  a.settings.destinations[1] = {true, settings::Platform::CustomRtmp, "rtmp://good/live", "k"};
  a.settings.destinations[3] = {true, settings::Platform::Kick, "bad://four", "secret-four"};
  a.update(msg::OpenStream{});
  a.update(msg::ToggleStream{});
  EXPECT_EQ(a.stream_outputs.size(), 1u);
  // One stream that did start is enough for the dialog to close.
  EXPECT_FALSE(a.dialog);
  const std::string n = notice();
  EXPECT_TRUE(n.starts_with("Output stopped: ")) << n;
  EXPECT_NE(n.find("Destination 1 (YouTube)"), std::string::npos) << n;
  EXPECT_NE(n.find("Destination 4 (Kick)"), std::string::npos) << n;
  EXPECT_EQ(n.find("Destination 2"), std::string::npos) << n;
  EXPECT_EQ(n.find("secret"), std::string::npos) << n;
}

TEST_F(Handling, AnAddressWithNothingAfterTheSchemeAddsNothing) {
  struct Case {
    std::string text;
    bool blank;
  } cases[] = {{"", true},         {"   ", true},         {"https://", true},       {" rtmp://  ", true},
               {"srt://x", false}, {"rtmp://a/b", false}, {"192.0.2.1/app", false}, {"://", true}};
  for (const auto& c : cases) EXPECT_EQ(blank_address(c.text), c.blank) << "'" << c.text << "'";

  auto& a = start();
  // Compared with the count later, because boot already made inputs of its own.
  const size_t before = a.engine->inputs().size();
  a.update(msg::OpenAddInput{});
  a.update(msg::AddKindChosen{AddKind::Browser});  // pre-filled "https://"
  a.update(msg::AddBrowser{});
  EXPECT_EQ(a.engine->inputs().size(), before);
  ASSERT_TRUE(a.dialog) << "the dialog closed on a bare scheme";
  a.update(msg::AddKindChosen{AddKind::Stream});
  a.update(msg::AddUrlChanged{" srt:// "});
  a.update(msg::AddStream{});
  EXPECT_EQ(a.engine->inputs().size(), before);
  a.update(msg::AddUrlChanged{"srt://cam:9000"});
  a.update(msg::AddStream{});
  EXPECT_EQ(a.engine->inputs().size(), before + 1);
  EXPECT_FALSE(a.dialog);
}

// The dialog edits a draft taken when it opened. Applying must copy just the fields its pages own;
// copying the whole draft would undo the key, the enabled flag and the 250 ms set meanwhile.
TEST_F(Handling, ApplyTakesOnlyThePagesFields) {
  auto& a = start();
  a.update(msg::OpenSettings{});
  a.update(msg::SettingsChanged{settings_field::Bitrate{6000}});
  a.update(msg::SettingsChanged{settings_field::NdiName{"Desk"}});
  a.update(msg::SettingsChanged{settings_field::RemotePassword{"pw"}});
  // Meanwhile, outside the dialog's draft:
  a.update(msg::DestinationChanged{1, destination_field::Key{"typed-meanwhile"}});
  a.update(msg::DestinationChanged{1, destination_field::Enabled{true}});
  a.update(msg::SetTransitionMs{250});
  a.update(msg::SettingsApply{});
  EXPECT_FALSE(a.dialog);
  EXPECT_EQ(a.settings.bitrate_kbps, 6000u);
  EXPECT_EQ(a.settings.ndi_name, "Desk");
  EXPECT_EQ(a.settings.remote.password, "pw");
  EXPECT_EQ(a.settings.destinations[1].key, "typed-meanwhile");
  EXPECT_TRUE(a.settings.destinations[1].enabled);
  EXPECT_EQ(a.settings.transition_ms, 250u);
  // Read back from disk, to show that the file received both the draft's fields and the ones
  // changed outside it.
  const auto saved = settings::load_settings_from(dir / "studio-settings.json").settings;
  EXPECT_EQ(saved.destinations[1].key, "typed-meanwhile");
  EXPECT_EQ(saved.bitrate_kbps, 6000u);
}

// Each typed letter is a change, so writes are put off and gathered. Closing the dialog and
// confirming quit both write what is waiting without regard to the delay.
TEST_F(Handling, DestinationEditsAreWrittenPrivatelyAtMostOnceASecond) {
  auto& a = start();
  const fs::path file = dir / "studio-settings.json";
  a.update(msg::OpenStream{});
  for (const char* k : {"s", "se", "sec", "secr"})
    a.update(msg::DestinationChanged{0, destination_field::Key{k}});
  EXPECT_FALSE(fs::exists(file)) << "typing wrote at once";
  ASSERT_TRUE(a.save_due);
  EXPECT_LE(*a.save_due - Steady::now(), std::chrono::seconds(1));
  a.update(msg::CloseDialog{});  // closing writes at once
  ASSERT_TRUE(fs::exists(file));
  // Masked with perms::all and compared for equality, so any extra bit for group or others fails
  // the test.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(settings::load_settings_from(file).settings.destinations[0].key, "secr");
  a.update(msg::DestinationChanged{0, destination_field::Key{"at-quit"}});
  a.update(msg::QuitConfirmed{});  // quitting writes at once
  EXPECT_EQ(settings::load_settings_from(file).settings.destinations[0].key, "at-quit");
}

// The parent of the settings path is a regular file, so no write there can succeed. Loading finds
// no settings file, which is not a problem, and so saving stays enabled.
TEST_F(Handling, AFailedSettingsSaveIsLoggedAndShownWithoutTheKey) {
  std::ofstream(dir / "a-file") << "x";
  auto& a = start(dir / "a-file" / "studio-settings.json");  // its folder is a file
  tavlin_test::LogCapture log("tavlin_1");
  a.update(msg::DestinationChanged{0, destination_field::Key{"sk-hidden"}});
  // The key alone would only be scheduled; switching the destination on saves at once and brings
  // out the failure.
  a.update(msg::DestinationChanged{0, destination_field::Enabled{true}});
  EXPECT_FALSE(notice().empty()) << "the failed save was not shown";
  EXPECT_TRUE(log.contains("saving settings")) << log.text();
  EXPECT_FALSE(log.contains("sk-hidden"));
  EXPECT_EQ(notice().find("sk-hidden"), std::string::npos);
}

}  // namespace
}  // namespace tavlin_1
