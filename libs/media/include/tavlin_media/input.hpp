#pragma once
// A running input: the shared record through which an input's threads hand
// pictures, sound, position and errors to the application, and through
// which the application controls it.
//
//   auto input = InputRuntime::start(kind, 1920, 1080);   // never fails
//   FramePtr picture = input->latest_frame();              // engine tick
//   input->mix_audio(buffer, gain);                         // engine tick
//   if (auto text = input->error()) show(*text);            // interface tick
//
// Threads: the application's threads call any method. Capture, stream and
// looping kinds are built on a detached start thread; every pipeline has one
// detached bus-watcher thread; sink callbacks run on GStreamer streaming
// threads. All threads but the start thread hold only weak references and
// end at their next look at the stop flag. Dropping the last handle stops
// the input (on another thread when the last handle goes away inside a sink
// callback, where setting the pipeline to NULL would deadlock).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gst/gst.h>

#include "tavlin/error.hpp"
#include "tavlin_media/audio_queue.hpp"
#include "tavlin_media/frame.hpp"
#include "tavlin_media/sinks.hpp"
#include "tavlin_media/source_kind.hpp"
#include "tavlin_media/title_card.hpp"

namespace tavlin_media::input {

class InputRuntime;
using InputPtr = std::shared_ptr<InputRuntime>;
// What an animated template input's render thread draws (its own header
// beside the input code).
struct TemplateSlot;
class FramePool;

// The receiving end of the step channel belongs to a playlist or slide loop.
using StepSender = std::function<void(int32_t)>;

class InputRuntime : public std::enable_shared_from_this<InputRuntime> {
 public:
  struct Position {
    std::chrono::nanoseconds position{0};
    std::chrono::nanoseconds duration{0};
  };

  // Creates the runtime and starts the input; returns at once for the eight
  // threaded kinds (cameras, microphones, streams, screen, system audio,
  // playlists, presentations, web pages), after building for the others. A
  // failure to build is logged ("input failed: ...") and kept in error().
  static InputPtr start(const SourceKind& kind, uint32_t width, uint32_t height);

  ~InputRuntime();
  InputRuntime(const InputRuntime&) = delete;
  InputRuntime& operator=(const InputRuntime&) = delete;

  // ---- what the application reads --------------------------------------
  std::optional<std::string> error() const;
  FramePtr latest_frame() const;
  // Mixes queued sound into `out` (see AudioQueue::mix_into).
  std::pair<float, float> mix_audio(std::span<float> out, float gain);
  size_t queued_samples() const;
  bool has_audio() const { return has_audio_.load(); }
  size_t item_index() const { return item_index_.load(); }
  size_t item_count() const { return item_count_.load(); }
  // Reads and clears the end flag in one step: true once per end.
  bool take_ended() { return ended_.exchange(false); }
  // Reads and clears the restart flag (what play() does before playing).
  bool take_restart_pending() { return restart_pending_.exchange(false); }
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  bool looping() const { return looping_; }
  bool live_stream() const { return live_stream_; }
  bool stopped() const { return stop_->load(); }
  // A new reference to the running pipeline, or null.
  sinks::ElementPtr pipeline() const;

  // ---- media controls (no effect without a pipeline) ----------------------
  void play();
  void pause();
  std::optional<Position> position() const;
  // Seeks to fraction x duration (clamped to 0..1, NaN as 0), on key frames.
  void seek_fraction(float fraction);
  // Sends +1/-1 to a playlist or slide loop; nothing for other kinds.
  void step(int32_t delta);
  // Final: sets stop, takes the pipeline out and sets it to NULL.
  void stop();

  // Draws a title card at the input's size as the latest picture.
  void set_title(const title::TitleSpec& spec);
  // Reads a template file and draws it fully shown with `values` (clocks at
  // the current time) as the latest picture. Read and parse errors are
  // returned as they are, and the picture stays as it was.
  // While an animated template's render thread runs, the new document and
  // values also go to it, so its next picture keeps them.
  tavlin::Result<void> set_template_values(const fs::path& path,
                                           const std::map<std::string, std::string>& values);

  // A picture file fitted inside width x height (centred, aspect kept,
  // transparent borders), or "<path>: <decoder error>".
  tavlin::Result<Frame> load_picture(const fs::path& path) const;

  // ---- for the code that builds inputs ------------------------------------
  void set_error(std::string text);
  void clear_error();
  void set_frame(FramePtr frame);
  void push_audio(std::span<const float> samples);
  void set_items(size_t index, size_t count);
  void set_step_sender(std::optional<StepSender> sender);
  void mark_ended() { ended_.store(true); }
  // Makes `pipeline` the one the media controls act on (a playlist's current
  // item), setting the previous one to NULL. Set to NULL at once when the
  // input is already stopped.
  void keep_pipeline(sinks::ElementPtr pipeline) { store_pipeline(std::move(pipeline)); }
  // The render thread's slot of an animated template input.
  void set_template_slot(std::shared_ptr<TemplateSlot> slot);
  std::shared_ptr<std::atomic<bool>> stop_flag() const { return stop_; }

  // `leaky` false for files, whose decoder must wait for the clock.
  tavlin::Result<sinks::ElementPtr> video_bin(bool leaky = true);
  tavlin::Result<sinks::ElementPtr> audio_bin();
  // Makes the bin, adds it to `pipeline` and links `source` (already in the
  // pipeline) to it.
  tavlin::Result<void> attach_video(GstElement* pipeline, GstElement* source);
  tavlin::Result<void> attach_audio(GstElement* pipeline, GstElement* source);
  // "playbin" for `uri` with both sink bins; paused (files) waits on its
  // first picture, otherwise it is run().
  tavlin::Result<void> build_playbin(const std::string& uri, bool start_paused);
  // PLAYING, then watch() and keep it as the pipeline. On failure the
  // pipeline is released and the error reads "start input: ...".
  tavlin::Result<void> run(sinks::ElementPtr pipeline);
  // Starts the bus watcher of `pipeline`.
  void watch(GstElement* pipeline);

 private:
  InputRuntime(uint32_t width, uint32_t height, bool looping, bool live_stream);
  void store_pipeline(sinks::ElementPtr pipeline);
  static void bus_watcher(std::weak_ptr<InputRuntime> weak, GstBus* bus, GWeakRef* pipeline,
                          std::shared_ptr<std::atomic<bool>> stop);

  const uint32_t width_;
  const uint32_t height_;
  const bool looping_;      // a File input that starts again at its end
  const bool live_stream_;  // a Stream input: reconnected after an end or error

  // Each mutex guards the field below it only; no method holds two.
  mutable std::mutex error_mutex_;
  std::optional<std::string> error_;
  mutable std::mutex frame_mutex_;
  FramePtr latest_frame_;
  mutable std::mutex pipeline_mutex_;
  sinks::ElementPtr pipeline_;
  mutable std::mutex audio_mutex_;
  AudioQueue audio_queue_;
  mutable std::mutex step_mutex_;
  std::optional<StepSender> step_sender_;
  mutable std::mutex template_slot_mutex_;
  std::shared_ptr<TemplateSlot> template_slot_;
  mutable std::mutex edit_frames_mutex_;
  std::shared_ptr<FramePool> edit_frames_;  // pictures of set_template_values, made on first use

  // Read and written without a lock.
  std::atomic<size_t> item_index_{0};
  std::atomic<size_t> item_count_{0};
  std::atomic<bool> has_audio_{false};
  std::atomic<bool> restart_pending_{false};
  std::atomic<bool> ended_{false};
  // Shared with every thread of the input, which may outlive the record.
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
};

// How one kind is built: whether on a start thread of its own, and the build
// step itself. A build that loops (playlists, slides, web pages) returns only
// when the input stops.
struct KindBuilder {
  bool threaded = false;
  tavlin::Result<void> (*build)(const InputPtr& runtime, const SourceKind& kind) = nullptr;
};

// The dispatch table, indexed by SourceKind::index().
const std::array<KindBuilder, kKindCount>& kind_builders();

// Runs the build of `kind` on the calling thread (what start() does on the
// start thread or the caller's thread).
tavlin::Result<void> build(const InputPtr& runtime, const SourceKind& kind);

// Source elements whose factory may be missing, with the candidate lists
// as parameters so the fallbacks can be exercised on any machine.
struct ElementCandidate {
  const char* factory;
  // Property name and value text pairs, set with gst_util_set_object_arg.
  std::vector<std::pair<const char*, const char*>> properties;
};
// ximagesrc (use-damage false), then pipewiresrc.
std::span<const ElementCandidate> screen_candidates();
// The first candidate that can be made, or "no screen capture element
// available".
tavlin::Result<sinks::ElementPtr> make_screen_source(std::span<const ElementCandidate> candidates);
// pulsesrc on the default output's monitor, or the "not available" text.
tavlin::Result<sinks::ElementPtr> make_system_audio_source(const char* factory = "pulsesrc");

}  // namespace tavlin_media::input

namespace tavlin_media {
using input::InputPtr;
using input::InputRuntime;
}  // namespace tavlin_media
