#include "tavlin_media/output.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include "gst_support.hpp"
#include "tavlin/log.hpp"
#include "tavlin/util.hpp"
#include "tavlin_media/gstreamer.hpp"
#include "tavlin_media/output_errors.hpp"

namespace tavlin_media::output {

namespace {

using namespace std::chrono_literals;

constexpr uint64_t kAudioQueueBytes = 768000;  // two seconds of 48 kHz stereo F32
constexpr uint64_t kAudioRate = 48000;
constexpr auto kBusWait = 250ms;
// How long a dropped output waits for its stop thread beyond the time limit.
constexpr auto kDropGrace = 1000ms;

spdlog::logger& out_log() { return tavlin::log::logger("tavlin_media::output"); }

// The part of an output that its bus thread and stop thread share with it.
struct Shared {
  mutable std::mutex mutex;               // guards `status`
  mutable std::condition_variable ended;  // notified when `status` becomes Stopped or Failed
  OutputStatus status;
  std::atomic<bool> stop_flag{false};  // set by stop(); read by the bus thread without the lock
  std::string secret;                  // the stream key to mask; fixed at start

  OutputStatus read() const {
    std::lock_guard lock(mutex);
    return status;
  }
  // Replaces the status unless it is Failed (a failure stays until the
  // output is dropped). Returns whether it changed.
  bool settle(OutputStatus next) {
    {
      std::lock_guard lock(mutex);
      if (status.state == OutputStatus::State::Failed) return false;
      status = std::move(next);
    }
    ended.notify_all();
    return true;
  }
};

// A weak reference to the pipeline, owned by the bus thread.
class WeakElement {
 public:
  explicit WeakElement(GstElement* element) { g_weak_ref_init(&ref_, element); }
  ~WeakElement() { g_weak_ref_clear(&ref_); }
  WeakElement(const WeakElement&) = delete;
  WeakElement& operator=(const WeakElement&) = delete;
  gst::ElementPtr get() { return gst::ElementPtr(static_cast<GstElement*>(g_weak_ref_get(&ref_))); }

 private:
  GWeakRef ref_;
};

void set_null(GstElement* pipeline) {
  if (pipeline) gst_element_set_state(pipeline, GST_STATE_NULL);
}

// Error text as logged and as classified: GStreamer's message and debug
// text, with the stream key masked.
void fail_with(Shared& shared, const std::string& raw_text) {
  const std::string text = redact_address_secrets(redact_secret(raw_text, shared.secret));
  out_log().error("output error: {}", text);
  {
    std::lock_guard lock(shared.mutex);
    // A failure stays, and so does a finished end: the stop thread can give
    // up in the same moment as the end-of-stream comes through.
    if (shared.status.finished()) return;
    shared.status = OutputStatus::failed(friendly_error(text));
  }
  shared.ended.notify_all();
}

// Watches the bus until end-of-stream, an error, or the output is gone.
// Runs on its own thread, never on a GStreamer streaming thread, so setting
// the pipeline to NULL here is safe.
void bus_thread(std::shared_ptr<Shared> shared, gst::BusPtr bus, std::unique_ptr<WeakElement> weak,
                const void* pipeline_id) {
  for (;;) {
    gst::MessagePtr message(
        gst_bus_timed_pop(bus.get(), GstClockTime(std::chrono::nanoseconds(kBusWait).count())));
    if (!message) {
      if (shared->stop_flag.load() && !weak->get()) return;
      continue;
    }
    switch (GST_MESSAGE_TYPE(message.get())) {
      case GST_MESSAGE_STATE_CHANGED: {
        if (static_cast<const void*>(GST_MESSAGE_SRC(message.get())) != pipeline_id) break;
        GstState old_state, new_state, pending;
        gst_message_parse_state_changed(message.get(), &old_state, &new_state, &pending);
        if (new_state == GST_STATE_PLAYING) {
          std::lock_guard lock(shared->mutex);
          if (shared->status.state == OutputStatus::State::Starting)
            shared->status = {OutputStatus::State::Running, {}};
        }
        break;
      }
      case GST_MESSAGE_EOS: {
        // The files are complete once the sinks are shut: announce Stopped
        // only after that.
        set_null(weak->get().get());
        shared->settle({OutputStatus::State::Stopped, {}});
        return;
      }
      case GST_MESSAGE_ERROR: {
        // Hold the pipeline before the status says Failed: that status ends
        // a dropping owner's wait, and its reference must not be the last
        // one while the pipeline still plays.
        gst::ElementPtr pipeline = weak->get();
        fail_with(*shared, gst::error_message_text(message.get()));
        set_null(pipeline.get());
        return;
      }
      default:
        break;
    }
  }
}

// Gives the end-of-stream kStopTimeLimit to come through; after that the
// output has failed (a recording without its end is not a usable file) and
// the pipeline is torn down anyway.
void stop_thread(std::shared_ptr<Shared> shared, gst::ElementPtr pipeline) {
  {
    std::unique_lock lock(shared->mutex);
    if (shared->ended.wait_for(lock, kStopTimeLimit, [&] { return shared->status.finished(); })) return;
  }
  fail_with(*shared, fmt::format("the output did not finish within {} seconds and was cut off",
                                 kStopTimeLimit.count() / 1000));
  // May block while a sink is stuck (a stalled disk or network); the status
  // already says Failed.
  set_null(pipeline.get());
}

}  // namespace

std::string_view state_name(OutputStatus::State state) {
  switch (state) {
    case OutputStatus::State::Starting:
      return "Starting";
    case OutputStatus::State::Running:
      return "Running";
    case OutputStatus::State::Stopping:
      return "Stopping";
    case OutputStatus::State::Stopped:
      return "Stopped";
    case OutputStatus::State::Failed:
      return "Failed";
  }
  return "?";
}

struct Output::Impl {
  OutputTarget target;
  std::chrono::steady_clock::time_point started;
  std::shared_ptr<Shared> shared;
  gst::ElementPtr pipeline;
  gst::ElementPtr vsrc;
  gst::ElementPtr asrc;
  uint64_t pictures = 0;
  uint64_t sample_frames = 0;
  uint64_t refused = 0;
  uint32_t fps = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t frame_bytes = 0;  // width * height * 4

  ~Impl() {
    if (!pipeline) return;
    stop();
    // Wait for the end so that a recording is complete when its owner goes
    // away; the stop thread gives up after kStopTimeLimit.
    {
      std::unique_lock lock(shared->mutex);
      shared->ended.wait_for(lock, kStopTimeLimit + kDropGrace, [&] { return shared->status.finished(); });
    }
    // Releasing our references: the pipeline is already at NULL unless its
    // stop thread is still tearing it down, and that thread holds its own
    // reference.
  }

  void stop() {
    bool send_eos = false;
    {
      std::lock_guard lock(shared->mutex);
      if (shared->status.accepts_media()) {
        shared->status = {OutputStatus::State::Stopping, {}};
        send_eos = true;
      }
    }
    if (send_eos) {
      gst_app_src_end_of_stream(GST_APP_SRC(vsrc.get()));
      gst_app_src_end_of_stream(GST_APP_SRC(asrc.get()));
      std::thread(stop_thread, shared, gst::ref(pipeline.get())).detach();
    }
    shared->stop_flag.store(true);
  }
};

Output::Output(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Output::Output(Output&&) noexcept = default;
Output& Output::operator=(Output&&) noexcept = default;
Output::~Output() = default;

tavlin::Result<Output> Output::start_with(OutputTarget target, const OutputSettings& settings,
                                          const FactoryLookup& has) {
  if (auto ok = tavlin_media::init_gstreamer(); !ok) return std::unexpected(ok.error());
  auto text = pipeline_text(target, settings, has);
  if (!text) return std::unexpected(text.error());

  const std::string secret(secret_of(target));
  out_log().info("output pipeline: {}", redact_address_secrets(redact_secret(*text, secret)));

  GError* raw_error = nullptr;
  GstElement* parsed = gst_parse_launch_full(text->c_str(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &raw_error);
  gst::ErrorPtr parse_error(raw_error);
  if (parsed && g_object_is_floating(parsed)) gst_object_ref_sink(parsed);
  gst::ElementPtr pipeline(parsed);
  if (parse_error || !pipeline) {
    const std::string cause = redact_address_secrets(
        redact_secret(parse_error && parse_error->message ? parse_error->message : "unknown error", secret));
    if (pipeline) set_null(pipeline.get());
    return std::unexpected(tavlin::Error(cause).context("output pipeline"));
  }
  if (!GST_IS_PIPELINE(pipeline.get())) return tavlin::fail("not a pipeline");

  gst::ElementPtr vsrc(gst_bin_get_by_name(GST_BIN(pipeline.get()), "vsrc"));
  gst::ElementPtr asrc(gst_bin_get_by_name(GST_BIN(pipeline.get()), "asrc"));
  if (!vsrc || !asrc || !GST_IS_APP_SRC(vsrc.get()) || !GST_IS_APP_SRC(asrc.get())) {
    return tavlin::fail("output pipeline has no app sources vsrc and asrc");
  }

  // About one second of pictures and two of sound; a full queue drops its
  // oldest buffers where appsrc can, so a slow encoder or network never
  // blocks the pushing thread. check_settings() has proven the product fits.
  const uint64_t frame_bytes = uint64_t(settings.width) * settings.height * 4;
  gst_app_src_set_max_bytes(GST_APP_SRC(vsrc.get()), frame_bytes * settings.fps);
  gst_app_src_set_max_bytes(GST_APP_SRC(asrc.get()), kAudioQueueBytes);
  for (GstElement* src : {vsrc.get(), asrc.get()}) {
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(src), "leaky-type")) {
      gst_util_set_object_arg(G_OBJECT(src), "leaky-type", "downstream");
    }
  }

  auto shared = std::make_shared<Shared>();
  shared->secret = secret;
  gst::BusPtr bus(gst_element_get_bus(pipeline.get()));

  if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    std::string cause = "the pipeline refused to play";
    gst::MessagePtr error(gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR));
    if (error) cause = redact_address_secrets(redact_secret(gst::error_message_text(error.get()), secret));
    set_null(pipeline.get());
    return std::unexpected(tavlin::Error(cause).context("start output"));
  }

  std::thread(bus_thread, shared, std::move(bus), std::make_unique<WeakElement>(pipeline.get()),
              static_cast<const void*>(pipeline.get()))
      .detach();

  auto impl = std::make_unique<Impl>();
  impl->target = std::move(target);
  impl->started = std::chrono::steady_clock::now();
  impl->shared = std::move(shared);
  impl->pipeline = std::move(pipeline);
  impl->vsrc = std::move(vsrc);
  impl->asrc = std::move(asrc);
  impl->fps = settings.fps;
  impl->width = settings.width;
  impl->height = settings.height;
  impl->frame_bytes = frame_bytes;
  return Output(std::move(impl));
}

void Output::push(const FramePtr& frame, std::span<const float> samples) {
  if (!impl_ || !impl_->shared->read().accepts_media()) return;
  Impl& o = *impl_;
  if (!frame || frame->width != o.width || frame->height != o.height || frame->data.size() != o.frame_bytes) {
    if (o.refused++ == 0) {
      out_log().warn("output refused a picture of {} x {} ({} bytes); it takes {} x {}",
                     frame ? frame->width : 0, frame ? frame->height : 0, frame ? frame->data.size() : 0,
                     o.width, o.height);
    }
    return;
  }

  // The buffer borrows the frame's bytes and keeps the frame alive until
  // GStreamer lets the memory go (on whichever thread that happens).
  const uint64_t duration = uint64_t(1000000000u / o.fps);
  auto* keep = new FramePtr(frame);
  GstBuffer* picture = gst_buffer_new_wrapped_full(
      GST_MEMORY_FLAG_READONLY, const_cast<uint8_t*>(frame->data.data()), frame->data.size(), 0,
      frame->data.size(), keep, [](gpointer p) { delete static_cast<FramePtr*>(p); });
  GST_BUFFER_PTS(picture) = o.pictures * duration;
  GST_BUFFER_DURATION(picture) = duration;
  o.pictures += 1;
  gst_app_src_push_buffer(GST_APP_SRC(o.vsrc.get()), picture);

  const size_t frames = samples.size() / 2;  // an odd trailing sample has no partner
  if (frames == 0) return;
  const size_t bytes = frames * 2 * sizeof(float);
  GstBuffer* sound = gst_buffer_new_allocate(nullptr, bytes, nullptr);
  gst_buffer_fill(sound, 0, samples.data(), bytes);
  GST_BUFFER_PTS(sound) = gst_util_uint64_scale(o.sample_frames, GST_SECOND, kAudioRate);
  GST_BUFFER_DURATION(sound) = gst_util_uint64_scale(frames, GST_SECOND, kAudioRate);
  o.sample_frames += frames;
  gst_app_src_push_buffer(GST_APP_SRC(o.asrc.get()), sound);
}

void Output::stop() {
  if (impl_) impl_->stop();
}

const OutputTarget& Output::target() const { return impl_->target; }
std::chrono::steady_clock::time_point Output::started() const { return impl_->started; }

OutputStatus Output::status() const {
  if (!impl_) return {OutputStatus::State::Stopped, {}};
  return impl_->shared->read();
}

OutputStatus Output::wait_finished(std::chrono::milliseconds timeout) const {
  if (!impl_) return {OutputStatus::State::Stopped, {}};
  Shared& shared = *impl_->shared;
  std::unique_lock lock(shared.mutex);
  shared.ended.wait_for(lock, timeout, [&] { return shared.status.finished(); });
  return shared.status;
}

uint32_t Output::fps() const { return impl_ ? impl_->fps : 0; }
uint64_t Output::pictures_pushed() const { return impl_ ? impl_->pictures : 0; }
uint64_t Output::sample_frames_pushed() const { return impl_ ? impl_->sample_frames : 0; }
uint64_t Output::refused_pushes() const { return impl_ ? impl_->refused : 0; }
GstElement* Output::pipeline() const { return impl_ ? impl_->pipeline.get() : nullptr; }

}  // namespace tavlin_media::output
