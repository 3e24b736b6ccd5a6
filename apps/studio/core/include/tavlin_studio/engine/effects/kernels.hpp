#pragma once
// What the pixel stages' files share: the run-time choice of the AVX2
// kernels and one row of the chroma stage (the blur keys its last rows).
#include <cstdint>

#include "tavlin_studio/engine/effects.hpp"

// The thread sanitizer's run-time starts after ifunc resolvers run, so its
// builds keep the one default version of cloned kernels.
#if defined(__SANITIZE_THREAD__)
#define STUDIO_CLONES
#else
#define STUDIO_CLONES __attribute__((target_clones("avx2", "default")))
#endif

namespace tavlin_1::engine::effects::detail {

extern const bool kHasAvx2;

struct KeyParams {
  float cb_key, cr_key, threshold, softness;
};

// What the chroma stage works out once a picture.
struct KeyPlan {
  KeyParams params;
  float spill;
  int spill_ch;  // 1 green, 2 blue
};

KeyPlan plan_key(const ChromaKey& key);
// One row of the chroma stage. Starts no pool work, so the per-thread
// buffer it uses is safe inside other pool work.
void key_row(uint8_t* row, uint32_t W, const KeyPlan& plan);

}  // namespace tavlin_1::engine::effects::detail
