#pragma once
// The connector tasks: one per enabled source, each running its platform's
// connector again and again with a fixed pause, reporting in its status slot.
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "tavlin/error.hpp"
#include "tavlin_social/model/source_config.hpp"
#include "tavlin_social/model/state.hpp"
#include "tavlin_social/sources/task.hpp"

namespace tavlin_4::sources {

// Runs the connector for `config` once, until it ends. The one table from
// source kind to connector.
asio::awaitable<tavlin::Result<void>> connect(const model::SourceConfig& config, const Task& task);

// The task body: Connecting, the connector, on error a warning
// "source {index}: {chain}" and Failed, the pause, and again; until the
// task is stale (its start of the sources was stopped).
asio::awaitable<void> run(model::SourceConfig config, Task task);

// Starts and stops the connector tasks of one state (the shell's
// restart_sources). Thread-safe. A stopped task ends at its next wait and
// writes nothing after stop() or restart() returned.
class Sources {
 public:
  Sources(asio::any_io_executor io, asio::any_io_executor blocking, model::StateHandle state,
          Limits limits = {}, ServiceSettings services = {});
  ~Sources();
  Sources(const Sources&) = delete;
  Sources& operator=(const Sources&) = delete;

  // Stops every task, empties the status list, and starts one task per
  // enabled entry, each with its position in the list.
  void restart(const std::vector<std::pair<bool, model::SourceConfig>>& list);
  // Stops every task and empties the status list.
  void stop();

 private:
  struct Running;
  void stop_locked_tasks();

  asio::any_io_executor io_;
  asio::any_io_executor blocking_;
  model::StateHandle state_;
  Limits limits_;
  ServiceSettings services_;
  EpochCounter epoch_;
  std::mutex mutex_;  // guards running_; taken before the state's mutex
  std::vector<std::shared_ptr<Running>> running_;
};

}  // namespace tavlin_4::sources
