// The live-template input: one thread polls the live title (Titles'
// /api/title/current) every 100 ms into a shared slot; another renders it
// every 33 ms with in and out animations timed from when it sees `visible`
// change, drawing only when the record changed or something moves.
#include <thread>

#include "frame_pool.hpp"
#include "kind_builds.hpp"
#include "tavlin_media/template_render.hpp"
#include "tavlin_media/title_inputs.hpp"
#include "thread_util.hpp"

namespace tavlin_media::input {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kPollPause = 100ms;
constexpr auto kFramePause = 33ms;

// The newest live title received. Written only by the poll thread; the
// render thread copies it out and unlocks before it renders.
struct LiveSlot {
  std::mutex mutex;  // guards `live`
  std::optional<poll_template::Live> live;
};

void poll_template_thread(std::string url, std::weak_ptr<InputRuntime> weak,
                          std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<LiveSlot> slot) {
  tavlin_net::HttpClient client;
  while (!stop->load()) {
    {
      InputPtr runtime = weak.lock();
      if (!runtime) return;
      auto body = poll_once(client, url);
      auto live = body ? poll_template::parse(*body) : std::unexpected(std::move(body.error()));
      if (!live) {
        // The slot keeps the last good record; the render thread goes on with it.
        runtime->set_error(live.error().to_string());
      } else {
        runtime->clear_error();
        std::optional<poll_template::Live> old;
        {
          std::lock_guard lock(slot->mutex);
          old = std::exchange(slot->live, std::move(*live));
        }
        // `old` is freed here, outside the lock.
      }
    }
    if (sleep_unless_stopped(kPollPause, *stop)) return;
  }
}

struct RenderState {
  std::optional<poll_template::Live> previous;
  std::optional<Clock::time_point> shown;
  std::optional<Clock::time_point> hidden;
  bool cleared = true;  // the build already stored a transparent picture
  FramePool frames;     // this render thread's pictures
};

// One pass over a copy of the slot: decides whether to draw, and draws.
void render_pass(InputRuntime& runtime, RenderState& state, poll_template::Live copy) {
  const auto now = Clock::now();
  const bool was_visible = state.previous && state.previous->visible;
  if (copy.visible && !was_visible) {
    state.shown = now;
    state.hidden.reset();
  } else if (was_visible && !copy.visible) {
    state.hidden = now;
  }
  std::optional<float> since_shown, since_hidden;
  if (state.shown) since_shown = seconds_since(*state.shown);
  if (state.hidden) since_hidden = seconds_since(*state.hidden);

  // Template equality compares format, name and every layer.
  const bool changed = !state.previous || state.previous->visible != copy.visible ||
                       !(state.previous->template_ == copy.template_) ||
                       state.previous->values != copy.values;
  const bool needs = copy.template_.needs_redraw(state.shown.has_value(), state.hidden.has_value(),
                                                 since_shown.value_or(0.0f), since_hidden.value_or(0.0f));
  bool render = false;
  if (copy.visible) {
    render = changed || needs;
  } else if (state.hidden && needs) {
    render = true;  // the out animation of a title that was on air
  } else if (!state.cleared) {
    runtime.set_frame(share(Frame::make(runtime.width(), runtime.height())));
    state.cleared = true;
  }
  if (render) {
    // Picture paths in the record were chosen by another program.
    const Template safe = with_safe_pictures(copy.template_, copy.values);
    runtime.set_frame(state.frames.render(safe, copy.values, runtime.width(), runtime.height(),
                                          Timing{since_shown, since_hidden, wall_clock_ms()}));
    state.cleared = false;
  }
  state.previous = std::move(copy);
}

void render_template_thread(std::weak_ptr<InputRuntime> weak, std::shared_ptr<std::atomic<bool>> stop,
                            std::shared_ptr<LiveSlot> slot) {
  RenderState state;
  while (!stop->load()) {
    {
      InputPtr runtime = weak.lock();
      if (!runtime) return;
      std::optional<poll_template::Live> copy;
      {
        std::lock_guard lock(slot->mutex);
        copy = slot->live;
      }
      if (copy) render_pass(*runtime, state, std::move(*copy));
    }
    if (sleep_unless_stopped(kFramePause, *stop)) return;
  }
}

}  // namespace

namespace builds {

Result<void> template_live(const InputPtr& runtime, const SourceKind& kind) {
  runtime->set_frame(share(Frame::make(runtime->width(), runtime->height())));
  auto slot = std::make_shared<LiveSlot>();
  try {
    std::thread(poll_template_thread, kind.get_if<kinds::TemplateLive>()->url,
                std::weak_ptr<InputRuntime>(runtime), runtime->stop_flag(), slot)
        .detach();
    std::thread(render_template_thread, std::weak_ptr<InputRuntime>(runtime), runtime->stop_flag(), slot)
        .detach();
  } catch (const std::exception& e) {
    return tavlin::fail("live template threads: {}", e.what());
  }
  return {};
}

}  // namespace builds
}  // namespace tavlin_media::input
