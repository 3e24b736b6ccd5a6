/*
 * Encodes RGBA pictures and stereo float sound into an MP4 file through a GStreamer pipeline built
 * from text. create() picks the encoders, starts the pipeline and hands over a writer; each push()
 * then feeds one picture and its sound to two app sources, and finish() ends both and waits for
 * the file to be completed. Timestamps come from running counts of pictures and sample frames, not
 * from a clock, so an export may run faster or slower than playback. Pipeline errors arrive on the
 * bus, where push() and finish() read them. finish() releases the pipeline, so it has to be the
 * last call.
 */
#include <chrono>

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <fmt/format.h>

#include "tavlin_media/gst_ptr.hpp"
#include "tavlin_media/gstreamer.hpp"
#include "tavlin_replay/export/mp4_writer.hpp"

namespace tavlin_3::export_ {

namespace gst = tavlin_media::gst;

struct Mp4Writer::Impl {
  gst::ElementPtr pipeline;
  GstAppSrc* vsrc = nullptr;  // owned by the pipeline
  GstAppSrc* asrc = nullptr;
  uint64_t pictures = 0;
  uint64_t sample_frames = 0;
  uint32_t fps = 30;

  ~Impl() {
    // An element must be in the NULL state before its last reference goes. This runs before the
    // members are destroyed and covers a create() that fails late and a writer dropped without
    // finish(), which itself leaves the pointer empty.
    if (pipeline) gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  }
  // The first error on the bus, else the flow result's name.
  tavlin::Error error_or(GstFlowReturn flow) {
    // The pop does not wait: with no error queued it returns null at once and the flow name is
    // used. Messages of other types ahead of the error are discarded.
    gst::BusPtr bus(gst_element_get_bus(pipeline.get()));
    while (bus) {
      gst::MessagePtr msg(gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR));
      if (!msg) break;
      GError* err = nullptr;
      gst_message_parse_error(msg.get(), &err, nullptr);
      tavlin::Error e(err ? err->message : "error");
      if (err) g_error_free(err);
      return e;
    }
    return tavlin::Error(gst_flow_get_name(flow));
  }
};

// Sound is pushed with each picture, but x264 holds back dozens of pictures
// (look-ahead and frame threads) before the muxer sees any; the encoded
// sound queue must hold that long or the sound source fills up and blocks
// the very push the video needs. Ten seconds of AAC is a few hundred KB.
std::string mp4_pipeline_text(uint32_t width, uint32_t height, uint32_t fps, const std::string& video_encoder,
                              const std::string& aac_encoder) {
  // max-bytes is four RGBA pictures of 4 bytes per pixel: 1280x720 gives 14,745,600 bytes. The
  // widening cast comes first so the product is not computed in 32 bits. The sound caps must agree
  // with the 48000 Hz and two channels that push() assumes.
  return fmt::format(
      "appsrc name=vsrc format=time block=true max-bytes={} "
      "caps=video/x-raw,format=RGBA,width={},height={},framerate={}/1,pixel-aspect-ratio=1/1 ! videoconvert "
      "! "
      "video/x-raw,format=I420 ! {} ! video/x-h264,profile=main ! h264parse ! queue ! mux. "
      "appsrc name=asrc format=time block=true "
      "caps=audio/x-raw,format=F32LE,rate={},channels={},layout=interleaved "
      "! audioconvert ! {} bitrate=160000 ! aacparse ! queue max-size-time=10000000000 max-size-buffers=0 "
      "max-size-bytes=0 ! mux. "
      "mp4mux name=mux faststart=true ! filesink name=out",
      uint64_t(width) * height * 16, width, height, fps, video_encoder, 48000, 2, aac_encoder);
}

Mp4Writer::Mp4Writer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here rather than in the header because deleting the unique_ptr needs Impl to be a
// complete type.
Mp4Writer::~Mp4Writer() = default;
// Borrowed pointer, null once finish() has run.
GstElement* Mp4Writer::pipeline() const { return impl_->pipeline.get(); }

tavlin::Result<std::unique_ptr<Mp4Writer>> Mp4Writer::create(const std::filesystem::path& path,
                                                             uint32_t width, uint32_t height, uint32_t fps,
                                                             uint32_t kbps,
                                                             const tavlin_media::output::FactoryLookup& has) {
  if (auto started = tavlin_media::init_gstreamer(); !started) return std::unexpected(started.error());
  // push() divides by the rate.
  if (fps == 0) return tavlin::fail("frame rate 0");
  std::string video;
  if (has("x264enc")) {
    // x264enc takes kilobits per second. The key frame limit is two seconds of pictures, 60 at 30
    // fps.
    video = fmt::format("x264enc bitrate={} speed-preset=faster key-int-max={}", kbps, 2 * fps);
  } else if (has("openh264enc")) {
    // openh264enc takes bits per second, so 8000 kbps becomes 8000000.
    video = fmt::format("{} bitrate={}", "openh264enc", uint64_t(kbps) * 1000);
  } else {
    return tavlin::fail("no H.264 encoder installed");
  }
  std::string aac;
  // Order is preference: the first name present wins. The pipeline text appends a bitrate property
  // to it, so an added encoder needs one too.
  for (const char* name : {"fdkaacenc", "avenc_aac", "voaacenc", "faac"}) {
    if (has(name)) {
      aac = name;
      break;
    }
  }
  if (aac.empty()) return tavlin::fail("no AAC encoder installed");
  const std::string text = mp4_pipeline_text(width, height, fps, video, aac);
  GError* error = nullptr;
  // The parser can return an element and an error together, so the error branch has to release
  // both.
  GstElement* parsed = gst_parse_launch(text.c_str(), &error);
  if (error) {
    std::string message = error->message;
    g_error_free(error);
    if (parsed) gst_object_unref(parsed);
    return std::unexpected(tavlin::Error(message).context("export pipeline"));
  }
  auto impl = std::make_unique<Impl>();
  impl->fps = fps;
  impl->pipeline = gst::adopt(parsed);
  if (!impl->pipeline || !GST_IS_PIPELINE(impl->pipeline.get())) return tavlin::fail("pipeline");
  gst::ElementPtr vsrc(gst_bin_get_by_name(GST_BIN(impl->pipeline.get()), "vsrc"));
  gst::ElementPtr asrc(gst_bin_get_by_name(GST_BIN(impl->pipeline.get()), "asrc"));
  gst::ElementPtr out(gst_bin_get_by_name(GST_BIN(impl->pipeline.get()), "out"));
  if (!vsrc || !GST_IS_APP_SRC(vsrc.get())) return tavlin::fail("vsrc");
  if (!asrc || !GST_IS_APP_SRC(asrc.get())) return tavlin::fail("asrc");
  if (!out) return tavlin::fail("out");
  // The path goes to the element as it is (bytes kept, quotes and all).
  g_object_set(out.get(), "location", path.c_str(), nullptr);
  // The plain pointers stay valid after the local references end, because the pipeline holds its
  // own reference to each source.
  impl->vsrc = GST_APP_SRC(vsrc.get());
  impl->asrc = GST_APP_SRC(asrc.get());
  // A blocking push waits for room that a failed pipeline never makes: on
  // the first error end both sources, which wakes any waiting push (it then
  // fails and the error is read from the bus).
  if (gst::BusPtr bus{gst_element_get_bus(impl->pipeline.get())}) {
    // Installed before PLAYING so that start-up errors reach it too. It runs on whichever thread
    // posts the message, and passing the message on keeps it queued for error_or() and finish().
    // The Impl address it holds survives the later move, since only the unique_ptr moves.
    gst_bus_set_sync_handler(
        bus.get(),
        [](GstBus*, GstMessage* msg, gpointer user) -> GstBusSyncReply {
          if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
            auto* w = static_cast<Impl*>(user);
            gst_app_src_end_of_stream(w->vsrc);
            gst_app_src_end_of_stream(w->asrc);
          }
          return GST_BUS_PASS;
        },
        impl.get(), nullptr);
  }
  // Catches only an immediate refusal. The change may complete asynchronously, and a later failure
  // then shows up in push() or finish().
  if (gst_element_set_state(impl->pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    tavlin::Error e = impl->error_or(GST_FLOW_ERROR);
    return std::unexpected(std::move(e).context("start export"));
  }
  return std::unique_ptr<Mp4Writer>(new Mp4Writer(std::move(impl)));
}

tavlin::Result<void> Mp4Writer::push(const tavlin_media::Frame& picture, std::span<const float> samples) {
  Impl& w = *impl_;
  // One sample frame is a left and a right float: 3200 floats are 1600 frames.
  const uint64_t frames = samples.size() / 2;
  GstBuffer* a = gst_buffer_new_allocate(nullptr, samples.size() * sizeof(float), nullptr);
  gst_buffer_fill(a, 0, samples.data(), samples.size() * sizeof(float));  // little-endian host
  // Taken from the running total so rounding does not build up: after three pushes of 1600 frames
  // the next time is exactly 100,000,000 ns, not three times 33,333,333.
  GST_BUFFER_PTS(a) = w.sample_frames * 1'000'000'000ull / 48000;
  GST_BUFFER_DURATION(a) = frames * 1'000'000'000ull / 48000;
  w.sample_frames += frames;
  // The push takes ownership of the buffer even when it fails, so nothing is unreferenced here.
  if (GstFlowReturn flow = gst_app_src_push_buffer(w.asrc, a); flow != GST_FLOW_OK) {
    return std::unexpected(w.error_or(flow));
  }
  const uint64_t frame_ns = 1'000'000'000ull / w.fps;
  GstBuffer* v = gst_buffer_new_allocate(nullptr, picture.data.size(), nullptr);
  gst_buffer_fill(v, 0, picture.data.data(), picture.data.size());
  // Each picture starts exactly where the one before ends, at 30 fps every 33,333,333 ns.
  GST_BUFFER_PTS(v) = w.pictures * frame_ns;
  GST_BUFFER_DURATION(v) = frame_ns;
  w.pictures += 1;
  if (GstFlowReturn flow = gst_app_src_push_buffer(w.vsrc, v); flow != GST_FLOW_OK) {
    return std::unexpected(w.error_or(flow));
  }
  return {};
}

tavlin::Result<void> Mp4Writer::finish() {
  Impl& w = *impl_;
  // Both sources must end, as the muxer completes the file only after all its inputs have.
  gst_app_src_end_of_stream(w.vsrc);
  gst_app_src_end_of_stream(w.asrc);
  // Stays a success when the end-of-stream message arrives; the other outcomes overwrite it.
  tavlin::Result<void> result;
  gst::BusPtr bus(gst_element_get_bus(w.pipeline.get()));
  if (!bus) {
    result = tavlin::fail("bus");
  } else {
    // Returns null after 60 seconds without either message. End of stream is posted only once the
    // sink has received everything, including the muxer's closing work.
    gst::MessagePtr msg(gst_bus_timed_pop_filtered(bus.get(), 60 * GST_SECOND,
                                                   GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
    if (!msg) {
      result = tavlin::fail("export timed out");
    } else if (GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_ERROR) {
      GError* err = nullptr;
      gst_message_parse_error(msg.get(), &err, nullptr);
      result = tavlin::fail(err ? err->message : "error");
      if (err) g_error_free(err);
    }
  }
  // Stops the streaming threads and closes the file before the reference is dropped. vsrc and asrc
  // must not be used afterwards.
  gst_element_set_state(w.pipeline.get(), GST_STATE_NULL);
  w.pipeline.reset();
  return result;
}

}  // namespace tavlin_3::export_
