// The headless self-test: the engine with two built-in inputs feeds one
// recording or stream for about six seconds, then stops it; one line tells
// how it went. No window, settings file, remote server, MIDI or script.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>

#include "tavlin_media/output_pipeline.hpp"
#include "tavlin_studio/engine/engine.hpp"

namespace tavlin_1::selftest {

struct Timing {
  std::chrono::milliseconds poll{200};  // between status reads while the output runs
  int polls = 30;
  std::chrono::milliseconds stop_poll{100};  // between status reads after the stop request
  int stop_polls = 60;
};

// Runs the self-test on the main thread and returns the exit code: 0 when
// the output went live, never failed, reached Stopped within the stop wait
// and (for a recording) left a non-empty file. The success line goes to
// `out`, a failure line to `err`. `options` lets tests fake the media.
int32_t run(const tavlin_media::output::OutputTarget& target, std::ostream& out, std::ostream& err,
            engine::EngineOptions options = {}, Timing timing = {});

// What the two self-test switches ask for; nothing when the first argument
// is neither switch exactly. `args` are the arguments after the program name.
std::optional<tavlin_media::output::OutputTarget> target(std::span<const std::string> args);

}  // namespace tavlin_1::selftest
