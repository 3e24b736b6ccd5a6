#include "tavlin_titles/app/background.hpp"

#include <thread>

namespace tavlin_5 {

ThreadStarter default_thread_starter() {
  return [](std::function<void()> job) { std::thread(std::move(job)).detach(); };
}

}  // namespace tavlin_5
