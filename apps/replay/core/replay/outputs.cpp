// The channels' outputs (SRT listeners for Zezuvu by default) and local
// listening. Outputs are stopped and dropped without the outputs lock held
// where that can wait on GStreamer.
#include "tavlin_replay/replay/outputs.hpp"

#include <algorithm>

#include "tavlin/log.hpp"
#include "tavlin_replay/listen/listener.hpp"
#include "tavlin_replay/replay/engine.hpp"
#include "tavlin_replay/settings/saved.hpp"

namespace tavlin_3::replay {

namespace {
spdlog::logger& log() { return tavlin::log::logger("tavlin_3::replay"); }
}  // namespace

std::string output_address(std::string_view url) {
  constexpr std::string_view no_host = "srt://:";
  if (url.starts_with(no_host)) return "srt://127.0.0.1:" + std::string(url.substr(no_host.size()));
  return std::string(url);
}

tavlin::Result<uint64_t> ReplayEngine::start_output(size_t channel,
                                                    tavlin_media::output::OutputTarget target) {
  // Text for the log line only. It is settled here because the target is moved away below, and a
  // stream's address goes into it only after redaction.
  std::string shown = "recording";
  if (auto* stream = std::get_if<tavlin_media::output::target::Stream>(&target)) {
    stream->url = output_address(stream->url);
    shown = settings::redact_address(stream->url);
  }
  const ReplaySettings& st = shared_->settings;
  tavlin_media::output::OutputSettings settings;
  settings.width = st.width;
  settings.height = st.height;
  settings.fps = st.fps;
  settings.bitrate_kbps = 8000;
  settings.delay_secs = 0;
  settings.encoder = tavlin_media::output::Encoder::Cpu;
  // Started before outputs_lock is taken, so the tick's feed_outputs is not held up meanwhile. A
  // failed start returns with no id taken and the list untouched.
  auto output = tavlin_media::output::Output::start_with(std::move(target), settings);
  if (!output) return std::unexpected(output.error());
  const uint64_t id = take_id();
  log().info("output {} of channel {}: {}", id, channel_index(channel) == 0 ? "A" : "B", shown);
  std::lock_guard lock(shared_->outputs_lock);
  shared_->outputs.push_back(OutputEntry{id, channel_index(channel),
                                         std::make_unique<tavlin_media::output::Output>(std::move(*output))});
  return id;
}

// Only stops the output; its entry stays in the list until a later outputs() call finds it in the
// Stopped state and removes it. An unknown id does nothing.
void ReplayEngine::stop_output(uint64_t id) {
  std::lock_guard lock(shared_->outputs_lock);
  for (auto& entry : shared_->outputs) {
    if (entry.id == id) {
      entry.output->stop();
      return;
    }
  }
}

// Reporting also tidies up: entries in the Stopped state are moved out of the shared list and left
// out of the result, so a call can change what later calls and feed_outputs see.
std::vector<OutputInfo> ReplayEngine::outputs() {
  std::vector<OutputEntry> finished;
  std::vector<OutputInfo> out;
  {
    std::lock_guard lock(shared_->outputs_lock);
    auto& list = shared_->outputs;
    for (auto it = list.begin(); it != list.end();) {
      if (it->output->status().state == tavlin_media::output::OutputStatus::State::Stopped) {
        finished.push_back(std::move(*it));
        // erase() already yields the following entry, so the iterator is advanced by hand only for
        // entries that are kept.
        it = list.erase(it);
      } else {
        out.push_back(OutputInfo{it->output->status(), it->id});
        ++it;
      }
    }
  }
  finished.clear();  // released outside the lock
  return out;
}

// Each call first removes the current listener, even when it only changes channel. If the new one
// then fails to start, nothing is left listening and the error goes to the caller.
tavlin::Result<void> ReplayEngine::listen(bool on, size_t channel) {
  std::unique_ptr<listen::Listener> old;
  {
    std::lock_guard lock(shared_->listener_lock);
    if (shared_->listener) old = std::move(shared_->listener->second);
    shared_->listener.reset();
  }
  // Destroyed after the lock is released, so feed_listener does not wait for it, and before the
  // replacement starts, so the two do not overlap.
  old.reset();
  if (!on) return {};
  auto listener = listen::Listener::start();
  if (!listener) {
    log().warn("listening failed: {}", listener.error().to_string());
    return std::unexpected(listener.error());
  }
  std::lock_guard lock(shared_->listener_lock);
  shared_->listener.emplace(channel_index(channel), std::move(*listener));
  return {};
}

std::optional<size_t> ReplayEngine::listening() const {
  std::lock_guard lock(shared_->listener_lock);
  if (shared_->listener && shared_->listener->second) return shared_->listener->first;
  return std::nullopt;
}

}  // namespace tavlin_3::replay
