/*
 * Checks that worker threads carry a name cut to what the kernel accepts, and that an exception
 * leaving the work is logged instead of ending the process. Names are read back on the thread
 * itself, through pthread and through /proc. Joinable workers are joined before their results are
 * checked; detached ones can only be polled.
 */
#include "tavlin/worker.hpp"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "tavlin_test/log_capture.hpp"
#include "tavlin_test/wait.hpp"

namespace {

using namespace std::chrono_literals;

// The calling thread's name as the kernel shows it to other programs.
std::string comm_of_this_thread() {
  std::ifstream in("/proc/self/task/" + std::to_string(::syscall(SYS_gettid)) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

TEST(Worker, NamesAreCutToFifteenBytesOnACharacterBoundary) {
  struct Case {
    // Linux keeps 15 bytes of a thread name plus the closing NUL. Fourteen letters and the
    // three-byte euro sign make 17 bytes; a plain cut at 15 would leave a lone E2, so the whole
    // character goes and 14 bytes remain.
    std::string_view name, want;
  } const cases[] = {
      {"mixer", "mixer"},
      {"exactly-15-char", "exactly-15-char"},
      {"settings-writer-of-call", "settings-writer"},
      {"abcdefghijklmn\xe2\x82\xac", "abcdefghijklmn"},       // the euro sign would straddle byte 15
      {"abcdefghijklm\xc3\xa9xyz", "abcdefghijklm\xc3\xa9"},  // é ends at byte 15 exactly
  };
  for (const auto& c : cases) EXPECT_EQ(tavlin::thread_name(c.name), c.want) << c.name;
}

TEST(Worker, TheThreadCarriesItsNameAlsoWhenTheNameIsTooLong) {
  for (std::string_view name : {"core-test", "a-worker-with-a-long-name"}) {
    std::string seen, comm;
    auto thread = tavlin::start_worker(name, [&] {
      char buf[16] = {};
      ::pthread_getname_np(::pthread_self(), buf, sizeof buf);
      seen = buf;
      comm = comm_of_this_thread();
    });
    ASSERT_TRUE(thread) << thread.error().to_string();
    // The worker writes seen and comm by reference, so they may be read only after the join.
    thread->join();
    EXPECT_EQ(seen, tavlin::thread_name(name));
    EXPECT_EQ(comm, tavlin::thread_name(name)) << "visible in /proc";
  }
}

TEST(Worker, AnEscapingExceptionIsLoggedWithTheThreadsName) {
  tavlin_test::LogCapture log("tavlin::thread");
  auto a = tavlin::start_worker("throws-std", [] { throw std::runtime_error("disk on fire"); });
  auto b = tavlin::start_worker("throws-int", [] { throw 42; });
  ASSERT_TRUE(a && b);
  // Both joins come before the entries are read, so neither thread can still be about to log.
  a->join();
  b->join();
  const auto entries = log.entries();
  ASSERT_EQ(entries.size(), 2u) << log.text();
  for (const auto& e : entries) EXPECT_EQ(e.level, spdlog::level::err) << e.text;
  EXPECT_EQ(log.count_containing("thread throws-std ended by an exception: disk on fire"), 1u) << log.text();
  EXPECT_EQ(log.count_containing("thread throws-int ended by an exception of unknown type"), 1u)
      << log.text();
}

TEST(Worker, DetachedWorkersRunTheirWorkAndLogTheirExceptions) {
  tavlin_test::LogCapture log("tavlin::thread");
  // Shared ownership keeps the flag alive for a detached worker that stores to it after the wait
  // below has given up.
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto owned = std::make_unique<int>(7);  // move-only work is accepted
  ASSERT_TRUE(
      tavlin::start_detached("detached-ok", [done, owned = std::move(owned)] { done->store(*owned == 7); }));
  ASSERT_TRUE(tavlin::start_detached("detached-bad", [] { throw std::logic_error("late"); }));
  EXPECT_TRUE(tavlin_test::wait_for([&] { return done->load(); }, 5s));
  EXPECT_TRUE(
      tavlin_test::wait_for([&] { return log.contains("detached-bad ended by an exception: late"); }, 5s))
      << log.text();
}

TEST(Worker, NameThisThreadNamesTheCaller) {
  std::string comm;
  // A thread of its own takes the new name, so the test runner's thread keeps the one it had.
  std::thread([&] {
    tavlin::name_this_thread("gst-streaming-thread");
    comm = comm_of_this_thread();
  }).join();
  EXPECT_EQ(comm, "gst-streaming-t");
}

}  // namespace
