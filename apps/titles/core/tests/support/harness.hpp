#pragma once
// A Titles state with clocks the test moves, and a way to run the tasks
// update returns as the window would (jobs run here, their messages fed
// back).
#include <chrono>
#include <memory>
#include <vector>

#include "tavlin_titles/app/app.hpp"

namespace tavlin_5::testing {

struct Harness {
  Instant mono = Instant{} + std::chrono::hours(1);
  int64_t wall = 1'700'000'000'000;
  std::unique_ptr<App> app;
  std::vector<std::string> clipboard_writes;
  std::vector<tavlin_ui::FileRequest> dialogs;

  explicit Harness(bool render = false);
  // Sends one message and runs every job of its task (and of the tasks its
  // results bring) to the end.
  void send(Message m);
  // Runs the task's jobs and feeds their messages back.
  void run(Task t);
  void advance(std::chrono::milliseconds d) {
    mono += d;
    wall += d.count();
  }
  void key(std::string character, bool ctrl, bool shift = false, bool alt = false);
  void named(std::string name, bool ctrl = false, bool shift = false);
};

}  // namespace tavlin_5::testing
