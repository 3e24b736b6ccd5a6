/*
 * Checks a writer that saves files on a background thread: saves are queued per path, merged while
 * they wait, and awaited with flush. To make the timing certain, a test parks the writer thread
 * inside a write with a Gate, queues more saves, then opens the gate and flushes. Files and
 * counters are inspected after the flush, when the queued writes are done.
 */
#include "tavlin/settings_writer.hpp"

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "tavlin_test/temp_dir.hpp"
#include "tavlin_test/wait.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that cannot be opened gives an empty string, so comparing with non-empty content also
// proves that the file exists.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Holds the writer thread inside a write until opened.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  // Atomic because the test thread polls it without taking the mutex.
  std::atomic<bool> entered{false};
  void pass() {
    // Set before blocking, so a test that sees it knows the write has begun and later saves meet a
    // busy writer.
    entered = true;
    std::unique_lock lock(mutex);
    // The predicate covers a gate opened before the wait starts; without it that notification
    // would be lost and the thread would wait on.
    cv.wait(lock, [&] { return open; });
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    cv.notify_all();
  }
};

// Keeps the writer busy on `blocker` until the gate opens.
void hold_writer(tavlin::SettingsWriter& writer, Gate& gate, const fs::path& blocker) {
  writer.save(blocker, [&gate]() -> tavlin::Result<void> {
    gate.pass();
    return {};
  });
  // Without this wait the saves that follow could be queued before the blocker is picked up.
  ASSERT_TRUE(tavlin_test::wait_for([&] { return gate.entered.load(); }, 5s));
}

TEST(SettingsWriter, SavesOfOnePathWhileWaitingMergeIntoOneWriteOfTheLatest) {
  tavlin_test::TempDir dir("settings-writer");
  tavlin::SettingsWriter writer;
  Gate gate;
  hold_writer(writer, gate, dir / "blocker");
  std::atomic<int> writes_a{0};
  std::vector<std::string> order;  // written on the writer thread only
  for (int i = 1; i <= 5; ++i) {
    // `i` is captured by value because the callback runs after the loop has moved on; the rest is
    // captured by reference and lives until the flush below.
    writer.save(dir / "a.json", [&, i]() -> tavlin::Result<void> {
      ++writes_a;
      order.push_back("a" + std::to_string(i));
      return {};
    });
  }
  writer.save(dir / "b.json", std::string("b1"));
  writer.save(dir / "b.json", std::string("b2"));
  gate.release();
  ASSERT_TRUE(writer.flush(10s));
  EXPECT_EQ(writes_a.load(), 1) << "five saves, one write";
  EXPECT_EQ(order, std::vector<std::string>{"a5"}) << "the latest content wins";
  EXPECT_EQ(slurp(dir / "b.json"), "b2");
}

TEST(SettingsWriter, ASaveDuringTheWriteOfItsPathIsWrittenAgain) {
  tavlin_test::TempDir dir("settings-writer");
  tavlin::SettingsWriter writer;
  Gate gate;
  std::atomic<int> writes{0};
  // This callback writes no file, so the content found at the end can come only from the second
  // save.
  writer.save(dir / "s.json", [&]() -> tavlin::Result<void> {
    ++writes;
    gate.pass();
    return {};
  });
  ASSERT_TRUE(tavlin_test::wait_for([&] { return gate.entered.load(); }, 5s));
  // Must not be merged into the running write, or the newer content would be lost.
  writer.save(dir / "s.json", std::string("newer"));  // the running write may hold older content
  gate.release();
  ASSERT_TRUE(writer.flush(10s));
  EXPECT_EQ(writes.load(), 1);
  EXPECT_EQ(slurp(dir / "s.json"), "newer");
}

TEST(SettingsWriter, FlushGivesUpAfterItsTimeLimit) {
  tavlin_test::TempDir dir("settings-writer");
  tavlin::SettingsWriter writer;
  EXPECT_TRUE(writer.flush(0ms)) << "nothing queued";
  Gate gate;
  hold_writer(writer, gate, dir / "blocker");
  writer.save(dir / "x.json", std::string("x"));
  const auto before = std::chrono::steady_clock::now();
  // The writer is still held at the gate, so the flush can end only by its time limit.
  EXPECT_FALSE(writer.flush(80ms));
  const auto waited = std::chrono::steady_clock::now() - before;
  EXPECT_GE(waited, 80ms);
  EXPECT_LT(waited, 5s);
  // The save was queued behind the blocker and must not have started.
  EXPECT_FALSE(fs::exists(dir / "x.json"));
  gate.release();
  EXPECT_TRUE(writer.flush(10s));
  EXPECT_EQ(slurp(dir / "x.json"), "x");
}

TEST(SettingsWriter, AFailedWriteIsReportedAndClearedByTheNextGoodOne) {
  tavlin_test::TempDir dir("settings-writer");
  // An ordinary file where the path below needs a folder, so that write must fail.
  std::ofstream(dir / "not-a-folder") << "file";
  std::mutex mutex;
  std::vector<std::pair<fs::path, std::string>> reported;
  // The mutex and the list are declared before the writer, so they are destroyed after it and the
  // error callback can use them for as long as the writer lives.
  tavlin::SettingsWriter writer(
      {.thread_name = "test-writer", .on_error = [&](const fs::path& p, const tavlin::Error& e) {
         // The callback may run on another thread than the test, so both sides lock around the
         // list.
         std::lock_guard lock(mutex);
         reported.emplace_back(p, e.to_string());
       }});
  EXPECT_FALSE(writer.last_error());
  const fs::path bad = dir / "not-a-folder" / "settings.json";
  writer.save(bad, std::string("{}"));
  ASSERT_TRUE(writer.flush(10s));
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].first, bad);
    EXPECT_FALSE(reported[0].second.empty());
  }
  ASSERT_TRUE(writer.last_error());
  EXPECT_FALSE(writer.last_error()->to_string().empty());

  writer.save(dir / "good.json", std::string("{}"));
  ASSERT_TRUE(writer.flush(10s));
  EXPECT_FALSE(writer.last_error()) << "a good write clears the status";
  std::lock_guard lock(mutex);
  // Still one: the good write clears the status without calling the error callback.
  EXPECT_EQ(reported.size(), 1u);
}

TEST(SettingsWriter, FileModesFollowTheWriteOptions) {
  tavlin_test::TempDir dir("settings-writer");
  tavlin::SettingsWriter writer;
  writer.save(dir / "private.json", std::string("key"), {.private_mode = true});
  writer.save(dir / "plain.json", std::string("x"));
  ASSERT_TRUE(writer.flush(10s));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "private.json").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(slurp(dir / "private.json"), "key");
  EXPECT_EQ(slurp(dir / "plain.json"), "x");
}

TEST(SettingsWriter, DestroyingTheWriterWritesWhatIsStillWaiting) {
  tavlin_test::TempDir dir("settings-writer");
  {
    tavlin::SettingsWriter writer;
    Gate gate;
    hold_writer(writer, gate, dir / "blocker");
    writer.save(dir / "last.json", std::string("kept"));
    gate.release();
  }
  // No flush was called; the file must be there because the writer's destructor, run at the
  // closing brace, finishes the queue.
  EXPECT_EQ(slurp(dir / "last.json"), "kept");
}

TEST(SettingsWriter, TheSharedWriterIsOneObject) {
  tavlin_test::TempDir dir("settings-writer");
  EXPECT_EQ(&tavlin::SettingsWriter::shared(), &tavlin::SettingsWriter::shared());
  tavlin::SettingsWriter::shared().save(dir / "shared.json", std::string("s"));
  // The shared writer outlives this test, so its save has to finish before the temporary folder
  // goes out of scope.
  ASSERT_TRUE(tavlin::SettingsWriter::shared().flush(10s));
  EXPECT_EQ(slurp(dir / "shared.json"), "s");
}

}  // namespace
