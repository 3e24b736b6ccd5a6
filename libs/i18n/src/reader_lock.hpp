#pragma once
// A reader-writer lock for data that is read constantly from many threads
// and written rarely (the language state: every label, notice and log text
// reads it; only a language change writes it).
//
// std::shared_mutex keeps one reader count, so every lock_shared() and
// unlock_shared() of every thread writes the same cache line; with eight
// busy readers that line moves between cores on every lookup and readers
// run at a fraction of their speed. glibc's rwlock also prefers readers,
// so a steady stream of lookups can hold off a writer indefinitely.
//
// Here each thread counts itself in one of kSlots counters, each on its own
// cache line, so readers on different threads touch different lines. A
// writer raises `writer_`, which turns new readers away, then waits until
// every counter is zero. Readers that find the flag raised step back and
// wait for it to fall, so a writer waits only for the readers already
// inside. The flag and counters are sequentially consistent: a reader
// either sees the flag or the writer sees the reader's count (the classic
// store-then-load handshake), never neither.
//
// Meets the SharedLockable and Lockable requirements (std::shared_lock,
// std::unique_lock). Not recursive: a thread must not take it twice.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

namespace tavlin_i18n::detail {

class ReaderLock {
 public:
  void lock_shared() noexcept {
    auto& count = slots_[slot()].readers;
    for (;;) {
      count.fetch_add(1, std::memory_order_seq_cst);
      if (!writer_.load(std::memory_order_seq_cst)) return;
      count.fetch_sub(1, std::memory_order_release);
      while (writer_.load(std::memory_order_acquire)) std::this_thread::yield();
    }
  }
  void unlock_shared() noexcept { slots_[slot()].readers.fetch_sub(1, std::memory_order_release); }

  void lock() {
    writers_.lock();  // one writer at a time
    writer_.store(true, std::memory_order_seq_cst);
    for (auto& s : slots_)
      while (s.readers.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
  }
  void unlock() {
    writer_.store(false, std::memory_order_release);
    writers_.unlock();
  }

 private:
  static constexpr size_t kSlots = 64;

  // The counter of the calling thread: threads are dealt slots in turn, so
  // up to kSlots threads never share one (and sharing is only slower).
  static size_t slot() noexcept {
    static std::atomic<uint32_t> next{0};
    thread_local const size_t index = next.fetch_add(1, std::memory_order_relaxed) % kSlots;
    return index;
  }

  // 128 bytes: a cache line plus the neighbour that the prefetcher pulls in.
  struct alignas(128) Slot {
    std::atomic<uint32_t> readers{0};
  };
  std::array<Slot, kSlots> slots_{};
  alignas(128) std::atomic<bool> writer_{false};
  std::mutex writers_;
};

}  // namespace tavlin_i18n::detail
