// Starting an input: the dispatch over all kinds and the pipelines of the
// capture, file, stream and test kinds.
#include <thread>

#include "gst_ptr.hpp"
#include "kind_builds.hpp"
#include "tavlin/log.hpp"
#include "tavlin_media/devices.hpp"

namespace tavlin_media::input {
namespace {

spdlog::logger& log() { return tavlin::log::logger("tavlin_media::input"); }

// Runs `delete` off GStreamer's streaming threads: the destructor sets the
// pipeline to NULL, which waits for those very threads.
struct RuntimeDeleter {
  // The deleter takes over the raw pointer, and exactly one path deletes it: the `return` after a
  // successful hand-over skips the delete at the end, while a thread that could not be created
  // leaves the runtime untouched for it.
  void operator()(InputRuntime* runtime) const {
    if (sinks::in_sink_callback()) {
      try {
        std::thread([runtime] { delete runtime; }).detach();
        return;
      } catch (...) {
        // No thread to hand it to: fall through rather than leak.
      }
    }
    delete runtime;
  }
};

// Shared end of every failed start, whether on the caller's thread or the start thread: the same
// text goes to the log and onto the input itself.
void report_failure(const InputPtr& runtime, const tavlin::Error& error) {
  const std::string text = error.to_string();
  log().warn("input failed: {}", text);
  runtime->set_error(text);
}

sinks::ElementPtr new_pipeline() { return gst::adopt(gst_pipeline_new(nullptr)); }

tavlin::Result<sinks::ElementPtr> make_element(const char* factory) {
  // GStreamer returns null when no plugin provides the factory, which becomes an error here
  // instead of a null element further on.
  sinks::ElementPtr element = gst::adopt(gst_element_factory_make(factory, nullptr));
  if (!element) return tavlin::fail(gst::no_factory_text(factory));
  return element;
}

// Adds `source` to a new pipeline, attaches a video or audio bin, runs it.
tavlin::Result<void> run_single_source(const InputPtr& runtime, sinks::ElementPtr source, bool video) {
  sinks::ElementPtr pipeline = new_pipeline();
  // GStreamer links only elements that share a parent, so the source has to be in the pipeline
  // before a bin is attached to it.
  if (!gst_bin_add(GST_BIN(pipeline.get()), source.get())) return tavlin::fail("Failed to add element");
  auto attached = video ? runtime->attach_video(pipeline.get(), source.get())
                        : runtime->attach_audio(pipeline.get(), source.get());
  if (!attached) return attached;
  // Running comes last because it gives the pipeline away; `pipeline` must not be used after the
  // move.
  return runtime->run(std::move(pipeline));
}

}  // namespace

// ---- dispatch ------------------------------------------------------------------

const std::array<KindBuilder, kKindCount>& kind_builders() {
  // Threaded kinds may block for long (devices, networks, browsers, office
  // conversions) or loop for the input's whole life.
  static const std::array<KindBuilder, kKindCount> table = {{
      {true, builds::camera},          // Camera
      {true, builds::microphone},      // Microphone
      {false, builds::file},           // File
      {true, builds::stream},          // Stream
      {false, builds::image},          // Image
      {false, builds::color},          // Color
      {false, builds::test_pattern},   // TestPattern
      {false, builds::title},          // Title
      {false, builds::data_title},     // DataTitle
      {false, builds::template_file},  // Template
      {false, builds::template_live},  // TemplateLive
      {true, builds::screen},          // Screen
      {true, builds::system_audio},    // SystemAudio
      {true, builds::playlist},        // Playlist
      {true, builds::presentation},    // Presentation
      {true, builds::browser},         // Browser
  }};
  return table;
}

tavlin::Result<void> build(const InputPtr& runtime, const SourceKind& kind) {
  // The row is picked by position alone, so the table must keep the order of the alternatives in
  // `SourceKind`. Index 2, for example, gives `builds::file`, which dereferences its
  // `get_if<kinds::File>()` result without a check; a swapped row would hand it a null pointer.
  return kind_builders()[kind.index()].build(runtime, kind);
}

InputPtr InputRuntime::start(const SourceKind& kind, uint32_t width, uint32_t height) {
  const auto* file = kind.get_if<kinds::File>();
  const bool looping = file && file->looping;
  const bool live_stream = kind.get_if<kinds::Stream>() != nullptr;
  // The deleter travels with the shared pointer, so it applies wherever the last reference is
  // dropped, including inside a sink callback.
  InputPtr runtime(new InputRuntime(width, height, looping, live_stream), RuntimeDeleter{});

  if (kind_builders()[kind.index()].threaded) {
    try {
      // The start thread holds a strong reference while it builds.
      std::thread([runtime, kind] {
        // `kind` is captured by value because the thread is detached and may outlive the caller's
        // reference. A build error has no caller to return to here, so it is recorded on the
        // runtime.
        if (auto built = build(runtime, kind); !built) report_failure(runtime, built.error());
      }).detach();
    } catch (const std::exception& e) {
      // Covers a thread that could not be started; the caller still gets an input, carrying this
      // error.
      report_failure(runtime, tavlin::Error(e.what()).context("start input thread"));
    }
  } else if (auto built = build(runtime, kind); !built) {
    report_failure(runtime, built.error());
  }
  // For threaded kinds the build may still be running at this point. A failed build also returns a
  // valid pointer, so callers learn of it through the input's error, not through null.
  return runtime;
}

// ---- source elements -------------------------------------------------------------

std::span<const ElementCandidate> screen_candidates() {
  // Order is preference, as the first element that can be created wins. The vector is static
  // because the returned span only points into it.
  static const std::vector<ElementCandidate> candidates = {
      {"ximagesrc", {{"use-damage", "false"}}},
      {"pipewiresrc", {}},
  };
  return candidates;
}

tavlin::Result<sinks::ElementPtr> make_screen_source(std::span<const ElementCandidate> candidates) {
  for (const auto& candidate : candidates) {
    // Only creation is tested: a candidate that exists but later fails to start is not replaced by
    // the next one. Without the ximagesrc plugin, for instance, the loop moves on to pipewiresrc
    // and sets no properties.
    sinks::ElementPtr element = gst::adopt(gst_element_factory_make(candidate.factory, nullptr));
    if (!element) continue;
    // Values are parsed from text into each property's own type, which lets the table hold a
    // boolean as "false".
    for (const auto& [name, value] : candidate.properties)
      gst_util_set_object_arg(G_OBJECT(element.get()), name, value);
    return element;
  }
  return tavlin::fail("no screen capture element available");
}

tavlin::Result<sinks::ElementPtr> make_system_audio_source(const char* factory) {
  sinks::ElementPtr element = gst::adopt(gst_element_factory_make(factory, nullptr));
  if (!element)
    return tavlin::fail(
        "system audio capture is not available on this computer (on macOS install a loopback driver such as "
        "BlackHole and add it as a microphone)");
  // PulseAudio's name for the monitor of the default output, so the source records what is being
  // played rather than a microphone.
  g_object_set(element.get(), "device", "@DEFAULT_MONITOR@", nullptr);
  return element;
}

// ---- per-kind builds ---------------------------------------------------------------

namespace builds {

// Video is required and sound is optional: a missing audio device only logs a warning, but once
// its element exists, failing to add or attach it fails the whole input.
Result<void> camera(const InputPtr& runtime, const SourceKind& kind) {
  const auto& camera = *kind.get_if<kinds::Camera>();
  auto video = devices::create_element(camera.device, devices::kVideoSource);
  if (!video) return std::unexpected(video.error());
  sinks::ElementPtr pipeline = new_pipeline();
  if (!gst_bin_add(GST_BIN(pipeline.get()), video->get())) return tavlin::fail("Failed to add element");
  if (auto attached = runtime->attach_video(pipeline.get(), video->get()); !attached) return attached;
  // No audio device and an empty device name both mean a silent camera.
  if (camera.audio && !camera.audio->empty()) {
    auto audio = devices::create_element(*camera.audio, devices::kAudioSource);
    if (audio) {
      if (!gst_bin_add(GST_BIN(pipeline.get()), audio->get())) return tavlin::fail("Failed to add element");
      if (auto attached = runtime->attach_audio(pipeline.get(), audio->get()); !attached) return attached;
    } else {
      log().warn("camera audio {}: {}", *camera.audio, audio.error().to_string());
    }
  }
  return runtime->run(std::move(pipeline));
}

Result<void> microphone(const InputPtr& runtime, const SourceKind& kind) {
  auto source = devices::create_element(kind.get_if<kinds::Microphone>()->device, devices::kAudioSource);
  if (!source) return std::unexpected(source.error());
  return run_single_source(runtime, std::move(*source), false);
}

Result<void> file(const InputPtr& runtime, const SourceKind& kind) {
  const auto& path = kind.get_if<kinds::File>()->path;
  GError* raw_error = nullptr;
  gst::CharPtr uri(g_filename_to_uri(path.c_str(), nullptr, &raw_error));
  // Takes ownership right after the call, so the error is freed on every return path.
  gst::GErrorPtr error(raw_error);
  if (!uri) return tavlin::fail(error ? error->message : "cannot make a URI of the path");
  return runtime->build_playbin(uri.get(), true);
}

Result<void> stream(const InputPtr& runtime, const SourceKind& kind) {
  // The URL is passed on as given, without the path conversion that files need.
  return runtime->build_playbin(kind.get_if<kinds::Stream>()->url, false);
}

Result<void> test_pattern(const InputPtr& runtime, const SourceKind&) {
  sinks::ElementPtr pipeline = new_pipeline();
  auto video = make_element("videotestsrc");
  if (!video) return std::unexpected(video.error());
  // Live mode paces the frames by the clock instead of producing them as fast as they are
  // consumed.
  g_object_set(video->get(), "is-live", TRUE, nullptr);
  gst_util_set_object_arg(G_OBJECT(video->get()), "pattern", "smpte");
  auto audio = make_element("audiotestsrc");
  if (!audio) return std::unexpected(audio.error());
  // These are variadic arguments read as doubles, so the literals need their decimal point: a
  // plain 1000 would be passed as an int and misread.
  g_object_set(audio->get(), "is-live", TRUE, "freq", 1000.0, "volume", 0.15, nullptr);
  gst_util_set_object_arg(G_OBJECT(audio->get()), "wave", "sine");
  if (!gst_bin_add(GST_BIN(pipeline.get()), video->get()) ||
      !gst_bin_add(GST_BIN(pipeline.get()), audio->get()))
    return tavlin::fail("Failed to add element");
  if (auto attached = runtime->attach_video(pipeline.get(), video->get()); !attached) return attached;
  if (auto attached = runtime->attach_audio(pipeline.get(), audio->get()); !attached) return attached;
  return runtime->run(std::move(pipeline));
}

Result<void> screen(const InputPtr& runtime, const SourceKind&) {
  auto source = make_screen_source(screen_candidates());
  if (!source) return std::unexpected(source.error());
  return run_single_source(runtime, std::move(*source), true);
}

Result<void> system_audio(const InputPtr& runtime, const SourceKind&) {
  auto source = make_system_audio_source();
  if (!source) return std::unexpected(source.error());
  return run_single_source(runtime, std::move(*source), false);
}

}  // namespace builds
}  // namespace tavlin_media::input
