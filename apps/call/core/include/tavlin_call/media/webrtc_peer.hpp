#pragma once
// A guest's connection on GStreamer's webrtcbin: VP8 and Opus out, whatever
// the browser sends decoded into PeerMedia. Call always offers; the offer
// and local candidates go through the params' peer-signal channel.
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "call_server/messages.hpp"
#include "tavlin/error.hpp"
#include "tavlin_call/engine/deps.hpp"
#include "tavlin_call/media/guest_peer.hpp"
#include "tavlin_call/settings/config.hpp"

typedef struct _GstElement GstElement;

namespace call::media {

// The pipeline description for one quality.
std::string peer_pipeline_text(settings::Quality quality);

// What configure_ice does to webrtcbin, as data: the one STUN server and the
// TURN servers ("turns://user:pass@host:port?...").
struct IceConfig {
  std::optional<std::string> stun;
  std::vector<std::string> turn;
};
IceConfig ice_config(const std::vector<call_server::IceServer>& servers);
void configure_ice(GstElement* webrtc, const std::vector<call_server::IceServer>& servers);

// Lowers hardware VP8/VP9 decoders once per process.
void prefer_software_decoders();

// Builds and starts a peer. Errors: "WebRTC pipeline (is gstreamer1.0-nice
// installed?): ...", "not a pipeline", "start WebRTC: ...".
tavlin::Result<std::shared_ptr<GuestPeer>> make_webrtc_peer(const engine::PeerParams& params);

// Stats arithmetic, kept apart for tests: one sample of totals.
struct Counters {
  std::optional<double> rtt;  // seconds
  double bytes_received = 0;
  double bytes_sent = 0;
  double packets_received = 0;
  double packets_lost = 0;
};
// The answer to one get-stats request: nothing when it did not come within
// `wait` or the promise was dropped unanswered.
std::optional<Counters> take_counters(std::future<Counters>& reply, std::chrono::milliseconds wait);
PeerStats stats_between(const Counters& previous, const Counters& now, double seconds,
                        std::optional<std::pair<int32_t, int32_t>> size);

}  // namespace call::media
