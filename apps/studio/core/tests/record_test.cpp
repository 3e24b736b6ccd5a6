// Real inputs and a real MP4 recording of the program, checked with
// gst-discoverer-1.0.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <thread>

#include "tavlin_studio/engine/engine.hpp"

namespace tavlin_1::engine {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace kinds = tavlin_media::input::kinds;

// The duration stays 0 and h264 false when the tool cannot run or its output lacks these parts, so
// the tests fail and show the report.
struct Discovered {
  double duration_s = 0;
  bool h264 = false;
  std::string report;
};

Discovered discover(const fs::path& file) {
  Discovered d;
  // Sending the error stream into the pipe puts the tool's own complaints in the report. The
  // quotes keep a path with spaces in one piece.
  FILE* pipe = popen(("gst-discoverer-1.0 -v '" + file.string() + "' 2>&1").c_str(), "r");
  if (!pipe) return d;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) d.report.append(buf, n);
  pclose(pipe);
  std::smatch m;
  // The groups are hours, minutes and seconds with a fraction: 0:01:02.500 becomes 62.5.
  if (std::regex_search(d.report, m, std::regex(R"(Duration: (\d+):(\d+):(\d+\.\d+))")))
    d.duration_s = std::stod(m[1]) * 3600 + std::stod(m[2]) * 60 + std::stod(m[3]);
  d.h264 = d.report.find("video/x-h264") != std::string::npos;
  return d;
}

struct TempDir {
  // The process id keeps test processes that run side by side out of each other's folders.
  fs::path path = fs::temp_directory_path() / ("studio-record-" + std::to_string(::getpid()));
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
};

// The two sleeps keep the recording going for about 3 seconds, and the 2.5 second limit in the
// tests leaves room for a slow start.
void run_show(Engine& engine, const fs::path& file, bool stop_first) {
  const auto pattern = engine.add_input(InputConfig::fresh(kinds::TestPattern{}));
  const auto colour = engine.add_input(InputConfig::fresh(kinds::Color{{20, 120, 220, 255}}));
  auto out = engine.start_output_with(tavlin_media::output::target::Record{file, tavlin_media::output::Container::Mp4},
                                      OutputSettings{320, 240, 30, 1000, 0, tavlin_media::output::Encoder::Cpu},
                                      OutputFeed::program());
  // A failure here leaves only run_show; the calling test goes on to check the file.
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
    // Waits at most 100 times 50 ms, 5 seconds, for the output to end, so that a stuck output
    // fails the test instead of hanging it here.
    for (int i = 0; i < 100 && engine.is_any_output_active(); ++i) std::this_thread::sleep_for(50ms);
  }
}

TEST(Recording, ProgramWithACutAndAnOverlayIsPlayable) {
  TempDir dir;
  const fs::path file = dir.path / "show.mp4";
  {
    // The inner scope destroys the engine before discover opens the file.
    Engine engine({320, 240, 30});
    run_show(engine, file, true);
  }
  const auto d = discover(file);
  EXPECT_TRUE(d.h264) << d.report;
  EXPECT_GT(d.duration_s, 2.5) << d.report;
}

TEST(Recording, DroppingTheEngineFinishesTheFile) {
  TempDir dir;
  const fs::path file = dir.path / "dropped.mp4";
  {
    Engine engine({320, 240, 30});
    run_show(engine, file, false);
  }  // no stop: teardown stops the output and waits for its end
  const auto d = discover(file);
  EXPECT_TRUE(d.h264) << d.report;
  EXPECT_GT(d.duration_s, 2.5) << d.report;
}

}  // namespace
}  // namespace tavlin_1::engine
