/*
 * Runs a CallEngine on the fake peers, inputs, outputs and clock of a World and checks what it
 * sends, keeps and shows. Server messages and guest payloads enter through free functions on the
 * engine's Shared state, host actions through the engine's own methods. Results are read from the
 * messages a FakeConnection collected, from the World's lists of peers and outputs, and from the
 * slot information. Taking messages empties the collection, so tests take once after the setup to
 * see only what the next action sends. Changes that depend on time need the clock advanced first
 * and housekeeping called after it.
 */
#include "tavlin_call/engine/call_engine.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "../fakes.hpp"
#include "tavlin/files.hpp"
#include "tavlin_call/network/signalling.hpp"
#include "tavlin_call/outputs/outputs.hpp"
#include "tavlin_test/temp_dir.hpp"

namespace call::engine {
namespace {

using namespace call::media;
using namespace call::network;
using namespace call::outputs;
using namespace call::settings;

using namespace std::chrono_literals;
using test::FakeConnection;
using test::World;
namespace srv = call_server::server;
namespace cli = call_server::client;

struct Engine : ::testing::Test {
  World world;
  std::unique_ptr<CallEngine> engine;
  // Borrowed from the engine and valid only as long as its shared state lives, so make() sets it
  // again for each new engine.
  Shared* sh = nullptr;
  std::unique_ptr<FakeConnection> conn;

  // The order matters: the connection attaches to the Shared of the engine just built. A test that
  // needs other settings resets the engine and calls this again.
  void make(CallConfig config = {}) {
    engine = std::make_unique<CallEngine>(std::move(config), world.deps());
    sh = engine->shared().get();
    conn = std::make_unique<FakeConnection>(*sh);
  }
  void SetUp() override { make(); }
  // Members are destroyed in reverse order, which would end the connection before the engine.
  // Resetting here lets the engine shut down while the connection and the world still exist.
  void TearDown() override { engine.reset(); }

  void set_waiting_room(bool on) { engine->set_waiting_room(on); }
  // Handles the message in the calling thread, so its effects can be checked on return. With the
  // default settings the guest ends up in the waiting room.
  void join(uint8_t slot, std::string name = "Ana") {
    handle_server_message(*sh, srv::GuestJoined{slot, std::move(name)});
  }
  SlotInfo info(uint8_t slot) { return engine->slots()[slot]; }
  // Reads the slot under its lock and returns a shared pointer, so the output can still be used
  // and compared after the lock is released.
  std::shared_ptr<GuestOutput> slot_output(uint8_t slot) {
    SlotsLock l(*sh);
    return l[slot].output;
  }

  // The "state" payloads sent, as (slot, admitted, talkback).
  struct State {
    uint8_t slot;
    bool admitted, talkback;
    std::optional<std::string> name;
  };
  // Keeps the order of sending and skips other messages, unreadable payloads and other payload
  // kinds. A join sends two signals, state and quality, but counts as one here.
  std::vector<State> states(const std::vector<call_server::ClientMessage>& ms) {
    std::vector<State> out;
    for (const auto& m : ms) {
      auto* s = std::get_if<cli::Signal>(&m);
      if (!s) continue;
      auto p = call_server::read_payload(s->payload);
      if (!p) continue;
      if (auto* st = std::get_if<call_server::payload::State>(&*p))
        out.push_back({s->slot, st->admitted, st->talkback, st->name});
    }
    return out;
  }
};

TEST_F(Engine, AcceptOnAFreeSlotDoesNothing) {
  engine->accept(3);
  EXPECT_TRUE(conn->take().empty());
  EXPECT_EQ(world.output_count(), 0u);
  EXPECT_FALSE(info(3).link_state);
}

TEST_F(Engine, WaitingGuestGetsPeerStateAndQualityButNoOutputUntilAccepted) {
  join(2);
  ASSERT_EQ(world.peer_count(), 1u);
  EXPECT_EQ(world.peer(0)->params.slot, 2);
  EXPECT_EQ(world.output_count(), 0u);
  auto ms = conn->take();
  // The state comes first and the quality second; ms[1] below depends on that order.
  ASSERT_EQ(ms.size(), 2u);
  auto st = states(ms);
  ASSERT_EQ(st.size(), 1u);
  EXPECT_FALSE(st[0].admitted);
  EXPECT_EQ(st[0].name, std::optional<std::string>("Ana"));
  EXPECT_EQ(tavlin::json::to_compact(std::get<cli::Signal>(ms[1]).payload),
            R"({"height":720,"kind":"quality","maxBitrate":2500000})");
  EXPECT_TRUE(info(2).waiting);

  engine->accept(2);
  ASSERT_EQ(world.output_count(), 1u);
  // Slot 2 gets port 9003 and slot 0 would get 9001: each slot listens on the base port plus its
  // number.
  EXPECT_EQ(world.output(0)->url(), "srt://127.0.0.1:9003?mode=listener");
  EXPECT_EQ(world.output(0)->settings.width, 1280u);
  EXPECT_EQ(world.output(0)->settings.bitrate_kbps, 4000u);
  st = states(conn->take());
  ASSERT_EQ(st.size(), 1u);
  EXPECT_TRUE(st[0].admitted);
  SlotInfo i = info(2);
  EXPECT_FALSE(i.waiting);
  // The address shown to the host leaves out the listener mode that the output itself is opened
  // with.
  EXPECT_EQ(i.srt_url, std::optional<std::string>("srt://127.0.0.1:9003"));
  // Accepting again starts no second output.
  engine->accept(2);
  EXPECT_EQ(world.output_count(), 1u);
}

TEST_F(Engine, WithoutWaitingRoomAGuestIsAdmittedAtOnce) {
  set_waiting_room(false);
  join(0);
  EXPECT_EQ(world.output_count(), 1u);
  auto st = states(conn->take());
  ASSERT_EQ(st.size(), 1u);
  EXPECT_TRUE(st[0].admitted);
}

TEST_F(Engine, KickOnAFreeSlotStopsAKeptOutputAndSendsTheKick) {
  set_waiting_room(false);
  join(1);
  handle_server_message(*sh, srv::GuestLeft{1});
  auto out = world.output(0);
  EXPECT_FALSE(out->stopping());  // kept for a rejoin
  // Throws away the messages from the join, so that the kick is the only one counted below.
  conn->take();
  engine->kick(1);
  auto ms = conn->take();
  ASSERT_EQ(ms.size(), 1u);
  auto k = std::get<cli::Kick>(ms[0]);
  EXPECT_EQ(k.slot, 1);
  EXPECT_FALSE(k.reject);
  EXPECT_TRUE(out->stopping());
  EXPECT_FALSE(info(1).srt_url);
}

TEST_F(Engine, RejectSendsTheRejectFlagAndFreesTheSlot) {
  join(4);
  conn->take();
  // A reject travels as the same Kick message as a kick, told apart only by its flag.
  engine->reject(4);
  auto ms = conn->take();
  ASSERT_EQ(ms.size(), 1u);
  EXPECT_TRUE(std::get<cli::Kick>(ms[0]).reject);
  EXPECT_FALSE(info(4).link_state);
  EXPECT_FALSE(info(4).name);
}

TEST_F(Engine, RenameCleansAndCutsThenTrims) {
  struct Case {
    std::string in, want;
  };
  // Shows that cutting comes before trimming. The first 40 characters are two spaces and 38
  // letters a, and trimming leaves the 38. Trimming first would leave 48 letters, and the cut
  // would then keep two of the b's.
  std::string fifty = "  " + std::string(38, 'a') + "bbbbbbbbbb";  // 50 characters
  // Control characters vanish without leaving a gap, including the two-byte U+0085 inside Maria,
  // while the accented letters stay whole. The no-break space literal is split before Ana because
  // A is a hex digit and would be read as part of the escape.
  for (const auto& k : std::vector<Case>{{fifty, std::string(38, 'a')},
                                         {"\x01\x02 \t\n", ""},
                                         {"Ana\x07 Mar\xc2\x85ia ", "Ana Maria"},
                                         {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
                                         // No-break and em spaces are white space too; inside they stay.
                                         {"\xc2\xa0"
                                          "Ana\xc2\xa0Maria\xe2\x80\x83",
                                          "Ana\xc2\xa0Maria"}}) {
    engine->rename(5, k.in);
    EXPECT_EQ(engine->config().slot_settings[5].name, k.want);
  }
  // The guest hears about it only while connected.
  EXPECT_TRUE(conn->take().empty());
  join(5, "Guest typed");
  conn->take();
  engine->rename(5, "Host given");
  auto st = states(conn->take());
  ASSERT_EQ(st.size(), 1u);
  // The host's name wins over the one the guest typed. The typed name is kept beside it and shows
  // again once the host's is emptied.
  EXPECT_EQ(st[0].name, std::optional<std::string>("Host given"));
  EXPECT_EQ(info(5).name, std::optional<std::string>("Host given"));
  engine->rename(5, "");
  EXPECT_EQ(info(5).name, std::optional<std::string>("Guest typed"));
}

TEST_F(Engine, TalkbackChangeTellsBothGuests) {
  join(2);
  join(5);
  conn->take();
  // No slot had talkback before, so only the guest in slot 5 has anything to hear.
  engine->set_talkback(5);
  auto st = states(conn->take());
  ASSERT_EQ(st.size(), 1u);
  EXPECT_EQ(st[0].slot, 5);
  EXPECT_TRUE(st[0].talkback);
  engine->set_talkback(2);
  st = states(conn->take());
  ASSERT_EQ(st.size(), 2u);
  // The slot that loses talkback is told before the one that gains it, so there is one state
  // message for each.
  EXPECT_EQ(st[0].slot, 5);
  EXPECT_FALSE(st[0].talkback);
  EXPECT_EQ(st[1].slot, 2);
  EXPECT_TRUE(st[1].talkback);
  EXPECT_TRUE(info(2).talking);
  engine->set_talkback(std::nullopt);
  engine->set_talkback(std::nullopt);
  // Both calls are covered by this one take. The second changes nothing and must send nothing.
  EXPECT_EQ(states(conn->take()).size(), 1u);  // only the first clears slot 2
  // A guest who leaves stops being the talkback slot.
  engine->set_talkback(5);
  handle_server_message(*sh, srv::GuestLeft{5});
  EXPECT_FALSE(info(5).talking);
}

TEST_F(Engine, NewLinkChangesTokenKicksAndTellsTheHub) {
  join(3);
  // Gives the slot a name and a chat line, so that the checks below can see the new link clear
  // both.
  engine->rename(3, "X");
  engine->send_chat(3, "hello");
  conn->take();
  std::string old = engine->config().tokens[3];
  engine->new_link(3);
  CallConfig c = engine->config();
  EXPECT_NE(c.tokens[3], old);
  EXPECT_EQ(c.tokens[3].size(), 16u);
  EXPECT_EQ(c.slot_settings[3].name, "");
  EXPECT_TRUE(engine->chat(3).empty());
  auto ms = conn->take();
  // The kick goes out first, then a host join that carries the slots with the new token, which is
  // how the hub learns of it.
  ASSERT_EQ(ms.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<cli::Kick>(ms[0]));
  auto hj = std::get<cli::HostJoin>(ms[1]);
  EXPECT_EQ(hj.slots[3].token, c.tokens[3]);
  EXPECT_NE(info(3).link.find("t=" + c.tokens[3]), std::string::npos);
}

TEST_F(Engine, ChatBothWays) {
  // Only spaces and a control character: nothing is left after cleaning, so the line is neither
  // sent nor stored.
  engine->send_chat(1, "  \x01 ");
  EXPECT_TRUE(conn->take().empty());
  EXPECT_TRUE(engine->chat(1).empty());
  engine->send_chat(1, " hi ");
  handle_server_message(*sh, srv::Chat{1, "hello host"});
  // Slots run from 0 to 7, so a message for slot 9 must be dropped before it is used as an index.
  handle_server_message(*sh, srv::Chat{9, "ignored"});
  auto chat = engine->chat(1);
  ASSERT_EQ(chat.size(), 2u);
  EXPECT_EQ(chat[0].text, "hi");
  EXPECT_TRUE(chat[0].from_host);
  EXPECT_EQ(chat[1].text, "hello host");
  EXPECT_FALSE(chat[1].from_host);
  EXPECT_EQ(chat[1].time.size(), 5u);
  // Two lines are stored but only the guest's counts as unread.
  EXPECT_EQ(info(1).unread, 1u);
}

TEST_F(Engine, ReloadWithinTheRejoinPeriodKeepsTheOutputAndAfterItHousekeepingStopsIt) {
  join(0);
  engine->accept(0);
  auto out = world.output(0);
  handle_server_message(*sh, srv::GuestLeft{0});
  // One second short of the 120 second period, so housekeeping must leave the output alone.
  world.advance(119s);
  housekeeping(*sh);
  EXPECT_FALSE(out->stopping());
  join(0);  // back within 120 s: admitted without the waiting room
  EXPECT_FALSE(info(0).waiting);
  // Compares pointers: the same output object goes on, not a new one on the same port.
  EXPECT_EQ(slot_output(0), out);
  EXPECT_EQ(world.output_count(), 1u);

  // This second leave starts a new period. 121 seconds after it the output is stopped and the
  // admission has lapsed, so the next join waits again.
  handle_server_message(*sh, srv::GuestLeft{0});
  world.advance(121s);
  housekeeping(*sh);
  EXPECT_TRUE(out->stopping());
  EXPECT_FALSE(slot_output(0));
  join(0);
  EXPECT_TRUE(info(0).waiting);
}

TEST_F(Engine, GuestRestartRequestsNeedThreeSeconds) {
  join(6);
  auto restart = tavlin::json::parse(R"({"kind":"restart"})");
  handle_guest_payload(*sh, 6, *restart);
  EXPECT_EQ(world.peer_count(), 1u);
  // The limit is strict: exactly three seconds after the peer started is still refused, one
  // millisecond more is allowed. The refused request does not start the wait again, but the
  // restart does, so the request one second after it is refused.
  world.advance(3s);
  handle_guest_payload(*sh, 6, *restart);
  EXPECT_EQ(world.peer_count(), 1u);
  world.advance(1ms);
  handle_guest_payload(*sh, 6, *restart);
  EXPECT_EQ(world.peer_count(), 2u);
  world.advance(1s);
  handle_guest_payload(*sh, 6, *restart);
  EXPECT_EQ(world.peer_count(), 2u);
}

TEST_F(Engine, FailedPeerIsRestartedByHousekeepingAfterSixSeconds) {
  join(1);
  world.peer(0)->m->set_link(LinkState::Failed);
  // Also a strict limit: at exactly six seconds the failed peer is left alone, and one millisecond
  // later housekeeping replaces it with a new one that starts as Connecting.
  world.advance(6s);
  housekeeping(*sh);
  EXPECT_EQ(world.peer_count(), 1u);
  world.advance(1ms);
  housekeeping(*sh);
  EXPECT_EQ(world.peer_count(), 2u);
  EXPECT_EQ(info(1).link_state, std::optional<LinkState>(LinkState::Connecting));
}

TEST_F(Engine, AnswersCandidatesAndMediaReachTheSlot) {
  join(2);
  handle_guest_payload(*sh, 2, *tavlin::json::parse(R"({"kind":"answer","sdp":"v=0"})"));
  // A negative line index must not wrap round to a huge unsigned number; it reaches the peer as 0.
  handle_guest_payload(*sh, 2, *tavlin::json::parse(R"({"kind":"ice","candidate":"c1","sdpMLineIndex":-4})"));
  // An empty candidate is not passed on, which is why the peer ends up with one candidate. The
  // payload below that is an array, not an object, is ignored as well.
  handle_guest_payload(*sh, 2, *tavlin::json::parse(R"({"kind":"ice","candidate":""})"));
  handle_guest_payload(*sh, 2, *tavlin::json::parse(R"({"kind":"media","screen":true})"));
  handle_guest_payload(*sh, 2, *tavlin::json::parse(R"(["kind"])"));
  auto p = world.peer(0);
  EXPECT_EQ(p->answers, std::vector<std::string>{"v=0"});
  ASSERT_EQ(p->candidates.size(), 1u);
  EXPECT_EQ(p->candidates[0], std::make_pair(0u, std::string("c1")));
  EXPECT_TRUE(info(2).screen);
  // Only a JSON boolean can turn the flag on. The string counts as false and replaces the true
  // from before.
  handle_guest_payload(*sh, 2, *tavlin::json::parse(R"({"kind":"media","screen":"yes"})"));
  EXPECT_FALSE(info(2).screen);
}

TEST_F(Engine, PeerBuildFailureIsTheSlotsErrorNotTheServerStatus) {
  // Set first so that a peer failure wrongly written to the server status would show as a lost
  // Online.
  sh->set_status(status::Online{});
  world.peer_failure = "WebRTC pipeline (is gstreamer1.0-nice installed?): no element \"webrtcbin\"";
  join(3);
  SlotInfo i = info(3);
  EXPECT_FALSE(i.link_state);
  EXPECT_EQ(i.error, world.peer_failure);
  EXPECT_TRUE(std::holds_alternative<status::Online>(engine->status()));
}

TEST_F(Engine, FailedOutputIsReplacedAndAFailedStartShowsItsError) {
  set_waiting_room(false);
  join(0);
  auto first = world.output(0);
  first->set(OutputStatus::failed("srt broke"));
  // The replacement fails to start too, so the slot shows this newer error instead of the first
  // one.
  world.output_failure = "start output: address in use";
  housekeeping(*sh);
  EXPECT_EQ(info(0).error, std::optional<std::string>("start output: address in use"));
  world.output_failure.reset();
  housekeeping(*sh);
  // The start that failed added no output to the world, so the count is the first output plus the
  // one that now succeeded.
  EXPECT_EQ(world.output_count(), 2u);
  EXPECT_FALSE(info(0).error);
}

TEST_F(Engine, NewOutputWaitsForThePreviousListenerToStop) {
  set_waiting_room(false);
  join(0);
  auto first = world.output(0);
  engine->restart_outputs(false);
  EXPECT_TRUE(first->stopping());
  // Asking an output to stop does not free its port at once. A new listener may start only after
  // the old one reports Stopped, and it is housekeeping that then starts it.
  EXPECT_EQ(world.output_count(), 1u);  // port still held
  housekeeping(*sh);
  EXPECT_EQ(world.output_count(), 1u);
  first->set({OutputStatus::State::Stopped, ""});
  housekeeping(*sh);
  EXPECT_EQ(world.output_count(), 2u);
}

TEST_F(Engine, ApplySettingsRestartsOutputsOnlyForOutputFields) {
  // Relay mode towards nothing: applying may (re)start networking without
  // opening the local ports.
  CallConfig relay;
  relay.mode = ServerMode::Relay;
  relay.relay_url = "http://127.0.0.1:1";
  engine.reset();
  make(relay);
  engine->start_network();
  // Attached again after networking has started, so the fake connection sits on the shared state
  // as start_network left it.
  conn = std::make_unique<FakeConnection>(*sh);
  set_waiting_room(false);
  join(0);
  auto first = world.output(0);
  // A copy taken after the join, with the waiting room off and volume 0 at 1.0. Those are the
  // values that must survive when the edited copy is applied.
  CallConfig w = engine->config();
  w.record_dir = "/elsewhere";
  w.waiting_room = true;  // not a dialog field: ignored
  w.volumes[0] = 0.1f;    // likewise
  engine->apply_settings(w);
  CallConfig c = engine->config();
  EXPECT_EQ(c.record_dir, "/elsewhere");
  EXPECT_FALSE(c.waiting_room);
  EXPECT_EQ(c.volumes[0], 1.0f);
  EXPECT_FALSE(first->stopping());
  // The base port belongs to the outputs, so this apply stops the running one. Its successor in
  // slot 0 listens on 9100 itself.
  w.srt_base_port = 9100;
  engine->apply_settings(w);
  EXPECT_TRUE(first->stopping());
  first->set({OutputStatus::State::Stopped, ""});
  housekeeping(*sh);
  ASSERT_EQ(world.output_count(), 2u);
  EXPECT_EQ(world.output(1)->url(), "srt://127.0.0.1:9100?mode=listener");
}

TEST_F(Engine, VolumeReachesTheSliderTopWithoutSavingUntilAsked) {
  struct Case {
    float in, stored;
  };
  // Values are held between 0 and 1.4, so 2.0 becomes 1.4 and -1.0 becomes 0. NaN is neither above
  // nor below a limit and needs its own rule: it is stored as 1.0.
  for (Case c : {Case{1.4f, 1.4f}, Case{2.0f, 1.4f}, Case{-1.0f, 0.0f}, Case{0.5f, 0.5f},
                 Case{std::numeric_limits<float>::quiet_NaN(), 1.0f}}) {
    engine->set_volume(2, c.in);
    EXPECT_EQ(engine->config().volumes[2], c.stored) << c.in;
  }
}

TEST(EngineVolume, MovingSavesNothingAndSaveWritesTheLastValue) {
  tavlin_test::TempDir temp("call-volume");
  World world;
  EngineDeps deps = world.deps();
  deps.save_settings = true;
  deps.settings_path = temp.path() / "call-settings.json";
  CallEngine engine(CallConfig{}, deps);
  engine.set_volume(1, 1.3f);
  // Waits for queued writes, so a missing file afterwards means that no save was asked for, not
  // that one is still under way.
  engine.shared()->writer.flush();
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "call-settings.json"));
  engine.save_settings();
  engine.shared()->writer.flush();
  auto loaded = CallConfig::load_from(temp.path() / "call-settings.json");
  EXPECT_FLOAT_EQ(loaded.config.volumes[1], 1.3f);
}

TEST_F(Engine, StoppedRecordingEndsOnlyWhenItsFileIsDoneAndAFailureBecomesTheRecordError) {
  set_waiting_room(false);
  join(0);
  join(1);
  engine->start_recording(0);
  engine->start_recording(1);
  // The world lists outputs in the order they were made: 0 and 1 are the SRT outputs from the
  // joins, 2 and 3 the recordings.
  ASSERT_EQ(world.output_count(), 4u);  // two SRT outputs, two recordings
  auto rec0 = world.output(2), rec1 = world.output(3);
  EXPECT_TRUE(engine->any_recording());
  engine->stop_recording(0);
  engine->stop_recording(1);
  // False as soon as the stop is asked for, although both files are still being finished. The ends
  // are reported later, once each, when the outputs report Stopped or failed.
  EXPECT_FALSE(engine->any_recording());
  EXPECT_TRUE(engine->take_recording_ends().empty());  // still writing
  rec0->set({OutputStatus::State::Stopped, ""});
  rec1->set(OutputStatus::failed("mp4mux: disk full"));
  auto ends = engine->take_recording_ends();
  EXPECT_EQ(ends, (std::vector<RecordingEnd>{{0, true}, {1, false}}));
  EXPECT_TRUE(engine->take_recording_ends().empty());
  EXPECT_FALSE(info(0).record_error);
  EXPECT_EQ(info(1).record_error, std::optional<std::string>("mp4mux: disk full"));
}

TEST_F(Engine, AFailedRecordingCountsAsHeldAndRecordingAgainReplacesIt) {
  set_waiting_room(false);
  join(0);
  engine->start_recording(0);
  auto failed = world.output(1);
  failed->set(OutputStatus::failed("encoder gone"));
  // A failed recording is no longer shown as running, but it still counts in any_recording until a
  // new one takes its place.
  EXPECT_FALSE(info(0).recording_for);
  EXPECT_TRUE(engine->any_recording());
  engine->start_recording(0);
  ASSERT_EQ(world.output_count(), 3u);
  EXPECT_TRUE(info(0).recording_for);
  EXPECT_FALSE(info(0).record_error);
}

TEST_F(Engine, PeerStartErrorStaysUntilALaterPeerConnects) {
  world.peer_failure = "start WebRTC: the pipeline refused to play";
  join(3);
  EXPECT_EQ(info(3).error, world.peer_failure);
  world.peer_failure.reset();
  // A new peer that has only started proves nothing yet, so the error stays until its link is
  // Connected. The peer that failed was never listed, which makes this one number 0.
  start_peer(*sh, 3);
  EXPECT_EQ(info(3).error, std::optional<std::string>("start WebRTC: the pipeline refused to play"));
  world.peer(0)->m->set_link(LinkState::Connected);
  EXPECT_FALSE(info(3).error);
}

TEST_F(Engine, WindowReadsUnreadTalkbackAndInviteBase) {
  handle_server_message(*sh, srv::Chat{5, "hi"});
  EXPECT_EQ(info(5).unread, 1u);
  engine->clear_unread(5);
  EXPECT_EQ(info(5).unread, 0u);
  EXPECT_FALSE(engine->talkback());
  // Talkback can be set on a slot that has no guest.
  engine->set_talkback(4);
  EXPECT_EQ(engine->talkback(), std::optional<uint8_t>(4));
  {
    // The block releases the mutex before invite_base is called, which needs the host name it
    // guards.
    std::lock_guard l(sh->lan_mutex);
    sh->lan_host = "192.168.1.20";
  }
  EXPECT_EQ(engine->invite_base(), "https://192.168.1.20:8443/");
}

TEST(EngineNotices, LoadNoticesAndSaveFailuresComeFromOnePlace) {
  World world;
  settings::Loaded loaded;
  loaded.notices = {"settings file kept aside as call-settings.json.invalid-1"};
  CallEngine engine(std::move(loaded), world.deps());
  engine.shared()->notice("save settings: disk full");
  // Notices from loading come before later ones, and taking them empties the list.
  EXPECT_EQ(engine.take_notices(),
            (std::vector<std::string>{"settings file kept aside as call-settings.json.invalid-1",
                                      "save settings: disk full"}));
  EXPECT_TRUE(engine.take_notices().empty());
}

TEST_F(Engine, QualityChangeSavesSetsThePeerAndTellsTheGuest) {
  engine->set_quality(4, Quality::Low);  // no guest: still sent
  auto ms = conn->take();
  ASSERT_EQ(ms.size(), 1u);
  EXPECT_EQ(tavlin::json::to_compact(std::get<cli::Signal>(ms[0]).payload),
            R"({"height":360,"kind":"quality","maxBitrate":600000})");
  // The new peer starts with the quality stored for the slot while it was free.
  join(4);
  EXPECT_EQ(world.peer(0)->params.quality, Quality::Low);
  engine->set_quality(4, Quality::High);
  // The running peer is given the new quality directly.
  EXPECT_EQ(world.peer(0)->quality, std::optional<Quality>(Quality::High));
  EXPECT_EQ(engine->config().slot_settings[4].quality, Quality::High);
}

TEST_F(Engine, WithoutAConnectionNothingIsSentButLocalStateChanges) {
  join(2);
  {
    // Each sender has its own mutex. With both gone, neither host actions nor peers have a way to
    // send.
    std::lock_guard l(sh->signal_mutex);
    sh->signal_sender.reset();
  }
  {
    std::lock_guard l(sh->peer_signal_mutex);
    sh->peer_signal_sender.reset();
  }
  conn->take();
  engine->send_chat(2, "hi");
  engine->kick(2);
  engine->mute_guest_mic(2);
  engine->reconnect(2);
  EXPECT_TRUE(conn->take().empty());
  EXPECT_EQ(engine->chat(2).size(), 1u);
  EXPECT_FALSE(info(2).link_state);
  // The kick had already freed the slot, so reconnect has no guest to build a new peer for.
  EXPECT_EQ(world.peer_count(), 1u);
}

TEST_F(Engine, ServerMessagesSetTheStatusAndBadSlotsAreIgnored) {
  handle_server_message(*sh, srv::HostReady{});
  EXPECT_TRUE(std::holds_alternative<status::Online>(engine->status()));
  // Slot 8 is the first number past the end, and no peer may be started for it.
  handle_server_message(*sh, srv::GuestJoined{8, "x"});
  EXPECT_EQ(world.peer_count(), 0u);
  handle_server_message(*sh, srv::Error{"room-taken"});
  auto st = engine->status();
  ASSERT_TRUE(std::holds_alternative<status::Error>(st));
  EXPECT_EQ(std::get<status::Error>(st).text, "room-taken");
}

TEST_F(Engine, ConnectionEndFreesGuestsButKeepsAdmittedOutputs) {
  set_waiting_room(false);
  join(0);
  // Turned on only now, so slot 0 stays admitted with its output while the guest in slot 1 has to
  // wait and gets none.
  engine->set_waiting_room(true);
  join(1);  // waiting
  connection_ended(*sh);
  EXPECT_FALSE(world.output(0)->stopping());
  EXPECT_FALSE(info(0).link_state);
  EXPECT_FALSE(info(1).link_state);
  EXPECT_TRUE(std::holds_alternative<status::Connecting>(engine->status()));
}

TEST_F(Engine, AGuestWhoLeftKeepsTheOutputWhenTheConnectionEndsToo) {
  set_waiting_room(false);
  join(3);
  handle_server_message(*sh, srv::GuestLeft{3});
  connection_ended(*sh);
  // With true the halt keeps the outputs, where false stops them. The output has now outlasted the
  // guest's leaving, the end of the connection and the halt.
  engine->halt_network(true);
  EXPECT_FALSE(world.output(0)->stopping());
  EXPECT_TRUE(info(3).srt_url);
  join(3);  // the guest is back within the period: still admitted
  EXPECT_FALSE(info(3).waiting);
}

TEST_F(Engine, HaltWithoutKeepingStopsEveryOutput) {
  set_waiting_room(false);
  join(0);
  engine->halt_network(false);
  EXPECT_TRUE(world.output(0)->stopping());
  EXPECT_TRUE(std::holds_alternative<status::Stopped>(engine->status()));
}

TEST_F(Engine, MicrophoneAndReturnSourceAreReplaced) {
  // The engine opens the return source when it is built, so the microphone becomes input 1.
  ASSERT_EQ(world.inputs.size(), 1u);  // the return source
  engine->set_microphone("USB mic");
  ASSERT_EQ(world.inputs.size(), 2u);
  world.inputs[1]->err = "no such device";
  // The error was set after the input had been opened, so mic_state must read it from the input on
  // each call.
  EXPECT_EQ(engine->mic_state().error, std::optional<std::string>("no such device"));
  engine->set_microphone(std::nullopt);
  EXPECT_TRUE(world.inputs[1]->stopped);
  MicState m = engine->mic_state();
  EXPECT_FALSE(m.error);
  EXPECT_EQ(m.levels, std::make_pair(0.0f, 0.0f));
  EXPECT_EQ(engine->config().microphone, std::nullopt);
  engine->set_return_source(tavlin_media::input::kinds::Screen{});
  EXPECT_TRUE(world.inputs[0]->stopped);
  EXPECT_TRUE(
      std::holds_alternative<tavlin_media::input::kinds::Screen>(engine->config().return_source.value));
}

TEST(EngineSettings, ChangesAreWrittenPrivatelyAndAFailedWriteBecomesANotice) {
  tavlin_test::TempDir temp("call-engine");
  const std::filesystem::path& dir = temp.path();
  World world;
  EngineDeps deps = world.deps();
  deps.save_settings = true;
  deps.settings_path = dir / "call-settings.json";
  {
    // The scope ends this engine before the second one is built with another path.
    CallEngine engine(CallConfig{}, deps);
    engine.rename(0, "Saved name");
    engine.shared()->writer.flush();
    auto text = tavlin::files::read_file(dir / "call-settings.json");
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("Saved name"), std::string::npos);
    // The mask leaves only the read, write and execute bits, which must be exactly 0600: nobody
    // but the owner can read the file.
    EXPECT_EQ(std::filesystem::status(dir / "call-settings.json").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  std::filesystem::create_directories(dir / "blocked");
  // The parent is a regular file, so nothing can be created below it and the write has to fail.
  deps.settings_path = dir / "call-settings.json" / "x";  // below a file
  {
    CallEngine engine(CallConfig{}, deps);
    engine.set_hears_show(1, false);
    engine.shared()->writer.flush();
    auto notices = engine.take_notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0].starts_with("save settings")) << notices[0];
    // A failed save does not undo the change in memory.
    EXPECT_FALSE(engine.config().slot_settings[1].hears_show);
  }
}

}  // namespace
}  // namespace call::engine

namespace call::engine {
namespace {

using namespace call::media;
using namespace call::network;
using namespace call::outputs;
using namespace call::settings;

TEST(EngineApply, NetworkRestartsOnlyForNetworkFieldsOrWhenStopped) {
  World world;
  CallConfig c;
  c.mode = ServerMode::Relay;
  c.relay_url = "http://127.0.0.1:1";  // nothing listens: the client only retries
  CallEngine engine(c, world.deps());
  EXPECT_FALSE(engine.network_running());
  CallConfig w = engine.config();
  // Nothing differs from the running settings here; networking starts only because it was stopped.
  engine.apply_settings(w);  // stopped: started
  EXPECT_TRUE(engine.network_running());
  // Serves as a marker: a restart would replace the status, so Online still being there after the
  // next apply shows that the network was left alone.
  engine.shared()->set_status(status::Online{});  // stands for a live connection
  w.waiting_room = false;
  w.record_dir = "/tmp/elsewhere";
  engine.apply_settings(w);
  EXPECT_TRUE(std::holds_alternative<status::Online>(engine.status()));
  // A network field, so this apply restarts networking and the marker is gone.
  w.turn_pass = "new";
  engine.apply_settings(w);
  EXPECT_FALSE(std::holds_alternative<status::Online>(engine.status()));
  EXPECT_EQ(engine.config().turn_pass, "new");
}

TEST(EngineApply, OutputsRestartOnlyForOutputFields) {
  World world;
  CallConfig c;
  c.mode = ServerMode::Relay;
  c.relay_url = "http://127.0.0.1:1";
  // Admits the guest at once, so the join alone creates the output to watch.
  c.waiting_room = false;
  CallEngine engine(c, world.deps());
  engine.start_network();
  Shared& sh = *engine.shared();
  FakeConnection conn(sh);
  handle_server_message(sh, srv::GuestJoined{0, "A"});
  ASSERT_EQ(world.output_count(), 1u);
  auto out = world.output(0);
  CallConfig w = engine.config();
  w.turn_url = "turn:t.example";  // a network field: the network restarts, the output is kept
  engine.apply_settings(w);
  EXPECT_FALSE(out->stopping());
  // The picture size belongs to the outputs, so unlike the change above this one stops the running
  // output.
  w.full_hd = true;
  engine.apply_settings(w);
  EXPECT_TRUE(out->stopping());
}

}  // namespace
}  // namespace call::engine
