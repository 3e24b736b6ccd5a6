/*
 * Supplies the output tests with a fake element lookup, clean folders, child processes, media
 * reports and synthetic pictures and sound. The generators depend on their arguments alone, so a
 * test can produce the same input again. Inspection runs an external tool through the shell and
 * searches its printed report.
 */
#include "test_support.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <regex>
#include <thread>

#include "tavlin_test/shell.hpp"

namespace output_test {

// The names are copied into a set owned by the returned callable, which therefore outlives the
// argument list.
tavlin_media::output::FactoryLookup machine(std::initializer_list<std::string_view> factories) {
  std::set<std::string, std::less<>> known(factories.begin(), factories.end());
  return [known = std::move(known)](std::string_view name) { return known.contains(name); };
}

fs::path scratch_dir(std::string_view name) {
  fs::path dir = fs::path(TAVLIN_BINARY_DIR) / "test-output" / "output" / std::string(name);
  // Clears leftovers of earlier runs; two tests sharing a name would delete each other's files.
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

Process::Process(std::vector<std::string> argv, const fs::path& stdout_path, const fs::path& stderr_path) {
  tavlin::Subprocess::Options options;
  options.null_output = true;
  options.stdout_path = stdout_path;
  options.stderr_path = stderr_path;
  // A failed start is not reported here; process_ just stays default-constructed.
  if (auto child = tavlin::Subprocess::start(argv, options)) process_ = std::move(*child);
}

bool Process::running() { return process_.running() && !process_.exited(); }

void Process::stop() { process_.terminate(std::chrono::seconds(2)); }

std::string run(const std::string& command) { return tavlin_test::run(command + " 2>&1"); }

Discovered discover(const fs::path& file) {
  Discovered d;
  d.report = run("gst-discoverer-1.0 -v '" + file.string() + "'");
  std::smatch m;
  // For example, 0:01:02.5 gives 62.5 seconds.
  if (std::regex_search(d.report, m, std::regex(R"(Duration: (\d+):(\d+):(\d+\.\d+))"))) {
    d.ok = true;
    d.duration_s = std::stod(m[1]) * 3600 + std::stod(m[2]) * 60 + std::stod(m[3]);
  }
  d.h264 = d.report.find("video/x-h264") != std::string::npos;
  // audio/mpeg also covers MP3, so version 4 is needed to mean AAC.
  d.aac = d.report.find("audio/mpeg") != std::string::npos &&
          d.report.find("mpegversion=(int)4") != std::string::npos;
  return d;
}

tavlin_media::FramePtr test_frame(uint32_t w, uint32_t h, uint32_t index) {
  tavlin_media::Frame frame{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      // Widening y first keeps the offset from wrapping at 32 bits.
      uint8_t* p = frame.data.data() + (size_t(y) * w + x) * 4;
      p[0] = uint8_t(x + index * 4);
      p[1] = uint8_t(y + index * 2);
      p[2] = uint8_t(index);  // slow change: no scene cuts for the encoder
      p[3] = 255;
    }
  }
  return tavlin_media::share(std::move(frame));
}

tavlin_media::FramePtr noise_frame(uint32_t w, uint32_t h, uint32_t seed) {
  tavlin_media::Frame frame{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
  // Xorshift can never leave zero, so the added 1 gives seed 0 a usable state.
  uint32_t state = seed * 2654435761u + 1;
  for (auto& byte : frame.data) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = uint8_t(state);
  }
  return tavlin_media::share(std::move(frame));
}

std::vector<float> tone(uint64_t start, size_t frames) {
  std::vector<float> samples(frames * 2);
  for (size_t i = 0; i < frames; ++i) {
    // The phase follows the absolute position, so tone(480, n) continues tone(0, 480) without a
    // click.
    const float v = 0.2f * float(std::sin(2.0 * M_PI * 440.0 * double(start + i) / 48000.0));
    samples[2 * i] = v;
    samples[2 * i + 1] = v;
  }
  return samples;
}

}  // namespace output_test
