#pragma once
// Test pictures from GStreamer's moving-ball pattern, for benchmarks and
// tests that feed encoders or mixers real-looking motion. Header only: the
// program links tavlin_media (and so GStreamer) itself, and has
// initialised GStreamer (tavlin_media::init_gstreamer()).
#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tavlin_media/frame.hpp"

namespace tavlin_test {

// The first `count` RGBA pictures of videotestsrc's ball pattern at
// `fps` pictures a second; fewer (or none) when the pipeline fails.
inline std::vector<tavlin_media::FramePtr> pattern_frames(uint32_t w, uint32_t h, uint32_t count,
                                                          uint32_t fps = 30) {
  const std::string text = fmt::format(
      "videotestsrc pattern=ball num-buffers={} ! video/x-raw,format=RGBA,width={},height={},framerate={}/1 "
      "! appsink name=out sync=false",
      count, w, h, fps);
  std::vector<tavlin_media::FramePtr> frames;
  GstElement* pipeline = gst_parse_launch(text.c_str(), nullptr);
  if (!pipeline) return frames;
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  while (GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink))) {
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    tavlin_media::Frame frame{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
    gst_buffer_extract(buffer, 0, frame.data.data(), frame.data.size());
    frames.push_back(tavlin_media::share(std::move(frame)));
    gst_sample_unref(sample);
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
  return frames;
}

}  // namespace tavlin_test
