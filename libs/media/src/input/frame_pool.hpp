#pragma once
// The frames a template render loop draws into. A picture handed to the
// runtime (set_frame) is shared with the engine and the outputs; once all of
// them have let go, the pool draws the next picture into the same bytes
// instead of allocating a new frame (8 MB at 1080p) each time.
//
// Threads: one pool is used by one thread at a time (its owner's lock or its
// render thread); the frames it hands out may be dropped on any thread.
#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include "tavlin_media/frame.hpp"
#include "tavlin_media/template_render.hpp"

namespace tavlin_media::input {

class FramePool {
 public:
  // At most `capacity` frames are kept; when all are held elsewhere a new
  // frame is made and not kept.
  explicit FramePool(size_t capacity = 4) : capacity_(capacity) {}

  // A frame nobody else holds (with its old bytes), or a new empty one.
  std::shared_ptr<Frame> take() {
    for (auto& frame : frames_) {
      if (frame.use_count() == 1) {
        // Pairs with the release in the other owners' last drop, so their
        // reads of the old bytes happen before our writes.
        std::atomic_thread_fence(std::memory_order_acquire);
        return frame;
      }
    }
    auto fresh = std::make_shared<Frame>();
    if (frames_.size() < capacity_) frames_.push_back(fresh);
    return fresh;
  }

  // The template drawn into a pooled frame, ready for set_frame.
  FramePtr render(const Template& t, const FieldValues& values, uint32_t width, uint32_t height,
                  const Timing& timing) {
    std::shared_ptr<Frame> frame = take();
    template_::render_timeline_into(*frame, t, values, width, height, timing);
    return frame;
  }

  size_t kept() const { return frames_.size(); }

 private:
  std::vector<std::shared_ptr<Frame>> frames_;
  size_t capacity_;
};

}  // namespace tavlin_media::input
