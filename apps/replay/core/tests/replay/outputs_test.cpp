/*
 * Runs engine outputs against real receivers: an SRT listener probed by gst-discoverer, MP4
 * recordings read back from disk, and a private PulseAudio daemon for listening. Outputs are
 * started on a channel, followed through outputs() by id, and ended by stop_output or by
 * destroying the engine. Tests that count pictures switch the engine thread off and call tick()
 * themselves, while the streaming and recording tests let the thread run in real time.
 */
#include "tavlin_replay/replay/engine.hpp"

#include <csignal>
#include <cstdlib>

#include <gst/gst.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "tavlin_media/gstreamer.hpp"
#include "tavlin_test/env.hpp"
#include "tavlin_test/log_capture.hpp"
#include "tavlin_test/temp_dir.hpp"
#include "tavlin_test/wait.hpp"

namespace tavlin_3::replay {
namespace {

using tavlin_media::input::kinds::TestPattern;
namespace out = tavlin_media::output;

// Returns whatever the command printed, errors included. The exit code is dropped, so callers look
// for words in the text; a command that could not be started gives an empty string.
std::string run(const std::string& cmd) {
  std::string text;
  FILE* f = ::popen((cmd + " 2>&1").c_str(), "r");
  if (!f) return text;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, f)) text.append(buf, n);
  ::pclose(f);
  return text;
}

// Derived from the process id, so test processes running side by side rarely meet on a port. The
// result is even and lies between 20000 and 29998: process 12345 gets 20000 + 2345 * 2 = 24690.
uint16_t test_port() { return uint16_t(20000 + (::getpid() % 5000) * 2); }

TEST(OutputAddress, HostlessSrtListensOnLoopback) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"srt://:9200?mode=listener", "srt://127.0.0.1:9200?mode=listener"},
      {"srt://0.0.0.0:9200?mode=listener", "srt://0.0.0.0:9200?mode=listener"},
      {"srt://10.0.0.5:9201", "srt://10.0.0.5:9201"},
      {"rtmp://:1935/live", "rtmp://:1935/live"},
  };
  for (const auto& c : cases) EXPECT_EQ(output_address(c.in), c.out);
}

class Outputs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(tavlin_media::init_gstreamer()); }
};

TEST_F(Outputs, SrtListenerSendsH264AndAacOnLoopbackOnly) {
  ReplaySettings s;  // 1280x720 at 30 fps
  ReplayEngine e(s);
  ASSERT_TRUE(e.add_camera("cam", SourceKind(TestPattern{})));
  const uint16_t port = test_port();
  auto id = e.start_output(0, out::target::Stream{"srt://:" + std::to_string(port) + "?mode=listener", ""});
  ASSERT_TRUE(id) << id.error().to_string();
  e.stop_output(*id + 1000);  // unknown: nothing happens
  ASSERT_TRUE(tavlin_test::wait_for(
      [&] {
        // The list may still be empty, so that is tested before its first entry is read.
        auto list = e.outputs();
        return !list.empty() && list[0].status.state == out::OutputStatus::State::Running;
      },
      std::chrono::seconds(20)));
  // The listening socket is bound to loopback only, so no other address
  // of the machine reaches it.
  std::string sockets = run("ss -ulnH 'sport = :" + std::to_string(port) + "'");
  // SRT runs over UDP, which is why ss lists UDP sockets here.
  EXPECT_NE(sockets.find("127.0.0.1:" + std::to_string(port)), std::string::npos) << sockets;
  EXPECT_EQ(sockets.find("0.0.0.0:" + std::to_string(port)), std::string::npos) << sockets;
  std::string seen;
  ASSERT_TRUE(tavlin_test::wait_for(
      [&] {
        // Repeated until the video shows up, because an early probe may find no complete stream
        // yet. timeout ends a hung probe, so one attempt cannot hold up the test for good.
        seen = run("timeout 15 gst-discoverer-1.0 -t 10 -v 'srt://127.0.0.1:" + std::to_string(port) + "'");
        return seen.find("video/x-h264") != std::string::npos;
      },
      std::chrono::seconds(40)))
      << seen;
  for (const char* want : {"Width: 1280", "Height: 720", "Frame rate: 30/1", "audio codec: MPEG-4 AAC"}) {
    EXPECT_NE(seen.find(want), std::string::npos) << want << "\n" << seen;
  }
  auto list = e.outputs();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, *id);
  e.stop_output(*id);
  // Stopping takes a while, and the entry leaves the list only later, so the test has to wait for
  // it.
  EXPECT_TRUE(tavlin_test::wait_for([&] { return e.outputs().empty(); }, std::chrono::seconds(15)));
}

TEST_F(Outputs, DropStopsOutputsBeforeTheJoin) {
  tavlin_test::TempDir temp("replay-out");
  fs::path file = temp.path() / "a.mp4";
  ReplaySettings s;
  s.width = 320;
  s.height = 180;
  // Created before the engine and outliving it, so it also records the lines logged during
  // destruction. Those are looked for at debug level.
  tavlin_test::LogCapture log("tavlin_3::replay", spdlog::level::debug);
  {
    ReplayEngine e(s);
    ASSERT_TRUE(e.add_camera("cam", SourceKind(TestPattern{})));
    auto a = e.start_output(0, out::target::Record{file, out::Container::Mp4});
    auto b = e.start_output(0, out::target::Record{temp.path() / "b.mp4", out::Container::Mp4});
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    // Gives both recordings time to receive pictures before the block ends and destroys the
    // engine.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
  }
  // The order the name says: the outputs were stopped, then the thread joined.
  const std::vector<std::string> lines = log.lines();
  const auto stopped = std::find(lines.begin(), lines.end(), "engine drop: outputs stopped");
  const auto joined = std::find(lines.begin(), lines.end(), "engine drop: playout thread joined");
  ASSERT_NE(stopped, lines.end()) << log.text();
  ASSERT_NE(joined, lines.end()) << log.text();
  EXPECT_LT(stopped, joined);
  // Both recordings were ended properly: they are readable files.
  // (Their pictures came from channel A; see below for B.)
  for (const char* name : {"a.mp4", "b.mp4"}) {
    // An MP4 file gets its index when it is closed. A recording cut off without that step would
    // show no video stream here.
    std::string probe = run("gst-discoverer-1.0 '" + (temp.path() / name).string() + "'");
    EXPECT_NE(probe.find("video #"), std::string::npos) << name << ": " << probe;
  }
}

TEST_F(Outputs, ChannelBFeedsNothingWhileSwitchedOff) {
  tavlin_test::TempDir temp("replay-outb");
  ReplaySettings s;
  s.width = 160;
  s.height = 90;
  ReplayEngine e(s, EngineOptions{.start_thread = false});
  ASSERT_TRUE(e.add_camera("cam", SourceKind(TestPattern{})));
  auto a = e.start_output(0, out::target::Record{temp.path() / "a.mp4", out::Container::Mp4});
  // Channel 7 does not exist and is taken as the second channel, B.
  auto b = e.start_output(7, out::target::Record{temp.path() / "b.mp4", out::Container::Mp4});
  ASSERT_TRUE(a && b);
  auto pushed = [&](uint64_t id) {
    std::lock_guard lock(e.shared()->outputs_lock);
    for (auto& entry : e.shared()->outputs) {
      if (entry.id == id) return entry.output->pictures_pushed();
    }
    // An output that is not found returns a number no check expects; 0 would wrongly pass as
    // "nothing pushed".
    return uint64_t(999999);
  };
  e.shared()->two_channels = false;
  for (int i = 0; i < 10; ++i) e.tick();
  EXPECT_EQ(pushed(*b), 0u);
  EXPECT_EQ(pushed(*a), 10u);
  e.shared()->two_channels = true;
  for (int i = 0; i < 5; ++i) e.tick();
  // Exactly 5, not 15: the ten ticks missed while B was off are not made up for later.
  EXPECT_EQ(pushed(*b), 5u);
}

// A PulseAudio daemon of our own with a null sink, in a private runtime dir.
class PulseDaemon {
 public:
  PulseDaemon() {
    // Set before the fork, so parent and child agree on the path.
    socket_ = dir_ / "native";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
      ::setenv("HOME", dir_.c_str(), 1);
      // Anonymous access lets the test connect without the cookie file that PulseAudio normally
      // asks for.
      const std::string load = "module-native-protocol-unix socket=" + socket_.string() + " auth-anonymous=1";
      ::execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
               "--use-pid-file=no", "--system=no", "-L", "module-null-sink", "-L", load.c_str(), nullptr);
      ::_exit(127);
    }
  }
  ~PulseDaemon() {
    // A failed fork leaves -1 here, and kill(-1) would signal each process this user may signal.
    // Waiting for the child also makes sure the daemon is gone before temp_ removes its directory.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool wait_ready() {
    // The socket file appears once the daemon has loaded its protocol module; connecting earlier
    // would fail.
    return tavlin_test::wait_for([&] { return fs::exists(socket_); }, std::chrono::seconds(10));
  }
  std::string server() const { return "unix:" + socket_.string(); }

 private:
  tavlin_test::TempDir temp_{"replay-pulse"};
  // Declared after temp_, because its value comes from there.
  fs::path dir_ = temp_.path(), socket_;
  pid_t pid_ = -1;
};

TEST_F(Outputs, ListenSwitchesChannelsAndFailsWithoutASoundServer) {
  ReplaySettings s;
  s.width = 64;
  s.height = 36;
  ReplayEngine e(s, EngineOptions{.start_thread = false});
  tavlin_test::ScopedEnv pulse_server("PULSE_SERVER");
  EXPECT_TRUE(e.listen(false, 0));  // nothing heard: nothing to do
  EXPECT_FALSE(e.listening());
  {
    PulseDaemon pulse;
    ASSERT_TRUE(pulse.wait_ready());
    // Has to be set before listen, since the PulseAudio client reads the variable when it
    // connects.
    pulse_server.set(pulse.server());
    auto a = e.listen(true, 0);
    ASSERT_TRUE(a) << a.error().to_string();
    EXPECT_EQ(e.listening(), 0u);
    for (int i = 0; i < 5; ++i) e.tick();  // sound reaches the listener
    // Listening moves straight from one channel to the other without a stop in between, and 7
    // again counts as channel B.
    ASSERT_TRUE(e.listen(true, 7));
    EXPECT_EQ(e.listening(), 1u);
    ASSERT_TRUE(e.listen(false, 1));
    EXPECT_FALSE(e.listening());
  }
  pulse_server.set("unix:/nonexistent/replay-test");
  auto failed = e.listen(true, 0);
  EXPECT_FALSE(failed);
  // After a failed start no channel may be reported as heard.
  EXPECT_FALSE(e.listening());
}

}  // namespace
}  // namespace tavlin_3::replay
