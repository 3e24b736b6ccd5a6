// Raw MIDI input for Zezuvu: device nodes are read directly, without a MIDI
// library. A watcher thread finds devices, one reader thread per device parses
// its bytes into short texts ("note 1 36", "cc 10 7", "program 16 0") and hands
// each to the sink the interface gave.
#pragma once

#include <bitset>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavlin_1::midi {

// Decoder for one device's byte stream. Belongs to that device's reader thread.
class Parser {
 public:
  // Advances by one byte and appends a text to `out` when the byte completes a
  // message that gives one. Allocates only for the produced text.
  void feed(std::uint8_t b, std::vector<std::string>& out);

 private:
  std::uint8_t status_ = 0;  // running status, 0 when none yet
  std::uint8_t data_[2] = {0, 0};
  std::uint8_t count_ = 0;
  // Per channel and controller: the last Control Change value was 64 or more.
  // A controller fires only when it crosses from below 64 to 64 or above, so a
  // fader moved up fires once and fires again only after coming back down.
  std::bitset<16 * 128> cc_high_;
};

// Receives one text; returns false when the receiving end is gone, which ends
// the reader that sent it. Called from reader threads, several at once.
using Sink = std::function<bool(std::string)>;

// The MIDI text queue: any number of readers send, the interface thread
// drains it on its tick without waiting. Unbounded; closing it makes every
// sink refuse, which ends the readers on their next message.
class Inbox : public std::enable_shared_from_this<Inbox> {
 public:
  static std::shared_ptr<Inbox> make() { return std::shared_ptr<Inbox>(new Inbox); }
  // A sink that sends here; it holds the inbox only weakly, so the readers
  // stop sending once the interface let go of it.
  Sink sink();
  // Every waiting text, oldest first.
  std::vector<std::string> drain();
  void close();

 private:
  Inbox() = default;
  bool push(std::string text);
  std::mutex mutex_;
  std::deque<std::string> texts_;
  bool closed_ = false;
};

// Folder scanned for raw-MIDI nodes: TAVLIN_TEST_MIDI_DIR when set, else /dev/snd.
std::filesystem::path device_dir();

// Starts the detached watcher thread "midi": every 3 s it lists device_dir()
// and starts one detached reader per entry named midiC* it does not already
// read. A device whose reader ended is forgotten, so the next scan opens it
// again. Returns at once; when no thread can be started there is no MIDI input.
void start(Sink sink);

// Reads one device node until end of file, a read error or a refusing sink.
// Blocking; start() runs it on its own thread.
void read_device(const std::filesystem::path& path, const Sink& sink);

}  // namespace tavlin_1::midi
