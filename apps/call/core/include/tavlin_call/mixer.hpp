#pragma once
// bench/call_bench.cpp includes this path and names these as call::X; the
// header goes when the benchmark includes the module headers instead.
#include "tavlin_call/engine/call_engine.hpp"
#include "tavlin_call/mixer/mixer.hpp"
#include "tavlin_call/settings/config.hpp"

namespace call {

namespace feed = settings::feed;
using engine::CallEngine;
using engine::EngineDeps;
using engine::SlotsLock;
using mixer::BLOCK_SAMPLES;
using mixer::guest_mix;
using mixer::mix_tick;
using mixer::MixerState;
using settings::CallConfig;
using settings::SLOTS;

}  // namespace call
