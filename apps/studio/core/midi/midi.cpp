/*
 * Reads raw MIDI devices and turns their bytes into short texts. The watcher lists the device
 * folder and gives each new node a reader thread, which feeds blocks of bytes to its own Parser
 * and passes the finished texts to the sink. A sink made by Inbox queues them under a lock until
 * drain() takes them. Closing or dropping the inbox makes the sink return false, and that ends the
 * reader.
 */
#include "tavlin_studio/midi/midi.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "tavlin/worker.hpp"

namespace tavlin_1::midi {

namespace fs = std::filesystem;

void Parser::feed(std::uint8_t b, std::vector<std::string>& out) {
  if (b >= 0xF8) return;  // system real-time may sit inside any message
  if (b >= 0x80) {
    status_ = b;
    count_ = 0;
    return;
  }
  if (count_ < 2) data_[count_] = b;
  ++count_;
  // Program Change (0xC0) and Channel Pressure (0xD0) carry one data byte; the mask matches both.
  // Everything else is counted in pairs.
  const unsigned need = (status_ & 0xE0) == 0xC0 ? 1 : 2;
  if (count_ < need) return;
  // status_ stays, so data bytes may follow without a new status byte: 90 24 64 26 64 gives "note
  // 1 36" and "note 1 38".
  count_ = 0;
  const unsigned channel = (status_ & 0x0F) + 1u;
  const auto text = [&](const char* word) {
    out.push_back(std::string(word) + ' ' + std::to_string(channel) + ' ' + std::to_string(data_[0]));
  };
  switch (status_ & 0xF0) {
    case 0x90:
      // A Note On with velocity 0 means note off, so it gives no text.
      if (data_[1] != 0) text("note");
      break;
    case 0xB0: {
      // Channel 10, controller 7 uses bit 9 * 128 + 7 = 1159. The values 60, 70, 90, 50, 64 fire
      // at 70 and at the last 64.
      const std::size_t slot = (channel - 1) * 128 + data_[0];
      const bool high = data_[1] >= 64;
      if (high && !cc_high_[slot]) text("cc");
      cc_high_[slot] = high;
      break;
    }
    case 0xC0:
      text("program");
      break;
    default:
      break;  // note off, pressure, pitch bend, system messages, no status yet
  }
}

Sink Inbox::sink() {
  return [weak = weak_from_this()](std::string text) {
    auto inbox = weak.lock();
    // The locked pointer keeps the inbox alive for the length of the push.
    return inbox && inbox->push(std::move(text));
  };
}

bool Inbox::push(std::string text) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  texts_.push_back(std::move(text));
  return true;
}

std::vector<std::string> Inbox::drain() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out(std::make_move_iterator(texts_.begin()),
                               std::make_move_iterator(texts_.end()));
  texts_.clear();
  return out;
}

void Inbox::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  texts_.clear();
}

fs::path device_dir() {
  if (const char* d = std::getenv("TAVLIN_TEST_MIDI_DIR"); d != nullptr && *d != '\0') return d;
  return "/dev/snd";
}

void read_device(const fs::path& path, const Sink& sink) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  Parser parser;
  std::vector<std::string> texts;
  std::uint8_t buf[64];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // Zero is end of file and a negative count an error, such as an unplugged device.
    if (n <= 0) break;
    texts.clear();
    // The parser outlives the block, so a message split across two reads is still completed.
    for (ssize_t i = 0; i < n; ++i) parser.feed(buf[i], texts);
    bool open = true;
    for (auto& t : texts) {
      if (!sink(std::move(t))) {
        open = false;
        break;
      }
    }
    if (!open) break;
  }
  ::close(fd);
}

namespace {

// Paths with a live reader. Shared between the watcher (adds) and the readers
// (remove their own path when they end).
struct Known {
  std::mutex mutex;
  std::set<fs::path> paths;
};

void watch(Sink sink) {
  auto known = std::make_shared<Known>();
  for (;;) {
    std::error_code ec;
    fs::directory_iterator it(device_dir(), ec);
    // A missing or unreadable folder sets ec, skips the loop and is tried again on the next scan.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const fs::path path = it->path();
      if (!path.filename().string().starts_with("midiC")) continue;
      {
        std::lock_guard lock(known->mutex);
        // The path is entered before its reader starts; otherwise a reader that ended at once
        // could erase it first and leave it marked as read for good.
        if (!known->paths.insert(path).second) continue;
      }
      auto started = tavlin::start_detached("midi-device", [path, sink, known] {
        read_device(path, sink);
        std::lock_guard lock(known->mutex);
        known->paths.erase(path);
      });
      if (!started) {
        std::lock_guard lock(known->mutex);
        known->paths.erase(path);  // out of threads: try again on the next scan
      }
    }
    // sleep_for resumes after signals for the remaining time on the steady clock.
    std::this_thread::sleep_for(std::chrono::seconds(3));
  }
}

}  // namespace

void start(Sink sink) {
  // No thread, no MIDI input; start_detached logs why.
  (void)tavlin::start_detached("midi", [sink = std::move(sink)]() mutable { watch(std::move(sink)); });
}

}  // namespace tavlin_1::midi
