/*
 * Finishes switcher transitions, measures their progress and checks the order in which engine
 * locks are taken. In debug builds each thread keeps a bit mask of the ranks it holds, which
 * lock() tests and unlock() clears; other builds only lock the mutex. finish() updates the
 * switcher at once but merely queues pauses in the Deferred, so the handles are untouched until
 * run() is called.
 */
#include "tavlin_studio/engine/switching.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace tavlin_1::engine {

namespace {
#ifndef NDEBUG
thread_local uint32_t held_ranks = 0;
constexpr const char* kRankNames[] = {"switcher", "inputs",  "stingers", "monitors",  "drawing",
                                      "events",   "outputs", "stats",    "headphones"};
#endif
}  // namespace

// Builds with NDEBUG keep no mask, so false there does not mean that no lock is held.
bool engine_lock_held() {
#ifndef NDEBUG
  return held_ranks != 0;
#else
  return false;
#endif
}

void RankedMutex::lock() {
#ifndef NDEBUG
  // Rank 3 gives bit 8, and ~(8 - 1) keeps bits 3 and up: holding rank 2 passes, holding rank 3 or
  // 5 aborts.
  const uint32_t bit = 1u << static_cast<uint32_t>(rank_);
  // Any held lock of this rank or a later one breaks the order.
  if (held_ranks & ~(bit - 1)) {
    // The mask is nonzero here, as __builtin_clz requires; 0b101 gives 31 - 29 = 2.
    uint32_t highest = 31 - __builtin_clz(held_ranks);
    std::fprintf(stderr, "engine lock order: `%s` taken while holding `%s`\n",
                 kRankNames[static_cast<uint32_t>(rank_)], kRankNames[highest]);
    std::abort();
  }
  mutex_.lock();
  held_ranks |= bit;
#else
  mutex_.lock();
#endif
}

void RankedMutex::unlock() {
#ifndef NDEBUG
  held_ranks &= ~(1u << static_cast<uint32_t>(rank_));
#endif
  mutex_.unlock();
}

void Deferred::run() {
  for (auto& h : stop) h->stop();
  for (auto& h : pause) h->pause();
  for (auto& h : play) h->play();
  stop.clear();
  pause.clear();
  play.clear();
}

std::shared_ptr<InputHandle> handle_of(Shared& shared, InputId id) {
  std::lock_guard lock(shared.inputs.mutex);
  for (const auto& in : shared.inputs.data)
    if (in.id == id) return in.runtime;
  return nullptr;
}

void finish(Switcher& sw, Shared& shared, bool had, std::optional<InputId> old, InputId now_on,
            Deferred& later) {
  sw.program = now_on;
  // Without an earlier program input, preview and program both get the new one.
  sw.preview = had && old ? *old : now_on;
  sw.transition.reset();
  sw.tbar.reset();
  if (!had || !old || *old == now_on) return;
  for (const auto& slot : sw.overlays)
    if (slot.input == old && slot.shown) return;  // a file on an overlay keeps playing
  std::lock_guard lock(shared.inputs.mutex);
  for (const auto& in : shared.inputs.data)
    if (in.id == *old && in.config.kind.get_if<tavlin_media::input::kinds::File>())
      later.pause.push_back(in.runtime);
}

float progress(const TransitionRun& run, Instant now) {
  using namespace std::chrono;
  const auto d = now > run.started ? now - run.started : Clock::duration::zero();
  const auto secs = duration_cast<seconds>(d);
  const float elapsed = float(secs.count()) + float(duration_cast<nanoseconds>(d - secs).count()) / 1e9f;
  // The 1 ms floor prevents division by zero; 500 ms into a 2 s run gives 0.25.
  const float dur = std::max(float(duration<double>(run.duration).count()), 0.001f);
  return std::min(elapsed / dur, 1.0f);
}

}  // namespace tavlin_1::engine
