/*
 * Checks that a background job ends in a message whatever happens to it: its result goes through
 * one callback, and a job that throws or a thread that cannot start goes through the other. The
 * application relies on this to leave its loading state.
 */
#include "tavlin_titles/app/background.hpp"

#include <stdexcept>
#include <system_error>

#include <gtest/gtest.h>

#include "support/harness.hpp"
#include "tavlin_titles/app/app.hpp"

namespace tavlin_5 {
namespace {

using testing::Harness;

TEST(TitlesBackground, ThrowingJobsAndUnstartableThreadsReportWorkerStopped) {
  // Takes the single command out of the task and runs its job directly on the test's thread,
  // returning the message it yields.
  auto run = [](Task t) {
    auto cmds = std::move(t).take();
    EXPECT_EQ(cmds.size(), 1u);
    return std::get<tavlin_ui::command::Perform<Message>>(cmds[0]).job();
  };
  // The result holds either a number or a text, so the alternative found tells which callback ran.
  auto done = [](uint64_t n) -> Message { return message::SequenceExported{n}; };
  auto stopped = []() -> Message { return message::SequenceExported{std::string(kWorkerStopped)}; };
  Message ok = run(background<uint64_t>([] { return uint64_t(7); }, done, stopped));
  EXPECT_EQ(std::get<uint64_t>(std::get<message::SequenceExported>(ok).result), 7u);
  Message thrown =
      run(background<uint64_t>([]() -> uint64_t { throw std::runtime_error("x"); }, done, stopped));
  EXPECT_EQ(std::get<std::string>(std::get<message::SequenceExported>(thrown).result), "worker stopped");
  ThreadStarter refuse = [](std::function<void()>) {
    throw std::system_error(EAGAIN, std::generic_category());
  };
  Message none = run(background<uint64_t>([] { return uint64_t(1); }, done, stopped, refuse));
  EXPECT_EQ(std::get<std::string>(std::get<message::SequenceExported>(none).result), "worker stopped");
  // Through the application: a library scan whose thread cannot start
  // delivers an empty list and ends loading.
  Harness h;
  h.app->start_thread = refuse;
  // A leftover entry, so that an empty list afterwards proves the scan's result was delivered.
  h.app->library_items.push_back({});
  h.send(message::ScanLibrary{});
  EXPECT_FALSE(h.app->library_loading);
  EXPECT_TRUE(h.app->library_items.empty());
}

}  // namespace
}  // namespace tavlin_5
