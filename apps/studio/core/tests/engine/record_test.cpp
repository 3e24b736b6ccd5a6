// Real inputs and a real MP4 recording of the program, checked with
// gst-discoverer-1.0.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <thread>

#include "tavlin_studio/engine/engine.hpp"
#include "tavlin_test/temp_dir.hpp"

namespace tavlin_1::engine {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace kinds = tavlin_media::input::kinds;

// Filled in by discover(). The defaults stay when the tool cannot start or the report holds no
// match, so an unreadable file fails the checks on codec and length.
struct Discovered {
  double duration_s = 0;
  bool h264 = false;
  std::string report;
};

// The tool's error output is merged into the report, so the tests can print the whole of it when
// an expectation fails.
Discovered discover(const fs::path& file) {
  Discovered d;
  FILE* pipe = popen(("gst-discoverer-1.0 -v '" + file.string() + "' 2>&1").c_str(), "r");
  if (!pipe) return d;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) d.report.append(buf, n);
  pclose(pipe);
  std::smatch m;
  // The three groups are hours, minutes and seconds with a fraction: 0:00:02.966 gives 0 * 3600 +
  // 0 * 60 + 2.966 = 2.966 seconds.
  if (std::regex_search(d.report, m, std::regex(R"(Duration: (\d+):(\d+):(\d+\.\d+))")))
    d.duration_s = std::stod(m[1]) * 3600 + std::stod(m[2]) * 60 + std::stod(m[3]);
  d.h264 = d.report.find("video/x-h264") != std::string::npos;
  return d;
}

// Records about three seconds of program, 1 s before the second cut and 2 s after it. The ASSERT
// inside leaves only this helper, so the calling test still goes on to inspect the file.
void run_show(Engine& engine, const fs::path& file, bool stop_first) {
  const auto pattern = engine.add_input(InputConfig::fresh(kinds::TestPattern{}));
  const auto colour = engine.add_input(InputConfig::fresh(kinds::Color{{20, 120, 220, 255}}));
  auto out = engine.start_output_with(
      tavlin_media::output::target::Record{file, tavlin_media::output::Container::Mp4},
      OutputSettings{320, 240, 30, 1000, 0, tavlin_media::output::Encoder::Cpu}, OutputFeed::program());
  ASSERT_TRUE(out) << to_string(out.error());
  for (const auto& info : engine.inputs()) EXPECT_FALSE(info.error) << *info.error;
  engine.transition(TransitionKind::Cut, 0ns);
  engine.set_preview(colour);
  std::this_thread::sleep_for(1s);
  engine.transition(TransitionKind::Cut, 0ns);
  engine.toggle_overlay(0, pattern);
  std::this_thread::sleep_for(2s);
  if (stop_first) {
    engine.stop_output(*out);
    // Stopping need not be complete when stop_output returns, so this polls for up to 100 * 50 ms
    // = 5 s. A file read before its output has finished could lack its end.
    for (int i = 0; i < 100 && engine.is_any_output_active(); ++i) std::this_thread::sleep_for(50ms);
  }
}

TEST(Recording, ProgramWithACutAndAnOverlayIsPlayable) {
  tavlin_test::TempDir dir{"studio-record"};
  const fs::path file = dir.path() / "show.mp4";
  {
    // The inner scope destroys the engine before discover() opens the file.
    Engine engine({320, 240, 30});
    run_show(engine, file, true);
  }
  const auto d = discover(file);
  EXPECT_TRUE(d.h264) << d.report;
  // The sleeps in run_show add up to 3 s; the limit of 2.5 leaves half a second for the recording
  // to get going.
  EXPECT_GT(d.duration_s, 2.5) << d.report;
}

TEST(Recording, DroppingTheEngineFinishesTheFile) {
  tavlin_test::TempDir dir{"studio-record"};
  const fs::path file = dir.path() / "dropped.mp4";
  {
    Engine engine({320, 240, 30});
    run_show(engine, file, false);
  }  // no stop: teardown stops the output and waits for its end
  const auto d = discover(file);
  EXPECT_TRUE(d.h264) << d.report;
  EXPECT_GT(d.duration_s, 2.5) << d.report;
}

TEST(Stinger, RealClipCutsHalfWayAndEnds) {
  tavlin_test::TempDir dir{"studio-record"};
  const fs::path clip = dir.path() / "sting.mp4";
  // 60 frames at 30 per second make a clip of 2 s, the length the time limits below are based on.
  const std::string make =
      "gst-launch-1.0 -q videotestsrc num-buffers=60 pattern=ball ! "
      "video/x-raw,width=320,height=240,framerate=30/1 ! x264enc ! mp4mux ! filesink location='" +
      clip.string() + "' > /dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0);
  Engine engine({320, 240, 30});
  engine.add_input(InputConfig::fresh(kinds::Color{{200, 0, 0, 255}}));
  const auto b = engine.add_input(InputConfig::fresh(kinds::Color{{0, 0, 200, 255}}));
  engine.transition(TransitionKind::Cut, 0ns);
  engine.set_preview(b);
  engine.set_stinger(0, StingerConfig{clip, 0.5f});
  auto shared = engine.shared();
  // Copies the handle under the lock and asks for its position after letting go, so the stinger
  // mutex is not held during that call. Slot 0 must already have been set.
  auto clip_known = [&] {
    std::shared_ptr<InputHandle> h;
    {
      std::lock_guard l(shared->stingers.mutex);
      h = shared->stingers.data[0]->runtime;
    }
    return h->position().has_value();
  };
  for (int i = 0; i < 100 && !clip_known(); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(clip_known()) << "the clip never loaded";
  // The clock starts only once the clip is loaded, so loading time does not count towards the cut.
  const auto start = Clock::now();
  engine.play_stinger(0);
  auto program = [&] {
    std::lock_guard l(shared->switcher.mutex);
    return shared->switcher.data.program;
  };
  auto running = [&] {
    std::lock_guard l(shared->switcher.mutex);
    return shared->switcher.data.stinger_run.has_value();
  };
  while (program() != b && Clock::now() - start < 5s) std::this_thread::sleep_for(10ms);
  const auto cut = Clock::now() - start;
  EXPECT_EQ(program(), b);
  // A cut point of 0.5 in a 2 s clip is due at about 1 s. The window from 600 to 1800 ms rules out
  // a cut at the clip's start or at its end.
  EXPECT_GT(cut, 600ms);
  EXPECT_LT(cut, 1800ms);
  while (running() && Clock::now() - start < 8s) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(running());
  // The run has to outlast the cut: ending at about 1 s together with it would fail here.
  EXPECT_GT(Clock::now() - start, 1500ms);
}

}  // namespace
}  // namespace tavlin_1::engine
