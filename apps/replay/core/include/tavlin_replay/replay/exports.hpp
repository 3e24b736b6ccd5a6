#pragma once
// The states of the engine's background jobs: MP4 exports of a moment or
// of the reel, and still pictures of a channel. Each job runs on its own
// detached thread and writes its state only while it is the newest job
// under its key.
#include <compare>
#include <cstdint>
#include <string>

namespace tavlin_3::replay {

struct ExportKey {
  enum class Kind : uint8_t { Moment, Reel };
  Kind kind = Kind::Reel;
  uint64_t id = 0;  // Moment only
  static ExportKey moment(uint64_t id) { return {Kind::Moment, id}; }
  static ExportKey reel() { return {}; }
  friend auto operator<=>(const ExportKey&, const ExportKey&) = default;
};

struct ExportState {
  enum class Kind : uint8_t { Running, Done, Failed };
  Kind kind = Kind::Running;
  float progress = 0.0f;  // Running
  std::string text;       // Done: the path; Failed: the error
  friend bool operator==(const ExportState&, const ExportState&) = default;
};

// The outcome of the newest still picture job.
struct StillState {
  enum class Kind : uint8_t { Writing, Done, Failed };
  Kind kind = Kind::Writing;
  std::string path;
  std::string error;  // Failed
};

}  // namespace tavlin_3::replay
