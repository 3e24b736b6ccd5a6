/*
 * Plays blocks of interleaved stereo floats on the default audio output through a small GStreamer
 * pipeline. start() builds and starts it, push() feeds it, and the destructor shuts it down.
 */
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <cstring>

#include "tavlin_media/gstreamer.hpp"
#include "tavlin_studio/engine/engine.hpp"

namespace tavlin_1::engine {

// The name src is what start() looks up. The leaky queue drops its oldest sound once about 200 ms
// is waiting, so the delay cannot keep growing when the sink is slow.
std::string Headphones::launch_text() {
  return "appsrc name=src is-live=true format=time do-timestamp=true caps=audio/x-raw,format=F32LE,rate=" +
         std::to_string(48000) + ",channels=" + std::to_string(2) +
         ",layout=interleaved ! queue leaky=downstream max-size-time=200000000 ! audioconvert ! "
         "audioresample ! "
         "autoaudiosink sync=false";
}

tavlin::Result<std::unique_ptr<Headphones>> Headphones::start() {
  TAVLIN_TRY(tavlin_media::init_gstreamer());
  GError* err = nullptr;
  GstElement* element = gst_parse_launch(launch_text().c_str(), &err);
  if (err) {
    std::string text = err->message;
    g_error_free(err);
    if (element) gst_object_unref(element);
    return tavlin::fail(text);
  }
  if (!element || !GST_IS_PIPELINE(element)) {
    if (element) gst_object_unref(element);
    return tavlin::fail("pipeline");
  }
  // The lookup returns a reference of its own, so every later exit must release it besides the
  // pipeline.
  GstElement* src = gst_bin_get_by_name(GST_BIN(element), "src");
  if (!src) {
    gst_object_unref(element);
    return tavlin::fail("pipeline");
  }
  if (gst_element_set_state(element, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    gst_element_set_state(element, GST_STATE_NULL);
    gst_object_unref(src);
    gst_object_unref(element);
    return tavlin::fail("headphones: the pipeline refused to play");
  }
  return std::unique_ptr<Headphones>(new Headphones(element, src));
}

Headphones::~Headphones() {
  if (!pipeline_) return;
  gst_element_set_state(pipeline_, GST_STATE_NULL);
  gst_object_unref(src_);
  gst_object_unref(pipeline_);
}

void Headphones::push(std::span<const float> samples) {
  if (samples.empty()) return;
  const size_t bytes = samples.size() * sizeof(float);
  GstBuffer* buf = gst_buffer_new_allocate(nullptr, bytes, nullptr);
  if (!buf) return;
  // Floats are little-endian on every machine this runs on (F32LE caps).
  gst_buffer_fill(buf, 0, samples.data(), bytes);
  // The push takes over the buffer, so it is not released here. The samples were copied, so the
  // caller may reuse its block at once.
  gst_app_src_push_buffer(GST_APP_SRC(src_), buf);
}

}  // namespace tavlin_1::engine
