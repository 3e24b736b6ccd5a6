/*
 * Sends messages to App::update and checks what comes of them in the engine, the settings file,
 * the notice and the returned tasks. Settings are saved in the background, so a test calls
 * settings::wait_saves before it looks at the file or expects a failed save to be known. Results
 * of background work reach the notice on msg::Tick, and the app's clock moves only when a test
 * changes now. No file dialog is opened: answer() takes the request out of the task and builds the
 * message a user's choice would post.
 */
#include "tavlin_replay/app/app.hpp"

#include <fstream>
#include <sstream>

#include "app_fixture.hpp"
#include "tavlin_media/frame.hpp"
#include "tavlin_test/wait.hpp"

namespace tavlin_3::app {
namespace {

using namespace std::chrono_literals;
namespace kinds = tavlin_media::input::kinds;

std::vector<uint64_t> ids_of(const App& app) { return app.list_ids(false); }

// The message a file-dialog task posts for `paths`, and the request.
std::pair<tavlin_ui::FileRequest, Message> answer(Task task, std::vector<fs::path> paths) {
  auto commands = std::move(task).take();
  EXPECT_EQ(commands.size(), 1u);
  // at() throws on an empty command list, so a task without commands fails the test instead of
  // reading past the end.
  auto* pick = std::get_if<tavlin_ui::command::PickFiles<Message>>(&commands.at(0));
  if (!pick) {
    ADD_FAILURE() << "not a file dialog";
    return {};
  }
  // Empty paths stand for a dialog closed without a choice; the export test below gets nullopt
  // from them.
  return {pick->request, pick->chosen(std::move(paths))};
}

TEST_F(AppTest, FirstStartWritesNothingAndShowsDefaults) {
  auto app = boot();
  EXPECT_EQ(app->channel, 0u);
  EXPECT_TRUE(app->saved.two_channels);
  EXPECT_EQ(app->monitor_serial, UINT64_MAX);
  EXPECT_FALSE(app->dialog);
  EXPECT_EQ(app->mode(0).text, "LIVE");
  // Without the wait, a save still on its way would go unnoticed and the file would seem absent.
  settings::wait_saves();
  EXPECT_FALSE(fs::exists(settings_file()));
}

TEST_F(AppTest, SelectChannelFollowsTheTwoChannelSwitch) {
  auto app = boot();
  app->update(msg::SelectChannel{1});
  EXPECT_EQ(app->channel, 1u);
  app->saved.two_channels = false;
  // Back to channel 0 first, so that the next message has to be refused for the channel to end at
  // 0.
  app->update(msg::SelectChannel{0});
  app->update(msg::SelectChannel{1});
  EXPECT_EQ(app->channel, 0u);
}

TEST_F(AppTest, WheelAndStepMoveFramesAndStopAtTheStart) {
  auto app = boot();
  stored_camera(*app, "cam");
  app->update(msg::Wheel{0.0f});
  EXPECT_TRUE(app->engine->play_state(0).live);
  // Only the direction counts, not the amount: 0.5 goes one frame back, from 998 to 997, and -3
  // below goes one forward.
  app->update(msg::Wheel{0.5f});
  replay::PlayState s = app->engine->play_state(0);
  EXPECT_FALSE(s.live);
  EXPECT_DOUBLE_EQ(s.position, 997.0);
  app->update(msg::Wheel{-3.0f});
  EXPECT_DOUBLE_EQ(app->engine->play_state(0).position, 998.0);  // wheel down: one forward
  {
    // The position is engine state shared under the channel's lock, so the test takes it too.
    std::lock_guard lock(app->engine->shared()->channel_locks[0]);
    app->engine->shared()->channels[0].position = 4.0;
  }
  // 4 - 10 would be -6; the step stops at 0.
  app->update(msg::Step{-10});
  EXPECT_DOUBLE_EQ(app->engine->play_state(0).position, 0.0);
}

TEST_F(AppTest, ExportReelTakesTheSelectionElseTheWholeList) {
  auto app = boot();
  // With no moments the task is empty: no file dialog opens and the notice tells why.
  Task none = app->update(msg::ExportReel{});
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(notice(*app), "No moments to play.");

  stored_camera(*app, "cam");
  for (int i = 0; i < 3; ++i) app->update(msg::SaveLast{2});
  const std::vector<uint64_t> all = ids_of(*app);
  ASSERT_EQ(all.size(), 3u);
  auto [request, reply] = answer(app->update(msg::ExportReel{}), {"/x/reel.mp4"});
  EXPECT_EQ(request.kind, tavlin_ui::FileDialogKind::SaveFile);
  EXPECT_TRUE(request.suggested_name.starts_with("tavlin-highlights-")) << request.suggested_name;
  EXPECT_TRUE(request.suggested_name.ends_with(".mp4"));
  // Nothing is selected, so the reply carries the whole list.
  EXPECT_EQ(reply, Message(msg::ExportReelTo{all, "/x/reel.mp4"}));

  // The last is selected before the first, so the check below can tell list order from the order
  // of the clicks.
  app->update(msg::SelectEvent{all[2], true});
  app->update(msg::SelectEvent{all[0], true});
  auto [r2, selected] = answer(app->update(msg::ExportReel{}), {});
  EXPECT_EQ(selected, Message(msg::ExportReelTo{{all[0], all[2]}, std::nullopt}));  // list order
}

TEST_F(AppTest, SavingTellsWhatHappened) {
  auto low = boot({.available_memory = [] { return uint64_t(1000); }});
  low->update(msg::SaveEvent{});
  EXPECT_EQ(notice(*low), "Nothing recorded yet.");
  stored_camera(*low, "cam");
  low->update(msg::SaveEvent{});  // 241 ticks do not fit in 500 bytes
  EXPECT_NE(notice(*low), "Nothing recorded yet.");
  EXPECT_NE(notice(*low).find("memory"), std::string::npos) << notice(*low);
  // A length of zero covers no ticks, so it gets the same notice as an empty store, in place of
  // the one about memory.
  low->update(msg::SaveLast{0});
  EXPECT_EQ(notice(*low), "Nothing recorded yet.");
  auto app = boot();
  stored_camera(*app, "cam");
  app->update(msg::SaveEvent{});
  EXPECT_EQ(notice(*app), "Moment saved");
  EXPECT_EQ(ids_of(*app).size(), 1u);
}

TEST_F(AppTest, OutputAddressWithoutSchemeRecordsMp4There) {
  auto app = boot();
  app->update(msg::AddCamera{add_choice::TestPattern{}});
  const fs::path file = config.path() / "channel-a.mp4";
  // The spaces around the path must be trimmed, or the file would not turn up under the name
  // checked at the end.
  app->update(msg::OutputUrl{"  " + file.string() + " ", 0});
  app->update(msg::ToggleOutput{0});
  ASSERT_TRUE(app->outputs[0]) << notice(*app);
  auto listed = app->engine->outputs();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, *app->outputs[0]);
  // Starting an output writes the addresses typed so far.
  settings::wait_saves();
  std::ifstream in(settings_file());
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("channel-a.mp4"), std::string::npos);
  // The engine has no thread, so these ticks are what feeds the recording.
  for (int i = 0; i < 30; ++i) app->engine->tick();
  app->update(msg::ToggleOutput{0});
  EXPECT_FALSE(app->outputs[0]);
  // The app forgets the output at once, but the engine finishes it in the background; the file is
  // checked only after the engine's list is empty.
  ASSERT_TRUE(tavlin_test::wait_for([&] { return app->engine->outputs().empty(); }, 10s));
  EXPECT_TRUE(fs::exists(file));
  EXPECT_GT(fs::file_size(file), 0u);
}

TEST_F(AppTest, ApplySettingsReplacesTheEngineOnlyWhenTheDraftDiffers) {
  auto app = boot();
  app->update(msg::AddCamera{add_choice::TestPattern{}});
  stored_camera(*app, "stored");
  app->update(msg::SaveLast{2});
  const uint64_t moment = ids_of(*app).at(0);
  app->update(msg::SelectEvent{moment, true});
  // Kept only to compare addresses; it must not be used after the second apply, which replaces the
  // engine.
  replay::ReplayEngine* before = app->engine.get();

  app->update(msg::OpenSettings{});
  // This switch is not part of the draft, so applying it changes the running engine and keeps its
  // moments and selection.
  app->update(msg::SettingsTwoChannels{false});
  app->update(msg::ApplySettings{});
  EXPECT_FALSE(app->dialog);
  EXPECT_EQ(app->engine.get(), before);
  EXPECT_FALSE(app->saved.two_channels);
  EXPECT_FALSE(app->engine->shared()->two_channels);
  EXPECT_EQ(ids_of(*app).size(), 1u);
  EXPECT_TRUE(app->selected.contains(moment));

  app->update(msg::OpenSettings{});
  auto draft = std::get<SettingsDialog>(*app->dialog).draft;
  draft.width = 1920;
  draft.height = 1080;
  app->update(msg::SettingsDraft{draft});
  app->update(msg::ApplySettings{});
  EXPECT_EQ(app->engine->settings().width, 1920u);
  EXPECT_EQ(app->saved.settings, draft);
  // The moments belonged to the replaced engine, so the selection that named them must go as well.
  EXPECT_TRUE(ids_of(*app).empty());
  EXPECT_TRUE(app->selected.empty());
  EXPECT_EQ(app->engine->cameras().size(), 2u);  // both added again, in order
  EXPECT_EQ(app->engine->cameras()[0].name, "Test pattern");
  EXPECT_EQ(app->engine->cameras()[1].name, "stored");
}

TEST_F(AppTest, DragMovesOnlyOntoAnotherMoment) {
  auto app = boot();
  stored_camera(*app, "cam");
  for (int i = 0; i < 3; ++i) app->update(msg::SaveLast{2});
  const auto ids = ids_of(*app);
  app->update(msg::DropOn{ids[2]});  // no drag on
  EXPECT_EQ(ids_of(*app), ids);
  app->update(msg::DragStart{ids[0]});
  // Dropping a moment on itself changes nothing and leaves the drag on, so the next drop still
  // works.
  app->update(msg::DropOn{ids[0]});
  EXPECT_EQ(ids_of(*app), ids);
  app->update(msg::DropOn{ids[2]});
  // The dragged moment takes the target's place: 0, 1, 2 with 0 dropped on 2 becomes 1, 2, 0.
  EXPECT_EQ(ids_of(*app), (std::vector<uint64_t>{ids[1], ids[2], ids[0]}));
  // A drop does not end the drag; only DragEnd clears it.
  EXPECT_EQ(app->dragging, ids[0]);
  app->update(msg::DragEnd{});
  EXPECT_FALSE(app->dragging);
}

TEST_F(AppTest, AddCameraDialogAndSound) {
  // The fixture's device callback reads these lists when asked, so they are filled before the
  // dialog opens.
  videos = {"USB Cam"};
  audios = {"Desk mic"};
  auto app = boot();
  app->update(msg::OpenAddCamera{});
  ASSERT_TRUE(app->dialog);
  EXPECT_EQ(std::get<AddCameraDialog>(*app->dialog), (AddCameraDialog{{"USB Cam"}, {"Desk mic"}, "", ""}));
  app->update(msg::AddMic{"Desk mic"});
  // Picking the "No sound" entry stores an empty name, which becomes nullopt in the camera's
  // source below.
  app->update(msg::AddMic{"No sound"});
  EXPECT_EQ(std::get<AddCameraDialog>(*app->dialog).mic, "");
  app->update(msg::AddCamera{add_choice::Camera{"USB Cam"}});
  EXPECT_FALSE(app->dialog);
  auto configs = app->engine->camera_configs();
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_EQ(configs[0].second, tavlin_media::SourceKind(kinds::Camera{"USB Cam", std::nullopt}));

  app->update(msg::OpenAddCamera{});
  app->update(msg::AddMic{"Desk mic"});
  // The same device may be added twice; this time it carries the microphone.
  app->update(msg::AddCamera{add_choice::Camera{"USB Cam"}});
  EXPECT_EQ(app->engine->camera_configs().at(1).second,
            tavlin_media::SourceKind(kinds::Camera{"USB Cam", std::string("Desk mic")}));

  // A blank stream address adds nothing; a trimmed one is added by name.
  app->update(msg::OpenAddCamera{});
  app->update(msg::AddUrl{"   "});
  app->update(msg::AddStream{});
  // The refused blank address leaves the dialog open for another try.
  EXPECT_TRUE(app->dialog);
  app->update(msg::AddUrl{" srt://127.0.0.1:9001 "});
  app->update(msg::AddStream{});
  // The trimmed address serves both as the camera's name and as the stream to open.
  EXPECT_EQ(app->engine->camera_configs().at(2),
            (std::pair<std::string, tavlin_media::SourceKind>{"srt://127.0.0.1:9001",
                                                              kinds::Stream{"srt://127.0.0.1:9001"}}));
  // The camera list is saved at each add.
  settings::wait_saves();
  EXPECT_TRUE(fs::exists(settings_file()));
}

TEST_F(AppTest, NoticeLastsFiveSecondsFromItsOwnSetting) {
  auto app = boot();
  app->notify("first");
  now += 4900ms;
  app->update(msg::Tick{});
  // A new notice starts its own five seconds; counted from the first one, it would be gone at the
  // next tick.
  app->notify("second");
  now += 4900ms;  // 9.8 s after the first
  app->update(msg::Tick{});
  EXPECT_EQ(notice(*app), "second");
  now += 100ms;  // exactly 5 s: still shown
  app->update(msg::Tick{});
  EXPECT_EQ(notice(*app), "second");
  now += 1ms;
  app->update(msg::Tick{});
  EXPECT_FALSE(app->notice);
}

TEST_F(AppTest, NineSavedCamerasStartAsEight) {
  settings::Saved nine;
  for (int i = 0; i < 9; ++i) nine.cameras.emplace_back("cam " + std::to_string(i), kinds::TestPattern{});
  fs::create_directories(settings_file().parent_path());
  nine.save_to(settings_file());
  // Boot loads this file, so it has to be complete before the app starts.
  settings::wait_saves();
  auto app = boot();
  EXPECT_EQ(app->engine->cameras().size(), 8u);
  app->update(msg::OpenAddCamera{});
  app->update(msg::AddCamera{add_choice::Screen{}});  // refused: the ninth
  EXPECT_EQ(notice(*app), "Up to eight cameras.");
  // The refusal still closes the dialog.
  EXPECT_FALSE(app->dialog);
  settings::wait_saves();
  EXPECT_EQ(settings::load_saved(settings_file()).cameras.size(), 8u);
}

TEST_F(AppTest, AFailedSaveReachesTheWindow) {
  auto app = boot();
  // The configuration folder cannot be made: its parent is a file.
  std::ofstream(config.path() / "plain-file") << "x";
  // Changed after boot, and the save below still meets it, so the settings path is looked up anew
  // rather than kept from the start.
  xdg.set((config.path() / "plain-file").string());
  app->update(msg::SetTransition{playlist::Transition::Cut});
  settings::wait_saves();
  // The failed save is picked up by a tick, not by the message that caused it.
  app->update(msg::Tick{});
  ASSERT_TRUE(app->notice);
  EXPECT_TRUE(notice(*app).starts_with("Settings not saved: ")) << notice(*app);
  EXPECT_GT(notice(*app).size(), std::string("Settings not saved: ").size());
  // Told once, not on every tick.
  now += 6s;
  // Six seconds is past the notice's life, so a failure reported again would show up here.
  app->update(msg::Tick{});
  EXPECT_FALSE(app->notice);
  xdg.set(config.string());
  // Once the folder can be made again, a save that works stays silent.
  app->update(msg::SetTransition{playlist::Transition::Fade});
  settings::wait_saves();
  app->update(msg::Tick{});
  EXPECT_FALSE(app->notice);
}

TEST_F(AppTest, ARefusedCacheRootIsANotice) {
  const fs::path open = config.path() / "open";
  fs::create_directories(open);
  // Set outright, since the umask would trim the mode create_directories gives. check_private_dir
  // refuses a folder others may write into (0777 & 022 is not zero), and its message must reach
  // the notice.
  fs::permissions(open, fs::perms::all);
  settings::Saved s;
  s.settings.disk = true;
  s.settings.cache_dir = open.string();
  fs::create_directories(settings_file().parent_path());
  s.save_to(settings_file());
  settings::wait_saves();
  // The refused folder does not stop the start; the app comes up and tells of it.
  auto app = boot();
  EXPECT_TRUE(notice(*app).starts_with("Could not use the disk cache")) << notice(*app);
  EXPECT_NE(notice(*app).find("open to other users"), std::string::npos);
}

TEST_F(AppTest, CopyTextWritesTheClipboard) {
  auto app = boot();
  // The clipboard is written by a returned command, so the test reads the text there and leaves
  // the real clipboard alone.
  Task task = app->update(msg::CopyText{"srt://127.0.0.1:9200"});
  auto commands = std::move(task).take();
  ASSERT_EQ(commands.size(), 1u);
  auto* copy = std::get_if<tavlin_ui::command::WriteClipboard>(&commands[0]);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->text, "srt://127.0.0.1:9200");
  EXPECT_EQ(notice(*app), "Copied");
}

TEST_F(AppTest, StillIsToldOnlyOnceWritten) {
  auto app = boot();
  {
    auto frame = tavlin_media::Frame::try_make(64, 36);
    ASSERT_TRUE(frame);
    std::lock_guard lock(app->engine->shared()->last_frames_lock);
    // No tick has run, so the picture to save is put in by hand, under the lock that guards it.
    app->engine->shared()->last_frames[0] = std::make_shared<const tavlin_media::Frame>(std::move(*frame));
  }
  auto [request, picked] = answer(app->update(msg::SaveStill{}), {config.path() / "still.png"});
  EXPECT_EQ(request.filter, (tavlin_ui::FileFilter{"PNG", {"png"}}));
  EXPECT_TRUE(request.suggested_name.starts_with("tavlin-replay-"));
  // The reply only starts the write; its result arrives with a later tick.
  app->update(std::move(picked));
  EXPECT_EQ(notice(*app).find("Saved to"), std::string::npos);  // not before the engine is done
  ASSERT_TRUE(tavlin_test::wait_for([&] {
    // Each try sends a tick, since that is what turns the finished write into a notice.
    app->update(msg::Tick{});
    return app->notice.has_value();
  }));
  EXPECT_EQ(notice(*app), "Saved to " + (config.path() / "still.png").string());
  EXPECT_TRUE(fs::exists(config.path() / "still.png"));
  // A still the engine cannot write shows its error (stills are PNG).
  app->update(msg::StillPicked{config.path() / "still.bmp"});
  ASSERT_TRUE(tavlin_test::wait_for([&] {
    app->update(msg::Tick{});
    // The clock stands still, so the earlier "Saved to" notice does not expire; wait until another
    // text replaces it.
    return app->notice && app->notice->first.find("Saved to") == std::string::npos;
  }));
  EXPECT_FALSE(notice(*app).empty());
}

TEST_F(AppTest, ListsAndSelection) {
  auto app = boot();
  stored_camera(*app, "cam");
  app->update(msg::SaveLast{2});
  const uint64_t first_list = app->engine->active_list();
  app->update(msg::SelectEvent{ids_of(*app)[0], true});
  app->update(msg::AddList{});
  // The new list becomes the active one, and a selection from the old list must not carry over.
  EXPECT_TRUE(app->selected.empty());
  EXPECT_NE(app->engine->active_list(), first_list);
  // Far more than fit: the count stops at 20 and the notice names the limit.
  for (int i = 0; i < 30; ++i) app->update(msg::AddList{});
  EXPECT_EQ(app->engine->lists().size(), 20u);
  EXPECT_EQ(notice(*app), "Up to 20 lists.");
  // The list is found by its id; the name is left empty here.
  app->update(msg::PickList{ListChoice{"", first_list}});
  EXPECT_EQ(app->engine->active_list(), first_list);
  app->update(msg::SetTags{ids_of(*app)[0], "goal, "});
  // The text is kept just as typed, with its comma and space, so that typing can go on.
  EXPECT_EQ(app->tag_edits.at(ids_of(*app)[0]), "goal, ");
  // Taken before the delete, because the list is empty afterwards and has no first id to read.
  const uint64_t id = ids_of(*app)[0];
  app->update(msg::DeleteEvent{id});
  EXPECT_FALSE(app->tag_edits.contains(id));
}

}  // namespace
}  // namespace tavlin_3::app
