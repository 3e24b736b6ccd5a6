/*
 * Starts child processes for the tests and makes the media clips they read. Each clip accessor
 * keeps its path in a function-local static, so the first call runs gst-launch-1.0 through
 * make_media() and run(), and later calls return the stored path. The clips share one temporary
 * folder, which an exit handler deletes.
 */
#include "test_util.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tavlin_media::test {

namespace {

// A negative stdout_fd maps nothing, which leaves stdout to null_output.
tavlin::Subprocess::Options child_options(int stdout_fd) {
  tavlin::Subprocess::Options options;
  options.null_output = true;
  if (stdout_fd >= 0) options.fds = {{stdout_fd, 1}};
  return options;
}

}  // namespace

int run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  auto child = tavlin::Subprocess::start(argv, child_options(-1));
  if (!child) return -1;
  const auto outcome = child->wait(timeout, nullptr);
  return outcome.how == tavlin::Subprocess::Ended::Exited ? outcome.exit_code : -1;
}

// A failed start does not throw: process_ stays default-constructed, so a test that needs the
// child has to check it.
Child::Child(const std::vector<std::string>& argv, int stdout_fd) {
  if (auto child = tavlin::Subprocess::start(argv, child_options(stdout_fd))) process_ = std::move(*child);
}

namespace {

// Each space-separated word becomes one argument, so no argument can hold a space. location= goes
// last and applies to the final element, which is why each pipeline text has to end in filesink.
fs::path make_media(const std::string& name, const std::string& pipeline) {
  const fs::path out = Media::folder() / name;
  std::vector<std::string> argv = {"gst-launch-1.0", "-q", "-e"};
  std::string token;
  for (char c : pipeline) {
    if (c == ' ') {
      if (!token.empty()) argv.push_back(token);
      token.clear();
    } else {
      token += c;
    }
  }
  if (!token.empty()) argv.push_back(token);
  argv.push_back("location=" + out.string());
  // An exception here leaves the caller's static uninitialised, so the next call tries again.
  if (run(argv, 120s) != 0 || !fs::exists(out)) throw std::runtime_error("could not make " + name);
  return out;
}

}  // namespace

const fs::path& Media::folder() {
  static TempDir* dir = new TempDir("tavlin-input-test");  // lives until exit; removed by the atexit below
  static const bool registered = [] {
    std::atexit([] { delete dir; });
    return true;
  }();
  (void)registered;
  return dir->path();
}

const fs::path& Media::mp4_h264_aac() {
  // Both tracks last about 2 s: 60 pictures / 30 fps, and 94 buffers of 1024 samples (the source's
  // default) / 48000 Hz = 2.005 s.
  static const fs::path p = make_media(
      "clip.mp4",
      "videotestsrc num-buffers=60 pattern=ball ! video/x-raw,width=320,height=240,framerate=30/1 ! "
      "x264enc speed-preset=ultrafast key-int-max=15 ! h264parse ! mux. "
      "audiotestsrc num-buffers=94 ! audio/x-raw,rate=48000,channels=2 ! avenc_aac ! aacparse ! mux. "
      "mp4mux name=mux ! filesink");
  return p;
}

const fs::path& Media::webm_vp8_opus() {
  static const fs::path p =
      make_media("clip.webm",
                 "videotestsrc num-buffers=60 ! video/x-raw,width=320,height=240,framerate=30/1 ! "
                 "vp8enc deadline=1 ! mux. "
                 "audiotestsrc num-buffers=94 ! audio/x-raw,rate=48000,channels=2 ! opusenc ! mux. "
                 "webmmux name=mux ! filesink");
  return p;
}

const fs::path& Media::wav() {
  static const fs::path p = make_media(
      "tone.wav",
      "audiotestsrc num-buffers=47 freq=440 ! audio/x-raw,rate=48000,channels=2 ! wavenc ! filesink");
  return p;
}

const fs::path& Media::mp4_10s() {
  static const fs::path p =
      make_media("ten.mp4",
                 "videotestsrc num-buffers=100 ! video/x-raw,width=160,height=120,framerate=10/1 ! "
                 "x264enc speed-preset=ultrafast key-int-max=5 ! h264parse ! mp4mux ! filesink");
  return p;
}

}  // namespace tavlin_media::test
