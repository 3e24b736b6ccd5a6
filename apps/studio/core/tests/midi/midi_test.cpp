/*
 * Checks the way from raw MIDI bytes to texts such as "note 1 36". A parser takes one byte at a
 * time, a reader feeds a device file through it to a sink, a watcher finds devices in a folder and
 * reads them, and an inbox gathers texts from several threads. A sink answers false to refuse
 * more, which ends the reading. An ordinary file and a FIFO take the place of hardware, so no MIDI
 * device is needed.
 */
#include "tavlin_studio/midi/midi.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <thread>

#include "tavlin_test/env.hpp"
#include "tavlin_test/temp_dir.hpp"

namespace tavlin_1::midi {
namespace {

namespace fs = std::filesystem;

// The parser belongs to the caller, so running status and the last controller values carry over
// between calls, while the result holds only the texts of this call.
std::vector<std::string> parse(Parser& p, std::initializer_list<int> bytes) {
  std::vector<std::string> out;
  for (int b : bytes) p.feed(static_cast<std::uint8_t>(b), out);
  return out;
}

using Texts = std::vector<std::string>;

struct ByteCase {
  const char* what;
  std::vector<int> bytes;
  Texts want;
};

TEST(MidiParser, TurnsMessagesIntoTexts) {
  // The high four bits of a status byte give the kind of message and the low four the channel less
  // one, so 0xB9 is a control change on channel 10. A controller gives a text from value 64 up:
  // 0x40 does, 0x3F does not.
  const ByteCase cases[] = {
      {"note on", {0x90, 0x24, 0x64}, {"note 1 36"}},
      {"running status, velocity 0 is a release",
       {0x90, 0x24, 0x64, 0x24, 0x00, 0x26, 0x7F},
       {"note 1 36", "note 1 38"}},
      {"control change on channel 10", {0xB9, 0x07, 0x40}, {"cc 10 7"}},
      {"control change below the threshold", {0xB9, 0x07, 0x3F}, {}},
      {"program change, then running status", {0xC0, 0x05, 0x06}, {"program 1 5", "program 1 6"}},
      {"program change on channel 16", {0xCF, 0x00}, {"program 16 0"}},
      {"clock inside a message", {0x90, 0xF8, 0x24, 0x64}, {"note 1 36"}},
      {"note off", {0x80, 0x24, 0x40}, {}},
      {"pitch bend", {0xE0, 0x00, 0x40}, {}},
      {"channel pressure takes one data byte", {0xD0, 0x10, 0x90, 0x24, 0x64}, {"note 1 36"}},
      {"data before any status", {0x24, 0x64, 0x05}, {}},
      {"a status byte drops a half message", {0x90, 0x24, 0xC2, 0x07}, {"program 3 7"}},
      {"system exclusive gives nothing", {0xF0, 0x01, 0x02, 0x03, 0xF7, 0x05, 0x06}, {}},
      {"note 127 on channel 2", {0x91, 0x7F, 0x01}, {"note 2 127"}},
  };
  for (const auto& c : cases) {
    // Each case needs its own parser, as a status left over from the case before would turn stray
    // data bytes into messages.
    Parser p;
    Texts out;
    for (int b : c.bytes) p.feed(static_cast<std::uint8_t>(b), out);
    EXPECT_EQ(out, c.want) << c.what;
  }
}

// The status byte goes in once, and the 128 controller and value pairs after it rely on running
// status. Only the step from 63 to 64 gives a text, so a fader pushed all the way up fires once,
// not for each of the 64 values above the threshold.
TEST(MidiParser, FaderFiresOnlyWhenCrossingUpwards) {
  Parser p;
  Texts all;
  p.feed(0xB0, all);
  for (int v = 0; v <= 127; ++v) {
    p.feed(0x07, all);
    p.feed(static_cast<std::uint8_t>(v), all);
  }
  EXPECT_EQ(all, Texts{"cc 1 7"});
  // Staying high fires nothing; falling below 64 and rising again fires once more.
  EXPECT_EQ(parse(p, {0x07, 100, 0x07, 64}), Texts{});
  EXPECT_EQ(parse(p, {0x07, 63, 0x07, 64}), Texts{"cc 1 7"});
  // Another controller and the same controller on another channel are separate.
  EXPECT_EQ(parse(p, {0x08, 127, 0xB1, 0x07, 127}), (Texts{"cc 1 8", "cc 2 7"}));
}

TEST(MidiReader, ReadsAFileToItsEndAndStopsWhenTheSinkRefuses) {
  tavlin_test::TempDir dir{"studio-midi"};
  const auto file = dir.path() / "midiC0D0";
  // Three messages in seven bytes: the second note, 0x26 0x7f, has no status byte of its own and
  // uses the 0x90 before it.
  std::ofstream(file, std::ios::binary) << std::string("\x90\x24\x64\x26\x7f\xc0\x05", 7);
  Texts got;
  read_device(file, [&](std::string t) {
    got.push_back(std::move(t));
    return true;
  });
  EXPECT_EQ(got, (Texts{"note 1 36", "note 1 38", "program 1 5"}));
  got.clear();
  // The sink is handed the first text before it can refuse, so one text arrives and the other two
  // do not.
  read_device(file, [&](std::string t) {
    got.push_back(std::move(t));
    return false;
  });
  EXPECT_EQ(got, Texts{"note 1 36"});
  got.clear();
  // A path that does not exist gives no texts and does not throw.
  read_device(dir.path() / "missing", [&](std::string t) {
    got.push_back(std::move(t));
    return true;
  });
  EXPECT_TRUE(got.empty());
}

// The watcher's sink appends under the mutex and wakes the waiting test. The wait searches the
// whole list, so a text that arrived before the wait began is found too, and texts are not removed
// when found.
struct Received {
  std::mutex mutex;
  std::condition_variable cv;
  Texts texts;

  bool wait_for(const std::string& text, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, limit, [&] {
      for (const auto& t : texts)
        if (t == text) return true;
      return false;
    });
  }
};

// Opens the FIFO for writing once a reader has it open; -1 when none came in time.
int open_writer(const fs::path& fifo, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    // A non-blocking open of a FIFO for writing fails while nobody has it open for reading, so a
    // valid descriptor proves that the reader is there. Without O_NONBLOCK the call itself would
    // block and the time limit would mean nothing.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) return fd;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

TEST(MidiWatcher, ReadsADeviceInTheTestFolderAndAgainAfterItsReaderEnded) {
  static tavlin_test::TempDir dir{"studio-midi"};  // the watcher runs for the rest of the process
  const auto fifo = dir.path() / "midiC9D0";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ::mkfifo((dir.path() / "other").c_str(), 0600);  // not a MIDI node: never opened
  // device_dir takes its folder from this variable, so it has to be set before the watcher starts.
  tavlin_test::ScopedEnv midi_dir("TAVLIN_TEST_MIDI_DIR", dir.string());
  EXPECT_EQ(device_dir(), dir.path());
  // Shared with the sink, since the watcher may still call it after this test has returned.
  auto inbox = std::make_shared<Received>();
  start([inbox](std::string t) {
    std::lock_guard lock(inbox->mutex);
    inbox->texts.push_back(std::move(t));
    inbox->cv.notify_all();
    return true;
  });

  int fd = open_writer(fifo, std::chrono::milliseconds(3500));
  ASSERT_GE(fd, 0) << "no reader opened the FIFO";
  ASSERT_EQ(::write(fd, "\x90\x24\x64", 3), 3);
  EXPECT_TRUE(inbox->wait_for("note 1 36", std::chrono::seconds(2)));
  ::close(fd);  // end of file: the reader ends and the path is forgotten

  // Let the reader see the end of file before the next writer appears.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Had the old reader still held the FIFO, this open would succeed at once and prove nothing
  // about a new reader.
  fd = open_writer(fifo, std::chrono::milliseconds(4000));
  ASSERT_GE(fd, 0) << "the device was not read again after its reader ended";
  ASSERT_EQ(::write(fd, "\xC0\x05", 2), 2);
  EXPECT_TRUE(inbox->wait_for("program 1 5", std::chrono::seconds(2)));
  ::close(fd);
  // Unsetting the variable shows that device_dir looks at the environment on each call and falls
  // back to the system's sound folder.
  midi_dir.set(std::nullopt);
  EXPECT_EQ(device_dir(), fs::path("/dev/snd"));
}

}  // namespace
}  // namespace tavlin_1::midi

namespace tavlin_1::midi {
namespace {

// Four threads send 200 texts each through copies of one sink. How the threads interleave is left
// open, but the texts of one sender must come out in the order they were sent.
TEST(MidiInbox, KeepsOrderPerSenderAndRefusesOnceGone) {
  auto inbox = Inbox::make();
  auto sink = inbox->sink();
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t)
    senders.emplace_back([sink, t] {
      for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(sink("note " + std::to_string(t + 1) + " " + std::to_string(i)));
    });
  for (auto& s : senders) s.join();
  auto texts = inbox->drain();
  ASSERT_EQ(texts.size(), 800u);
  int next[4] = {0, 0, 0, 0};
  for (const auto& text : texts) {
    // Character 5 is the sender's digit: "note 3 17" gives t = 2 and is compared with the count in
    // next[2].
    const int t = text[5] - '1';
    EXPECT_EQ(text, "note " + std::to_string(t + 1) + " " + std::to_string(next[t]));
    ++next[t];
  }
  EXPECT_TRUE(inbox->drain().empty());

  inbox->close();
  EXPECT_FALSE(sink("note 1 1"));
  auto other = Inbox::make();
  auto orphan = other->sink();
  EXPECT_TRUE(orphan("cc 1 1"));
  // This drops the last owner of the inbox. If the sink kept the inbox alive, it would go on
  // taking texts that nobody could drain.
  other.reset();
  EXPECT_FALSE(orphan("cc 1 1"));
}

}  // namespace
}  // namespace tavlin_1::midi
