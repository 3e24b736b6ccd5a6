// Frames per second and CPU time per frame of a 1080p30 H.264 file input,
// beside the gst-launch-1.0 pipeline that decodes and converts the same file
// to 1080p RGBA into a fakesink, in the same run. Both sides decode as fast
// as they can (their sinks do not wait for the clock) and both are timed the
// same way: from PLAYING, after the first picture is prerolled, to the end of
// the stream, with the CPU time of this process over that span (the
// reference pipeline runs in this process too, parsed from its gst-launch
// text). The two take turns, three rounds each (who goes first alternates),
// and each side's best round counts, for each figure.
//
//   input_bench [--quick]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gst/gst.h>

#include "tavlin/subprocess.hpp"
#include "tavlin_media/gstreamer.hpp"
#include "tavlin_media/input.hpp"
#include "tavlin_test/temp_dir.hpp"

#include "machine.hpp"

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

// Runs a program to its end; wall-clock and CPU time of the child (the
// children's usage grows when Subprocess reaps it).
Run run(const std::vector<std::string>& argv) {
  Run result;
  rusage before{}, after{};
  getrusage(RUSAGE_CHILDREN, &before);
  const auto start = Clock::now();
  auto child = tavlin::Subprocess::start(argv, {});
  if (!child) return result;
  result.exit_code = child->wait(std::chrono::minutes(10), nullptr).exit_code;
  result.wall_s = std::chrono::duration<double>(Clock::now() - start).count();
  getrusage(RUSAGE_CHILDREN, &after);
  result.cpu_s = cpu_seconds(after) - cpu_seconds(before);
  return result;
}

// Wall-clock and CPU time of this process over fn.
struct Span {
  double wall_s = 0;
  double cpu_s = 0;
};
template <class Fn>
Span timed(Fn&& fn) {
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  const auto start = Clock::now();
  fn();
  Span out;
  out.wall_s = std::chrono::duration<double>(Clock::now() - start).count();
  getrusage(RUSAGE_SELF, &after);
  out.cpu_s = cpu_seconds(after) - cpu_seconds(before);
  return out;
}

GstPadProbeReturn count_buffer(GstPad*, GstPadProbeInfo*, gpointer counter) {
  static_cast<std::atomic<int>*>(counter)->fetch_add(1, std::memory_order_relaxed);
  return GST_PAD_PROBE_OK;
}

// The sink named `name` inside `bin` stops waiting for the clock, and every
// buffer that reaches it adds one to `counter`.
bool unsync_and_count(GstBin* bin, const char* name, std::atomic<int>& counter) {
  GstElement* sink = gst_bin_get_by_name(bin, name);
  if (!sink) return false;
  g_object_set(sink, "sync", FALSE, nullptr);
  GstPad* pad = gst_element_get_static_pad(sink, "sink");
  if (pad) {
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, count_buffer, &counter, nullptr);
    gst_object_unref(pad);
  }
  gst_object_unref(sink);
  return pad != nullptr;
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

// One side's run: pictures delivered, and the wall-clock and CPU time they took.
struct Measured {
  int frames = 0;
  Span span;
  double fps() const { return frames / span.wall_s; }
  double cpu_ms_per_frame() const { return span.cpu_s * 1000.0 / frames; }
};

// Ours: a File input at the composing size, played to its end. Its video
// sink is told not to wait for the clock; every picture that reaches it is
// counted. Nothing when it fails.
std::optional<Measured> measure_ours(const fs::path& file, int seconds) {
  auto input = tavlin_media::InputRuntime::start(tavlin_media::input::kinds::File{file, false}, 1920, 1080);
  for (int i = 0; i < 2500 && !input->latest_frame(); ++i) std::this_thread::sleep_for(2ms);
  auto pipeline = input->pipeline();
  if (!pipeline) {
    std::fprintf(stderr, "the file input has no pipeline\n");
    return std::nullopt;
  }
  std::atomic<int> ours_frames{0};
  if (!unsync_and_count(GST_BIN(pipeline.get()), "vsink", ours_frames)) {
    std::fprintf(stderr, "the file input has no video sink\n");
    return std::nullopt;
  }
  ours_frames = 0;  // the prerolled picture came before the timed span, on both sides
  Measured m;
  m.span = timed([&] {
    input->play();
    const auto limit = Clock::now() + std::chrono::seconds(seconds * 3 + 10);
    while (!input->take_ended() && Clock::now() < limit && !input->error()) std::this_thread::sleep_for(1ms);
  });
  pipeline.reset();
  input->stop();
  input.reset();
  m.frames = ours_frames.load();
  if (m.frames == 0) {
    std::fprintf(stderr, "the file input delivered no picture\n");
    return std::nullopt;
  }
  return m;
}

// Reference: the same decoding and conversion, prerolled, then played.
std::optional<Measured> measure_reference(const fs::path& file, int seconds) {
  const std::string text = "filesrc location=\"" + file.string() +
                           "\" ! qtdemux ! h264parse ! avdec_h264 ! videoconvert ! videoscale ! "
                           "video/x-raw,format=RGBA,width=1920,height=1080 ! fakesink name=ref sync=false";
  GError* parse_error = nullptr;
  GstElement* ref = gst_parse_launch(text.c_str(), &parse_error);
  if (!ref || parse_error) {
    std::fprintf(stderr, "reference pipeline: %s\n", parse_error ? parse_error->message : "?");
    return std::nullopt;
  }
  std::atomic<int> ref_frames{0};
  unsync_and_count(GST_BIN(ref), "ref", ref_frames);
  gst_element_set_state(ref, GST_STATE_PAUSED);
  gst_element_get_state(ref, nullptr, nullptr, 30 * GST_SECOND);
  ref_frames = 0;
  bool ref_ok = false;
  Measured m;
  m.span = timed([&] {
    gst_element_set_state(ref, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(ref);
    GstMessage* msg = gst_bus_timed_pop_filtered(bus, GstClockTime(seconds * 3 + 10) * GST_SECOND,
                                                 GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    ref_ok = msg && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS;
    if (msg) gst_message_unref(msg);
    gst_object_unref(bus);
  });
  gst_element_set_state(ref, GST_STATE_NULL);
  gst_object_unref(ref);
  m.frames = ref_frames.load();
  if (!ref_ok || m.frames == 0) {
    std::fprintf(stderr, "the gst-launch reference pipeline failed\n");
    return std::nullopt;
  }
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
  const int seconds = quick ? 4 : 15;
  const int frames = seconds * 30;
  if (auto started = tavlin_media::init_gstreamer(); !started) {
    std::fprintf(stderr, "%s\n", started.error().to_string().c_str());
    return 1;
  }

  const tavlin_test::TempDir temp("tavlin-input-bench");
  const fs::path& dir = temp.path();
  const fs::path file = dir / "1080p30.mp4";
  std::printf("making %d s of 1080p30 H.264 ...\n", seconds);
  auto made =
      run(split("gst-launch-1.0 -q videotestsrc pattern=smpte num-buffers=" + std::to_string(frames) +
                " ! video/x-raw,width=1920,height=1080,framerate=30/1 ! x264enc speed-preset=ultrafast "
                "key-int-max=30 bitrate=8000 ! h264parse ! mp4mux ! filesink location=" +
                file.string()));
  if (made.exit_code != 0) {
    std::fprintf(stderr, "could not make the test file\n");
    return 1;
  }

  bench::print_threads(
      "each side decodes with GStreamer's own threads (avdec_h264's default), in this process");
  bench::Stolen stolen;
  double ours_fps = 0, ref_fps = 0, ours_ms = 1e30, ref_ms = 1e30;
  int delivered = 0, ref_frames = 0;
  const int rounds = quick ? 1 : 3;
  for (int r = 0; r < rounds; ++r) {
    std::optional<Measured> ours, ref;
    bench::in_turn(
        r, [&] { ours = measure_ours(file, seconds); }, [&] { ref = measure_reference(file, seconds); });
    if (!ours || !ref) return 1;
    std::printf(
        "round %d: file input %d frames in %.2f s (%.1f fps, %.2f ms CPU/frame); gst-launch %d frames in "
        "%.2f s (%.1f fps, %.2f ms CPU/frame)\n",
        r + 1, ours->frames, ours->span.wall_s, ours->fps(), ours->cpu_ms_per_frame(), ref->frames,
        ref->span.wall_s, ref->fps(), ref->cpu_ms_per_frame());
    ours_fps = std::max(ours_fps, ours->fps());
    ref_fps = std::max(ref_fps, ref->fps());
    ours_ms = std::min(ours_ms, ours->cpu_ms_per_frame());
    ref_ms = std::min(ref_ms, ref->cpu_ms_per_frame());
    delivered = ours->frames;
    ref_frames = ref->frames;
  }
  stolen.print("during the rounds");
  std::printf("file input:  %d of %d frames, best %.1f fps, best %.2f ms CPU per frame\n", delivered, frames,
              ours_fps, ours_ms);
  std::printf("gst-launch:  %d frames, best %.1f fps, best %.2f ms CPU per frame\n", ref_frames, ref_fps,
              ref_ms);
  std::printf("ratio: input_fps_vs_gst_launch %.2f goal 0.95\n", ours_fps / ref_fps);
  std::printf("ratio: input_cpu_per_frame_vs_gst_launch %.2f goal 0.75\n", ref_ms / ours_ms);
  return 0;
}
