/*
 * Drives an App with messages and checks what comes out: its own state, the engine's config, the
 * commands in the returned Task and what reaches a fake connection. The App sits on a CallEngine
 * built from the World's fakes, so the tests move the clock with world.advance and end streams or
 * recordings by setting an output's status. Server events go in directly through
 * handle_server_message. Changes that come from time or from the engine are mostly checked after a
 * Tick, which brings them into the App.
 */
#include "tavlin_call/app/app.hpp"

#include <gtest/gtest.h>

#include "../fakes.hpp"
#include "tavlin_call/network/signalling.hpp"
#include "tavlin_i18n/i18n.hpp"

namespace call::app {
namespace {

using namespace std::chrono_literals;
using test::FakeConnection;
using test::World;
namespace srv = call_server::server;
namespace cli = call_server::client;

// An App on an engine of fakes, with the test's clock and device lists.
struct AppTest : ::testing::Test {
  // Declared first and so destroyed last, since the engine and the App's clock use it.
  World world;
  std::vector<std::string> cams, mics;
  std::unique_ptr<App> app;
  engine::Shared* sh = nullptr;
  std::unique_ptr<FakeConnection> conn;

  // Replaces the App and its engine. `sh` and `conn` belong to the engine made here, so a test
  // that calls make again must not keep older copies of them.
  void make(CallConfig config = {}) {
    app.reset();
    auto e = std::make_unique<CallEngine>(std::move(config), world.deps());
    // Taken before the engine moves into the App. It is a plain pointer, good only until the next
    // make or TearDown.
    sh = e->shared().get();
    conn = std::make_unique<FakeConnection>(*sh);
    App::Options o;
    o.now = [this] { return world.now(); };
    // The lambda reads the fixture's vectors at each call, so a test that fills `cams` or `mics`
    // later changes what the next listing finds.
    o.list_devices = [this](std::string_view c) { return c == "Video/Source" ? cams : mics; };
    app = std::make_unique<App>(std::move(e), std::move(o));
  }
  void SetUp() override {
    tavlin_i18n::set_language("en");
    make();
  }
  // Ends the App while `conn` and `world` still exist; plain member destruction would drop `conn`
  // first.
  void TearDown() override { app.reset(); }

  Task send(Message m) { return app->update(std::move(m)); }
  // Feeds the event in as if the server had sent it. With the waiting room on, a test that needs
  // an admitted guest must switch it off first.
  void join(uint8_t slot, std::string name = "Ana") {
    network::handle_server_message(*sh, srv::GuestJoined{slot, std::move(name)});
  }
  std::optional<std::string> toast() const {
    return app->toast ? std::optional<std::string>(app->toast->text) : std::nullopt;
  }
  // Relay towards nothing: networking can start and restart without ports.
  static CallConfig relay() {
    CallConfig c;
    c.mode = settings::ServerMode::Relay;
    c.relay_url = "http://127.0.0.1:1";
    return c;
  }
};

// Finds the text in the returned commands, so the system clipboard is not touched. Empty if the
// task holds no such command.
std::optional<std::string> clipboard(const Task& task) {
  for (const auto& c : task.commands())
    if (auto* w = std::get_if<tavlin_ui::command::WriteClipboard>(&c)) return w->text;
  return std::nullopt;
}

TEST_F(AppTest, CopyPutsTheExactLinkOnTheClipboardAndTheToastLeavesAfterFourSeconds) {
  std::string link = app->slots[4].link;
  ASSERT_NE(link.find("s=4&t="), std::string::npos);
  Task task = send(msg::Copy{link});
  EXPECT_EQ(clipboard(task), std::optional<std::string>(link));
  EXPECT_EQ(toast(), std::optional<std::string>("Copied"));
  world.advance(4s);
  // A toast leaves on a Tick and not by itself, so each check needs the clock moved and then a
  // Tick.
  send(msg::Tick{});
  EXPECT_TRUE(app->toast) << "4 s exactly still shows";
  world.advance(1ms);
  send(msg::Tick{});
  EXPECT_FALSE(app->toast);
}

TEST_F(AppTest, MessagesThatShowAToast) {
  struct Case {
    Message message;
    std::string toast;
  };
  // Messages count slots from zero and the texts count guests from one: slot 2 is guest 3.
  const Case cases[] = {
      {msg::NewLink{2}, "New link for guest 3"},
      {msg::MuteGuestMic{0}, "Asked guest 1 to turn off their microphone"},
  };
  for (const auto& c : cases) {
    // Without this, a message that shows nothing could pass on the toast of the case before it.
    app->toast.reset();
    Task task = send(c.message);
    EXPECT_EQ(toast(), std::optional<std::string>(c.toast));
    EXPECT_TRUE(task.empty());
  }
}

TEST_F(AppTest, NewLinkChangesTheLinkTheQrDialogShows) {
  std::string before = app->slots[2].link;
  send(msg::NewLink{2});
  send(msg::ShowQr{2});
  auto* qr = std::get_if<dialog::Qr>(&*app->dialog);
  ASSERT_TRUE(qr);
  EXPECT_NE(qr->link, before);
  // Up to the token both links are the same, so the room and the slot number survive and only the
  // token is new.
  EXPECT_EQ(qr->link.substr(0, qr->link.find("&t=")), before.substr(0, before.find("&t=")));
  EXPECT_GT(qr->picture->width, 64u);
}

TEST_F(AppTest, PortTextsAreKeptAsTypedAndReadOnSave) {
  struct Case {
    std::string text;
    uint16_t port;
  };
  // A number outside 1024 to 65000 is moved to the nearer end, so "80" gives 1024 and "65535"
  // gives 65000. "70000" does not fit 16 bits and, like an empty or mixed text, leaves the live
  // 5000 in place.
  const Case cases[] = {{" 8443 ", 8443}, {"80", 1024},   {"70000", 5000},  {"65535", 65000},
                        {"", 5000},       {"12ab", 5000}, {" 9000\t", 9000}};
  for (const auto& c : cases) {
    CallConfig live = app->engine->config();
    // Both ports go back to 5000 for each case, so a kept port cannot be mistaken for the result
    // of the previous case.
    live.port = 5000;
    live.srt_base_port = 5000;
    app->engine->update_config(live);
    send(msg::OpenSettings{});
    send(msg::Setting{field::Port{c.text}});
    send(msg::Setting{field::SrtFirstPort{c.text}});
    auto& s = std::get<dialog::Settings>(*app->dialog);
    EXPECT_EQ(s.port_text, c.text) << "the field keeps what was typed";
    // The typed text sits beside the working copy and is turned into a number only on Save.
    EXPECT_EQ(s.working.port, 5000);
    // The networking start that Save makes in Local mode is not wanted here.
    s.working.mode = settings::ServerMode::Relay;
    s.working.relay_url = "http://127.0.0.1:1";
    send(msg::SaveSettings{});
    EXPECT_EQ(app->engine->config().port, c.port) << "'" << c.text << "'";
    EXPECT_EQ(app->engine->config().srt_base_port, c.port) << "'" << c.text << "'";
    app->engine->halt_network(false);
  }
}

TEST(ReadPort, Table) {
  struct Case {
    const char* text;
    std::optional<uint16_t> port;
  };
  // Shows the line between clamping and refusing: 65001 still fits 16 bits and becomes 65000,
  // while 65536 does not and gives nothing. Outer blanks are ignored, but a sign or an inner blank
  // makes the text invalid.
  for (Case c :
       {Case{"8443", 8443}, Case{" 8443 ", 8443}, Case{"1023", 1024}, Case{"0", 1024}, Case{"65000", 65000},
        Case{"65001", 65000}, Case{"65536", std::nullopt}, Case{"-1", std::nullopt},
        Case{"+80", std::nullopt}, Case{"8 443", std::nullopt}, Case{" ", std::nullopt}})
    EXPECT_EQ(read_port(c.text), c.port) << c.text;
}

TEST_F(AppTest, SavingTheTurnPasswordRestartsNetworkingAndTheFirstPortOnlyTheOutputs) {
  make(relay());
  app->engine->start_network();
  conn = std::make_unique<FakeConnection>(*sh);
  // With the waiting room off the guest is admitted on joining and gets an SRT output, the one
  // counted below.
  app->engine->set_waiting_room(false);
  join(0);
  ASSERT_EQ(world.output_count(), 1u);
  auto output = world.output(0);
  // Serves as a marker: a networking restart would replace this status, so finding Online after
  // the first Save shows that only the outputs were restarted.
  sh->set_status(engine::status::Online{});  // stands for a live hub connection

  send(msg::OpenSettings{});
  send(msg::Setting{field::SrtFirstPort{"9101"}});
  send(msg::SaveSettings{});
  EXPECT_TRUE(std::holds_alternative<engine::status::Online>(app->engine->status())) << "networking kept";
  EXPECT_TRUE(output->stopping()) << "SRT outputs restarted";
  EXPECT_EQ(app->engine->config().srt_base_port, 9101);

  send(msg::OpenSettings{});
  // The blank at the end is deliberate; it shows that the password is not trimmed the way port
  // texts are.
  send(msg::Setting{field::TurnPass{"secret "}});
  send(msg::SaveSettings{});
  EXPECT_FALSE(std::holds_alternative<engine::status::Online>(app->engine->status()))
      << "networking restarted";
  EXPECT_EQ(app->engine->config().turn_pass, "secret ") << "texts as typed";
  EXPECT_FALSE(app->dialog);
}

TEST_F(AppTest, WaitingRoomChangedWhileTheDialogIsOpenSurvivesSaveAndCancelAppliesNothing) {
  make(relay());
  send(msg::OpenSettings{});
  // This goes to the engine at once, while the dialog's working copy was taken earlier. Save must
  // therefore not write the older value back over it.
  send(msg::WaitingRoom{false});
  send(msg::Setting{field::FullHd{true}});
  send(msg::SaveSettings{});
  EXPECT_FALSE(app->engine->config().waiting_room);
  EXPECT_TRUE(app->engine->config().full_hd);

  // The whole config is compared after Cancel, so a leak from one of the four edits below would
  // show.
  CallConfig before = app->engine->config();
  send(msg::OpenSettings{});
  send(msg::Setting{field::Mode{settings::ServerMode::Local}});
  send(msg::Setting{field::Port{"9999"}});
  send(msg::Setting{field::TurnUrl{"turn:x:3478"}});
  send(msg::RecordFolderPicked{"/tmp/elsewhere"});
  EXPECT_EQ(std::get<dialog::Settings>(*app->dialog).working.record_dir, "/tmp/elsewhere");
  send(msg::CloseDialog{});  // Cancel, ✕ and the backdrop all send this
  EXPECT_EQ(app->engine->config(), before);
  EXPECT_FALSE(app->dialog);
}

TEST_F(AppTest, MessagesForADialogThatIsNotOpenAreIgnored) {
  send(msg::OpenChat{1});
  // Sent twice, first with the chat dialog open and then with none, since both a wrong dialog and
  // a missing one must be handled.
  const Message stray[] = {msg::Setting{field::Port{"9000"}}, msg::Setting{field::FullHd{true}},
                           msg::RenameInput{"x"}, msg::RecordFolderPicked{"/x"}};
  for (const auto& m : stray) send(m);
  EXPECT_EQ(std::get<dialog::Chat>(*app->dialog).input, "");
  send(msg::CloseDialog{});
  CallConfig before = app->engine->config();
  for (const auto& m : stray) send(m);
  send(msg::ChatInput{"hello"});
  send(msg::SendChat{});
  send(msg::RenameSave{});
  send(msg::SaveSettings{});
  EXPECT_FALSE(app->dialog);
  EXPECT_EQ(app->engine->config(), before);
  EXPECT_TRUE(app->engine->chat(1).empty());
  EXPECT_TRUE(conn->take().empty());
}

TEST_F(AppTest, SaveAndRenameSaveCloseAnyDialogButApplyOnlyTheirOwn) {
  send(msg::OpenRename{3});
  send(msg::RenameInput{"Reporter"});
  // Save belongs to the settings dialog, so here it only closes the rename dialog and slot 3 stays
  // unnamed.
  send(msg::SaveSettings{});
  EXPECT_FALSE(app->dialog);
  EXPECT_EQ(app->engine->config().slot_settings[3].name, "");
  send(msg::OpenRename{3});
  send(msg::RenameInput{"Reporter"});
  send(msg::RenameSave{});
  EXPECT_EQ(app->engine->config().slot_settings[3].name, "Reporter");
  send(msg::OpenRename{3});
  EXPECT_EQ(std::get<dialog::Rename>(*app->dialog).text, "Reporter");
}

// The time between press and release decides: up to 400 ms is a click that toggles, and longer
// means talking only while held. The fake clock makes the limit exact.
TEST_F(AppTest, TalkHeldLongTalksWhileHeldAClickTogglesAndAnotherGuestTakesIt) {
  join(1);
  join(2);
  // Held 1 s: talks only while held.
  send(msg::TalkPress{1});
  EXPECT_EQ(app->engine->talkback(), std::optional<uint8_t>(1));
  world.advance(1s);
  send(msg::TalkRelease{1});
  EXPECT_FALSE(app->engine->talkback());
  // 400 ms exactly is still a click.
  send(msg::TalkPress{1});
  world.advance(400ms);
  send(msg::TalkRelease{1});
  EXPECT_EQ(app->engine->talkback(), std::optional<uint8_t>(1));
  // Another guest's talk moves talkback; a click there, then a second
  // click, turns it off.
  send(msg::TalkPress{2});
  // No time passes between press and release, so this is a click and talkback stays with guest 2.
  send(msg::TalkRelease{2});
  EXPECT_EQ(app->engine->talkback(), std::optional<uint8_t>(2));
  send(msg::TalkPress{2});
  // Guest 2 was already on, so even after a 2 s hold the release turns talkback off.
  world.advance(2s);
  send(msg::TalkRelease{2});
  EXPECT_FALSE(app->engine->talkback());
  EXPECT_FALSE(app->talk_press);
}

TEST_F(AppTest, SendChatWithBlanksSendsNothingAndClearsTheInput) {
  join(0);
  send(msg::OpenChat{0});
  // Empties what joining and opening the chat may have sent, so the later checks see only the
  // chat's own messages.
  conn->take();
  send(msg::ChatInput{"  \t "});
  send(msg::SendChat{});
  EXPECT_EQ(std::get<dialog::Chat>(*app->dialog).input, "");
  EXPECT_TRUE(app->chat_lines.empty());
  EXPECT_TRUE(conn->take().empty());
  // Markup in the text must come back unchanged as plain characters.
  send(msg::ChatInput{"hello <b>x</b>"});
  send(msg::SendChat{});
  ASSERT_EQ(app->chat_lines.size(), 1u);
  EXPECT_TRUE(app->chat_lines[0].from_host);
  EXPECT_EQ(app->chat_lines[0].text, "hello <b>x</b>");
  EXPECT_EQ(conn->take().size(), 1u);
}

TEST_F(AppTest, OpenChatShowsGuestLinesWithinATickAndKeepsUnreadAtZero) {
  network::handle_server_message(*sh, srv::Chat{6, "first"});
  send(msg::Tick{});
  EXPECT_EQ(app->slots[6].unread, 1u);
  send(msg::OpenChat{6});
  EXPECT_EQ(app->chat_lines.size(), 1u);
  network::handle_server_message(*sh, srv::Chat{6, "second"});
  send(msg::Tick{});
  ASSERT_EQ(app->chat_lines.size(), 2u);
  EXPECT_EQ(app->chat_lines[1].text, "second");
  // Read from the engine and not from the App's copy, to show that the open chat also clears the
  // count at its source.
  EXPECT_EQ(app->engine->slots()[6].unread, 0u);
}

TEST_F(AppTest, RecordingSavedOnlyForACompleteFileAndAFailedSlotRecordsAgain) {
  app->engine->set_waiting_room(false);
  join(0);
  send(msg::Tick{});
  send(msg::ToggleRecord{0});
  // Output 0 is the guest's SRT output and output 1 the recording. The count includes ended
  // outputs, so later recordings get 2 and 3.
  ASSERT_EQ(world.output_count(), 2u);
  auto rec = world.output(1);
  send(msg::Tick{});
  ASSERT_TRUE(app->slots[0].recording_for);
  send(msg::ToggleRecord{0});
  send(msg::Tick{});
  EXPECT_FALSE(app->toast) << "the file is still being written";
  // The second toggle only asks for the stop. The toast has to wait for this status, which says
  // that the file is finished.
  rec->set({engine::OutputStatus::State::Stopped, ""});
  send(msg::Tick{});
  EXPECT_EQ(toast(), std::optional<std::string>("Recording saved"));

  // A recording that fails while running: the button records again.
  app->toast.reset();
  send(msg::ToggleRecord{0});
  auto failed = world.output(2);
  failed->set(engine::OutputStatus::failed("mux: disk full"));
  send(msg::Tick{});
  EXPECT_FALSE(app->slots[0].recording_for);
  EXPECT_EQ(app->slots[0].record_error, std::optional<std::string>("mux: disk full"));
  // The failed recording no longer shows as running, so this toggle starts a new one and the count
  // goes from 3 to 4.
  send(msg::ToggleRecord{0});
  EXPECT_EQ(world.output_count(), 4u);
  send(msg::Tick{});
  EXPECT_TRUE(app->slots[0].recording_for);
  EXPECT_FALSE(app->toast);

  // A stopped recording that ends failed: no toast, its text on the card.
  send(msg::ToggleRecord{0});
  world.output(3)->set(engine::OutputStatus::failed("mux: file truncated"));
  send(msg::Tick{});
  EXPECT_FALSE(app->toast);
  EXPECT_EQ(app->slots[0].record_error, std::optional<std::string>("mux: file truncated"));
}

TEST_F(AppTest, RecordAllStopsAllWhileAnySlotHoldsARecordingEvenAFailedOne) {
  app->engine->set_waiting_room(false);
  join(0);
  join(1);
  send(msg::RecordAll{});
  ASSERT_EQ(world.output_count(), 4u);  // two SRT outputs, two recordings
  auto a = world.output(2), b = world.output(3);
  a->set(engine::OutputStatus::failed("broke"));
  send(msg::Tick{});
  // One recording has failed and one still runs. This must stop them and start nothing, so the
  // count stays at 4.
  send(msg::RecordAll{});
  EXPECT_TRUE(b->stopping());
  EXPECT_FALSE(app->engine->any_recording());
  EXPECT_EQ(world.output_count(), 4u);
  // With no recording held, both guests are recorded again: 4 + 2 = 6.
  send(msg::RecordAll{});
  EXPECT_EQ(world.output_count(), 6u) << "none held: records every admitted guest";
}

TEST_F(AppTest, MicrophoneNoneIsTheFirstEntryNotAName) {
  send(msg::Microphone{std::string("No microphone")});  // a device may have any name
  EXPECT_EQ(app->engine->config().microphone, std::optional<std::string>("No microphone"));
  // Only an empty optional means no microphone; the same words as a string are taken as a device
  // name.
  send(msg::Microphone{std::nullopt});
  EXPECT_FALSE(app->engine->config().microphone);
}

TEST_F(AppTest, VolumeMovesWithoutSavingAndReachesTheTop) {
  send(msg::Volume{3, 1.4f});
  EXPECT_FLOAT_EQ(app->engine->config().volumes[3], 1.4f);
  // A request for 3.0 leaves slot 3 at 1.4.
  send(msg::Volume{3, 3.0f});
  EXPECT_FLOAT_EQ(app->engine->config().volumes[3], 1.4f);
}

TEST_F(AppTest, ReturnSourcesAndAddress) {
  struct Case {
    Message message;
    tavlin_media::SourceKind kind;
  };
  namespace k = tavlin_media::input::kinds;
  const Case cases[] = {
      {msg::ReturnPreset{choice::Screen{}}, k::Screen{}},
      {msg::ReturnPreset{choice::Color{}}, k::Color{{20, 40, 90, 255}}},
      {msg::ReturnPreset{choice::Camera{"Cam A"}}, k::Camera{"Cam A", std::nullopt}},
      {msg::ReturnPreset{choice::TestPattern{}}, k::TestPattern{}},
  };
  // The cases run on one App, so each choice must also replace the source set by the one before.
  for (const auto& c : cases) {
    send(c.message);
    EXPECT_EQ(app->engine->config().return_source, c.kind);
  }
  // The blanks around the address are dropped for the source but kept in the text field.
  send(msg::ReturnUrl{"  srt://127.0.0.1:9100 "});
  send(msg::UseReturnUrl{});
  EXPECT_EQ(app->engine->config().return_source, tavlin_media::SourceKind(k::Stream{"srt://127.0.0.1:9100"}));
  EXPECT_EQ(app->return_address, "  srt://127.0.0.1:9100 ") << "the field keeps the text";
  // A blank address is ignored, so the stream chosen above stays in the config.
  send(msg::ReturnUrl{"   "});
  send(msg::UseReturnUrl{});
  EXPECT_EQ(app->engine->config().return_source, tavlin_media::SourceKind(k::Stream{"srt://127.0.0.1:9100"}));
}

TEST_F(AppTest, EngineNoticesBecomeProblemToasts) {
  // The notice waits in the shared state until a Tick turns it into a toast with "Problem: " in
  // front.
  sh->notice("save settings: disk full");
  send(msg::Tick{});
  EXPECT_EQ(toast(), std::optional<std::string>("Problem: save settings: disk full"));
}

TEST_F(AppTest, DevicesAreListedAgainUntilBothListsHoldSomething) {
  EXPECT_TRUE(app->cameras.empty());
  cams = {"Cam A"};
  send(msg::Tick{});
  EXPECT_EQ(app->cameras, cams);
  mics = {"Mic A"};
  // The microphone list was still empty after the first Tick, so the App lists again. From here
  // both lists hold something and the later "Cam B" is not picked up.
  send(msg::Tick{});
  EXPECT_EQ(app->microphones, mics);
  cams = {"Cam B"};
  send(msg::Tick{});
  EXPECT_EQ(app->cameras, std::vector<std::string>{"Cam A"}) << "full lists are left alone";
}

TEST_F(AppTest, LanguageOpeningFocusesTheSearchAndPickFolderAsksForAFolder) {
  Task open = send(msg::Language{tavlin_ui::language_message::Toggle{}});
  ASSERT_EQ(open.commands().size(), 1u);
  auto* focus = std::get_if<tavlin_ui::command::FocusWidget>(&open.commands()[0]);
  ASSERT_TRUE(focus);
  EXPECT_EQ(focus->id, "tavlin-language-search");
  Task pick = send(msg::PickRecordFolder{});
  ASSERT_EQ(pick.commands().size(), 1u);
  auto* files = std::get_if<tavlin_ui::command::PickFiles<Message>>(&pick.commands()[0]);
  ASSERT_TRUE(files);
  EXPECT_EQ(files->request.kind, tavlin_ui::FileDialogKind::PickFolder);
  EXPECT_EQ(files->request.title, "");
  // An empty choice, as after a cancelled dialog, must give a message without a path.
  Message none = files->chosen({});
  EXPECT_FALSE(std::get<msg::RecordFolderPicked>(none).path);
}

TEST_F(AppTest, ToggleServerStartsAndStopsNetworking) {
  make(relay());
  EXPECT_FALSE(app->network_running);
  // The first toggle starts networking and the second stops it; relay settings keep the start from
  // opening ports.
  send(msg::ToggleServer{});
  EXPECT_TRUE(app->network_running);
  send(msg::ToggleServer{});
  EXPECT_FALSE(app->network_running);
}

}  // namespace
}  // namespace call::app
