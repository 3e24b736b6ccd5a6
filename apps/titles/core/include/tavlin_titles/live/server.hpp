#pragma once
// The live title link's HTTP server: GET and HEAD of /api/title/current on
// 127.0.0.1, answered from the shared Live record by one worker thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <tavlin/error.hpp>

#include "tavlin_titles/live/live.hpp"

namespace tavlin_5::live {

class LiveServer {
 public:
  // Binds 127.0.0.1:port before returning, so a bind failure (the system's
  // text, e.g. "Address already in use") comes back at once; then serves on
  // a worker thread of its own. When serving stops later with an error it
  // is logged and `on_failed` gets its text (on the worker thread).
  static tavlin::Result<std::unique_ptr<LiveServer>> start(std::shared_ptr<LiveLink> link, uint16_t port,
                                                           std::function<void(std::string)> on_failed);
  // Stops serving and joins the worker.
  ~LiveServer();

  uint16_t port() const;
  // Closes the listener as a failure would (for tests of the failure path).
  void break_listener();

  struct Impl;

 private:
  explicit LiveServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavlin_5::live
