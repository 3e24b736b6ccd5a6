#pragma once
// What the pixel stages' files share: the run-time choice of the kernels'
// instruction set and one row of the chroma stage (the blur keys its last
// rows).
#include <cstdint>

#include "tavlin_studio/engine/effects.hpp"

namespace tavlin_1::engine::effects::detail {

// The instruction sets the kernels are built for: plain x86-64 (or any other
// machine), x86-64-v3 (AVX2, FMA, BMI2) and x86-64-v4 (AVX-512 F/BW/CD/DQ/VL).
// Every path gives the same bytes; the best the processor runs is chosen
// at the first use.
enum class Isa : uint8_t { Plain, V3, V4 };

// The best path this processor runs.
Isa best_isa();
// The path in use.
Isa isa();
// Runs the kernels of `level` from now on (never above best_isa(); tests
// use it to check every path); returns the path used before.
Isa use_isa(Isa level);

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

// What the colour stage works out once a picture.
struct ColorPlan {
  ColorCorrection cc;
  const Lut* lut;
  float inv_gamma;
  bool unit_gamma;
};

ColorPlan plan_color(const ColorCorrection& cc, const Lut* lut);
// One row of the colour stage from `src` into `dst` (the same row or
// another). Starts no pool work, as key_row.
void color_row(const uint8_t* src, uint8_t* dst, uint32_t W, const ColorPlan& plan);
// One row of the chroma stage. Starts no pool work, so the per-thread
// buffer it uses is safe inside other pool work.
void key_row(uint8_t* row, uint32_t W, const KeyPlan& plan);

}  // namespace tavlin_1::engine::effects::detail

// A kernel written once as an always-inline `NAME_body` and built three
// times: plain, for x86-64-v3 and for x86-64-v4 (the compiler vectorises the
// loops for each); `NAME` runs the one of the path in use. The files that
// use this are compiled without floating-point contraction, so every build
// does the same float steps.
#define STUDIO_BODY __attribute__((always_inline)) inline
#if defined(__x86_64__)
#define STUDIO_V3 __attribute__((target("avx,avx2,fma,bmi,bmi2,lzcnt,movbe,f16c,popcnt")))
#define STUDIO_V4                                                                       \
  __attribute__((                                                                       \
      target("avx,avx2,fma,bmi,bmi2,lzcnt,movbe,f16c,popcnt,avx512f,avx512bw,avx512cd," \
             "avx512dq,avx512vl,prefer-vector-width=512")))
#define STUDIO_DISPATCHED(name, params, args)             \
  STUDIO_V3 void name##_v3 params { name##_body args; }   \
  STUDIO_V4 void name##_v4 params { name##_body args; }   \
  void name params {                                      \
    switch (::tavlin_1::engine::effects::detail::isa()) { \
      case ::tavlin_1::engine::effects::detail::Isa::V4:  \
        return name##_v4 args;                            \
      case ::tavlin_1::engine::effects::detail::Isa::V3:  \
        return name##_v3 args;                            \
      default:                                            \
        return name##_body args;                          \
    }                                                     \
  }
#else
#define STUDIO_DISPATCHED(name, params, args) \
  void name params { name##_body args; }
#endif
