#include "../src/reader_lock.hpp"

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tavlin_i18n::detail {
namespace {

// The writer changes two values one after the other; a reader holding the
// shared lock must always see them equal. Readers outnumber the slots'
// round so that some threads share a counter.
TEST(ReaderLock, ReadersNeverSeeAHalfWrite) {
  ReaderLock lock;
  std::atomic<uint64_t> a{0}, b{0};  // atomics only so that a broken lock is not UB
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> torn{0}, reads{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 70; ++i) {
    readers.emplace_back([&] {
      while (!stop.load(std::memory_order_relaxed)) {
        std::shared_lock guard(lock);
        uint64_t x = a.load(std::memory_order_relaxed);
        std::this_thread::yield();
        if (b.load(std::memory_order_relaxed) != x) torn.fetch_add(1);
        reads.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  // The writer must get through even though readers never pause.
  for (uint64_t i = 1; i <= 2000; ++i) {
    std::unique_lock guard(lock);
    a.store(i, std::memory_order_relaxed);
    std::this_thread::yield();
    b.store(i, std::memory_order_relaxed);
  }
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(torn.load(), 0u);
  EXPECT_GT(reads.load(), 0u);
}

TEST(ReaderLock, WritersExcludeEachOther) {
  ReaderLock lock;
  int value = 0;  // plain int: the sanitizer builds see any overlap
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w)
    writers.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        std::unique_lock guard(lock);
        ++value;
      }
    });
  for (auto& w : writers) w.join();
  EXPECT_EQ(value, 20000);
}

}  // namespace
}  // namespace tavlin_i18n::detail
