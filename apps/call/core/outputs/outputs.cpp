// Guests' SRT outputs and MP4 recordings.
#include "tavlin_call/outputs/outputs.hpp"

#include <unicode/uchar.h>

#include <ctime>
#include <filesystem>
#include <system_error>

#include "tavlin/log.hpp"
#include "tavlin/utf8.hpp"
#include "tavlin_call/network/signalling.hpp"
#include "tavlin_media/output_errors.hpp"

namespace call::outputs {

namespace out = tavlin_media::output;
using engine::GuestOutput;
using engine::OutputStatus;
using engine::Shared;
using engine::Slot;
using engine::SlotsLock;
using settings::CallConfig;
using settings::SLOTS;

namespace {
spdlog::logger& log() { return tavlin::log::logger("call::outputs"); }

out::OutputSettings srt_settings(const CallConfig& c) {
  return {c.output_width(), c.output_height(), 30, c.full_hd ? 6000u : 4000u, 0, out::Encoder::Cpu};
}
out::OutputSettings record_settings(const CallConfig& c) {
  return {c.output_width(), c.output_height(), 30, c.full_hd ? 10000u : 6000u, 0, out::Encoder::Cpu};
}

tavlin::Result<std::shared_ptr<GuestOutput>> make_output(Shared& shared, const out::OutputTarget& target,
                                                         const out::OutputSettings& settings) {
  if (!shared.deps.make_output) return tavlin::fail("no outputs here");
  return shared.deps.make_output(target, settings);
}
}  // namespace

std::string srt_listen_url(uint16_t port) { return fmt::format("srt://127.0.0.1:{}?mode=listener", port); }
std::string srt_show_url(uint16_t port) { return fmt::format("srt://127.0.0.1:{}", port); }

// With a peer present, admission decides. Without one, the slot keeps its output while
// rejoin_until is set, so the listener survives a short absence.
bool wants_output(const Slot& s) { return s.peer ? s.admitted : s.rejoin_until.has_value(); }

// Parks the stopped output in last_output instead of dropping it, because ensure_outputs() must
// see it reach Stopped before the port is used again. An output parked earlier goes to trash. The
// caller must hold the slots lock.
void stop_output(Slot& slot) {
  if (!slot.output) return;
  slot.output->stop();
  if (slot.last_output) slot.trash.push_back(std::move(slot.last_output));
  slot.last_output = std::move(slot.output);
  slot.output.reset();
}

// Works in three steps: pick the slots under the lock, build the outputs without it, then lock
// again to install them. A slot still waiting for its port, or whose build failed, is tried again
// by a later call, such as the next housekeeping pass.
void ensure_outputs(Shared& shared) {
  CallConfig config = shared.config_copy();
  if (!config.srt_enabled) return;
  std::vector<uint8_t> plan;
  {
    SlotsLock slots(shared);
    for (uint8_t i = 0; i < SLOTS; ++i) {
      Slot& s = slots[i];
      if (s.output || !wants_output(s)) continue;
      if (s.last_output) {
        // The previous listener holds the port until it has stopped.
        if (s.last_output->status().state != OutputStatus::State::Stopped) continue;
        s.trash.push_back(std::move(s.last_output));
        s.last_output.reset();
      }
      plan.push_back(i);
    }
  }
  if (plan.empty()) return;
  std::vector<std::pair<uint8_t, tavlin::Result<std::shared_ptr<GuestOutput>>>> built;
  for (uint8_t i : plan) {
    // Slots have a port of their own: base 5000 gives slot 2 port 5002.
    uint16_t port = uint16_t(config.srt_base_port + i);
    built.emplace_back(
        i, make_output(shared, out::target::Stream{srt_listen_url(port), ""}, srt_settings(config)));
  }
  SlotsLock slots(shared);
  for (auto& [i, r] : built) {
    Slot& s = slots[i];
    if (!r) {
      s.output_error = r.error().to_string();
      continue;
    }
    if (s.output || !wants_output(s)) {
      // The slot changed while the output was built.
      (*r)->stop();
      s.trash.push_back(std::move(*r));
      continue;
    }
    s.output = std::move(*r);
    s.output_error.reset();
  }
}

// Turns a display name into part of a file name: letters and digits of any script and '-' stay,
// other characters, path separators included, become '_', and outer '_' are trimmed. "Ann O'Neil!"
// gives "Ann_O_Neil" and "!!" gives an empty string. The limit of 32 counts characters, not bytes,
// and applies before the trimming.
std::string record_path(std::string_view name) {
  std::string out;
  size_t count = 0;
  for (size_t i = 0; i < name.size() && count < 32;) {
    char32_t c = 0;
    size_t n = tavlin::utf8::decode(name, i, c);
    // A byte that does not decode becomes one '_' and is stepped over singly; with n at 0 the loop
    // would otherwise not move on.
    if (n == 0) {
      out += '_';
      ++i;
      ++count;
      continue;
    }
    if (c == U'-' || u_isalnum(UChar32(c)))
      out.append(name.substr(i, n));
    else
      out += '_';
    ++count;
    i += n;
  }
  size_t a = out.find_first_not_of('_');
  if (a == std::string::npos) return {};
  size_t b = out.find_last_not_of('_');
  return out.substr(a, b - a + 1);
}

// File names count guests from 1: slot 0 with the name Ann gives the time followed by
// _guest1_Ann.mp4, and an empty name gives _guest1.mp4.
std::string record_file_name(std::string_view local_time, uint8_t slot, std::string_view display_name) {
  std::string name = record_path(display_name);
  std::string file = fmt::format("{}_guest{}", local_time, unsigned(slot) + 1);
  if (!name.empty()) file += "_" + name;
  return file + ".mp4";
}

// The task holds its own reference to Shared. The slots are unlocked while the directory and the
// output are made. On failure the reason is kept in record_error and whatever recording the slot
// holds stays there.
void start_recording(const std::shared_ptr<Shared>& shared, uint8_t slot) {
  shared->spawn([sh = shared, slot] {
    CallConfig config = sh->config_copy();
    std::string display;
    {
      SlotsLock slots(*sh);
      Slot& s = slots[slot];
      // A failed recording is replaced (its error showed while it was held).
      if (s.recording && s.recording->status().state != OutputStatus::State::Failed) return;
      const std::string& custom = config.slot_settings[slot].name;
      display = !custom.empty() ? custom : s.guest_name.value_or("");
    }
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &tm);
    std::filesystem::path path = config.record_dir / record_file_name(stamp, slot, display);
    tavlin::Result<std::shared_ptr<GuestOutput>> r = tavlin::fail("");
    std::error_code ec;
    std::filesystem::create_directories(config.record_dir, ec);
    if (ec) {
      // Said the way the media library says it, so the user gets the file text.
      r = tavlin::fail("could not open file {}: {}", path.string(), ec.message());
    } else {
      r = make_output(*sh, out::target::Record{path, out::Container::Mp4}, record_settings(config));
    }
    if (!r) log().warn("guest {} recording: {}", unsigned(slot), r.error().to_string());
    SlotsLock slots(*sh);
    Slot& s = slots[slot];
    if (!r) {
      s.record_error = tavlin_media::output::friendly_error(r.error().to_string());
      return;
    }
    s.record_error.reset();
    if (s.recording) {
      s.recording->stop();
      s.trash.push_back(std::move(s.recording));
    }
    s.recording = std::move(*r);
  });
}

void stop_recording(Shared& shared, uint8_t slot) {
  SlotsLock slots(shared);
  slots[slot].stop_recording();
}

// Reports the end of a recording once, since a finished entry moves from s.finishing to trash as
// its end is added. Stopped counts as complete; another finished state puts its message in
// record_error.
std::vector<engine::RecordingEnd> take_recording_ends(Shared& shared) {
  std::vector<engine::RecordingEnd> ends;
  SlotsLock slots(shared);
  for (uint8_t i = 0; i < SLOTS; ++i) {
    Slot& s = slots[i];
    std::erase_if(s.finishing, [&](std::shared_ptr<GuestOutput>& r) {
      OutputStatus st = r->status();
      if (!st.finished()) return false;
      bool complete = st.state == OutputStatus::State::Stopped;
      if (!complete) s.record_error = st.message;
      ends.push_back({i, complete});
      s.trash.push_back(std::move(r));
      return true;
    });
  }
  return ends;
}

void record_all(const std::shared_ptr<Shared>& shared, bool on) {
  for (uint8_t i = 0; i < SLOTS; ++i) {
    if (!on) {
      stop_recording(*shared, i);
      continue;
    }
    bool start;
    {
      SlotsLock slots(*shared);
      const Slot& s = slots[i];
      // A slot that still holds a failed recording is passed over, because s.recording is set,
      // although start_recording() itself would replace one.
      start = s.admitted && s.peer && !s.recording;
    }
    if (start) start_recording(shared, i);
  }
}

// Stops the outputs and starts them with the current config. One that has not reached Stopped yet
// is skipped by ensure_outputs() and comes back on a later call. With full, recordings stop as
// well and peers are rebuilt, after the lock is released because start_peer() takes it.
void restart_outputs(const std::shared_ptr<Shared>& shared, bool full) {
  shared->spawn([sh = shared, full] {
    std::vector<uint8_t> reconnect;
    {
      SlotsLock slots(*sh);
      for (uint8_t i = 0; i < SLOTS; ++i) {
        Slot& s = slots[i];
        stop_output(s);
        if (full) {
          s.stop_recording();
          if (s.peer) reconnect.push_back(i);
        }
      }
    }
    ensure_outputs(*sh);
    for (uint8_t i : reconnect) network::start_peer(*sh, i);
  });
}

}  // namespace call::outputs
