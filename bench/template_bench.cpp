// Per-frame cost of render_timeline for each preset at 1920 x 1080, beside a
// memcpy of one 1080p RGBA frame measured in the same run. The copy runs its
// rows on the same data-parallel pool as the render, so both sides have the
// same threads, and it is timed again beside each preset, so each ratio
// compares figures taken at the same moment of the machine's load.
//
// Each frame is drawn into the output frame the loop keeps, not into a new
// one; the last column shows the in animations drawn into a new frame each
// time, for comparison (no goal).
//
//   cold:        the first frame with empty sprite, strip and picture caches
//                (every text shaped, every shape rasterised);
//   warm-in:     each frame of the in animations at 30 fps, caches filled by
//                one earlier pass (fades, wipes, slides, scaling);
//   warm-after:  frames after the in animations, with tickers moving and
//                clocks ticking on a wall clock advancing 33 ms a frame.
//
// Goal: a warm frame costs at most three copies of a frame, so each ratio
// (copy time / render time) should reach 0.333.
//
//   template_bench [--quick]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tavlin_media/template_presets.hpp"
#include "tavlin_media/template_render.hpp"

#include <tbb/task_arena.h>

#include "machine.hpp"
#include "tavlin_media/pool.hpp"

namespace {

using namespace tavlin_media;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kWidth = 1920, kHeight = 1080;
constexpr int64_t kStartMs = 1'704'067'200'000;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Keeps the optimiser from dropping work whose result is unused.
volatile uint8_t sink_byte;

double copy_seconds(int rounds) {
  std::vector<uint8_t> from(size_t(kWidth) * kHeight * 4, 7), to(from.size());
  std::vector<double> times;
  for (int r = 0; r < rounds; ++r) {
    const int copies = 20;
    auto start = Clock::now();
    for (int i = 0; i < copies; ++i) {
      from[i] = uint8_t(i);
      const size_t row = size_t(kWidth) * 4;
      for_rows(0, kHeight, row * 2,
               [&](uint32_t y) { std::memcpy(to.data() + y * row, from.data() + y * row, row); });
      sink_byte = to[size_t(i) * 4099];
    }
    times.push_back(seconds_since(start) / copies);
  }
  return median(times);
}

void clear_caches() {
  template_::SPRITES.clear();
  template_::STRIPS.clear();
  template_::IMAGES.clear();
}

// Seconds from the show to the end of the last in animation.
float in_end(const Template& t) {
  float end = 0;
  for (const Layer& l : t.layers)
    end = std::max(end, std::max(l.anim_in.delay, 0.0f) +
                            (l.anim_in.kind == AnimKind::None ? 0.0f : std::max(l.anim_in.duration, 0.0f)));
  return end;
}

// Frames drawn the way a render loop draws them: into the output frame it
// keeps from one frame to the next (its first frame is allocated here, out
// of the measurement). With fresh, each frame is a new frame instead (what a
// caller pays that hands every frame away).
double render_seconds(const Template& t, const FieldValues& values, const std::vector<Timing>& frames,
                      bool fresh = false) {
  Frame f = Frame::make(kWidth, kHeight);
  auto start = Clock::now();
  for (const Timing& timing : frames) {
    if (fresh)
      f = template_::render_timeline(t, values, kWidth, kHeight, timing);
    else
      template_::render_timeline_into(f, t, values, kWidth, kHeight, timing);
    sink_byte = f.data[f.data.size() / 2];
  }
  return seconds_since(start) / double(frames.size());
}

std::string slug(std::string name) {
  for (char& c : name) c = c == ' ' ? '_' : char(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  for (int i = 1; i < argc; ++i) quick = quick || std::string(argv[i]) == "--quick";
  const int rounds = quick ? 3 : 9;

  // Build the font database once, outside every measurement.
  (void)template_::render(presets()[0].second, {}, 64, 36);
  bench::print_threads("render and memcpy both on the pool of " +
                       std::to_string(tbb::this_task_arena::max_concurrency()));
  bench::Stolen stolen;
  std::printf("%-14s %10s %10s %12s %16s %10s\n", "preset", "cold ms", "warm-in ms", "warm-after ms",
              "warm-in new ms", "memcpy ms");

  struct Row {
    std::string name;
    double warm_in, warm_after, copy;
  };
  std::vector<Row> rows;
  for (const auto& [key, t] : presets()) {
    const FieldValues values = t.default_values();
    std::vector<double> cold;
    for (int r = 0; r < rounds; ++r) {
      clear_caches();
      cold.push_back(render_seconds(t, values, {Timing{0.3f, std::nullopt, kStartMs}}));
    }

    std::vector<Timing> in_frames, after_frames;
    const float end = in_end(t);
    for (int k = 0; k * (1.0f / 30) < end; ++k)
      in_frames.push_back(Timing{k / 30.0f, std::nullopt, kStartMs + k * 33});
    const int after_count = quick ? 30 : 90;
    for (int k = 0; k < after_count; ++k)
      after_frames.push_back(Timing{end + 1 + k / 30.0f, std::nullopt, kStartMs + 60'000 + k * 33});

    clear_caches();
    render_seconds(t, values, in_frames);  // fills the caches
    std::vector<double> warm_in, warm_after, warm_in_new;
    for (int r = 0; r < rounds; ++r) {
      warm_in.push_back(render_seconds(t, values, in_frames));
      warm_in_new.push_back(render_seconds(t, values, in_frames, true));
    }
    render_seconds(t, values, after_frames);
    std::vector<double> copies;
    for (int r = 0; r < rounds; ++r) {
      warm_after.push_back(render_seconds(t, values, after_frames));
      copies.push_back(copy_seconds(quick ? 1 : 2));
    }

    rows.push_back({slug(t.name), median(warm_in), median(warm_after), median(copies)});
    std::printf("%-14s %10.3f %10.3f %12.3f %16.3f %10.3f\n", t.name.c_str(), median(cold) * 1e3,
                rows.back().warm_in * 1e3, rows.back().warm_after * 1e3, median(warm_in_new) * 1e3,
                rows.back().copy * 1e3);
  }
  stolen.print();
  for (const Row& row : rows) {
    std::printf("ratio: template_warm_in_%s %.3f goal 0.333\n", row.name.c_str(), row.copy / row.warm_in);
    std::printf("ratio: template_warm_after_%s %.3f goal 0.333\n", row.name.c_str(),
                row.copy / row.warm_after);
  }
  return 0;
}
