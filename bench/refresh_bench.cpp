// Zezuvu's interface tick: update(Tick) with 8 inputs at 1920 x 1080, a new
// monitor picture every tick (the mixer ticks before each, untimed), the
// scopes shown, a Program and a MultiView window open. Prints p50 and p99.
//
// Reference, in the same run: a memcpy of as many bytes as that tick
// copies into the state's pictures (previews, thumbnails, tiles), split
// over TBB's threads as the tick's own copies are.
//
//   refresh_bench [--quick]
#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include <fmt/format.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "studio_bench_input.hpp"
#include "tavlin_studio/app/studio.hpp"
#include "tavlin_studio/engine/mixer.hpp"

#include "machine.hpp"

namespace {

using namespace tavlin_1;
using namespace tavlin_1::engine;
using tavlin_media::Frame;
using WallClock = std::chrono::steady_clock;

using BenchInput = tavlin_bench::StudioBenchInput;

// The seed shifts red by 30 and green by 7 per step, so inputs with neighbouring seeds get
// different pictures. The casts wrap modulo 256: at x = 1919 with seed 1, red is 239 + 30 = 269,
// stored as 13.
FramePtr picture(uint32_t seed) {
  Frame f = Frame::make(1920, 1080);
  for (uint32_t y = 0; y < 1080; ++y)
    for (uint32_t x = 0; x < 1920; ++x) {
      uint8_t* p = f.row(y) + size_t(x) * 4;
      p[0] = uint8_t(x / 8 + seed * 30);
      p[1] = uint8_t(y / 4 + seed * 7);
      p[2] = uint8_t((x + y) / 16);
      p[3] = 255;
    }
  return tavlin_media::share(std::move(f));
}

// Takes the samples by value, so sorting leaves the caller's order alone. They must not be empty,
// since size() - 1 would wrap. With 90 samples, q = 0.99 picks index 89, the slowest tick; with
// 450 it picks index 445.
double percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const int ticks = quick ? 90 : 450;

  BootOptions options;
  options.settings_path.reset();
  options.default_inputs = false;
  // The loops below tick their own Mixer by hand, which keeps its work outside the timed span.
  options.engine.run_mixer = false;
  uint32_t seed = 0;
  // Holds seed by reference, so seed is declared before app and outlives it. Each started input
  // takes the next seed.
  options.engine.start_input = [&seed](const tavlin_media::SourceKind&, uint32_t, uint32_t) {
    return std::make_shared<BenchInput>(picture(seed++));
  };
  options.engine.start_output = [](tavlin_media::output::OutputTarget,
                                   const OutputSettings&) -> tavlin::Result<std::shared_ptr<OutputHandle>> {
    return tavlin::fail("no outputs in this benchmark");
  };
  auto [app, task] = Zezuvu::boot(options);
  app->settings.video = {1920, 1080, 30};
  app->rebuild({1920, 1080, 30}, {});
  for (int i = 0; i < 8; ++i) {
    auto cfg = InputConfig::fresh(tavlin_media::input::kinds::TestPattern{});
    cfg.name = fmt::format("in{}", i);
    app->engine->add_input(cfg);
  }
  app->update(msg::SidePanel{SidePanel::Scopes});
  app->update(msg::OpenWindow{OutWindow::Program});
  app->update(msg::OpenWindow{OutWindow::MultiView});
  auto ids = app->engine->inputs();
  // The order matters: Cut acts while the first input is the previewed one, and the second is
  // chosen only afterwards.
  app->update(msg::Preview{ids[0].id});
  app->update(msg::Cut{});
  app->update(msg::Preview{ids[1].id});

  Mixer mixer(app->engine->shared());
  // This time is simulated: it moves on by one mixer period per tick with no sleeping, while
  // WallClock does the measuring.
  Instant clock = Clock::now();
  // Ten unrecorded rounds keep first-use costs out of the samples.
  for (int i = 0; i < 10; ++i) {
    mixer.tick(clock);
    clock += mixer.period();
    app->update(msg::Tick{});
  }

  bench::print_threads(fmt::format("update(Tick) on this thread with the pool of {}; memcpy on the same pool",
                                   tbb::this_task_arena::max_concurrency()));
  bench::Stolen stolen;
  std::vector<double> ms;
  uint64_t bytes = 0;
  ms.reserve(ticks);
  for (int i = 0; i < ticks; ++i) {
    mixer.tick(clock);
    clock += mixer.period();
    const auto t0 = WallClock::now();
    app->update(msg::Tick{});
    ms.push_back(std::chrono::duration<double, std::milli>(WallClock::now() - t0).count());
    // Keeps the largest tick's count, which sets the size of the reference copy.
    bytes = std::max(bytes, app->copied_bytes);
  }

  // Zero bytes would also leave the buffers below empty, breaking the modulo and the indexing.
  if (bytes == 0) {
    fmt::print("no picture was copied: the monitor pictures did not change\n");
    return 1;
  }
  // The reference: a memcpy of the bytes one tick copies, on the same threads.
  std::vector<uint8_t> src(bytes, 1), dst(bytes, 0);
  std::vector<double> copy_ms;
  for (int i = 0; i < (quick ? 30 : 120); ++i) {
    src[size_t(i) % src.size()] = uint8_t(i);
    const auto t0 = WallClock::now();
    constexpr size_t kPieces = 16;
    tbb::parallel_for(size_t(0), kPieces, [&](size_t k) {
      // Neighbouring pieces share a bound, so nothing is skipped or copied twice when bytes is not
      // a multiple of 16: for 100 bytes, the first piece is 0 to 6 and the last 93 to 100.
      const size_t a = bytes * k / kPieces, b = bytes * (k + 1) / kPieces;
      std::memcpy(dst.data() + a, src.data() + a, b - a);
    });
    copy_ms.push_back(std::chrono::duration<double, std::milli>(WallClock::now() - t0).count());
  }
  // The volatile read makes the copied data count as used.
  volatile uint8_t sink = dst[bytes / 2];
  (void)sink;

  const double p50 = percentile(ms, 0.50), p99 = percentile(ms, 0.99), copy = percentile(copy_ms, 0.50);
  fmt::print(
      "update(Tick), 8 inputs at 1920x1080, scopes, Program + MultiView windows, {} ticks: "
      "p50 {:.3f} ms, p99 {:.3f} ms\n",
      ticks, p50, p99);
  fmt::print("memcpy of the {} bytes a tick copies, side by side: {:.3f} ms\n", bytes, copy);
  stolen.print();
  // Higher is better: 0.25 means a median update takes four times as long as the copy.
  fmt::print("ratio: ui_tick_vs_memcpy {:.2f} goal 0.25\n", copy / p50);
  // Reaches 1.0 when p99 is 3.3 ms; a p99 of 6.6 ms gives 0.5.
  fmt::print("ratio: ui_tick_p99_vs_budget {:.2f} goal 1.0\n", 3.3 / p99);
  return 0;
}
