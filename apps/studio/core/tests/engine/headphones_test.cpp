// The headphone pipeline playing the master into a private PulseAudio
// daemon, heard on its null sink's monitor.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "../fakes.hpp"
#include "tavlin_test/env.hpp"
#include "tavlin_test/temp_dir.hpp"
#include "tavlin_test/wait.hpp"

namespace tavlin_1::engine {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Owns the forked sound server for one test: the destructor asks it to stop and reaps it. The
// check on pid matters, since kill with -1 would signal every process the user may signal, and 0
// the whole process group.
struct Daemon {
  pid_t pid = -1;
  ~Daemon() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

TEST(Headphones, MasterMixIsHeardOnThePrivateSoundServer) {
  const tavlin_test::TempDir temp("studio-pulse");
  const fs::path& dir = temp.path();
  const std::string socket = (dir / "native").string();
  Daemon daemon;
  daemon.pid = fork();
  if (daemon.pid == 0) {
    setenv("HOME", dir.c_str(), 1);
    setenv("PULSE_RUNTIME_PATH", dir.c_str(), 1);
    execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
           "-L", "module-null-sink sink_name=tavlin_test", "-L",
           ("module-native-protocol-unix auth-anonymous=1 socket=" + socket).c_str(), (char*)nullptr);
    // Reached only when execlp fails. _exit skips the exit handlers and the stdio buffers copied
    // from the test process; the socket then never appears and the wait below fails after 10 s.
    _exit(127);
  }
  ASSERT_TRUE(tavlin_test::wait_for([&] { return fs::exists(socket); }, 10s, 50ms))
      << "pulseaudio did not start";
  tavlin_test::ScopedEnv pulse_server("PULSE_SERVER", "unix:" + socket);

  testing::Rig rig({160, 90, 30}, /*run_mixer=*/true);
  rig.add("tone", {0, 0, 0, 255});
  rig.engine->transition(TransitionKind::Cut, 0ns);  // on air, so it is heard
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    std::vector<float> block(3200);
    uint64_t t = 0;
    while (!stop) {
      // A block is 3200 floats, so 1600 stereo frames or 33.3 ms at 48 kHz, pushed about every 30
      // ms to stay ahead of the mixer. t runs on across blocks, which keeps the sine free of
      // jumps.
      for (size_t i = 0; i < block.size(); i += 2, ++t)
        block[i] = block[i + 1] = 0.5f * std::sin(2 * 3.14159265f * 440.0f * float(t) / 48000.0f);
      rig.input(0)->push_sound(block);
      std::this_thread::sleep_for(30ms);
    }
  });
  auto on = rig.engine->set_headphones(true, MonitorSource::master(), 1.0f);
  ASSERT_TRUE(on) << to_string(on.error());
  {
    std::lock_guard l(rig.engine->shared()->headphones.mutex);
    ASSERT_TRUE(rig.engine->shared()->headphones.data);
  }
  // A second of the null sink's monitor, as 32-bit floats.
  FILE* rec =
      popen(("gst-launch-1.0 -q pulsesrc server=unix:" + socket +
             " device=tavlin_test.monitor num-buffers=60 ! audio/x-raw,format=F32LE,channels=2,rate=48000"
             " ! fdsink fd=1 2>/dev/null")
                .c_str(),
            "r");
  ASSERT_NE(rec, nullptr);
  std::vector<float> heard(48000 * 2);
  const size_t got = fread(heard.data(), sizeof(float), heard.size(), rec);
  pclose(rec);
  float peak = 0;
  // Only the floats really read are scanned, so a recorder that delivers nothing leaves the peak
  // at 0 and fails. The tone peaks at 0.5, which leaves room for some loss above the 0.3 limit.
  for (size_t i = 0; i < got; ++i) peak = std::max(peak, std::fabs(heard[i]));
  EXPECT_GT(peak, 0.3f) << got << " samples";

  ASSERT_TRUE(rig.engine->set_headphones(false, MonitorSource::master(), 1.0f));
  {
    std::lock_guard l(rig.engine->shared()->headphones.mutex);
    EXPECT_FALSE(rig.engine->shared()->headphones.data);
  }
  stop = true;
  feeder.join();
}

}  // namespace
}  // namespace tavlin_1::engine
