#pragma once
// The two seams between the engine and the media pipelines: what the engine
// needs of a running input and of a running output. Adapters over
// InputRuntime and Output are what a real engine uses; tests pass fakes.
//
// Threads: the engine calls these from the interface thread and the mixer
// thread, never under one of its own locks for the calls that touch
// GStreamer state (play, pause, seeks, stop, position, playing, start).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "tavlin/error.hpp"
#include "tavlin_media/frame.hpp"
#include "tavlin_media/input.hpp"
#include "tavlin_media/output.hpp"
#include "tavlin_media/source_kind.hpp"
#include "tavlin_media/title_card.hpp"

namespace tavlin_1::engine {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;
using tavlin_media::FramePtr;

struct MediaPosition {
  std::chrono::nanoseconds position{0};
  std::chrono::nanoseconds duration{0};
};

class InputHandle {
 public:
  virtual ~InputHandle() = default;

  // Cheap reads (short locks inside the input only).
  virtual FramePtr latest_frame() const = 0;
  // Adds up to out.size() queued samples times gain into out.
  virtual void mix_audio(std::span<float> out, float gain) = 0;
  virtual bool take_ended() = 0;
  virtual std::optional<std::string> error() const = 0;
  virtual bool has_audio() const = 0;
  virtual size_t item_index() const = 0;
  virtual size_t item_count() const = 0;

  // Pipeline queries and controls: never called under an engine lock.
  virtual bool playing() const = 0;
  virtual std::optional<MediaPosition> position() const = 0;
  virtual void play() = 0;
  virtual void pause() = 0;
  virtual void seek_fraction(float fraction) = 0;
  // Clears a pending restart and seeks to 0 (flush, accurate); play state kept.
  virtual void restart() = 0;
  virtual void step(int32_t delta) = 0;
  virtual void stop() = 0;
  virtual void set_title(const tavlin_media::TitleSpec& spec) = 0;
  virtual void set_template_values(const std::filesystem::path& path,
                                   const std::map<std::string, std::string>& values) = 0;

  // The real runtime behind the handle, when there is one.
  virtual tavlin_media::InputPtr runtime() const { return nullptr; }
};

class OutputHandle {
 public:
  using Status = tavlin_media::output::OutputStatus;
  virtual ~OutputHandle() = default;
  virtual void push(const FramePtr& frame, std::span<const float> samples) = 0;
  virtual void stop() = 0;
  virtual Status status() const = 0;
  virtual const tavlin_media::output::OutputTarget& target() const = 0;
  virtual Instant started() const = 0;
  virtual Status wait_finished(std::chrono::milliseconds timeout) const = 0;
};

using InputStarter = std::function<std::shared_ptr<InputHandle>(const tavlin_media::SourceKind& kind,
                                                                uint32_t width, uint32_t height)>;
using OutputStarter = std::function<tavlin::Result<std::shared_ptr<OutputHandle>>(
    tavlin_media::output::OutputTarget target, const tavlin_media::output::OutputSettings& settings)>;

// InputRuntime::start behind an InputHandle.
std::shared_ptr<InputHandle> start_runtime_input(const tavlin_media::SourceKind& kind, uint32_t width,
                                                 uint32_t height);
std::shared_ptr<InputHandle> wrap_runtime(tavlin_media::InputPtr runtime);
// Output::start_with behind an OutputHandle.
tavlin::Result<std::shared_ptr<OutputHandle>> start_media_output(
    tavlin_media::output::OutputTarget target, const tavlin_media::output::OutputSettings& settings);

}  // namespace tavlin_1::engine
