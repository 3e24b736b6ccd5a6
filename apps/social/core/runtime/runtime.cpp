#include "tavlin_social/runtime/runtime.hpp"

#include "tavlin/log.hpp"

namespace tavlin_4 {

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : work_(asio::make_work_guard(io_)), blocking_(blocking_threads) {
  for (unsigned i = 0; i < workers; ++i) {
    threads_.emplace_back([this] {
      for (;;) {
        try {
          io_.run();
          return;
        } catch (const std::exception& e) {
          // A task let an exception escape its co_spawn handler; keep the
          // worker alive for the others.
          tavlin::log::logger("tavlin_4::runtime").error("runtime task failed: {}", e.what());
        }
      }
    });
  }
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
  work_.reset();
  io_.stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
  blocking_.stop();
  blocking_.join();
}

}  // namespace tavlin_4
