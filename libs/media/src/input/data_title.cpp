// The data-title input: polls a small JSON record (Viredo's on-air comment)
// every 400 ms and draws it as a title card when it changes.
#include <thread>

#include "kind_builds.hpp"
#include "tavlin/log.hpp"
#include "tavlin/utf8.hpp"
#include "tavlin_media/title_inputs.hpp"
#include "thread_util.hpp"

namespace tavlin_media::input {
namespace {

using namespace std::chrono_literals;

constexpr auto kPollPause = 400ms;

// The card for one record: transparent when hidden or without a headline.
Frame draw_record(const poll_title::Data& data, title::TitleLayout layout, uint32_t width, uint32_t height) {
  if (!data.visible || tavlin::utf8::is_blank(data.headline)) return Frame::make(width, height);
  title::TitleSpec spec;
  spec.headline = data.headline;
  spec.subline = data.subline;
  spec.layout = layout;
  spec.text_rgb = {255, 255, 255};
  spec.bar_rgba = {16, 20, 32, 220};
  spec.accent_rgb = data.accent.value_or(std::array<uint8_t, 3>{47, 124, 246});
  // The path comes from another program: only a plain picture file is read.
  if (data.image_path && !data.image_path->empty() && is_readable_picture(*data.image_path))
    spec.avatar = *data.image_path;
  return title::render(spec, width, height);
}

// Thread body. Holds the runtime only for one pass (request, parse, draw).
void poll_title_thread(std::string url, title::TitleLayout layout, std::weak_ptr<InputRuntime> weak,
                       std::shared_ptr<std::atomic<bool>> stop) {
  tavlin_net::HttpClient client;
  std::optional<poll_title::Data> previous;
  while (!stop->load()) {
    {
      InputPtr runtime = weak.lock();
      if (!runtime) return;
      auto body = poll_once(client, url);
      auto data = body ? poll_title::parse(*body) : std::unexpected(std::move(body.error()));
      if (!data) {
        // The last picture and record stay; polling goes on.
        runtime->set_error(data.error().to_string());
      } else {
        runtime->clear_error();
        if (!previous || *previous != *data) {
          runtime->set_frame(share(draw_record(*data, layout, runtime->width(), runtime->height())));
          previous = std::move(*data);
        }
      }
    }
    if (sleep_unless_stopped(kPollPause, *stop)) return;
  }
}

}  // namespace

namespace builds {

Result<void> data_title(const InputPtr& runtime, const SourceKind& kind) {
  const auto& data = *kind.get_if<kinds::DataTitle>();
  // Nothing shows until the first record arrives.
  runtime->set_frame(share(Frame::make(runtime->width(), runtime->height())));
  try {
    std::thread(poll_title_thread, data.url, data.layout, std::weak_ptr<InputRuntime>(runtime),
                runtime->stop_flag())
        .detach();
  } catch (const std::exception& e) {
    return tavlin::fail("data title thread: {}", e.what());
  }
  return {};
}

}  // namespace builds
}  // namespace tavlin_media::input
