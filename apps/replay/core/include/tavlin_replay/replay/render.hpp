#pragma once
// Turns a FramePlan into one picture and one slice of sound: replayed
// pictures are decoded on demand through a small per-channel cache, slow
// motion dissolves neighbouring frames, playlist fades dissolve two
// moments, and sound slices get short fades wherever the sound jumps.
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "tavlin_media/frame.hpp"
#include "tavlin_replay/events/library.hpp"
#include "tavlin_replay/replay/shared.hpp"
#include "tavlin_replay/replay/tick.hpp"
#include "tavlin_replay/replay/transport.hpp"
#include "tavlin_replay/store/bytes.hpp"

namespace tavlin_3::replay {

// A frame source: keys are (source, camera, index).
class Media {
 public:
  virtual ~Media() = default;
  virtual std::optional<store::Bytes> video(const Source& source, uint64_t camera, uint64_t index) const = 0;
  virtual std::optional<store::Bytes> audio(const Source& source, uint64_t camera, uint64_t index) const = 0;
  virtual std::vector<uint64_t> angles(const Source& source) const = 0;
};

// Playout's source: the live buffer of the cameras and the library.
class SharedMedia final : public Media {
 public:
  explicit SharedMedia(Shared& shared) : shared_(shared) {}
  std::optional<store::Bytes> video(const Source& source, uint64_t camera, uint64_t index) const override;
  std::optional<store::Bytes> audio(const Source& source, uint64_t camera, uint64_t index) const override;
  std::vector<uint64_t> angles(const Source& source) const override;

 private:
  std::optional<store::Bytes> item(const Source& source, uint64_t camera, uint64_t index, uint8_t row) const;
  Shared& shared_;
};

// Export's source: copies of saved moments.
class Clips final : public Media {
 public:
  std::vector<events::Event> events;
  std::optional<store::Bytes> video(const Source& source, uint64_t camera, uint64_t index) const override;
  std::optional<store::Bytes> audio(const Source& source, uint64_t camera, uint64_t index) const override;
  std::vector<uint64_t> angles(const Source& source) const override;
};

// The item of a moment's angle (the requested camera's, else the first).
std::optional<store::Bytes> event_item(const events::Event& event, uint64_t camera, uint64_t index,
                                       uint8_t row);

struct MediaKey {
  Source source;
  uint64_t camera = 0;
  uint64_t index = 0;
  friend bool operator==(const MediaKey&, const MediaKey&) = default;
};

class Decoder {
 public:
  static constexpr size_t kCache = 10;
  // One result per key, in key order; misses decoded in parallel.
  std::vector<FramePtr> frames(const Media& media, std::span<const MediaKey> keys);
  size_t cached() const { return cache_.size(); }

 private:
  std::deque<std::pair<MediaKey, FramePtr>> cache_;  // oldest first
};

class Declick {
 public:
  // Adds the plan's sound into `buffer` and applies the fades.
  void render(const Media& media, const FramePlan& plan, std::span<float> buffer);
  const std::optional<MediaKey>& last() const { return last_; }

 private:
  std::optional<MediaKey> last_;
  std::vector<float> scratch_;
};

FramePtr plan_frame(Decoder& decoder, const Media& media, const FramePlan& plan, uint32_t width,
                    uint32_t height, const FramePtr& black);
FramePtr layer_frame(Decoder& decoder, const Media& media, const PlanLayer& layer, const FramePlan& plan,
                     uint32_t width, uint32_t height);
void mix_slice(const Media& media, const MediaKey& key, std::span<float> buffer, float gain);

// The four-angle view's rectangles: top left, top right, bottom left, bottom right.
inline constexpr tavlin_media::RectF kQuadRects[4] = {
    {0.003f, 0.003f, 0.494f, 0.494f},
    {0.503f, 0.003f, 0.494f, 0.494f},
    {0.003f, 0.503f, 0.494f, 0.494f},
    {0.503f, 0.503f, 0.494f, 0.494f},
};

struct TickState::ChannelRender {
  Decoder decoder;
  Declick declick;
};

}  // namespace tavlin_3::replay
