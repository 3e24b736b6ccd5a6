/*
 * Plays stereo 48 kHz float sound on the local output through a GStreamer pipeline. start() parses
 * the pipeline text, finds the appsrc in it, sets everything playing and then checks that a real
 * sink was chosen. push() copies each block of samples into a new buffer and hands it to that
 * appsrc. Impl holds the pipeline, and its destructor stops it, both when the Listener goes away
 * and when start() returns early after building it.
 */
#include "tavlin_replay/listen/listener.hpp"

#include <cstring>

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include "tavlin_media/gst_ptr.hpp"
#include "tavlin_media/gstreamer.hpp"

namespace tavlin_3::listen {

namespace gst = tavlin_media::gst;

// src is a plain pointer without a reference of its own: the pipeline holds the element, so src is
// good only as long as pipeline is. GStreamer wants an element in the NULL state before its last
// reference goes, hence the destructor.
struct Listener::Impl {
  gst::ElementPtr pipeline;
  GstAppSrc* src = nullptr;
  ~Impl() {
    if (pipeline) gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  }
};

Listener::Listener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Listener::~Listener() = default;

tavlin::Result<std::unique_ptr<Listener>> Listener::start() {
  if (auto started = tavlin_media::init_gstreamer(); !started) return std::unexpected(started.error());
  // The queue holds at most 200 ms (200000000 ns) and leaks old buffers when full, so a slow
  // device loses sound instead of adding delay. sync=false plays buffers as they come, without
  // waiting for their timestamps.
  const char* text =
      "appsrc name=src is-live=true do-timestamp=true format=time "
      "caps=audio/x-raw,format=F32LE,rate=48000,channels=2,layout=interleaved ! "
      "queue max-size-time=200000000 leaky=downstream ! audioconvert ! audioresample ! autoaudiosink "
      "name=out sync=false";
  GError* error = nullptr;
  GstElement* parsed = gst_parse_launch(text, &error);
  // gst_parse_launch can set an error and still return an element, so both are released here.
  if (error) {
    std::string message = error->message;
    g_error_free(error);
    if (parsed) gst_object_unref(parsed);
    return std::unexpected(tavlin::Error(message).context("listen pipeline"));
  }
  auto impl = std::make_unique<Impl>();
  impl->pipeline = gst::adopt(parsed);
  if (!impl->pipeline || !GST_IS_PIPELINE(impl->pipeline.get())) return tavlin::fail("pipeline");
  gst::ElementPtr src(gst_bin_get_by_name(GST_BIN(impl->pipeline.get()), "src"));
  if (!src || !GST_IS_APP_SRC(src.get())) return tavlin::fail("src");
  impl->src = GST_APP_SRC(src.get());
  if (gst_element_set_state(impl->pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    return std::unexpected(tavlin::Error("state change failed").context("start listening"));
  }
  // With no usable sound device autoaudiosink quietly plays into a fake
  // sink; that is no listening at all.
  gst::ElementPtr out(gst_bin_get_by_name(GST_BIN(impl->pipeline.get()), "out"));
  // autoaudiosink is a bin that picks its real sink while changing state, so its children can be
  // judged only after the PLAYING request above. The object lock keeps the child list from
  // changing during the walk.
  if (out && GST_IS_BIN(out.get())) {
    bool fake = false;
    GST_OBJECT_LOCK(out.get());
    for (GList* c = GST_BIN_CHILDREN(GST_BIN(out.get())); c; c = c->next) {
      GstElementFactory* f = gst_element_get_factory(GST_ELEMENT(c->data));
      if (f && std::strcmp(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(f)), "fakesink") == 0) fake = true;
    }
    GST_OBJECT_UNLOCK(out.get());
    if (fake) return std::unexpected(tavlin::Error("no sound output device").context("start listening"));
  }
  return std::unique_ptr<Listener>(new Listener(std::move(impl)));
}

void Listener::push(std::span<const float> samples) {
  if (samples.empty()) return;
  const size_t bytes = samples.size() * sizeof(float);
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
  if (!buffer) return;
  gst_buffer_fill(buffer, 0, samples.data(), bytes);  // f32 in host order, little-endian here
  // The appsrc takes ownership of the buffer, so it must not be unreferenced here.
  gst_app_src_push_buffer(impl_->src, buffer);
}

}  // namespace tavlin_3::listen
