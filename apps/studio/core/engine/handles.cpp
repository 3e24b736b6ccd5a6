/*
 * Adapts the media library's inputs and outputs to the engine's InputHandle and OutputHandle
 * interfaces. Most calls are forwarded unchanged to the wrapped object; playing, position and
 * restart do a little work of their own, the first and last directly on the GStreamer pipeline.
 * Callers get the adapters from the free functions below as shared pointers to the interfaces, so
 * the concrete classes stay inside this source.
 */
#include "tavlin_studio/engine/handles.hpp"

#include <gst/gst.h>

#include "tavlin_media/gstreamer.hpp"

namespace tavlin_1::engine {

namespace {

class RuntimeInput final : public InputHandle {
 public:
  explicit RuntimeInput(tavlin_media::InputPtr rt) : rt_(std::move(rt)) {}

  FramePtr latest_frame() const override { return rt_->latest_frame(); }
  void mix_audio(std::span<float> out, float gain) override { rt_->mix_audio(out, gain); }
  bool take_ended() override { return rt_->take_ended(); }
  std::optional<std::string> error() const override { return rt_->error(); }
  bool has_audio() const override { return rt_->has_audio(); }
  size_t item_index() const override { return rt_->item_index(); }
  size_t item_count() const override { return rt_->item_count(); }

  // Reports the state the pipeline has reached, not the one it is heading for, so a pipeline still
  // on its way to PLAYING gives false, as does an input without a pipeline.
  bool playing() const override {
    auto p = rt_->pipeline();
    if (!p) return false;
    GstState state = GST_STATE_NULL;
    // A zero timeout asks for the current state without waiting.
    gst_element_get_state(p.get(), &state, nullptr, 0);
    return state == GST_STATE_PLAYING;
  }
  // Converts to the engine's own position type. A missing position stays an empty optional, which
  // the mixer's stinger code treats as an unknown place in the clip.
  std::optional<MediaPosition> position() const override {
    auto p = rt_->position();
    if (!p) return std::nullopt;
    return MediaPosition{p->position, p->duration};
  }
  void play() override { rt_->play(); }
  void pause() override { rt_->pause(); }
  void seek_fraction(float fraction) override { rt_->seek_fraction(fraction); }
  void restart() override {
    auto p = rt_->pipeline();
    if (!p) return;
    rt_->take_restart_pending();
    // Flushing drops data already queued so that the jump to time 0 shows at once, and the
    // accurate flag asks for exactly that time rather than a nearby keyframe.
    gst_element_seek_simple(p.get(), GST_FORMAT_TIME,
                            GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), 0);
  }
  void step(int32_t delta) override { rt_->step(delta); }
  void stop() override { rt_->stop(); }
  void set_title(const tavlin_media::TitleSpec& spec) override { rt_->set_title(spec); }
  void set_template_values(const std::filesystem::path& path,
                           const std::map<std::string, std::string>& values) override {
    (void)rt_->set_template_values(path, values);
  }
  tavlin_media::InputPtr runtime() const override { return rt_; }

 private:
  tavlin_media::InputPtr rt_;
};

class MediaOutput final : public OutputHandle {
 public:
  explicit MediaOutput(tavlin_media::output::Output out) : out_(std::move(out)) {}
  void push(const FramePtr& frame, std::span<const float> samples) override { out_.push(frame, samples); }
  void stop() override { out_.stop(); }
  Status status() const override { return out_.status(); }
  const tavlin_media::output::OutputTarget& target() const override { return out_.target(); }
  Instant started() const override { return out_.started(); }
  Status wait_finished(std::chrono::milliseconds timeout) const override {
    return out_.wait_finished(timeout);
  }

 private:
  tavlin_media::output::Output out_;
};

}  // namespace

std::shared_ptr<InputHandle> wrap_runtime(tavlin_media::InputPtr runtime) {
  return std::make_shared<RuntimeInput>(std::move(runtime));
}

std::shared_ptr<InputHandle> start_runtime_input(const tavlin_media::SourceKind& kind, uint32_t width,
                                                 uint32_t height) {
  // Inputs build elements straight away; GStreamer must be up first.
  (void)tavlin_media::init_gstreamer();
  return wrap_runtime(tavlin_media::InputRuntime::start(kind, width, height));
}

// On failure the library's error is passed on and no handle is made; the target argument is handed
// over either way.
tavlin::Result<std::shared_ptr<OutputHandle>> start_media_output(
    tavlin_media::output::OutputTarget target, const tavlin_media::output::OutputSettings& settings) {
  auto out = tavlin_media::output::Output::start_with(std::move(target), settings);
  if (!out) return std::unexpected(out.error());
  return std::shared_ptr<OutputHandle>(std::make_shared<MediaOutput>(std::move(*out)));
}

}  // namespace tavlin_1::engine
