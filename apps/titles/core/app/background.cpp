/*
 * Supplies the default way to run a job on its own thread, reporting a thread that can't be
 * started as a std::system_error exception.
 */
#include "tavlin_titles/app/background.hpp"

#include <system_error>

#include "tavlin/worker.hpp"

namespace tavlin_5 {

ThreadStarter default_thread_starter() {
  return [](std::function<void()> job) {
    auto started = tavlin::start_detached("titles-job", std::move(job));
    if (!started)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                              started.error().to_string());
  };
}

}  // namespace tavlin_5
