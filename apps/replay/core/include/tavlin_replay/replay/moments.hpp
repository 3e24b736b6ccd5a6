#pragma once
// What the window shows of saved moments, and the memory check that
// guards saving one.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tavlin_replay/replay/exports.hpp"

namespace tavlin_3::replay {

// One row of the moments panel.
struct EventInfo {
  std::string name;
  std::vector<std::string> tags;
  std::vector<std::pair<uint64_t, std::string>> angles;  // (camera id, camera name)
  std::string time;                                      // "%H:%M:%S", local
  std::optional<ExportState> export_state;
  std::chrono::duration<double> duration{0};
  uint64_t id = 0;
  uint64_t camera = 0;
  uint64_t start = 0;
  uint64_t length = 0;
  uint8_t rating = 0;
};

// MemAvailable of /proc/meminfo (else free pages), in bytes.
uint64_t available_memory();

}  // namespace tavlin_3::replay
