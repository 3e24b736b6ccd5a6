// The template-file input: the first picture at the start of the in
// animations, then, while something moves, a render thread at ~30 pictures a
// second that ends by itself once nothing changes any more.
#include <thread>

#include "frame_pool.hpp"
#include "kind_builds.hpp"
#include "tavlin_media/template_render.hpp"
#include "tavlin_media/title_inputs.hpp"
#include "template_slot.hpp"
#include "thread_util.hpp"

namespace tavlin_media::input {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kFramePause = 33ms;

// Thread body. The document and values come from the slot each pass, so an
// edit from the interface (set_template_values) is drawn from then on.
void run_template(std::shared_ptr<TemplateSlot> slot, Clock::time_point start,
                  std::shared_ptr<std::atomic<bool>> stop, std::weak_ptr<InputRuntime> weak) {
  uint64_t drawn = 0;  // generation of the values behind the last picture
  FramePool frames;
  while (!stop->load()) {
    {
      InputPtr runtime = weak.lock();
      if (!runtime) return;
      const float t = seconds_since(start);
      const TemplateSlot::Copy copy = slot->copy();
      // Ends once still, unless the values changed since the last picture
      // (that picture may have been drawn from the old ones after the edit
      // drew the new ones).
      if (!copy.document.needs_redraw(true, false, t, 0.0f) && copy.generation == drawn) return;
      runtime->set_frame(frames.render(copy.document, copy.values, runtime->width(), runtime->height(),
                                       Timing{t, std::nullopt, wall_clock_ms()}));
      drawn = copy.generation;
    }
    if (sleep_unless_stopped(kFramePause, *stop)) return;
  }
}

}  // namespace

namespace builds {

Result<void> template_file(const InputPtr& runtime, const SourceKind& kind) {
  const auto& input = *kind.get_if<kinds::Template>();
  auto document = Template::load(input.path);
  if (!document) return std::unexpected(std::move(document.error()).context(input.path.string()));
  FieldValues values(input.values.begin(), input.values.end());
  const auto start = Clock::now();
  runtime->set_frame(share(template_::render_timeline(*document, values, runtime->width(), runtime->height(),
                                                      Timing{0.0f, std::nullopt, wall_clock_ms()})));
  if (!is_animated(*document)) return {};  // the picture stays until the values are set again

  auto slot = std::make_shared<TemplateSlot>(std::move(*document), std::move(values));
  runtime->set_template_slot(slot);
  try {
    std::thread(run_template, std::move(slot), start, runtime->stop_flag(),
                std::weak_ptr<InputRuntime>(runtime))
        .detach();
  } catch (const std::exception& e) {
    return tavlin::fail("template render thread: {}", e.what());
  }
  return {};
}

}  // namespace builds
}  // namespace tavlin_media::input
