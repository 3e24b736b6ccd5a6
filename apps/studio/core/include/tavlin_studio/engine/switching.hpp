#pragma once
// Takes, transition progress and the follow level, shared by the engine's
// methods and the mixer thread.
#include <memory>
#include <optional>
#include <vector>

#include "tavlin_studio/engine/engine.hpp"

namespace tavlin_1::engine {

// Pipeline work noted under a lock and done after unlocking.
struct Deferred {
  std::vector<std::shared_ptr<InputHandle>> pause;
  std::vector<std::shared_ptr<InputHandle>> play;
  std::vector<std::shared_ptr<InputHandle>> stop;
  void run();
};

// Completes a take. The caller holds `switcher` (sw) and not `inputs`,
// which this locks briefly to find a File input to pause; the pause itself
// is left in `later`.
void finish(Switcher& sw, Shared& shared, bool had, std::optional<InputId> old, InputId now_on,
            Deferred& later);

// Progress 0..1 of a transition at `now`.
float progress(const TransitionRun& run, Instant now);

// The handle of an input, under `inputs`.
std::shared_ptr<InputHandle> handle_of(Shared& shared, InputId id);

}  // namespace tavlin_1::engine
