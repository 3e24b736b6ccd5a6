// Scaling into a kept frame and drawing are called by the mixer every tick:
// once their geometry has been seen they must not allocate. This binary
// replaces the global operator new to count allocations, so it holds only
// these tests.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>

#include "tavlin_media/frame.hpp"

namespace {
std::atomic<uint64_t> g_news{0};
}  // namespace

// Not inlined: inlined into a delete expression, the free() below looks to
// g++ like the release of memory from operator new (-Wmismatched-new-delete).
[[gnu::noinline]] void* operator new(size_t n) {
  g_news.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept { std::free(p); }

using tavlin_media::Frame;
using tavlin_media::RectF;

namespace {

Frame noise(uint32_t w, uint32_t h, uint32_t seed) {
  Frame f = Frame::make(w, h);
  std::mt19937 rng(seed);
  for (auto& b : f.data) b = uint8_t(rng());
  return f;
}

TEST(FrameAllocations, SteadyScalingAndDrawingAllocateNothing) {
  const Frame src = noise(1920, 1080, 1), small = noise(37, 23, 2);
  Frame tile = Frame::make(480, 270), tile_odd = Frame::make(637, 359), tiny = Frame::make(5, 3);
  Frame canvas = noise(1920, 1080, 3);
  // Stretched draws (with a column table), small and pool-sized, and
  // scales of every kind, on the calling thread and on the pool.
  auto tick = [&] {
    src.scale_into(tile);
    src.scale_into(tile_odd);
    small.scale_into(tiny);
    canvas.draw(tile_odd, {0.1f, 0.1f, 0.25f, 0.25f}, 0.8f);
    canvas.draw(small, {-0.1f, 0.5f, 0.3f, 0.2f}, 1.0f);
    canvas.draw(src, {0.5f, 0.5f, 0.5f, 0.5f}, 0.5f);
  };
  tbb::task_arena one(1);
  tick();  // first sight of each geometry fills its tables
  one.execute(tick);
  const uint64_t before = g_news.load();
  for (int i = 0; i < 20; ++i) {
    tick();
    one.execute(tick);
  }
  EXPECT_EQ(g_news.load() - before, 0u);
}

}  // namespace
