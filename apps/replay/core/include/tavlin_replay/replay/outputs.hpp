#pragma once
// The channels' outputs (SRT listeners for Zezuvu by default): what the
// engine keeps of each running output and what it reports about it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "tavlin_media/output.hpp"

namespace tavlin_3::replay {

struct OutputEntry {
  uint64_t id = 0;
  size_t channel = 0;
  std::unique_ptr<tavlin_media::output::Output> output;
};

struct OutputInfo {
  tavlin_media::output::OutputStatus status;
  uint64_t id = 0;
};

// An SRT address as the output pipeline gets it: one without a host
// ("srt://:9200?...") listens on 127.0.0.1 only; anything else is kept.
std::string output_address(std::string_view url);

}  // namespace tavlin_3::replay
