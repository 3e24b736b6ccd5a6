// Frames per second and CPU time per frame of a 1080p30 H.264 file input,
// beside gst-launch-1.0 decoding and converting the same file to 1080p RGBA
// into a fakesink at the same real-time pace, in the same run.
//
//   input_bench [--quick]
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gst/gst.h>

#include "tavlin_media/input.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double cpu_seconds(const rusage& usage) {
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Run {
  int exit_code = -1;
  double wall_s = 0;
  double cpu_s = 0;
};

// Runs a program to its end; wall-clock and CPU time of the child.
Run run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  Run result;
  const auto start = Clock::now();
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return result;
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  result.wall_s = std::chrono::duration<double>(Clock::now() - start).count();
  result.cpu_s = cpu_seconds(usage);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> out;
  std::string token;
  for (char c : text) {
    if (c == ' ') {
      if (!token.empty()) out.push_back(token);
      token.clear();
    } else {
      token += c;
    }
  }
  if (!token.empty()) out.push_back(token);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
  const int seconds = quick ? 4 : 15;
  const int frames = seconds * 30;
  gst_init(nullptr, nullptr);

  std::string pattern = (fs::temp_directory_path() / "tavlin-input-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return 1;
  const fs::path dir = pattern;
  const fs::path file = dir / "1080p30.mp4";
  std::printf("making %d s of 1080p30 H.264 ...\n", seconds);
  auto made = run(split("gst-launch-1.0 -q videotestsrc pattern=smpte num-buffers=" + std::to_string(frames) +
                        " ! video/x-raw,width=1920,height=1080,framerate=30/1 ! x264enc speed-preset=ultrafast "
                        "key-int-max=30 bitrate=8000 ! h264parse ! mp4mux ! filesink location=" +
                        file.string()));
  if (made.exit_code != 0) {
    std::fprintf(stderr, "could not make the test file\n");
    return 1;
  }

  // Ours: a File input at the composing size, played to its end; every new
  // picture is counted as the engine would see it.
  // Timing starts at play(), after the paused first picture.
  auto input = tavlin_media::InputRuntime::start(tavlin_media::input::kinds::File{file, false}, 1920, 1080);
  tavlin_media::FramePtr last;
  for (int i = 0; i < 2500 && !last; ++i) {
    last = input->latest_frame();
    std::this_thread::sleep_for(2ms);
  }
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const auto start = Clock::now();
  input->play();
  int delivered = 0;
  const auto limit = start + std::chrono::seconds(seconds * 3 + 10);
  while (!input->take_ended() && Clock::now() < limit && !input->error()) {
    auto frame = input->latest_frame();
    if (frame && frame != last) {
      ++delivered;
      last = std::move(frame);
    }
    std::this_thread::sleep_for(2ms);
  }
  const double ours_wall = std::chrono::duration<double>(Clock::now() - start).count();
  input->stop();
  input.reset();
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  const double ours_cpu = cpu_seconds(after) - cpu_seconds(before);
  if (delivered == 0) {
    std::fprintf(stderr, "the file input delivered no picture\n");
    return 1;
  }

  // Reference: the same decoding and conversion at the same pace.
  auto reference = run(split("gst-launch-1.0 -q filesrc location=" + file.string() +
                             " ! qtdemux ! h264parse ! avdec_h264 ! videoconvert ! videoscale ! "
                             "video/x-raw,format=RGBA,width=1920,height=1080 ! fakesink sync=true"));
  fs::remove_all(dir);
  if (reference.exit_code != 0) {
    std::fprintf(stderr, "gst-launch-1.0 reference failed\n");
    return 1;
  }

  const double ours_fps = delivered / ours_wall;
  const double ours_ms = ours_cpu * 1000.0 / delivered;
  const double ref_fps = frames / reference.wall_s;
  const double ref_ms = reference.cpu_s * 1000.0 / frames;
  std::printf("file input:  %d of %d frames in %.2f s: %.1f fps, %.2f ms CPU per frame\n", delivered, frames,
              ours_wall, ours_fps, ours_ms);
  std::printf("gst-launch:  %d frames in %.2f s: %.1f fps, %.2f ms CPU per frame\n", frames, reference.wall_s,
              ref_fps, ref_ms);
  std::printf("ratio: input_fps_vs_gst_launch %.2f goal 0.95\n", ours_fps / ref_fps);
  std::printf("ratio: input_cpu_per_frame_vs_gst_launch %.2f goal 0.75\n", ref_ms / ours_ms);
  return 0;
}
