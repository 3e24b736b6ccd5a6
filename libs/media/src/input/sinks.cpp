/*
 * Builds GStreamer bins that end in an app sink and hands what arrives there to a caller's
 * callback, as RGBA frames or as float samples. Each pulled sample is checked and copied out of
 * its GStreamer buffer before the callback gets it, so the callback owns its data. For video, a
 * probe on the bin's input pad notes whether the source format has a padding byte, and delivery
 * reads that flag to repair alpha. A per-thread depth counter, raised around each callback, lets
 * other code ask whether it is running inside one.
 */
#include "tavlin_media/sinks.hpp"

#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include "gst_ptr.hpp"

namespace tavlin_media::sinks {
namespace {

// Depth of sink callbacks on this thread (a callback may, in principle, run
// inside another bin's callback on the same thread).
thread_local int callback_depth = 0;

// Holds one level of depth for its lifetime. The destructor also runs when a callback throws, so
// the count returns to its old value on that path too. A copy would lower the count without having
// raised it, hence the deleted copies.
struct CallbackScope {
  CallbackScope() { ++callback_depth; }
  ~CallbackScope() { --callback_depth; }
  CallbackScope(const CallbackScope&) = delete;
  CallbackScope& operator=(const CallbackScope&) = delete;
};

// State of one video bin, freed by the app sink through delete_context. The flag sits behind a
// shared_ptr because the pad probe keeps its own reference and either holder may go first. It is
// atomic because the queue in the bin separates the thread that sees the caps from the one that
// delivers frames.
struct VideoContext {
  FrameCallback on_frame;
  // Set from the caps that reach the bin: the source is a 4-byte RGB format
  // with a padding byte (BGRx from X11 screen capture, xRGB from some
  // cameras). videoconvert copies that byte, often 0, into alpha, which
  // would make the picture transparent; such frames are made opaque.
  std::shared_ptr<std::atomic<bool>> padded_rgb = std::make_shared<std::atomic<bool>>(false);
};

// Formats with real alpha, such as BGRA, fall to the default, so their transparency is kept.
bool is_padded_rgb(GstVideoFormat format) {
  switch (format) {
    case GST_VIDEO_FORMAT_RGBx:
    case GST_VIDEO_FORMAT_BGRx:
    case GST_VIDEO_FORMAT_xRGB:
    case GST_VIDEO_FORMAT_xBGR:
      return true;
    default:
      return false;
  }
}

// Runs on the bin's input pad, ahead of videoconvert: past that element the caps say RGBA for any
// source, and the padding byte can no longer be told from alpha. The parsed caps are borrowed from
// the event and must not be released here.
GstPadProbeReturn watch_input_caps(GstPad*, GstPadProbeInfo* info, gpointer data) {
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (event && GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
    GstCaps* caps = nullptr;
    gst_event_parse_caps(event, &caps);
    GstVideoInfo video;
    // Caps that are absent or do not parse as raw video give false, so a true left by earlier caps
    // does not linger.
    const bool padded =
        caps && gst_video_info_from_caps(&video, caps) && is_padded_rgb(GST_VIDEO_INFO_FORMAT(&video));
    static_cast<std::shared_ptr<std::atomic<bool>>*>(data)->get()->store(padded);
  }
  // The probe only looks; the event has to travel on, or videoconvert would not learn its input
  // format.
  return GST_PAD_PROBE_OK;
}

// Alpha is the fourth byte of each RGBA pixel, so this writes offsets 3, 7, 11 and so on and
// leaves the colours alone.
void make_opaque(Frame& frame) {
  for (size_t i = 3; i < frame.data.size(); i += 4) frame.data[i] = 255;
}
struct AudioContext {
  SamplesCallback on_samples;
};

// Matches GStreamer's untyped destroy notification. T must be the very type that was passed as
// user data, since the cast cannot check it.
template <class T>
void delete_context(gpointer data) {
  delete static_cast<T*>(data);
}

// Takes ownership of `raw`. A null sample means the sink had nothing to give, as at end of stream,
// and is answered with EOS. A sample that cannot become a frame is skipped with OK, so one bad
// picture does not end the stream.
GstFlowReturn deliver_video(GstSample* raw, VideoContext* context) {
  if (!raw) return GST_FLOW_EOS;
  gst::SamplePtr sample(raw);
  if (auto frame = sample_to_frame(sample.get())) {
    if (context->padded_rgb->load()) make_opaque(*frame);
    CallbackScope scope;
    try {
      context->on_frame(std::move(*frame));
    } catch (...) {
      // A callback must not unwind into GStreamer's C code; the frame is lost.
    }
  }
  return GST_FLOW_OK;
}

// Each app sink callback has its own pull function; this one takes from the sample queue, the next
// one the preroll sample.
GstFlowReturn on_video_sample(GstAppSink* sink, gpointer data) {
  return deliver_video(gst_app_sink_pull_sample(sink), static_cast<VideoContext*>(data));
}

// Preroll delivers a picture while the pipeline is only paused. The app sink hands out the same
// buffer again as a normal sample once playing, so the callback may see that picture twice.
GstFlowReturn on_video_preroll(GstAppSink* sink, gpointer data) {
  return deliver_video(gst_app_sink_pull_preroll(sink), static_cast<VideoContext*>(data));
}

// A missing buffer or a failed map drops this block of sound but returns OK, which keeps the
// stream running.
GstFlowReturn on_audio_sample(GstAppSink* sink, gpointer data) {
  gst::SamplePtr sample(gst_app_sink_pull_sample(sink));
  if (!sample) return GST_FLOW_EOS;
  GstBuffer* buffer = gst_sample_get_buffer(sample.get());
  if (!buffer) return GST_FLOW_OK;
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return GST_FLOW_OK;
  // Copied before the unmap, because map.data is not valid afterwards.
  std::vector<float> samples = samples_from_bytes(map.data, map.size);
  gst_buffer_unmap(buffer, &map);
  CallbackScope scope;
  try {
    static_cast<AudioContext*>(data)->on_samples(std::move(samples));
  } catch (...) {
  }
  return GST_FLOW_OK;
}

// Parses `description` as a bin with ghost pads and finds its app sink.
tavlin::Result<std::pair<ElementPtr, gst::Ptr<GstAppSink>>> parse_bin(const std::string& description,
                                                                      const char* sink_name) {
  GError* raw_error = nullptr;
  // TRUE asks for ghost pads on the unlinked ends, which gives the bin the "sink" pad that
  // video_sink_bin looks up.
  GstElement* raw = gst_parse_bin_from_description(description.c_str(), TRUE, &raw_error);
  gst::GErrorPtr error(raw_error);
  ElementPtr bin = gst::adopt(raw);
  // The parser can return an element and an error together, so an error alone is enough to refuse
  // the bin.
  if (error || !bin) return tavlin::fail(error ? error->message : "could not build the sink bin");
  // The lookup returns a new reference, which the pointer here takes over.
  gst::Ptr<GstAppSink> sink(GST_APP_SINK(gst_bin_get_by_name(GST_BIN(bin.get()), sink_name)));
  if (!sink) return tavlin::fail("sink bin has no element {}", sink_name);
  return std::pair{std::move(bin), std::move(sink)};
}

}  // namespace

// Keeps whole floats only: 10 bytes give 2 samples and the last 2 bytes are ignored. memcpy is
// used because the bytes need not be aligned for float. The input is little-endian, so a
// big-endian machine swaps each value.
std::vector<float> samples_from_bytes(const uint8_t* bytes, size_t size) {
  std::vector<float> samples(size / 4);
  if (!samples.empty()) {
    std::memcpy(samples.data(), bytes, samples.size() * 4);
    if constexpr (std::endian::native != std::endian::little) {
      for (float& s : samples) s = std::bit_cast<float>(__builtin_bswap32(std::bit_cast<uint32_t>(s)));
    }
  }
  return samples;
}

// The counter is thread-local, so the answer concerns the calling thread only; a callback running
// on another thread does not show here.
bool in_sink_callback() { return callback_depth > 0; }

tavlin::Result<ElementPtr> video_sink_bin(uint32_t width, uint32_t height, FrameCallback on_frame,
                                          bool leaky) {
  // Checked before any caps exist, so no buffer of an impossible size is
  // ever negotiated.
  if (width == 0 || height == 0 || !Frame::byte_count(width, height))
    return tavlin::fail("unsupported picture size {}x{}", width, height);
  // The borders keep the picture's shape: a 640x480 source in a 1280x720 bin is scaled to 960x720
  // with 160 pixels of border left and right. When the queue of 3 is full, "downstream" discards
  // old buffers, while "no" makes the source wait.
  const std::string description = fmt::format(
      "queue max-size-buffers=3 leaky={} ! videoconvert ! videoscale add-borders=true ! "
      "video/x-raw,format=RGBA,width={},height={},pixel-aspect-ratio=1/1 ! appsink name=vsink",
      leaky ? "downstream" : "no", width, height);
  auto parsed = parse_bin(description, "vsink");
  if (!parsed) return std::unexpected(parsed.error());
  auto& [bin, sink] = *parsed;
  // Keeps just the newest frame when the callback falls behind. The properties go through C
  // varargs, so the count must be an unsigned int and the list must end in a null pointer.
  g_object_set(sink.get(), "drop", TRUE, "max-buffers", 1u, nullptr);
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = on_video_sample;
  callbacks.new_preroll = on_video_preroll;
  // Owned by nobody until gst_app_sink_set_callbacks takes it below, so an early return added in
  // between would leak it.
  auto* context = new VideoContext{std::move(on_frame)};
  // The probe gets its own heap copy of the shared_ptr, deleted with the probe. It is installed
  // before the bin is returned, so it sees the first caps too. Without the pad the flag stays
  // false and frames pass unchanged.
  if (gst::Ptr<GstPad> pad{gst_element_get_static_pad(bin.get(), "sink")}) {
    gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, watch_input_caps,
                      new std::shared_ptr<std::atomic<bool>>(context->padded_rgb),
                      [](gpointer data) { delete static_cast<std::shared_ptr<std::atomic<bool>>*>(data); });
  }
  gst_app_sink_set_callbacks(sink.get(), &callbacks, context, delete_context<VideoContext>);
  // The explicit move is needed: `bin` is a structured binding, which a return statement does not
  // move from by itself.
  return std::move(bin);
}

// The queue is not leaky, since lost blocks would be heard as gaps. The caps fix the little-endian
// float layout that samples_from_bytes expects. No preroll callback is set, so the first block is
// not delivered twice.
tavlin::Result<ElementPtr> audio_sink_bin(SamplesCallback on_samples) {
  const std::string description = fmt::format(
      "queue ! audioconvert ! audioresample ! "
      "audio/x-raw,format=F32LE,rate={},channels={},layout=interleaved ! "
      "appsink name=asink",
      kSampleRate, kChannels);
  auto parsed = parse_bin(description, "asink");
  if (!parsed) return std::unexpected(parsed.error());
  auto& [bin, sink] = *parsed;
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = on_audio_sample;
  gst_app_sink_set_callbacks(sink.get(), &callbacks, new AudioContext{std::move(on_samples)},
                             delete_context<AudioContext>);
  return std::move(bin);
}

// Makes a tightly packed frame from a raw video sample, or nothing when a check fails. Rows are
// taken as 4 bytes per pixel, which the RGBA caps of video_sink_bin provide.
std::optional<Frame> sample_to_frame(GstSample* sample) {
  if (!sample) return std::nullopt;
  GstCaps* caps = gst_sample_get_caps(sample);
  if (!caps || gst_caps_get_size(caps) == 0) return std::nullopt;
  if (!gst_structure_has_name(gst_caps_get_structure(caps, 0), "video/x-raw")) return std::nullopt;
  GstVideoInfo info;
  if (!gst_video_info_from_caps(&info, caps)) return std::nullopt;
  const int w_signed = GST_VIDEO_INFO_WIDTH(&info);
  const int h_signed = GST_VIDEO_INFO_HEIGHT(&info);
  const int stride_signed = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
  // Must come before the casts: a width of -1 would turn into 4294967295.
  if (w_signed < 0 || h_signed < 0 || stride_signed < 0) return std::nullopt;
  const auto w = static_cast<uint32_t>(w_signed);
  const auto h = static_cast<uint32_t>(h_signed);
  const uint64_t stride = static_cast<uint64_t>(stride_signed);
  // Computed in 64 bits, because a large width times 4 can overflow 32.
  const uint64_t row_bytes = uint64_t(w) * 4;
  // Sizes come from a file or a stream: check them before allocating.
  if (!Frame::byte_count(w, h) || stride < row_bytes) return std::nullopt;

  GstBuffer* buffer = gst_sample_get_buffer(sample);
  if (!buffer) return std::nullopt;
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return std::nullopt;
  std::optional<Frame> frame;
  const uint64_t available = map.size;
  // Without row padding the picture is one block and is copied in one go; bytes beyond `needed`
  // are ignored.
  if (stride == row_bytes) {
    const uint64_t needed = uint64_t(h) * stride;
    if (available >= needed) {
      std::vector<uint8_t> bytes(map.data, map.data + needed);
      if (auto made = Frame::from_bytes(w, h, std::move(bytes))) frame = std::move(*made);
    }
  } else if (h == 0 || (uint64_t(h) - 1) * stride + row_bytes <= available) {
    // Drops the padding row by row. The last row may lack its padding: with 8 bytes per row, a
    // stride of 12 and 3 rows, 2 * 12 + 8 = 32 bytes are enough, not 36, and 24 are kept.
    std::vector<uint8_t> bytes(row_bytes * h);
    for (uint64_t r = 0; r < h; ++r)
      std::memcpy(bytes.data() + r * row_bytes, map.data + r * stride, row_bytes);
    if (auto made = Frame::from_bytes(w, h, std::move(bytes))) frame = std::move(*made);
  }
  // Every path after the map reaches this line; the frame has its own copy by now.
  gst_buffer_unmap(buffer, &map);
  return frame;
}

}  // namespace tavlin_media::sinks
