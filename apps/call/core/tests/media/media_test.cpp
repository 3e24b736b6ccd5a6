// Real GStreamer: a peer offering to a second webrtcbin on this machine,
// and guest recordings through the media library's outputs.
#include <gst/gst.h>
#define GST_USE_UNSTABLE_API
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "../fakes.hpp"
#include "tavlin_call/engine/call_engine.hpp"
#include "tavlin_call/media/real_deps.hpp"
#include "tavlin_call/media/webrtc_peer.hpp"
#include "tavlin_call/mixer/mixer.hpp"
#include "tavlin_call/network/signalling.hpp"
#include "tavlin_i18n/i18n.hpp"
#include "tavlin_test/env.hpp"
#include "tavlin_test/temp_dir.hpp"
#include "tavlin_test/wait.hpp"

namespace call::media {
namespace {

using namespace call::engine;
using namespace call::mixer;
using namespace call::network;
using namespace call::settings;

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using tavlin_test::wait_for;

std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

// The browser's side, played by a second webrtcbin that answers and sends
// a 320x240 test picture and a tone.
struct Answerer {
  GstElement* pipeline = nullptr;
  GstElement* webrtc = nullptr;
  std::shared_ptr<GuestPeer> peer;  // where the answer and candidates go
  std::mutex mutex;
  std::vector<std::pair<guint, std::string>> candidates;
  std::string answer;

  Answerer() {
    GError* err = nullptr;
    pipeline = gst_parse_launch(
        "webrtcbin name=ans bundle-policy=max-bundle "
        "videotestsrc is-live=true ! video/x-raw,width=320,height=240,framerate=15/1 ! videoconvert ! "
        "vp8enc deadline=1 ! rtpvp8pay pt=96 ! "
        "application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000 ! ans. "
        "audiotestsrc is-live=true freq=440 ! audioconvert ! audioresample ! audio/x-raw,channels=2 ! "
        "opusenc ! "
        "rtpopuspay pt=111 ! "
        "application/"
        "x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000,encoding-params=(string)2 ! ans.",
        &err);
    if (err) {
      ADD_FAILURE() << err->message;
      g_error_free(err);
      return;
    }
    webrtc = gst_bin_get_by_name(GST_BIN(pipeline), "ans");
    g_signal_connect(webrtc, "on-ice-candidate", G_CALLBACK(+[](GstElement*, guint m, gchar* c, gpointer d) {
                       auto* self = static_cast<Answerer*>(d);
                       std::lock_guard l(self->mutex);
                       self->candidates.emplace_back(m, c);
                     }),
                     this);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
  }
  ~Answerer() {
    if (pipeline) {
      gst_element_set_state(pipeline, GST_STATE_NULL);
      gst_object_unref(webrtc);
      gst_object_unref(pipeline);
    }
  }

  // Takes the offer, answers; returns the answer's SDP text.
  std::string take_offer(const std::string& sdp) {
    GstSDPMessage* msg = nullptr;
    gst_sdp_message_new(&msg);
    gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(sdp.data()), guint(sdp.size()), msg);
    auto* offer = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, msg);
    GstPromise* p = gst_promise_new();
    g_signal_emit_by_name(webrtc, "set-remote-description", offer, p);
    gst_promise_wait(p);
    gst_promise_unref(p);
    gst_webrtc_session_description_free(offer);
    p = gst_promise_new();
    g_signal_emit_by_name(webrtc, "create-answer", nullptr, p);
    gst_promise_wait(p);
    GstWebRTCSessionDescription* ans = nullptr;
    const GstStructure* reply = gst_promise_get_reply(p);
    if (reply) gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &ans, nullptr);
    gst_promise_unref(p);
    if (!ans) return {};
    g_signal_emit_by_name(webrtc, "set-local-description", ans, nullptr);
    gchar* text = gst_sdp_message_as_text(ans->sdp);
    std::string out = text;
    g_free(text);
    gst_webrtc_session_description_free(ans);
    return out;
  }
};

TEST(WebrtcPeer, OffersVp8AndOpusAndReceivesTheOtherSidesMedia) {
  tavlin_test::ScopedEnv no_stun("TAVLIN_TEST_NO_STUN", "1");
  auto signals = std::make_shared<PeerSignalChannel>();
  PeerParams params;
  params.slot = 2;
  params.signals = signals;
  auto peer = make_webrtc_peer(params);
  ASSERT_TRUE(peer) << peer.error().to_string();
  Answerer other;
  std::string offer;
  std::vector<std::pair<uint32_t, std::string>> ours;
  bool answered = false;
  auto media = (*peer)->media();
  std::vector<float> silence(BLOCK_SAMPLES, 0.0f);
  auto black = tavlin_media::share(tavlin_media::Frame::solid(1280, 720, {0, 0, 0, 255}));
  size_t given = 0;
  bool ok = wait_for(
      [&] {
        (*peer)->push(black, silence);
        while (auto s = signals->pop()) {
          EXPECT_EQ(s->first, 2);
          auto p = call_server::read_payload(s->second);
          if (!p) continue;
          if (auto* o = std::get_if<call_server::payload::Offer>(&*p)) offer = o->sdp;
          if (auto* i = std::get_if<call_server::payload::Ice>(&*p))
            ours.emplace_back(i->sdp_mline_index, i->candidate);
        }
        if (!offer.empty() && !answered) {
          std::string answer = other.take_offer(offer);
          EXPECT_FALSE(answer.empty());
          EXPECT_TRUE((*peer)->set_answer(answer));
          answered = true;
        }
        if (answered) {
          for (auto& [m, c] : ours) g_signal_emit_by_name(other.webrtc, "add-ice-candidate", m, c.c_str());
          ours.clear();
          std::lock_guard l(other.mutex);
          for (; given < other.candidates.size(); ++given)
            (*peer)->add_ice(other.candidates[given].first, other.candidates[given].second);
        }
        return media->frame() != nullptr && media->link() == LinkState::Connected;
      },
      40s, 20ms);  // each look also pushes a frame: about 50 a second
  EXPECT_NE(offer.find("VP8/90000"), std::string::npos) << offer;
  EXPECT_NE(offer.find("OPUS/48000"), std::string::npos) << offer;
  EXPECT_NE(offer.find("a=group:BUNDLE"), std::string::npos);
  ASSERT_TRUE(ok) << "link " << int(media->link()) << " frame " << (media->frame() != nullptr);
  EXPECT_EQ(media->frame()->width, 1280u);
  EXPECT_EQ(media->size(), (std::optional<std::pair<int32_t, int32_t>>(std::pair{320, 240})));
  EXPECT_TRUE(wait_for([&] { return media->queued_samples() > 0; }, 10s));
  EXPECT_FALSE((*peer)->set_answer("not sdp"));
}

TEST(GuestRecording, FileHasADurationAndAnUnwritableFolderGivesTheFileText) {
  tavlin_test::TempDir temp("call-rec");
  const fs::path& dir = temp.path();
  test::World world;
  EngineDeps deps = world.deps();
  deps.make_output = real_deps().make_output;
  CallConfig c;
  c.record_dir = dir / "rec";
  c.srt_enabled = false;
  {
    CallEngine engine(c, deps);
    auto sh = engine.shared();
    auto guest = std::make_shared<test::FakePeer>();
    guest->m->set_frame(tavlin_media::share(tavlin_media::Frame::solid(1280, 720, {30, 90, 200, 255})));
    {
      SlotsLock l(*sh);
      l[0].peer = guest;
      l[0].admitted = true;
      l[0].guest_name = "Ana María";
    }
    engine.start_recording(0);
    ASSERT_TRUE(engine.slots()[0].recording_for) << engine.slots()[0].record_error.value_or("");
    MixerState st;
    std::vector<float> tone(BLOCK_SAMPLES, 0.1f);
    for (int i = 0; i < 45; ++i) {
      guest->m->push_audio(tone);
      mix_tick(*sh, st);
    }
    engine.stop_recording(0);
    sh->reaper.flush();  // the output is dropped there once its file is complete
  }
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir / "rec")) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].filename().string().ends_with("_guest1_Ana_María.mp4")) << files[0];
  std::string info = run("gst-discoverer-1.0 '" + files[0].string() + "' 2>&1");
  EXPECT_NE(info.find("Duration: 0:00:01"), std::string::npos) << info;
  EXPECT_NE(info.find("H.264"), std::string::npos) << info;

  // A folder that cannot be made.
  std::FILE* f = std::fopen((dir / "plain").c_str(), "w");
  std::fclose(f);
  c.record_dir = dir / "plain" / "rec";
  {
    CallEngine engine(c, deps);
    {
      SlotsLock l(*engine.shared());
      l[1].peer = std::make_shared<test::FakePeer>();
      l[1].admitted = true;
    }
    engine.start_recording(1);
    SlotInfo info1 = engine.slots()[1];
    EXPECT_FALSE(info1.recording_for);
    EXPECT_EQ(info1.record_error, std::optional<std::string>(tavlin_i18n::t("output.err.file")));
  }
}

}  // namespace
}  // namespace call::media

namespace call::media {
namespace {

using namespace call::engine;
using namespace call::mixer;
using namespace call::network;
using namespace call::settings;

TEST(GuestSrt, NothingListensUntilAcceptThenH264ComesOutOfTheLoopbackListener) {
  test::World world;
  EngineDeps deps = world.deps();
  deps.make_output = real_deps().make_output;
  CallConfig c;
  c.srt_base_port = uint16_t(20000 + (getpid() % 20000));
  CallEngine engine(c, deps);
  auto sh = engine.shared();
  test::FakeConnection conn(*sh);
  handle_server_message(*sh, call_server::server::GuestJoined{0, "Ana"});
  ASSERT_EQ(world.peer_count(), 1u);
  auto guest = world.peer(0);
  guest->m->set_frame(tavlin_media::share(tavlin_media::Frame::solid(1280, 720, {30, 90, 200, 255})));
  EXPECT_FALSE(engine.slots()[0].srt_url);  // waiting: no listener
  engine.accept(0);
  ASSERT_EQ(engine.slots()[0].srt_url, "srt://127.0.0.1:" + std::to_string(c.srt_base_port));

  tavlin_test::TempDir temp("call-srt");
  const fs::path& dir = temp.path();
  fs::path ts = dir / "got.ts";
  std::atomic<bool> stop{false};
  std::thread mixer([&] {
    MixerState st;
    std::vector<float> tone(BLOCK_SAMPLES, 0.1f);
    while (!stop) {
      guest->m->push_audio(tone);
      mix_tick(*sh, st);
      std::this_thread::sleep_for(33ms);
    }
  });
  // srt-live-transmit ends on its own after the time limit.
  std::string cmd =
      fmt::format("timeout 6 srt-live-transmit -q 'srt://127.0.0.1:{}' 'file://con' > '{}' 2>/dev/null",
                  c.srt_base_port, ts.string());
  std::system(cmd.c_str());
  stop = true;
  mixer.join();
  ASSERT_TRUE(fs::exists(ts));
  EXPECT_GT(fs::file_size(ts), 10000u);
  std::string info = run("gst-discoverer-1.0 '" + ts.string() + "' 2>&1");
  EXPECT_NE(info.find("H.264"), std::string::npos) << info;
  EXPECT_NE(info.find("Width: 1280"), std::string::npos) << info;
  EXPECT_NE(info.find("Frame rate: 30/1"), std::string::npos) << info;
  EXPECT_NE(info.find("audio"), std::string::npos) << info;
}

}  // namespace
}  // namespace call::media

namespace call::media {
namespace {

using namespace call::engine;
using namespace call::mixer;
using namespace call::network;
using namespace call::settings;

// The engine's real inputs, started before anything else in the process
// has brought GStreamer up (the return source starts with the engine).
TEST(RealDeps, TheReturnSourceGivesPicturesAndItsTone) {
  EngineDeps deps = real_deps();
  Instant before = deps.now();
  auto input = deps.start_input(tavlin_media::input::kinds::TestPattern{}, 1280, 720);
  ASSERT_TRUE(input);
  std::vector<float> block(BLOCK_SAMPLES, 0.0f);
  float peak = 0.0f;
  bool ok = wait_for(
      [&] {
        std::fill(block.begin(), block.end(), 0.0f);
        auto [l, r] = input->mix_audio(block, 1.0f);
        peak = std::max({peak, l, r});
        return input->latest_frame() != nullptr && peak > 0.05f;
      },
      10s);
  EXPECT_FALSE(input->error()) << *input->error();
  ASSERT_TRUE(ok) << "frame " << (input->latest_frame() != nullptr) << " peak " << peak;
  EXPECT_EQ(input->latest_frame()->width, 1280u);
  EXPECT_EQ(input->latest_frame()->height, 720u);
  // The test pattern's 1 kHz tone at 0.15.
  EXPECT_LT(peak, 0.3f);
  EXPECT_GE(deps.now(), before);
  input->stop();
}

}  // namespace
}  // namespace call::media
