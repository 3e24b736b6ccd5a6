#pragma once
// A running output: one GStreamer pipeline (its text from pipeline_text())
// fed through two app sources with the pictures and sound an application
// composes, watched by a bus thread that keeps a shared status.
//
//   auto out = Output::start_with(target::Record{path, Container::Mp4}, settings);
//   if (!out) show(out.error());
//   out->push(frame, samples);       // every tick, from the engine thread
//   out->stop();                     // end-of-stream; files are finished
//   out->status();                   // Starting, Running, Stopping, Stopped, Failed
//
// Threads: push(), stop() and the destructor are called by the owner, one at
// a time (the owner serialises them). Each output has a bus thread for its
// whole life and, while stopping, a stop thread; both are detached and hold
// the shared status, never the Output.
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "tavlin/error.hpp"
#include "tavlin_media/frame.hpp"
#include "tavlin_media/output_pipeline.hpp"

typedef struct _GstElement GstElement;

namespace tavlin_media::output {

struct OutputStatus {
  enum class State : uint8_t {
    Starting,  // told to play, not yet playing
    Running,   // the pipeline plays
    Stopping,  // end-of-stream sent, the pipeline is finishing
    Stopped,   // the pipeline ended and its files are complete
    Failed,    // an error; `message` holds the translated text
  };
  State state = State::Starting;
  std::string message;  // Failed only

  static OutputStatus failed(std::string message) { return {State::Failed, std::move(message)}; }
  // Pictures and sound are taken in these states only.
  bool accepts_media() const { return state == State::Starting || state == State::Running; }
  // Stopped or Failed: nothing more will change.
  bool finished() const { return state == State::Stopped || state == State::Failed; }
  friend bool operator==(const OutputStatus&, const OutputStatus&) = default;
};

// "Starting", "Running", "Stopping", "Stopped", "Failed".
std::string_view state_name(OutputStatus::State state);

// How long stop() lets the end-of-stream take before the pipeline is torn
// down anyway and the output reported as failed.
inline constexpr std::chrono::milliseconds kStopTimeLimit{5000};

class Output {
 public:
  // Builds the pipeline text, parses it and sets it playing. On failure
  // nothing of the output remains (no thread, no pipeline). Errors: those of
  // pipeline_text(), "output pipeline: <parse error>", "not a pipeline",
  // "start output: <state change error>".
  static tavlin::Result<Output> start_with(OutputTarget target, const OutputSettings& settings,
                                           const FactoryLookup& has = installed_factories());

  Output(Output&&) noexcept;
  Output& operator=(Output&&) noexcept;
  // Dropping an output that is still starting, running or stopping stops it
  // and waits (at most the stop time limit and a little) for its end, so the
  // recording is finished; the pipeline never outlives it in PLAYING.
  ~Output();

  // Hands one picture (shared, not copied) and its sound (interleaved stereo
  // floats, copied) to the pipeline while the status is Starting or Running;
  // drops them otherwise. A frame that is not of the settings' size is
  // refused (with its sound); an odd trailing sample is ignored. Time stamps
  // come from the counts pushed so far, never from a clock.
  void push(const FramePtr& frame, std::span<const float> samples);

  // Starts the end: end-of-stream into both sources and a stop thread that
  // tears the pipeline down if the end has not come through within
  // kStopTimeLimit. Returns at once; a second call changes nothing.
  void stop();

  const OutputTarget& target() const;
  std::chrono::steady_clock::time_point started() const;
  // A copy of the current status.
  OutputStatus status() const;
  // Blocks until the status is Stopped or Failed, or `timeout` passes;
  // returns the status then.
  OutputStatus wait_finished(std::chrono::milliseconds timeout) const;

  uint32_t fps() const;
  uint64_t pictures_pushed() const;
  uint64_t sample_frames_pushed() const;
  // Pictures and sound buffers refused by push() for their size.
  uint64_t refused_pushes() const;

  // The pipeline, borrowed (for diagnostics and tests); null after a move.
  GstElement* pipeline() const;

 private:
  struct Impl;
  explicit Output(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavlin_media::output
