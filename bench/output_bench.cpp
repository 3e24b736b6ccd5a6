// Frames per second that reach a 1080p30 MP4 recording through Output::push
// with the default encoder settings, beside gst-launch-1.0 running the same
// pipeline text with test sources in place of the app sources, in the same
// run.
//
// Both sides encode the same picture, one frame of videotestsrc's ball
// pattern made beforehand, and neither pays for making pictures while it is
// timed: ours pushes that ready frame again and again, the reference's
// imagefreeze sends its one buffer again and again (videotestsrc draws it
// once). So both figures measure the encoding path. The pusher waits while
// the app sources are more than half full (a full source would drop its
// oldest pictures), so every picture reaches the file and the figure is the
// pipeline's throughput, not the speed of handing over pointers.
//
//   output_bench [--quick]
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include "tavlin_media/gstreamer.hpp"
#include "tavlin_media/output.hpp"
#include "tavlin_test/frames.hpp"

#include "machine.hpp"

namespace {

using namespace tavlin_media;
using namespace tavlin_media::output;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr uint32_t kSamplesPerPicture = 1600;  // 48000 / 30

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void wait_for_room(GstElement* pipeline) {
  for (const char* name : {"vsrc", "asrc"}) {
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), name);
    auto* app = GST_APP_SRC(src);
    while (gst_app_src_get_current_level_bytes(app) * 2 > gst_app_src_get_max_bytes(app)) {
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    gst_object_unref(src);
  }
}

struct Run {
  double fps = 0;
  double seconds = 0;
  bool ok = false;
};

Run ours(const fs::path& file, const OutputSettings& settings, const std::vector<FramePtr>& frames,
         uint32_t count) {
  std::vector<float> sound(kSamplesPerPicture * 2, 0.0f);
  const auto start = Clock::now();
  auto out = Output::start_with(target::Record{file, Container::Mp4}, settings);
  if (!out) {
    fmt::print(stderr, "output_bench: {}\n", out.error().to_string());
    return {};
  }
  for (uint32_t i = 0; i < count; ++i) {
    wait_for_room(out->pipeline());
    out->push(frames.front(), sound);
  }
  out->stop();
  const auto end = out->wait_finished(std::chrono::seconds(120));
  Run run;
  run.seconds = seconds_since(start);
  run.fps = count / run.seconds;
  run.ok = end.state == OutputStatus::State::Stopped && out->pictures_pushed() == count;
  if (!run.ok)
    fmt::print(stderr, "output_bench: our recording ended {}: {}\n", state_name(end.state), end.message);
  return run;
}

// The same pipeline text, with test sources in place of the app sources.
std::string reference_text(std::string text, const OutputSettings& s, uint32_t count) {
  const std::string vsrc = fmt::format(
      "appsrc name=vsrc is-live=true format=time do-timestamp=false "
      "caps=video/x-raw,format=RGBA,width={},height={},framerate={}/1,pixel-aspect-ratio=1/1",
      s.width, s.height, s.fps);
  const std::string asrc =
      "appsrc name=asrc is-live=true format=time do-timestamp=false "
      "caps=audio/x-raw,format=F32LE,rate=48000,channels=2,layout=interleaved";
  const std::string caps =
      fmt::format("video/x-raw,format=RGBA,width={},height={},framerate={}/1,pixel-aspect-ratio=1/1", s.width,
                  s.height, s.fps);
  const std::string vtest = fmt::format(
      "videotestsrc pattern=ball num-buffers=1 ! {} ! imagefreeze num-buffers={} ! {}", caps, count, caps);
  const std::string atest = fmt::format(
      "audiotestsrc wave=silence num-buffers={} samplesperbuffer={} ! "
      "audio/x-raw,format=F32LE,rate=48000,channels=2,layout=interleaved",
      count, kSamplesPerPicture);
  for (auto [from, to] : {std::pair{vsrc, vtest}, std::pair{asrc, atest}}) {
    const size_t at = text.find(from);
    if (at == std::string::npos) return {};
    text.replace(at, from.size(), to);
  }
  return text;
}

Run reference(const std::string& text, uint32_t count) {
  // The text is one argument list for gst-launch-1.0, quoted for the shell.
  std::string quoted;
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  const auto start = Clock::now();
  const int status = std::system(("gst-launch-1.0 -q -e " + quoted + " > /dev/null 2>&1").c_str());
  Run run;
  run.seconds = seconds_since(start);
  run.fps = count / run.seconds;
  run.ok = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  if (auto started = tavlin_media::init_gstreamer(&argc, &argv); !started) {
    fmt::print(stderr, "output_bench: {}\n", started.error().to_string());
    return 1;
  }
  const OutputSettings settings{};  // 1920 x 1080 at 30 fps, 6000 kbit/s, Cpu encoder
  const uint32_t count = quick ? 90 : 450;
  const fs::path dir = fs::temp_directory_path() / fmt::format("tavlin-output-bench-{}", getpid());
  fs::create_directories(dir);

  const auto frames = tavlin_test::pattern_frames(settings.width, settings.height, 1);
  if (frames.empty()) {
    fmt::print(stderr, "output_bench: videotestsrc gave no pictures\n");
    return 1;
  }
  auto text = pipeline_text(target::Record{dir / "reference.mp4", Container::Mp4}, settings);
  if (!text) {
    fmt::print(stderr, "output_bench: {}\n", text.error().to_string());
    return 1;
  }
  const std::string ref_text = reference_text(*text, settings, count);
  if (ref_text.empty()) {
    fmt::print(stderr, "output_bench: app sources not found in the pipeline text\n");
    return 1;
  }

  bench::print_threads(
      "both sides in this process on GStreamer's own threads (the encoder's automatic count)");
  bench::Stolen stolen;
  // Alternate the two so that neither gets a warmer machine.
  Run best_ours, best_ref;
  for (int round = 0; round < (quick ? 1 : 2); ++round) {
    Run r = reference(ref_text, count);
    Run o = ours(dir / "ours.mp4", settings, frames, count);
    if (!r.ok || !o.ok) {
      fmt::print(stderr, "output_bench: a run failed (ours ok={}, gst-launch ok={})\n", o.ok, r.ok);
      fs::remove_all(dir);
      return 1;
    }
    if (r.fps > best_ref.fps) best_ref = r;
    if (o.fps > best_ours.fps) best_ours = o;
  }
  fs::remove_all(dir);

  stolen.print();
  fmt::print("1080p30 recording, {} pictures, default encoder settings\n", count);
  fmt::print("ours (Output::push):          {:8.1f} pictures/s ({:.2f} s)\n", best_ours.fps,
             best_ours.seconds);
  fmt::print("gst-launch-1.0 (imagefreeze): {:8.1f} pictures/s ({:.2f} s)\n", best_ref.fps, best_ref.seconds);
  fmt::print("ratio: output_push_1080p30 {:.2f} goal 0.9\n", best_ours.fps / best_ref.fps);
  return 0;
}
