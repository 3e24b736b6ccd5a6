#pragma once
// Helpers shared by the input tests: child processes and media files
// (GStreamer start-up: tavlin_media::init_gstreamer; temporary folders, log
// capture, waiting and ports: tavlin_test).
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tavlin/subprocess.hpp"
#include "tavlin_test/log_capture.hpp"
#include "tavlin_test/ports.hpp"
#include "tavlin_test/temp_dir.hpp"
#include "tavlin_test/wait.hpp"

namespace tavlin_media::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using tavlin_test::TempDir;

// Runs a program to its end (killed after `timeout`); returns its exit code,
// or -1 when it could not run or was killed.
int run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout = 60s);

// A child process (stdin and stderr on /dev/null, stdout on stdout_fd or
// /dev/null), its whole group killed (SIGKILL) and reaped when this goes away.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv, int stdout_fd = -1);
  pid_t pid() const { return process_.pid(); }
  bool running() const { return process_.running(); }
  void kill() { process_.kill(); }

 private:
  tavlin::Subprocess process_;
};

using tavlin_test::LogCapture;

// Media files made once per program with gst-launch-1.0 in a folder that
// lives as long as the program. Each returns an absolute path.
struct Media {
  static const fs::path& mp4_h264_aac();   // 2 s, 320x240 30 fps, AAC stereo
  static const fs::path& webm_vp8_opus();  // 2 s, 320x240, Opus
  static const fs::path& wav();            // 1 s, 440 Hz
  static const fs::path& mp4_10s();        // 10 s, 160x120 10 fps, key frame every 0.5 s
  static const fs::path& folder();
};

}  // namespace tavlin_media::test
