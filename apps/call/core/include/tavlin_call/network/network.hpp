#pragma once
// Call's networking: the asynchronous runtime (two worker threads), the
// local hub's servers in Local mode and the signalling client in both modes.
// The only place that calls the hub's serving functions.
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "call_server/hub.hpp"
#include "tavlin_call/engine/shared.hpp"

namespace call::network {

class Network {
 public:
  explicit Network(std::shared_ptr<engine::Shared> shared);
  ~Network();

  // Both called from the window's thread (never at the same time).
  void start();
  void halt(bool keep_outputs);
  bool running() const { return !tasks_.empty(); }

  // One task on the runtime: its own strand, an abort signal and a done flag.
  struct Task {
    explicit Task(boost::asio::io_context& ioc) : strand(boost::asio::make_strand(ioc)) {}
    boost::asio::strand<boost::asio::io_context::executor_type> strand;
    boost::asio::cancellation_signal abort;
    std::atomic<bool> done{false};
  };

 private:
  std::shared_ptr<engine::Shared> shared_;
  boost::asio::io_context ioc_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
  std::shared_ptr<call_server::Hub> hub_;
  std::vector<std::shared_ptr<Task>> tasks_;
  std::vector<std::shared_ptr<Task>> finishing_;
};

}  // namespace call::network
