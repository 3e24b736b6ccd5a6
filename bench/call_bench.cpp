// Call's mixer tick and mix-minus kernel.
//
//   call_bench [--quick]
//
// Tick: eight admitted guests at 1280x720 on fake peers (feeds Shared,
// Guest and Multiview, SRT outputs, thumbnails), each refilled with one
// block of sound per tick. The budget is a quarter of the 33.3 ms period;
// the ratio is budget / p99 tick.
// Mix-minus: the eight guest mixes of one tick against a plain sum of the
// same four blocks per guest (no clamping, no branches); the ratio is the
// sum's time / ours.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <tbb/task_arena.h>

#include "fakes.hpp"
#include "tavlin_call/engine/call_engine.hpp"
#include "tavlin_call/mixer/mixer.hpp"
#include "tavlin_call/settings/config.hpp"

#include "machine.hpp"

using namespace call;
using namespace call::engine;
using namespace call::mixer;
using namespace call::settings;
using Sec = std::chrono::duration<double>;

namespace {

template <class F>
double best_of(int reps, int inner, F&& f) {
  double best = 1e30;
  for (int r = 0; r < reps; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < inner; ++i) f();
    best = std::min(best, Sec(std::chrono::steady_clock::now() - t0).count() / inner);
  }
  return best;
}

volatile float sink_value;

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
  const int ticks = quick ? 120 : 600;
  bench::print_threads("tick on this thread with the pool of " +
                       std::to_string(tbb::this_task_arena::max_concurrency()) +
                       "; mix-minus and plain sum 1 each");
  bench::Stolen stolen;

  // ---- one tick --------------------------------------------------------------
  test::World world;
  EngineDeps deps = world.deps();
  CallEngine engine(CallConfig{}, deps);
  auto sh = engine.shared();
  std::vector<std::shared_ptr<test::FakePeer>> guests;
  for (uint8_t i = 0; i < SLOTS; ++i) {
    auto p = std::make_shared<test::FakePeer>();
    p->m->set_frame(
        tavlin_media::share(tavlin_media::Frame::solid(1280, 720, {uint8_t(20 * i), 80, 160, 255})));
    guests.push_back(p);
    auto out = std::make_shared<test::FakeOutput>();
    SlotsLock l(*sh);
    l[i].peer = p;
    l[i].admitted = true;
    l[i].output = out;
  }
  for (uint8_t i = 0; i < SLOTS; ++i) {
    if (i % 3 == 1) engine.set_feed(i, feed::Guest{uint8_t((i + 1) % SLOTS)});
    if (i % 3 == 2) engine.set_feed(i, feed::Multiview{});
  }
  world.inputs[0]->frame = tavlin_media::share(tavlin_media::Frame::solid(1280, 720, {10, 10, 10, 255}));
  std::vector<float> block(BLOCK_SAMPLES, 0.05f);
  MixerState st;
  std::vector<double> times;
  times.reserve(ticks);
  for (int t = 0; t < ticks + 10; ++t) {
    for (auto& g : guests) g->m->push_audio(block);
    world.inputs[0]->feed(0.02f, BLOCK_SAMPLES);
    auto t0 = std::chrono::steady_clock::now();
    mix_tick(*sh, st);
    double ms = Sec(std::chrono::steady_clock::now() - t0).count() * 1000.0;
    if (t >= 10) times.push_back(ms);  // first ticks make the cards
  }
  std::sort(times.begin(), times.end());
  double p50 = times[times.size() / 2];
  double p99 = times[std::min(times.size() - 1, size_t(double(times.size()) * 0.99))];
  double budget = 33.3333 / 4.0;
  std::printf("tick: p50 %.3f ms, p99 %.3f ms, budget %.3f ms (8 guests, 1280x720)\n", p50, p99, budget);

  // ---- mix-minus -------------------------------------------------------------
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> d(-0.5f, 0.5f);
  std::vector<float> ret(BLOCK_SAMPLES), all(BLOCK_SAMPLES), mic(BLOCK_SAMPLES), out(BLOCK_SAMPLES);
  std::vector<std::vector<float>> own(SLOTS, std::vector<float>(BLOCK_SAMPLES));
  for (size_t k = 0; k < BLOCK_SAMPLES; ++k) ret[k] = d(rng), all[k] = d(rng), mic[k] = d(rng);
  for (auto& g : own)
    for (auto& x : g) x = d(rng);
  const int reps = quick ? 20 : 100, inner = quick ? 200 : 1000;
  double ours = best_of(reps, inner, [&] {
    for (uint8_t i = 0; i < SLOTS; ++i) {
      guest_mix(out, ret, all, own[i], mic, true, true);
      sink_value = out[i];
    }
  });
  double plain = best_of(reps, inner, [&] {
    for (uint8_t i = 0; i < SLOTS; ++i) {
      const float* g = own[i].data();
      for (size_t k = 0; k < BLOCK_SAMPLES; ++k) out[k] = ret[k] + all[k] + g[k] + mic[k];
      sink_value = out[i];
    }
  });
  std::printf("mix-minus: ours %.2f us, plain sum %.2f us per tick of 8 guests\n", ours * 1e6, plain * 1e6);
  stolen.print();
  std::printf("ratio: call_tick_budget_vs_p99 %.3f goal 1.0\n", budget / p99);
  std::printf("ratio: mix_minus_vs_sum %.3f goal 0.5\n", plain / ours);
  return 0;
}
