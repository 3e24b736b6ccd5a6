#pragma once
// Viredo's asynchronous runtime: an io_context run by a fixed number of
// worker threads (two in the program) and a separate pool for blocking work
// (file reads, picture decoding, libcurl). Connector, server and avatar tasks
// are coroutines on the io_context; they hand blocking jobs to the pool with
// run_blocking() and resume on their own executor afterwards.
#include <thread>
#include <vector>

#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tavlin_4 {

namespace asio = boost::asio;

class Runtime {
 public:
  explicit Runtime(unsigned workers = 2, unsigned blocking_threads = 4);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }
  asio::any_io_executor blocking() { return blocking_.get_executor(); }

  // Stops the workers and joins them; tasks still suspended are destroyed
  // with the runtime. Called by the destructor.
  void stop();

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::thread_pool blocking_;
  std::vector<std::thread> threads_;
};

// Runs fn() on the blocking executor and resumes the awaiting coroutine on
// its own executor with the result. fn must not throw. (A plain initiating
// function rather than a coroutine: g++ 12 destroys by-value coroutine
// parameters of closure type twice.)
template <class F>
auto run_blocking(asio::any_io_executor blocking, F fn) {
  using T = decltype(fn());
  return asio::async_initiate<const asio::use_awaitable_t<>, void(T)>(
      [blocking](auto handler, F job) {
        auto home = asio::get_associated_executor(handler);
        auto work = asio::make_work_guard(home);
        asio::post(blocking,
                   [handler = std::move(handler), job = std::move(job), work = std::move(work)]() mutable {
                     T result = job();
                     auto ex = work.get_executor();
                     asio::post(ex, [handler = std::move(handler), result = std::move(result)]() mutable {
                       std::move(handler)(std::move(result));
                     });
                   });
      },
      asio::use_awaitable, std::move(fn));
}

}  // namespace tavlin_4
