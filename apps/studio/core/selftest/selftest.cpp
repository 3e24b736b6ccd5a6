/*
 * Runs a short end-to-end check of the engine: it builds a small show, sends it to one output,
 * watches that output go live and stop, and reports one line with an exit code. The argument
 * parser turns command-line flags into an output target, which the runner hands to a driver
 * together with a fresh engine. The driver learns about progress only by polling the engine's
 * output list. The engine is destroyed before the result line is written.
 */
#include "tavlin_studio/selftest/selftest.hpp"

#include <filesystem>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "tavlin_media/output.hpp"

namespace tavlin_1::selftest {

namespace {

using State = tavlin_media::output::OutputStatus::State;
namespace output = tavlin_media::output;

// The subline carries four scripts so a run also exercises text shaping.
constexpr std::string_view kSubline = "Olá · مرحبا · नमस्ते · 你好";

// Returns nothing when the id is not listed. The polling loop skips that case, while the stop loop
// takes it as stopped.
std::optional<output::OutputStatus> status_of(engine::Engine& e, uint64_t id) {
  for (auto& o : e.outputs())
    if (o.id == id) return o.status;
  return std::nullopt;
}

// Runs the show and returns the failure line, or nothing on success.
std::optional<std::string> drive(engine::Engine& e, const output::OutputTarget& target,
                                 const Timing& timing) {
  auto bars = engine::InputConfig::fresh(tavlin_media::input::kinds::TestPattern{});
  bars.name = "bars";
  const auto bars_id = e.add_input(std::move(bars));
  tavlin_media::title::TitleSpec card;
  card.subline = std::string(kSubline);
  auto title = engine::InputConfig::fresh(tavlin_media::input::kinds::Title{card});
  title.name = "title";
  const auto title_id = e.add_input(std::move(title));
  // The preview is set first because the transition call names no input itself.
  e.set_preview(bars_id);
  e.transition(engine::TransitionKind::Cut, std::chrono::nanoseconds(0));
  e.toggle_overlay(0, title_id);

  output::OutputSettings settings;
  const auto& video = e.shared()->video;
  settings.width = video.width;
  settings.height = video.height;
  settings.fps = video.fps;
  settings.bitrate_kbps = 4000;
  settings.delay_secs = 0;
  settings.encoder = output::Encoder::Cpu;
  auto id = e.start_output_with(target, settings, engine::OutputFeed::program());
  if (!id) return "selftest: " + id.error().to_string();

  bool went_live = false;
  // Going live does not end this loop: the show runs for the full polls × poll time, and only a
  // failure cuts it short.
  for (int i = 0; i < timing.polls; ++i) {
    std::this_thread::sleep_for(timing.poll);  // resumes after a signal for the rest of the time
    auto s = status_of(e, *id);
    if (!s) continue;
    // Returning without stop_output is enough here, since run() destroys the engine on failure.
    if (s->state == State::Failed) return "selftest failed: " + s->message;
    went_live = went_live || s->state == State::Running;
  }
  e.stop_output(*id);
  bool stopped = false;
  // Status is read before sleeping, so an output that is already gone costs no wait. Running still
  // counts here, which covers an output that went live after the last poll above.
  for (int i = 0; i < timing.stop_polls; ++i) {
    auto s = status_of(e, *id);
    // The engine forgets an output a moment after it stopped.
    if (!s || s->state == State::Stopped) {
      stopped = true;
      break;
    }
    if (s->state == State::Failed) return "selftest failed: " + s->message;
    went_live = went_live || s->state == State::Running;
    std::this_thread::sleep_for(timing.stop_poll);
  }
  if (!went_live) return std::string("selftest failed: the output never went live");
  // With a stop_poll count of 50 and 40 stop_polls, the message says 2000 ms.
  if (!stopped)
    return fmt::format("selftest failed: the output did not stop within {} ms",
                       timing.stop_poll.count() * timing.stop_polls);
  // Only a recording leaves a file to measure. The error_code overload reports a missing file as a
  // failed test instead of throwing.
  if (auto* record = std::get_if<output::target::Record>(&target)) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(record->path, ec);
    if (ec || size == 0) return std::string("selftest failed: the recording is empty");
  }
  return std::nullopt;
}

}  // namespace

int32_t run(const output::OutputTarget& target, std::ostream& out, std::ostream& err,
            engine::EngineOptions options, Timing timing) {
  auto e = std::make_unique<engine::Engine>(engine::VideoSettings{1280, 720, 30}, std::move(options));
  const std::string label = output::describe(target);  // masks a stream key
  if (auto failure = drive(*e, target, timing)) {
    e.reset();  // every output is finished before the line goes out
    err << *failure << '\n' << std::flush;
    return 1;
  }
  // Stats are copied under their lock, and the inner scope drops both lock and shared handle
  // before the engine is destroyed.
  engine::Stats stats;
  {
    auto sh = e->shared();
    std::lock_guard lock(sh->stats.mutex);
    stats = sh->stats.data;
  }
  e.reset();
  out << fmt::format("selftest ok: {} ({:.1f} fps, {:.1f} ms per frame)\n", label, stats.fps, stats.frame_ms)
      << std::flush;
  return 0;
}

// The flag must come first; nothing is returned for other arguments. A lone "--selftest-record"
// records to selftest.mp4 in the working directory.
std::optional<output::OutputTarget> target(std::span<const std::string> args) {
  if (args.empty()) return std::nullopt;
  if (args[0] == "--selftest-record")
    return output::target::Record{args.size() > 1 ? std::filesystem::path(args[1]) : "selftest.mp4",
                                  output::Container::Mp4};
  if (args[0] == "--selftest-stream")
    return output::target::Stream{args.size() > 1 ? args[1] : "", args.size() > 2 ? args[2] : ""};
  return std::nullopt;
}

}  // namespace tavlin_1::selftest
