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

// What became of a request to save a moment. Converts to true only when
// a moment was saved.
struct SaveResult {
  enum class Kind : uint8_t {
    Saved,
    NothingRecorded,  // no camera, or nothing stored in the range
    NoMemory,         // copying the range back from disk would not fit
  };
  Kind kind = Kind::NothingRecorded;
  explicit operator bool() const { return kind == Kind::Saved; }
  friend bool operator==(const SaveResult&, const SaveResult&) = default;
};

// "HH:MM:SS" of the wall-clock time `t` in a zone `utc_offset_secs` ahead
// of UTC.
std::string local_clock_text(std::chrono::system_clock::time_point t, int32_t utc_offset_secs);

// MemAvailable of /proc/meminfo (else free pages), in bytes.
uint64_t available_memory();

}  // namespace tavlin_3::replay
