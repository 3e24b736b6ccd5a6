// The engine's real building blocks: media library inputs and outputs, and
// WebRTC peers.
#include "tavlin_call/media/real_deps.hpp"

#include <gst/gst.h>

#include <mutex>

#include "tavlin/log.hpp"
#include "tavlin_call/media/webrtc_peer.hpp"
#include "tavlin_media/gstreamer.hpp"
#include "tavlin_media/input.hpp"

namespace call::media {

using engine::Clock;
using engine::EngineDeps;
using engine::GuestOutput;
using engine::Instant;
using engine::MediaInput;
using engine::OutputStatus;
using tavlin_media::FramePtr;

namespace {

class RealInput final : public MediaInput {
 public:
  explicit RealInput(tavlin_media::InputPtr input) : input_(std::move(input)) {}
  std::optional<std::string> error() const override { return input_->error(); }
  FramePtr latest_frame() const override { return input_->latest_frame(); }
  std::pair<float, float> mix_audio(std::span<float> out, float gain) override {
    return input_->mix_audio(out, gain);
  }
  void stop() override { input_->stop(); }

 private:
  tavlin_media::InputPtr input_;
};

class RealOutput final : public GuestOutput {
 public:
  explicit RealOutput(tavlin_media::output::Output output) : output_(std::move(output)) {}
  void push(const FramePtr& frame, std::span<const float> samples) override {
    std::lock_guard l(mutex_);
    output_.push(frame, samples);
  }
  void stop() override {
    std::lock_guard l(mutex_);
    output_.stop();
  }
  OutputStatus status() const override { return output_.status(); }
  Instant started() const override { return output_.started(); }

 private:
  // Output wants push and stop one at a time: the mixer pushes while a
  // worker may stop.
  std::mutex mutex_;
  tavlin_media::output::Output output_;
};

}  // namespace

EngineDeps real_deps() {
  EngineDeps d;
  d.now = [] { return Clock::now(); };
  d.make_peer = make_webrtc_peer;
  d.make_output = [](const tavlin_media::output::OutputTarget& target,
                     const tavlin_media::output::OutputSettings& settings)
      -> tavlin::Result<std::shared_ptr<GuestOutput>> {
    auto out = tavlin_media::output::Output::start_with(target, settings);
    if (!out) return std::unexpected(out.error());
    return std::make_shared<RealOutput>(std::move(*out));
  };
  d.start_input = [](const tavlin_media::SourceKind& kind, uint32_t w,
                     uint32_t h) -> std::shared_ptr<MediaInput> {
    // The return source starts with the engine, before any peer or output
    // has brought GStreamer up.
    if (auto started = tavlin_media::init_gstreamer(); !started)
      tavlin::log::logger("call::media").error("GStreamer: {}", started.error().to_string());
    return std::make_shared<RealInput>(tavlin_media::InputRuntime::start(kind, w, h));
  };
  return d;
}

}  // namespace call::media
