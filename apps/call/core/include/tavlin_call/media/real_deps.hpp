#pragma once
// The engine's real building blocks: WebRTC peers on webrtcbin, and the
// media library's inputs and outputs.
#include "tavlin_call/engine/deps.hpp"

namespace call::media {

// The steady clock, make_webrtc_peer, tavlin_media outputs and inputs
// (GStreamer is brought up by the first input).
engine::EngineDeps real_deps();

}  // namespace call::media
