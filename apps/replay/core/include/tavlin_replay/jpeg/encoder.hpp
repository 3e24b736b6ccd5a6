#pragma once
// Per-camera JPEG compression on a small GStreamer pipeline that stores
// each picture in the camera's frame store under its tick, and the JPEG
// decoder of playback.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "tavlin/error.hpp"
#include "tavlin_media/frame.hpp"
#include "tavlin_replay/store/camera_store.hpp"

namespace tavlin_3::jpeg {

class Encoder {
 public:
  static tavlin::Result<std::unique_ptr<Encoder>> create(uint32_t width, uint32_t height, uint32_t fps,
                                                         uint32_t quality, store::StorePtr store);
  ~Encoder();
  // Hands one picture over without copying its pixels; a picture the
  // pipeline cannot take is simply missing from the store.
  void push(uint64_t tick, const tavlin_media::FramePtr& frame);
  // The first error of the running pipeline ("JPEG: …"), or nothing. Any
  // thread.
  std::optional<std::string> error() const;
  uint64_t frame_ns() const { return frame_ns_; }
  // Stored tick of a presentation time: rounded to the nearest tick.
  static uint64_t tick_of(uint64_t pts_ns, uint64_t frame_ns) { return (pts_ns + frame_ns / 2) / frame_ns; }

  struct Impl;

 private:
  explicit Encoder(std::unique_ptr<Impl> impl, uint64_t frame_ns);
  std::unique_ptr<Impl> impl_;
  uint64_t frame_ns_;
};

// An RGBA picture, or nothing when the bytes are not a JPEG.
std::optional<tavlin_media::Frame> decode(std::span<const uint8_t> bytes);

}  // namespace tavlin_3::jpeg
