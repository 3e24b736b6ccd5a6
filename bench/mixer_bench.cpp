// One mixer tick at 1920 x 1080, 30 fps: 8 inputs each with a new picture
// every tick, a Fade half way, 4 overlays, colour + LUT + blur + chroma key
// on 2 inputs, the multiview wanted, a Program and a Multiview output (fakes
// that take the pictures).
//
// Ticks are paced at 30 fps as the engine paces them (a tick starts at its
// due time, or at once when the one before ran late), not back to back.
// Figures, each higher-is-better:
//   mixer_tick_p99_vs_period     a quarter period over our p99, all threads
//   mixer_tick_p99_vs_period_8t  the same with the pool held to 8 threads
//   mixer_one_core               the period over the mean CPU time of a tick
//                                on one thread (back to back)
//   mixer_vs_gst_scene           a GStreamer pipeline doing the same picture
//                                work (below) over our tick without effects,
//                                both on 8 threads
//   effects_vs_memcpy            one-thread CPU of a memcpy of a 1080p
//                                picture over colour + LUT + blur + key of it
// The share of ticks over the period is printed beside the paced figures.
//
// The GStreamer scene: 8 ready pictures through imagefreeze; a compositor
// with the program's layout (two full-frame pictures, the second at half
// opacity as in a half-way fade, and 4 corner overlays); a 10-tile multiview
// compositor (preview, program, 8 inputs); two 640x360 monitors (program and
// preview); compositors' max-threads equal to our thread count. Timed as
// (600 frames - 60 frames) / 540 so start-up cancels; the two lengths are
// run in turns, best of two each.
//
//   mixer_bench [--quick] [--threads N]   (N: the pool's threads for the
//   "all threads" figures, default every core)
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <tbb/global_control.h>

#include "studio_bench_input.hpp"
#include "tavlin_studio/engine/effects.hpp"
#include "tavlin_studio/engine/effects/kernels.hpp"
#include "tavlin_studio/engine/engine.hpp"
#include "tavlin_studio/engine/mixer.hpp"

namespace {

using namespace tavlin_1::engine;
using namespace std::chrono_literals;
using tavlin_media::Frame;
namespace fs = std::filesystem;
using WallClock = std::chrono::steady_clock;

// A live source: a new picture every tick, as a 30 fps camera gives a
// 30 fps mixer, so nothing is reused from the tick before. The bench turns
// `tick` once per mixer tick; the input alternates two pictures.
using BenchInput = tavlin_bench::StudioBenchInput;

class BenchOutput final : public OutputHandle {
 public:
  explicit BenchOutput(tavlin_media::output::OutputTarget t) : target_(std::move(t)) {}
  void push(const FramePtr& frame, std::span<const float>) override { last_ = frame; }
  void stop() override {}
  Status status() const override { return {}; }
  const tavlin_media::output::OutputTarget& target() const override { return target_; }
  Instant started() const override { return {}; }
  Status wait_finished(std::chrono::milliseconds) const override { return {Status::State::Stopped, {}}; }

 private:
  tavlin_media::output::OutputTarget target_;
  FramePtr last_;
};

FramePtr picture(uint32_t seed) {
  Frame f = Frame::make(1920, 1080);
  uint32_t s = seed * 2654435761u + 7;
  for (uint32_t y = 0; y < 1080; ++y)
    for (uint32_t x = 0; x < 1920; ++x) {
      uint8_t* p = f.row(y) + size_t(x) * 4;
      p[0] = uint8_t(x / 8 + seed * 30);
      p[1] = uint8_t(y / 4 + (s >> 24));
      p[2] = uint8_t((x + y) / 16);
      p[3] = 255;
    }
  return tavlin_media::share(std::move(f));
}

void write_lut(const fs::path& path) {
  std::ofstream out(path);
  const int n = 17;
  out << "LUT_3D_SIZE " << n << "\n";
  for (int b = 0; b < n; ++b)
    for (int g = 0; g < n; ++g)
      for (int r = 0; r < n; ++r)
        out << fmt::format("{:.4f} {:.4f} {:.4f}\n", std::pow(r / 16.0, 0.9), g / 16.0,
                           std::pow(b / 16.0, 1.1));
}

double percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

double run_seconds(const std::string& command) {
  const auto start = WallClock::now();
  const int rc = std::system((command + " > /dev/null 2>&1").c_str());
  const double s = std::chrono::duration<double>(WallClock::now() - start).count();
  return rc == 0 ? s : -1.0;
}

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// The stolen time (ms, all CPUs) from /proc/stat, to print what the run saw.
double stolen_ms() {
  std::ifstream in("/proc/stat");
  std::string cpu;
  uint64_t v[8] = {};
  in >> cpu;
  for (auto& x : v) in >> x;
  return double(v[7]) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// The GStreamer pipeline of the scene (see the top of the file).
std::string gst_scene(int frames, int threads) {
  const std::string caps = "video/x-raw,format=RGBA,width=1920,height=1080";
  std::string pgm = fmt::format(
      "compositor name=pgm background=black max-threads={} sink_0::alpha=1.0 "
      "sink_1::alpha=0.5",
      threads);
  const int corners[4][2] = {{58, 32}, {1248, 32}, {58, 702}, {1248, 702}};
  for (int k = 0; k < 4; ++k)
    pgm += fmt::format(" sink_{0}::xpos={1} sink_{0}::ypos={2} sink_{0}::width=614 sink_{0}::height=346",
                       k + 2, corners[k][0], corners[k][1]);
  std::string mv = fmt::format("compositor name=mv background=black max-threads={}", threads);
  const int tiles[10][4] = {{19, 22, 931, 502},   {970, 22, 931, 502},  {19, 572, 456, 238},
                            {494, 572, 456, 238}, {970, 572, 456, 238}, {1445, 572, 456, 238},
                            {19, 826, 456, 238},  {494, 826, 456, 238}, {970, 826, 456, 238},
                            {1445, 826, 456, 238}};
  for (int k = 0; k < 10; ++k)
    mv += fmt::format(" sink_{0}::xpos={1} sink_{0}::ypos={2} sink_{0}::width={3} sink_{0}::height={4}", k,
                      tiles[k][0], tiles[k][1], tiles[k][2], tiles[k][3]);
  const std::string monitor =
      " ! queue ! videoscale ! video/x-raw,width=640,height=360 ! fakesink sync=false";
  std::string cmd = "gst-launch-1.0 -q " + pgm + " ! " + caps + " ! tee name=pt pt. ! queue ! mv.sink_1 pt." +
                    monitor + " pt. ! queue ! fakesink sync=false " + mv + " ! " + caps +
                    " ! fakesink sync=false";
  for (int i = 0; i < 8; ++i) {
    cmd += fmt::format(
        " videotestsrc num-buffers=1 pattern={} ! {},framerate=30/1 ! imagefreeze num-buffers={} ! "
        "tee name=t{}",
        i % 3 == 0 ? 0 : (i % 3 == 1 ? 18 : 13), caps, frames, i);
    cmd += fmt::format(" t{}. ! queue ! mv.sink_{}", i, i + 2);
    if (i < 6) cmd += fmt::format(" t{}. ! queue ! pgm.sink_{}", i, i);
    if (i == 1) cmd += " t1. ! queue ! mv.sink_0 t1." + monitor;
  }
  return cmd;
}

// Milliseconds a frame of the GStreamer scene, or a negative number when it
// cannot run.
double gst_scene_ms(int threads, int long_run, int short_run) {
  double best_long = 0, best_short = 0;
  for (int i = 0; i < 2; ++i) {
    const double l = run_seconds(gst_scene(long_run, threads)),
                 s = run_seconds(gst_scene(short_run, threads));
    if (l < 0 || s < 0) return -1;
    best_long = i == 0 ? l : std::min(best_long, l);
    best_short = i == 0 ? s : std::min(best_short, s);
  }
  return std::max(best_long - best_short, 0.0) * 1000.0 / double(long_run - short_run);
}

// The scene: an engine with its inputs, outputs and mixer, warmed up.
struct Scene {
  Instant clock{100s};
  uint32_t seed = 0;
  uint64_t tick = 0;
  std::unique_ptr<Engine> engine;
  std::unique_ptr<Mixer> mixer;
  Instant mid;

  Scene(const fs::path& lut, bool effects) {
    EngineOptions options;
    options.run_mixer = false;
    options.now = [this] { return clock; };
    options.start_input = [this](const tavlin_media::SourceKind&, uint32_t, uint32_t) {
      auto a = picture(seed), b = picture(seed + 100);
      ++seed;
      return std::make_shared<BenchInput>(std::move(a), std::move(b), &tick);
    };
    options.start_output = [](tavlin_media::output::OutputTarget t,
                              const OutputSettings&) -> tavlin::Result<std::shared_ptr<OutputHandle>> {
      return std::make_shared<BenchOutput>(std::move(t));
    };
    engine = std::make_unique<Engine>(VideoSettings{1920, 1080, 30}, options);
    std::vector<InputId> ids;
    for (int i = 0; i < 8; ++i) {
      auto cfg = InputConfig::fresh(tavlin_media::input::kinds::TestPattern{});
      cfg.name = fmt::format("in{}", i);
      if (effects && (i == 4 || i == 5)) {
        cfg.effects.color.enabled = true;
        cfg.effects.color.saturation = 1.2f;
        cfg.effects.lut = lut;
        cfg.effects.blur = 4.0f;
        cfg.effects.chroma.enabled = true;
      }
      if (i >= 2) cfg.overlay_position = OverlayPosition(1 + i % 4);
      ids.push_back(engine->add_input(cfg));
    }
    engine->transition(TransitionKind::Cut, 0ns);
    engine->set_preview(ids[1]);
    engine->transition(TransitionKind::Fade, 3600s);  // half way for the whole run
    for (size_t slot = 0; slot < 4; ++slot) engine->toggle_overlay(slot, ids[2 + slot]);
    (void)engine->start_output_with(tavlin_media::output::target::Record{"/dev/null"}, {},
                                    OutputFeed::program());
    (void)engine->start_output_with(tavlin_media::output::target::Record{"/dev/null"}, {},
                                    OutputFeed::multiview());
    mixer = std::make_unique<Mixer>(engine->shared());
    mid = clock + 1800s;
    // Warm up: the overlays fade in, the LUT is read, the pool fills.
    for (int i = 0; i < 20; ++i) ++tick, mixer->tick(mid);
    mixer->luts().wait_idle();
    for (int i = 0; i < 5; ++i) ++tick, mixer->tick(mid);
  }
  ~Scene() {
    mixer.reset();
    engine.reset();
  }
};

struct Paced {
  double p50 = 0, p99 = 0, over = 0;  // over: share of ticks longer than the period
};

const auto kPeriod = std::chrono::nanoseconds(1'000'000'000 / 30);
const double kPeriodMs = 1000.0 / 30.0;

// Ticks paced at 30 fps on a pool of `threads` (0: every core).
Paced paced(Scene& scene, int threads, int ticks) {
  std::optional<tbb::global_control> limit;
  if (threads > 0) limit.emplace(tbb::global_control::max_allowed_parallelism, size_t(threads));
  std::vector<double> ms;
  ms.reserve(size_t(ticks));
  auto due = WallClock::now();
  for (int i = 0; i < ticks; ++i) {
    std::this_thread::sleep_until(due);
    ++scene.tick;
    const auto t0 = WallClock::now();
    scene.mixer->tick(scene.mid);
    const auto t1 = WallClock::now();
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    due = std::max(due + kPeriod, t1);
  }
  Paced p;
  p.p50 = percentile(ms, 0.50);
  p.p99 = percentile(ms, 0.99);
  p.over =
      double(std::count_if(ms.begin(), ms.end(), [](double v) { return v > kPeriodMs; })) / double(ms.size());
  return p;
}

// Mean milliseconds a tick back to back on `threads`: CPU time of this
// thread when `cpu` (one thread does all the work then), else wall time.
double back_to_back(Scene& scene, int threads, int ticks, bool cpu) {
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, size_t(threads));
  const double c0 = thread_cpu_ms();
  const auto t0 = WallClock::now();
  for (int i = 0; i < ticks; ++i) ++scene.tick, scene.mixer->tick(scene.mid);
  const double wall = std::chrono::duration<double, std::milli>(WallClock::now() - t0).count();
  return (cpu ? thread_cpu_ms() - c0 : wall) / double(ticks);
}

// One-thread CPU milliseconds of colour + LUT + blur + key of one 1080p
// picture, as the mixer runs them, and of a memcpy of the same picture.
std::pair<double, double> effects_and_memcpy(const fs::path& lut_path, int reps) {
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
  std::ifstream in(lut_path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto lut = effects::Lut::parse(text);
  if (!lut) return {-1, -1};
  effects::ColorCorrection cc;
  cc.enabled = true;
  cc.saturation = 1.2f;
  effects::ChromaKey key;
  key.enabled = true;
  const FramePtr src = picture(3);
  const uint32_t W = 1920, H = 1080;
  std::vector<uint8_t> a(src->data.size()), b(src->data.size()), copy(src->data.size());
  const uint32_t r = effects::blur_radius(4.0f, H);
  double best_fx = 1e30, best_copy = 1e30;
  for (int round = 0; round < 3; ++round) {  // in turns, best of three
    double c0 = thread_cpu_ms();
    for (int i = 0; i < reps; ++i) effects::color_blur(src->data, a, b, W, H, cc, &*lut, r, &key);
    best_fx = std::min(best_fx, (thread_cpu_ms() - c0) / reps);
    c0 = thread_cpu_ms();
    for (int i = 0; i < reps * 4; ++i) {
      std::memcpy(copy.data(), src->data.data(), copy.size());
      asm volatile("" : : "r"(copy.data()) : "memory");
    }
    best_copy = std::min(best_copy, (thread_cpu_ms() - c0) / (reps * 4));
  }
  return {best_fx, best_copy};
}

void ratio(const char* name, double value, double goal) {
  fmt::print("ratio: {} {:.2f} goal {}\n", name, value, goal);
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  int threads = 0;
  for (int i = 1; i < argc; ++i) {
    quick = quick || std::strcmp(argv[i], "--quick") == 0;
    if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) threads = std::atoi(argv[++i]);
  }
  const int all = threads > 0 ? threads : int(std::thread::hardware_concurrency());
  const int ticks = quick ? 90 : 600;
  const fs::path dir = fs::temp_directory_path() / fmt::format("tavlin-mixer-bench-{}", getpid());
  fs::create_directories(dir);
  write_lut(dir / "look.cube");
  const double stolen0 = stolen_ms();
  const auto start = WallClock::now();

  Paced on_all, on_8;
  double one_core = 0, plain_8 = 0;
  {
    Scene scene(dir / "look.cube", true);
    on_all = paced(scene, all, ticks);
    on_8 = paced(scene, 8, ticks);
    one_core = back_to_back(scene, 1, quick ? 20 : 100, true);
  }
  {
    Scene scene(dir / "look.cube", false);
    back_to_back(scene, 8, 10, false);
    plain_8 = back_to_back(scene, 8, quick ? 60 : 300, false);
  }
  const auto [fx_ms, copy_ms] = effects_and_memcpy(dir / "look.cube", quick ? 5 : 20);
  // The same on each instruction-set path this processor runs.
  using effects::detail::Isa;
  const Isa best = effects::detail::isa();
  std::vector<std::pair<Isa, double>> per_path;
  for (Isa path : {Isa::Plain, Isa::V3, Isa::V4})
    if (path <= effects::detail::best_isa()) {
      effects::detail::use_isa(path);
      per_path.emplace_back(path, effects_and_memcpy(dir / "look.cube", quick ? 2 : 5).first);
    }
  effects::detail::use_isa(best);
  fs::remove_all(dir);
  const double gst = gst_scene_ms(8, quick ? 120 : 600, quick ? 30 : 60);

  const double seconds = std::chrono::duration<double>(WallClock::now() - start).count();
  const double stolen = (stolen_ms() - stolen0) / 1000.0;
  std::string load;
  std::getline(std::ifstream("/proc/loadavg"), load);
  fmt::print("threads: {} (all), 8; {} CPUs; stolen time {:.1f}% of the run; load average at the end {}\n",
             all, std::thread::hardware_concurrency(),
             100.0 * stolen / (seconds * double(std::thread::hardware_concurrency())), load.substr(0, 14));
  fmt::print("paced mixer tick at 1920x1080, {} ticks, period {:.1f} ms\n", ticks, kPeriodMs);
  fmt::print("  {} threads: p50 {:.2f} ms, p99 {:.2f} ms, {:.1f}% of ticks over the period\n", all,
             on_all.p50, on_all.p99, 100 * on_all.over);
  fmt::print("  8 threads: p50 {:.2f} ms, p99 {:.2f} ms, {:.1f}% of ticks over the period\n", on_8.p50,
             on_8.p99, 100 * on_8.over);
  fmt::print("one thread, back to back: {:.2f} ms CPU a tick\n", one_core);
  fmt::print("without effects, 8 threads, back to back: {:.2f} ms a tick\n", plain_8);
  fmt::print("GStreamer scene, 8 threads: {:.2f} ms a frame\n", gst);
  fmt::print(
      "colour + LUT + blur + key of a 1080p picture, one thread: {:.2f} ms CPU; memcpy of it {:.2f} ms\n",
      fx_ms, copy_ms);
  for (const auto& [path, ms] : per_path)
    fmt::print("  the same on the {} path: {:.2f} ms\n",
               path == Isa::Plain ? "plain x86-64" : (path == Isa::V3 ? "x86-64-v3" : "x86-64-v4"), ms);
  ratio("mixer_tick_p99_vs_period", (kPeriodMs / 4) / on_all.p99, 1.0);
  ratio("mixer_tick_p99_vs_period_8t", (kPeriodMs / 4) / on_8.p99, 1.0);
  ratio("mixer_one_core", kPeriodMs / one_core, 1.0);
  ratio("mixer_vs_gst_scene", gst > 0 ? gst / plain_8 : 0.0, 8.0);
  // The stages read and write the picture about four times over (colour,
  // three blur pairs with the key riding on the last), so four memcpys.
  ratio("effects_vs_memcpy", fx_ms > 0 ? copy_ms / fx_ms : 0.0, 0.25);
  return 0;
}
