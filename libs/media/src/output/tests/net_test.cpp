// Streams to real local peers: srt-live-transmit as an SRT listener and
// nginx with the RTMP module as an ingest server, both on 127.0.0.1 and
// started and stopped by each test.
#include "tavlin_media/output.hpp"

#include <fstream>
#include <thread>

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include "tavlin_i18n/i18n.hpp"
#include "tavlin_test/log_capture.hpp"
#include "test_support.hpp"

namespace {

using namespace tavlin_media::output;
using namespace std::chrono_literals;
using State = OutputStatus::State;
using tavlin_test::wait_for;
namespace fs = std::filesystem;

constexpr uint32_t kW = 320;
constexpr uint32_t kH = 180;

OutputSettings small() {
  return {
      .width = kW, .height = kH, .fps = 30, .bitrate_kbps = 800, .delay_secs = 0, .encoder = Encoder::Cpu};
}

GstState current_state(GstElement* element) {
  GstState state = GST_STATE_VOID_PENDING;
  gst_element_get_state(element, &state, nullptr, 0);
  return state;
}

// Pushes pictures at about real time (a live stream), `count` of them, or
// until the output stops accepting them.
void push_live(Output& out, uint32_t count) {
  auto next = std::chrono::steady_clock::now();
  for (uint32_t i = 0; i < count && out.status().accepts_media(); ++i) {
    out.push(output_test::test_frame(kW, kH, i), output_test::tone(uint64_t(i) * 1600, 1600));
    next += 33ms;
    std::this_thread::sleep_until(next);
  }
}

// nginx with the RTMP module, run in the foreground from the test config.
class RtmpServer {
 public:
  explicit RtmpServer(std::string_view name)
      : dir_(output_test::scratch_dir(name)), port_(tavlin_test::free_port()) {
    fs::create_directories(dir_ / "records");
    std::ifstream in(fs::path(TAVLIN_SOURCE_DIR) / "libs/media/src/output/tests/nginx-rtmp.conf.in");
    std::string conf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    replace_all(conf, "@PORT@", std::to_string(port_));
    replace_all(conf, "@DIR@", dir_.string());
    std::ofstream(dir_ / "nginx.conf") << conf;
    process_ = std::make_unique<output_test::Process>(
        std::vector<std::string>{"nginx", "-c", (dir_ / "nginx.conf").string(), "-p", dir_.string(), "-e",
                                 (dir_ / "error.log").string()},
        dir_ / "stdout.log", dir_ / "stderr.log");
    ready_ = tavlin_test::wait_for_tcp(port_, 5s);
  }
  bool ready() const { return ready_; }
  std::string url(std::string_view app) const {
    return "rtmp://127.0.0.1:" + std::to_string(port_) + "/" + std::string(app);
  }
  fs::path records() const { return dir_ / "records"; }
  std::string log() const {
    std::ifstream in(dir_ / "error.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

 private:
  static void replace_all(std::string& text, std::string_view from, const std::string& to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
      text.replace(at, from.size(), to);
  }
  fs::path dir_;
  uint16_t port_;
  std::unique_ptr<output_test::Process> process_;
  bool ready_ = false;
};

TEST(RtmpOutput, StreamsToLocalNginx) {
  RtmpServer server("rtmp-ok");
  ASSERT_TRUE(server.ready()) << server.log();
  tavlin_test::LogCapture log("tavlin_media::output");
  auto out = Output::start_with(target::Stream{server.url("live") + "/", "show-key-42"}, small());
  ASSERT_TRUE(out) << out.error().to_string();
  push_live(*out, 60);
  EXPECT_EQ(out->status().state, State::Running) << out->status().message;
  out->stop();
  const auto end = out->wait_finished(10s);
  EXPECT_EQ(end.state, State::Stopped) << end.message;

  // nginx recorded what arrived under the stream key: the key reached the
  // server as its own path element.
  const fs::path record = server.records() / "show-key-42.flv";
  ASSERT_TRUE(fs::exists(record)) << server.log();
  EXPECT_GT(fs::file_size(record), 10000u);
  const auto found = output_test::discover(record);
  EXPECT_TRUE(found.h264) << found.report;
  EXPECT_TRUE(found.aac) << found.report;

  // The key is in no log line of ours; the masked pipeline text is.
  const std::string logged = log.text();
  EXPECT_EQ(logged.find("show-key-42"), std::string::npos) << logged;
  EXPECT_NE(logged.find("/live/********\""), std::string::npos) << logged;
}

TEST(RtmpOutput, RefusedPublishFailsWithKeyRejectedText) {
  tavlin_i18n::set_language("en");
  RtmpServer server("rtmp-refused");
  ASSERT_TRUE(server.ready()) << server.log();
  tavlin_test::LogCapture log("tavlin_media::output");
  auto out = Output::start_with(target::Stream{server.url("closed"), "wrong-key-7"}, small());
  ASSERT_TRUE(out) << out.error().to_string();
  push_live(*out, 150);
  const auto end = out->wait_finished(10s);
  ASSERT_EQ(end.state, State::Failed);
  EXPECT_TRUE(wait_for([&] { return current_state(out->pipeline()) == GST_STATE_NULL; }, 5s));
  // nginx refuses by closing the connection, which rtmp2sink reports as
  // closed remotely; when bytes of ours were still unread there, the close
  // arrives as a reset instead, and a reset is not classed as a refused key.
  const std::string logged = log.text();
  const bool closed = logged.find("connection closed remotely") != std::string::npos;
  const bool reset = logged.find("Connection reset by peer") != std::string::npos;
  ASSERT_TRUE(closed || reset) << logged;
  if (closed) {
    EXPECT_EQ(end.message, tavlin_i18n::t("output.err.key_rejected"));
  } else {
    EXPECT_TRUE(end.message.starts_with("Unexpected problem: ")) << end.message;
    EXPECT_NE(end.message.find("Connection reset by peer"), std::string::npos) << end.message;
  }
  // The raw text went to the log, without the key.
  EXPECT_NE(logged.find("output error: "), std::string::npos) << logged;
  EXPECT_EQ(logged.find("wrong-key-7"), std::string::npos) << logged;
  // Failed stays; pushes are dropped.
  const auto pushed = out->pictures_pushed();
  out->push(output_test::test_frame(kW, kH, 0), {});
  EXPECT_EQ(out->pictures_pushed(), pushed);
  out->stop();
  EXPECT_EQ(out->status().state, State::Failed);
}

TEST(RtmpOutput, UnreachableServersFailWithTheirTexts) {
  tavlin_i18n::set_language("en");
  struct Case {
    std::string url;
    std::string key;
  };
  // A port nobody listens on, and a name that cannot resolve (.invalid is
  // reserved; the lookup never leaves the machine's resolver).
  const std::vector<Case> cases = {
      {"rtmp://127.0.0.1:" + std::to_string(tavlin_test::free_port()) + "/live", "output.err.connect"},
      {"rtmp://no-such-host.invalid/live", "output.err.address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto out = Output::start_with(target::Stream{c.url, "rtmp-key-1"}, small());
    ASSERT_TRUE(out) << out.error().to_string();
    push_live(*out, 150);
    const auto end = out->wait_finished(10s);
    ASSERT_EQ(end.state, State::Failed);
    EXPECT_EQ(end.message, tavlin_i18n::t(c.key));
  }
}

// srt-live-transmit listening on 127.0.0.1, writing what it receives to a file.
class SrtListener {
 public:
  explicit SrtListener(std::string_view name)
      : dir_(output_test::scratch_dir(name)), port_(tavlin_test::free_port(tavlin_test::Protocol::Udp)) {
    process_ = std::make_unique<output_test::Process>(
        std::vector<std::string>{"srt-live-transmit", "-q",
                                 "srt://127.0.0.1:" + std::to_string(port_) + "?mode=listener", "file://con"},
        dir_ / "received.ts", dir_ / "stderr.log");
    std::this_thread::sleep_for(300ms);  // UDP: nothing to connect to while it binds
  }
  std::string url() const { return "srt://127.0.0.1:" + std::to_string(port_); }
  fs::path received() const { return dir_ / "received.ts"; }
  void stop() { process_->stop(); }

 private:
  fs::path dir_;
  uint16_t port_;
  std::unique_ptr<output_test::Process> process_;
};

TEST(SrtOutput, StreamsMpegTsToALocalListener) {
  SrtListener listener("srt-ok");
  tavlin_test::LogCapture log("tavlin_media::output");
  auto out = Output::start_with(target::Stream{listener.url() + "?latency=120", "studio/a&b"}, small());
  ASSERT_TRUE(out) << out.error().to_string();
  push_live(*out, 60);
  EXPECT_EQ(out->status().state, State::Running) << out->status().message;
  out->stop();
  const auto end = out->wait_finished(10s);
  EXPECT_EQ(end.state, State::Stopped) << end.message;
  listener.stop();

  std::ifstream in(listener.received(), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string logged = log.text();
  EXPECT_NE(logged.find("?latency=120&streamid=********\""), std::string::npos) << logged;
  EXPECT_EQ(logged.find("studio"), std::string::npos) << logged;

  ASSERT_GT(bytes.size(), 188u * 100);
  // MPEG-TS: a sync byte every 188 bytes.
  for (size_t at = 0; at < 188 * 50; at += 188) ASSERT_EQ(uint8_t(bytes[at]), 0x47) << "at " << at;
}

TEST(SrtOutput, FailureWhileStoppingStaysFailed) {
  tavlin_i18n::set_language("en");
  // No listener: the sink gives up on its connection while the output is
  // already stopping. The failure must not turn into Stopped.
  const std::string url =
      "srt://127.0.0.1:" + std::to_string(tavlin_test::free_port(tavlin_test::Protocol::Udp));
  auto out = Output::start_with(target::Stream{url, "srt-key-1"}, small());
  ASSERT_TRUE(out) << out.error().to_string();
  push_live(*out, 10);
  out->stop();
  EXPECT_EQ(out->status().state, State::Stopping);
  const auto end = out->wait_finished(8s);
  ASSERT_EQ(end.state, State::Failed);
  EXPECT_TRUE(end.message.starts_with("Unexpected problem: Failed to write to SRT socket")) << end.message;
  // Past the stop time limit it is still the failure that shows.
  std::this_thread::sleep_until(out->started() + kStopTimeLimit + 1500ms);
  EXPECT_EQ(out->status(), end);
}

}  // namespace
