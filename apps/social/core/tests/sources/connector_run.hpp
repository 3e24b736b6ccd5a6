/*
 * Drives one connector coroutine on the calling thread until it ends, with two pool threads for
 * its blocking work. make_task gives it a fresh epoch counter that matches the task's own epoch.
 */
#pragma once
// Runs one connector to its end on a private io_context.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "tavlin/error.hpp"
#include "tavlin_social/sources/fetch.hpp"
#include "tavlin_social/sources/task.hpp"

namespace test_sources {

namespace asio = boost::asio;

inline tavlin_4::sources::Task make_task(tavlin_4::model::StateHandle state, size_t index = 0,
                                         tavlin_4::sources::Limits limits = {}) {
  return tavlin_4::sources::Task{state,  std::make_shared<std::atomic<uint64_t>>(0), 0, index, {}, limits, {},
                                 nullptr};
}

// `start(task)` gives the connector's awaitable.
template <class Start>
tavlin::Result<void> run_connector(tavlin_4::sources::Task task, Start start) {
  asio::io_context io;
  asio::thread_pool blocking(2);
  task.blocking = blocking.get_executor();
  if (!task.http) task.http = *tavlin_4::sources::make_http_client();
  auto done = asio::co_spawn(io, start(task), asio::use_future);
  // run() returns once no work is left, so get() does not wait; an exception from the connector is
  // rethrown there.
  io.run();
  blocking.join();
  return done.get();
}

}  // namespace test_sources
