#pragma once
// The seams: what the engine builds its peers, outputs and inputs with, and
// the clock it reads. The real ones come from media::real_deps(); tests and
// the benchmark use fakes.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "call_server/messages.hpp"
#include "tavlin/error.hpp"
#include "tavlin_call/media/guest_peer.hpp"
#include "tavlin_call/network/channel.hpp"
#include "tavlin_call/settings/config.hpp"
#include "tavlin_media/frame.hpp"
#include "tavlin_media/output.hpp"
#include "tavlin_media/source_kind.hpp"

namespace call::engine {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;
using tavlin_media::FramePtr;
using tavlin_media::output::OutputStatus;

// A running input as the engine uses it (the return source, the host
// microphone). The real one wraps tavlin_media's InputRuntime.
class MediaInput {
 public:
  virtual ~MediaInput() = default;
  virtual std::optional<std::string> error() const = 0;
  virtual FramePtr latest_frame() const = 0;
  virtual std::pair<float, float> mix_audio(std::span<float> out, float gain) = 0;
  virtual void stop() = 0;
};

// A guest's SRT output or recording. The real one wraps tavlin_media's
// Output (whose destructor waits for its file: drop it on the reaper).
class GuestOutput {
 public:
  virtual ~GuestOutput() = default;
  virtual void push(const FramePtr& frame, std::span<const float> samples) = 0;
  virtual void stop() = 0;
  virtual OutputStatus status() const = 0;
  virtual Instant started() const = 0;
};

// What a new peer is built from.
struct PeerParams {
  uint8_t slot = 0;
  std::vector<call_server::IceServer> ice_servers;
  settings::Quality quality = settings::Quality::Standard;
  uint32_t width = 1280;  // guest pictures are delivered at this size
  uint32_t height = 720;
  std::shared_ptr<network::PeerSignalChannel> signals;
};

// Without deps a CallEngine takes media::real_deps(); an empty `now` is the
// steady clock.
struct EngineDeps {
  std::function<Instant()> now;
  std::function<tavlin::Result<std::shared_ptr<media::GuestPeer>>(const PeerParams&)> make_peer;
  std::function<tavlin::Result<std::shared_ptr<GuestOutput>>(const tavlin_media::output::OutputTarget&,
                                                             const tavlin_media::output::OutputSettings&)>
      make_output;
  std::function<std::shared_ptr<MediaInput>(const tavlin_media::SourceKind&, uint32_t, uint32_t)> start_input;
  // Where the settings are written; nothing: config_path().
  std::optional<std::filesystem::path> settings_path;
  bool save_settings = true;
  bool run_mixer = true;
  // Detached call-task workers; tests may run the work inline.
  std::function<void(std::function<void()>)> spawn_task;
};

}  // namespace call::engine
