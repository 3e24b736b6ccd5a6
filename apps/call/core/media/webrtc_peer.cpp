// One guest's WebRTC pipeline.
#include "tavlin_call/media/webrtc_peer.hpp"

#define GST_USE_UNSTABLE_API
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <chrono>
#include <future>
#include <thread>

#include "tavlin/log.hpp"
#include "tavlin/worker.hpp"
#include "tavlin_media/gst_ptr.hpp"
#include "tavlin_media/gstreamer.hpp"
#include "tavlin_media/sinks.hpp"

namespace call::media {

using engine::PeerParams;
using network::PeerSignalChannel;
using settings::Quality;
using settings::QualityParams;
using tavlin_media::FramePtr;
namespace gst = tavlin_media::gst;

namespace {
spdlog::logger& log() { return tavlin::log::logger("call::peer"); }

// Slashes go in pairs, so "//host:3478" becomes "host:3478" and a single leading slash stays.
// ice_config puts its own "//" after the scheme and needs the rest without one.
std::string strip_slashes(std::string_view s) {
  while (s.starts_with("//")) s.remove_prefix(2);
  return std::string(s);
}

// Escapes the characters that would break up "user:password@host" in a TURN address. Each input
// character is looked at once, so the percent signs written here are not escaped again: "a:b@c%"
// becomes "a%3Ab%40c%25".
std::string escape_cred(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '%')
      out += "%25";
    else if (c == '@')
      out += "%40";
    else if (c == ':')
      out += "%3A";
    else
      out += c;
  }
  return out;
}

// The GStreamer objects of one peer, owned by WebrtcPeer. Threads and
// callbacks hold PeerMedia and weak references only. The engine drops
// peers on its reaper thread, never on a streaming thread: the destructor
// takes the pipeline to NULL.
class WebrtcPeer final : public GuestPeer {
 public:
  // Takes over the references and starts nothing; make_webrtc_peer sets the pipeline playing once
  // the peer owns it.
  WebrtcPeer(gst::ElementPtr pipeline, gst::ElementPtr webrtc, gst::ElementPtr vsrc, gst::ElementPtr asrc,
             std::shared_ptr<PeerMedia> media)
      : media_(std::move(media)),
        pipeline_(std::move(pipeline)),
        webrtc_(std::move(webrtc)),
        vsrc_(std::move(vsrc)),
        asrc_(std::move(asrc)) {}
  // This is also the cleanup for make_webrtc_peer: once the peer exists, an early return there
  // drops it and ends here. The state change runs before the members are released, so the elements
  // are stopped while their references are still held.
  ~WebrtcPeer() override { gst_element_set_state(pipeline_.get(), GST_STATE_NULL); }
  const std::shared_ptr<PeerMedia>& media() const override { return media_; }

  // Picture and sound are independent, and an empty one is skipped. The buffers carry no
  // timestamps because both appsrc elements stamp them on arrival (do-timestamp). The vsrc caps
  // are fixed at 1280x720 RGBA, so a picture must hold 1280 * 720 * 4 = 3686400 bytes.
  void push(const FramePtr& picture, std::span<const float> samples) override {
    if (picture && !picture->empty()) {
      // The pixels are not copied. The buffer points into the frame, and this extra FramePtr on
      // the heap keeps the frame alive until GStreamer frees the buffer and calls the deleter. The
      // memory is marked read-only because other holders share the same frame.
      auto* keep = new FramePtr(picture);
      GstBuffer* buf = gst_buffer_new_wrapped_full(
          GST_MEMORY_FLAG_READONLY, const_cast<uint8_t*>(picture->data.data()), picture->data.size(), 0,
          picture->data.size(), keep, [](gpointer p) { delete static_cast<FramePtr*>(p); });
      // The push takes over the buffer, so it must not be unreferenced or used afterwards.
      gst_app_src_push_buffer(GST_APP_SRC(vsrc_.get()), buf);
    }
    if (!samples.empty()) {
      // Sound is copied, unlike the picture: the span is only borrowed, and the mixer refills the
      // same buffer for the next guest. Ten milliseconds of 48 kHz stereo are 960 floats, or 3840
      // bytes.
      size_t bytes = samples.size() * sizeof(float);
      GstBuffer* buf = gst_buffer_new_allocate(nullptr, bytes, nullptr);
      gst_buffer_fill(buf, 0, samples.data(), bytes);  // x86 floats are little-endian already
      gst_app_src_push_buffer(GST_APP_SRC(asrc_.get()), buf);
    }
  }

  tavlin::Result<void> set_answer(std::string_view sdp) override {
    GstSDPMessage* msg = nullptr;
    gst_sdp_message_new(&msg);
    // Text can parse and still describe no media, so at least one media section is required too.
    // On either failure webrtcbin has not been touched and the message is still ours to free.
    if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(sdp.data()), guint(sdp.size()), msg) !=
            GST_SDP_OK ||
        gst_sdp_message_medias_len(msg) == 0) {
      gst_sdp_message_free(msg);
      return tavlin::fail("not a session description");
    }
    // The description takes over msg, so from here freeing desc frees both. No promise is passed
    // with the signal: success means that the answer was parsed and handed over, not that
    // webrtcbin has applied it.
    GstWebRTCSessionDescription* desc = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, msg);
    g_signal_emit_by_name(webrtc_.get(), "set-remote-description", desc, nullptr);
    gst_webrtc_session_description_free(desc);
    return {};
  }

  // The counterpart of on_ice_candidate: mline is the index of the media section in the session
  // description that the candidate belongs to.
  void add_ice(uint32_t mline, const std::string& candidate) override {
    g_signal_emit_by_name(webrtc_.get(), "add-ice-candidate", guint(mline), candidate.c_str());
  }

  // Changes the running pipeline in place, without a new offer. The elements are found by the
  // names given in peer_pipeline_text, so a renamed element would be silently skipped here.
  void set_quality(Quality quality) override {
    QualityParams q = quality_params(quality);
    if (gst::ElementPtr venc{gst_bin_get_by_name(GST_BIN(pipeline_.get()), "venc")})
      g_object_set(venc.get(), "target-bitrate", gint(q.send_bitrate), nullptr);
    if (gst::ElementPtr rcaps{gst_bin_get_by_name(GST_BIN(pipeline_.get()), "rcaps")}) {
      // These caps replace the whole filter, so they must repeat every field that
      // peer_pipeline_text gives rcaps. The videoscale ahead of the filter then scales to the new
      // size. The element keeps its own reference, hence the unref below.
      GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT,
                                          gint(q.send_width), "height", G_TYPE_INT, gint(q.send_height),
                                          "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
      g_object_set(rcaps.get(), "caps", caps, nullptr);
      gst_caps_unref(caps);
    }
  }

 private:
  // Shared with the context, the sink callbacks and both threads, some of which can outlive this
  // object.
  std::shared_ptr<PeerMedia> media_;
  // Released in reverse order after the pipeline has gone to NULL.
  gst::ElementPtr pipeline_;
  // These three are elements inside the pipeline, held so that push and the signalling calls need
  // no lookup by name.
  gst::ElementPtr webrtc_;
  gst::ElementPtr vsrc_;
  gst::ElementPtr asrc_;
};

// What the GStreamer callbacks of one peer share (freed with the pipeline).
struct Context {
  uint8_t slot = 0;
  std::shared_ptr<PeerMedia> media;
  std::shared_ptr<PeerSignalChannel> signals;
  // The size asked of the sink bin for the guest's decoded picture. It is separate from the
  // 1280x720 picture sent to the guest.
  uint32_t width = 1280, height = 720;
  // A counted reference here would make a cycle, since the pipeline owns the context, and neither
  // would be freed.
  GstElement* pipeline = nullptr;  // borrowed: the context dies with it
};

void send(Context* ctx, tavlin::json::Value payload) { ctx->signals->push({ctx->slot, std::move(payload)}); }

// Finishes what on_negotiation_needed began. The offer goes to webrtcbin as its local description,
// which also lets it gather candidates, and as text to the guest, whose answer comes back through
// set_answer.
void on_offer_created(GstPromise* promise, gpointer data) {
  auto* ctx = static_cast<Context*>(data);
  const GstStructure* reply = gst_promise_get_reply(promise);
  GstWebRTCSessionDescription* offer = nullptr;
  // The structure belongs to the promise, but the getter returns a copy of the offer. That is why
  // the promise can be released right away and the offer has to be freed at the end.
  if (reply) gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
  gst_promise_unref(promise);
  if (!offer) {
    log().error("slot {}: no offer in reply", unsigned(ctx->slot));
    return;
  }
  if (gst::ElementPtr webrtc{gst_bin_get_by_name(GST_BIN(ctx->pipeline), "webrtc")})
    g_signal_emit_by_name(webrtc.get(), "set-local-description", offer, nullptr);
  if (gst::CharPtr text{gst_sdp_message_as_text(offer->sdp)})
    send(ctx, call_server::payload_value(call_server::payload::Offer{text.get()}));
  gst_webrtc_session_description_free(offer);
}

// This side makes the offer and the guest answers. The promise is released in on_offer_created,
// not here, because the reply arrives later.
void on_negotiation_needed(GstElement* webrtc, gpointer data) {
  GstPromise* promise = gst_promise_new_with_change_func(on_offer_created, data, nullptr);
  g_signal_emit_by_name(webrtc, "create-offer", nullptr, promise);
}

void on_ice_candidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
  auto* ctx = static_cast<Context*>(data);
  // A std::string cannot be built from a null pointer, so a null candidate is sent as an empty
  // string.
  send(ctx, call_server::payload_value(call_server::payload::Ice{candidate ? candidate : "", mline}));
}

// The notification carries no value, so the state is read back from the element. Only "connected"
// counts as Connected, while "failed" and "closed" both become Failed. "Disconnected" stays
// Connecting because such a link can still recover.
void on_connection_state(GstElement* webrtc, GParamSpec*, gpointer data) {
  auto* ctx = static_cast<Context*>(data);
  GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
  g_object_get(webrtc, "connection-state", &state, nullptr);
  LinkState link = LinkState::Connecting;
  const char* name = "new";
  switch (state) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
      link = LinkState::Connected;
      name = "connected";
      break;
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
      link = LinkState::Failed;
      name = "failed";
      break;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED:
      link = LinkState::Failed;
      name = "closed";
      break;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING:
      name = "connecting";
      break;
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED:
      name = "disconnected";
      break;
    default:
      break;
  }
  log().info("guest {}: connection {}", unsigned(ctx->slot), name);
  ctx->media->set_link(link);
}

// Reads the first structure only and takes no reference. Caps that are not settled yet may hold a
// range instead of a number, and then there is no size.
std::optional<std::pair<int32_t, int32_t>> caps_size(GstCaps* caps) {
  if (!caps || gst_caps_get_size(caps) == 0) return std::nullopt;
  const GstStructure* s = gst_caps_get_structure(caps, 0);
  gint w = 0, h = 0;
  if (gst_structure_get_int(s, "width", &w) && gst_structure_get_int(s, "height", &h)) return std::pair{w, h};
  return std::nullopt;
}

// A sender may change its resolution during the call. The new caps travel as an event ahead of the
// first picture of that size, so the size is updated here and the event passes on. The parsed caps
// are borrowed from the event and are not released.
GstPadProbeReturn caps_probe(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* ctx = static_cast<Context*>(data);
  GstEvent* ev = GST_PAD_PROBE_INFO_EVENT(info);
  if (GST_EVENT_TYPE(ev) == GST_EVENT_CAPS) {
    GstCaps* caps = nullptr;
    gst_event_parse_caps(ev, &caps);
    ctx->media->set_size(caps_size(caps));
  }
  return GST_PAD_PROBE_OK;
}

void on_decoded_pad(GstElement*, GstPad* pad, gpointer data) {
  auto* ctx = static_cast<Context*>(data);
  // The pad may not have settled caps yet, in which case the caps it could produce are asked for.
  // Both calls return a reference, which each way out has to release.
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (!caps) caps = gst_pad_query_caps(pad, nullptr);
  if (!caps || gst_caps_get_size(caps) == 0) {
    if (caps) gst_caps_unref(caps);
    return;
  }
  std::string name = gst_structure_get_name(gst_caps_get_structure(caps, 0));
  // Starts out as a failure, so a pad that is neither video nor audio leaves through the same
  // check as a bin that could not be made.
  tavlin::Result<tavlin_media::sinks::ElementPtr> bin = tavlin::fail("");
  // The sink callbacks capture this share instead of ctx, so they do not depend on the context,
  // which is deleted with the pipeline.
  std::shared_ptr<PeerMedia> media = ctx->media;
  if (name.starts_with("video/")) {
    // The caps event may have passed already, so the first size is set directly and the probe
    // follows later changes. Both look at the decoder's pad, ahead of the sink bin, and so report
    // the size the guest sends.
    media->set_size(caps_size(caps));
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, caps_probe, ctx, nullptr);
    bin = tavlin_media::sinks::video_sink_bin(ctx->width, ctx->height, [media](tavlin_media::Frame f) {
      media->set_frame(tavlin_media::share(std::move(f)));
    });
  } else if (name.starts_with("audio/")) {
    bin = tavlin_media::sinks::audio_sink_bin([media](std::vector<float> s) { media->push_audio(s); });
  }
  gst_caps_unref(caps);
  if (!bin) return;
  GstElement* e = bin->release();
  // The order matters: pads can be linked only once their elements share a parent, and the new bin
  // must follow the state of the running pipeline before data reaches it.
  gst_bin_add(GST_BIN(ctx->pipeline), e);
  gst_element_sync_state_with_parent(e);
  gst::Ptr<GstPad> sink{gst_element_get_static_pad(e, "sink")};
  gst_pad_link(pad, sink.get());
}

// decodebin builds its chain by itself, so this signal is the chance to configure the RTP
// depayloader. The name test accepts "rtpvp8depay" but not "vp8dec". Not every depayloader has
// both properties, and setting an unknown one would log a warning, so each is looked up first.
void on_deep_element(GstBin*, GstBin*, GstElement* element, gpointer) {
  GstElementFactory* f = gst_element_get_factory(element);
  if (!f) return;
  std::string name = GST_OBJECT_NAME(f);
  log().debug("guest decoder element: {}", name);
  if (name.starts_with("rtp") && name.ends_with("depay")) {
    for (const char* prop : {"wait-for-keyframe", "request-keyframe"})
      if (g_object_class_find_property(G_OBJECT_GET_CLASS(element), prop))
        g_object_set(element, prop, TRUE, nullptr);
  }
}

void on_incoming(GstElement*, GstPad* pad, gpointer data) {
  auto* ctx = static_cast<Context*>(data);
  // Sink pads carry what we send; only source pads bring the guest's media. Each of those gets its
  // own decodebin, whose decoded pads go on to on_decoded_pad.
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
  GstElement* decode = gst_element_factory_make("decodebin", nullptr);
  if (!decode) return;
  // The handlers are connected before the element is added and started, so no inner element or
  // decoded pad appears unnoticed.
  g_signal_connect(decode, "deep-element-added", G_CALLBACK(on_deep_element), ctx);
  g_signal_connect(decode, "pad-added", G_CALLBACK(on_decoded_pad), ctx);
  gst_bin_add(GST_BIN(ctx->pipeline), decode);
  gst_element_sync_state_with_parent(decode);
  gst::Ptr<GstPad> sink{gst_element_get_static_pad(decode, "sink")};
  gst_pad_link(pad, sink.get());
}

// Statistics fields come in different integer types, so each is tried and widened to double, which
// is exact up to 2^53. A missing field or another type gives nothing, and the caller leaves its
// counter alone.
std::optional<double> number(const GstStructure* s, const char* field) {
  const GValue* v = gst_structure_get_value(s, field);
  if (!v) return std::nullopt;
  if (G_VALUE_HOLDS_UINT64(v)) return double(g_value_get_uint64(v));
  if (G_VALUE_HOLDS_INT64(v)) return double(g_value_get_int64(v));
  if (G_VALUE_HOLDS_UINT(v)) return double(g_value_get_uint(v));
  if (G_VALUE_HOLDS_INT(v)) return double(g_value_get_int(v));
  if (G_VALUE_HOLDS_DOUBLE(v)) return g_value_get_double(v);
  return std::nullopt;
}

// The reply holds one nested structure per statistic. Bytes and packets are summed over the audio
// and video streams as running totals, which stats_between turns into rates. Returning TRUE keeps
// the walk going past entries that are not needed.
Counters read_counters(const GstStructure* reply) {
  Counters c;
  gst_structure_foreach(
      reply,
      [](GQuark, const GValue* value, gpointer data) -> gboolean {
        auto* c = static_cast<Counters*>(data);
        if (!GST_VALUE_HOLDS_STRUCTURE(value)) return TRUE;
        const GstStructure* s = gst_value_get_structure(value);
        GstWebRTCStatsType type{};
        if (!gst_structure_get(s, "type", GST_TYPE_WEBRTC_STATS_TYPE, &type, nullptr)) return TRUE;
        if (type == GST_WEBRTC_STATS_INBOUND_RTP) {
          if (auto v = number(s, "bytes-received")) c->bytes_received += *v;
          if (auto v = number(s, "packets-received")) c->packets_received += *v;
          // The RTP loss count is signed and drops below zero when duplicates arrive. Clamping
          // each stream keeps it from hiding another's loss: -3 and 5 count as 5, not 2.
          if (auto v = number(s, "packets-lost")) c->packets_lost += std::max(*v, 0.0);
        } else if (type == GST_WEBRTC_STATS_OUTBOUND_RTP) {
          if (auto v = number(s, "bytes-sent")) c->bytes_sent += *v;
        } else if (type == GST_WEBRTC_STATS_REMOTE_INBOUND_RTP) {
          // The value is in seconds and zero counts as not measured. The slowest stream wins: 0.02
          // and 0.05 give 0.05.
          if (auto v = number(s, "round-trip-time"); v && *v > 0) c->rtt = std::max(c->rtt.value_or(0.0), *v);
        }
        return TRUE;
      },
      &c);
  return c;
}

void bus_thread(GWeakRef* weak_pipeline, gst::BusPtr bus, uint8_t slot, std::shared_ptr<PeerMedia> media) {
  for (;;) {
    // The strong reference lasts only for this test, so the thread does not keep the pipeline
    // alive while it waits on the bus.
    if (!gst::ElementPtr(static_cast<GstElement*>(g_weak_ref_get(weak_pipeline)))) break;
    // The timeout bounds how long the thread outlives the pipeline to about a quarter of a second.
    // Messages other than errors are discarded by this call, which also keeps the bus from filling
    // up.
    gst::MessagePtr message{gst_bus_timed_pop_filtered(bus.get(), 250 * GST_MSECOND, GST_MESSAGE_ERROR)};
    if (!message) continue;
    GError* raw = nullptr;
    gst_message_parse_error(message.get(), &raw, nullptr);
    gst::ErrorPtr error{raw};
    log().error("slot {}: {}", unsigned(slot), error ? error->message : "error");
    media->set_link(LinkState::Failed);
  }
  // GObject keeps track of the address of a weak reference, so it must be cleared before its
  // memory is freed.
  g_weak_ref_clear(weak_pipeline);
  delete weak_pipeline;
}

void stats_thread(GWeakRef* weak_webrtc, std::shared_ptr<PeerMedia> media) {
  // Rates need two readings, so this stays empty until the first reply and the first statistics
  // appear with the second.
  std::optional<std::pair<Counters, std::chrono::steady_clock::time_point>> previous;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    gst::ElementPtr webrtc{static_cast<GstElement*>(g_weak_ref_get(weak_webrtc))};
    if (!webrtc) break;
    auto reply = std::make_shared<std::promise<Counters>>();
    auto future = reply->get_future();
    // The callback gets its own share of the promise, because a reply may come after this thread
    // has stopped waiting. The share is deleted with the GstPromise, whether or not an answer
    // came.
    auto* holder = new std::shared_ptr<std::promise<Counters>>(reply);
    GstPromise* promise = gst_promise_new_with_change_func(
        [](GstPromise* p, gpointer data) {
          auto* h = static_cast<std::shared_ptr<std::promise<Counters>>*>(data);
          // The callback also runs when the promise is interrupted or expires, and only a real
          // reply may set the value.
          if (gst_promise_wait(p) == GST_PROMISE_RESULT_REPLIED) {
            if (const GstStructure* r = gst_promise_get_reply(p)) (*h)->set_value(read_counters(r));
          }
        },
        holder, [](gpointer data) { delete static_cast<std::shared_ptr<std::promise<Counters>>*>(data); });
    g_signal_emit_by_name(webrtc.get(), "get-stats", nullptr, promise);
    gst_promise_unref(promise);
    // Dropped before the wait, which can take two seconds, so that a closing peer is not held up
    // by this thread's reference.
    webrtc.reset();
    auto answered = take_counters(future, std::chrono::seconds(2));
    // The previous reading is kept, so the next rates are averaged over the longer gap, which dt
    // covers.
    if (!answered) continue;
    Counters now = *answered;
    auto at = std::chrono::steady_clock::now();
    if (previous) {
      double dt = std::max(0.0, std::chrono::duration<double>(at - previous->second).count());
      media->set_stats(stats_between(previous->first, now, dt, media->size()));
    }
    previous = std::pair{now, at};
  }
  g_weak_ref_clear(weak_webrtc);
  delete weak_webrtc;
}

}  // namespace

// Call this once per future: get() uses it up, and waiting on it again would not be valid.
std::optional<Counters> take_counters(std::future<Counters>& reply, std::chrono::milliseconds wait) {
  if (reply.wait_for(wait) != std::future_status::ready) return std::nullopt;
  try {
    return reply.get();
  } catch (const std::future_error&) {
    // GStreamer dropped the promise unanswered (the pipeline is going down).
    return std::nullopt;
  }
}

// A counter that went backwards counts as no traffic. With 125000 more bytes in one second the
// rate is 125000 * 8 / 1000 / 1 = 1000 kbps. When dt is zero the rates keep their defaults, which
// avoids a division by zero.
PeerStats stats_between(const Counters& prev, const Counters& now, double dt,
                        std::optional<std::pair<int32_t, int32_t>> size) {
  PeerStats s;
  if (dt > 0) {
    s.in_kbps = float(std::max(now.bytes_received - prev.bytes_received, 0.0) * 8.0 / 1000.0 / dt);
    s.out_kbps = float(std::max(now.bytes_sent - prev.bytes_sent, 0.0) * 8.0 / 1000.0 / dt);
  }
  double dr = std::max(now.packets_received - prev.packets_received, 0.0);
  double dl = std::max(now.packets_lost - prev.packets_lost, 0.0);
  // Loss is a share of the packets expected in this interval, received plus lost: 95 received and
  // 5 lost give 5 percent. With no packets at all it is 0.
  s.loss = dr + dl > 0 ? float(dl * 100.0 / (dr + dl)) : 0.0f;
  if (now.rtt) s.rtt_ms = float(*now.rtt * 1000.0);
  s.size = size;
  return s;
}

// The element names are a contract with the rest of the code: make_webrtc_peer looks up webrtc,
// vsrc and asrc, and set_quality looks up venc and rcaps.
std::string peer_pipeline_text(Quality quality) {
  QualityParams q = quality_params(quality);
  // The leaky queues drop their oldest data when an encoder falls behind, which bounds the delay
  // to two pictures and 200 ms of sound. A keyframe distance of 60 at 30 pictures a second means
  // one at least every two seconds.
  return fmt::format(
      "webrtcbin name=webrtc bundle-policy=max-bundle latency=150 "
      "appsrc name=vsrc is-live=true format=time do-timestamp=true "
      "caps=video/x-raw,format=RGBA,width=1280,height=720,framerate=30/1 ! "
      "queue leaky=downstream max-size-buffers=2 ! videoconvert ! videoscale ! "
      "capsfilter name=rcaps caps=video/x-raw,format=I420,width={},height={},pixel-aspect-ratio=1/1 ! "
      "vp8enc name=venc deadline=1 cpu-used=8 target-bitrate={} end-usage=cbr keyframe-max-dist=60 "
      "error-resilient=partitions threads=4 ! rtpvp8pay pt=96 picture-id-mode=15-bit ! "
      "application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000 ! webrtc. "
      "appsrc name=asrc is-live=true format=time do-timestamp=true "
      "caps=audio/x-raw,format=F32LE,rate=48000,channels=2,layout=interleaved ! "
      "queue leaky=downstream max-size-time=200000000 ! audioconvert ! audioresample ! opusenc bitrate=64000 "
      "! "
      "rtpopuspay pt=111 ! application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000 ! "
      "webrtc.",
      q.send_width, q.send_height, q.send_bitrate);
}

// webrtcbin has a single STUN property but accepts several TURN servers, so the first STUN address
// wins and all TURN addresses are kept in order. Other schemes, and entries without a colon, are
// skipped.
IceConfig ice_config(const std::vector<call_server::IceServer>& servers) {
  IceConfig out;
  for (const auto& server : servers) {
    for (const auto& url : server.urls) {
      if (url.size() >= 5 && url.starts_with("stun:")) {
        if (!out.stun) out.stun = "stun://" + strip_slashes(std::string_view(url).substr(5));
        continue;
      }
      size_t colon = url.find(':');
      if (colon == std::string::npos) continue;
      std::string scheme = url.substr(0, colon);
      if (scheme != "turn" && scheme != "turns") continue;
      out.turn.push_back(scheme + "://" + escape_cred(server.username.value_or("")) + ":" +
                         escape_cred(server.credential.value_or("")) + "@" +
                         strip_slashes(std::string_view(url).substr(colon + 1)));
    }
  }
  return out;
}

// Runs before the pipeline plays, so the servers are in place when candidate gathering starts.
void configure_ice(GstElement* webrtc, const std::vector<call_server::IceServer>& servers) {
  IceConfig c = ice_config(servers);
  if (c.stun) g_object_set(webrtc, "stun-server", c.stun->c_str(), nullptr);
  for (const auto& t : c.turn) {
    // The signal returns a boolean, so the emission needs somewhere to store it.
    gboolean ok = FALSE;
    g_signal_emit_by_name(webrtc, "add-turn-server", t.c_str(), &ok);
  }
}

// With rank NONE decodebin no longer picks these decoders by itself. Ranks belong to the whole
// process, so once is enough, but GStreamer must be initialised first. Names that are not
// installed are skipped.
void prefer_software_decoders() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const char* name : {"nvvp8dec", "nvvp9dec", "vavp8dec", "vavp9dec", "vaapivp8dec", "vaapivp9dec",
                             "d3d11vp8dec", "d3d11vp9dec", "d3d12vp8dec", "d3d12vp9dec", "vtdec_hw"}) {
      if (gst::Ptr<GstElementFactory> factory{gst_element_factory_find(name)})
        gst_plugin_feature_set_rank(GST_PLUGIN_FEATURE(factory.get()), GST_RANK_NONE);
    }
  });
}

tavlin::Result<std::shared_ptr<GuestPeer>> make_webrtc_peer(const PeerParams& params) {
  if (auto started = tavlin_media::init_gstreamer(); !started) return std::unexpected(started.error());
  prefer_software_decoders();
  GError* raw_error = nullptr;
  gst::ElementPtr pipeline =
      gst::adopt(gst_parse_launch(peer_pipeline_text(params.quality).c_str(), &raw_error));
  gst::ErrorPtr error{raw_error};
  // The parser can return a pipeline and an error together, so either sign counts as failure.
  if (!pipeline || error)
    return tavlin::fail("WebRTC pipeline (is gstreamer1.0-nice installed?): {}",
                        error ? error->message : "unknown error");
  if (!GST_IS_PIPELINE(pipeline.get())) return tavlin::fail("not a pipeline");
  GstBin* bin = GST_BIN(pipeline.get());
  gst::ElementPtr webrtc{gst_bin_get_by_name(bin, "webrtc")};
  gst::ElementPtr vsrc{gst_bin_get_by_name(bin, "vsrc")};
  gst::ElementPtr asrc{gst_bin_get_by_name(bin, "asrc")};
  if (!webrtc || !vsrc || !asrc) return tavlin::fail("WebRTC pipeline: missing element");
  configure_ice(webrtc.get(), params.ice_servers);
  auto media = std::make_shared<PeerMedia>();
  // The pipeline owns the context from the next statement on, so no later return has to free it.
  auto* ctx = new Context{params.slot, media, params.signals, params.width, params.height, pipeline.get()};
  // The context lives as long as the pipeline.
  g_object_set_data_full(G_OBJECT(pipeline.get()), "call-peer", ctx,
                         [](gpointer p) { delete static_cast<Context*>(p); });
  g_signal_connect(webrtc.get(), "on-negotiation-needed", G_CALLBACK(on_negotiation_needed), ctx);
  g_signal_connect(webrtc.get(), "on-ice-candidate", G_CALLBACK(on_ice_candidate), ctx);
  g_signal_connect(webrtc.get(), "notify::connection-state", G_CALLBACK(on_connection_state), ctx);
  g_signal_connect(webrtc.get(), "pad-added", G_CALLBACK(on_incoming), ctx);

  // The weak references, the bus and the plain pointer are all taken before the handles move into
  // the peer, since the local ones are empty afterwards.
  auto* weak_pipeline = new GWeakRef;
  g_weak_ref_init(weak_pipeline, pipeline.get());
  auto* weak_webrtc = new GWeakRef;
  g_weak_ref_init(weak_webrtc, webrtc.get());
  gst::BusPtr bus{gst_element_get_bus(pipeline.get())};
  GstElement* playing = pipeline.get();
  auto peer = std::make_shared<WebrtcPeer>(std::move(pipeline), std::move(webrtc), std::move(vsrc),
                                           std::move(asrc), media);
  // Each thread ends once the pipeline (or its webrtcbin) is gone, and
  // then frees its weak reference; one that cannot start frees it here.
  auto bus_started = tavlin::start_detached(
      "call-peer-bus", [weak_pipeline, bus = std::move(bus), slot = params.slot, media]() mutable {
        bus_thread(weak_pipeline, std::move(bus), slot, std::move(media));
      });
  if (!bus_started) {
    g_weak_ref_clear(weak_pipeline);
    delete weak_pipeline;
  }
  auto stats_started = tavlin::start_detached(
      "call-peer-stats", [weak_webrtc, media]() mutable { stats_thread(weak_webrtc, std::move(media)); });
  if (!stats_started) {
    g_weak_ref_clear(weak_webrtc);
    delete weak_webrtc;
  }
  // Checked only after both starts, when each weak reference has been given to a thread or freed.
  // Returning drops the peer, and a thread that did start then finds its element gone and ends.
  if (!bus_started) return std::unexpected(bus_started.error());
  if (!stats_started) return std::unexpected(stats_started.error());
  // Playing comes last, because negotiation can begin at once and needs the handlers, servers and
  // threads in place. Only an immediate refusal is caught here; later errors reach bus_thread.
  if (gst_element_set_state(playing, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
    return tavlin::fail("start WebRTC: the pipeline refused to play");
  return std::shared_ptr<GuestPeer>(std::move(peer));
}

}  // namespace call::media
