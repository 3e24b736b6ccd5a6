#pragma once
// One guest's media as the engine sees it: the block a peer's GStreamer
// callbacks fill (PeerMedia) and the small interface the mixer and the
// signalling client drive (GuestPeer). The WebRTC implementation lives in
// webrtc_peer.hpp; tests and the benchmark use fakes.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "tavlin/error.hpp"
#include "tavlin_call/settings/config.hpp"
#include "tavlin_media/audio_queue.hpp"
#include "tavlin_media/frame.hpp"

namespace call::media {

enum class LinkState : uint8_t { Connecting, Connected, Failed };

struct PeerStats {
  std::optional<float> rtt_ms;
  std::optional<std::pair<int32_t, int32_t>> size;
  float in_kbps = 0.0f;
  float out_kbps = 0.0f;
  float loss = 0.0f;  // percent
  friend bool operator==(const PeerStats&, const PeerStats&) = default;
};

// Written by GStreamer threads, read by the mixer and the snapshots. Each
// mutex guards the field below it; nobody holds two of them.
class PeerMedia {
 public:
  tavlin_media::FramePtr frame() const {
    std::lock_guard l(frame_mutex_);
    return frame_;
  }
  void set_frame(tavlin_media::FramePtr f) {
    std::lock_guard l(frame_mutex_);
    frame_ = std::move(f);
  }
  std::optional<std::pair<int32_t, int32_t>> size() const {
    std::lock_guard l(size_mutex_);
    return size_;
  }
  void set_size(std::optional<std::pair<int32_t, int32_t>> s) {
    std::lock_guard l(size_mutex_);
    size_ = s;
  }
  // Appends (the queue keeps the newest 32000 samples).
  void push_audio(std::span<const float> samples) {
    std::lock_guard l(audio_mutex_);
    audio_.append(samples);
  }
  std::pair<float, float> mix_audio(std::span<float> out, float gain) {
    std::lock_guard l(audio_mutex_);
    return audio_.mix_into(out, gain);
  }
  size_t queued_samples() const {
    std::lock_guard l(audio_mutex_);
    return audio_.size();
  }
  PeerStats stats() const {
    std::lock_guard l(stats_mutex_);
    return stats_;
  }
  void set_stats(PeerStats s) {
    std::lock_guard l(stats_mutex_);
    stats_ = std::move(s);
  }
  LinkState link() const {
    std::lock_guard l(link_mutex_);
    return link_;
  }
  void set_link(LinkState s) {
    std::lock_guard l(link_mutex_);
    link_ = s;
  }

 private:
  mutable std::mutex frame_mutex_;
  tavlin_media::FramePtr frame_;
  mutable std::mutex size_mutex_;
  std::optional<std::pair<int32_t, int32_t>> size_;
  mutable std::mutex audio_mutex_;
  tavlin_media::AudioQueue audio_;
  mutable std::mutex stats_mutex_;
  PeerStats stats_;
  mutable std::mutex link_mutex_;
  LinkState link_ = LinkState::Connecting;
};

// A slot's guest connection. Dropping it ends the connection; the engine
// drops peers on its reaper thread, never under a lock.
class GuestPeer {
 public:
  virtual ~GuestPeer() = default;
  virtual const std::shared_ptr<PeerMedia>& media() const = 0;
  // One tick's return picture (1280x720) and sound; from the mixer thread.
  virtual void push(const tavlin_media::FramePtr& picture, std::span<const float> samples) = 0;
  // The guest's answer; the error is the SDP parser's text.
  virtual tavlin::Result<void> set_answer(std::string_view sdp) = 0;
  virtual void add_ice(uint32_t mline_index, const std::string& candidate) = 0;
  // Changes what is sent to the guest without renegotiating.
  virtual void set_quality(settings::Quality quality) = 0;
};

}  // namespace call::media
