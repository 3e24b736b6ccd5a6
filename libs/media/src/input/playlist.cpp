// The playlist loop: pictures held for a set time, media files played to
// their end, one after another, stepping on request, looping or ending.
// Runs on the input's start thread for the input's whole life and reads the
// bus of its current media item itself.
#include "playlist.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "gst_ptr.hpp"
#include "kind_builds.hpp"
#include "step_channel.hpp"
#include "thread_util.hpp"

namespace tavlin_media::input {

namespace playlist {

bool is_picture_item(const std::filesystem::path& item) {
  const std::string name = item.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  std::string extension = name.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : char(c); });
  static constexpr std::array<std::string_view, 6> kPictures = {"png", "jpg", "jpeg", "bmp", "gif", "webp"};
  return std::find(kPictures.begin(), kPictures.end(), extension) != kPictures.end();
}

size_t item_at(int64_t p, size_t count) {
  const auto n = static_cast<int64_t>(count);
  return static_cast<size_t>(((p % n) + n) % n);
}

}  // namespace playlist

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kStepWait = 100ms;
constexpr GstClockTime kBusWait = 100 * GST_MSECOND;
constexpr auto kAfterBuildFailure = 500ms;

// How an item ended: moved on by one, or by a step (p += step, and the end
// rule does not apply).
struct Next {
  bool stepped = false;
  int32_t step = 0;
};

class PlaylistLoop {
 public:
  PlaylistLoop(const InputPtr& runtime, const kinds::Playlist& list)
      : runtime_(runtime),
        list_(list),
        stop_(*runtime->stop_flag()),
        hold_(std::chrono::seconds(std::max<uint32_t>(list.image_secs, 1))) {}

  void run() {
    const size_t count = list_.items.size();
    channel_ = open_step_channel(*runtime_);
    runtime_->set_items(0, count);
    if (count == 0) return;
    int64_t p = 0;
    while (!stop_.load()) {
      const size_t i = playlist::item_at(p, count);
      runtime_->set_items(i, count);
      const auto& item = list_.items[i];
      const Next next = playlist::is_picture_item(item) ? show_picture(item) : play_media(item);
      if (next.stepped) {
        p += next.step;
        continue;
      }
      ++p;
      if (list_.looping || p < static_cast<int64_t>(count)) continue;
      // Past the last item of a list that does not loop.
      runtime_->mark_ended();
      auto step = wait_for_step();
      if (!step) return;
      p = static_cast<int64_t>(count) - 1 + *step;
    }
  }

 private:
  Next show_picture(const fs::path& item) {
    if (auto picture = runtime_->load_picture(item))
      runtime_->set_frame(share(std::move(*picture)));
    else
      runtime_->set_error(picture.error().to_string());  // the previous picture stays
    // The hold counts from when the picture is on screen, however long a
    // large file took to decode.
    const auto loaded_at = Clock::now();
    while (!stop_.load() && Clock::now() - loaded_at < hold_) {
      auto received = channel_->receive_for(kStepWait);
      if (received.status == StepChannel::Status::Step) return {true, received.step};
      if (received.status == StepChannel::Status::Closed) sleep_unless_stopped(kStepWait, stop_);
    }
    return {};
  }

  tavlin::Result<sinks::ElementPtr> build_media(const fs::path& item) {
    GError* raw_error = nullptr;
    gst::CharPtr uri(g_filename_to_uri(item.c_str(), nullptr, &raw_error));
    gst::GErrorPtr error(raw_error);
    if (!uri) return tavlin::fail(error && error->message ? error->message : "cannot make a URI of the path");
    sinks::ElementPtr playbin = gst::adopt(gst_element_factory_make("playbin", nullptr));
    if (!playbin) return tavlin::fail(gst::no_factory_text("playbin"));
    g_object_set(playbin.get(), "uri", uri.get(), nullptr);
    // Files: pictures paced by the clock rather than dropped.
    auto video = runtime_->video_bin(false);
    if (!video) return std::unexpected(video.error());
    auto audio = runtime_->audio_bin();
    if (!audio) return std::unexpected(audio.error());
    g_object_set(playbin.get(), "video-sink", video->get(), "audio-sink", audio->get(), nullptr);
    if (!GST_IS_PIPELINE(playbin.get())) return tavlin::fail("playbin");
    if (gst_element_set_state(playbin.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      gst_element_set_state(playbin.get(), GST_STATE_NULL);
      return tavlin::fail("Element failed to change its state");
    }
    return playbin;
  }

  Next play_media(const fs::path& item) {
    auto playbin = build_media(item);
    if (!playbin) {
      runtime_->set_error(playbin.error().to_string());
      sleep_unless_stopped(kAfterBuildFailure, stop_);
      return {};
    }
    GstElement* element = playbin->get();
    gst::BusPtr bus(gst_element_get_bus(element));
    gst::Ptr<GstElement> ours = gst::ref(element);  // the loop's own reference
    // From here the media controls act on this item.
    runtime_->keep_pipeline(std::move(*playbin));
    Next next;
    while (!stop_.load()) {
      if (auto step = channel_->try_receive()) {
        next = {true, *step};
        break;
      }
      gst::MessagePtr message(gst_bus_timed_pop(bus.get(), kBusWait));
      if (!message) continue;
      if (GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_EOS) break;
      if (GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_ERROR) {
        GError* raw_error = nullptr;
        gst_message_parse_error(message.get(), &raw_error, nullptr);
        gst::GErrorPtr error(raw_error);
        runtime_->set_error(error && error->message ? error->message : "unknown error");
        break;
      }
    }
    // The runtime keeps referring to the stopped playbin until the next
    // media item replaces it.
    gst_element_set_state(element, GST_STATE_NULL);
    return next;
  }

  // After the end of a list that does not loop: the next step, or nothing
  // when the input stops.
  std::optional<int32_t> wait_for_step() {
    while (!stop_.load()) {
      auto received = channel_->receive_for(kStepWait);
      if (received.status == StepChannel::Status::Step) return received.step;
      if (received.status == StepChannel::Status::Closed) return std::nullopt;
    }
    return std::nullopt;
  }

  const InputPtr& runtime_;
  const kinds::Playlist& list_;
  const std::atomic<bool>& stop_;
  const std::chrono::seconds hold_;
  std::shared_ptr<StepChannel> channel_;
};

}  // namespace

namespace builds {

Result<void> playlist(const InputPtr& runtime, const SourceKind& kind) {
  PlaylistLoop(runtime, *kind.get_if<kinds::Playlist>()).run();
  return {};
}

}  // namespace builds
}  // namespace tavlin_media::input
