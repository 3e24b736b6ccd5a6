// One mixer tick at 1920 x 1080, 30 fps, run back to back: 8 inputs each
// with a new picture every tick, a Fade half way, 4 overlays, colour + LUT + blur + chroma
// key on 2 inputs, the multiview wanted, a Program and a Multiview output
// (fakes that take the pictures). Prints p50 and p99 of the tick time.
//
// Reference, in the same run: gst-launch-1.0 composing 8 x 1920x1080
// videotestsrc (is-live=false) into 8 tiles with compositor into fakesink
// sync=false, per picture, less a run of the 8 sources alone.
//
// Both ratios are higher-is-better: mixer_tick_p99_vs_period is a quarter
// period over our p99, mixer_vs_compositor the compositor's time a picture
// over our p50. The compositor only tiles; our tick does the whole mix, so
// the second ratio asks a full tick to beat bare tiling threefold.
//
//   mixer_bench [--quick] [--no-effects] [--threads N]   (the second only to see what
//   the effects cost; the ratios are meant for the full load; the third
//   confines both the mixer's pool and the compositor's workers)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <tbb/global_control.h>

#include "studio_bench_input.hpp"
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

// Per-picture milliseconds of compositing 8 sources into tiles. `threads`
// confines the compositor's workers as --threads confines the mixer's pool
// (0: both use every core), so the two sides always get the same threads.
double compositor_ms(int pictures, int threads) {
  std::string sources,
      comp = fmt::format("gst-launch-1.0 -q compositor name=c background=black max-threads={}", threads);
  std::string alone = "gst-launch-1.0 -q";
  for (int i = 0; i < 8; ++i) {
    comp += fmt::format(" sink_{}::xpos={} sink_{}::ypos={} sink_{}::width=480 sink_{}::height=270", i,
                        (i % 4) * 480, i, (i / 4) * 270, i, i);
  }
  comp += " ! video/x-raw,width=1920,height=1080 ! fakesink sync=false";
  for (int i = 0; i < 8; ++i) {
    const std::string src = fmt::format(
        " videotestsrc is-live=false num-buffers={} pattern={} ! "
        "video/x-raw,format=AYUV,width=1920,height=1080,"
        "framerate=30/1",
        pictures, i % 3 == 0 ? 0 : (i % 3 == 1 ? 18 : 13));
    comp += src + " ! c.sink_" + std::to_string(i);
    alone += src + " ! fakesink sync=false";
  }
  // The best of three runs each, taken in turn: a run that the machine
  // slows only makes its own side look worse, and the difference of two
  // single runs is mostly noise when the compositing is a small part.
  double with = 0, without = 0;
  for (int i = 0; i < 3; ++i) {
    const double w = run_seconds(comp), a = run_seconds(alone);
    if (w < 0 || a < 0) return -1;
    with = i == 0 ? w : std::min(with, w);
    without = i == 0 ? a : std::min(without, a);
  }
  return std::max(with - without, 0.0) * 1000.0 / pictures;
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false, no_effects = false;
  int threads = 0;
  for (int i = 1; i < argc; ++i) {
    quick = quick || std::strcmp(argv[i], "--quick") == 0;
    no_effects = no_effects || std::strcmp(argv[i], "--no-effects") == 0;
    if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) threads = std::atoi(argv[++i]);
  }
  // --threads N confines the pixel pool, for steadier figures on a busy machine.
  std::optional<tbb::global_control> limit;
  if (threads > 0) limit.emplace(tbb::global_control::max_allowed_parallelism, size_t(threads));
  const int ticks = quick ? 150 : 600;
  const fs::path dir = fs::temp_directory_path() / fmt::format("tavlin-mixer-bench-{}", getpid());
  fs::create_directories(dir);
  write_lut(dir / "look.cube");

  Instant clock{100s};
  EngineOptions options;
  options.run_mixer = false;
  options.now = [&clock] { return clock; };
  uint32_t seed = 0;
  uint64_t tick = 0;
  options.start_input = [&seed, &tick](const tavlin_media::SourceKind&, uint32_t, uint32_t) {
    auto a = picture(seed), b = picture(seed + 100);
    ++seed;
    return std::make_shared<BenchInput>(std::move(a), std::move(b), &tick);
  };
  options.start_output = [](tavlin_media::output::OutputTarget t,
                            const OutputSettings&) -> tavlin::Result<std::shared_ptr<OutputHandle>> {
    return std::make_shared<BenchOutput>(std::move(t));
  };
  Engine engine({1920, 1080, 30}, options);
  std::vector<InputId> ids;
  for (int i = 0; i < 8; ++i) {
    auto cfg = InputConfig::fresh(tavlin_media::input::kinds::TestPattern{});
    cfg.name = fmt::format("in{}", i);
    if (!no_effects && (i == 4 || i == 5)) {
      cfg.effects.color.enabled = true;
      cfg.effects.color.saturation = 1.2f;
      cfg.effects.lut = dir / "look.cube";
      cfg.effects.blur = 4.0f;
      cfg.effects.chroma.enabled = true;
    }
    if (i >= 2) cfg.overlay_position = OverlayPosition(1 + i % 4);
    ids.push_back(engine.add_input(cfg));
  }
  engine.transition(TransitionKind::Cut, 0ns);
  engine.set_preview(ids[1]);
  engine.transition(TransitionKind::Fade, 3600s);  // half way for the whole run
  for (size_t slot = 0; slot < 4; ++slot) engine.toggle_overlay(slot, ids[2 + slot]);
  (void)engine.start_output_with(tavlin_media::output::target::Record{"/dev/null"}, {},
                                 OutputFeed::program());
  (void)engine.start_output_with(tavlin_media::output::target::Record{"/dev/null"}, {},
                                 OutputFeed::multiview());

  Mixer mixer(engine.shared());
  const Instant mid = clock + 1800s;
  // Warm up: the overlays fade in, the LUT is read, the pool fills.
  for (int i = 0; i < 20; ++i) ++tick, mixer.tick(mid);
  mixer.luts().wait_idle();
  for (int i = 0; i < 5; ++i) ++tick, mixer.tick(mid);

  std::vector<double> ms;
  ms.reserve(ticks);
  for (int i = 0; i < ticks; ++i) {
    ++tick;
    const auto t0 = WallClock::now();
    mixer.tick(mid);
    ms.push_back(std::chrono::duration<double, std::milli>(WallClock::now() - t0).count());
  }
  fs::remove_all(dir);

  const double p50 = percentile(ms, 0.50), p99 = percentile(ms, 0.99);
  const double period_ms = 1000.0 / 30.0;
  const double comp = compositor_ms(quick ? 60 : 240, threads);
  fmt::print("mixer tick at 1920x1080, {} ticks: p50 {:.2f} ms, p99 {:.2f} ms (period {:.1f} ms)\n", ticks,
             p50, p99, period_ms);
  fmt::print("gst-launch-1.0 compositor, 8 sources into tiles: {:.2f} ms a picture\n", comp);
  fmt::print("frame pool allocations: {}\n", mixer.pool().allocations());
  fmt::print("ratio: mixer_tick_p99_vs_period {:.2f} goal 1.0\n", (period_ms / 4) / p99);
  if (comp > 0)
    fmt::print("ratio: mixer_vs_compositor {:.2f} goal 3.0\n", comp / p50);
  else
    fmt::print("ratio: mixer_vs_compositor 0.00 goal 3.0\n");
  return 0;
}
