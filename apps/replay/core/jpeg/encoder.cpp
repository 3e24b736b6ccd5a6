/*
 * Encodes raw RGBA pictures to JPEG in a GStreamer pipeline, stores each under its tick, and
 * decodes single JPEGs back into frames. create() builds and starts the pipeline; push() then
 * hands over a frame with its tick written as a timestamp and does not wait for the encoded
 * result. The appsink callback turns the timestamp back into a tick and puts the bytes into row 0
 * of the camera store. Failures from push() and from the pipeline's bus meet in one locked slot,
 * which error() reads. decode() uses none of this state.
 */
#include <mutex>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>

#include <gst/gst.h>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "tavlin_media/gst_ptr.hpp"
#include "tavlin_media/gstreamer.hpp"
#include "tavlin_media/image.hpp"
#include "tavlin_replay/jpeg/encoder.hpp"

namespace tavlin_3::jpeg {

namespace gst = tavlin_media::gst;

namespace {

tavlin::Result<void> ensure_gst() { return tavlin_media::init_gstreamer(); }

}  // namespace

// A read-only view of a shared frame's pixels as GStreamer memory: the
// memory holds a reference to the frame until GStreamer releases it, so the
// pixels are never copied.
struct FrameBytes {
  tavlin_media::FramePtr frame;

  static GstMemory* wrap(const tavlin_media::FramePtr& frame) {
    // Freed by the lambda below when GStreamer drops the memory, which may be long after the
    // caller let go of its own frame pointer.
    auto* keep = new FrameBytes{frame};
    const auto& data = frame->data;
    return gst_memory_new_wrapped(GST_MEMORY_FLAG_READONLY, const_cast<uint8_t*>(data.data()), data.size(), 0,
                                  data.size(), keep, [](gpointer p) { delete static_cast<FrameBytes*>(p); });
  }
};

struct Encoder::Impl {
  gst::ElementPtr pipeline;
  GstAppSrc* src = nullptr;  // owned by the pipeline
  struct SinkContext {
    store::StorePtr store;
    uint64_t frame_ns = 1;
  };
  std::unique_ptr<SinkContext> sink;  // outlives the pipeline's callbacks
  std::mutex error_lock;              // guards failed
  std::optional<std::string> failed;  // the first error the running pipeline reported

  // Going to NULL stops the streaming threads first. Members are destroyed in reverse order, so
  // `sink` is freed before `pipeline`, and a callback still running would read a dead context.
  ~Impl() {
    if (pipeline) gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  }
};

Encoder::Encoder(std::unique_ptr<Impl> impl, uint64_t frame_ns)
    : impl_(std::move(impl)), frame_ns_(frame_ns) {}
Encoder::~Encoder() = default;

tavlin::Result<std::unique_ptr<Encoder>> Encoder::create(uint32_t width, uint32_t height, uint32_t fps,
                                                         uint32_t quality, store::StorePtr store) {
  if (auto ok = ensure_gst(); !ok) return std::unexpected(ok.error());
  // Must come before the division that gives frame_ns.
  if (fps == 0) return tavlin::fail("frame rate 0");
  // When appsrc is full it drops its oldest waiting picture, so a slow encoder costs pictures
  // rather than a growing backlog. sync=false passes samples on at once instead of holding them
  // until their timestamp.
  const std::string text = fmt::format(
      "appsrc name=src format=time max-buffers=8 leaky-type=downstream "
      "caps=video/x-raw,format=RGBA,width={},height={},framerate={}/1 ! queue "
      "max-size-buffers=8 ! videoconvert ! video/x-raw,format=I420,colorimetry=1:4:0:0 ! jpegenc quality={} "
      "! "
      "appsink name=sink sync=false",
      width, height, fps, quality);
  GError* error = nullptr;
  GstElement* parsed = gst_parse_launch(text.c_str(), &error);
  // The parser can report an error and still return an element, so both are released.
  if (error) {
    std::string message = error->message;
    g_error_free(error);
    if (parsed) gst_object_unref(parsed);
    return tavlin::fail(message);
  }
  auto impl = std::make_unique<Impl>();
  gst::ElementPtr pipeline = gst::adopt(parsed);
  if (!pipeline || !GST_IS_PIPELINE(pipeline.get())) return tavlin::fail("pipeline");
  gst::ElementPtr src(gst_bin_get_by_name(GST_BIN(pipeline.get()), "src"));
  gst::ElementPtr sink(gst_bin_get_by_name(GST_BIN(pipeline.get()), "sink"));
  if (!src || !GST_IS_APP_SRC(src.get())) return tavlin::fail("src");
  if (!sink || !GST_IS_APP_SINK(sink.get())) return tavlin::fail("sink");
  // Rounded down: 30 fps gives 33,333,333 ns, so tick 90 is stamped 2,999,999,970. push() and the
  // callback must share this exact value for ticks to survive the round trip.
  const uint64_t frame_ns = 1'000'000'000ull / fps;
  impl->sink = std::make_unique<Impl::SinkContext>(Impl::SinkContext{std::move(store), frame_ns});
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = [](GstAppSink* appsink, gpointer user) -> GstFlowReturn {
    auto* ctx = static_cast<Impl::SinkContext*>(user);
    gst::SamplePtr sample(gst_app_sink_pull_sample(appsink));
    if (!sample) return GST_FLOW_EOS;
    GstBuffer* buffer = gst_sample_get_buffer(sample.get());
    if (!buffer || !GST_BUFFER_PTS_IS_VALID(buffer)) return GST_FLOW_OK;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return GST_FLOW_OK;
    // An exception must not unwind through GStreamer's C code, and the unmap below has to run
    // either way.
    try {
      auto bytes = store::make_bytes(std::vector<uint8_t>(map.data, map.data + map.size));
      ctx->store->put(0, tick_of(GST_BUFFER_PTS(buffer), ctx->frame_ns), std::move(bytes));
    } catch (...) {
      // Out of memory for one picture: it is simply missing.
    }
    gst_buffer_unmap(buffer, &map);
    return GST_FLOW_OK;
  };
  gst_app_sink_set_callbacks(GST_APP_SINK(sink.get()), &callbacks, impl->sink.get(), nullptr);
  impl->src = GST_APP_SRC(src.get());
  // Handed over before starting, so that a failed start is still shut down by ~Impl.
  impl->pipeline = std::move(pipeline);
  if (gst_element_set_state(impl->pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    return tavlin::fail("start JPEG encoder");
  }
  return std::unique_ptr<Encoder>(new Encoder(std::move(impl), frame_ns));
}

// The frame must be RGBA in the size given to create(), as the caps are fixed there. An empty
// frame stores nothing for its tick.
void Encoder::push(uint64_t tick, const tavlin_media::FramePtr& frame) {
  if (!frame || frame->data.empty()) return;
  GstBuffer* buffer = gst_buffer_new();
  gst_buffer_append_memory(buffer, FrameBytes::wrap(frame));
  GST_BUFFER_PTS(buffer) = tick * frame_ns_;
  GST_BUFFER_DURATION(buffer) = frame_ns_;
  // Takes the buffer. FLUSHING and EOS only mean the pipeline is stopping.
  const GstFlowReturn flow = gst_app_src_push_buffer(impl_->src, buffer);
  if (flow != GST_FLOW_OK && flow != GST_FLOW_FLUSHING && flow != GST_FLOW_EOS) {
    std::lock_guard lock(impl_->error_lock);
    if (!impl_->failed) impl_->failed = fmt::format("JPEG: {}", gst_flow_get_name(flow));
  }
}

// Takes at most one message off the bus per call; once a failure is recorded, later calls return
// that same text.
std::optional<std::string> Encoder::error() const {
  std::lock_guard lock(impl_->error_lock);
  if (!impl_->failed) {
    // Errors of the streaming thread wait on the bus until asked for here;
    // a warning there means pictures were dropped (an element refused
    // them), which records nothing just the same.
    gst::BusPtr bus(gst_element_get_bus(impl_->pipeline.get()));
    GstMessage* m =
        bus ? gst_bus_pop_filtered(bus.get(), GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_WARNING))
            : nullptr;
    if (m) {
      GError* err = nullptr;
      if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR)
        gst_message_parse_error(m, &err, nullptr);
      else
        gst_message_parse_warning(m, &err, nullptr);
      impl_->failed = fmt::format("JPEG: {}", err ? err->message : "error");
      if (err) g_error_free(err);
      gst_message_unref(m);
    }
  }
  return impl_->failed;
}

std::optional<tavlin_media::Frame> decode(std::span<const uint8_t> bytes) {
  auto frame = tavlin_media::image::decode(bytes, tavlin_media::image::Format::Jpeg);
  // The decoder's reason is dropped; callers learn only that there is no picture.
  if (!frame) return std::nullopt;
  return std::move(*frame);
}

}  // namespace tavlin_3::jpeg
