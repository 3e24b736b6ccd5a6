#pragma once
// Writes the settings file on its own thread (call-settings); only the
// newest pending copy is written. Saves are numbered under the engine's
// config lock so their order holds.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "tavlin/error.hpp"
#include "tavlin_call/settings/config.hpp"

namespace call::settings {

class SettingsWriter {
 public:
  using Write = std::function<tavlin::Result<void>(const CallConfig&)>;
  using Failed = std::function<void(std::string)>;
  SettingsWriter(Write write, Failed failed);
  ~SettingsWriter();
  void submit(uint64_t number, CallConfig config);
  void flush();

 private:
  void run();
  const Write write_;
  const Failed failed_;
  std::mutex mutex_;  // guards pending_, written_, busy_, quit_
  std::condition_variable cv_;
  std::optional<std::pair<uint64_t, CallConfig>> pending_;
  uint64_t written_ = 0;
  bool busy_ = false;
  bool quit_ = false;
  std::thread thread_;
};

}  // namespace call::settings
