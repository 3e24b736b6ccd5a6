#pragma once
// Helpers shared by the output tests: a described machine for encoder
// lookups, scratch folders under the build tree, local
// peers run as child processes, and gst-discoverer-1.0 reports.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tavlin/subprocess.hpp"
#include "tavlin_media/encoder.hpp"
#include "tavlin_media/frame.hpp"
#include "tavlin_test/ports.hpp"
#include "tavlin_test/wait.hpp"

namespace output_test {

namespace fs = std::filesystem;

// A lookup that knows exactly these element factories.
tavlin_media::output::FactoryLookup machine(std::initializer_list<std::string_view> factories);

// An empty folder for one test: <build>/test-output/output/<name>.
fs::path scratch_dir(std::string_view name);

// A port on 127.0.0.1 that was free a moment ago (TCP or UDP).
// True once something accepts TCP connections on 127.0.0.1:port.

// A child process, its group ended (SIGTERM, then SIGKILL after 2 s) and
// reaped when dropped.
class Process {
 public:
  // argv[0] is looked up on PATH; stdout and stderr go to the given files
  // (empty: /dev/null).
  Process(std::vector<std::string> argv, const fs::path& stdout_path = {}, const fs::path& stderr_path = {});
  ~Process() { stop(); }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  pid_t pid() const { return process_.pid(); }
  bool running();
  void stop();

 private:
  tavlin::Subprocess process_;
};

// Runs a shell command and returns what it printed (stdout and stderr).
std::string run(const std::string& command);

struct Discovered {
  bool ok = false;        // the file was readable as media
  double duration_s = 0;  // the container's duration
  bool h264 = false;      // has an H.264 video stream
  bool aac = false;       // has an AAC audio stream
  std::string report;     // the whole report, for failure messages
};
// gst-discoverer-1.0's report on a file.
Discovered discover(const fs::path& file);

// A w x h picture whose colour depends on `index` (so the encoder sees motion).
tavlin_media::FramePtr test_frame(uint32_t w, uint32_t h, uint32_t index);
// A picture of noise (hard to compress).
tavlin_media::FramePtr noise_frame(uint32_t w, uint32_t h, uint32_t seed);
// `frames` stereo sample frames of a 440 Hz tone starting at sample `start`.
std::vector<float> tone(uint64_t start, size_t frames);

}  // namespace output_test
