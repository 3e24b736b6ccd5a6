// The input record, its sink bins, the pipeline runner and its bus watcher,
// and the media controls.
#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "frame_pool.hpp"
#include "gst_ptr.hpp"
#include "tavlin/log.hpp"
#include "tavlin_media/input.hpp"
#include "tavlin_media/template.hpp"
#include "tavlin_media/template_render.hpp"
#include "template_slot.hpp"

namespace tavlin_media::input {
namespace {

using namespace std::chrono_literals;

// The watcher looks at its stop flag between waits, so this bounds how long an idle watcher thread
// outlives stop().
constexpr GstClockTime kBusWait = 200 * GST_MSECOND;
// For live streams only: how long the pipeline rests in NULL before the watcher starts it again.
constexpr auto kReopenAfterEnd = 1s;
constexpr auto kReopenAfterError = 3s;

// Sleeps up to `duration`, ending early once `stop` is set.
void sleep_unless_stopped(std::chrono::milliseconds duration, const std::atomic<bool>& stop) {
  // Sleeps in slices of at most 50 ms, so a set flag is noticed within about that time; a 1 s
  // pause takes around twenty slices.
  const auto until = std::chrono::steady_clock::now() + duration;
  while (!stop.load()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(until - now, 50ms));
  }
}

// A state change requested by a helper thread while the input may be
// stopping: stop() sets the flag before it sets NULL, so checking the flag
// after the change tells whether stop()'s NULL may have come first.
void set_state_unless_stopped(GstElement* element, GstState state, const std::atomic<bool>& stop) {
  if (stop.load()) return;
  gst_element_set_state(element, state);
  if (stop.load()) gst_element_set_state(element, GST_STATE_NULL);
}

std::string element_name(GstElement* element) {
  gst::CharPtr name(gst_object_get_name(GST_OBJECT(element)));
  return name ? name.get() : "(unnamed)";
}

}  // namespace

InputRuntime::InputRuntime(uint32_t width, uint32_t height, bool looping, bool live_stream)
    : width_(width), height_(height), looping_(looping), live_stream_(live_stream) {}

// Sets the stop flag shared with the detached watcher and takes the pipeline to NULL, which
// GStreamer requires before an element's last reference goes.
InputRuntime::~InputRuntime() { stop(); }

// ---- readers -----------------------------------------------------------------

std::optional<std::string> InputRuntime::error() const {
  std::lock_guard lock(error_mutex_);
  return error_;
}

FramePtr InputRuntime::latest_frame() const {
  std::lock_guard lock(frame_mutex_);
  return latest_frame_;
}

std::pair<float, float> InputRuntime::mix_audio(std::span<float> out, float gain) {
  std::lock_guard lock(audio_mutex_);
  return audio_queue_.mix_into(out, gain);
}

size_t InputRuntime::queued_samples() const {
  std::lock_guard lock(audio_mutex_);
  return audio_queue_.size();
}

// The caller gets a reference of its own, so the pipeline stays alive even if stop() runs
// meanwhile; it may then already be in NULL.
sinks::ElementPtr InputRuntime::pipeline() const {
  std::lock_guard lock(pipeline_mutex_);
  if (!pipeline_) return nullptr;
  gst_object_ref(pipeline_.get());
  return sinks::ElementPtr(pipeline_.get());
}

// ---- writers -------------------------------------------------------------------

void InputRuntime::set_error(std::string text) {
  std::lock_guard lock(error_mutex_);
  error_ = std::move(text);
}

void InputRuntime::clear_error() {
  std::lock_guard lock(error_mutex_);
  error_.reset();
}

void InputRuntime::set_frame(FramePtr frame) {
  FramePtr old;
  {
    std::lock_guard lock(frame_mutex_);
    old = std::exchange(latest_frame_, std::move(frame));
  }
  // `old` (possibly the last reference to a large picture) is freed here,
  // outside the lock.
}

void InputRuntime::push_audio(std::span<const float> samples) {
  has_audio_.store(true);
  std::lock_guard lock(audio_mutex_);
  audio_queue_.append(samples);
}

void InputRuntime::set_items(size_t index, size_t count) {
  item_index_.store(index);
  item_count_.store(count);
}

void InputRuntime::set_step_sender(std::optional<StepSender> sender) {
  std::lock_guard lock(step_mutex_);
  step_sender_ = std::move(sender);
}

void InputRuntime::set_title(const title::TitleSpec& spec) {
  set_frame(share(title::render(spec, width_, height_)));
}

// Loads the template first, so a file that fails to load changes neither the picture nor the
// render thread's values. After that the values go both to a running render thread and into a
// still drawn here, which shows the edit at once and also serves an input that has no render
// thread.
tavlin::Result<void> InputRuntime::set_template_values(const fs::path& path,
                                                       const std::map<std::string, std::string>& values) {
  auto document = Template::load(path);
  if (!document) return std::unexpected(document.error());
  const FieldValues fields(values.begin(), values.end());
  std::shared_ptr<TemplateSlot> slot;
  {
    std::lock_guard lock(template_slot_mutex_);
    slot = template_slot_;
  }
  // A running render thread draws its next picture from these.
  if (slot) slot->replace(*document, fields);
  // Fully shown: no animation in progress; clocks at the wall-clock time
  // (0 when the clock reads before the epoch).
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const int64_t now_ms =
      std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
  FramePtr picture;
  {
    // Two frames are enough for successive edits: the first draws into A, the second finds A still
    // held as the latest picture and uses B, and the third gets A back unless an output still
    // holds it, in which case the pool makes a spare frame. The lock is needed because a pool
    // serves one thread at a time.
    std::lock_guard lock(edit_frames_mutex_);
    if (!edit_frames_) edit_frames_ = std::make_shared<FramePool>(2);
    picture =
        edit_frames_->render(*document, fields, width_, height_, Timing{std::nullopt, std::nullopt, now_ms});
  }
  set_frame(std::move(picture));
  return {};
}

void InputRuntime::set_template_slot(std::shared_ptr<TemplateSlot> slot) {
  std::lock_guard lock(template_slot_mutex_);
  template_slot_ = std::move(slot);
}

// ---- controls ----------------------------------------------------------------

void InputRuntime::stop() {
  // The flag goes first: store_pipeline() and the watcher check it after their own change, so
  // whichever side comes second brings the pipeline to NULL. A second call finds pipeline_ empty
  // and does nothing more.
  stop_->store(true);
  sinks::ElementPtr taken;
  {
    std::lock_guard lock(pipeline_mutex_);
    taken = std::move(pipeline_);
  }
  if (taken) gst_element_set_state(taken.get(), GST_STATE_NULL);
}

void InputRuntime::play() {
  // Taken with an exchange so that one end of stream leads to one rewind. Without the seek, a
  // finished file would resume at its end and finish again at once.
  const bool restart = restart_pending_.exchange(false);
  std::lock_guard lock(pipeline_mutex_);
  if (!pipeline_) return;
  if (restart)
    gst_element_seek_simple(pipeline_.get(), GST_FORMAT_TIME,
                            static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT), 0);
  gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING);
}

void InputRuntime::pause() {
  std::lock_guard lock(pipeline_mutex_);
  if (pipeline_) gst_element_set_state(pipeline_.get(), GST_STATE_PAUSED);
}

std::optional<InputRuntime::Position> InputRuntime::position() const {
  std::lock_guard lock(pipeline_mutex_);
  if (!pipeline_) return std::nullopt;
  gint64 position = -1;
  gint64 duration = -1;
  if (!gst_element_query_position(pipeline_.get(), GST_FORMAT_TIME, &position) || position < 0)
    return std::nullopt;
  if (!gst_element_query_duration(pipeline_.get(), GST_FORMAT_TIME, &duration) || duration < 0)
    return std::nullopt;
  return Position{std::chrono::nanoseconds(position), std::chrono::nanoseconds(duration)};
}

void InputRuntime::seek_fraction(float fraction) {
  // position() locks pipeline_mutex_ itself, so it has to be called before the lock below is
  // taken.
  const auto known = position();
  if (!known) return;
  // NaN would pass through clamp unchanged and has no integer value, so it becomes 0. For example,
  // 1.5 is clamped to 1, and 0.25 of an 80 s file gives 20 s; KEY_UNIT then moves to a key frame
  // nearby.
  const double f = std::isnan(fraction) ? 0.0 : std::clamp(static_cast<double>(fraction), 0.0, 1.0);
  const auto target = static_cast<gint64>(f * static_cast<double>(known->duration.count()));
  // A chosen position replaces the pending rewind; otherwise the next play() would jump back to
  // the start.
  restart_pending_.store(false);
  std::lock_guard lock(pipeline_mutex_);
  if (pipeline_)
    gst_element_seek_simple(pipeline_.get(), GST_FORMAT_TIME,
                            static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT), target);
}

void InputRuntime::step(int32_t delta) {
  std::optional<StepSender> sender;
  {
    std::lock_guard lock(step_mutex_);
    // Copied out so that the callback runs unlocked and may itself call set_step_sender().
    sender = step_sender_;
  }
  if (sender && *sender) (*sender)(delta);
}

// ---- building blocks -----------------------------------------------------------

tavlin::Result<sinks::ElementPtr> InputRuntime::video_bin(bool leaky) {
  // The sink's callback holds only a weak pointer. The runtime owns the pipeline and the pipeline
  // owns the sink, so a strong one would form a cycle and the destructor would not run.
  // weak_from_this() needs the runtime to be held by a shared_ptr.
  std::weak_ptr<InputRuntime> weak = weak_from_this();
  return sinks::video_sink_bin(
      width_, height_,
      [weak](Frame frame) {
        if (auto runtime = weak.lock()) runtime->set_frame(share(std::move(frame)));
      },
      leaky);
}

tavlin::Result<sinks::ElementPtr> InputRuntime::audio_bin() {
  std::weak_ptr<InputRuntime> weak = weak_from_this();
  return sinks::audio_sink_bin([weak](std::vector<float> samples) {
    if (auto runtime = weak.lock()) runtime->push_audio(samples);
  });
}

namespace {

// Takes the bin as a Result so that a failure to build it passes straight through. Adding comes
// before linking because linked elements must share a parent.
tavlin::Result<void> attach(GstElement* pipeline, GstElement* source, tavlin::Result<sinks::ElementPtr> bin) {
  if (!bin) return std::unexpected(bin.error());
  if (!gst_bin_add(GST_BIN(pipeline), bin->get())) return tavlin::fail("Failed to add element");
  if (!gst_element_link(source, bin->get()))
    return tavlin::fail("Failed to link elements '{}' and '{}'", element_name(source),
                        element_name(bin->get()));
  return {};
}

}  // namespace

tavlin::Result<void> InputRuntime::attach_video(GstElement* pipeline, GstElement* source) {
  return attach(pipeline, source, video_bin());
}

tavlin::Result<void> InputRuntime::attach_audio(GstElement* pipeline, GstElement* source) {
  return attach(pipeline, source, audio_bin());
}

// Ownership passes to the runtime only if it has not been stopped. A pipeline stored earlier is
// swapped out under the lock and set to NULL outside it, since that change can block.
void InputRuntime::store_pipeline(sinks::ElementPtr pipeline) {
  if (stop_->load()) {
    // Stopped while the pipeline was being started: it never becomes ours.
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    return;
  }
  sinks::ElementPtr previous;
  {
    std::lock_guard lock(pipeline_mutex_);
    previous = std::exchange(pipeline_, std::move(pipeline));
  }
  if (previous) gst_element_set_state(previous.get(), GST_STATE_NULL);
  // stop() may have run between the check above and the store.
  if (stop_->load()) stop();
}

// Success means only that the start did not fail outright: GStreamer may still be changing state,
// and later trouble arrives as an ERROR message on the bus. Messages posted before watch() stay
// queued there, so starting first does not lose them.
tavlin::Result<void> InputRuntime::run(sinks::ElementPtr pipeline) {
  if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    return std::unexpected(tavlin::Error("Element failed to change its state").context("start input"));
  }
  watch(pipeline.get());
  store_pipeline(std::move(pipeline));
  return {};
}

tavlin::Result<void> InputRuntime::build_playbin(const std::string& uri, bool start_paused) {
  sinks::ElementPtr playbin = gst::adopt(gst_element_factory_make("playbin", nullptr));
  if (!playbin) return tavlin::fail(gst::no_factory_text("playbin"));
  g_object_set(playbin.get(), "uri", uri.c_str(), nullptr);
  // A paused start means a file: its pictures are paced by the clock, not
  // dropped (a live stream keeps the leaky queue and the newest picture).
  auto video = video_bin(!start_paused);
  if (!video) return std::unexpected(video.error());
  auto audio = audio_bin();
  if (!audio) return std::unexpected(audio.error());
  g_object_set(playbin.get(), "video-sink", video->get(), "audio-sink", audio->get(), nullptr);
  if (!GST_IS_PIPELINE(playbin.get())) return tavlin::fail("playbin");
  if (!start_paused) return run(std::move(playbin));
  if (gst_element_set_state(playbin.get(), GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
    gst_element_set_state(playbin.get(), GST_STATE_NULL);
    return tavlin::fail("Element failed to change its state");
  }
  watch(playbin.get());
  store_pipeline(std::move(playbin));
  return {};
}

// ---- bus watcher ---------------------------------------------------------------

void InputRuntime::watch(GstElement* pipeline) {
  GstBus* bus = gst_element_get_bus(pipeline);
  if (!bus) return;
  // The thread gets a weak reference to the pipeline, so watching does not keep it alive. The
  // GWeakRef lives on the heap because GLib registers its address and it must not move.
  auto* weak_pipeline = new GWeakRef;
  g_weak_ref_init(weak_pipeline, pipeline);
  std::weak_ptr<InputRuntime> weak = weak_from_this();
  try {
    std::thread(bus_watcher, std::move(weak), bus, weak_pipeline, stop_).detach();
  } catch (...) {
    // No thread took over the weak reference and the bus, so they are released here; the input
    // then runs without looping, reopening or error reports from the bus.
    g_weak_ref_clear(weak_pipeline);
    delete weak_pipeline;
    gst_object_unref(bus);
  }
}

// Takes over the bus and the weak reference, and ends when the stop flag is set or the runtime is
// gone. The flag is shared on its own so that it can be read after the runtime has been destroyed.
void InputRuntime::bus_watcher(std::weak_ptr<InputRuntime> weak, GstBus* raw_bus, GWeakRef* raw_pipeline,
                               std::shared_ptr<std::atomic<bool>> stop) {
  gst::BusPtr bus(raw_bus);
  std::unique_ptr<GWeakRef, void (*)(GWeakRef*)> weak_pipeline(raw_pipeline, [](GWeakRef* ref) {
    g_weak_ref_clear(ref);
    delete ref;
  });
  auto current_pipeline = [&] {
    return gst::adopt(static_cast<GstElement*>(g_weak_ref_get(weak_pipeline.get())));
  };

  while (!stop->load()) {
    gst::MessagePtr message(gst_bus_timed_pop(bus.get(), kBusWait));
    if (!message) continue;
    // Strong reference for this message only: released before any wait.
    InputPtr runtime = weak.lock();
    if (!runtime) return;
    switch (GST_MESSAGE_TYPE(message.get())) {
      case GST_MESSAGE_EOS: {
        auto pipeline = current_pipeline();
        if (!pipeline) break;
        if (runtime->live_stream_) {
          gst_element_set_state(pipeline.get(), GST_STATE_NULL);
          pipeline.reset();
          // Held through the pause, this reference would delay the destructor, and with it the
          // stop flag that ends the pause early.
          runtime.reset();
          // A message keeps its source element alive, here the pipeline, so it is dropped before
          // the pause too.
          message.reset();
          sleep_unless_stopped(kReopenAfterEnd, *stop);
          if (stop->load()) return;
          if (auto again = current_pipeline())
            set_state_unless_stopped(again.get(), GST_STATE_PLAYING, *stop);
        } else if (runtime->looping_) {
          // The flush also clears the end-of-stream state, so data flows again without a state
          // change.
          gst_element_seek_simple(pipeline.get(), GST_FORMAT_TIME,
                                  static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT), 0);
        } else {
          set_state_unless_stopped(pipeline.get(), GST_STATE_PAUSED, *stop);
          // The rewind is put off: the file rests in PAUSED at its end until play() sees this
          // flag, or seek_fraction() clears it by choosing another position.
          runtime->restart_pending_.store(true);
          runtime->ended_.store(true);
        }
        break;
      }
      case GST_MESSAGE_ERROR: {
        GError* raw_error = nullptr;
        gst_message_parse_error(message.get(), &raw_error, nullptr);
        gst::GErrorPtr error(raw_error);
        runtime->set_error(error && error->message ? error->message : "unknown error");
        if (!runtime->live_stream_) break;
        auto pipeline = current_pipeline();
        if (!pipeline) break;
        gst_element_set_state(pipeline.get(), GST_STATE_NULL);
        pipeline.reset();
        runtime.reset();
        message.reset();
        sleep_unless_stopped(kReopenAfterError, *stop);
        if (stop->load()) return;
        if (auto again = current_pipeline()) set_state_unless_stopped(again.get(), GST_STATE_PLAYING, *stop);
        break;
      }
      case GST_MESSAGE_STATE_CHANGED: {
        GstState old_state, new_state, pending;
        gst_message_parse_state_changed(message.get(), &old_state, &new_state, &pending);
        if (new_state != GST_STATE_PLAYING) break;
        auto pipeline = current_pipeline();
        // Elements inside the pipeline post these messages too, so only the pipeline's own arrival
        // in PLAYING counts as recovery. A single sink getting there must not wipe an error.
        if (pipeline && GST_MESSAGE_SRC(message.get()) == GST_OBJECT(pipeline.get())) runtime->clear_error();
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace tavlin_media::input
