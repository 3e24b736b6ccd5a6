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

#include <gst/gst.h>

#include "tavlin/log.hpp"

namespace tavlin_media::test {

void init_gst() {
  static std::once_flag once;
  std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "tavlin-input-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

namespace {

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

Child::Child(const std::vector<std::string>& argv, int stdout_fd) {
  if (auto child = tavlin::Subprocess::start(argv, child_options(stdout_fd))) process_ = std::move(*child);
}

LogCapture::LogCapture(const std::string& target)
    : target_(target), sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256)) {
  sink_->set_pattern("%v");
  tavlin::log::logger(target_).sinks().push_back(sink_);
}

LogCapture::~LogCapture() {
  auto& sinks = tavlin::log::logger(target_).sinks();
  std::erase(sinks, std::static_pointer_cast<spdlog::sinks::sink>(sink_));
}

std::vector<std::string> LogCapture::lines() const { return sink_->last_formatted(); }

size_t LogCapture::count_containing(const std::string& text) const {
  size_t n = 0;
  for (const auto& line : lines()) n += line.find(text) != std::string::npos ? 1 : 0;
  return n;
}

namespace {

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
  if (run(argv, 120s) != 0 || !fs::exists(out)) throw std::runtime_error("could not make " + name);
  return out;
}

}  // namespace

const fs::path& Media::folder() {
  static TempDir* dir = new TempDir();  // lives until exit; removed by the atexit below
  static const bool registered = [] {
    std::atexit([] { delete dir; });
    return true;
  }();
  (void)registered;
  return dir->path();
}

const fs::path& Media::mp4_h264_aac() {
  static const fs::path p = make_media(
      "clip.mp4",
      "videotestsrc num-buffers=60 pattern=ball ! video/x-raw,width=320,height=240,framerate=30/1 ! "
      "x264enc speed-preset=ultrafast key-int-max=15 ! h264parse ! mux. "
      "audiotestsrc num-buffers=94 ! audio/x-raw,rate=48000,channels=2 ! avenc_aac ! aacparse ! mux. "
      "mp4mux name=mux ! filesink");
  return p;
}

const fs::path& Media::webm_vp8_opus() {
  static const fs::path p = make_media(
      "clip.webm",
      "videotestsrc num-buffers=60 ! video/x-raw,width=320,height=240,framerate=30/1 ! "
      "vp8enc deadline=1 ! mux. "
      "audiotestsrc num-buffers=94 ! audio/x-raw,rate=48000,channels=2 ! opusenc ! mux. "
      "webmmux name=mux ! filesink");
  return p;
}

const fs::path& Media::wav() {
  static const fs::path p = make_media(
      "tone.wav", "audiotestsrc num-buffers=47 freq=440 ! audio/x-raw,rate=48000,channels=2 ! wavenc ! filesink");
  return p;
}

const fs::path& Media::mp4_10s() {
  static const fs::path p = make_media(
      "ten.mp4",
      "videotestsrc num-buffers=100 ! video/x-raw,width=160,height=120,framerate=10/1 ! "
      "x264enc speed-preset=ultrafast key-int-max=5 ! h264parse ! mp4mux ! filesink");
  return p;
}

}  // namespace tavlin_media::test
